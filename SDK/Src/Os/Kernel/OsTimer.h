// Timers of the kernel OS layer: a kernel timer whose DPC calls the object's OnTimer at
// dispatch level, on any processor. Derived classes put their work into OnTimer and override
// the deleting destructor. A timer whose blocks could not be had is inert: Start answers 0,
// Stop and the destructor do nothing.
//
// A timer made with its start flag is armed in the base constructor: a tick may then reach the
// base's empty OnTimer before a derived constructor has finished.
#pragma once

#include <cstdint>

#include <ntddk.h>
#include "OsMem.h"

// The KTIMER and the KDPC each take a block of this size from non-paged pool.
constexpr uint64_t OS_TIMER_BLOCK_SIZE = 64;

// A cyclic timer. A tick that finds the previous one still running on another processor is
// skipped and not counted.
class COsTimer
{
public:
    COsTimer(uint32_t periodMs, uint32_t start);
    COsTimer(const COsTimer&) = delete;
    COsTimer& operator=(const COsTimer&) = delete;

    virtual void DeletingDestructor(uint32_t flags);  // 0
    virtual void OnTimer();                           // 1

    // Arms the timer whether or not it runs (a running one starts its period again); answers
    // whether it was set already.
    bool Start();
    // Arms the timer only when it is stopped.
    void StartIfStopped();
    void Stop();

    uint64_t TickCount() const { return __atomic_load_n(&m_nTicks, __ATOMIC_RELAXED); }
    bool IsRunning() const { return m_bRunning != 0; }
    uint32_t Period() const { return m_nPeriod; }
    int64_t DueTime() const { return m_dueTime; }
    PKTIMER Timer() const { return m_pTimer; }
    PKDPC Dpc() const { return m_pDpc; }

protected:
    // Cancels the timer and waits for a tick that is queued or running before it frees the
    // blocks; so it runs at passive level and never from OnTimer.
    ~COsTimer();
    template <class T>
    friend void OsDeleteObject(T* object, uint32_t flags);

private:
    static void Tick(PKDPC dpc, PVOID context, PVOID, PVOID);

    int64_t m_dueTime;
    uint64_t m_nTicks;
    uint32_t m_nBusy;
    PKTIMER m_pTimer;
    PKDPC m_pDpc;
    uint32_t m_bRunning;
    uint32_t m_nPeriod;
};

// A one-shot timer: each Start fires it once. Its ticks are not guarded against overlapping.
class COsOneShotTimer
{
public:
    explicit COsOneShotTimer(uint32_t delayMs);
    COsOneShotTimer(const COsOneShotTimer&) = delete;
    COsOneShotTimer& operator=(const COsOneShotTimer&) = delete;

    virtual void DeletingDestructor(uint32_t flags);  // 0
    virtual void OnTimer();                           // 1

    // Answers whether it was set already.
    bool Start();

    uint64_t TickCount() const { return __atomic_load_n(&m_nTicks, __ATOMIC_RELAXED); }
    int64_t DueTime() const { return m_dueTime; }
    PKTIMER Timer() const { return m_pTimer; }
    PKDPC Dpc() const { return m_pDpc; }

protected:
    // As the cyclic timer's.
    ~COsOneShotTimer();
    template <class T>
    friend void OsDeleteObject(T* object, uint32_t flags);

private:
    static void Tick(PKDPC dpc, PVOID context, PVOID, PVOID);

    int64_t m_dueTime;
    PKTIMER m_pTimer;
    PKDPC m_pDpc;
    uint64_t m_nTicks;
};
