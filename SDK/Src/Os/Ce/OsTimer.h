// Timers of the CE OS layer: a thread of its own at CE priority 63, woken by a multimedia-timer
// event, calls OnTimer while the timer runs. A stopped timer's thread is suspended and its
// multimedia timer killed. Derived classes put their work into OnTimer and override the
// deleting destructor.
//
// A timer made with its start flag is armed in the base constructor: a tick may then reach the
// base's empty OnTimer before a derived constructor has finished. When the thread cannot be
// made there are no events either; Start, Stop and Rearm then do nothing, and so does the
// destructor.
#pragma once

#include <cstdint>

#include <windows.h>
#include "OsMem.h"

// Event types of the multimedia timer, both with the event-set flag.
constexpr uint32_t OS_TIMER_PERIODIC = TIME_PERIODIC | TIME_CALLBACK_EVENT_SET;
constexpr uint32_t OS_TIMER_ONE_SHOT = TIME_ONESHOT | TIME_CALLBACK_EVENT_SET;
constexpr int OS_TIMER_THREAD_PRIORITY = 63;
// How long Stop waits for the thread to acknowledge, and the destructor for it to end.
constexpr DWORD OS_TIMER_HANDOVER_MS = 2000;
constexpr DWORD OS_TIMER_TERMINATED_EXIT_CODE = 0xFFFFFFFFu;

// The periodic timer.
class COsTimer
{
public:
    COsTimer(uint32_t periodMs, uint32_t start);
    COsTimer(const COsTimer&) = delete;
    COsTimer& operator=(const COsTimer&) = delete;

    virtual void DeletingDestructor(uint32_t flags);  // 0
    virtual void OnTimer();                           // 1
    virtual void Stop();                              // 2
    virtual void Start();                             // 3
    // A periodic timer needs no re-arming: nothing.
    virtual void Rearm();  // 4
    virtual void Arm();    // 5

    uint64_t TickCount() const { return __atomic_load_n(&m_nTicks, __ATOMIC_RELAXED); }
    bool IsRunning() const { return __atomic_load_n(&m_bRunning, __ATOMIC_RELAXED) != 0; }
    uint32_t Period() const { return m_nPeriod; }
    HANDLE Thread() const { return m_hThread; }
    DWORD ThreadId() const { return m_nThreadId; }
    HANDLE WakeEvent() const { return m_hWakeEvent; }
    UINT TimerId() const { return m_nTimerId; }
    uint16_t Resolution() const { return m_nResolution; }
    uint32_t EventType() const { return m_nEventType; }

protected:
    COsTimer(uint32_t periodMs, uint32_t start, uint32_t eventType);
    // Stops the timer and ends its thread: cooperatively within 2000 ms, else by termination.
    ~COsTimer();
    template <class T>
    friend void OsDeleteObject(T* object, uint32_t flags);

    // Arms the timer again while it runs.
    void ArmWhileRunning();

private:
    static DWORD ThreadMain(LPVOID timer);

    // The flags are words that the caller writes and the thread reads after it wakes; the
    // events order the hand-over.
    uint64_t m_nTicks;
    uint32_t m_nPeriod;
    uint32_t m_bRunning;
    uint32_t m_bQuit;
    HANDLE m_hThread;
    HANDLE m_hAckEvent;   // manual reset
    HANDLE m_hWakeEvent;  // auto reset
    DWORD m_nThreadId;
    UINT m_nTimerId;
    uint16_t m_nResolution;  // begun by the constructor, 0 when none
    uint32_t m_nEventType;
};

// A one-shot timer: armed when made, it fires once per arming; Rearm fires it again while it
// runs.
class COsOneShotTimer : public COsTimer
{
public:
    explicit COsOneShotTimer(uint32_t delayMs);

    void DeletingDestructor(uint32_t flags) override;
    void Rearm() override;

protected:
    ~COsOneShotTimer() = default;
    template <class T>
    friend void OsDeleteObject(T* object, uint32_t flags);
};
