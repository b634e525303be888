// Spin locks of the kernel build that keep interrupts disabled on the holder's processor while
// it holds them. IrqSpinLock lets pending interrupts in between its attempts; IrqTicketLock
// serves its waiters strictly in the order they drew their tickets and keeps interrupts
// disabled while they wait. Holders must not block, allocate or wait.
#pragma once

#include <atomic>
#include <cstdint>

class IrqSpinLock
{
public:
    void Init();
    void Acquire();
    // The lock word before (1 when it was held).
    uint32_t Release();
    // 0 for a free lock, which is left alone; else as Release.
    uint32_t ReleaseIfHeld();

    uint32_t LockWord() const { return m_nLock.load(std::memory_order_relaxed); }

private:
    static void CheckLayout();

    std::atomic<uint32_t> m_nLock;  // 0 free, 1 held
    // The interrupt-enable flag (EFLAGS_INTERRUPT_FLAG) as it was before the holder took the
    // lock; 0 while free.
    uint64_t m_nSavedState;
};

class IrqTicketLock
{
public:
    // Serving 1, next 0: the first ticket drawn is 1. Answers the lock.
    IrqTicketLock* Init();
    // The now-serving number reached: the caller's ticket.
    uint32_t Acquire();
    // The saved interrupt state.
    uint64_t Release();

    uint32_t Serving() const { return m_nServing.load(std::memory_order_acquire); }
    uint32_t NextTicket() const { return m_nNext.load(std::memory_order_acquire); }

private:
    static void CheckLayout();

    std::atomic<uint64_t> m_nSavedState;
    std::atomic<uint32_t> m_nServing;
    // The two counters lie on different cache lines.
    [[maybe_unused]] uint8_t m_padding[60];
    std::atomic<uint32_t> m_nNext;
};
