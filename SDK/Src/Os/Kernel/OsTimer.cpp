#include "OsTimer.h"

#include "OsInterval.h"

// vptr, due time, ticks, busy count, timer, DPC, running flag, period.
static_assert(sizeof(COsTimer) == 56, "layout of the cyclic timer");
// vptr, due time, timer, DPC, ticks.
static_assert(sizeof(COsOneShotTimer) == 40, "layout of the one-shot timer");

namespace
{
// Both blocks or neither.
void TakeBlocks(PKTIMER* timer, PKDPC* dpc, PKDEFERRED_ROUTINE routine, void* context)
{
    *timer = static_cast<PKTIMER>(ExAllocatePoolWithTag(NonPagedPool, OS_TIMER_BLOCK_SIZE, OS_POOL_TAG));
    *dpc = static_cast<PKDPC>(ExAllocatePoolWithTag(NonPagedPool, OS_TIMER_BLOCK_SIZE, OS_POOL_TAG));
    if (*timer == nullptr || *dpc == nullptr)
    {
        if (*timer != nullptr)
            ExFreePoolWithTag(*timer, OS_POOL_TAG);
        if (*dpc != nullptr)
            ExFreePoolWithTag(*dpc, OS_POOL_TAG);
        *timer = nullptr;
        *dpc = nullptr;
        return;
    }
    KeInitializeTimer(*timer);
    KeInitializeDpc(*dpc, routine, context);
}

// A tick may be queued or running on another processor even after the cancel: the blocks go
// only once no DPC is left anywhere.
void GiveBlocksBack(PKTIMER* timer, PKDPC* dpc)
{
    KeFlushQueuedDpcs();
    ExFreePoolWithTag(*timer, OS_POOL_TAG);
    ExFreePoolWithTag(*dpc, OS_POOL_TAG);
    *timer = nullptr;
    *dpc = nullptr;
}

LARGE_INTEGER Due(int64_t dueTime)
{
    LARGE_INTEGER due;
    due.QuadPart = dueTime;
    return due;
}
}  // namespace

COsTimer::COsTimer(uint32_t periodMs, uint32_t start)
    : m_dueTime(OsTimerDueTime(periodMs)),
      m_nTicks(0),
      m_nBusy(0),
      m_pTimer(nullptr),
      m_pDpc(nullptr),
      m_bRunning(0),
      m_nPeriod(periodMs)
{
    TakeBlocks(&m_pTimer, &m_pDpc, Tick, this);
    if (start != 0)
        Start();
}

COsTimer::~COsTimer()
{
    if (m_pTimer == nullptr)
        return;
    Stop();
    GiveBlocksBack(&m_pTimer, &m_pDpc);
}

void COsTimer::DeletingDestructor(uint32_t flags) { OsDeleteObject(this, flags); }

void COsTimer::OnTimer() {}

bool COsTimer::Start()
{
    if (m_pTimer == nullptr)
        return false;
    // Running from here on, so that Stop and the destructor cancel it.
    m_bRunning = 1;
    return KeSetTimerEx(m_pTimer, Due(m_dueTime), static_cast<LONG>(m_nPeriod), m_pDpc) != 0;
}

void COsTimer::StartIfStopped()
{
    if (m_pTimer == nullptr || m_bRunning != 0)
        return;
    KeSetTimerEx(m_pTimer, Due(m_dueTime), static_cast<LONG>(m_nPeriod), m_pDpc);
    m_bRunning = 1;
}

void COsTimer::Stop()
{
    if (m_pTimer == nullptr || m_bRunning == 0)
        return;
    KeCancelTimer(m_pTimer);
    m_bRunning = 0;
}

// The busy count is the guard: only the tick that raised it from 0 runs OnTimer.
void COsTimer::Tick(PKDPC, PVOID context, PVOID, PVOID)
{
    COsTimer* timer = static_cast<COsTimer*>(context);
    if (__atomic_fetch_add(&timer->m_nBusy, 1, __ATOMIC_ACQUIRE) != 0)
    {
        __atomic_sub_fetch(&timer->m_nBusy, 1, __ATOMIC_RELEASE);
        return;
    }
    timer->OnTimer();
    __atomic_store_n(&timer->m_nTicks, timer->m_nTicks + 1, __ATOMIC_RELAXED);
    __atomic_sub_fetch(&timer->m_nBusy, 1, __ATOMIC_RELEASE);
}

COsOneShotTimer::COsOneShotTimer(uint32_t delayMs)
    : m_dueTime(OsTimerDueTime(delayMs)), m_pTimer(nullptr), m_pDpc(nullptr), m_nTicks(0)
{
    TakeBlocks(&m_pTimer, &m_pDpc, Tick, this);
}

COsOneShotTimer::~COsOneShotTimer()
{
    if (m_pTimer == nullptr)
        return;
    KeCancelTimer(m_pTimer);
    GiveBlocksBack(&m_pTimer, &m_pDpc);
}

void COsOneShotTimer::DeletingDestructor(uint32_t flags) { OsDeleteObject(this, flags); }

void COsOneShotTimer::OnTimer() {}

bool COsOneShotTimer::Start()
{
    if (m_pTimer == nullptr)
        return false;
    return KeSetTimer(m_pTimer, Due(m_dueTime), m_pDpc) != 0;
}

void COsOneShotTimer::Tick(PKDPC, PVOID context, PVOID, PVOID)
{
    COsOneShotTimer* timer = static_cast<COsOneShotTimer*>(context);
    timer->OnTimer();
    __atomic_add_fetch(&timer->m_nTicks, 1, __ATOMIC_RELAXED);
}
