// What the hosted tests set on the CE host and what they expect of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HcCeControl.h"

namespace NrpTest
{
inline void SetHostSystemTime(uint64_t time) { HcPlatform::Ce::SetSystemTime(time); }

// Threaded ports: user mode has no raised level, so this build never queues.
constexpr bool kHostQueuesAbovePassiveLevel = false;
constexpr char16_t kHostEventPrefix[] = u"W32Evt_";
constexpr int kHostWorkerPriority = 128;

inline void SetRaisedLevel(bool) {}
// The next allocation of the host's own memory (unbound HcMemAllocate) fails.
inline void FailNextHostAllocation() { HcPlatform::Ce::HeapLedger().FailNthCall(1); }
inline void FailNextEventCreation() { HcPlatform::Ce::FailNthEventCreation(1); }
inline void FailNextThreadCreation() { HcPlatform::Ce::FailNthThreadCreation(1); }
// Timed waits wait for real, up to this; 0: they time out at once when not satisfied.
inline void LimitTimedWaits(uint32_t milliseconds) { HcPlatform::Ce::SetTimedWaitLimit(milliseconds); }
// The next stop of a port's worker does not wait for it.
inline void TimeOutNextWorkerStop() { HcPlatform::Ce::TimeOutNextTimedWaits(1); }
inline std::vector<std::u16string> EventNamesAsked() { return HcPlatform::Ce::EventNamesAsked(); }
inline int ThreadPriority(void* thread) { return HcPlatform::Ce::ThreadPriority(static_cast<HANDLE>(thread)); }
}  // namespace NrpTest
