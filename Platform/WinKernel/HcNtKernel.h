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
typedef const WCHAR* PCWSTR;
typedef LONG KPRIORITY;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_ALERTED = 0x101;
constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);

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
NTSTATUS ZwClose(HANDLE handle);

// Processor: the flags register (bit 9 is the interrupt flag), the interrupt-flag
// instructions and the I/O ports.
constexpr ULONG64 EFLAGS_INTERRUPT_FLAG = 0x200;
ULONG64 ReadEflags();
void WriteEflags(ULONG64 flags);
void DisableInterrupts();
void EnableInterrupts();
UCHAR READ_PORT_UCHAR(PUCHAR port);
void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value);

ULONG DbgPrint(const char* format, ...);
