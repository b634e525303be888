/*
 * Brings the kernel driver up and down and passes its I/O requests to a single global driver
 * object. DriverEntry runs the static initializers, lets DriverCreateDevice make the device, its
 * link, the driver object and the spin lock, and only then installs the dispatch routines, which
 * call through DriverInstance. DriverUnload takes all this apart again. The same spin lock serves
 * DriverLockAcquire and the FpuContext pairs, which hold it from enter to leave while CR0 and the
 * floating-point state are switched. Each enter therefore needs its matching leave, and the pairs
 * must not be nested.
 */
#include "OsDriver.h"

#include <cstdio>
#include <cstring>

#include "HcFpPrimitives.h"
#include "HcOs.h"
#include "HcStaticList.h"
#include "OsFpuContext.h"
#include "OsHardware.h"
#include "OsImages.h"
#include "OsMem.h"
#include "OsPageMap.h"
#include "OsRegistry.h"
#include "OsUnicodeString.h"

// Set by DriverCreateDevice and cleared by DriverUnload. The dispatch, lock and floating-point
// functions use it without a null test, so they may run only between the two.
CHcDriverBase* DriverInstance = nullptr;
// This copy and DriverImagePath are heap blocks owned here. OsDriverImage points at both, so it
// must be cleared before they are freed.
char* DriverNameCopy = nullptr;
char* DriverImagePath = nullptr;

// Setup class of the device.
const GUID OS_DRIVER_DEVICE_CLASS = {0x7D1C3E0A, 0x5B7F, 0x4C36, {0x9E, 0x21, 0x6A, 0x0D, 0x8F, 0x4B, 0x2C, 0x91}};

namespace
{
constexpr const char* kDriverName = "HCFILTER";
constexpr const char* kAutoLoadSuffix = ".hmx";
constexpr const char* kRegistryPrefix = "\\Registry\\";
// The count leaves out the terminator: two backslashes and the eight letters between them.
constexpr size_t kRegistryPrefixLength = 10;
constexpr USHORT kNameStringSize = 520;
constexpr size_t kUnloadLinkSize = 100;

// One static object of the image registers an exit function; it has nothing to give back.
void StaticExitNothing() {}
void RegisterStaticExitNothing() { RegisterStaticDestructor(StaticExitNothing); }
const HcStaticFunction kKernelStaticInitializers[] = {RegisterStaticExitNothing};

// Sets the status only; a byte count must already be in IoStatus.Information. Once
// IoCompleteRequest has been called the IRP may be gone, so the answer comes from the argument and
// not from the IRP.
NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Folds ASCII letters only: 'r' (0x72) becomes 0x72 - 0x61 + 0x41 = 0x52, 'R'. Other bytes, UTF-8
// sequences included, pass unchanged.
char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool BeginsWithRegistry(const char* text)
{
    // The test for zero ends the comparison inside a shorter text: "\Registry" without its last
    // backslash fails at index 9 and is not read beyond that.
    for (size_t i = 0; i < kRegistryPrefixLength; ++i)
        if (text[i] == 0 || FoldCase(text[i]) != FoldCase(kRegistryPrefix[i]))
            return false;
    return true;
}

// The registry path as a text of at most 259 bytes, read by its length: the I/O manager's
// counted texts need not end with a zero.
void RegistryPathText(PCUNICODE_STRING registryPath, char (&text)[OS_DRIVER_REGISTRY_TEXT_SIZE])
{
    std::memset(text, 0, sizeof text);
    if (registryPath->Buffer == nullptr || registryPath->Length == 0)
        return;
    ULONG written = 0;
    // Length counts bytes, not characters, which is what the conversion expects. One byte of the
    // text is held back for the terminator, and a path that does not fit is cut.
    RtlUnicodeToUTF8N(text, sizeof text - 1, &written, registryPath->Buffer, registryPath->Length);
    text[written < sizeof text ? written : sizeof text - 1] = 0;
}

// The auto-load directory with the driver name and ".hmx" behind it.
void AutoLoadImagePath(char* path)
{
    uint32_t length = OS_DRIVER_PATH_SIZE;
    if (!OsGetDriverAutoLoadDir(path, &length))
    {
        // An empty path stands for "not found"; without this return the image name would be
        // appended to no directory.
        path[0] = 0;
        return;
    }
    DriverAppendImageName(path);
}

// Gives back what the set-up made, in reverse order, when a later step of it fails.
void UndoDeviceSetup(PDEVICE_OBJECT device, PUNICODE_STRING linkName, bool linkCreated)
{
    // The spin lock is absent from this list because its allocation is the last step that can
    // fail: whenever this function runs, there is none to free.
    if (DriverInstance != nullptr)
    {
        DriverInstance->DeletingDestructor(OS_DELETE_FREE);
        DriverInstance = nullptr;
    }
    HcMemFree(DriverImagePath);
    DriverImagePath = nullptr;
    HcMemFree(DriverNameCopy);
    DriverNameCopy = nullptr;
    // The caller that fails before the device exists passes null for the link name, so the name
    // may be used only under this flag.
    if (linkCreated)
        IoDeleteSymbolicLink(linkName);
    if (device != nullptr)
    {
        // The notification refers to the device object and so has to go before it.
        IoUnregisterShutdownNotification(device);
        IoDeleteDevice(device);
    }
    RunStaticDestructors();
}

// Returns the flags as they were before interrupts went off. Writing them back restores the
// earlier state instead of enabling interrupts outright, so a caller that already had them
// disabled keeps them disabled.
uint64_t DisableProcessorInterrupts()
{
    ULONG64 flags = __readeflags();
    _disable();
    return flags;
}

// With interrupts disabled: the old CR0 goes out, the context's value goes in.
uint64_t SwitchCr0()
{
    uint64_t flags = DisableProcessorInterrupts();
    uint64_t old = __readcr0();
    __writecr0(FpuContextCr0(old));
    __writeeflags(flags);
    return old;
}

// CR0 belongs to the processor, so the old value must go back on the one it was read from. The
// callers ensure this by holding the spin lock, and with it dispatch level, from the switch to the
// restore.
void RestoreCr0(uint64_t cr0)
{
    uint64_t flags = DisableProcessorInterrupts();
    __writecr0(cr0);
    __writeeflags(flags);
}
}  // namespace

const char* GetDriverName() { return kDriverName; }

void CHcDriverBase::DeletingDestructor(uint32_t flags) { OsDeleteObject(this, flags); }

// Completion is split by request type: the create, close, read and write handlers complete the IRP
// themselves, whereas a device-control handler only returns a status and the IRP is completed
// here. An override that mixes the two up would complete a request twice or leave it hanging.
NTSTATUS CHcDriverBase::IrpDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction)
    {
    case IRP_MJ_CREATE:
        // Direct I/O makes the I/O manager describe read and write buffers by an MDL, which the
        // read and write case below maps.
        device->Flags = (device->Flags & ~DO_BUFFERED_IO) | DO_DIRECT_IO;
        return IrpCreate(device, irp);
    case IRP_MJ_CLOSE:
        return IrpClose(device, irp, stack->FileObject);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
    {
        DriverIoRequest request{};
        // A transfer of length zero has no MDL, and the mapping can fail when resources are short.
        // In both cases the buffer is null, so handlers must test it.
        if (irp->MdlAddress != nullptr)
            request.buffer = MmGetSystemAddressForMdlSafe(irp->MdlAddress, HighPagePriority);
        // Read and write parameters share one layout, so the Read member serves both. Of the byte
        // offset, handlers get the low 32 bits.
        request.length = stack->Parameters.Read.Length;
        request.byteOffset = stack->Parameters.Read.ByteOffset.u.LowPart;
        request.information = &irp->IoStatus.Information;
        request.irp = irp;
        request.fileObject = stack->FileObject;
        return stack->MajorFunction == IRP_MJ_READ ? IrpRead(request) : IrpWrite(request);
    }
    case IRP_MJ_DEVICE_CONTROL:
    {
        DriverIoctlRequest request{};
        request.code = stack->Parameters.DeviceIoControl.IoControlCode;
        // This pairing of system buffer for input and MDL for output fits METHOD_OUT_DIRECT codes.
        // A METHOD_BUFFERED code has no MDL and would arrive with a null output.
        request.input = irp->AssociatedIrp.SystemBuffer;
        request.inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
        if (irp->MdlAddress != nullptr)
            request.output = MmGetSystemAddressForMdlSafe(irp->MdlAddress, HighPagePriority);
        request.outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
        request.irp = irp;
        request.fileObject = stack->FileObject;
        NTSTATUS status = IrpDeviceControl(request);
        if (status == STATUS_PENDING)
        {
            irp->IoStatus.Status = STATUS_PENDING;
            IoMarkIrpPending(irp);
            return status;
        }
        return Complete(irp, status);
    }
    default:
        // The entry routes no other major function here.
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// The default accepts the request without looking at the data or setting a byte count. An override
// must complete the IRP itself, since IrpDispatch does not touch it afterwards.
NTSTATUS CHcDriverBase::IrpWrite(DriverIoRequest& request)
{
    Complete(request.irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

NTSTATUS CHcDriverBase::IrpRead(DriverIoRequest& request)
{
    Complete(request.irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

NTSTATUS CHcDriverBase::IrpCreate(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS CHcDriverBase::IrpClose(PDEVICE_OBJECT, PIRP irp, PFILE_OBJECT) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS CHcDriverBase::DriverInit(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    // The hook's status is not passed on: this implementation answers success whatever
    // OnDriverInit returns.
    OnDriverInit(driver, registryPath);
    return STATUS_SUCCESS;
}

void CHcDriverBase::DriverExit(PDRIVER_OBJECT) { OnDriverExit(); }

NTSTATUS CHcDriverBase::OnDriverInit(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

void CHcDriverBase::OnDriverExit() {}

void CHcDriverBase::Reserved() {}

NTSTATUS CHcDriverBase::IrpShutdown(PIRP) { return STATUS_SUCCESS; }

// The spin lock must be initialized before it is handed over. DriverUnload later frees it through
// this object.
void CHcDriverBase::SetSystemObjects(PKSPIN_LOCK spinLock, PDRIVER_OBJECT driver, PDEVICE_OBJECT device)
{
    m_pSpinLock = spinLock;
    m_pDriverObject = driver;
    m_pDeviceObject = device;
}

// Appends straight to the text, so the directory must already end in its separator. The name and
// suffix take 8 + 4 = 12 characters and the terminator one more, so the directory may have at most
// OS_DRIVER_PATH_SIZE - 13. A longer or unterminated one leaves an empty path rather than a cut
// one.
void DriverAppendImageName(char* path)
{
    size_t directory = strnlen(path, OS_DRIVER_PATH_SIZE);
    size_t name = std::strlen(GetDriverName());
    size_t suffix = std::strlen(kAutoLoadSuffix);
    if (directory + name + suffix >= OS_DRIVER_PATH_SIZE)
    {
        std::memset(path, 0, OS_DRIVER_PATH_SIZE);
        return;
    }
    std::memcpy(path + directory, GetDriverName(), name);
    std::memcpy(path + directory + name, kAutoLoadSuffix, suffix + 1);
}

// The path comes from one of three places: the auto-load directory if there is no registry path,
// the given text itself if it does not begin with "\Registry\", and otherwise the ImagePath value
// of the key it names. A failed lookup leaves an empty path.
void DriverFindImagePath(PCUNICODE_STRING registryPath, char* path)
{
    if (path == nullptr)
        return;
    std::memset(path, 0, OS_DRIVER_PATH_SIZE);
    if (registryPath == nullptr)
    {
        AutoLoadImagePath(path);
        return;
    }
    char text[OS_DRIVER_REGISTRY_TEXT_SIZE];
    RegistryPathText(registryPath, text);
    if (!BeginsWithRegistry(text))
    {
        std::memcpy(path, text, std::strlen(text));
        return;
    }
    uint32_t length = OS_DRIVER_PATH_SIZE;
    // A failed read may have left part of a value behind, so the whole buffer is cleared again.
    if (!OsRegReadString(text, "ImagePath", path, &length))
        std::memset(path, 0, OS_DRIVER_PATH_SIZE);
    path[OS_DRIVER_PATH_SIZE - 1] = 0;
}

// Expects to run once, at load, with the globals still null. The globals other code relies on,
// OsDriverObject and OsDeviceObject, are set only at the end, when nothing can fail any more.
NTSTATUS DriverCreateDevice(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    const char* name = GetDriverName();
    COsUnicodeString linkName(kNameStringSize);
    COsUnicodeString deviceName(kNameStringSize);
    COsUnicodeString driverName(kNameStringSize);
    linkName.Append(u"\\DosDevices\\");
    deviceName.Append(u"\\Device\\");
    NTSTATUS converted = driverName.Assign(name);
    linkName.Append(driverName);
    deviceName.Append(driverName);
    // The appends above are not checked one by one; their outcome is collected here, before a
    // device exists.
    if (!NT_SUCCESS(linkName.Status()) || !NT_SUCCESS(deviceName.Status()) || !NT_SUCCESS(driverName.Status()) ||
        !NT_SUCCESS(converted))
    {
        UndoDeviceSetup(nullptr, nullptr, false);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    UNICODE_STRING sddl;
    RtlInitUnicodeString(&sddl, OS_DRIVER_DEVICE_SDDL);
    PDEVICE_OBJECT device = nullptr;
    // FILE_DEVICE_SECURE_OPEN makes the I/O manager apply the device's security descriptor, given
    // by the SDDL text, to opens of names below the device as well.
    NTSTATUS status = IoCreateDeviceSecure(driver, OS_DRIVER_DEVICE_EXTENSION_SIZE, deviceName.Get(),
                                           FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, 0, &sddl,
                                           &OS_DRIVER_DEVICE_CLASS, &device);
    if (!NT_SUCCESS(status))
        return status;
    IoRegisterShutdownNotification(device);
    status = IoCreateSymbolicLink(linkName.Get(), deviceName.Get());
    if (!NT_SUCCESS(status))
    {
        UndoDeviceSetup(device, linkName.Get(), false);
        return status;
    }

    OsInitFpuContext();

    DriverInstance = CreateDriverObject();
    size_t nameLength = std::strlen(name);
    // Each allocation runs only if the one before it succeeded, so a single test of the spin lock
    // covers them all. If the name copy fails, for example, the image path and the lock stay null
    // too.
    if (DriverInstance != nullptr)
        DriverNameCopy = static_cast<char*>(HcMemAllocate(nameLength + 1, nullptr, 0));
    if (DriverNameCopy != nullptr)
        DriverImagePath = static_cast<char*>(HcMemAllocate(OS_DRIVER_PATH_SIZE, nullptr, 0));
    PKSPIN_LOCK spinLock = nullptr;
    if (DriverImagePath != nullptr)
        spinLock = static_cast<PKSPIN_LOCK>(HcMemAllocate(sizeof(KSPIN_LOCK), nullptr, 0));
    if (spinLock == nullptr)
    {
        UndoDeviceSetup(device, linkName.Get(), true);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(DriverNameCopy, name, nameLength + 1);
    DriverFindImagePath(registryPath, DriverImagePath);
    OsDriverImage = OsDriverImageRecord{DriverNameCopy, DriverImagePath, driver->DriverStart, driver->DriverSize};
    KeInitializeSpinLock(spinLock);
    DriverInstance->SetSystemObjects(spinLock, driver, device);
    OsDriverObject = driver;
    OsDeviceObject = device;
    return STATUS_SUCCESS;
}

// The static initializers and the page-map lock come first so that the driver object and its hooks
// find them ready. A failed set-up returns before any dispatch routine is installed.
OS_IMAGE_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    StaticInitializerTable = kKernelStaticInitializers;
    StaticInitializerCount = sizeof kKernelStaticInitializers / sizeof kKernelStaticInitializers[0];
    RunStaticInitializers();
    OsInitPageMapLock();
    NTSTATUS status = DriverCreateDevice(driver, registryPath);
    if (status != STATUS_SUCCESS)
        return status;
    // These routines call through DriverInstance, which is known to exist only from here on.
    driver->DriverUnload = DriverUnload;
    driver->MajorFunction[IRP_MJ_CREATE] = DriverDispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = DriverDispatch;
    driver->MajorFunction[IRP_MJ_READ] = DriverDispatch;
    driver->MajorFunction[IRP_MJ_WRITE] = DriverDispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DriverDispatch;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = DriverDispatchShutdown;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DriverDispatchCleanup;
    // Comes last, so an initialization hook finds the device, its link and the dispatch table in
    // place.
    DriverInstance->DriverInit(driver, registryPath);
    return STATUS_SUCCESS;
}

void DriverUnload(PDRIVER_OBJECT driver)
{
    // The link's name lives on the stack: with no memory to be had the link must still go.
    char link[kUnloadLinkSize];
    std::snprintf(link, sizeof link, "\\DosDevices\\%s", DriverNameCopy != nullptr ? DriverNameCopy : "");
    WCHAR linkText[kUnloadLinkSize / sizeof(WCHAR)];
    // The buffer holds 50 characters, or 100 bytes. "\DosDevices\HCFILTER" takes 20 characters, 42
    // bytes with the terminator, so the conversion needs no allocation.
    UNICODE_STRING linkName{0, sizeof linkText, linkText};
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, link);
    RtlAnsiStringToUnicodeString(&linkName, &ansi, 0);

    // The exit hook runs before anything is taken apart, while the device and the spin lock can
    // still be used.
    if (DriverInstance != nullptr)
        DriverInstance->DriverExit(driver);
    IoDeleteDevice(driver->DeviceObject);
    IoDeleteSymbolicLink(&linkName);
    // The lock is reached through the driver object and therefore has to be freed before that
    // object is deleted. No lock or FpuContext function may run after this point.
    if (DriverInstance != nullptr && DriverInstance->SpinLock() != nullptr)
        HcMemFree(DriverInstance->SpinLock());
    OsDeletePageMapLock();
    RunStaticDestructors();
    // Clears the pointers to the name and path before the blocks behind them are freed below.
    OsDriverImage = OsDriverImageRecord{nullptr, nullptr, nullptr, 0};
    OsDriverObject = nullptr;
    OsDeviceObject = nullptr;
    HcMemFree(DriverNameCopy);
    DriverNameCopy = nullptr;
    HcMemFree(DriverImagePath);
    DriverImagePath = nullptr;
    if (DriverInstance != nullptr)
        DriverInstance->DeletingDestructor(OS_DELETE_FREE);
    DriverInstance = nullptr;
}

NTSTATUS DriverDispatch(PDEVICE_OBJECT device, PIRP irp) { return DriverInstance->IrpDispatch(device, irp); }

NTSTATUS DriverDispatchCleanup(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

// The IRP is completed here after the handler returns, so an IrpShutdown override must not
// complete it.
NTSTATUS DriverDispatchShutdown(PDEVICE_OBJECT, PIRP irp)
{
    NTSTATUS status = DriverInstance->IrpShutdown(irp);
    Complete(irp, STATUS_SUCCESS);
    return status;
}

// With a null argument no lock is taken, and DriverLockRelease must then not be called. Otherwise
// the level stored here has to be handed to it.
void DriverLockAcquire(KIRQL* oldIrql)
{
    if (oldIrql != nullptr)
        KeAcquireSpinLock(DriverInstance->SpinLock(), oldIrql);
}

void DriverLockRelease(KIRQL irql) { KeReleaseSpinLock(DriverInstance->SpinLock(), irql); }

// The caller must already be at dispatch level, because the lock is taken without raising the
// level. With a null argument nothing is locked or switched, so FpuContextLeave must not follow.
// Otherwise the lock stays held on return, and the code up to the leave must not take it again: a
// spin lock is not recursive and would deadlock.
uint64_t FpuContextEnter(void* state, uint64_t* cr0)
{
    if (state == nullptr || cr0 == nullptr)
        return 0;
    KeAcquireSpinLockAtDpcLevel(DriverInstance->SpinLock());
    *cr0 = SwitchCr0();
    // The save runs under the switched CR0, and FpuContextLeave likewise restores the state before
    // CR0 goes back.
    FpuSaveHook(state);
    return FpuAfterSaveHook(0);
}

// Undoes the enter in reverse order; releasing the lock earlier would let another holder in while
// CR0 is still switched.
void FpuContextLeave(void* state, uint64_t cr0)
{
    FpuRestoreHook(state);
    RestoreCr0(cr0);
    KeReleaseSpinLockFromDpcLevel(DriverInstance->SpinLock());
}

// Same locking rules as FpuContextEnter, but the state goes through FpuSaveState instead of the
// hooks. The unmasking follows the save, so the saved state is the one from before it.
void FpuContextEnterX87(void* state, uint64_t* cr0)
{
    if (state == nullptr || cr0 == nullptr)
        return;
    KeAcquireSpinLockAtDpcLevel(DriverInstance->SpinLock());
    *cr0 = SwitchCr0();
    FpuSaveState(state);
    FpuUnmaskInvalidZeroDivide();
}

void FpuContextLeaveX87(void* state, uint64_t cr0)
{
    FpuRestoreState(state);
    RestoreCr0(cr0);
    KeReleaseSpinLockFromDpcLevel(DriverInstance->SpinLock());
}

// For callers that may be below dispatch level: taking the lock raises the level and stores the
// old one, which FpuContextLeaveRaise needs to return to it.
void FpuContextEnterRaise(void* state, uint64_t* cr0, KIRQL* oldIrql)
{
    if (state == nullptr || cr0 == nullptr || oldIrql == nullptr)
        return;
    KeAcquireSpinLock(DriverInstance->SpinLock(), oldIrql);
    *cr0 = SwitchCr0();
    FpuSaveState(state);
    FpuUnmaskInvalidZeroDivide();
}

void FpuContextLeaveRaise(void* state, uint64_t cr0, KIRQL oldIrql)
{
    FpuRestoreState(state);
    RestoreCr0(cr0);
    KeReleaseSpinLock(DriverInstance->SpinLock(), oldIrql);
}

NTSTATUS DriverCompleteRequest(PIRP irp, NTSTATUS status) { return Complete(irp, status); }

// Completes the IRP at once, with a byte count of zero, so the caller must not touch it
// afterwards. DriverMarkCancelled sets the same fields but leaves the completion to its caller.
NTSTATUS DriverCancelRequest(PIRP irp)
{
    irp->IoStatus.Information = 0;
    return Complete(irp, STATUS_CANCELLED);
}

void DriverMarkCancelled(PIRP irp)
{
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
}

// A dispatch routine that marks an IRP pending has to return STATUS_PENDING as well, so the answer
// is meant to be returned unchanged.
NTSTATUS DriverMarkPending(PIRP irp)
{
    irp->IoStatus.Status = STATUS_PENDING;
    IoMarkIrpPending(irp);
    return STATUS_PENDING;
}

uint32_t DriverAnswerOne() { return 1; }

uintptr_t DriverAnswerArgument(uintptr_t argument) { return argument; }

uint32_t DriverImageVersion() { return OS_DRIVER_IMAGE_VERSION; }

// DriverEntry already makes this call, so using this function runs the driver object's
// initialization once more. It needs DriverInstance to be set.
NTSTATUS DriverInitForward(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    return DriverInstance->DriverInit(driver, registryPath);
}
