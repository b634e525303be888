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

// UTF-8 of a UTF-16 text, for records and fault texts.
std::string Utf8(const std::u16string& text);

void ResetPool();
void ResetDispatcher();
void ResetExecutive();
void ResetProcessor();
void ResetRegistry();
void ResetSystem();
void ResetIo();

}  // namespace Detail
}  // namespace Kernel
}  // namespace HcPlatform
