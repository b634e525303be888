// What every device server does over its port: the one-message sends, the responses that end in
// process, the checked dispatch of received messages and the sum commands.
#include <cstring>

#include "NrpDeviceServer.h"
#include "NrpPeers.h"
#include "OvmServices.h"

namespace
{
constexpr uint16_t kResponseFlags = OVM_FLAG_NRP_COMMAND | OVM_FLAG_RESPONSE;
// Header, result and length in front of a response's data.
constexpr uint32_t kAnswerHead = sizeof(OvmHeader) + 8;
// Placed in the pending record before each sum entry is dispatched. If it is still there when the
// handler returns, no answer arrived during the call, and it becomes that entry's result.
constexpr uint32_t kNotAnswered = NRPERR_NOT_PERMITTED;

// Goes through memcpy because these fields sit at arbitrary byte offsets in a message, where a
// direct 32-bit access could be misaligned. The bytes keep the host's order.
void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }
uint32_t Get32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
}  // namespace

template <class Port>
uint32_t CNrpPortServer<Port>::Hand(OvmHeader* message)
{
    // Send reports success as non-zero, the reverse of the error codes used here, so the port's
    // status is fetched only after a failed send.
    return this->Send(message) != 0 ? NRPERR_NOERROR : this->GetPortStatus();
}

template <class Port>
uint32_t CNrpPortServer<Port>::SendOne(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                       uint16_t command, uint32_t length, const void* body, uint16_t flags)
{
    // A null body is accepted as long as length is 0, which is how a message without data is sent.
    if (target == nullptr || (length != 0 && body == nullptr))
        return NRPERR_NULL_DATA;
    // Added up in 64 bits: a length near UINT32_MAX plus the header would wrap in 32 bits to a
    // tiny allocation that the memcpy below would overrun. A size too large for 32 bits is
    // reported like a failed allocation.
    uint64_t size = uint64_t{sizeof(OvmHeader)} + length;
    OvmHeader* message = size > UINT32_MAX ? nullptr : this->AllocMessage(static_cast<uint32_t>(size));
    if (message == nullptr)
        return NRPERR_NO_MEMORY;
    this->FillHeaderTo(message, command, length, &target->netId, target->port, invokeId, 0, flags);
    // Has to follow FillHeaderTo, so that the caller's source is what finally stands in the
    // header.
    if (source != nullptr)
        message->source = *source;
    if (length != 0)
        std::memcpy(OvmMessageData(message), body, length);
    return Hand(message);
}

template <class Port>
uint32_t CNrpPortServer<Port>::SendRequest(const OvmAddr* target, uint32_t invokeId, uint16_t command,
                                           uint32_t length, const void* body)
{
    return SendOne(nullptr, target, invokeId, command, length, body, OVM_FLAG_NRP_COMMAND);
}

template <class Port>
uint32_t CNrpPortServer<Port>::SendRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                               uint16_t command, uint32_t length, const void* body)
{
    return SendOne(source, target, invokeId, command, length, body, OVM_FLAG_NRP_COMMAND);
}

template <class Port>
uint32_t CNrpPortServer<Port>::SendResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command,
                                            uint32_t length, const void* body)
{
    return SendOne(nullptr, target, invokeId, command, length, body, kResponseFlags);
}

// Answers a request with a result, a length and data. A requester inside the process gets no
// message: the pending record registered under invokeId is completed instead, which is how
// ServeSumCommand collects its entries' results.
template <class Port>
uint32_t CNrpPortServer<Port>::SendDataAnswer(const OvmAddr* target, uint32_t invokeId, uint16_t command,
                                              uint32_t result, uint32_t length, const void* data)
{
    if (NrpIsInProcess(target))
        return this->CompletePendingRequest(invokeId, result, length, data);
    if (length != 0 && data == nullptr)
        return NRPERR_NULL_DATA;
    uint64_t size = uint64_t{kAnswerHead} + length;
    OvmHeader* message = size > UINT32_MAX ? nullptr : this->AllocMessage(static_cast<uint32_t>(size));
    if (message == nullptr)
    {
        // The full answer could not be allocated, so an eight-byte one with the error and length 0
        // is tried, to keep the requester from waiting for nothing. The caller gets
        // NRPERR_NO_MEMORY whether or not that short answer went out.
        uint32_t shortAnswer[2] = {NRPERR_NO_MEMORY, 0};
        SendResponse(target, invokeId, command, sizeof shortAnswer, shortAnswer);
        return NRPERR_NO_MEMORY;
    }
    // The payload length counts result and length as well: 4 data bytes give 12. The addition
    // cannot wrap, because kAnswerHead already included these 8 bytes in the size check above.
    this->FillHeaderTo(message, command, length + 8, &target->netId, target->port, invokeId, 0, kResponseFlags);
    uint8_t* out = OvmMessageData(message);
    Put32(out, result);
    Put32(out + 4, length);
    if (length != 0)
        std::memcpy(out + 8, data, length);
    return Hand(message);
}

template <class Port>
uint32_t CNrpPortServer<Port>::ReadResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                            uint32_t length, const void* data)
{
    return SendDataAnswer(target, invokeId, NRP_CMD_READ, result, length, data);
}

template <class Port>
uint32_t CNrpPortServer<Port>::ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                                 uint32_t length, const void* data)
{
    return SendDataAnswer(target, invokeId, NRP_CMD_READ_WRITE, result, length, data);
}

template <class Port>
uint32_t CNrpPortServer<Port>::AddDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId,
                                                             uint32_t result, uint32_t handle)
{
    // An in-process requester gets the handle through its pending record; other requesters are
    // answered by the base class with a message.
    if (NrpIsInProcess(target))
        return CompleteAddNotification(invokeId, result, handle);
    return CNrpWatchServerR0::AddDeviceNotificationResponse(target, invokeId, result, handle);
}

template <class Port>
uint32_t CNrpPortServer<Port>::DeleteDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId,
                                                                uint32_t result)
{
    if (NrpIsInProcess(target))
        return this->CompletePendingRequest(invokeId, result, 0, nullptr);
    return CNrpWatchServerR0::DeleteDeviceNotificationResponse(target, invokeId, result);
}

// Completes an in-process add-notification request. There is no data buffer for the handle, so it
// travels in the record's length field, and ServeSumCommand reads it back from there. The record
// stays registered; whoever inserted it removes it.
template <class Port>
uint32_t CNrpPortServer<Port>::CompleteAddNotification(uint32_t invokeId, uint32_t result, uint32_t handle)
{
    NrpPendingRecord* record = nullptr;
    if (!this->PendingRequests().Lookup(invokeId, &record))
        return NRPERR_INVALID_CONTEXT;
    record->result = result;
    // A failed request reports handle 0, whatever handle was passed in.
    record->length = result == 0 ? handle : 0;
    return NRPERR_NOERROR;
}

template <class Port>
void* CNrpPortServer<Port>::AllocBody(uint32_t size)
{
    // The size is handed on unchanged, with no room added for a header. Bodies and messages share
    // one allocator, which is why NrpSendResponse can release a whole message through FreeBody.
    return this->AllocMessage(size);
}

template <class Port>
void CNrpPortServer<Port>::FreeBody(void* body)
{
    this->FreeMessage(static_cast<OvmHeader*>(body));
}

template <class Port>
uint64_t CNrpPortServer<Port>::NrpGetCurrentTime()
{
    return OvmQueryTime();
}

template <class Port>
uint64_t CNrpPortServer<Port>::QueryServerTime()
{
    return OvmQueryTime();
}

template <class Port>
uint32_t CNrpPortServer<Port>::NrpSendMessage(OvmHeader* message)
{
    return Hand(message);
}

template <class Port>
OvmAddr* CNrpPortServer<Port>::NrpGetOwnAddr(OvmAddr* address)
{
    if (address != nullptr)
        this->GetOwnAddr(address);
    return address;
}

// Allocates an answer that the caller fills in place and passes to NrpSendResponse. The block is
// really a message: a header, then result, length and data. The data bytes are not initialised
// here, so the caller must write them or lower the length.
template <class Port>
NrpResponseBlock* CNrpPortServer<Port>::NrpAllocResponse(uint32_t length)
{
    uint64_t size = uint64_t{kAnswerHead} + length;
    OvmHeader* message = size > UINT32_MAX ? nullptr : this->AllocMessage(static_cast<uint32_t>(size));
    if (message == nullptr)
        return nullptr;
    // Only the header is cleared; its real contents are filled in by NrpSendResponse, once
    // requester and command are known.
    std::memset(message, 0, sizeof(OvmHeader));
    Put32(OvmMessageData(message), 0);
    Put32(OvmMessageData(message) + 4, length);
    return reinterpret_cast<NrpResponseBlock*>(message);
}

// Sends a block from NrpAllocResponse and takes it over once both pointers have passed the check.
// With E_POINTER the block is left untouched and still belongs to the caller.
template <class Port>
uint32_t CNrpPortServer<Port>::NrpSendResponse(uint32_t kind, const OvmAddr* requester, uint32_t invokeId,
                                               NrpResponseBlock* block)
{
    if (block == nullptr || requester == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    OvmHeader* message = reinterpret_cast<OvmHeader*>(block);
    uint8_t* data = OvmMessageData(message);
    uint32_t result = Get32(data);
    // An error carries no data. The length is cleared in the block itself before it is read below,
    // so the in-process and the message path both see 0.
    if (result != 0)
        Put32(data + 4, 0);
    uint32_t length = Get32(data + 4);
    if (NrpIsInProcess(requester))
    {
        // The data pointer leads into the block, so the pending request must be completed before
        // the block is freed.
        uint32_t answer = this->CompletePendingRequest(invokeId, result, length, data + 8);
        FreeBody(message);
        return answer;
    }
    this->FillHeaderTo(message, kind != 0 ? NRP_CMD_READ_WRITE : NRP_CMD_READ, length + 8, &requester->netId,
                       requester->port, invokeId, 0, kResponseFlags);
    return Hand(message);
}

template <class Port>
void CNrpPortServer<Port>::DispatchMessage(OvmHeader* message)
{
    if ((message->stateFlags & OVM_FLAG_NRP_COMMAND) == 0)
        this->DefaultHandler(message);
    // Only the server itself speaks from the in-process network id, and never through the
    // router: such a message is no answer to anything and is dropped.
    else if (!NrpIsInProcess(&message->source))
        this->DispatchDeviceMessage(message);
    // Reached on each path, including the dropped message. Handlers have the message on loan for
    // the call and must copy whatever they need afterwards.
    this->FreeMessage(message);
}

template <class Port>
const char* CNrpPortServer<Port>::GetSourceName()
{
    return "Unknown Device";
}

template <class Port>
uint32_t CNrpPortServer<Port>::SendLogNotification(CLogMessage* record, const char* sourceName)
{
    // Name and time are set before WireSize is asked, so that the size describes the record as it
    // is sent.
    record->SetSourceName(sourceName);
    record->SetTime(QueryServerTime());
    OvmAddr logger{};
    this->GetOwnAddr(&logger);
    // Only the port of the own address is replaced, so the record goes to the logger on this
    // server's own network id.
    logger.port = NRP_NOTIFICATION_LOGGER_PORT;
    uint64_t size = record->WireSize();
    return this->DeviceNotificationRequest(&logger, 0, static_cast<uint32_t>(size), record->GetHeader());
}

// Sends a device notification whose payload is a 4-byte length followed by the data: 10 data bytes
// make a payload of 14. The size check includes those 4 bytes, so length + 4 cannot wrap
// afterwards.
template <class Server>
uint32_t NrpSendNotificationMessage(Server* server, const OvmAddr* target, uint32_t invokeId, uint32_t length,
                                    const void* data)
{
    if (target == nullptr || (length != 0 && data == nullptr))
        return NRPERR_NULL_DATA;
    uint64_t size = uint64_t{sizeof(OvmHeader)} + 4 + length;
    OvmHeader* message = size > UINT32_MAX ? nullptr : server->AllocMessage(static_cast<uint32_t>(size));
    if (message == nullptr)
        return NRPERR_NO_MEMORY;
    server->FillHeaderTo(message, NRP_CMD_DEVICE_NOTIFICATION, length + 4, &target->netId, target->port, invokeId, 0,
                         OVM_FLAG_NRP_COMMAND);
    Put32(OvmMessageData(message), length);
    if (length != 0)
        std::memcpy(OvmMessageData(message) + 4, data, length);
    return server->Send(message) != 0 ? NRPERR_NOERROR : server->GetPortStatus();
}

// ---------------------------------------------------------------------------------------------
// Sum commands

template <class Port>
uint32_t CNrpPortServer<Port>::ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                                   uint32_t offset, uint32_t readLength, uint32_t writeLength,
                                                   const void* data)
{
    // For a sum group the offset is the number of entries. True means the request was dealt with
    // here, even if the answer was an error, so the base class must not see it and answer a second
    // time.
    if (ServeSumCommand(source, invokeId, group, offset, readLength, writeLength, static_cast<const uint8_t*>(data)))
        return NRPERR_NOERROR;
    return CNrpWatchServerR0::ReadWriteIndication(source, invokeId, group, offset, readLength, writeLength, data);
}

namespace
{
// What one sum command needs and answers, all in 64 bits: the entries' request bytes, the sum of
// their data (write) and read lengths, and the answer's size.
struct SumShape
{
    uint64_t entryBytes;
    uint64_t answerBytes;
    // Stays false on the early returns and for an unknown group. The other two fields may be used
    // only when it is true.
    bool fits;
};

// Checks a sum request's lengths against its entry table before anything is executed. With 64-bit
// arithmetic neither count times entry size nor the sum of up to 2^32 32-bit lengths can overflow.
SumShape ShapeOf(uint32_t group, uint64_t count, uint64_t readLength, uint64_t writeLength, const uint8_t* data)
{
    SumShape shape{0, 0, false};
    switch (group)
    {
    case IG_SUM_WRITE:
    {
        // An entry is group, offset and length, and the write data follows the table. Two entries
        // writing 4 and 2 bytes need a writeLength of exactly 24 + 6 = 30 and a readLength of at
        // least 8.
        shape.entryBytes = count * 12;
        // The table must lie wholly inside the request before the loop reads it; otherwise a large
        // count would read past the data.
        if (writeLength < shape.entryBytes)
            return shape;
        uint64_t total = 0;
        for (uint64_t k = 0; k < count; ++k)
            total += Get32(data + k * 12 + 8);
        shape.answerBytes = count * 4;
        shape.fits = writeLength == shape.entryBytes + total && readLength >= shape.answerBytes;
        return shape;
    }
    case IG_SUM_READ_WRITE:
    {
        // An entry is group, offset, read length and write length. Two entries reading 4 and 8
        // bytes and writing 2 and 0 need a writeLength of 32 + 2 = 34 and a readLength of at least
        // 16 + 12 = 28.
        shape.entryBytes = count * 16;
        if (writeLength < shape.entryBytes)
            return shape;
        uint64_t reads = 0;
        uint64_t writes = 0;
        for (uint64_t k = 0; k < count; ++k)
        {
            reads += Get32(data + k * 16 + 8);
            writes += Get32(data + k * 16 + 12);
        }
        shape.answerBytes = count * 8 + reads;
        shape.fits = writeLength == shape.entryBytes + writes && readLength >= shape.answerBytes;
        return shape;
    }
    case IG_SUM_READ_EX:
    {
        shape.entryBytes = count * 12;
        // Unlike the other groups, the table may be longer than count entries as long as it is a
        // multiple of 12, but it may not be empty. A count of 0 with no data is therefore refused
        // here, while a sum write accepts it.
        if (writeLength == 0 || writeLength % 12 != 0 || writeLength < shape.entryBytes)
            return shape;
        uint64_t reads = 0;
        for (uint64_t k = 0; k < count; ++k)
            reads += Get32(data + k * 12 + 8);
        shape.answerBytes = count * 8 + reads;
        shape.fits = readLength >= shape.answerBytes;
        return shape;
    }
    case IG_SUM_ADD_NOTIFICATION:
        // Each 40-byte entry holds group, offset and, from byte 8, the attributes. It is answered
        // with a result and a handle.
        shape.entryBytes = count * 40;
        shape.answerBytes = count * 8;
        shape.fits = writeLength == shape.entryBytes && readLength >= shape.answerBytes;
        return shape;
    case IG_SUM_DELETE_NOTIFICATION:
        shape.entryBytes = count * 4;
        shape.answerBytes = count * 4;
        shape.fits = writeLength == shape.entryBytes && readLength >= shape.answerBytes;
        return shape;
    default: return shape;
    }
}
}  // namespace

// Runs each entry through this server's own indication handlers as if it came from inside the
// process, then sends one combined answer. A single pending record, reset per entry, carries the
// results back. Returns false only for groups that are not sum commands, before anything has been
// sent.
template <class Port>
bool CNrpPortServer<Port>::ServeSumCommand(const OvmAddr* requester, uint32_t invokeId, uint32_t group,
                                           uint32_t count, uint32_t readLength, uint32_t writeLength,
                                           const uint8_t* data)
{
    if (group != IG_SUM_WRITE && group != IG_SUM_READ_WRITE && group != IG_SUM_READ_EX &&
        group != IG_SUM_ADD_NOTIFICATION && group != IG_SUM_DELETE_NOTIFICATION)
        return false;

    SumShape shape = ShapeOf(group, count, readLength, writeLength, data);
    // Leaving room for kAnswerHead here keeps the 32-bit allocation size below from being
    // truncated.
    if (!shape.fits || shape.answerBytes > UINT32_MAX - kAnswerHead)
    {
        this->ReadWriteResponse(requester, invokeId, NRPERR_SIZE, 0, nullptr);
        return true;
    }

    // The handlers answer under this id, not the requester's, so that their responses find the
    // local record. The requester's id is used again for the combined answer.
    uint32_t own = this->TakeInvokeId();
    NrpPendingRecord record{0, 0, nullptr};
    // The table is given the address of a local variable, so each return after a successful insert
    // must remove the entry first.
    if (!this->PendingRequests().Insert(own, &record))
    {
        this->ReadWriteResponse(requester, invokeId, NRPERR_BUSY, 0, nullptr);
        return true;
    }
    // Allocated before the first entry runs, so a lack of memory fails the command with no entry
    // carried out.
    OvmHeader* answer = this->AllocMessage(static_cast<uint32_t>(kAnswerHead + shape.answerBytes));
    if (answer == nullptr)
    {
        this->ReadWriteResponse(requester, invokeId, NRPERR_NO_MEMORY, 0, nullptr);
        this->PendingRequests().Remove(own);
        return true;
    }

    // This source address makes the response methods complete the pending record instead of
    // sending a message.
    const OvmAddr self{NrpInProcessNetId, 0};
    uint8_t* results = OvmMessageData(answer) + 8;
    const uint8_t* entryData = data + shape.entryBytes;
    // For the reading groups: where the next entry's data goes, behind the N result pairs.
    uint8_t* next = results + uint64_t{count} * 8;
    for (uint32_t k = 0; k < count; ++k)
    {
        switch (group)
        {
        case IG_SUM_WRITE:
        {
            const uint8_t* entry = data + uint64_t{k} * 12;
            uint32_t length = Get32(entry + 8);
            // Reset for each entry, so that an entry left unanswered cannot inherit the previous
            // one's result.
            record = NrpPendingRecord{kNotAnswered, length, nullptr};
            this->WriteIndication(&self, own, Get32(entry), Get32(entry + 4), length, entryData);
            // Moves on by the requested length even if the write failed; otherwise later entries
            // would take the wrong data.
            entryData += length;
            Put32(results + uint64_t{k} * 4, record.result);
            break;
        }
        case IG_SUM_READ_WRITE:
        case IG_SUM_READ_EX:
        {
            bool readWrite = group == IG_SUM_READ_WRITE;
            const uint8_t* entry = data + uint64_t{k} * (readWrite ? 16 : 12);
            uint32_t length = Get32(entry + 8);
            // The record points straight into the answer buffer, so this loop never copies read
            // data itself.
            record = NrpPendingRecord{kNotAnswered, length, next};
            if (readWrite)
            {
                uint32_t writes = Get32(entry + 12);
                this->ReadWriteIndication(&self, own, Get32(entry), Get32(entry + 4), length, writes, entryData);
                entryData += writes;
            }
            else
                this->ReadIndication(&self, own, Get32(entry), Get32(entry + 4), length);
            // Not answered in the call (or answered with more than asked): the requested length,
            // zero-filled.
            uint32_t taken = record.result == kNotAnswered ? length : record.length;
            // Clears the entry's area so that an unanswered read does not send whatever the buffer
            // held.
            if (record.result == kNotAnswered)
                std::memset(next, 0, length);
            Put32(results + uint64_t{k} * 8, record.result);
            Put32(results + uint64_t{k} * 8 + 4, taken);
            // Data is packed by the length delivered. If entries ask for 8 and 4 bytes and the
            // first delivers 2, the second's data starts at results + 16 + 2. The buffer was sized
            // from the requested lengths, so this relies on record.length not exceeding them.
            next += taken;
            break;
        }
        case IG_SUM_ADD_NOTIFICATION:
        {
            const uint8_t* entry = data + uint64_t{k} * 40;
            NrpNotificationAttrib attributes;
            // Copied into a local object because the entry may not be aligned for the structure.
            std::memcpy(&attributes, entry + 8, sizeof attributes);
            record = NrpPendingRecord{kNotAnswered, 0, nullptr};
            this->AddDeviceNotificationIndication(&self, own, Get32(entry), Get32(entry + 4), &attributes);
            Put32(results + uint64_t{k} * 8, record.result);
            // On success record.length is the notification handle stored by
            // CompleteAddNotification, not a byte count.
            Put32(results + uint64_t{k} * 8 + 4, record.result == 0 ? record.length : 0);
            break;
        }
        case IG_SUM_DELETE_NOTIFICATION:
            record = NrpPendingRecord{kNotAnswered, 0, nullptr};
            this->DeleteDeviceNotificationIndication(&self, own, Get32(data + uint64_t{k} * 4));
            Put32(results + uint64_t{k} * 4, record.result);
            break;
        }
    }

    // Short reads leave the end of the buffer unused. In the example of 8 and 4 bytes with 2
    // delivered for the first, 28 bytes were reserved but 16 + 2 + 4 = 22 are sent.
    uint64_t answered = group == IG_SUM_READ_WRITE || group == IG_SUM_READ_EX
                            ? static_cast<uint64_t>(next - results)
                            : shape.answerBytes;
    this->FillHeaderTo(answer, NRP_CMD_READ_WRITE, static_cast<uint32_t>(answered + 8), &requester->netId,
                       requester->port, invokeId, 0, kResponseFlags);
    // The overall result is 0 even if entries failed; their errors stand in the individual
    // results.
    Put32(OvmMessageData(answer), 0);
    Put32(OvmMessageData(answer) + 4, static_cast<uint32_t>(answered));
    Hand(answer);
    // Must happen before record goes out of scope, or the table would keep a pointer to a dead
    // local.
    this->PendingRequests().Remove(own);
    return true;
}

// The member bodies are defined in this source file, so other sources can link only against the
// port types instantiated here. A new port type needs its own line.
template class CNrpPortServer<COvmThreadPortR0>;
template class CNrpPortServer<COvmObjPortR0>;
template class CNrpPortServer<COvmCallbackPortR0>;
template class CNrpPortServer<COvmQueuePortR0>;

// The same holds for this free function, which is instantiated per server type rather than per
// port.
template uint32_t NrpSendNotificationMessage<CNrpServerR0>(CNrpServerR0*, const OvmAddr*, uint32_t, uint32_t,
                                                           const void*);
template uint32_t NrpSendNotificationMessage<CNrpQueueServerR0>(CNrpQueueServerR0*, const OvmAddr*, uint32_t,
                                                                uint32_t, const void*);
