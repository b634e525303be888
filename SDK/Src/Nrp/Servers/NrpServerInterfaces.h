// The service interfaces of the full device server: through them other objects of the runtime use
// its device-protocol endpoint without deriving from it. They register handlers for index groups
// and callbacks for the answers to their requests, answer requests they were handed, send
// requests with an explicit source, write log messages and reach files of the system service.
//
// Every interface begins with the three reference operations; results are result codes, a
// device-protocol error n travelling as 0x98110000 + n. The slots keep their order.
#pragma once

#include <cstdint>

#include "HcBase.h"
#include "HcGuid.h"
#include "HcInterfaces.h"
#include "OvmAddr.h"

constexpr HcGuid IID_INrpServerServices = HcObjectModelId(0x000000A1);
constexpr HcGuid IID_INrpServerLookup = HcObjectModelId(0x000000A2);
constexpr HcGuid IID_INrpResponder = HcObjectModelId(0x000000A3);
constexpr HcGuid IID_INrpRequester = HcObjectModelId(0x000000A4);
constexpr HcGuid IID_INrpRequesterFrom = HcObjectModelId(0x000000A5);
constexpr HcGuid IID_INrpFileAccess = HcObjectModelId(0x000000A6);

// Result codes of the interfaces: 0x98110000 + the device-protocol error.
constexpr HRESULT NRP_E_NOT_SUPPORTED = static_cast<HRESULT>(0x98110701u);
constexpr HRESULT NRP_E_INVALID_STATE = static_cast<HRESULT>(0x98110704u);
constexpr HRESULT NRP_E_NO_MEMORY = static_cast<HRESULT>(0x9811070Au);
constexpr HRESULT NRP_E_NOT_FOUND = static_cast<HRESULT>(0x9811070Cu);
constexpr HRESULT NRP_E_NO_MORE_HANDLES = static_cast<HRESULT>(0x98110716u);
constexpr HRESULT NRP_E_NOT_INITIALIZED = static_cast<HRESULT>(0x98110718u);
constexpr HRESULT NRP_E_TIMEOUT = static_cast<HRESULT>(0x98110719u);
constexpr HRESULT NRP_E_NO_INTERFACE = static_cast<HRESULT>(0x9811071Au);

// Implemented by the one who sends a request through INrpRequester: the answer comes back here,
// with the user word the request was registered with.
struct INrpRequestCallback : IHcUnknown
{
    virtual HRESULT ReadDone(const OvmAddr* source, uint32_t userWord, uint32_t result, uint32_t length,
                             const void* data) = 0;                                                    // 3
    virtual HRESULT ReadWriteDone(const OvmAddr* source, uint32_t userWord, uint32_t result, uint32_t length,
                                  const void* data) = 0;                                               // 4
    virtual HRESULT WriteDone(const OvmAddr* source, uint32_t userWord, uint32_t result) = 0;          // 5
};

struct INrpResponder;

// Implemented by an object that serves an index group of the server: it answers each request
// through the responder it is handed, at once or later.
struct INrpIndexGroupHandler : IHcUnknown
{
    virtual HRESULT HandlerReserved3() = 0;                                                            // 3
    virtual HRESULT Read(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t group,
                         uint32_t offset, uint32_t length) = 0;                                        // 4
    virtual HRESULT ReadWrite(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId,
                              uint32_t group, uint32_t offset, uint32_t readLength, uint32_t writeLength,
                              const void* data) = 0;                                                   // 5
    virtual HRESULT HandlerReserved6() = 0;                                                            // 6
    virtual HRESULT Write(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t group,
                          uint32_t offset, uint32_t length, const void* data) = 0;                     // 7
};

// The contents of a file the system service holds open for the server.
struct INrpFileAccess : IHcUnknown
{
    virtual HRESULT FileReserved3() = 0;                                                               // 3
    virtual HRESULT FileReserved4() = 0;                                                               // 4
    virtual HRESULT Write(uint32_t handle, const void* data, uint32_t length) = 0;                     // 5
    // `length` holds the capacity and becomes the length received.
    virtual HRESULT Read(uint32_t handle, void* buffer, uint32_t* length) = 0;                         // 6
};

struct INrpServerServices : IHcUnknown
{
    // The request's invoke id: 0x10000 + the low 16 bits of the server's request counter.
    virtual HRESULT RegisterRequest(INrpRequestCallback* callback, uint32_t userWord, uint32_t timeoutMs,
                                    uint32_t* invokeId) = 0;                                           // 3
    // Replaces a handler registered for the group.
    virtual HRESULT RegisterHandler(uint32_t group, INrpIndexGroupHandler* handler) = 0;               // 4
    virtual HRESULT ServicesReserved5() = 0;                                                           // 5
    virtual HRESULT RemoveRequest(uint32_t invokeId) = 0;                                              // 6
    virtual HRESULT UnregisterHandler(uint32_t group) = 0;                                             // 7
    virtual HRESULT LogPrintEx(uint32_t flags, uint32_t eventId, const char* format, ...) = 0;         // 8
    virtual HRESULT LogPrint(uint32_t flags, const char* format, ...) = 0;                             // 9
};

struct INrpServerLookup : IHcUnknown
{
    virtual HRESULT LookupReserved3() = 0;                                                             // 3
    // The callback and handler come referenced for the caller.
    virtual HRESULT FindRequest(uint32_t invokeId, INrpRequestCallback** callback, uint32_t* userWord) = 0;  // 4
    virtual HRESULT FindHandler(uint32_t group, INrpIndexGroupHandler** handler) = 0;                 // 5
    virtual HRESULT LookupReserved6() = 0;                                                             // 6
    virtual HRESULT LookupReserved7() = 0;                                                             // 7
    virtual HRESULT LookupReserved8() = 0;                                                             // 8
    virtual HRESULT LookupReserved9() = 0;                                                             // 9
    virtual HRESULT LookupReserved10() = 0;                                                            // 10
};

// Answers to requests the server handed to a handler.
struct INrpResponder : IHcUnknown
{
    virtual HRESULT GetPort(uint16_t* port) = 0;                                                       // 3
    virtual HRESULT ReadResponse(const OvmAddr* target, uint32_t invokeId, HRESULT result, uint32_t length,
                                 const void* data) = 0;                                                // 4
    virtual HRESULT WriteResponse(const OvmAddr* target, uint32_t invokeId, HRESULT result) = 0;       // 5
    virtual HRESULT ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, HRESULT result,
                                      uint32_t length, const void* data) = 0;                          // 6
};

// Requests whose answer goes to a callback.
struct INrpRequester : IHcUnknown
{
    virtual HRESULT Read(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target, uint32_t userWord,
                         uint32_t group, uint32_t offset, uint32_t length) = 0;                        // 3
    virtual HRESULT Write(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target,
                          uint32_t userWord, uint32_t group, uint32_t offset, uint32_t length,
                          const void* data) = 0;                                                       // 4
    virtual HRESULT ReadWrite(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target,
                              uint32_t userWord, uint32_t group, uint32_t offset, uint32_t readLength,
                              uint32_t writeLength, const void* data) = 0;                             // 5
};

// Requests with an explicit source address; their answers go to that source.
struct INrpRequesterFrom : IHcUnknown
{
    virtual HRESULT ReadFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint32_t group,
                             uint32_t offset, uint32_t length) = 0;                                    // 3
    virtual HRESULT ReadWriteFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint32_t group,
                                  uint32_t offset, uint32_t readLength, uint32_t writeLength,
                                  const void* data) = 0;                                               // 4
    virtual HRESULT WriteFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint32_t group,
                              uint32_t offset, uint32_t length, const void* data) = 0;                 // 5
};
