/*
 * Builds, copies, answers and refuses messages for derived ports, relying on their AllocMessage,
 * FreeMessage and Send to get, release and pass on a block. A reply either reuses the request's
 * block or starts as a copy of its header; then the addresses are swapped and the response flag is
 * set. A copied header brings the old data length and error code with it, so these are corrected
 * after the copy and before Send.
 */
#include "OvmPort.h"

#include <cstring>

namespace
{
constexpr uint32_t kHeaderBytes = sizeof(OvmHeader);

// Summed in 64 bits: a data length of 0xFFFFFFF0 gives 0x100000010, where 32 bits would wrap to
// 0x10 and pass for a tiny message.
uint64_t WholeSize(const OvmHeader* message) { return uint64_t{kHeaderBytes} + message->dataLength; }
}  // namespace

COvmPortR0::COvmPortR0() : COvmPortR0(0, nullptr, OVM_PORT_TYPE_UNSET, 0) {}

COvmPortR0::COvmPortR0(uint16_t port, const char* name, uint32_t portType, uint32_t portFlags)
    : m_nPortType(portType), m_nPortFlags(portFlags)
{
    OvmAddrMake(&m_ownAddr, nullptr, port);
    std::memset(m_szName, 0, sizeof m_szName);
    OvmPortNameSet(m_szName, name != nullptr ? name : "");
}

uint32_t COvmPortR0::Send(OvmHeader*) { return 0; }

void COvmPortR0::RefuseForFullQueue(OvmHeader* message)
{
    // A message that already carries an error gets no answer, so a refusal that itself meets a
    // full queue is not refused in turn.
    if (message->errorCode != 0)
    {
        FreeMessage(message);
        return;
    }
    if ((message->stateFlags & OVM_FLAG_NRP_COMMAND) == 0 || message->dataLength >= sizeof(uint32_t))
    {
        SetResponse(message);
        SetErrorCode(message, OVM_ERR_QUEUE_FULL);
        Send(message);
        return;
    }
    OvmHeader* answer = AllocMessage(kHeaderBytes + sizeof(uint32_t));
    if (answer != nullptr)
    {
        ResponseHeaderFrom(answer, message);
        // The copied header still states the request's data length, here 0 to 3; it must match the
        // 4 bytes this block has.
        answer->dataLength = sizeof(uint32_t);
        SetErrorCode(answer, OVM_ERR_QUEUE_FULL);
        std::memset(OvmMessageData(answer), 0, sizeof(uint32_t));
    }
    // Freed only now, because the answer's header was copied from it.
    FreeMessage(message);
    if (answer != nullptr)
        Send(answer);
}

void COvmPortR0::DefaultHandler(OvmHeader* message)
{
    // Two ports that both leave a message unhandled would otherwise go on answering each other's
    // error 11.
    if (message->errorCode == OVM_ERR_NOT_HANDLED)
        return;
    OvmHeader* response = AllocMessage(kHeaderBytes);
    if (response == nullptr)
        return;
    ResponseHeaderFrom(response, message);
    SetErrorCode(response, OVM_ERR_NOT_HANDLED);
    response->dataLength = 0;
    Send(response);
}

OvmHeader* COvmPortR0::DuplicateMessage(const OvmHeader* message)
{
    uint64_t size = WholeSize(message);
    if (size > UINT32_MAX)
        return nullptr;
    return CopyMessage(message, static_cast<uint32_t>(size));
}

OvmHeader* COvmPortR0::CopyMessage(const OvmHeader* message, uint32_t size)
{
    if (size < kHeaderBytes)
        return nullptr;
    OvmHeader* copy = AllocMessage(size);
    if (copy == nullptr)
        return nullptr;
    uint64_t whole = WholeSize(message);
    // Copies the smaller of both sizes. A message with 8 data bytes is 40 bytes long: a size of 36
    // copies 36 and leaves a data length of 4, a size of 48 copies 40 and leaves 16.
    std::memcpy(copy, message, static_cast<size_t>(whole < size ? whole : size));
    copy->dataLength = size - kHeaderBytes;
    return copy;
}

OvmHeader* COvmPortR0::NewMessageWithHeader(const OvmHeader* message, uint32_t size)
{
    if (size < kHeaderBytes)
        return nullptr;
    OvmHeader* fresh = AllocMessage(size);
    if (fresh == nullptr)
        return nullptr;
    CopyHeader(fresh, message);
    fresh->dataLength = size - kHeaderBytes;
    return fresh;
}

void COvmPortR0::CopyBytes(void* destination, const void* source, int32_t count)
{
    if (count > 0)
        std::memcpy(destination, source, static_cast<size_t>(count));
}

void COvmPortR0::CopyWholeMessage(OvmHeader* destination, const OvmHeader* source)
{
    // The destination must have room for the header and the source's full data length.
    std::memcpy(destination, source, static_cast<size_t>(WholeSize(source)));
}

void COvmPortR0::CopyHeader(OvmHeader* destination, const OvmHeader* source)
{
    std::memcpy(destination, source, kHeaderBytes);
}

void COvmPortR0::SetOwnAddr(const OvmAddr* address) { m_ownAddr = *address; }

void COvmPortR0::ReplyWithError(OvmHeader* message, uint32_t error)
{
    MakeResponse(message);
    SetErrorCode(message, error);
    Send(message);
}

bool COvmPortR0::IsResponse(const OvmHeader* message) { return (message->stateFlags & OVM_FLAG_RESPONSE) != 0; }

void COvmPortR0::GetOwnNetId(OvmNetId* netId) { *netId = m_ownAddr.netId; }

uint16_t COvmPortR0::GetOwnPort() { return m_ownAddr.port; }

void COvmPortR0::GetOwnAddr(OvmAddr* address) { *address = m_ownAddr; }

uint32_t COvmPortR0::GetOpenResult() { return m_nOpenResult; }

uint32_t COvmPortR0::GetPortStatus() { return m_nStatus; }

void COvmPortR0::FillHeader(OvmHeader* header, uint16_t command, uint32_t dataLength, OvmAddr target,
                            uint32_t invokeId, uint32_t error, uint16_t stateFlags)
{
    header->target = target;
    header->source = m_ownAddr;
    header->commandId = command;
    header->stateFlags = stateFlags;
    header->dataLength = dataLength;
    header->errorCode = error;
    header->invokeId = invokeId;
}

void COvmPortR0::FillHeaderTo(OvmHeader* header, uint16_t command, uint32_t dataLength, const OvmNetId* targetId,
                              uint16_t targetPort, uint32_t invokeId, uint32_t error, uint16_t stateFlags)
{
    OvmAddr target;
    OvmAddrMake(&target, targetId, targetPort);
    FillHeader(header, command, dataLength, target, invokeId, error, stateFlags);
}

void COvmPortR0::MakeResponse(OvmHeader* message) { SetResponse(message); }

// Works in place, so the old target is kept aside for the swap. Call it once per message: a second
// call would swap the addresses back while the response flag stays set.
void COvmPortR0::SetResponse(OvmHeader* message)
{
    OvmAddr target = message->target;
    message->target = message->source;
    message->source = target;
    message->stateFlags |= OVM_FLAG_RESPONSE;
}

// Command, invoke id and data length stay those of the request, so a caller whose block holds
// other data sets the length afterwards, as DefaultHandler does with 0.
void COvmPortR0::ResponseHeaderFrom(OvmHeader* response, const OvmHeader* request)
{
    CopyHeader(response, request);
    MakeResponse(response);
}

OvmHeader* COvmPortR0::NewEmptyResponse(const OvmHeader* request)
{
    OvmHeader* response = AllocMessage(kHeaderBytes);
    if (response == nullptr)
        return nullptr;
    CopyHeader(response, request);
    response->dataLength = 0;
    MakeResponse(response);
    return response;
}

void COvmPortR0::SetErrorCode(OvmHeader* message, uint32_t error) { message->errorCode = error; }

uint32_t COvmPortR0::GetNoValue() { return 0xFFFFFFFFu; }

const char* COvmPortR0::SetName(const char* name) { return OvmPortNameSet(m_szName, name); }

const char* COvmPortR0::AppendName(const char* part) { return OvmPortNameAppend(m_szName, part); }
