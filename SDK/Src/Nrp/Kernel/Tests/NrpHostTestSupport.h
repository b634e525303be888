// What the hosted tests set on the kernel host and what they expect of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"

namespace NrpTest
{
inline void SetHostSystemTime(uint64_t time) { HcPlatform::Kernel::SetSystemTime(time); }

// Threaded ports: messages that arrive above passive level are queued for the worker.
constexpr bool kHostQueuesAbovePassiveLevel = true;
constexpr char16_t kHostEventPrefix[] = u"\\Device\\";
constexpr int kHostWorkerPriority = 16;

// The calling thread at dispatch level (raised) or back at passive level.
inline void SetRaisedLevel(bool raised)
{
    HcPlatform::Kernel::SetCurrentIrql(raised ? DISPATCH_LEVEL : PASSIVE_LEVEL);
}
// The next allocation of the host's own memory (unbound HcMemAllocate) fails.
inline void FailNextHostAllocation() { HcPlatform::Kernel::FailNthPoolAllocation(1); }
inline void FailNextEventCreation() { HcPlatform::Kernel::FailNthEventCreation(1); }
inline void FailNextThreadCreation()
{
    HcPlatform::Kernel::FailNthThreadCreation(1, static_cast<NTSTATUS>(0xC000009A));
}
// Timed waits wait for real, up to this; 0: they time out at once when not satisfied.
inline void LimitTimedWaits(uint32_t milliseconds) { HcPlatform::Kernel::SetTimedWaitLimit(milliseconds); }
// The next stop of a port's worker does not wait for it (the worker is kept busy meanwhile).
inline void TimeOutNextWorkerStop() { HcPlatform::Kernel::SetTimedWaitLimit(1); }
inline std::vector<std::u16string> EventNamesAsked() { return HcPlatform::Kernel::EventNamesAsked(); }
inline int ThreadPriority(void* thread) { return HcPlatform::Kernel::ThreadPriority(static_cast<PKTHREAD>(thread)); }
}  // namespace NrpTest
