// Other drivers' devices in the kernel stand-in: the runtime's PnP device "\Device\HcPnp" and a
// small PnP tree (interface link -> device -> device attached on top -> physical device object),
// with the I/O manager's requests between drivers, device interfaces, object names and device
// properties.
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
constexpr ULONG kHcPnpTranslate = 0x2A0014;
constexpr ULONG kHcPnpReadConfiguration = 0x2A0018;
constexpr ULONG kHcPnpBarInformation = 0x2A001C;
constexpr ULONG kRelationsTag = 0x6C655244;  // "DRel"
constexpr ULONG kInterfacesTag = 0x66497049;  // "IpIf"

// The role decides what a device responds to: IoCallDriver answers device control on HcPnp and the
// relations query on Top, names are looked up among HcPnp and Interface, and properties are read
// from Physical.
enum class Role
{
    HcPnp,
    Interface,  // what an interface link opens
    Top,        // attached on the interface device
    Physical,
};

// Callers hold the address of the embedded object, and FindDevice leads from it back to this
// record. A Device must therefore stay where it was allocated.
struct Device
{
    DEVICE_OBJECT object{};
    Role role;
    std::u16string name;
    // Filled for Interface and Physical devices; the other two roles keep a default value.
    PnpDevice spec;
    // Set on an Interface device only, while the physical pointer is set on a Top device only. The
    // way down is thus interface, top, physical, and both pointers are null elsewhere.
    Device* top = nullptr;
    Device* physical = nullptr;
};

// Owns the memory of one request, so erasing its entry from the table frees the IRP, its stack
// locations and its system buffer together.
struct Request
{
    std::unique_ptr<uint8_t[]> memory;
    // Decides who ends the request. A built one is freed by EndRequest on completion, an allocated
    // one by its owner through IoFreeIrp.
    bool built;
    std::unique_ptr<uint8_t[]> systemBuffer;
    // Upper bound for the bytes copied back to the caller's buffer on completion.
    ULONG outputLength;
};

// One lock guards all of it. EndRequest gives the lock up while it runs a completion routine or
// sets an event, so state read before such a call may have changed afterwards.
struct State
{
    std::mutex lock;
    std::deque<std::unique_ptr<Device>> devices;
    // Points into the devices list without owning; null means the device is absent.
    Device* hcPnp = nullptr;
    uint64_t hcPnpOffset = 0;
    // STATUS_SUCCESS means no override: the answer keeps the status that its own handling
    // produced.
    NTSTATUS hcPnpStatus = STATUS_SUCCESS;
    bool hcPnpPending = false;
    // Negative means the true reply length is reported; zero or more replaces it.
    int64_t hcPnpReply = -1;
    std::vector<DeviceRequest> hcPnpRequests;
    // File objects are kept until a reset, even after their references have been dropped.
    std::deque<std::unique_ptr<FILE_OBJECT>> files;
    std::map<PIRP, Request> requests;
    CCallFailure requestFailure;
    RelationsAnswer relations = RelationsAnswer::AtOnce;
    NTSTATUS relationsStatus = STATUS_UNSUCCESSFUL;
    std::vector<PnpRequest> pnpRequests;
    // Stays in force until it is set again, unlike the counted failures, which are tied to the nth
    // call.
    NTSTATUS interfacesFailure = STATUS_SUCCESS;
    std::vector<InterfaceQuery> interfaceQueries;
    std::vector<std::pair<std::u16string, ACCESS_MASK>> lookups;
    CCallFailure lookupFailure;
    NTSTATUS lookupFailureStatus = STATUS_SUCCESS;
    CCallFailure nameFailure;
    NTSTATUS nameFailureStatus = STATUS_SUCCESS;
    CCallFailure propertyFailure;
    NTSTATUS propertyFailureStatus = STATUS_SUCCESS;
    std::vector<PropertyRead> propertyReads;
};

State& S()
{
    static State* state = new State();
    return *state;
}

// Caller holds the lock.
Device* MakeDevice(Role role, const std::u16string& name, CCHAR stackSize)
{
    // The list holds pointers, so adding devices does not move the existing ones.
    S().devices.push_back(std::unique_ptr<Device>(new Device()));
    Device* device = S().devices.back().get();
    device->role = role;
    device->name = name;
    device->object.Size = sizeof(DEVICE_OBJECT);
    device->object.StackSize = stackSize;
    // Takes the object table's lock while this one is held. The order is always this lock and then
    // that one, and the object manager must not call back here under its own lock.
    Detail::RegisterObject(&device->object, "device");
    return device;
}

// Caller holds the lock.
Device* FindDevice(const void* object)
{
    // Compares addresses and does not look into the given object, so an unknown or null pointer
    // simply yields null.
    for (auto& device : S().devices)
        if (&device->object == object)
            return device.get();
    return nullptr;
}

template <class T>
T Field(const uint8_t* bytes, size_t offset)
{
    T value;
    // Copying bytes avoids a misaligned or wrongly typed read. The caller must make sure that
    // offset plus size lies within the buffer.
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

template <class T>
void PutField(uint8_t* bytes, size_t offset, T value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

// Caller holds the lock. HcPnp's answer into the request's system buffer.
void AnswerHcPnp(PIRP irp, PIO_STACK_LOCATION stack)
{
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    uint8_t* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    // Recorded before the code is examined, so unsupported requests show up in HcPnpRequests as
    // well.
    S().hcPnpRequests.push_back(DeviceRequest{code, std::vector<uint8_t>(buffer, buffer + inputLength), outputLength});
    std::vector<uint8_t> input(buffer, buffer + inputLength);
    // Short input is padded with zeros, so a missing field reads as 0. The fields used below end
    // at byte 28, well inside the 64. Working on a copy also matters because the reply is written
    // over the same system buffer.
    input.resize(64);
    const uint8_t* in = input.data();
    ULONG bus = Field<ULONG>(in, 0);
    // Packs the device number into the low five bits and the function into the next three: device
    // 3, function 2 gives 3 | 2 << 5 = 0x43.
    ULONG slot = (Field<ULONG>(in, 4) & 0x1F) | (Field<ULONG>(in, 8) & 0x7) << 5;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    ULONG_PTR information = 0;
    std::vector<uint8_t> reply;
    if (code == kHcPnpTranslate)
    {
        reply.assign(16, 0);
        // Adds the configured offset to the 64-bit value at input byte 16. The 32-bit value at
        // byte 24 is passed back unchanged.
        PutField<uint64_t>(reply.data(), 0, Field<uint64_t>(in, 16) + S().hcPnpOffset);
        PutField<ULONG>(reply.data(), 8, Field<ULONG>(in, 24));
        status = STATUS_SUCCESS;
    }
    else if (code == kHcPnpReadConfiguration)
    {
        ULONG flags = Field<ULONG>(in, 12);
        USHORT ids[4] = {};
        // Flag value 2 says that the input carries four 16-bit ids. Without it the ids stay zero.
        if ((flags & 2) != 0)
            std::memcpy(ids, in + 16, sizeof ids);
        // Flag value 1 searches by ids, and the search gets bus and slot by address because the
        // reply below is built from them. Otherwise the given bus and slot must have a non-empty
        // configuration.
        bool found =
            (flags & 1) != 0 ? Detail::FindPciFunction(ids, &bus, &slot) : !PciConfiguration(bus, slot).empty();
        if (found)
        {
            // 12 bytes of location followed by 256 bytes of configuration make 268.
            reply.assign(268, 0);
            PutField<ULONG>(reply.data(), 0, bus);
            // Undoes the packing of the slot: 0x43 gives device 3 here and function 2 in the next
            // field.
            PutField<ULONG>(reply.data(), 4, slot & 0x1F);
            PutField<ULONG>(reply.data(), 8, slot >> 5 & 0x7);
            Detail::ReadPciConfiguration(bus, slot, reply.data() + 12, 0, 256);
            status = STATUS_SUCCESS;
        }
        else
        {
            status = STATUS_NO_SUCH_DEVICE;
        }
    }
    else if (code == kHcPnpBarInformation)
    {
        ULONG sizes[6];
        Detail::PciBarSizes(bus, slot, sizes);
        reply.assign(48, 0);
        // Six 32-bit sizes are widened to 64 bits each, which makes up the 48 bytes.
        for (int index = 0; index < 6; ++index)
            PutField<uint64_t>(reply.data(), 8 * index, sizes[index]);
        status = STATUS_SUCCESS;
    }
    // A reply too long for the caller is cut and still succeeds: 268 bytes into a 100-byte output
    // buffer report 100. The system buffer is as large as the longer of input and output, so the
    // copy below fits.
    if (reply.size() > outputLength)
        reply.resize(outputLength);
    information = reply.size();
    if (!reply.empty())
        std::memcpy(buffer, reply.data(), reply.size());
    // A configured failure replaces the status and the length, but the request has already been
    // recorded and the buffer already holds the reply.
    if (S().hcPnpStatus != STATUS_SUCCESS)
    {
        status = S().hcPnpStatus;
        information = 0;
    }
    // Applied last, so it sets the length even when a failure was configured above. The buffer's
    // bytes do not change, only the count the caller is told.
    if (S().hcPnpReply >= 0)
    {
        information = static_cast<ULONG_PTR>(S().hcPnpReply);
        // An announced length beyond the output buffer is reported and cut to the buffer's size.
        if (information > outputLength)
        {
            ReportFault("a driver reply longer than the output buffer");
            information = outputLength;
        }
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
}

// Caller holds the lock. The target relation of the physical device below the top device.
void AnswerRelations(PIRP irp, PIO_STACK_LOCATION stack, Device* top)
{
    // Recorded before the answer is written, so the status in the record is the one the sender put
    // into the request.
    S().pnpRequests.push_back(PnpRequest{stack->MajorFunction, stack->MinorFunction,
                                         static_cast<ULONG>(stack->Parameters.QueryDeviceRelations.Type),
                                         irp->IoStatus.Status, irp->StackCount, stack->CompletionRoutine != nullptr});
    if (S().relations == RelationsAnswer::Failing || top->physical == nullptr)
    {
        // A missing physical device takes precedence over the configured failure status.
        irp->IoStatus.Status = top->physical == nullptr ? STATUS_NOT_SUPPORTED : S().relationsStatus;
        irp->IoStatus.Information = 0;
        return;
    }
    // The block comes from the pool because the requester, following the usual rule for this
    // query, frees it and drops the reference on the device in it. The structure already has room
    // for one object.
    auto* relations =
        static_cast<DEVICE_RELATIONS*>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kRelationsTag));
    relations->Count = 0;
    relations->Objects[0] = nullptr;
    // The Empty answer still succeeds, with a count of 0 and a null object, so a requester must
    // check the count and not the status alone.
    if (S().relations != RelationsAnswer::Empty)
    {
        relations->Count = 1;
        relations->Objects[0] = &top->physical->object;
        // Taken on the requester's behalf; if it is not dropped, ResetObjects reports it.
        Detail::AddReference(&top->physical->object);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
}

// A request allocated with its stack locations and no current one yet.
PIRP NewRequest(CCHAR stackSize, bool built)
{
    // The caller must hold the lock, since the request is entered in the table below. The stack
    // locations lie directly behind the IRP in the same zeroed block.
    size_t bytes = sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
    std::unique_ptr<uint8_t[]> memory(new uint8_t[bytes]());
    PIRP irp = reinterpret_cast<PIRP>(memory.get());
    auto* stack = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
    irp->Size = static_cast<USHORT>(bytes);
    irp->StackCount = stackSize;
    irp->RequestorMode = KernelMode;
    // Points one past the last location, because IoCallDriver steps down before use. With two
    // locations, the first call uses index 1 and a second would use index 0.
    irp->Tail.Overlay.CurrentStackLocation = stack + stackSize;
    // Moving the owner into the table leaves the block itself in place, so the IRP pointer remains
    // valid.
    S().requests[irp] = Request{std::move(memory), built, nullptr, 0};
    return irp;
}

// Caller holds the lock: the request ends at the driver whose location is current.
void EndRequest(PIRP irp, bool pending, PDEVICE_OBJECT device)
{
    // Set before the completion routine runs, so that the routine can see whether the driver
    // answered as pending.
    irp->PendingReturned = pending ? 1 : 0;
    // The sender put its routine into the next location, which IoCallDriver has since made the
    // current one.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->CompletionRoutine != nullptr)
    {
        bool success = NT_SUCCESS(irp->IoStatus.Status);
        // The routine runs only if it was registered for this outcome, success or error.
        if ((success && (stack->Control & SL_INVOKE_ON_SUCCESS) != 0) ||
            (!success && (stack->Control & SL_INVOKE_ON_ERROR) != 0))
        {
            // The routine runs as on the completing processor; it may call back into the kernel.
            S().lock.unlock();
            // The lock is not recursive, and the routine may call IoFreeIrp or other routines that
            // take it, so holding it here would deadlock.
            NTSTATUS answer = stack->CompletionRoutine(device, irp, stack->Context);
            S().lock.lock();
            // The owner has taken the request back and may already have freed it, so nothing below
            // may touch the IRP after this answer.
            if (answer == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        }
    }
    Request& request = S().requests[irp];
    // An allocated request belongs to its sender, whose routine has to stop completion here. It is
    // reported and left in the table, not freed.
    if (!request.built)
    {
        ReportFault("an allocated request was completed past its owner's routine");
        return;
    }
    if (irp->UserBuffer != nullptr)
    {
        // Copies the smaller of the reported length and the caller's buffer: 16 bytes reported for
        // an 8-byte buffer copy 8.
        size_t copied =
            irp->IoStatus.Information < request.outputLength ? irp->IoStatus.Information : request.outputLength;
        std::memcpy(irp->UserBuffer, request.systemBuffer.get(), copied);
    }
    // The result is stored before the event is set, so a woken waiter finds its status block and
    // output already filled.
    if (irp->UserIosb != nullptr)
        *irp->UserIosb = irp->IoStatus;
    // Read now because the erase that follows frees the IRP.
    PKEVENT event = irp->UserEvent;
    S().requests.erase(irp);
    if (event != nullptr)
    {
        // Released so that a thread woken by the event can call into these routines at once, and
        // retaken because IoCallDriver expects to hold it on return.
        S().lock.unlock();
        KeSetEvent(event, IO_NO_INCREMENT, 0);
        S().lock.lock();
    }
}
}  // namespace

void SetHcPnpPresent(bool present)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Calling this again while the device is present changes nothing.
    if (present && S().hcPnp == nullptr)
        S().hcPnp = MakeDevice(Role::HcPnp, u"\\Device\\HcPnp", 1);
    // Only the name lookup loses the device. Its record stays in the list, so pointers obtained
    // earlier still resolve, and making it present again creates a new device.
    if (!present)
        S().hcPnp = nullptr;
}

void SetHcPnpTranslationOffset(uint64_t offset)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().hcPnpOffset = offset;
}

// The settings hold for each later request until changed. For example, a reply length of 4 makes a
// 16-byte translation report 4 bytes, and -1 restores the true length.
void SetHcPnpAnswer(NTSTATUS status, bool pending, int64_t replyLength)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().hcPnpStatus = status;
    S().hcPnpPending = pending;
    S().hcPnpReply = replyLength;
}

std::vector<DeviceRequest> HcPnpRequests() { return Detail::UnderLock(S(), [&] { return S().hcPnpRequests; }); }

// One counter serves both IoAllocateIrp and IoBuildDeviceIoControlRequest, so calls of either kind
// advance it.
void FailNthRequestAllocation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().requestFailure.FailNth(nth);
}

size_t LiveRequestCount() { return Detail::UnderLock(S(), [&] { return S().requests.size(); }); }

// Builds the chain of two or three devices and returns the lowest one, which the interface link
// opens. Its attached and physical devices are reached through AttachedDevice and PhysicalDevice.
PDEVICE_OBJECT AddPnpDevice(const PnpDevice& spec)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Device* device = MakeDevice(Role::Interface, spec.objectName, 1);
    device->spec = spec;
    // It has two stack locations because it sits above a device that needs one.
    device->top = MakeDevice(Role::Top, u"", 2);
    if (spec.hasPdo)
    {
        device->top->physical = MakeDevice(Role::Physical, u"", 1);
        // The physical device needs its own copy, since IoGetDeviceProperty takes hardware ids and
        // resources from there.
        device->top->physical->spec = spec;
    }
    return &device->object;
}

// Takes no reference, unlike IoGetAttachedDeviceReference, so looking does not disturb the counts.
// Null when nothing is attached.
PDEVICE_OBJECT AttachedDevice(PDEVICE_OBJECT object)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Device* device = FindDevice(object);
    return device != nullptr && device->top != nullptr ? &device->top->object : nullptr;
}

// Expects the interface device. Given the top device it returns null, because nothing is attached
// on that one.
PDEVICE_OBJECT PhysicalDevice(PDEVICE_OBJECT object)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Device* device = FindDevice(object);
    return device != nullptr && device->top != nullptr && device->top->physical != nullptr
               ? &device->top->physical->object
               : nullptr;
}

// The status is used by the Failing answer alone; the others succeed if a physical device exists.
void SetRelationsAnswer(RelationsAnswer answer, NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().relations = answer;
    S().relationsStatus = status;
}

std::vector<PnpRequest> PnpRequests() { return Detail::UnderLock(S(), [&] { return S().pnpRequests; }); }
std::vector<InterfaceQuery> InterfaceQueries() { return Detail::UnderLock(S(), [&] { return S().interfaceQueries; }); }

// Names and access masks in call order, including lookups that failed.
std::vector<std::pair<std::u16string, ACCESS_MASK>> DeviceLookups()
{
    return Detail::UnderLock(S(), [&] { return S().lookups; });
}

std::vector<PropertyRead> PropertyReads() { return Detail::UnderLock(S(), [&] { return S().propertyReads; }); }

void FailDeviceInterfaces(NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().interfacesFailure = status;
}

void FailNthDeviceLookup(uint64_t nth, NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().lookupFailure.FailNth(nth);
    S().lookupFailureStatus = status;
}

void FailNthNameQuery(uint64_t nth, NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().nameFailure.FailNth(nth);
    S().nameFailureStatus = status;
}

// Counts only reads addressed to a physical device, because the other reads are refused before the
// counter is asked.
void FailNthPropertyRead(uint64_t nth, NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().propertyFailure.FailNth(nth);
    S().propertyFailureStatus = status;
}

namespace Detail
{
// Reports requests still in the table and restores the defaults. Device and file objects are
// destroyed here while their entries in the object table remain until ResetObjects, which prints
// their addresses without reading the objects.
void ResetPnp()
{
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& request : S().requests)
        {
            char text[96];
            std::snprintf(text, sizeof text, "request %p left allocated", static_cast<void*>(request.first));
            faults.emplace_back(text);
        }
        // Frees every remaining IRP through its owner, so pointers to them are invalid from here
        // on.
        S().requests.clear();
        S().devices.clear();
        S().hcPnp = nullptr;
        S().hcPnpOffset = 0;
        S().hcPnpStatus = STATUS_SUCCESS;
        S().hcPnpPending = false;
        S().hcPnpReply = -1;
        S().hcPnpRequests.clear();
        S().files.clear();
        S().requestFailure.FailNth(0);
        S().relations = RelationsAnswer::AtOnce;
        S().relationsStatus = STATUS_UNSUCCESSFUL;
        S().pnpRequests.clear();
        S().interfacesFailure = STATUS_SUCCESS;
        S().interfaceQueries.clear();
        S().lookups.clear();
        // The statuses that go with the counted failures are not reset: each is set again together
        // with its counter.
        S().lookupFailure.FailNth(0);
        S().nameFailure.FailNth(0);
        S().propertyFailure.FailNth(0);
        S().propertyReads.clear();
    }
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK desiredAccess, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* deviceObject)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceObjectPointer");
    std::u16string name = Detail::Text(objectName);
    std::lock_guard<std::mutex> guard(S().lock);
    // Noted before the outcome is known, so failed lookups appear in DeviceLookups too.
    S().lookups.emplace_back(name, desiredAccess);
    if (S().lookupFailure.CountCall())
        return S().lookupFailureStatus;
    Device* found = nullptr;
    // HcPnp is checked first and wins over an interface device of the same name. Both sides are
    // folded, so the comparison does not depend on how either is written in case.
    if (S().hcPnp != nullptr && Detail::Folded(name) == Detail::Folded(S().hcPnp->name))
        found = S().hcPnp;
    // An interface device opens by its link and by its own name.
    for (auto& device : S().devices)
        if (found == nullptr && device->role == Role::Interface &&
            (Detail::Folded(device->spec.link) == Detail::Folded(name) ||
             Detail::Folded(device->name) == Detail::Folded(name)))
            found = device.get();
    // Top and physical devices cannot be opened by name, as the loop passes over their roles.
    if (found == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    S().files.push_back(std::unique_ptr<FILE_OBJECT>(new FILE_OBJECT()));
    FILE_OBJECT* file = S().files.back().get();
    file->Type = 5;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = &found->object;
    Detail::RegisterObject(file, "file");
    // The reference is taken on the file object, not on the device. The caller drops that one when
    // it is done with the device pointer.
    Detail::AddReference(file);
    *fileObject = file;
    *deviceObject = &found->object;
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoGetAttachedDeviceReference");
    std::lock_guard<std::mutex> guard(S().lock);
    Device* device = FindDevice(deviceObject);
    // A device with nothing attached is its own top, so the result is the given device, again with
    // a reference the caller has to drop.
    PDEVICE_OBJECT top = device != nullptr && device->top != nullptr ? &device->top->object : deviceObject;
    if (!Detail::AddReference(top))
        HcPlatform::ReportFault("IoGetAttachedDeviceReference of a device the stand-in does not know");
    return top;
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
    std::lock_guard<std::mutex> guard(S().lock);
    // An invalid stack size returns first and does not count as a call.
    if (stackSize < 1 || S().requestFailure.CountCall())
        return nullptr;
    return NewRequest(stackSize, false);
}

void IoFreeIrp(PIRP irp)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp");
    std::lock_guard<std::mutex> guard(S().lock);
    auto known = S().requests.find(irp);
    // Built requests are refused because completion frees them; erasing one here as well would
    // release it twice.
    if (known == S().requests.end() || known->second.built)
    {
        HcPlatform::ReportFault(known == S().requests.end() ? "IoFreeIrp of a request that is not allocated"
                                                : "IoFreeIrp of a built request, which the I/O manager frees");
        return;
    }
    S().requests.erase(known);
}

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().requestFailure.CountCall())
        return nullptr;
    // The low two bits of a control code give its transfer method. Another method is reported, but
    // the request is still built as buffered.
    if ((ioControlCode & 3) != METHOD_BUFFERED)
        HcPlatform::ReportFault("IoBuildDeviceIoControlRequest: the stand-in builds buffered requests only");
    // The request gets as many stack locations as the target device asks for.
    PIRP irp = NewRequest(deviceObject->StackSize, true);
    Request& request = S().requests[irp];
    // Buffered transfer uses one buffer for both directions, so it takes the larger size: 40 bytes
    // in and 268 out need 268.
    size_t bytes = inputBufferLength > outputBufferLength ? inputBufferLength : outputBufferLength;
    // At least one byte, so that the buffer pointer is valid when both lengths are 0. The memory
    // is zeroed, so bytes that no one writes reach the caller as 0.
    request.systemBuffer.reset(new uint8_t[bytes == 0 ? 1 : bytes]());
    if (inputBuffer != nullptr)
        std::memcpy(request.systemBuffer.get(), inputBuffer, inputBufferLength);
    request.outputLength = outputBufferLength;
    irp->AssociatedIrp.SystemBuffer = request.systemBuffer.get();
    irp->UserBuffer = outputBuffer;
    irp->UserEvent = event;
    irp->UserIosb = ioStatusBlock;
    // The parameters go into the next location, which becomes the current one when IoCallDriver
    // steps down.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // IoCallDriver recognises only IRP_MJ_DEVICE_CONTROL for HcPnp, so an internal request ends
    // with STATUS_INVALID_DEVICE_REQUEST.
    next->MajorFunction = internalDeviceIoControl ? 0x0F : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    return irp;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    // EndRequest unlocks and relocks this mutex directly. It returns with the mutex held on each
    // path, which the guard relies on when it unlocks at the end.
    std::unique_lock<std::mutex> guard(S().lock);
    Device* device = FindDevice(deviceObject);
    if (device == nullptr || S().requests.count(irp) == 0)
    {
        HcPlatform::ReportFault("IoCallDriver of a device or a request the stand-in does not know");
        return STATUS_INVALID_PARAMETER;
    }
    // Makes the location prepared by the sender the current one. It must follow the check above,
    // which refuses an IRP that is not in the table.
    --irp->Tail.Overlay.CurrentStackLocation;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = deviceObject;
    bool pending = false;
    if (device->role == Role::HcPnp && stack->MajorFunction == IRP_MJ_DEVICE_CONTROL)
    {
        AnswerHcPnp(irp, stack);
        pending = S().hcPnpPending;
    }
    else if (device->role == Role::Top && stack->MajorFunction == IRP_MJ_PNP &&
             stack->MinorFunction == IRP_MN_QUERY_DEVICE_RELATIONS)
    {
        AnswerRelations(irp, stack, device);
        pending = S().relations == RelationsAnswer::Later;
    }
    else
    {
        // The answer for any combination of device and function not handled above.
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
    }
    // Saved first, because EndRequest may free the request, or let its owner free it.
    NTSTATUS status = irp->IoStatus.Status;
    EndRequest(irp, pending, deviceObject);
    // Even a pending request has been completed by now: its routine has run or its event is set
    // before the caller sees STATUS_PENDING. A wait after this call then returns at once.
    return pending ? STATUS_PENDING : status;
}

NTSTATUS IoGetDeviceInterfaces(const GUID* interfaceClassGuid, PDEVICE_OBJECT physicalDeviceObject, ULONG flags,
                               PWSTR* symbolicLinkList)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceInterfaces");
    std::u16string list;
    {
        // This block ends the lock before the pool allocation further down, which needs none of
        // the state.
        std::lock_guard<std::mutex> guard(S().lock);
        S().interfaceQueries.push_back(InterfaceQuery{*interfaceClassGuid, physicalDeviceObject, flags});
        if (S().interfacesFailure != STATUS_SUCCESS)
            return S().interfacesFailure;
        for (auto& device : S().devices)
        {
            if (device->role != Role::Interface ||
                std::memcmp(&device->spec.interfaceClass, interfaceClassGuid, sizeof(GUID)) != 0)
                continue;
            // Each link is followed by a zero and one more zero closes the list, so two links give
            // A, 0, B, 0, 0. Without a match the list is a single zero and the call still
            // succeeds.
            list += device->spec.link;
            list.push_back(0);
        }
    }
    list.push_back(0);
    // The caller owns the block and frees it through the pool.
    auto* block = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, list.size() * sizeof(WCHAR), kInterfacesTag));
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(block, list.data(), list.size() * sizeof(WCHAR));
    *symbolicLinkList = block;
    return STATUS_SUCCESS;
}

NTSTATUS ObQueryNameString(PVOID object, OBJECT_NAME_INFORMATION* objectNameInfo, ULONG length,
                           PULONG returnLength)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "ObQueryNameString");
    std::lock_guard<std::mutex> guard(S().lock);
    Device* device = FindDevice(object);
    if (device == nullptr)
    {
        HcPlatform::ReportFault("ObQueryNameString of an object the stand-in does not know");
        return STATUS_INVALID_PARAMETER;
    }
    if (S().nameFailure.CountCall())
        return S().nameFailureStatus;
    // Structure, name and terminator: the 13 characters of \Device\HcPnp add 28 bytes. The size is
    // stored before the length check, so a first call with length 0 tells the caller how much to
    // allocate.
    ULONG needed = static_cast<ULONG>(sizeof(OBJECT_NAME_INFORMATION) + (device->name.size() + 1) * sizeof(WCHAR));
    *returnLength = needed;
    if (length < needed)
        return STATUS_INFO_LENGTH_MISMATCH;
    // The text lies directly behind the structure in the caller's buffer, so the name is valid
    // only as long as that buffer.
    WCHAR* text = reinterpret_cast<WCHAR*>(objectNameInfo + 1);
    std::memcpy(text, device->name.c_str(), (device->name.size() + 1) * sizeof(WCHAR));
    // Length leaves out the terminator and MaximumLength includes it: 26 and 28 for a name of 13
    // characters.
    objectNameInfo->Name.Length = static_cast<USHORT>(device->name.size() * sizeof(WCHAR));
    objectNameInfo->Name.MaximumLength = static_cast<USHORT>(objectNameInfo->Name.Length + sizeof(WCHAR));
    // An unnamed device succeeds with a null Buffer and Length 0, so a caller must test for that
    // before it reads the text.
    objectNameInfo->Name.Buffer = device->name.empty() ? nullptr : text;
    return STATUS_SUCCESS;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT deviceObject, DEVICE_REGISTRY_PROPERTY deviceProperty,
                             ULONG bufferLength, PVOID propertyBuffer, PULONG resultLength)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
    std::lock_guard<std::mutex> guard(S().lock);
    // Recorded before any check, so refused reads and size probes appear in PropertyReads as well.
    S().propertyReads.push_back(PropertyRead{deviceObject, deviceProperty, bufferLength});
    Device* device = FindDevice(deviceObject);
    if (device == nullptr || device->role != Role::Physical)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (S().propertyFailure.CountCall())
        return S().propertyFailureStatus;
    const std::vector<uint8_t>* value = nullptr;
    if (deviceProperty == DevicePropertyHardwareID)
        value = &device->spec.hardwareIds;
    else if (deviceProperty == DevicePropertyBootConfigurationTranslated)
        value = &device->spec.resources;
    // An empty value counts as absent, and so does a property other than the two handled here.
    if (value == nullptr || value->empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *resultLength = static_cast<ULONG>(value->size());
    // The needed size has been stored by now, so a caller can probe with a short buffer and repeat
    // the call. Nothing is copied in part.
    if (bufferLength < value->size())
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(propertyBuffer, value->data(), value->size());
    return STATUS_SUCCESS;
}
