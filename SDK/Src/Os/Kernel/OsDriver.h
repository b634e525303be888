// The kernel driver frame: the image entry, the device with its symbolic link, the one driver
// object that every dispatch routine forwards to, unload, and the guarded floating-point
// context for code at raised interrupt level.
#pragma once

#include <cstdint>

#include <ntddk.h>
#include "OsMem.h"

// A read or write request as the handlers see it.
struct DriverIoRequest
{
    void* buffer;  // system address of the request's MDL; null without one
    uint32_t length;
    uint32_t byteOffset;  // low 32 bits of the request's offset
    ULONG_PTR* information;
    PIRP irp;
    PFILE_OBJECT fileObject;
};

// A device-control request as the handlers see it.
struct DriverIoctlRequest
{
    uint32_t code;
    void* input;  // the request's system buffer
    uint32_t inputLength;
    void* output;  // system address of the request's MDL; null without one or when unmapped
    uint32_t outputLength;
    PIRP irp;
    PFILE_OBJECT fileObject;
};

// The generic kernel driver object. The table of operations is in this order, which the
// frame relies on.
class CHcDriverBase
{
public:
    CHcDriverBase(const CHcDriverBase&) = delete;
    CHcDriverBase& operator=(const CHcDriverBase&) = delete;

    // Bit 0 of the flags frees the object with HcMemFree.
    virtual void DeletingDestructor(uint32_t flags);                                        // 0
    // Routes by the major function of the current stack location.
    virtual NTSTATUS IrpDispatch(PDEVICE_OBJECT device, PIRP irp);                          // 1
    virtual NTSTATUS IrpDeviceControl(DriverIoctlRequest& request) = 0;                     // 2
    // Read and write complete the request themselves, with success and nothing transferred.
    virtual NTSTATUS IrpWrite(DriverIoRequest& request);                                    // 3
    virtual NTSTATUS IrpRead(DriverIoRequest& request);                                     // 4
    virtual NTSTATUS IrpCreate(PDEVICE_OBJECT device, PIRP irp);                            // 5
    virtual NTSTATUS IrpClose(PDEVICE_OBJECT device, PIRP irp, PFILE_OBJECT file);          // 6
    // Calls OnDriverInit and answers 0 whatever it answered.
    virtual NTSTATUS DriverInit(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);       // 7
    virtual void DriverExit(PDRIVER_OBJECT driver);                                         // 8
    virtual NTSTATUS OnDriverInit(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);     // 9
    virtual void OnDriverExit();                                                            // 10
    virtual void Reserved();                                                                // 11
    virtual NTSTATUS IrpShutdown(PIRP irp);                                                 // 12

    PKSPIN_LOCK SpinLock() const { return m_pSpinLock; }
    PDRIVER_OBJECT DriverObject() const { return m_pDriverObject; }
    PDEVICE_OBJECT DeviceObject() const { return m_pDeviceObject; }
    uint32_t Connected() const { return m_nConnected; }

    // Set by the device set-up once everything else is in place.
    void SetSystemObjects(PKSPIN_LOCK spinLock, PDRIVER_OBJECT driver, PDEVICE_OBJECT device);

protected:
    CHcDriverBase() = default;
    ~CHcDriverBase() = default;
    template <class T>
    friend void OsDeleteObject(T* object, uint32_t flags);

    PKSPIN_LOCK m_pSpinLock = nullptr;
    PDRIVER_OBJECT m_pDriverObject = nullptr;
    PDEVICE_OBJECT m_pDeviceObject = nullptr;
    uint32_t m_nConnected = 0;
};

// Makes the image's one driver object in memory from HcMemAllocate; null when that memory is
// not available. The image provides it.
CHcDriverBase* CreateDriverObject();

// Driver-wide state, from the device set-up to unload.
extern CHcDriverBase* DriverInstance;
extern char* DriverNameCopy;
extern char* DriverImagePath;

// The module's driver name in upper case; device, link and auto-load image are named after it.
const char* GetDriverName();

constexpr uint32_t OS_DRIVER_PATH_SIZE = 520;
constexpr uint32_t OS_DRIVER_REGISTRY_TEXT_SIZE = 260;
constexpr uint32_t OS_DRIVER_DEVICE_EXTENSION_SIZE = 8;
// The device opens for the system and administrators only, below its name too.
constexpr const char16_t* OS_DRIVER_DEVICE_SDDL = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
extern const GUID OS_DRIVER_DEVICE_CLASS;
// The image version 1.1.7.0, from the most significant byte down.
constexpr uint32_t OS_DRIVER_IMAGE_VERSION = 0x01010700u;

// The image's one export, by its plain name.
#define OS_IMAGE_ENTRY extern "C" __attribute__((visibility("default")))
OS_IMAGE_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
NTSTATUS DriverCreateDevice(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
void DriverUnload(PDRIVER_OBJECT driver);
// Create, close, read, write and device control.
NTSTATUS DriverDispatch(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DriverDispatchCleanup(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DriverDispatchShutdown(PDEVICE_OBJECT device, PIRP irp);

// The image path as the set-up works it out from the registry path (null: the auto-load
// directory) into a buffer of OS_DRIVER_PATH_SIZE bytes; "" when nothing could be read.
void DriverFindImagePath(PCUNICODE_STRING registryPath, char* path);
// The driver name and ".hmx" behind the directory in the path buffer; when they do not fit
// the path becomes empty.
void DriverAppendImageName(char* path);

// The driver spin lock, raising to dispatch level and back; a null place for the old level
// takes nothing.
void DriverLockAcquire(KIRQL* oldIrql);
void DriverLockRelease(KIRQL irql);

// The floating-point context: under the driver spin lock, with CR0 set for the units' use and
// the state saved into the caller's buffer (108 bytes for the x87 forms, 512 bytes aligned to
// 16 when the FXSR routines are in force). The plain and x87 forms are for callers already at
// dispatch level; the Raise forms raise to it and give the old level back.
// Without a state buffer or a place for the old CR0 (or level) nothing is entered.
uint64_t FpuContextEnter(void* state, uint64_t* cr0);
void FpuContextLeave(void* state, uint64_t cr0);
void FpuContextEnterX87(void* state, uint64_t* cr0);
void FpuContextLeaveX87(void* state, uint64_t cr0);
void FpuContextEnterRaise(void* state, uint64_t* cr0, KIRQL* oldIrql);
void FpuContextLeaveRaise(void* state, uint64_t cr0, KIRQL oldIrql);
// CR0 as the context writes it, on the low 32 bits: EM and TS cleared, MP and NE set.
constexpr uint64_t FpuContextCr0(uint64_t cr0) { return (static_cast<uint32_t>(cr0) & 0xFFFFFFD1u) | 0x22u; }

// Request routines of the frame.
NTSTATUS DriverCompleteRequest(PIRP irp, NTSTATUS status);
NTSTATUS DriverCancelRequest(PIRP irp);
void DriverMarkCancelled(PIRP irp);
NTSTATUS DriverMarkPending(PIRP irp);
uint32_t DriverAnswerOne();
uintptr_t DriverAnswerArgument(uintptr_t argument);
uint32_t DriverImageVersion();
NTSTATUS DriverInitForward(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
