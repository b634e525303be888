/*
 * Disables interrupts on the calling processor before trying for a lock and restores them after
 * letting it go, so that an interrupt there cannot spin on a lock its own processor holds. The
 * state the winner found is kept in the lock and belongs to the holder from Acquire to Release.
 * Init must run before the first Acquire.
 */
#include "IrqSpinLock.h"

#include <cstddef>

#include <ntddk.h>

namespace
{
uint64_t InterruptState() { return __readeflags() & EFLAGS_INTERRUPT_FLAG; }

void RestoreInterrupts(uint64_t state)
{
    if ((state & EFLAGS_INTERRUPT_FLAG) != 0)
        _enable();
}
}  // namespace

void IrqSpinLock::CheckLayout()
{
    static_assert(offsetof(IrqSpinLock, m_nLock) == 0 && offsetof(IrqSpinLock, m_nSavedState) == 8 &&
                      sizeof(IrqSpinLock) == 16,
                  "spin lock: u32 lock word, u64 saved interrupt state");
}

void IrqSpinLock::Init()
{
    m_nLock.store(0, std::memory_order_relaxed);
    m_nSavedState = 0;
}

void IrqSpinLock::Acquire()
{
    // Read before _disable, after which the flag would read as disabled whatever the caller had.
    uint64_t state = InterruptState();
    _disable();
    while (m_nLock.exchange(1, std::memory_order_acquire) != 0)
    {
        // Pending interrupts get in here, so the state is read afresh before the next attempt.
        RestoreInterrupts(state);
        YieldProcessor();
        state = InterruptState();
        _disable();
    }
    // Stored only once the lock is owned; a waiter storing it earlier would overwrite the holder's
    // state.
    m_nSavedState = state;
}

uint32_t IrqSpinLock::Release()
{
    // Taken out before the lock word is freed, as the next holder may store its own state at once.
    uint64_t state = m_nSavedState;
    m_nSavedState = 0;
    uint32_t previous = m_nLock.exchange(0, std::memory_order_release);
    RestoreInterrupts(state);
    return previous;
}

uint32_t IrqSpinLock::ReleaseIfHeld() { return m_nLock.load(std::memory_order_relaxed) != 0 ? Release() : 0; }

void IrqTicketLock::CheckLayout()
{
    static_assert(offsetof(IrqTicketLock, m_nSavedState) == 0 && offsetof(IrqTicketLock, m_nServing) == 8 &&
                      offsetof(IrqTicketLock, m_nNext) == offsetof(IrqTicketLock, m_nServing) + 64,
                  "ticket lock: saved state, now serving, next ticket 64 bytes further");
}

IrqTicketLock* IrqTicketLock::Init()
{
    m_nSavedState.store(0, std::memory_order_relaxed);
    m_nServing.store(1, std::memory_order_relaxed);
    m_nNext.store(0, std::memory_order_release);
    return this;
}

uint32_t IrqTicketLock::Acquire()
{
    uint64_t state = InterruptState();
    _disable();
    // fetch_add gives the old count: the first draw is 0 + 1 = 1, the number Init serves.
    uint32_t ticket = m_nNext.fetch_add(1, std::memory_order_relaxed) + 1;
    while (m_nServing.load(std::memory_order_acquire) != ticket)
        YieldProcessor();
    m_nSavedState.store(state, std::memory_order_release);
    return ticket;
}

uint64_t IrqTicketLock::Release()
{
    uint64_t state = m_nSavedState.load(std::memory_order_relaxed);
    m_nSavedState.store(0, std::memory_order_relaxed);
    m_nServing.fetch_add(1, std::memory_order_release);
    RestoreInterrupts(state);
    return state;
}
