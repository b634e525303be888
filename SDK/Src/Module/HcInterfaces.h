// Interfaces of the object model and of the Halcyra runtime.
//
// Every interface is a bare table of operations in slot order: no virtual destructor (it would
// take table slots), and an operation the module never calls still keeps its slot. A table
// entry that destroys an object is a named operation taking the flag word (bit 0: free it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcBase.h"
#include "HcGuid.h"
#include "HcOs.h"

// Object ids of the runtime's own objects.
constexpr uint32_t HC_OID_ROUTER = 0x01000000u;
constexpr uint32_t HC_OID_LOGGER = 0x01000070u;
constexpr uint32_t HC_OID_OS_SERVICES = 0x02000000u;

// Service code with which the router's call record answers the runtime's entry record.
constexpr uint32_t HC_SERVICE_CODE_RUNTIME = 0xBF0Bu;

// Object states, compared as numbers; a change moves one state at a time.
typedef uint32_t ObjectState;
constexpr ObjectState OBJSTATE_INIT = 1;
constexpr ObjectState OBJSTATE_PREOP = 2;
constexpr ObjectState OBJSTATE_SAFEOP = 4;
constexpr ObjectState OBJSTATE_OP = 8;

// ---------------------------------------------------------------------------------------------
// Object model

struct IHcUnknown
{
    virtual uint32_t AddRef() = 0;                                            // 0
    virtual HRESULT QueryInterface(const HcGuid& iid, void** object) = 0;     // 1
    virtual uint32_t Release() = 0;                                           // 2
};

// Releases a held reference and forgets it; the reference is cleared before the release runs.
template <typename T>
void HcReleaseAndClear(T*& reference)
{
    if (reference != nullptr)
    {
        T* held = reference;
        reference = nullptr;
        held->Release();
    }
}

struct IHcObjectBroker;
struct IHcEvent;
struct IHcCycleTask;

struct IHcObject : IHcUnknown
{
    virtual HRESULT HcGetClassId(HcGuid* classId) = 0;                                           // 3
    virtual HRESULT HcGetObjectId(uint32_t* objectId) = 0;                                      // 4
    virtual HRESULT HcGetObjectName(char* buffer, uint32_t length) = 0;                         // 5
    virtual HRESULT HcSetObjectId(uint32_t objectId) = 0;                                       // 6
    virtual HRESULT HcSetObjectName(const char* name) = 0;                                      // 7
    virtual HRESULT HcSetObjState(ObjectState target, IHcObjectBroker* broker, const void* parameterList) = 0;  // 8
    virtual HRESULT HcGetObjState(ObjectState* state) = 0;                                      // 9
    // size: capacity of the caller's buffer on entry, bytes written on success.
    virtual HRESULT HcGetObjPara(uint32_t pid, uint32_t* size, void*& data, uint32_t flags) = 0;   // 10
    virtual HRESULT HcSetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t flags) = 0;  // 11
    virtual HRESULT HcGetParentId(uint32_t* parentId) = 0;                                      // 12
    virtual HRESULT HcSetParentId(uint32_t parentId) = 0;                                       // 13
};

struct IHcDataAreaAccess : IHcUnknown
{
    virtual HRESULT GetDataAreaPtr(uint32_t size, uint32_t offset, uint32_t area, void** pointer) = 0;  // 3
    virtual HRESULT ReleaseDataAreaPtr() = 0;                                                    // 4
    virtual HRESULT GetDataAreaSize(uint32_t area, uint32_t* size) = 0;                          // 5
};

struct IHcParameterAccess : IHcUnknown
{
    virtual HRESULT CheckDataAreaPara(uint32_t pid, uint32_t size) = 0;                          // 3
    virtual HRESULT GetPara(uint32_t pid, uint32_t* size, void* data) = 0;                       // 4
    virtual HRESULT SetPara(uint32_t pid, uint32_t size, const void* data) = 0;                  // 5
    virtual HRESULT GetDataAreaParaPtr(uint32_t pid, uint32_t* size, void** pointer) = 0;        // 6
};

struct IHcCycleHandler : IHcUnknown
{
    virtual HRESULT CycleUpdate(IHcCycleTask* task) = 0;   // 3
};

struct IHcLastEvent : IHcUnknown
{
    virtual HRESULT GetLastEvent(IHcEvent** event) = 0;    // 3
};

// ---------------------------------------------------------------------------------------------
// Module object and module information

struct IHcClassProvider : IHcUnknown
{
    virtual HRESULT CreateInstance(const HcGuid* classId, const HcGuid* iid, void** object) = 0;   // 3
    virtual HRESULT GetNextClassId(uint32_t* index, HcGuid* classId) = 0;                         // 4
    virtual HRESULT GetClassName(const HcGuid* classId, const char** name) = 0;                   // 5
};

struct IHcInstanceCreator : IHcUnknown
{
    virtual HRESULT CreateInstance(const HcGuid* classId, const HcGuid* iid, void** object) = 0;   // 3
};

struct IHcStaticObjectProvider : IHcUnknown
{
    virtual HRESULT CreateStaticObject(const HcGuid* id, uintptr_t a, uintptr_t b, uintptr_t c) = 0;  // 3
    virtual HRESULT StaticObjectReserved() = 0;                                                    // 4
    virtual HRESULT IsOwnStaticObject(const HcGuid* id, uintptr_t a) = 0;                          // 5
};

struct IHcModuleUse : IHcUnknown
{
    virtual HRESULT OnFirstUse(uintptr_t a, uintptr_t b, uintptr_t c) = 0;   // 3
    virtual HRESULT OnLastUse(uintptr_t a, uintptr_t b, uintptr_t c) = 0;    // 4
};

struct IHcModuleInfo : IHcUnknown
{
    virtual HRESULT HasImageName() = 0;                                               // 3
    virtual HRESULT GetImageName(const char** name) = 0;                              // 4
    virtual HRESULT GetImageInfo(const char** name, void** base, uint32_t* size) = 0; // 5
    virtual HRESULT GetImagePath(char* buffer, uint32_t length) = 0;                  // 6
    virtual void DeletingDestructor(uint32_t flags) = 0;                              // 7
};

struct IHcModuleVersion : IHcUnknown
{
    virtual HRESULT GetVersion(uint32_t* words) = 0;   // 3: four words
};

struct IHcModuleFlags : IHcUnknown
{
    virtual HRESULT TestFlags(uint32_t mask, bool* result) = 0;   // 3
};

// ---------------------------------------------------------------------------------------------
// Object broker and its registries

struct IHcObjectBroker : IHcUnknown
{
    virtual HRESULT RegisterClassProvider(const HcGuid& classId, IHcClassProvider* provider) = 0;   // 3
    virtual HRESULT RegisterObject(uint32_t objectId, IHcUnknown* object) = 0;                      // 4
    // The out pointer is null whenever the answer is a failure.
    virtual HRESULT GetObjectInterface(uint32_t objectId, const HcGuid& iid, void** object) = 0;    // 5
    virtual HRESULT UnregisterClassProvider(const HcGuid& classId) = 0;                             // 6
    virtual HRESULT UnregisterObject(uint32_t objectId) = 0;                                        // 7
    virtual void WriteLogText(uint32_t level, const char* format, ...) = 0;                         // 8
};

struct IHcStaticObjectRegistry : IHcUnknown
{
    virtual HRESULT AddStaticObject(const HcGuid& id, IHcStaticObjectProvider* provider, const char* name) = 0;  // 3
    virtual HRESULT RemoveStaticObject(const HcGuid& id) = 0;                                                    // 4
};

struct IHcModuleInfoRegistry : IHcUnknown
{
    virtual HRESULT AddModuleInfo(IHcModuleInfo* info) = 0;      // 3
    virtual HRESULT RemoveModuleInfo(IHcModuleInfo* info) = 0;   // 4
};

// ---------------------------------------------------------------------------------------------
// Router object, memory services and OS services

struct OvmNetId
{
    uint8_t b[6];
};
static_assert(sizeof(OvmNetId) == 6, "routing-layer network id");

struct OvmAddr
{
    OvmNetId netId;
    uint16_t port;
};
static_assert(sizeof(OvmAddr) == 8, "routing-layer port address");

struct OvmPortInfo;

struct IOvmRouter : IHcUnknown
{
    virtual void RouterReserved3() = 0;                                                  // 3
    virtual void RouterReserved4() = 0;                                                  // 4
    virtual uint32_t RegisterPort(OvmPortInfo* port) = 0;                                // 5
    virtual void UnregisterPort(uint16_t port) = 0;                                      // 6
    virtual void SendMessage(void* message) = 0;                                         // 7
    virtual void* AllocateMessage(uintptr_t size, uintptr_t port, uintptr_t extra) = 0;  // 8
    virtual void ReleaseMessage(uintptr_t message, uintptr_t port, uintptr_t extra) = 0; // 9
    virtual HRESULT RouterPassB(uintptr_t a, uintptr_t b, uintptr_t c) = 0;              // 10
    virtual void RouterReserved11() = 0;                                                 // 11
    virtual void AddRoute(void* route) = 0;                                              // 12
    virtual void RemoveRoute(void* route) = 0;                                           // 13
    virtual uint16_t AllocatePortNumber() = 0;                                           // 14
    virtual HRESULT RouterPassA(uintptr_t a, uintptr_t b, uintptr_t c) = 0;              // 15
    virtual void GetLocalNetId(OvmNetId* netId) = 0;                                     // 16
    virtual void RouterReserved17() = 0;                                                 // 17
    virtual HRESULT RouterPassC(uintptr_t a, uintptr_t b, uintptr_t c) = 0;              // 18
};

// The memory and time services of the device-protocol framework, answered by the object
// published in DriverServices: the module object, or a driver-wide device server while one
// exists. A bare table without the IHcUnknown head.
struct INrpDriverServices
{
    virtual void* ServiceAlloc(uint32_t size) = 0;                                // 0
    virtual uintptr_t ServicePassA(uintptr_t argument) = 0;                       // 1
    virtual void ServiceFree(void* block) = 0;                                    // 2
    virtual uintptr_t ServicePassB(uintptr_t argument) = 0;                       // 3
    virtual uintptr_t ServicePassC(uintptr_t a, uintptr_t b, uintptr_t c) = 0;    // 4
    virtual uint32_t ServicesAvailable() = 0;                                     // 5
    // 100-ns units since 1601-01-01 UTC.
    virtual uint64_t QueryTime() = 0;                                             // 6
};

struct IHcMemoryServices : IHcUnknown
{
    virtual HRESULT GetAllocator(IHcAllocator** allocator) = 0;   // 3
};

struct IHcMemoryServices2 : IHcMemoryServices
{
    virtual HRESULT GetAllocator2(IHcAllocator2** allocator) = 0;   // 4
};

struct IHcOsServices : IHcUnknown
{
    virtual void OsReserved3() = 0;    // 3
    virtual void OsReserved4() = 0;    // 4
    virtual void OsReserved5() = 0;    // 5
    virtual void OsReserved6() = 0;    // 6
    virtual void OsReserved7() = 0;    // 7
    virtual void OsReserved8() = 0;    // 8
    virtual void OsReserved9() = 0;    // 9
    virtual void OsReserved10() = 0;   // 10
    virtual void OsReserved11() = 0;   // 11
    virtual void OsReserved12() = 0;   // 12
    virtual void OsReserved13() = 0;   // 13
    virtual void OsReserved14() = 0;   // 14
    virtual void OsReserved15() = 0;   // 15
    virtual void OsReserved16() = 0;   // 16
    virtual void OsReserved17() = 0;   // 17
    virtual void OsReserved18() = 0;   // 18
    virtual void OsReserved19() = 0;   // 19
    // The caller clears the value first; only zero and non-zero are told apart.
    virtual HRESULT GetHoldFlag(uint32_t* flag) = 0;                        // 20
    // The caller presets the word to 1.
    virtual HRESULT GetOsFlag(uint32_t* word, uintptr_t a, uintptr_t b) = 0; // 21
    // 100-ns units since 1601-01-01 UTC.
    virtual uint64_t GetSystemTime(uintptr_t a, uintptr_t b) = 0;          // 22
};

// ---------------------------------------------------------------------------------------------
// Logger, events and their argument lists

// Identity of an event handed to the logger.
struct EventRecord
{
    HcGuid eventClass;
    uint32_t code;
    int16_t severity;   // 0 success, 1 trace, 3 error
};

constexpr int16_t EVENT_SEVERITY_SUCCESS = 0;
constexpr int16_t EVENT_SEVERITY_TRACE = 1;
constexpr int16_t EVENT_SEVERITY_ERROR = 3;

// One value of an argument list: its type, and where it lies in the list's data.
struct HcArgEntry
{
    uint32_t type;
    uint32_t offset;
    uint32_t size;
};
static_assert(sizeof(HcArgEntry) == 12, "argument list entry");

constexpr uint32_t HC_ARG_TYPE_TEXT = 4;       // zero-terminated; the size counts the zero
constexpr uint32_t HC_PAYLOAD_TYPE_TEXT = 14;  // payload of an event message

struct IHcArgList : IHcUnknown
{
    virtual HRESULT GetCount(uint32_t* count) = 0;                   // 3
    virtual HRESULT GetEntries(const HcArgEntry** entries) = 0;      // 4
    virtual HRESULT GetTotalSize(uint32_t* size) = 0;                // 5
    virtual HRESULT GetData(const uint8_t** data) = 0;               // 6
};

struct IHcEventMessage : IHcUnknown
{
    virtual HRESULT Prepare() = 0;                                                 // 3
    virtual HRESULT SetPayload(uint32_t type, const void* data, uint32_t size) = 0; // 4
};

// Answered by an event message that takes a constant payload text as it is; a message that
// does not answer it takes ownership of a payload copy from HcMemAllocate.
struct IHcTextPayload : IHcUnknown
{
};

struct IHcEvent : IHcUnknown
{
    virtual HRESULT GetMessage(IHcEventMessage** message) = 0;   // 3
    virtual HRESULT Send(uint32_t flags) = 0;                    // 4
};

struct IHcLogger : IHcUnknown
{
    virtual HRESULT CreateEventObject(const EventRecord* record, uint32_t code, int16_t severity,
                                      IHcArgList* arguments, IHcEvent** event) = 0;   // 3
};

// ---------------------------------------------------------------------------------------------
// Cyclic caller

// Filled by the caller when a handler registers, handed back when it leaves; never read here.
struct HcCycleCookie
{
    uint32_t words[11];
};
static_assert(sizeof(HcCycleCookie) == 44, "registration cookie");

struct IHcCycleTask : IHcUnknown
{
    virtual HRESULT TaskReserved3() = 0;                    // 3
    virtual HRESULT GetCycleTime(uint32_t* cycleTime) = 0;  // 4
};

struct IHcCycleCaller : IHcUnknown
{
    virtual HRESULT AddModule(HcCycleCookie* cookie, IHcCycleHandler* handler, uint32_t a, uint32_t b) = 0;  // 3
    virtual HRESULT RemoveModule(HcCycleCookie* cookie) = 0;                                                // 4
};

// ---------------------------------------------------------------------------------------------
// The router's call record and the runtime's entry record

typedef uintptr_t (*OvmRecordPassThrough)(void* context, uintptr_t a, uintptr_t b, uintptr_t c);

// Lies in the router's memory and stays the router's; every callback gets the context first.
struct OvmRouterCallbacks
{
    OvmNetId netId;                                                              // 0
    uint8_t reserved6[2];                                                        // 6
    void* context;                                                               // 8
    void (*announcePort)(void* context, uint16_t port, void* data);              // 16
    void (*withdrawPort)(void* context, uint16_t port);                          // 24
    uint32_t (*openPort)(void* context, OvmPortInfo* port);                      // 32
    void (*closePort)(void* context, uint16_t port);                             // 40
    OvmRecordPassThrough send;                                                   // 48
    void* (*allocateMessage)(void* context, uint32_t size, void* port);          // 56
    void (*freeMessage)(void* context, void* message, void* port);               // 64
    OvmRecordPassThrough passB;                                                  // 72
    void* (*serviceQuery)(void* context, uint32_t code, uintptr_t a, uintptr_t b);  // 80
    void* reserved88[3];                                                         // 88
    OvmRecordPassThrough passA;                                                  // 112
};
static_assert(sizeof(OvmRouterCallbacks) == HcLayout(120, 64), "call record size");
static_assert(offsetof(OvmRouterCallbacks, context) == 8, "context word");
static_assert(offsetof(OvmRouterCallbacks, serviceQuery) == HcLayout(80, 44), "service query");
static_assert(offsetof(OvmRouterCallbacks, passA) == HcLayout(112, 60), "last callback");

// Answer of the service query for HC_SERVICE_CODE_RUNTIME: four pointer-sized words.
struct HcRuntimeEntryRecord
{
    void* reserved0;
    union
    {
        uintptr_t versionWord;
        uint32_t version;  // at the start of the second word
    };
    IHcUnknown* runtime;   // third word: asked for IHcObjectBroker
    OvmRecordPassThrough entryCall;
};
static_assert(offsetof(HcRuntimeEntryRecord, version) == HcLayout(8, 4), "entry version");
static_assert(offsetof(HcRuntimeEntryRecord, runtime) == HcLayout(16, 8), "entry interface");
static_assert(offsetof(HcRuntimeEntryRecord, entryCall) == HcLayout(24, 12), "entry callback");
