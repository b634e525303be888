/*
 * Gives a device default behaviour for each protocol command: it packs the requests and responses
 * it supports into flat bodies and hands them to SendRequest or SendResponse. An incoming request
 * arrives at an Indication method, which answers through the matching Response method, mostly with
 * "not supported", so a derived class overrides just the commands it serves. Confirmations, the
 * answers to its own requests, are dropped unless overridden. Bodies lie on the stack or are freed
 * right after sending, so the send methods must be done with them when they return.
 */
#include "NrpDeviceInterim.h"

#include <cstring>

namespace
{
// Used in two ways: Request methods return it to the local caller with nothing sent, while
// Indication methods send it to the requester as the result and return the outcome of the sending.
constexpr uint32_t NOT_SUPPORTED = 0x701;
}

// Bit 0 of flags decides whether the memory goes too: 1 destroys and frees, 0 only destroys. The
// qualified call bypasses virtual dispatch and ends only this class's part, so a derived class
// with state of its own needs its own override. An object to be freed here must have come from the
// allocator behind HcMemFree.
void CNrpDeviceR0::DeletingDestructor(uint32_t flags)
{
    this->CNrpDeviceR0::~CNrpDeviceR0();
    if ((flags & 1) != 0)
        HcMemFree(this);
}

uint32_t CNrpDeviceR0::ReadDeviceInfoRequest(const OvmAddr* target, uint32_t invokeId)
{
    return SendRequest(target, invokeId, NRP_CMD_READ_DEVICE_INFO, 0, nullptr);
}
// Refused before anything is sent, so no confirmation will follow for this invokeId.
uint32_t CNrpDeviceR0::WriteControlRequest(const OvmAddr*, uint32_t, uint16_t, uint16_t, uint32_t, const void*)
{
    return NOT_SUPPORTED;
}
uint32_t CNrpDeviceR0::ReadStateRequest(const OvmAddr* target, uint32_t invokeId)
{
    return SendRequest(target, invokeId, NRP_CMD_READ_STATE, 0, nullptr);
}
// The body is group, offset and length, 4 bytes each, then the data: writing 4 bytes sends 16. An
// error found before SendRequest means that nothing went out.
uint32_t CNrpDeviceR0::WriteRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                    uint32_t length, const void* data)
{
    // Null data is accepted for an empty write, which sends just the 12 header bytes.
    if (length != 0 && data == nullptr)
        return 0x741;
    // Added in 64 bits because a 32-bit sum would wrap: a length of 0xFFFFFFF8 would give 4, and
    // the copies below would run past a tiny block. The largest length that passes is 0xFFFFFFF3.
    uint64_t size = uint64_t{12} + length;
    if (size > UINT32_MAX)
        return 0x70A;
    auto* body = static_cast<uint8_t*>(AllocBody(uint32_t(size)));
    if (body == nullptr)
        return 0x70A;
    std::memcpy(body, &group, 4);
    std::memcpy(body + 4, &offset, 4);
    std::memcpy(body + 8, &length, 4);
    // Guarded because memcpy must not be given a null pointer, even for zero bytes.
    if (length != 0)
        std::memcpy(body + 12, data, length);
    // The result is kept so that the body is freed whether or not the sending worked.
    uint32_t result = SendRequest(target, invokeId, NRP_CMD_WRITE, uint32_t(size), body);
    FreeBody(body);
    return result;
}
uint32_t CNrpDeviceR0::ReadRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                   uint32_t length)
{
    // Here length is the number of bytes wanted back; the body itself is 12 bytes whatever its
    // value.
    uint32_t body[3] = {group, offset, length};
    return SendRequest(target, invokeId, NRP_CMD_READ, sizeof body, body);
}
uint32_t CNrpDeviceR0::ReadWriteRequest(const OvmAddr*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const void*)
{
    return NOT_SUPPORTED;
}
uint32_t CNrpDeviceR0::AddDeviceNotificationRequest(const OvmAddr*, uint32_t, uint32_t, uint32_t,
                                                    const NrpNotificationAttrib*)
{
    return NOT_SUPPORTED;
}
uint32_t CNrpDeviceR0::DeleteDeviceNotificationRequest(const OvmAddr*, uint32_t, uint32_t) { return NOT_SUPPORTED; }
uint32_t CNrpDeviceR0::DeviceNotificationRequest(const OvmAddr*, uint32_t, uint32_t, const void*)
{
    return NOT_SUPPORTED;
}

uint32_t CNrpDeviceR0::ReadDeviceInfoIndication(const OvmAddr* source, uint32_t invokeId)
{
    // Name and version are filled in even though the result is an error, as the response has a
    // fixed size.
    return ReadDeviceInfoResponse(source, invokeId, NOT_SUPPORTED, "NO_NAME_DEVICE", 0);
}
uint32_t CNrpDeviceR0::WriteControlIndication(const OvmAddr* source, uint32_t invokeId, uint16_t, uint16_t, uint32_t,
                                              const void*)
{
    return WriteControlResponse(source, invokeId, NOT_SUPPORTED);
}
// Unlike the other indications that answer, this one reports success: result 0, the low 16 bits of
// m_nState, and device state 0.
uint32_t CNrpDeviceR0::ReadStateIndication(const OvmAddr* source, uint32_t invokeId)
{
    return ReadStateResponse(source, invokeId, 0, uint16_t(m_nState), 0);
}
uint32_t CNrpDeviceR0::WriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t,
                                       const void*)
{
    return WriteResponse(source, invokeId, NOT_SUPPORTED);
}
uint32_t CNrpDeviceR0::ReadIndication(const OvmAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t)
{
    // Length 0 is what makes the null data acceptable to ReadResponse; the requester gets the
    // result and a zero length.
    return ReadResponse(source, invokeId, NOT_SUPPORTED, 0, nullptr);
}
uint32_t CNrpDeviceR0::ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t,
                                           uint32_t, const void*)
{
    return ReadWriteResponse(source, invokeId, NOT_SUPPORTED, 0, nullptr);
}
uint32_t CNrpDeviceR0::AddDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t, uint32_t,
                                                       const NrpNotificationAttrib*)
{
    return AddDeviceNotificationResponse(source, invokeId, NOT_SUPPORTED, 0);
}
uint32_t CNrpDeviceR0::DeleteDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t)
{
    return DeleteDeviceNotificationResponse(source, invokeId, NOT_SUPPORTED);
}
// A notification gets no answer, so nothing is sent and 0 is returned.
uint32_t CNrpDeviceR0::DeviceNotificationIndication(const OvmAddr*, uint32_t, uint32_t, const void*) { return 0; }

// None of the From forms, which take a second address, sends anything, not even those whose plain
// form above works, such as ReadRequest.
uint32_t CNrpDeviceR0::ReadDeviceInfoRequestFrom(const OvmAddr*, const OvmAddr*, uint32_t) { return NOT_SUPPORTED; }
uint32_t CNrpDeviceR0::WriteControlRequestFrom(const OvmAddr*, const OvmAddr*, uint32_t, uint16_t, uint16_t, uint32_t,
                                               const void*)
{
    return NOT_SUPPORTED;
}
uint32_t CNrpDeviceR0::ReadStateRequestFrom(const OvmAddr*, const OvmAddr*, uint32_t) { return NOT_SUPPORTED; }
uint32_t CNrpDeviceR0::WriteRequestFrom(const OvmAddr*, const OvmAddr*, uint32_t, uint32_t, uint32_t, uint32_t,
                                        const void*)
{
    return NOT_SUPPORTED;
}
uint32_t CNrpDeviceR0::ReadRequestFrom(const OvmAddr*, const OvmAddr*, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return NOT_SUPPORTED;
}
uint32_t CNrpDeviceR0::ReadWriteRequestFrom(const OvmAddr*, const OvmAddr*, uint32_t, uint32_t, uint32_t, uint32_t,
                                            uint32_t, const void*)
{
    return NOT_SUPPORTED;
}
uint32_t CNrpDeviceR0::AddDeviceNotificationRequestFrom(const OvmAddr*, const OvmAddr*, uint32_t, uint32_t, uint32_t,
                                                        const NrpNotificationAttrib*)
{
    return NOT_SUPPORTED;
}
uint32_t CNrpDeviceR0::DeleteDeviceNotificationRequestFrom(const OvmAddr*, const OvmAddr*, uint32_t, uint32_t)
{
    return NOT_SUPPORTED;
}
uint32_t CNrpDeviceR0::DeviceNotificationRequestFrom(const OvmAddr*, const OvmAddr*, uint32_t, uint32_t, const void*)
{
    return NOT_SUPPORTED;
}

uint32_t CNrpDeviceR0::ReadDeviceInfoResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                              const char* name, uint32_t version)
{
    // Result at 0, version at 4, name in the 16 bytes from 8. The array starts zeroed and at most
    // 15 characters are copied, so byte 23 stays zero and ends the name: longer names are cut, and
    // a null name goes out as zeros.
    uint8_t body[24] = {};
    std::memcpy(body, &result, 4);
    std::memcpy(body + 4, &version, 4);
    if (name != nullptr)
        std::strncpy(reinterpret_cast<char*>(body + 8), name, 15);
    return SendResponse(target, invokeId, NRP_CMD_READ_DEVICE_INFO, sizeof body, body);
}
uint32_t CNrpDeviceR0::WriteControlResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result)
{
    return SendResponse(target, invokeId, NRP_CMD_WRITE_CONTROL, 4, &result);
}
// Two 16-bit states follow the 32-bit result, at 4 and 6, which fills all 8 bytes; body therefore
// needs no zeroing.
uint32_t CNrpDeviceR0::ReadStateResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint16_t state,
                                         uint16_t deviceState)
{
    uint8_t body[8];
    std::memcpy(body, &result, 4);
    std::memcpy(body + 4, &state, 2);
    std::memcpy(body + 6, &deviceState, 2);
    return SendResponse(target, invokeId, NRP_CMD_READ_STATE, sizeof body, body);
}
uint32_t CNrpDeviceR0::WriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result)
{
    return SendResponse(target, invokeId, NRP_CMD_WRITE, 4, &result);
}
// The body is result, length, then the data: 2 bytes of data make 10 in all, an error without data
// 8.
uint32_t CNrpDeviceR0::ReadResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                                    const void* data)
{
    // Returns before SendResponse, so this call gives the requester no answer.
    if (length != 0 && data == nullptr)
        return 0x741;
    auto* body = static_cast<uint8_t*>(AllocBody(8 + length));
    if (body == nullptr)
        return 0x70A;
    std::memcpy(body, &result, 4);
    std::memcpy(body + 4, &length, 4);
    if (length != 0)
        std::memcpy(body + 8, data, length);
    uint32_t sent = SendResponse(target, invokeId, NRP_CMD_READ, 8 + length, body);
    FreeBody(body);
    return sent;
}
uint32_t CNrpDeviceR0::ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t,
                                         const void*)
{
    uint32_t body[2] = {result, 0};
    return SendResponse(target, invokeId, NRP_CMD_READ_WRITE, sizeof body, body);
}
// The handle is sent even when result is an error; the default indication passes 0 for it.
uint32_t CNrpDeviceR0::AddDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                                     uint32_t handle)
{
    uint32_t body[2] = {result, handle};
    return SendResponse(target, invokeId, NRP_CMD_ADD_DEVICE_NOTIFICATION, sizeof body, body);
}
uint32_t CNrpDeviceR0::DeleteDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result)
{
    return SendResponse(target, invokeId, NRP_CMD_DELETE_DEVICE_NOTIFICATION, 4, &result);
}

// Empty on purpose for a device that need not know how its requests ended; one that does overrides
// the confirmation it waits for.
void CNrpDeviceR0::ReadDeviceInfoConfirmation(const OvmAddr*, uint32_t, uint32_t, const char*, uint32_t) {}
void CNrpDeviceR0::WriteControlConfirmation(const OvmAddr*, uint32_t, uint32_t) {}
void CNrpDeviceR0::ReadStateConfirmation(const OvmAddr*, uint32_t, uint32_t, uint16_t, uint16_t) {}
void CNrpDeviceR0::WriteConfirmation(const OvmAddr*, uint32_t, uint32_t) {}
void CNrpDeviceR0::ReadConfirmation(const OvmAddr*, uint32_t, uint32_t, uint32_t, const void*) {}
void CNrpDeviceR0::ReadWriteConfirmation(const OvmAddr*, uint32_t, uint32_t, uint32_t, const void*) {}
void CNrpDeviceR0::AddDeviceNotificationConfirmation(const OvmAddr*, uint32_t, uint32_t, uint32_t) {}
void CNrpDeviceR0::DeleteDeviceNotificationConfirmation(const OvmAddr*, uint32_t, uint32_t) {}
void CNrpDeviceR0::DeviceNotificationConfirmation(const OvmAddr*, uint32_t, uint32_t) {}

// May return null, which WriteRequest and ReadResponse turn into 0x70A. Pair it with FreeBody: if
// one changes its allocator, the other must too.
void* CNrpDeviceR0::AllocBody(uint32_t size) { return HcMemAllocate(size, nullptr, 0); }
void CNrpDeviceR0::FreeBody(void* body)
{
    if (body != nullptr)
        HcMemFree(body);
}

void CNrpDeviceR0::DispatchIndication(const OvmAddr*, uint32_t, uint16_t, const void*) {}
void CNrpDeviceR0::DispatchConfirmation(const OvmAddr*, uint32_t, uint16_t, uint32_t, const void*) {}
