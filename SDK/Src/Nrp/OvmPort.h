// The base of every routing-layer port: its own address, name, type and flags, and the message
// operations all ports share. Where a message comes from, how it leaves and how it arrives is
// the derived port family's (bound to the router object or to the router driver's call record).
//
// A message is one block of the 32-byte header and its data. One obtained from AllocMessage is
// the caller's until it goes to Send (which takes it in every case) or FreeMessage. One handed
// to Receive is the port's: it sends it on, answers it in place or frees it.
//
// The operations are a table in this order, which derived ports extend; there is no destructor
// in it (each family adds its deleting destructor first).
#pragma once

#include <cstdint>

#include "HcOs.h"
#include "OvmAddr.h"

// The allocation rule of every port: while the runtime allocator is bound its message
// operations serve the port (which is passed along), else the port family's own source. A
// message goes back the way the rule gives at the time of the free.
template <class OwnSource>
OvmHeader* OvmAllocMessageByRule(void* port, uint32_t size, OwnSource ownSource)
{
    if (RuntimeAllocator != nullptr)
        return static_cast<OvmHeader*>(RuntimeAllocator->AllocateMessage(int64_t{size}, port));
    return ownSource(size);
}

template <class OwnSource>
void OvmFreeMessageByRule(void* port, OvmHeader* message, OwnSource ownSource)
{
    if (message == nullptr)
        return;
    if (RuntimeAllocator != nullptr)
        RuntimeAllocator->Free(message, port);
    else
        ownSource(message);
}

class COvmPortR0
{
public:
    COvmPortR0(const COvmPortR0&) = delete;
    COvmPortR0& operator=(const COvmPortR0&) = delete;

    // 0: not handed over (the message stays the caller's). Derived ports send and answer 1.
    virtual uint32_t Send(OvmHeader* message);                                             // 0
    virtual void Receive(OvmHeader* message) = 0;                                           // 1
    // Answers a message that nothing handles with a 32-byte response carrying routing error
    // 11, unless it carries 11 already. The message stays the caller's.
    virtual void DefaultHandler(OvmHeader* message);                                       // 2
    // Size with the header.
    virtual OvmHeader* AllocMessage(uint32_t size) = 0;                                     // 3
    virtual void FreeMessage(OvmHeader* message) = 0;                                       // 4
    // A copy of the whole message; null when 32 + its data length passes 32 bits.
    virtual OvmHeader* DuplicateMessage(const OvmHeader* message);                          // 5
    // A message of `size` bytes holding as much of the message as fits, its data length size - 32
    // (bytes past the copied ones have no defined value). Null below 32 bytes or without memory.
    virtual OvmHeader* CopyMessage(const OvmHeader* message, uint32_t size);                // 6
    // As CopyMessage with the header alone copied.
    virtual OvmHeader* NewMessageWithHeader(const OvmHeader* message, uint32_t size);       // 7
    // Nothing for a count of 0 or less.
    virtual void CopyBytes(void* destination, const void* source, int32_t count);           // 8
    virtual void CopyWholeMessage(OvmHeader* destination, const OvmHeader* source);         // 9
    virtual void CopyHeader(OvmHeader* destination, const OvmHeader* source);               // 10
    virtual void SetOwnAddr(const OvmAddr* address);                                        // 11
    // Sends the message back to its sender with the error and its data unchanged.
    virtual void ReplyWithError(OvmHeader* message, uint32_t error);                        // 12
    virtual bool IsResponse(const OvmHeader* message);                                      // 13
    virtual void GetOwnNetId(OvmNetId* netId);                                              // 14
    virtual uint16_t GetOwnPort();                                                          // 15
    virtual void GetOwnAddr(OvmAddr* address);                                              // 16
    // Non-zero while the port is open.
    virtual uint32_t GetOpenResult();                                                       // 17
    // The status word: 0 from construction on; what a server reports when Send answers 0.
    virtual uint32_t GetPortStatus();                                                       // 18
    // The own address as the source.
    virtual void FillHeader(OvmHeader* header, uint16_t command, uint32_t dataLength, OvmAddr target,
                            uint32_t invokeId, uint32_t error, uint16_t stateFlags);        // 19
    virtual void FillHeaderTo(OvmHeader* header, uint16_t command, uint32_t dataLength, const OvmNetId* targetId,
                              uint16_t targetPort, uint32_t invokeId, uint32_t error,
                              uint16_t stateFlags);                                         // 20
    virtual void MakeResponse(OvmHeader* message);                                          // 21
    // Swaps target and source and sets OVM_FLAG_RESPONSE.
    virtual void SetResponse(OvmHeader* message);                                           // 22
    virtual void ResponseHeaderFrom(OvmHeader* response, const OvmHeader* request);         // 23
    // A 32-byte response to the request, data length 0; null without memory.
    virtual OvmHeader* NewEmptyResponse(const OvmHeader* request);                          // 24
    virtual void SetErrorCode(OvmHeader* message, uint32_t error);                          // 25
    // 0xFFFFFFFF.
    virtual uint32_t GetNoValue();                                                          // 26
    // At most 30 characters. A null text changes nothing and answers null; else the name.
    virtual const char* SetName(const char* name);                                          // 27
    // "." and the part within 30 characters; a null part answers null.
    virtual const char* AppendName(const char* part);                                       // 28

    const char* Name() const { return m_szName; }
    uint32_t PortType() const { return m_nPortType; }
    uint32_t PortFlags() const { return m_nPortFlags; }

protected:
    // Port 0, no name, type OVM_PORT_TYPE_UNSET, flags 0.
    COvmPortR0();
    // A null name is empty.
    COvmPortR0(uint16_t port, const char* name, uint32_t portType, uint32_t portFlags);
    ~COvmPortR0() = default;

    void SetOwnPort(uint16_t port) { m_ownAddr.port = port; }
    // The answer of a queue that has no room for the message: one that carries an error
    // already is freed; a device-protocol message with fewer than 4 data bytes is answered by a
    // new 36-byte message (routing error 4, a u32 0 as data) and freed, or only freed when there
    // is no memory for the answer; any other goes back in place with routing error 4.
    void RefuseForFullQueue(OvmHeader* message);

    OvmAddr m_ownAddr;
    // The router's answer to the registration.
    uint32_t m_nOpenResult = 0;
    uint32_t m_nStatus = 0;
    uint32_t m_nPortType;
    uint32_t m_nPortFlags;
    char m_szName[OVM_PORT_NAME_SIZE];
    OvmReceiveRecord m_receive{};
};
