/*
 * Turns multimedia-timer expirations into OnTimer calls on a dedicated thread. Arm hands the wake
 * event to timeSetEvent; ThreadMain waits on it and reads the running flag to tell a tick from a
 * stop request. Start sets that flag before it resumes the thread, while Stop clears it, wakes the
 * thread, waits for the acknowledge event and then suspends the thread. The destructor goes
 * through Stop first and then uses the quit flag to end the loop.
 */
#include "OsTimer.h"

#include "HcBase.h"

// vptr, ticks, period, running, quit, thread, acknowledge and wake events, thread id, timer id,
// resolution, event type.
static_assert(sizeof(COsTimer) == HcLayout(72, 56), "layout of the timer");

namespace
{
uint32_t Load(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
void Store(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }

// The smallest period the device supports, at least 1 and at most its largest; 0 when the
// device does not answer or the period does not fit the word it is kept in.
UINT ChooseResolution()
{
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR)
        return 0;
    // A reported minimum of 0 becomes 1; a maximum below the result wins over it.
    UINT resolution = caps.wPeriodMin > 1 ? caps.wPeriodMin : 1;
    if (resolution > caps.wPeriodMax)
        resolution = caps.wPeriodMax;
    return resolution <= 0xFFFF ? resolution : 0;
}
}  // namespace

COsTimer::COsTimer(uint32_t periodMs, uint32_t start) : COsTimer(periodMs, start, OS_TIMER_PERIODIC) {}

COsTimer::COsTimer(uint32_t periodMs, uint32_t start, uint32_t eventType)
    : m_nTicks(0),
      m_nPeriod(periodMs),
      m_bRunning(0),
      m_bQuit(0),
      m_hThread(nullptr),
      m_hAckEvent(nullptr),
      m_hWakeEvent(nullptr),
      m_nThreadId(0),
      m_nTimerId(0),
      m_nResolution(0),
      m_nEventType(eventType)
{
    UINT resolution = ChooseResolution();
    // Kept only once timeBeginPeriod has succeeded, because timeEndPeriod must later be given the
    // same value.
    if (resolution != 0 && timeBeginPeriod(resolution) == TIMERR_NOERROR)
        m_nResolution = static_cast<uint16_t>(resolution);
    // Created suspended, so that ThreadMain cannot wait on the events before they exist; Start or
    // the destructor resumes it first.
    m_hThread = CreateThread(nullptr, 0, ThreadMain, this, CREATE_SUSPENDED, &m_nThreadId);
    if (m_hThread != nullptr)
    {
        CeSetThreadPriority(m_hThread, OS_TIMER_THREAD_PRIORITY);
        m_hWakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_hAckEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (start != 0)
        Start();
}

COsTimer::~COsTimer()
{
    if (m_hThread == nullptr)
        return;
    Stop();
    // Quit is set before the resume: a thread that was never started then skips the loop, and one
    // waiting inside it leaves after the wake event.
    Store(m_bQuit, 1);
    ResumeThread(m_hThread);
    SetEvent(m_hWakeEvent);
    if (WaitForSingleObject(m_hThread, OS_TIMER_HANDOVER_MS) != WAIT_OBJECT_0)
        TerminateThread(m_hThread, OS_TIMER_TERMINATED_EXIT_CODE);
    if (m_nResolution != 0)
        timeEndPeriod(m_nResolution);
    CloseHandle(m_hWakeEvent);
    CloseHandle(m_hAckEvent);
    CloseHandle(m_hThread);
    m_hWakeEvent = nullptr;
    m_hThread = nullptr;
}

void COsTimer::DeletingDestructor(uint32_t flags) { OsDeleteObject(this, flags); }

void COsTimer::OnTimer() {}

void COsTimer::Start()
{
    if (m_hThread == nullptr || Load(m_bRunning) != 0)
        return;
    Store(m_bRunning, 1);
    // The event is manual reset, so a signal left by an earlier stop would end the wait of the
    // next Stop at once.
    ResetEvent(m_hAckEvent);
    ResumeThread(m_hThread);
    Arm();
}

// A thread that does not acknowledge in time is suspended all the same.
void COsTimer::Stop()
{
    if (m_hThread == nullptr || Load(m_bRunning) == 0)
        return;
    Store(m_bRunning, 0);
    timeKillEvent(m_nTimerId);
    SetEvent(m_hWakeEvent);
    WaitForSingleObject(m_hAckEvent, OS_TIMER_HANDOVER_MS);
    SuspendThread(m_hThread);
}

void COsTimer::Rearm() {}

void COsTimer::Arm()
{
    if (m_hThread == nullptr)
        return;
    // With the event-set flag the callback argument is taken as an event handle, hence the cast.
    m_nTimerId = timeSetEvent(m_nPeriod, 1, reinterpret_cast<LPTIMECALLBACK>(m_hWakeEvent), 0, m_nEventType);
}

void COsTimer::ArmWhileRunning()
{
    if (m_hThread != nullptr && Load(m_bRunning) != 0)
        Arm();
}

DWORD COsTimer::ThreadMain(LPVOID context)
{
    COsTimer* timer = static_cast<COsTimer*>(context);
    while (Load(timer->m_bQuit) == 0)
    {
        WaitForSingleObject(timer->m_hWakeEvent, INFINITE);
        if (Load(timer->m_bRunning) != 0)
        {
            timer->OnTimer();
            // Only this thread writes the count, so a plain read with an atomic store is enough.
            // Expirations that pile up during one OnTimer set the auto-reset event once, so calls
            // are counted, not expirations.
            __atomic_store_n(&timer->m_nTicks, timer->m_nTicks + 1, __ATOMIC_RELAXED);
        }
        else
        {
            // A stop is being acknowledged.
            SetEvent(timer->m_hAckEvent);
        }
    }
    SetEvent(timer->m_hAckEvent);
    return 0;
}

COsOneShotTimer::COsOneShotTimer(uint32_t delayMs) : COsTimer(delayMs, 1, OS_TIMER_ONE_SHOT) {}

void COsOneShotTimer::DeletingDestructor(uint32_t flags) { OsDeleteObject(this, flags); }

void COsOneShotTimer::Rearm() { ArmWhileRunning(); }
