// I/O manager of the kernel stand-in: devices, symbolic links, shutdown registrations, request
// completion and the mapping of request MDLs.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
// The object handed to drivers is embedded here, so a PDEVICE_OBJECT points into this allocation.
// It must stay on the heap and in place until IoDeleteDevice or ResetIo destroys it.
struct Device
{
    DEVICE_OBJECT object{};
    std::unique_ptr<uint8_t[]> extension;
    DeviceRecord record{};
};

// One lock guards every field. It is not recursive, so code that already holds it must not call
// the public query functions, which take it again.
struct State
{
    std::mutex lock;
    std::vector<std::unique_ptr<Device>> devices;
    std::map<std::u16string, std::u16string> links;  // by the folded link name
    // The spelling given at creation, under the same folded key as in links. Both maps gain and
    // lose a key together.
    std::map<std::u16string, std::u16string> linkNames;
    std::set<PDEVICE_OBJECT> shutdown;
    std::vector<std::string> calls;
    Detail::CCallFailure deviceFailure;
    NTSTATUS deviceFailureStatus = STATUS_SUCCESS;
    Detail::CCallFailure linkFailure;
    NTSTATUS linkFailureStatus = STATUS_SUCCESS;
    std::vector<CompletionRecord> completions;
    // Counts repeated completions too, while completions records only the first one of each live
    // request.
    std::map<PIRP, size_t> completed;  // by live request
    std::vector<MappingRecord> mappings;
    Detail::CCallFailure mappingFailure;
};

// Allocated once and never freed, so a CIrp destroyed during static destruction can still take the
// lock.
State& S()
{
    static State* state = new State();
    return *state;
}

// Caller holds the lock.
Device* FindDevice(PDEVICE_OBJECT object)
{
    for (auto& device : S().devices)
        if (&device->object == object)
            return device.get();
    return nullptr;
}

// Caller holds the lock.
bool NameInUse(const std::u16string& name)
{
    // An empty name never collides, so several unnamed devices can exist side by side.
    std::u16string folded = Detail::Folded(name);
    for (auto& device : S().devices)
        if (!name.empty() && Detail::Folded(device->record.name) == folded)
            return true;
    return false;
}

void Log(const std::string& entry) { S().calls.push_back(entry); }

std::string DeviceName(const Device* device) { return device != nullptr ? Detail::Utf8(device->record.name) : "?"; }

// Caller holds the lock. The call is logged; a device that does not exist is a fault.
Device* DeviceOfCall(PDEVICE_OBJECT object, const char* routine)
{
    // An unknown device is logged as "?" before the fault is reported, and the caller gets null
    // and must stop there.
    Device* device = FindDevice(object);
    Log(std::string(routine) + " " + DeviceName(device));
    if (device == nullptr)
        HcPlatform::ReportFault(std::string(routine) + " of a device that does not exist");
    return device;
}

// Shared path of both creation routines: a null SDDL string marks the plain form. The call is
// logged and counted for failure injection before its arguments are checked, so a call with bad
// arguments can also use up an injected failure.
NTSTATUS CreateDevice(PDRIVER_OBJECT driverObject, ULONG extensionSize, PUNICODE_STRING deviceName,
                      DEVICE_TYPE deviceType, ULONG characteristics, BOOLEAN exclusive, PCUNICODE_STRING sddl,
                      LPCGUID classGuid, PDEVICE_OBJECT* deviceObject, const char* routine)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, routine);
    std::u16string name = Detail::Text(deviceName);
    std::lock_guard<std::mutex> guard(S().lock);
    Log(std::string(routine) + " " + Detail::Utf8(name));
    if (S().deviceFailure.CountCall())
        return S().deviceFailureStatus;
    if (driverObject == nullptr || deviceObject == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The secure form needs a class GUID and a string that starts with "D:". A string such as
    // "O:BAD:P" is refused because its first two characters are "O:"; one shorter than two
    // characters is refused as well.
    if (sddl != nullptr && (classGuid == nullptr || Detail::Text(sddl).compare(0, 2, u"D:") != 0))
        return STATUS_INVALID_PARAMETER;
    if (NameInUse(name))
        return STATUS_OBJECT_NAME_COLLISION;
    std::unique_ptr<Device> device(new Device());
    // The trailing parentheses zero the extension. A size of 0 still allocates one byte, but the
    // driver then sees a null DeviceExtension.
    device->extension.reset(new uint8_t[extensionSize == 0 ? 1 : extensionSize]());
    DEVICE_OBJECT& object = device->object;
    object.Size = sizeof(DEVICE_OBJECT);
    object.ReferenceCount = 0;
    object.DriverObject = driverObject;
    // New devices go to the head of the driver's list: after creating A and then B, the driver
    // points to B and B.NextDevice is A.
    object.NextDevice = driverObject->DeviceObject;
    object.Flags = DO_DEVICE_INITIALIZING;
    object.Characteristics = characteristics;
    object.DeviceExtension = extensionSize != 0 ? device->extension.get() : nullptr;
    object.DeviceType = deviceType;
    object.StackSize = 1;
    device->record = DeviceRecord{&object, driverObject, name, extensionSize, deviceType, characteristics,
                                  exclusive != 0, sddl != nullptr, Detail::Text(sddl),
                                  classGuid != nullptr ? *classGuid : GUID{}};
    driverObject->DeviceObject = &object;
    *deviceObject = &object;
    // Only the owning pointer moves; the object keeps its address, so the pointers already stored
    // in the driver, the record and the caller's variable stay valid.
    S().devices.push_back(std::move(device));
    return STATUS_SUCCESS;
}
}  // namespace

std::vector<std::string> IoCalls() { return Detail::UnderLock(S(), [&] { return S().calls; }); }

std::vector<DeviceRecord> Devices()
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::vector<DeviceRecord> records;
    for (auto& device : S().devices)
        records.push_back(device->record);
    return records;
}

// The order is that of the folded names, not of creation; the names returned are the original
// spellings.
std::vector<std::pair<std::u16string, std::u16string>> SymbolicLinks()
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::vector<std::pair<std::u16string, std::u16string>> links;
    for (auto& link : S().links)
        links.emplace_back(S().linkNames[link.first], link.second);
    return links;
}

bool IsShutdownRegistered(PDEVICE_OBJECT device)
{
    return Detail::UnderLock(S(), [&] { return S().shutdown.count(device) != 0; });
}

size_t ShutdownRegistrationCount() { return Detail::UnderLock(S(), [&] { return S().shutdown.size(); }); }

// Count and status change under one lock, so a concurrent creation cannot meet the new count with
// the old status.
void FailNthDeviceCreation(uint64_t nth, NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().deviceFailure.FailNth(nth);
    S().deviceFailureStatus = status;
}

void FailNthSymbolicLinkCreation(uint64_t nth, NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().linkFailure.FailNth(nth);
    S().linkFailureStatus = status;
}

std::vector<CompletionRecord> Completions() { return Detail::UnderLock(S(), [&] { return S().completions; }); }

size_t CompletionCount(PIRP irp)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // A lookup with find leaves the map unchanged, where indexing would add an entry for a request
    // that was never completed.
    auto known = S().completed.find(irp);
    return known != S().completed.end() ? known->second : 0;
}

std::vector<MappingRecord> Mappings() { return Detail::UnderLock(S(), [&] { return S().mappings; }); }

void FailNthMapping(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().mappingFailure.FailNth(nth);
}

CIrp::CIrp(UCHAR majorFunction, PDEVICE_OBJECT device)
{
    m_irp.Size = sizeof(IRP);
    m_irp.RequestorMode = KernelMode;
    m_irp.Tail.Overlay.CurrentStackLocation = &m_stack;
    // A driver that completes the request without setting a status leaves STATUS_PENDING in place,
    // which IoCompleteRequest reports as a fault.
    m_irp.IoStatus.Status = STATUS_PENDING;
    m_stack.MajorFunction = majorFunction;
    m_stack.DeviceObject = device;
}

// Counts are kept by address. Without the erase, a later request at the same address would have
// its first completion reported as a second one. The entries in Completions() stay.
CIrp::~CIrp()
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().completed.erase(&m_irp);
}

// The copied members still hold pointers into the source, so these are redirected to the new
// object. The completion count does not follow, being kept by address, and a pointer taken earlier
// with Get() still refers to the source.
CIrp::CIrp(CIrp&& other) noexcept : m_irp(other.m_irp), m_stack(other.m_stack), m_mdl(other.m_mdl)
{
    m_irp.Tail.Overlay.CurrentStackLocation = &m_stack;
    // Only a pointer to the source's own MDL is redirected; a null or an outside MDL is kept as
    // copied.
    if (other.m_irp.MdlAddress == &other.m_mdl)
        m_irp.MdlAddress = &m_mdl;
}

CIrp CIrp::DeviceControl(ULONG code, void* input, ULONG inputLength, void* output, ULONG outputLength,
                         KPROCESSOR_MODE requestor)
{
    CIrp irp(IRP_MJ_DEVICE_CONTROL);
    irp.m_irp.AssociatedIrp.SystemBuffer = input;
    irp.m_irp.RequestorMode = requestor;
    irp.m_stack.Parameters.DeviceIoControl.IoControlCode = code;
    irp.m_stack.Parameters.DeviceIoControl.InputBufferLength = inputLength;
    irp.m_stack.Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    irp.DescribeOutput(output, outputLength);
    return irp;
}

// Write requests are filled through Parameters.Read as well, which relies on Read and Write
// sharing one layout in the stack location's union.
CIrp CIrp::Transfer(UCHAR majorFunction, void* buffer, ULONG length, int64_t byteOffset)
{
    CIrp irp(majorFunction);
    irp.m_stack.Parameters.Read.Length = length;
    irp.m_stack.Parameters.Read.ByteOffset.QuadPart = byteOffset;
    irp.DescribeOutput(buffer, length);
    return irp;
}

CIrp& CIrp::RequestorMode(KPROCESSOR_MODE mode)
{
    m_irp.RequestorMode = mode;
    return *this;
}

CIrp& CIrp::FileObject(PFILE_OBJECT file)
{
    m_stack.FileObject = file;
    return *this;
}

// Does nothing without an MDL, so it has to follow the step that describes the buffer.
CIrp& CIrp::MappedMdl()
{
    if (m_irp.MdlAddress != nullptr)
    {
        m_mdl.MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
        // StartVa serves as the mapped address unadjusted because DescribeOutput leaves ByteOffset
        // at 0.
        m_mdl.MappedSystemVa = m_mdl.StartVa;
    }
    return *this;
}

// StartVa takes the exact buffer address, not one rounded down to its page, and ByteOffset stays
// 0, so their sum is the buffer. A non-null buffer of length 0 still gets an MDL.
void CIrp::DescribeOutput(void* buffer, ULONG length)
{
    if (buffer == nullptr)
        return;
    m_mdl.StartVa = buffer;
    m_mdl.ByteCount = length;
    m_irp.MdlAddress = &m_mdl;
}

namespace Detail
{
// Leftovers are gathered under the lock and reported after it is released. Their names have to be
// read before the containers are cleared.
void ResetIo()
{
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (auto& device : S().devices)
            faults.push_back("device \"" + DeviceName(device.get()) + "\" left created");
        for (auto& link : S().links)
            faults.push_back("symbolic link \"" + Utf8(S().linkNames[link.first]) + "\" left created");
        S().devices.clear();
        S().links.clear();
        S().linkNames.clear();
        S().shutdown.clear();
        S().calls.clear();
        // Zero cancels a pending injection. The matching status can stay, since it is read only
        // when an injected failure fires.
        S().deviceFailure.FailNth(0);
        S().linkFailure.FailNth(0);
        S().completions.clear();
        S().completed.clear();
        S().mappings.clear();
        S().mappingFailure.FailNth(0);
    }
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject)
{
    return CreateDevice(driverObject, deviceExtensionSize, deviceName, deviceType, deviceCharacteristics, exclusive,
                        nullptr, nullptr, deviceObject, "IoCreateDevice");
}

NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                              DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                              PCUNICODE_STRING defaultSddlString, LPCGUID deviceClassGuid,
                              PDEVICE_OBJECT* deviceObject)
{
    // Null has to be refused here: CreateDevice would take it for the plain form and make a device
    // recorded as not secure.
    if (defaultSddlString == nullptr)
        return STATUS_INVALID_PARAMETER;
    return CreateDevice(driverObject, deviceExtensionSize, deviceName, deviceType, deviceCharacteristics, exclusive,
                        defaultSddlString, deviceClassGuid, deviceObject, "IoCreateDeviceSecure");
}

// Removes every reference to the device before freeing it. The driver object must still exist,
// since its device list is edited.
void IoDeleteDevice(PDEVICE_OBJECT deviceObject)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
    std::lock_guard<std::mutex> guard(S().lock);
    Device* device = DeviceOfCall(deviceObject, "IoDeleteDevice");
    if (device == nullptr)
        return;
    // Registrations are kept by address, so one left behind would appear to belong to a later
    // device allocated at the same place.
    S().shutdown.erase(deviceObject);
    PDRIVER_OBJECT driver = deviceObject->DriverObject;
    // Walks the addresses of the links, so the head needs no special case. With B before A,
    // deleting A stops at &B.NextDevice and sets it to null; deleting B sets the driver's own
    // pointer to A.
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link != nullptr; link = &(*link)->NextDevice)
    {
        if (*link == deviceObject)
        {
            *link = deviceObject->NextDevice;
            break;
        }
    }
    for (auto it = S().devices.begin(); it != S().devices.end(); ++it)
    {
        if (it->get() == device)
        {
            // Frees the object and its extension, so deviceObject must not be used afterwards. The
            // iterator is invalid too, hence the break.
            S().devices.erase(it);
            break;
        }
    }
}

// The target is stored without checking that such a device exists; only the link name must be
// non-empty and unused in its folded form.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink");
    std::u16string link = Detail::Text(symbolicLinkName);
    std::u16string target = Detail::Text(deviceName);
    std::lock_guard<std::mutex> guard(S().lock);
    Log("IoCreateSymbolicLink " + Detail::Utf8(link) + " " + Detail::Utf8(target));
    if (S().linkFailure.CountCall())
        return S().linkFailureStatus;
    if (link.empty())
        return STATUS_INVALID_PARAMETER;
    std::u16string key = Detail::Folded(link);
    if (S().links.count(key) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    S().links[key] = target;
    S().linkNames[key] = link;
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink");
    std::u16string link = Detail::Text(symbolicLinkName);
    std::lock_guard<std::mutex> guard(S().lock);
    Log("IoDeleteSymbolicLink " + Detail::Utf8(link));
    std::u16string key = Detail::Folded(link);
    if (S().links.erase(key) == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Reached only when the link existed, which keeps both maps holding the same keys.
    S().linkNames.erase(key);
    return STATUS_SUCCESS;
}

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT deviceObject)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterShutdownNotification");
    std::lock_guard<std::mutex> guard(S().lock);
    if (DeviceOfCall(deviceObject, "IoRegisterShutdownNotification") == nullptr)
        return STATUS_INVALID_PARAMETER;
    // A set holds the registrations, so registering a device twice succeeds both times but leaves
    // one entry, which a single unregistration removes.
    S().shutdown.insert(deviceObject);
    return STATUS_SUCCESS;
}

void IoUnregisterShutdownNotification(PDEVICE_OBJECT deviceObject)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoUnregisterShutdownNotification");
    std::lock_guard<std::mutex> guard(S().lock);
    // Looks the device up directly rather than through DeviceOfCall, so an unknown device is
    // logged as "?" without a fault, and erasing an absent registration changes nothing.
    Log("IoUnregisterShutdownNotification " + DeviceName(FindDevice(deviceObject)));
    S().shutdown.erase(deviceObject);
}

void IoCompleteRequest(PIRP irp, CCHAR priorityBoost)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
    std::lock_guard<std::mutex> guard(S().lock);
    // The first completion sees 0 and raises the count to 1. A second one sees 1, raises it to 2,
    // and is reported without a new completion record.
    if (S().completed[irp]++ != 0)
    {
        HcPlatform::ReportFault("IoCompleteRequest of a request that is already completed");
        return;
    }
    // The fault does not end the call: the completion is still recorded, with STATUS_PENDING as
    // its status.
    if (irp->IoStatus.Status == STATUS_PENDING)
        HcPlatform::ReportFault("IoCompleteRequest with the status STATUS_PENDING");
    S().completions.push_back(CompletionRecord{irp, irp->IoStatus.Status, irp->IoStatus.Information, priorityBoost});
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "MmMapLockedPagesSpecifyCache");
    std::lock_guard<std::mutex> guard(S().lock);
    // Recorded before the outcome is known, so failed mappings appear in Mappings() too.
    S().mappings.push_back(MappingRecord{mdl, accessMode, cacheType, bugCheckOnFailure, priority});
    if (requestedAddress != nullptr)
        HcPlatform::ReportFault("MmMapLockedPagesSpecifyCache with a requested address");
    if (S().mappingFailure.CountCall())
    {
        // A non-zero bugCheckOnFailure asks Windows to stop the system when the mapping fails;
        // here that becomes a fault and the caller still gets null.
        if (bugCheckOnFailure != 0)
            HcPlatform::ReportFault("a failed mapping stops the system");
        return nullptr;
    }
    // The stand-in's system space is the process itself.
    mdl->MappedSystemVa = static_cast<uint8_t*>(mdl->StartVa) + mdl->ByteOffset;
    // Marks MappedSystemVa as valid, so MmGetSystemAddressForMdlSafe can reuse the address instead
    // of mapping again.
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}
