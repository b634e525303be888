/*
 * Turns method calls into message bodies and received bodies back into method calls. Requests that
 * have a body fill a Destination and go through a shared builder ending in To, so the plain and
 * the From form of a request have the same layout. On the way in, DispatchDeviceMessage measures
 * the body with NrpBodyFits first; the two dispatch methods then read at fixed offsets and check
 * no lengths themselves. The offsets in the builders, the shape tables and the dispatch methods
 * describe the same bodies and must change together. The default indications answer the requests
 * that have an answer, so an override takes over that duty.
 */
#include "NrpDevice.h"

#include <cstring>

namespace
{
// Sent by the default ReadDeviceInfoIndication together with the error result.
const char kNoNameDevice[] = "NO_NAME_DEVICE";

// Copies the bytes, since a field in a body need not be aligned for its type. There is no byte
// swap and no bounds check: the caller must know that offset + 4 bytes are there.
uint32_t Get32(const void* body, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(body) + offset, sizeof value);
    return value;
}

uint16_t Get16(const void* body, size_t offset)
{
    uint16_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(body) + offset, sizeof value);
    return value;
}

// The caller's buffer must have room at the offset; Put16 asks the same.
void Put32(uint8_t* body, size_t offset, uint32_t value) { std::memcpy(body + offset, &value, sizeof value); }

void Put16(uint8_t* body, size_t offset, uint16_t value) { std::memcpy(body + offset, &value, sizeof value); }

// The fixed part of a body and, when it announces data, where its length lies.
struct BodyShape
{
    // The least length a body of this command may have, and also where its data starts.
    uint32_t fixedBytes;
    int32_t lengthAt;  // -1: no data
};

// Answers false and leaves the shape unset for a command outside the known range.
bool ShapeOf(uint16_t command, bool response, BodyShape& shape)
{
    // Rows follow the command ids, starting at NRP_CMD_READ_DEVICE_INFO. A write request is {12,
    // 8}: group, offset and length, then as many bytes as the field at 8 says. A read request has
    // the same 12 bytes but -1, because its length is what it asks for and no data follows.
    static const BodyShape kRequests[] = {
        {0, -1}, {12, -1}, {12, 8}, {0, -1}, {8, 4}, {40, -1}, {4, -1}, {4, 0}, {16, 12},
    };
    // Same row order. A read answer is {8, 4}: the result, the length at 4, then the data. The
    // first row has to equal 8 + NRP_DEVICE_NAME_SIZE, the body that ReadDeviceInfoResponse sends
    // and DispatchConfirmation copies from.
    static const BodyShape kResponses[] = {
        {24, -1}, {8, 4}, {4, -1}, {8, -1}, {4, -1}, {8, -1}, {4, -1}, {4, -1}, {8, 4},
    };
    // Keeps the index below within the tables; a command of 0 would otherwise give -1.
    if (command < NRP_CMD_READ_DEVICE_INFO || command > NRP_CMD_READ_WRITE)
        return false;
    shape = (response ? kResponses : kRequests)[command - 1];
    return true;
}
}  // namespace

// True means that the dispatch methods can read every field and the announced data within length
// bytes. An unknown command passes as well, because their switches ignore it and read nothing.
// Bytes beyond the announced data are accepted.
bool NrpBodyFits(uint16_t command, bool response, const uint8_t* body, uint32_t length)
{
    BodyShape shape;
    if (!ShapeOf(command, response, shape))
        return true;
    // Must come before the length field is read, which lies inside the fixed part.
    if (length < shape.fixedBytes)
        return false;
    if (shape.lengthAt < 0)
        return true;
    // Added in 64 bits: a write that announces 0xFFFFFFF8 bytes would come to 12 + 0xFFFFFFF8 = 4
    // in 32 bits and seem to fit.
    return uint64_t{shape.fixedBytes} + Get32(body, static_cast<size_t>(shape.lengthAt)) <= length;
}

void CNrpDeviceR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

// -------------------------------------------------------------------------------------------
// Sending

uint32_t CNrpDeviceR0::SendBody(const Destination& to, uint32_t length, const void* body)
{
    // A plain request leaves the switch and is sent by the last line. Only RequestFrom uses the
    // source, so the other kinds may leave it null.
    switch (to.kind)
    {
    case SendKind::RequestFrom: return SendRequestFrom(to.source, to.target, to.invokeId, to.command, length, body);
    case SendKind::Response: return SendResponse(to.target, to.invokeId, to.command, length, body);
    case SendKind::Request: break;
    }
    return SendRequest(to.target, to.invokeId, to.command, length, body);
}

// Joins the fixed fields and the data in one block, because the send methods take a single body.
// Anything that fails before SendBody returns an error with nothing sent.
uint32_t CNrpDeviceR0::SendWithData(const Destination& to, const void* fixed, uint32_t fixedBytes, uint32_t length,
                                    const void* data)
{
    // Null data is fine with length 0, as in the refusals that carry no data.
    if (length != 0 && data == nullptr)
        return NRPERR_NULL_DATA;
    // Kept in 64 bits for the check: 16 + 0xFFFFFFF5 would wrap to 5, and the copies below would
    // run past a block of 5 bytes.
    uint64_t size = uint64_t{fixedBytes} + length;
    if (size > UINT32_MAX)
        return NRPERR_NO_MEMORY;
    uint8_t* body = static_cast<uint8_t*>(AllocBody(static_cast<uint32_t>(size)));
    if (body == nullptr)
        return NRPERR_NO_MEMORY;
    std::memcpy(body, fixed, fixedBytes);
    if (length != 0)
        std::memcpy(body + fixedBytes, data, length);
    uint32_t result = SendBody(to, static_cast<uint32_t>(size), body);
    // Freed as soon as the send returns, whatever its result, so a send method must not keep the
    // pointer.
    FreeBody(body);
    return result;
}

// Layout: state at 0, device state at 2, length at 4, data from 8. The length written into the
// body is also the number of bytes copied, so the receiver's NrpBodyFits holds.
uint32_t CNrpDeviceR0::WriteControlTo(const Destination& to, uint16_t state, uint16_t deviceState, uint32_t length,
                                      const void* data)
{
    uint8_t fixed[8];
    Put16(fixed, 0, state);
    Put16(fixed, 2, deviceState);
    Put32(fixed, 4, length);
    return SendWithData(to, fixed, sizeof fixed, length, data);
}

// Layout: group at 0, offset at 4, length at 8, data from 12.
uint32_t CNrpDeviceR0::WriteTo(const Destination& to, uint32_t group, uint32_t offset, uint32_t length,
                               const void* data)
{
    uint8_t fixed[12];
    Put32(fixed, 0, group);
    Put32(fixed, 4, offset);
    Put32(fixed, 8, length);
    return SendWithData(to, fixed, sizeof fixed, length, data);
}

// The length is the number of bytes wanted back. No data follows, so the body goes out from the
// stack and needs no block.
uint32_t CNrpDeviceR0::ReadTo(const Destination& to, uint32_t group, uint32_t offset, uint32_t length)
{
    uint8_t body[12];
    Put32(body, 0, group);
    Put32(body, 4, offset);
    Put32(body, 8, length);
    return SendBody(to, sizeof body, body);
}

// Two lengths lie side by side: the bytes wanted back at 8 and the bytes that follow at 12. Only
// the second sizes the body: reading 100 and writing 4 gives 16 + 4 = 20 bytes.
uint32_t CNrpDeviceR0::ReadWriteTo(const Destination& to, uint32_t group, uint32_t offset, uint32_t readLength,
                                   uint32_t writeLength, const void* data)
{
    uint8_t fixed[16];
    Put32(fixed, 0, group);
    Put32(fixed, 4, offset);
    Put32(fixed, 8, readLength);
    Put32(fixed, 12, writeLength);
    return SendWithData(to, fixed, sizeof fixed, writeLength, data);
}

uint32_t CNrpDeviceR0::AddDeviceNotificationTo(const Destination& to, uint32_t group, uint32_t offset,
                                               const NrpNotificationAttrib* attributes)
{
    // The attributes have no length of their own that could be 0, so null is refused here before
    // the copy.
    if (attributes == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    // Has to equal the 40 bytes that the request table states for this command, or the receiver
    // refuses the body.
    uint8_t body[8 + sizeof(NrpNotificationAttrib)];
    Put32(body, 0, group);
    Put32(body, 4, offset);
    std::memcpy(body + 8, attributes, sizeof *attributes);
    return SendBody(to, sizeof body, body);
}

uint32_t CNrpDeviceR0::DeleteDeviceNotificationTo(const Destination& to, uint32_t handle)
{
    uint8_t body[4];
    Put32(body, 0, handle);
    return SendBody(to, sizeof body, body);
}

// Layout: length at 0, data from 4.
uint32_t CNrpDeviceR0::DeviceNotificationTo(const Destination& to, uint32_t length, const void* data)
{
    uint8_t fixed[4];
    Put32(fixed, 0, length);
    return SendWithData(to, fixed, sizeof fixed, length, data);
}

// Shared by the read and read-write answers: result at 0, length at 4, data from 8. It falls back
// to a short answer when there is no memory for the full one.
uint32_t CNrpDeviceR0::SendDataResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command,
                                        uint32_t result, uint32_t length, const void* data)
{
    uint8_t fixed[8];
    Put32(fixed, 0, result);
    Put32(fixed, 4, length);
    Destination to{SendKind::Response, nullptr, target, invokeId, command};
    uint32_t answer = SendWithData(to, fixed, sizeof fixed, length, data);
    // SendWithData gives this error when the size passes 32 bits or no block is to be had. The
    // fallback reuses the eight bytes on the stack and so needs no block.
    if (answer != NRPERR_NO_MEMORY)
        return answer;
    // The requester still gets its one answer.
    Put32(fixed, 0, NRPERR_NO_MEMORY);
    // Without this the old length would stay in the body, and the receiver would find 8 + length
    // bytes announced but only 8 present.
    Put32(fixed, 4, 0);
    SendResponse(target, invokeId, command, sizeof fixed, fixed);
    // The caller learns that its data did not go out, even when the short answer did.
    return NRPERR_NO_MEMORY;
}

// -------------------------------------------------------------------------------------------
// Requests

uint32_t CNrpDeviceR0::ReadDeviceInfoRequest(const OvmAddr* target, uint32_t invokeId)
{
    // A null body of 0 bytes matches this command's request row, {0, -1}.
    return SendRequest(target, invokeId, NRP_CMD_READ_DEVICE_INFO, 0, nullptr);
}

uint32_t CNrpDeviceR0::WriteControlRequest(const OvmAddr* target, uint32_t invokeId, uint16_t state,
                                           uint16_t deviceState, uint32_t length, const void* data)
{
    // The null is the source, which SendBody does not pass on for this kind.
    return WriteControlTo({SendKind::Request, nullptr, target, invokeId, NRP_CMD_WRITE_CONTROL}, state, deviceState,
                          length, data);
}

uint32_t CNrpDeviceR0::ReadStateRequest(const OvmAddr* target, uint32_t invokeId)
{
    return SendRequest(target, invokeId, NRP_CMD_READ_STATE, 0, nullptr);
}

uint32_t CNrpDeviceR0::WriteRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                    uint32_t length, const void* data)
{
    return WriteTo({SendKind::Request, nullptr, target, invokeId, NRP_CMD_WRITE}, group, offset, length, data);
}

uint32_t CNrpDeviceR0::ReadRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                   uint32_t length)
{
    return ReadTo({SendKind::Request, nullptr, target, invokeId, NRP_CMD_READ}, group, offset, length);
}

uint32_t CNrpDeviceR0::ReadWriteRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                        uint32_t readLength, uint32_t writeLength, const void* data)
{
    // The read length comes before the write length, in the same order as in the body; swapped,
    // both would still compile.
    return ReadWriteTo({SendKind::Request, nullptr, target, invokeId, NRP_CMD_READ_WRITE}, group, offset,
                       readLength, writeLength, data);
}

uint32_t CNrpDeviceR0::AddDeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group,
                                                    uint32_t offset, const NrpNotificationAttrib* attributes)
{
    return AddDeviceNotificationTo({SendKind::Request, nullptr, target, invokeId, NRP_CMD_ADD_DEVICE_NOTIFICATION},
                                   group, offset, attributes);
}

uint32_t CNrpDeviceR0::DeleteDeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t handle)
{
    return DeleteDeviceNotificationTo(
        {SendKind::Request, nullptr, target, invokeId, NRP_CMD_DELETE_DEVICE_NOTIFICATION}, handle);
}

uint32_t CNrpDeviceR0::DeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t length,
                                                 const void* data)
{
    return DeviceNotificationTo({SendKind::Request, nullptr, target, invokeId, NRP_CMD_DEVICE_NOTIFICATION}, length,
                                data);
}

uint32_t CNrpDeviceR0::ReadDeviceInfoRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId)
{
    // The From requests differ from those above in one thing: the caller names the source address,
    // which goes to SendRequestFrom.
    return SendRequestFrom(source, target, invokeId, NRP_CMD_READ_DEVICE_INFO, 0, nullptr);
}

uint32_t CNrpDeviceR0::WriteControlRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                               uint16_t state, uint16_t deviceState, uint32_t length,
                                               const void* data)
{
    return WriteControlTo({SendKind::RequestFrom, source, target, invokeId, NRP_CMD_WRITE_CONTROL}, state,
                          deviceState, length, data);
}

uint32_t CNrpDeviceR0::ReadStateRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId)
{
    return SendRequestFrom(source, target, invokeId, NRP_CMD_READ_STATE, 0, nullptr);
}

uint32_t CNrpDeviceR0::WriteRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                        uint32_t group, uint32_t offset, uint32_t length, const void* data)
{
    return WriteTo({SendKind::RequestFrom, source, target, invokeId, NRP_CMD_WRITE}, group, offset, length, data);
}

uint32_t CNrpDeviceR0::ReadRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                       uint32_t group, uint32_t offset, uint32_t length)
{
    return ReadTo({SendKind::RequestFrom, source, target, invokeId, NRP_CMD_READ}, group, offset, length);
}

uint32_t CNrpDeviceR0::ReadWriteRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                            uint32_t group, uint32_t offset, uint32_t readLength,
                                            uint32_t writeLength, const void* data)
{
    // Here the source is set and the kind tells SendBody to use it; the fields are packed as for
    // ReadWriteRequest.
    return ReadWriteTo({SendKind::RequestFrom, source, target, invokeId, NRP_CMD_READ_WRITE}, group, offset,
                       readLength, writeLength, data);
}

uint32_t CNrpDeviceR0::AddDeviceNotificationRequestFrom(const OvmAddr* source, const OvmAddr* target,
                                                        uint32_t invokeId, uint32_t group, uint32_t offset,
                                                        const NrpNotificationAttrib* attributes)
{
    return AddDeviceNotificationTo(
        {SendKind::RequestFrom, source, target, invokeId, NRP_CMD_ADD_DEVICE_NOTIFICATION}, group, offset,
        attributes);
}

uint32_t CNrpDeviceR0::DeleteDeviceNotificationRequestFrom(const OvmAddr* source, const OvmAddr* target,
                                                           uint32_t invokeId, uint32_t handle)
{
    return DeleteDeviceNotificationTo(
        {SendKind::RequestFrom, source, target, invokeId, NRP_CMD_DELETE_DEVICE_NOTIFICATION}, handle);
}

uint32_t CNrpDeviceR0::DeviceNotificationRequestFrom(const OvmAddr* source, const OvmAddr* target,
                                                     uint32_t invokeId, uint32_t length, const void* data)
{
    return DeviceNotificationTo({SendKind::RequestFrom, source, target, invokeId, NRP_CMD_DEVICE_NOTIFICATION},
                                length, data);
}

// -------------------------------------------------------------------------------------------
// Responses

uint32_t CNrpDeviceR0::ReadDeviceInfoResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                              const char* name, uint32_t version)
{
    // Zeroed so that the unused rest of the name field goes out as zeros and not as leftover stack
    // bytes.
    uint8_t body[8 + NRP_DEVICE_NAME_SIZE] = {};
    Put32(body, 0, result);
    Put32(body, 4, version);
    // A null name is sent as an empty one. At most NRP_DEVICE_NAME_SIZE - 1 characters are copied,
    // so a longer name is cut and the last byte stays zero.
    if (name != nullptr)
        std::memcpy(body + 8, name, strnlen(name, NRP_DEVICE_NAME_SIZE - 1));
    return SendResponse(target, invokeId, NRP_CMD_READ_DEVICE_INFO, sizeof body, body);
}

uint32_t CNrpDeviceR0::WriteControlResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result)
{
    // The result is the whole body, so it is sent straight from the parameter.
    return SendResponse(target, invokeId, NRP_CMD_WRITE_CONTROL, sizeof result, &result);
}

uint32_t CNrpDeviceR0::ReadStateResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint16_t state,
                                         uint16_t deviceState)
{
    // Result at 0, state at 4, device state at 6, where DispatchConfirmation reads them.
    uint8_t body[8];
    Put32(body, 0, result);
    Put16(body, 4, state);
    Put16(body, 6, deviceState);
    return SendResponse(target, invokeId, NRP_CMD_READ_STATE, sizeof body, body);
}

uint32_t CNrpDeviceR0::WriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result)
{
    return SendResponse(target, invokeId, NRP_CMD_WRITE, sizeof result, &result);
}

uint32_t CNrpDeviceR0::ReadResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                                    const void* data)
{
    // A refusal passes length 0 and null data, which leaves a body of just the 8 fixed bytes.
    return SendDataResponse(target, invokeId, NRP_CMD_READ, result, length, data);
}

uint32_t CNrpDeviceR0::ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                         uint32_t length, const void* data)
{
    return SendDataResponse(target, invokeId, NRP_CMD_READ_WRITE, result, length, data);
}

uint32_t CNrpDeviceR0::AddDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                                     uint32_t handle)
{
    // The handle follows the result; the refusals send it as 0.
    uint8_t body[8];
    Put32(body, 0, result);
    Put32(body, 4, handle);
    return SendResponse(target, invokeId, NRP_CMD_ADD_DEVICE_NOTIFICATION, sizeof body, body);
}

uint32_t CNrpDeviceR0::DeleteDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result)
{
    return SendResponse(target, invokeId, NRP_CMD_DELETE_DEVICE_NOTIFICATION, sizeof result, &result);
}

// -------------------------------------------------------------------------------------------
// Default indications and confirmations

uint32_t CNrpDeviceR0::ReadDeviceInfoIndication(const OvmAddr* source, uint32_t invokeId)
{
    // The error lies in the body and not in the header, so the requester's confirmation gets this
    // name along with the error.
    return ReadDeviceInfoResponse(source, invokeId, NRPERR_SERVICE_NOT_SUPPORTED, kNoNameDevice, 0);
}

uint32_t CNrpDeviceR0::WriteControlIndication(const OvmAddr* source, uint32_t invokeId, uint16_t state, uint16_t,
                                              uint32_t, const void*)
{
    // Any other state is refused and leaves m_nState as it was.
    if (state != NRP_STATE_RUN && state != NRP_STATE_STOP && state != NRP_STATE_CONFIG)
        return WriteControlResponse(source, invokeId, NRPERR_SERVICE_NOT_SUPPORTED);
    // Stored before the answer goes out, so that a state request made on that answer already reads
    // the new state.
    m_nState = state;
    return WriteControlResponse(source, invokeId, NRPERR_NOERROR);
}

uint32_t CNrpDeviceR0::ReadStateIndication(const OvmAddr* source, uint32_t invokeId)
{
    // Reports what WriteControlIndication last accepted. The device state is always 0 here, since
    // that method ignores the one it is handed.
    return ReadStateResponse(source, invokeId, NRPERR_NOERROR, static_cast<uint16_t>(m_nState), 0);
}

uint32_t CNrpDeviceR0::WriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t,
                                       const void*)
{
    // The data is not looked at. An override that handles the write has to send the response
    // itself, as the dispatcher sends none for it.
    return WriteResponse(source, invokeId, NRPERR_SERVICE_NOT_SUPPORTED);
}

uint32_t CNrpDeviceR0::ReadIndication(const OvmAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t)
{
    return ReadResponse(source, invokeId, NRPERR_SERVICE_NOT_SUPPORTED, 0, nullptr);
}

uint32_t CNrpDeviceR0::ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t,
                                           uint32_t, const void*)
{
    return ReadWriteResponse(source, invokeId, NRPERR_SERVICE_NOT_SUPPORTED, 0, nullptr);
}

uint32_t CNrpDeviceR0::AddDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t, uint32_t,
                                                       const NrpNotificationAttrib*)
{
    // Handle 0 goes with the error, since no notification was set up.
    return AddDeviceNotificationResponse(source, invokeId, NRPERR_SERVICE_NOT_SUPPORTED, 0);
}

uint32_t CNrpDeviceR0::DeleteDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t)
{
    return DeleteDeviceNotificationResponse(source, invokeId, NRPERR_SERVICE_NOT_SUPPORTED);
}

// A notification is not answered, so the default just drops it.
uint32_t CNrpDeviceR0::DeviceNotificationIndication(const OvmAddr*, uint32_t, uint32_t, const void*) { return 0; }

// The default confirmations do nothing; a device overrides those for the requests it sends.
void CNrpDeviceR0::ReadDeviceInfoConfirmation(const OvmAddr*, uint32_t, uint32_t, const char*, uint32_t) {}
void CNrpDeviceR0::WriteControlConfirmation(const OvmAddr*, uint32_t, uint32_t) {}
void CNrpDeviceR0::ReadStateConfirmation(const OvmAddr*, uint32_t, uint32_t, uint16_t, uint16_t) {}
void CNrpDeviceR0::WriteConfirmation(const OvmAddr*, uint32_t, uint32_t) {}
void CNrpDeviceR0::ReadConfirmation(const OvmAddr*, uint32_t, uint32_t, uint32_t, const void*) {}
void CNrpDeviceR0::ReadWriteConfirmation(const OvmAddr*, uint32_t, uint32_t, uint32_t, const void*) {}
void CNrpDeviceR0::AddDeviceNotificationConfirmation(const OvmAddr*, uint32_t, uint32_t, uint32_t) {}
void CNrpDeviceR0::DeleteDeviceNotificationConfirmation(const OvmAddr*, uint32_t, uint32_t) {}
void CNrpDeviceR0::DeviceNotificationConfirmation(const OvmAddr*, uint32_t, uint32_t) {}

// Null when there is no memory, which SendWithData turns into NRPERR_NO_MEMORY. Blocks from here
// go back through FreeBody.
void* CNrpDeviceR0::AllocBody(uint32_t size) { return HcMemAllocate(size, nullptr, 0); }

void CNrpDeviceR0::FreeBody(void* body)
{
    if (body != nullptr)
        HcMemFree(body);
}

// -------------------------------------------------------------------------------------------
// Dispatch

void CNrpDeviceR0::DispatchIndication(const OvmAddr* source, uint32_t invokeId, uint16_t command, const void* body)
{
    // The body must have passed NrpBodyFits as a request of this command, as nothing below checks
    // a length. What the indications return is dropped, so an error reaches the requester only
    // through the response they send.
    const uint8_t* b = static_cast<const uint8_t*>(body);
    switch (command)
    {
    case NRP_CMD_READ_DEVICE_INFO: ReadDeviceInfoIndication(source, invokeId); break;
    case NRP_CMD_READ: ReadIndication(source, invokeId, Get32(b, 0), Get32(b, 4), Get32(b, 8)); break;
    // The data pointer leads into the message itself and is not a copy. It is not null even when
    // the length is 0, so handlers must go by the length.
    case NRP_CMD_WRITE: WriteIndication(source, invokeId, Get32(b, 0), Get32(b, 4), Get32(b, 8), b + 12); break;
    case NRP_CMD_READ_STATE: ReadStateIndication(source, invokeId); break;
    case NRP_CMD_WRITE_CONTROL:
        WriteControlIndication(source, invokeId, Get16(b, 0), Get16(b, 2), Get32(b, 4), b + 8);
        break;
    case NRP_CMD_ADD_DEVICE_NOTIFICATION:
    {
        // Copied out because the attributes may lie unaligned in the body. The handler gets a
        // pointer to this local, which ends with the call.
        NrpNotificationAttrib attributes;
        std::memcpy(&attributes, b + 8, sizeof attributes);
        AddDeviceNotificationIndication(source, invokeId, Get32(b, 0), Get32(b, 4), &attributes);
        break;
    }
    case NRP_CMD_DELETE_DEVICE_NOTIFICATION: DeleteDeviceNotificationIndication(source, invokeId, Get32(b, 0)); break;
    case NRP_CMD_DEVICE_NOTIFICATION: DeviceNotificationIndication(source, invokeId, Get32(b, 0), b + 4); break;
    case NRP_CMD_READ_WRITE:
        // Data starts at 16, and the field at 12, not the read length at 8, says how much of it
        // there is.
        ReadWriteIndication(source, invokeId, Get32(b, 0), Get32(b, 4), Get32(b, 8), Get32(b, 12), b + 16);
        break;
    // Unknown commands get here because NrpBodyFits lets them pass; they are dropped without an
    // answer.
    default: break;
    }
}

void CNrpDeviceR0::DispatchConfirmation(const OvmAddr* source, uint32_t invokeId, uint16_t command,
                                        uint32_t headerError, const void* body)
{
    const uint8_t* b = static_cast<const uint8_t*>(body);
    // With an error set, the body may be shorter than its fixed part, so no case below may read it
    // then.
    bool failed = headerError != 0;
    // A failed response has no body to read: every field is empty and the result is the error.
    uint32_t result = failed ? headerError : 0;
    switch (command)
    {
    case NRP_CMD_READ_DEVICE_INFO:
    {
        // Leaves before the name is copied, which would read up to 8 + NRP_DEVICE_NAME_SIZE bytes.
        if (failed)
        {
            ReadDeviceInfoConfirmation(source, invokeId, result, nullptr, 0);
            break;
        }
        // One byte longer than the field and zeroed, so that a name filling the whole field
        // without a terminator still ends. The pointer handed on is good only during the
        // confirmation.
        char name[NRP_DEVICE_NAME_SIZE + 1] = {};
        std::memcpy(name, b + 8, NRP_DEVICE_NAME_SIZE);
        ReadDeviceInfoConfirmation(source, invokeId, Get32(b, 0), name, Get32(b, 4));
        break;
    }
    case NRP_CMD_READ:
    case NRP_CMD_READ_WRITE:
    {
        // With no header error the result comes from the body and may itself be an error. A device
        // that sent NRPERR_SERVICE_NOT_SUPPORTED with length 0 is reported with that result,
        // length 0 and a pointer just past the fixed part.
        uint32_t r = failed ? result : Get32(b, 0);
        uint32_t length = failed ? 0 : Get32(b, 4);
        const void* data = failed ? nullptr : b + 8;
        if (command == NRP_CMD_READ)
            ReadConfirmation(source, invokeId, r, length, data);
        else
            ReadWriteConfirmation(source, invokeId, r, length, data);
        break;
    }
    case NRP_CMD_WRITE: WriteConfirmation(source, invokeId, failed ? result : Get32(b, 0)); break;
    case NRP_CMD_WRITE_CONTROL: WriteControlConfirmation(source, invokeId, failed ? result : Get32(b, 0)); break;
    case NRP_CMD_READ_STATE:
        // The states are reported as 0 on failure, so a handler must look at the result before it
        // uses them.
        if (failed)
            ReadStateConfirmation(source, invokeId, result, 0, 0);
        else
            ReadStateConfirmation(source, invokeId, Get32(b, 0), Get16(b, 4), Get16(b, 6));
        break;
    case NRP_CMD_ADD_DEVICE_NOTIFICATION:
        // Handle 0 on failure stands for no handle and matches what a refusal carries in its body.
        if (failed)
            AddDeviceNotificationConfirmation(source, invokeId, result, 0);
        else
            AddDeviceNotificationConfirmation(source, invokeId, Get32(b, 0), Get32(b, 4));
        break;
    case NRP_CMD_DELETE_DEVICE_NOTIFICATION:
        DeleteDeviceNotificationConfirmation(source, invokeId, failed ? result : Get32(b, 0));
        break;
    case NRP_CMD_DEVICE_NOTIFICATION:
        // Passed on if a peer sends one, though the default indication here never answers a
        // notification.
        DeviceNotificationConfirmation(source, invokeId, failed ? result : Get32(b, 0));
        break;
    default: break;
    }
}

// Answers a request whose body is too short to be read, so that the requester is not left waiting.
// It uses the ordinary response methods, which gives the refusal the full body shape of its
// command, with length or handle 0.
void CNrpDeviceR0::RefuseRequest(const OvmAddr* source, uint32_t invokeId, uint16_t command, uint32_t result)
{
    switch (command)
    {
    case NRP_CMD_READ: ReadResponse(source, invokeId, result, 0, nullptr); break;
    case NRP_CMD_WRITE: WriteResponse(source, invokeId, result); break;
    case NRP_CMD_WRITE_CONTROL: WriteControlResponse(source, invokeId, result); break;
    case NRP_CMD_ADD_DEVICE_NOTIFICATION: AddDeviceNotificationResponse(source, invokeId, result, 0); break;
    case NRP_CMD_DELETE_DEVICE_NOTIFICATION: DeleteDeviceNotificationResponse(source, invokeId, result); break;
    case NRP_CMD_READ_WRITE: ReadWriteResponse(source, invokeId, result, 0, nullptr); break;
    // ReadDeviceInfo and ReadState requests have no body to be short of; a DeviceNotification
    // has no answer.
    default: break;
    }
}

// Entry point for a received device message. The block must hold the dataLength bytes its header
// states, because the checks here measure against that number. A response is confirmed even when
// it is malformed, whereas a malformed request never reaches an indication.
void CNrpDeviceR0::DispatchDeviceMessage(const OvmHeader* message)
{
    // Handlers get the address of this copy, which ends when this method returns.
    const OvmAddr source = message->source;
    const uint8_t* body = OvmMessageData(message);
    bool response = (message->stateFlags & OVM_FLAG_RESPONSE) != 0;
    // Whether it is a response has to be known first: the same command has different shapes both
    // ways, such as 12 bytes for a read request and 8 for its answer.
    bool fits = NrpBodyFits(message->commandId, response, body, message->dataLength);
    if (response)
    {
        // An error in the header wins over a bad size. A read answer of 6 bytes with errorCode 0
        // is short of its 8 and becomes NRPERR_SIZE, so ReadConfirmation is called with that
        // result, length 0 and null data.
        uint32_t error = message->errorCode != 0 ? message->errorCode : fits ? 0u : uint32_t{NRPERR_SIZE};
        DispatchConfirmation(&source, message->invokeId, message->commandId, error, body);
    }
    else if (fits)
        DispatchIndication(&source, message->invokeId, message->commandId, body);
    else
        RefuseRequest(&source, message->invokeId, message->commandId, NRPERR_SIZE);
}
