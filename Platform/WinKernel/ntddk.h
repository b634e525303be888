// Stand-in for the Windows kernel calls the kernel host makes, in user space. Only what the
// host uses is here, written from what the host expects of each call.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t NTSTATUS;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef uint8_t BOOLEAN;
typedef void* PVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef size_t SIZE_T;
typedef uint64_t ULONG64;
typedef uintptr_t ULONG_PTR;
typedef char CCHAR;
typedef char16_t WCHAR;
typedef WCHAR* PWCH;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* PCWCH;
typedef char* PCHAR;
typedef const char* PCSZ;
typedef const char* PCCH;
typedef ULONG* PULONG;
typedef ULONG ACCESS_MASK;
typedef LONG KPRIORITY;
typedef intptr_t LONG_PTR;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_ALERTED = 0x101;
constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
constexpr NTSTATUS STATUS_SOME_NOT_MAPPED = 0x107;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = static_cast<NTSTATUS>(0x8000001Au);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004u);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = static_cast<NTSTATUS>(0xC0000024u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = static_cast<NTSTATUS>(0xC0000206u);
constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225u);

constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

union LARGE_INTEGER
{
    struct
    {
        ULONG LowPart;
        LONG HighPart;
    } u;
    int64_t QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;
typedef LARGE_INTEGER PHYSICAL_ADDRESS;
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER");

struct UNICODE_STRING
{
    USHORT Length;  // bytes, without the terminating zero
    USHORT MaximumLength;
    PWCH Buffer;
};
typedef UNICODE_STRING* PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

struct STRING
{
    USHORT Length;  // bytes, without the terminating zero
    USHORT MaximumLength;
    PCHAR Buffer;
};
typedef STRING ANSI_STRING;
typedef STRING* PANSI_STRING;
typedef const STRING* PCANSI_STRING;

// Interrupt request levels.
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

enum POOL_TYPE
{
    NonPagedPool = 0,
    PagedPool = 1,
};

enum KPROCESSOR_MODE : CCHAR
{
    KernelMode = 0,
    UserMode = 1,
};

enum LOCK_OPERATION
{
    IoReadAccess = 0,
    IoWriteAccess = 1,
    IoModifyAccess = 2,
};

enum KWAIT_REASON
{
    Executive = 0,
};

struct MDL
{
    MDL* Next;
    int16_t Size;
    int16_t MdlFlags;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
};
typedef MDL* PMDL;

// A dispatcher object as the kernel lays it out; the stand-in keeps its state aside.
struct KEVENT
{
    uint64_t Header[3];
};
typedef KEVENT* PKEVENT;
static_assert(sizeof(KEVENT) == 24, "KEVENT");

typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
static_assert(sizeof(KSPIN_LOCK) == 8, "KSPIN_LOCK");

// A kernel exception (what a structured exception handler catches in the kernel).
struct KernelException
{
    NTSTATUS code;
};

// Pool. Paged pool only at passive level, non-paged pool up to dispatch level.
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// A non-zero tag must be the block's own.
void ExFreePoolWithTag(PVOID block, ULONG tag);

// Memory descriptor lists and page locking.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PVOID irp);
void IoFreeMdl(PMDL mdl);
// Raises KernelException when the pages cannot be locked.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);

// Physically contiguous memory below the highest acceptable physical address.
PVOID MmAllocateContiguousMemory(SIZE_T numberOfBytes, PHYSICAL_ADDRESS highestAcceptableAddress);
void MmFreeContiguousMemory(PVOID baseAddress);

// Interrupt request level of the calling processor.
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);

// Spin locks: the plain forms raise to dispatch level and back; the Dpc-level forms run at
// dispatch level only.
void KeInitializeSpinLock(PKSPIN_LOCK spinLock);
void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock);

// Named synchronization events: creating an existing name opens the same event. A new event
// starts signalled. Passive level only.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
PKEVENT IoCreateSynchronizationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle);
// Returns the previous state.
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
// A negative timeout is relative, in 100 ns; no timeout waits until the event is set. A
// signalled synchronization event is reset by the wait it satisfies.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
// Closes an event, thread or key handle. A handle is closed once; a second close is a fault.
NTSTATUS ZwClose(HANDLE handle);

// Dispatcher objects in the caller's memory. An event is a notification event (manual reset,
// wakes every waiter) or a synchronization event (auto reset, the wait it satisfies resets it).
enum EVENT_TYPE
{
    NotificationEvent = 0,
    SynchronizationEvent = 1,
};
void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);

// A kernel mutex: its owner may wait for it again; each wait takes one release.
struct KMUTEX
{
    uint64_t Header[7];
};
typedef KMUTEX* PKMUTEX;
static_assert(sizeof(KMUTEX) == 56, "KMUTEX");
void KeInitializeMutex(PKMUTEX mutex, ULONG level);
// Only the owner releases; answers the previous signal state.
LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);

// Executive resources: shared or exclusive, both re-entrant for their owner. Up to APC level.
struct ERESOURCE
{
    uint64_t Opaque[13];
};
typedef ERESOURCE* PERESOURCE;
static_assert(sizeof(ERESOURCE) == 104, "ERESOURCE");
NTSTATUS ExInitializeResourceLite(PERESOURCE resource);
// Without wait a resource that is not free answers FALSE at once.
BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE resource, BOOLEAN wait);
BOOLEAN ExAcquireResourceSharedLite(PERESOURCE resource, BOOLEAN wait);
void ExReleaseResourceLite(PERESOURCE resource);
// The resource must not be held.
NTSTATUS ExDeleteResourceLite(PERESOURCE resource);

// Timers and deferred procedure calls. A set timer expires when the stand-in's clock fires
// it (see the controls); its DPC then runs at dispatch level on the firing thread, a processor
// of its own. A periodic timer stays set after each expiry, a one-shot timer does not.
struct KDPC
{
    uint64_t Opaque[8];
};
typedef KDPC* PKDPC;
static_assert(sizeof(KDPC) == 64, "KDPC");
struct KTIMER
{
    uint64_t Opaque[8];
};
typedef KTIMER* PKTIMER;
static_assert(sizeof(KTIMER) == 64, "KTIMER");
typedef void (*PKDEFERRED_ROUTINE)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1, PVOID systemArgument2);
void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext);
void KeInitializeTimer(PKTIMER timer);
// Both answer whether the timer was set already (the new due time replaces the old one). A
// negative due time is relative, in 100 ns; the period is in milliseconds, 0 for one expiry.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
// Answers whether the timer was set. A DPC already queued or running is not stopped.
BOOLEAN KeCancelTimer(PKTIMER timer);
// Returns when no DPC is queued or running on any processor. Passive level only.
void KeFlushQueuedDpcs();


// Processor: the flags register (bit 9 is the interrupt flag), the interrupt-flag
// instructions and the I/O ports.
constexpr ULONG64 EFLAGS_INTERRUPT_FLAG = 0x200;
ULONG64 __readeflags();
void __writeeflags(ULONG64 flags);
void _disable();
void _enable();
// The pause hint of a spin loop.
void YieldProcessor();
UCHAR READ_PORT_UCHAR(PUCHAR port);
void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value);

// printf's conversions; %S, %ls and %ws take UTF-16 texts, %hs a narrow one.
ULONG DbgPrint(const char* format, ...);
// CPUID of the calling processor: eax, ebx, ecx, edx of the leaf and subleaf.
void __cpuidex(int registers[4], int leaf, int subleaf);

// Threads.
struct KTHREAD;
typedef KTHREAD* PKTHREAD;
PKTHREAD KeGetCurrentThread();

// The kernel's shared user-data page. Each time is written as one 64-bit store, so one 64-bit
// load reads it whole; here both lie on 8-byte boundaries.
struct KSYSTEM_TIME
{
    ULONG LowPart;
    LONG High1Time;
    LONG High2Time;
};
struct alignas(8) KUSER_SHARED_DATA
{
    ULONG TickCountLowDeprecated;
    ULONG TickCountMultiplier;
    volatile KSYSTEM_TIME InterruptTime;  // 100 ns units since start-up
    ULONG Reserved0;
    volatile KSYSTEM_TIME SystemTime;  // 100 ns units since 1601-01-01 UTC
};
KUSER_SHARED_DATA* HcNtSharedUserData();
#define SharedUserData (HcNtSharedUserData())

// Counted texts. The 8-bit (ANSI) code page of the stand-in is Latin-1. A terminating zero is
// written when the buffer has room for it.
void RtlInitAnsiString(PANSI_STRING destination, PCSZ source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
LONG RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive);
// Without allocation only: the destination needs room for the text and its terminator.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source,
                                      BOOLEAN allocateDestinationString);
// Bases 2, 8, 10 and 16 (0 means 10); the buffer needs room for the digits and a terminator.
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);
// UTF-8 and UTF-16 conversions. A null destination only measures. Whole characters are written
// while they fit; the rest answers STATUS_BUFFER_TOO_SMALL. Invalid input becomes U+FFFD with
// STATUS_SOME_NOT_MAPPED.
NTSTATUS RtlUTF8ToUnicodeN(PWSTR destination, ULONG destinationBytes, PULONG writtenBytes, PCCH source,
                           ULONG sourceBytes);
NTSTATUS RtlUnicodeToUTF8N(PCHAR destination, ULONG destinationBytes, PULONG writtenBytes, PCWCH source,
                           ULONG sourceBytes);

// Registry.
constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_EXPAND_SZ = 2;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;
constexpr ULONG REG_MULTI_SZ = 7;
constexpr ULONG REG_QWORD = 11;

constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr ACCESS_MASK KEY_READ = 0x20019;
constexpr ACCESS_MASK KEY_WRITE = 0x20006;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;

constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;

struct OBJECT_ATTRIBUTES
{
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
typedef OBJECT_ATTRIBUTES* POBJECT_ATTRIBUTES;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags,
                                       HANDLE root, PVOID securityDescriptor)
{
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    attributes->RootDirectory = root;
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->SecurityDescriptor = securityDescriptor;
    attributes->SecurityQualityOfService = nullptr;
}

constexpr ULONG REG_OPTION_NON_VOLATILE = 0;
constexpr ULONG REG_CREATED_NEW_KEY = 1;
constexpr ULONG REG_OPENED_EXISTING_KEY = 2;

// Relative-to codes of the Rtl registry calls.
constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;
constexpr ULONG RTL_REGISTRY_SERVICES = 1;
constexpr ULONG RTL_REGISTRY_HANDLE = 0x40000000;
constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;

constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x4;
constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x10;
constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x20;

typedef NTSTATUS (*PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR valueName, ULONG valueType, PVOID valueData,
                                                ULONG valueLength, PVOID context, PVOID entryContext);

// A table ends with an entry that has neither a routine nor a name.
struct RTL_QUERY_REGISTRY_TABLE
{
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PWSTR Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
};
typedef RTL_QUERY_REGISTRY_TABLE* PRTL_QUERY_REGISTRY_TABLE;
static_assert(sizeof(RTL_QUERY_REGISTRY_TABLE) == 56, "RTL_QUERY_REGISTRY_TABLE");

enum KEY_INFORMATION_CLASS
{
    KeyBasicInformation = 0,
};

struct KEY_BASIC_INFORMATION
{
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength;  // bytes
    WCHAR Name[1];     // not terminated
};
constexpr ULONG KEY_BASIC_INFORMATION_HEADER = 16;

// Every registry call runs at passive level only. A null value name is every value of the key
// (routine entries) and the key's default value (writes). Strings are handed over as stored,
// not expanded. Direct entries take strings into a UNICODE_STRING with a buffer, values of up to
// 4 bytes into the ULONG at the entry context, and longer values into a buffer whose first LONG
// holds its size negated.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable, PVOID context,
                                PVOID environment);
// The key must exist.
NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType, PVOID valueData,
                               ULONG valueLength);
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
// Creates the last component of the name only; its parent must exist.
NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                     ULONG titleIndex, PUNICODE_STRING className, ULONG createOptions, PULONG disposition);
// Subkeys in the order of their names, case ignored.
NTSTATUS ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS informationClass,
                        PVOID keyInformation, ULONG length, PULONG resultLength);
NTSTATUS ZwFlushKey(HANDLE keyHandle);

// System information.
enum SYSTEM_INFORMATION_CLASS
{
    SystemBasicInformation = 0,
    SystemModuleInformation = 11,
    SystemFirmwareTableInformation = 76,
};

struct SYSTEM_BASIC_INFORMATION
{
    ULONG Reserved;
    ULONG TimerResolution;
    ULONG PageSize;
    ULONG NumberOfPhysicalPages;
    ULONG LowestPhysicalPageNumber;
    ULONG HighestPhysicalPageNumber;
    ULONG AllocationGranularity;
    ULONG_PTR MinimumUserModeAddress;
    ULONG_PTR MaximumUserModeAddress;
    ULONG_PTR ActiveProcessorsAffinityMask;
    CCHAR NumberOfProcessors;
};
static_assert(sizeof(SYSTEM_BASIC_INFORMATION) == 64, "SYSTEM_BASIC_INFORMATION");

struct RTL_PROCESS_MODULE_INFORMATION
{
    HANDLE Section;
    PVOID MappedBase;
    PVOID ImageBase;
    ULONG ImageSize;
    ULONG Flags;
    USHORT LoadOrderIndex;
    USHORT InitOrderIndex;
    USHORT LoadCount;
    USHORT OffsetToFileName;
    UCHAR FullPathName[256];
};
static_assert(sizeof(RTL_PROCESS_MODULE_INFORMATION) == 296, "RTL_PROCESS_MODULE_INFORMATION");

struct RTL_PROCESS_MODULES
{
    ULONG NumberOfModules;
    RTL_PROCESS_MODULE_INFORMATION Modules[1];
};
static_assert(offsetof(RTL_PROCESS_MODULES, Modules) == 8, "RTL_PROCESS_MODULES");

constexpr ULONG SystemFirmwareTable_Get = 1;

// The header; the table bytes follow it.
struct SYSTEM_FIRMWARE_TABLE_INFORMATION
{
    ULONG ProviderSignature;
    ULONG Action;
    ULONG TableID;
    ULONG TableBufferLength;
};
static_assert(sizeof(SYSTEM_FIRMWARE_TABLE_INFORMATION) == 16, "SYSTEM_FIRMWARE_TABLE_INFORMATION");

// Passive level only. Basic information needs exactly its size; the module list answers
// STATUS_INFO_LENGTH_MISMATCH and a firmware table STATUS_BUFFER_TOO_SMALL when the length is
// short, each with the length needed.
NTSTATUS ZwQuerySystemInformation(SYSTEM_INFORMATION_CLASS informationClass, PVOID information, ULONG length,
                                  PULONG returnLength);

struct RTL_OSVERSIONINFOW
{
    ULONG dwOSVersionInfoSize;
    ULONG dwMajorVersion;
    ULONG dwMinorVersion;
    ULONG dwBuildNumber;
    ULONG dwPlatformId;
    WCHAR szCSDVersion[128];
};
typedef RTL_OSVERSIONINFOW* PRTL_OSVERSIONINFOW;
static_assert(sizeof(RTL_OSVERSIONINFOW) == 276, "RTL_OSVERSIONINFOW");

// The size field must be 276.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW versionInformation);
// Every out pointer may be null; answers whether the build is a checked one (never).
BOOLEAN PsGetVersion(PULONG majorVersion, PULONG minorVersion, PULONG buildNumber, PUNICODE_STRING csdVersion);

// ---------------------------------------------------------------------------------------------
// Processor control registers. Each thread is a processor of its own with its own registers;
// reads of CR3 and CR4 answer what the stand-in was told.
ULONG64 __readcr0();
void __writecr0(ULONG64 value);
ULONG64 __readcr3();
ULONG64 __readcr4();
// The task-priority register: the calling processor's interrupt request level.
ULONG64 __readcr8();

// Memory manager: address tests and translation.
BOOLEAN MmIsAddressValid(PVOID virtualAddress);
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress);

// ---------------------------------------------------------------------------------------------
// I/O manager

constexpr NTSTATUS STATUS_PENDING = 0x103;
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035u);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120u);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184u);

typedef ULONG DEVICE_TYPE;
typedef int16_t CSHORT;

constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x22;
constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x100;

constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG FILE_ANY_ACCESS = 0;

constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access)
{
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// Device object flags.
constexpr ULONG DO_BUFFERED_IO = 0x4;
constexpr ULONG DO_DIRECT_IO = 0x10;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x80;

// Major functions.
constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;
constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;

// Control bit of a stack location: the request was marked pending.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;

// Priority boosts of IoCompleteRequest.
constexpr CCHAR IO_NO_INCREMENT = 0;

// MDL flags: the buffer already has a system address.
constexpr int16_t MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr int16_t MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

enum MEMORY_CACHING_TYPE
{
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
};

enum MM_PAGE_PRIORITY
{
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32,
};

struct GUID
{
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
};
typedef const GUID* LPCGUID;
static_assert(sizeof(GUID) == 16, "GUID");

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
typedef DRIVER_OBJECT* PDRIVER_OBJECT;
typedef DEVICE_OBJECT* PDEVICE_OBJECT;
typedef IRP* PIRP;

typedef NTSTATUS (*PDRIVER_DISPATCH)(PDEVICE_OBJECT deviceObject, PIRP irp);
typedef void (*PDRIVER_UNLOAD)(PDRIVER_OBJECT driverObject);
typedef NTSTATUS (*PDRIVER_INITIALIZE)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

struct DEVICE_OBJECT
{
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    CCHAR StackSize;
};

struct DRIVER_OBJECT
{
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;  // the newest device first
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct FILE_OBJECT
{
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext;
};
typedef FILE_OBJECT* PFILE_OBJECT;

struct IO_STATUS_BLOCK
{
    NTSTATUS Status;
    ULONG_PTR Information;
};
typedef IO_STATUS_BLOCK* PIO_STATUS_BLOCK;

enum DEVICE_RELATION_TYPE
{
    BusRelations = 0,
    EjectionRelations = 1,
    PowerRelations = 2,
    RemovalRelations = 3,
    TargetDeviceRelation = 4,
};

// Answers STATUS_MORE_PROCESSING_REQUIRED to keep the request from being completed further.
typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);

struct IO_STACK_LOCATION
{
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union
    {
        // Read and Write share one layout.
        struct
        {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read, Write;
        struct
        {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct
        {
            DEVICE_RELATION_TYPE Type;
        } QueryDeviceRelations;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    // Set by the driver above, called when this driver completes the request.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};
typedef IO_STACK_LOCATION* PIO_STACK_LOCATION;

struct IRP
{
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    union
    {
        PVOID SystemBuffer;  // the input of METHOD_OUT_DIRECT requests
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    BOOLEAN Cancel;
    PVOID UserBuffer;
    // Where a built request reports its end.
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    CCHAR StackCount;
    struct
    {
        struct
        {
            PIO_STACK_LOCATION CurrentStackLocation;
        } Overlay;
    } Tail;
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
// The location of the driver a request is sent to.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                                   BOOLEAN onError, BOOLEAN onCancel)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

// Passive level only. The device's extension is zeroed; the device goes first in the driver's
// list. A name already in use answers STATUS_OBJECT_NAME_COLLISION.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
// The same, with the device's security descriptor given as an SDDL text, which also applies
// to opens below the device's name with FILE_DEVICE_SECURE_OPEN, and its setup class.
NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                              DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                              PCUNICODE_STRING defaultSddlString, LPCGUID deviceClassGuid,
                              PDEVICE_OBJECT* deviceObject);
// Also drops the device's shutdown registration, as the kernel does.
void IoDeleteDevice(PDEVICE_OBJECT deviceObject);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);
NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT deviceObject);
void IoUnregisterShutdownNotification(PDEVICE_OBJECT deviceObject);
// Each request is completed once.
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);

// Maps the MDL's pages into system space; the address is kept in the MDL. With
// bugCheckOnFailure clear a failure answers null.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);

// The system address of an MDL's buffer: the one it has, or a new mapping; null when the
// mapping fails.
inline PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority)
{
    if ((mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) != 0)
        return mdl->MappedSystemVa;
    return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, 0, priority);
}

// Memory manager: reserved system address space, pages described by MDLs and their mapping
// into a reservation. The page-table entries themselves are the caller's to write through the
// page-table self-map; the processor caches a translation until it is invalidated.
typedef ULONG64 PFN_NUMBER;
typedef PFN_NUMBER* PPFN_NUMBER;
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return static_cast<PUCHAR>(mdl->StartVa) + mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
// The page numbers of an MDL's pages follow it.
inline PPFN_NUMBER MmGetMdlPfnArray(PMDL mdl) { return reinterpret_cast<PPFN_NUMBER>(mdl + 1); }
// Up to APC level; the tag may not be 0 and comes back with the free.
PVOID MmAllocateMappingAddress(SIZE_T numberOfBytes, ULONG poolTag);
void MmFreeMappingAddress(PVOID baseAddress, ULONG poolTag);
// Pages between the two physical addresses, for up to totalBytes (fewer when memory is short:
// the MDL's byte count says how many); null when none. Up to APC level. The MDL goes back with
// ExFreePool after MmFreePagesFromMdl, never with IoFreeMdl.
PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress, PHYSICAL_ADDRESS skipBytes,
                           SIZE_T totalBytes);
void MmFreePagesFromMdl(PMDL memoryDescriptorList);
// Maps the MDL's pages at the start of a reserved range of the same tag; null on failure.
PVOID MmMapLockedPagesWithReservedMapping(PVOID mappingAddress, ULONG poolTag, PMDL memoryDescriptorList,
                                          MEMORY_CACHING_TYPE cacheType);
void MmUnmapReservedMapping(PVOID baseAddress, ULONG poolTag, PMDL memoryDescriptorList);
// A pool block of any tag.
void ExFreePool(PVOID block);
// Drops the calling processor's translation of the page.
void __invlpg(PVOID address);

// ---------------------------------------------------------------------------------------------
// System threads. The thread runs its routine at passive level until the routine returns or
// calls PsTerminateSystemThread; its thread object is signalled from then on. The object lives
// while a handle or a reference to it remains.
typedef void (*PKSTART_ROUTINE)(PVOID startContext);
struct CLIENT_ID
{
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
typedef CLIENT_ID* PCLIENT_ID;
constexpr ULONG THREAD_ALL_ACCESS = 0x1FFFFF;
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
// Ends the calling system thread; never returns there.
NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
struct OBJECT_TYPE;
typedef OBJECT_TYPE* POBJECT_TYPE;
struct OBJECT_HANDLE_INFORMATION;
typedef OBJECT_HANDLE_INFORMATION* POBJECT_HANDLE_INFORMATION;
// Adds a reference to the object behind a thread handle (any type with a null type).
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation);
// Drops one reference; answers the references left.
LONG_PTR ObfDereferenceObject(PVOID object);
// Answers the old priority (8 for a new thread).
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);

enum THREADINFOCLASS
{
    ThreadAffinityMask = 4,
};
// The calling thread's own handle.
inline HANDLE NtCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
NTSTATUS ZwSetInformationThread(HANDLE threadHandle, THREADINFOCLASS informationClass, PVOID information,
                                ULONG informationLength);

// Delays are recorded and return at once. Up to APC level.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);
void KeStallExecutionProcessor(ULONG microseconds);
// In 100 ns units; supported are 5000 to 156250. Answers the resolution in force.
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);
// The frequency goes to `performanceFrequency` when given.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
// Passive level only.
NTSTATUS ExUuidCreate(GUID* uuid);

// ---------------------------------------------------------------------------------------------
// Object references beyond threads: file and device objects of the I/O manager, sections.
LONG_PTR ObfReferenceObject(PVOID object);
inline LONG_PTR ObReferenceObject(PVOID object) { return ObfReferenceObject(object); }
inline LONG_PTR ObDereferenceObject(PVOID object) { return ObfDereferenceObject(object); }

// The object's name record: the counted text, its characters after it.
struct OBJECT_NAME_INFORMATION
{
    UNICODE_STRING Name;
};
// A length too small answers STATUS_INFO_LENGTH_MISMATCH with the length needed.
NTSTATUS ObQueryNameString(PVOID object, OBJECT_NAME_INFORMATION* objectNameInfo, ULONG length,
                           PULONG returnLength);

constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016u);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
constexpr NTSTATUS STATUS_CONFLICTING_ADDRESSES = static_cast<NTSTATUS>(0xC0000018u);
constexpr NTSTATUS STATUS_NOT_MAPPED_VIEW = static_cast<NTSTATUS>(0xC0000019u);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000Eu);

constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
constexpr ULONG FILE_READ_ACCESS = 0x0001;

// Requests to other drivers. A device's stack depth tells how many locations its requests need.
// Passive level only: IoGetDeviceObjectPointer references the file object of the named device
// (drop it to let go of both).
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK desiredAccess, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* deviceObject);
// The highest device attached above this one (itself when none), referenced.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject);
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);
// A buffered device-control request, ended by the I/O manager: the reply copied to the output,
// the status block written and the event set, then the request freed.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock);
// STATUS_PENDING when the driver ends the request later.
NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);

// The target relation's answer: the devices, each referenced for the caller. From paged pool.
struct DEVICE_RELATIONS
{
    ULONG Count;
    PDEVICE_OBJECT Objects[1];
};

// Device interfaces and properties of the PnP manager. Passive level only.
constexpr ULONG DEVICE_INTERFACE_INCLUDE_NONACTIVE = 0x1;
// The symbolic links of the class, each terminated, an empty text after the last; from paged
// pool, freed by the caller.
NTSTATUS IoGetDeviceInterfaces(const GUID* interfaceClassGuid, PDEVICE_OBJECT physicalDeviceObject, ULONG flags,
                               PWSTR* symbolicLinkList);
enum DEVICE_REGISTRY_PROPERTY
{
    DevicePropertyDeviceDescription = 0,
    DevicePropertyHardwareID = 1,
    DevicePropertyCompatibleIDs = 2,
    DevicePropertyBootConfiguration = 3,
    DevicePropertyBootConfigurationTranslated = 4,
};
// Of a physical device object only; a buffer too small answers STATUS_BUFFER_TOO_SMALL with the
// length needed.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT deviceObject, DEVICE_REGISTRY_PROPERTY deviceProperty,
                             ULONG bufferLength, PVOID propertyBuffer, PULONG resultLength);

// ---------------------------------------------------------------------------------------------
// HAL: bus data and bus addresses.
enum BUS_DATA_TYPE
{
    Cmos = 0,
    EisaConfiguration = 1,
    Pos = 2,
    CbusConfiguration = 3,
    PCIConfiguration = 4,
};
enum INTERFACE_TYPE
{
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa = 1,
    Eisa = 2,
    MicroChannel = 3,
    TurboChannel = 4,
    PCIBus = 5,
};
// Bytes read or written; fewer than asked when the slot cannot give them. A PCI slot number is
// the device (bits 0 to 4) and the function (bits 5 to 7).
ULONG HalGetBusDataByOffset(BUS_DATA_TYPE busDataType, ULONG busNumber, ULONG slotNumber, PVOID buffer, ULONG offset,
                            ULONG length);
ULONG HalSetBusDataByOffset(BUS_DATA_TYPE busDataType, ULONG busNumber, ULONG slotNumber, PVOID buffer, ULONG offset,
                            ULONG length);
ULONG HalGetBusData(BUS_DATA_TYPE busDataType, ULONG busNumber, ULONG slotNumber, PVOID buffer, ULONG length);
ULONG HalSetBusData(BUS_DATA_TYPE busDataType, ULONG busNumber, ULONG slotNumber, PVOID buffer, ULONG length);
// The address space: on entry 0 memory or 1 I/O, on return how the processor reaches the
// translated address.
BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE interfaceType, ULONG busNumber, PHYSICAL_ADDRESS busAddress,
                               PULONG addressSpace, PHYSICAL_ADDRESS* translatedAddress);

// Physical memory in system space; each mapping is unmapped with its own size.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType);
void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes);
struct PHYSICAL_MEMORY_RANGE
{
    PHYSICAL_ADDRESS BaseAddress;
    LARGE_INTEGER NumberOfBytes;
};
// A non-paged block of the ranges, ended by a range of zeros; the caller frees it.
PHYSICAL_MEMORY_RANGE* MmGetPhysicalMemoryRanges();

// Sections and their views in a process.
typedef SIZE_T* PSIZE_T;
constexpr ACCESS_MASK SECTION_ALL_ACCESS = 0xF001F;
constexpr ULONG PAGE_READWRITE = 0x04;
constexpr ULONG PAGE_NOCACHE = 0x200;
enum SECTION_INHERIT
{
    ViewShare = 1,
    ViewUnmap = 2,
};
inline HANDLE NtCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
// The mode of the request the calling thread serves: UserMode when it came from a process.
KPROCESSOR_MODE ExGetPreviousMode();
// Passive level only.
NTSTATUS ZwOpenSection(PHANDLE sectionHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
// The offset is rounded down to the allocation granularity (64 KB) and the size grown by what
// that added; both are written back.
NTSTATUS ZwMapViewOfSection(HANDLE sectionHandle, HANDLE processHandle, PVOID* baseAddress, ULONG_PTR zeroBits,
                            SIZE_T commitSize, PLARGE_INTEGER sectionOffset, PSIZE_T viewSize,
                            SECTION_INHERIT inheritDisposition, ULONG allocationType, ULONG win32Protect);
NTSTATUS ZwUnmapViewOfSection(HANDLE processHandle, PVOID baseAddress);

// Resource lists as the configuration manager lays them out: 4-byte packing, 20-byte partial
// descriptors.
enum CM_RESOURCE_TYPE : UCHAR
{
    CmResourceTypeNull = 0,
    CmResourceTypePort = 1,
    CmResourceTypeInterrupt = 2,
    CmResourceTypeMemory = 3,
};
#pragma pack(push, 4)
struct CM_PARTIAL_RESOURCE_DESCRIPTOR
{
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union
    {
        struct
        {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Generic, Port, Memory;
        struct
        {
            ULONG Level;
            ULONG Vector;
            ULONG_PTR Affinity;
        } Interrupt;
    } u;
};
struct CM_PARTIAL_RESOURCE_LIST
{
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
};
struct CM_FULL_RESOURCE_DESCRIPTOR
{
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};
struct CM_RESOURCE_LIST
{
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
};
#pragma pack(pop)
typedef CM_PARTIAL_RESOURCE_DESCRIPTOR* PCM_PARTIAL_RESOURCE_DESCRIPTOR;
typedef CM_RESOURCE_LIST* PCM_RESOURCE_LIST;
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 20, "CM_PARTIAL_RESOURCE_DESCRIPTOR");
static_assert(sizeof(CM_PARTIAL_RESOURCE_LIST) == 28, "CM_PARTIAL_RESOURCE_LIST");
static_assert(sizeof(CM_FULL_RESOURCE_DESCRIPTOR) == 36, "CM_FULL_RESOURCE_DESCRIPTOR");
static_assert(sizeof(CM_RESOURCE_LIST) == 40, "CM_RESOURCE_LIST");

// Passive level only.
NTSTATUS IoReportResourceUsage(PUNICODE_STRING driverClassName, PDRIVER_OBJECT driverObject,
                               PCM_RESOURCE_LIST driverList, ULONG driverListSize, PDEVICE_OBJECT deviceObject,
                               PCM_RESOURCE_LIST deviceList, ULONG deviceListSize, BOOLEAN overrideConflict,
                               BOOLEAN* conflictDetected);
