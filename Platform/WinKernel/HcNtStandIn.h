// Shared inside the kernel stand-in only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <ntddk.h>
#include "HcBlockLedger.h"
#include "HcCallFailure.h"

namespace HcPlatform
{
namespace Kernel
{
namespace Detail
{

using HcPlatform::CCallFailure;

// Reads the stand-in state under its lock.
template <class State, class Read>
auto UnderLock(State& state, Read read)
{
    std::lock_guard<std::mutex> guard(state.lock);
    return read();
}

// Faults collected under a lock are reported after it is released.
inline void ReportAll(const std::vector<std::string>& faults)
{
    for (const std::string& fault : faults)
        ReportFault(fault);
}

// Faults when the calling processor runs above the level.
void RequireIrqlAtMost(KIRQL highest, const char* routine);

// Faults and answers false when the calling processor runs above the level.
bool RefuseAboveIrql(KIRQL highest, const char* routine);

// The dispatcher forgets the objects in freed memory; a timer still set, a DPC queued or running
// or a mutex held there is a fault.
void ForgetDispatcherMemory(const void* block, uint64_t size);

// Closes a key handle; false when the handle is not one.
bool CloseKeyHandle(HANDLE handle);

// Case folding of the registry and of the case-insensitive comparisons.
WCHAR UpcaseUnit(WCHAR unit);
std::u16string Folded(const std::u16string& text);
// The counted text; empty for null.
std::u16string Text(PCUNICODE_STRING string);

// UTF-8 of a UTF-16 text, for records and fault texts.
std::string Utf8(const std::u16string& text);

// Objects beyond threads, events and keys: a kind for fault texts, references counted from 0.
void RegisterObject(const void* object, const char* kind);
bool IsObject(const void* object);
bool AddReference(const void* object);
// False when the object is unknown or holds no reference.
bool DropReference(const void* object, LONG_PTR* left);
HANDLE OpenObjectHandle(const void* object, const char* kind);
bool CloseObjectHandle(HANDLE handle);
// Null when the handle is none of these or, with a kind, of another kind.
const void* ObjectOfHandle(HANDLE handle, const char* kind);

// PCI configuration as the hardware holds it, for HcPnp: bytes read (0 without the function).
ULONG ReadPciConfiguration(ULONG bus, ULONG slot, void* buffer, ULONG offset, ULONG length);
// The first function from (bus, slot) on whose ids match (0 matches any).
bool FindPciFunction(const USHORT ids[4], ULONG* bus, ULONG* slot);
// Sizes of the six base-address registers (0 where none).
void PciBarSizes(ULONG bus, ULONG slot, ULONG sizes[6]);

// Frees a page-list MDL given back with ExFreePool; false when the block is none.
bool FreePageListMdl(void* block);

void ResetPool();
void ResetMemoryManager();
void ResetObjects();
void ResetHardware();
void ResetPnp();
void ResetDispatcher();
void ResetExecutive();
void ResetProcessor();
void ResetRegistry();
void ResetSystem();
void ResetIo();

}  // namespace Detail
}  // namespace Kernel
}  // namespace HcPlatform
