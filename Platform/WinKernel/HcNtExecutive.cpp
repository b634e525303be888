// Thread information, delays, stalls, the timer resolution, the performance counter and UUIDs
// of the kernel stand-in.
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"
#include "HcRandomGuid.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
// Answers thread, delay, stall, timer-resolution, counter and UUID calls from one shared state,
// without pausing or changing a real thread. The kernel routines append their arguments to logs
// under the state's lock, and the accessors give back copies of those logs. The setters choose the
// status that later thread-information and UUID calls return, so they must run before the call
// they are meant to affect. ResetExecutive clears the logs and puts both statuses back to success.
constexpr ULONG kFinestResolution = 5000;
constexpr ULONG kDefaultResolution = 156250;
constexpr int64_t kPerformanceFrequency = 10000000;

struct State
{
    std::mutex lock;
    std::vector<ThreadInformationCall> informationCalls;
    NTSTATUS informationStatus = STATUS_SUCCESS;
    std::vector<DelayRecord> delays;
    std::vector<ULONG> stalls;
    std::vector<TimerResolutionCall> resolutionCalls;
    NTSTATUS uuidStatus = STATUS_SUCCESS;
    uint64_t uuidCalls = 0;
    std::mt19937_64 random{std::random_device{}()};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Built on first use and never deleted, so the state stays usable while other static objects are
// being destroyed at exit.
State& S()
{
    static State* state = new State();
    return *state;
}
}  // namespace

std::vector<ThreadInformationCall> ThreadInformationCalls()
{
    return Detail::UnderLock(S(), [&] { return S().informationCalls; });
}

void SetThreadInformationStatus(NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().informationStatus = status;
}

std::vector<DelayRecord> Delays() { return Detail::UnderLock(S(), [&] { return S().delays; }); }

std::vector<ULONG> Stalls() { return Detail::UnderLock(S(), [&] { return S().stalls; }); }

std::vector<TimerResolutionCall> TimerResolutionCalls()
{
    return Detail::UnderLock(S(), [&] { return S().resolutionCalls; });
}

void SetUuidCreationStatus(NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().uuidStatus = status;
}

uint64_t UuidCreationCount() { return Detail::UnderLock(S(), [&] { return S().uuidCalls; }); }

namespace Detail
{
// The random generator and the start time are left alone: GUIDs continue the current random
// sequence and the performance counter does not jump back.
void ResetExecutive()
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().informationCalls.clear();
    S().informationStatus = STATUS_SUCCESS;
    S().delays.clear();
    S().stalls.clear();
    S().resolutionCalls.clear();
    S().uuidStatus = STATUS_SUCCESS;
    S().uuidCalls = 0;
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;
namespace Detail = HcPlatform::Kernel::Detail;

NTSTATUS ZwSetInformationThread(HANDLE threadHandle, THREADINFOCLASS informationClass, PVOID information,
                                ULONG informationLength)
{
    // Only the first eight bytes of the argument are logged. A null pointer or a shorter buffer
    // logs 0, so a 4-byte argument gives value 0 with informationLength 4.
    uint64_t value = 0;
    if (information != nullptr && informationLength >= sizeof value)
        std::memcpy(&value, information, sizeof value);
    std::lock_guard<std::mutex> guard(S().lock);
    // Logged before the level check, so a call made at a raised IRQL still appears in the log.
    S().informationCalls.push_back(ThreadInformationCall{threadHandle, static_cast<ULONG>(informationClass),
                                                         informationLength, value, KeGetCurrentIrql()});
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        HcPlatform::ReportFault("ZwSetInformationThread called above passive level");
    return S().informationStatus;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval)
{
    Detail::RequireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
    std::lock_guard<std::mutex> guard(S().lock);
    // Nothing sleeps here. The interval keeps its sign, and a null pointer is logged as 0.
    S().delays.push_back(DelayRecord{waitMode, alertable, interval != nullptr ? interval->QuadPart : 0});
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microseconds)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().stalls.push_back(microseconds);
}

ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution)
{
    // Without setResolution the request is logged but ignored, and the default is the answer.
    // Otherwise the request is clamped: 1000 gives 5000, 10000 stays 10000 and 200000 gives
    // 156250.
    ULONG answer = kDefaultResolution;
    if (setResolution != 0)
        answer = desiredTime < kFinestResolution ? kFinestResolution
                 : desiredTime > kDefaultResolution ? kDefaultResolution
                                                    : desiredTime;
    std::lock_guard<std::mutex> guard(S().lock);
    S().resolutionCalls.push_back(TimerResolutionCall{desiredTime, setResolution, answer});
    return answer;
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency)
{
    if (performanceFrequency != nullptr)
        performanceFrequency->QuadPart = kPerformanceFrequency;
    LARGE_INTEGER counter;
    auto elapsed = std::chrono::steady_clock::now() - S().start;
    // Counts are 100 ns each, to agree with kPerformanceFrequency: 1 ms is 1000000 ns, or 10000
    // counts, and 10000 / 10000000 is 0.001 s. Change both together.
    counter.QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
    return counter;
}

NTSTATUS ExUuidCreate(GUID* uuid)
{
    // A call refused for its IRQL returns before the count, so UuidCreationCount leaves it out.
    if (Detail::RefuseAboveIrql(PASSIVE_LEVEL, "ExUuidCreate"))
        return STATUS_UNSUCCESSFUL;
    std::lock_guard<std::mutex> guard(S().lock);
    ++S().uuidCalls;
    // A failure status is counted but leaves the caller's GUID unwritten. A success code other
    // than STATUS_SUCCESS still fills it and is returned as it is.
    if (!NT_SUCCESS(S().uuidStatus))
        return S().uuidStatus;
    HcPlatform::FillRandomGuid(uuid, S().random);
    return S().uuidStatus;
}
