/*
 * Decides whether a control request from the router driver may go ahead, and moves small values
 * between its buffers and the driver class. OsDecideIoctl applies the checks common to all codes,
 * then those of the single code, and answers a step that CHcModuleDriver::IrpDeviceControl carries
 * out. The decision itself changes no driver state. For a connect it also carries a checked copy
 * of the router's call record, so the class works from that copy. The read helpers rely on the
 * lengths having been checked by the decision first.
 */
#include "OsDeviceControl.h"

#include <cstddef>

#include "OsImages.h"

namespace
{
// The scan in IsRouterCallRecordValid walks from this word to kLastCallback in steps of eight
// bytes, both ends included. They lie 96 bytes apart, and 96 / 8 + 1 gives the 13 words asserted
// below.
constexpr size_t kFirstCallback = offsetof(OvmRouterCallbacks, announcePort);
constexpr size_t kLastCallback = offsetof(OvmRouterCallbacks, passA);
constexpr size_t kServiceQuery = offsetof(OvmRouterCallbacks, serviceQuery);
static_assert((kLastCallback - kFirstCallback) / 8 + 1 == 13, "thirteen callback words");
static_assert(sizeof(OvmRouterCallbacks) == 120, "the record as the router lays it out");

// Copies the eight bytes out, so a callback of whatever pointer type can be compared as a plain
// number.
uint64_t WordAt(const void* base, size_t offset)
{
    uint64_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(base) + offset, sizeof word);
    return word;
}

// Null passes as an absent callback, and last is the image's final byte. With base 0x1000 and size
// 0x200, last is 0x11FF: 0x11FF is accepted and 0x1200 is not.
bool InsideImage(uint64_t word, uint64_t base, uint64_t last) { return word == 0 || (word >= base && word <= last); }

// The record stays zeroed in this answer and in Go; DecideConnect alone fills it.
OsIoctlDecision Refuse(NTSTATUS status) { return OsIoctlDecision{OsIoctlStep::Refuse, status, {}}; }

OsIoctlDecision Go(OsIoctlStep step) { return OsIoctlDecision{step, STATUS_SUCCESS, {}}; }

// A required output must be mapped before anything is done for it.
OsIoctlDecision GoWithOutput(const DriverIoctlRequest& request, OsIoctlStep step)
{
    return request.output == nullptr ? Refuse(E_POINTER) : Go(step);
}

OsIoctlDecision DecideConnect(const DriverIoctlRequest& request, uint32_t connected)
{
    // A second connect is refused before its input is looked at, so the record in use is not
    // replaced while connected.
    if (connected != 0)
        return Refuse(STATUS_INVALID_DEVICE_STATE);
    if (request.inputLength != sizeof(void*))
        return Refuse(STATUS_INVALID_PARAMETER);
    // The input holds the address of the record, not the record itself.
    OvmRouterCallbacks* record = nullptr;
    std::memcpy(&record, request.input, sizeof record);
    OsIoctlDecision decision = Go(OsIoctlStep::Connect);
    if (!IsRouterCallRecordValid(record, &decision.record))
        return Refuse(STATUS_INVALID_PARAMETER);
    return decision;
}

// The input length selects the variant: a whole OvmAddr also brings a port, which the driver class
// sets before it binds, while a bare OvmNetId binds without touching the port.
OsIoctlDecision DecideBind(const DriverIoctlRequest& request)
{
    if (request.outputLength != sizeof(uint32_t))
        return Refuse(STATUS_INVALID_PARAMETER);
    if (request.inputLength == sizeof(OvmAddr))
        return GoWithOutput(request, OsIoctlStep::BindWithPort);
    if (request.inputLength == sizeof(OvmNetId))
        return GoWithOutput(request, OsIoctlStep::Bind);
    return Refuse(STATUS_INVALID_PARAMETER);
}
}  // namespace

bool IsRouterCallRecordValid(const OvmRouterCallbacks* record, OvmRouterCallbacks* copy)
{
    if (copy == nullptr)
        return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    // A record of 120 bytes can touch at most two pages, hence one probe at its start and one at
    // its last callback word.
    if (!MmIsAddressValid(const_cast<OvmRouterCallbacks*>(record)) ||
        !MmIsAddressValid(const_cast<uint8_t*>(bytes + kLastCallback)))
        return false;
    // From here on the router's memory is read no more: what is checked is what is used.
    OvmRouterCallbacks checked;
    std::memcpy(&checked, record, sizeof checked);

    uint64_t base = 0;
    uint32_t size = 0;
    if (!OsFindLoadedModule(OS_ROUTER_IMAGE_NAME, &base, &size))
        return false;
    uint64_t last = base + size - 1;
    for (size_t offset = kFirstCallback; offset <= kLastCallback; offset += 8)
        if (!InsideImage(WordAt(&checked, offset), base, last))
            return false;
    // The loop lets null through, but this one callback is mandatory.
    if (WordAt(&checked, kServiceQuery) == 0)
        return false;
    // The address test has to come first, because WordAt reads through the context pointer.
    if (!MmIsAddressValid(checked.context) || !InsideImage(WordAt(checked.context, 0), base, last))
        return false;
    *copy = checked;
    return true;
}

OsIoctlDecision OsDecideIoctl(const DriverIoctlRequest& request, bool hasModule, uint32_t connected)
{
    // This test precedes all others, so a user-mode caller gets the same answer for every code,
    // known or not.
    if (request.irp->RequestorMode != KernelMode)
        return Refuse(STATUS_ACCESS_DENIED);
    if (!hasModule)
        return Refuse(STATUS_UNSUCCESSFUL);
    switch (request.code)
    {
    case IoctlConnect:
        return DecideConnect(request, connected);
    case IoctlBindOsServices:
        return DecideBind(request);
    case IoctlDisconnect:
        // The driver class sets the flag to 1 on connect and to 0 on disconnect, so a second
        // disconnect in a row is refused.
        return connected == 1 ? Go(OsIoctlStep::Disconnect) : Refuse(STATUS_INVALID_DEVICE_STATE);
    case IoctlUnbindOsServices:
        if (request.outputLength != sizeof(uint32_t))
            return Refuse(STATUS_INVALID_PARAMETER);
        return GoWithOutput(request, OsIoctlStep::Unbind);
    // No length is checked here; the driver class writes its zero only if the output is exactly
    // four bytes long.
    case IoctlReserved:
        return Go(OsIoctlStep::Reserved);
    case IoctlGetVersion:
        // The output also serves as input: the driver class reads its old value, hands it to
        // GetVersion and writes the result back.
        if (request.outputLength != sizeof(uint32_t) || request.inputLength != sizeof(uint32_t))
            return Refuse(STATUS_INVALID_PARAMETER);
        return GoWithOutput(request, OsIoctlStep::Version);
    default:
        return Refuse(STATUS_UNSUCCESSFUL);
    }
}

void OsWriteOutput16(const DriverIoctlRequest& request, uint16_t value)
{
    // Needed for the connect answer, whose output has not been through GoWithOutput and may be
    // unmapped.
    if (request.output != nullptr)
        std::memcpy(request.output, &value, sizeof value);
}

void OsWriteOutput32(const DriverIoctlRequest& request, uint32_t value)
{
    if (request.output != nullptr)
        std::memcpy(request.output, &value, sizeof value);
}

uint32_t OsReadOutput32(const DriverIoctlRequest& request)
{
    uint32_t value = 0;
    // An unmapped output reads as 0.
    if (request.output != nullptr)
        std::memcpy(&value, request.output, sizeof value);
    return value;
}

// The offset is not compared with the input length. The caller must know that two bytes lie there,
// as a bind with port does once DecideBind has matched the length to OvmAddr.
uint16_t OsReadInput16(const DriverIoctlRequest& request, uint32_t offset)
{
    uint16_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(request.input) + offset, sizeof value);
    return value;
}

// Needs at least four input bytes; the version request is held to exactly four by OsDecideIoctl.
uint32_t OsReadInput32(const DriverIoctlRequest& request)
{
    uint32_t value;
    std::memcpy(&value, request.input, sizeof value);
    return value;
}
