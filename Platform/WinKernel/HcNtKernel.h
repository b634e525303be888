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
typedef uint8_t BOOLEAN;
typedef void* PVOID;
typedef size_t SIZE_T;
typedef uint64_t ULONG64;
typedef char CCHAR;
typedef UCHAR KIRQL;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005u);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);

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

// A kernel exception (what a structured exception handler catches in the kernel).
struct KernelException
{
    NTSTATUS code;
};

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
void ExFreePoolWithTag(PVOID block, ULONG tag);

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PVOID irp);
void IoFreeMdl(PMDL mdl);
// Raises KernelException when the pages cannot be locked.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);

ULONG DbgPrint(const char* format, ...);
