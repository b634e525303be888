// The multimedia timer of the CE stand-in: device capabilities, begun periods and event
// timers that expire when a test fires them.
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "HcCeControl.h"
#include "HcCeStandIn.h"

namespace HcPlatform
{
namespace Ce
{
namespace
{
constexpr UINT kDefaultPeriodMin = 1;
constexpr UINT kDefaultPeriodMax = 1000000;

// A running timer, stored under its id. No thread counts down its delay; it expires through the
// two fire functions.
struct Timer
{
    HANDLE event;
    bool periodic;
};

// Besides the live timers this keeps histories of what was asked for. A refused timeSetEvent still
// appears in calls, and killed also takes ids that match no timer.
struct State
{
    std::mutex lock;
    std::map<UINT, Timer> timers;
    UINT lastId = 0;
    std::vector<MultimediaTimerCall> calls;
    std::vector<UINT> killed;
    UINT periodMin = kDefaultPeriodMin;
    UINT periodMax = kDefaultPeriodMax;
    bool failCaps = false;
    bool failBegin = false;
    std::vector<UINT> begun;
    std::vector<UINT> ended;
    // Periods begun and not yet ended. A multiset, because the same period may be begun several
    // times and each needs its own end.
    std::multiset<UINT> open;
};

// Goes with the image that carries the stand-in.
State& S()
{
    static State state;
    return state;
}

// Caller holds the lock. The events are set after the lock is released.
std::vector<HANDLE> Expire(std::map<UINT, Timer>::iterator it)
{
    // The handle is copied out before the erase, which destroys the entry that the iterator points
    // to. A periodic timer stays in the map and can fire again.
    std::vector<HANDLE> events{it->second.event};
    if (!it->second.periodic)
        S().timers.erase(it);
    return events;
}

void SetAll(const std::vector<HANDLE>& events)
{
    for (HANDLE event : events)
        SetEvent(event);
}
}  // namespace

std::vector<MultimediaTimerCall> MultimediaTimerCalls()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().calls;
}

std::vector<UINT> KilledMultimediaTimers()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().killed;
}

size_t LiveMultimediaTimerCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().timers.size();
}

size_t FireMultimediaTimers()
{
    std::vector<HANDLE> events;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (auto it = S().timers.begin(); it != S().timers.end();)
        {
            // The successor is taken before Expire may erase the current entry; erasing from a map
            // leaves the other iterators valid.
            auto next = std::next(it);
            std::vector<HANDLE> expired = Expire(it);
            events.insert(events.end(), expired.begin(), expired.end());
            it = next;
        }
    }
    // Signalled after the lock is released, so a thread woken by an event can call the timer
    // functions without waiting for this one.
    SetAll(events);
    return events.size();
}

bool FireMultimediaTimer(UINT id)
{
    std::vector<HANDLE> events;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto it = S().timers.find(id);
        // False for an id never given out, a killed timer or a one-shot timer that has already
        // fired.
        if (it == S().timers.end())
            return false;
        events = Expire(it);
    }
    SetAll(events);
    return true;
}

void SetTimerCaps(UINT periodMin, UINT periodMax)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // These are what timeGetDevCaps reports; timeBeginPeriod does not compare its period with
    // them.
    S().periodMin = periodMin;
    S().periodMax = periodMax;
}

void FailTimerCaps(bool fail)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().failCaps = fail;
}

void FailTimeBeginPeriod(bool fail)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().failBegin = fail;
}

std::vector<UINT> BegunPeriods()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().begun;
}

std::vector<UINT> EndedPeriods()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().ended;
}

namespace Detail
{
void ResetTimers()
{
    // The messages are built while the leftovers still exist, then everything is cleared, and they
    // are reported once the lock is free. A reset thus doubles as a leak check at the end of a
    // test.
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& entry : S().timers)
            faults.push_back("multimedia timer " + std::to_string(entry.first) + " left running");
        for (UINT period : S().open)
            faults.push_back("timeBeginPeriod(" + std::to_string(period) + ") without its timeEndPeriod");
        S().timers.clear();
        // Ids start again at 1 after a reset, so a test can rely on the numbers it gets.
        S().lastId = 0;
        S().calls.clear();
        S().killed.clear();
        S().periodMin = kDefaultPeriodMin;
        S().periodMax = kDefaultPeriodMax;
        S().failCaps = false;
        S().failBegin = false;
        S().begun.clear();
        S().ended.clear();
        S().open.clear();
    }
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Ce
}  // namespace HcPlatform

using namespace HcPlatform::Ce;

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // A larger size is accepted, a smaller one refused before anything is written to caps.
    if (S().failCaps || caps == nullptr || size < sizeof(TIMECAPS))
        return TIMERR_NOCANDO;
    caps->wPeriodMin = S().periodMin;
    caps->wPeriodMax = S().periodMax;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // A refused period enters neither list, so no timeEndPeriod is owed for it.
    if (S().failBegin || period == 0)
        return TIMERR_NOCANDO;
    S().begun.push_back(period);
    S().open.insert(period);
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().open.find(period);
    if (it == S().open.end())
    {
        HcPlatform::ReportFault("timeEndPeriod(" + std::to_string(period) + ") of a period not begun");
        return TIMERR_NOCANDO;
    }
    // Erasing by iterator removes one occurrence; erasing by value would drop all equal ones.
    // After two begins of period 1 and one end, one is still open.
    S().open.erase(it);
    S().ended.push_back(period);
    return TIMERR_NOERROR;
}

UINT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags)
{
    // With TIME_CALLBACK_EVENT_SET the callback parameter carries an event handle, not a function.
    HANDLE event = reinterpret_cast<HANDLE>(callback);
    std::lock_guard<std::mutex> guard(S().lock);
    // The id starts as 0, the failure result of timeSetEvent, and stays so when the flag, the
    // event or the delay is refused.
    MultimediaTimerCall call{delay, resolution, event, user, flags, 0};
    if ((flags & TIME_CALLBACK_EVENT_SET) == 0)
        HcPlatform::ReportFault("timeSetEvent without TIME_CALLBACK_EVENT_SET: only event timers are in the stand-in");
    else if (event != nullptr && delay != 0)
    {
        // Incremented before use, so the first timer gets 1 and 0 never names a timer until the
        // counter wraps.
        call.id = ++S().lastId;
        S().timers[call.id] = Timer{event, (flags & TIME_PERIODIC) != 0};
    }
    // Recorded after the id is assigned, so the record shows the id that the caller received.
    S().calls.push_back(call);
    return call.id;
}

MMRESULT timeKillEvent(UINT id)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Noted before the lookup, so the attempt is visible even if it fails. Killing a one-shot
    // timer that has already fired returns MMSYSERR_INVALPARAM.
    S().killed.push_back(id);
    return S().timers.erase(id) != 0 ? TIMERR_NOERROR : MMSYSERR_INVALPARAM;
}
