// A spin lock that its owner may take again. The outer acquire raises to dispatch level and
// keeps the old level in the lock; only the outer release goes back to it.
#pragma once

#include <cstdint>

#include <ntddk.h>

// All zero when initialised, so a zero-initialised static needs no Init.
class COsRecursiveSpinLock
{
public:
    void Init();
    void Acquire();
    void Release();

    PKTHREAD Owner() const;
    uint32_t RecursionCount() const { return m_recursion; }
    // Threads spinning for the lock; informational only.
    uint32_t WaiterCount() const;

private:
    KSPIN_LOCK m_lock;
    KIRQL m_savedIrql;
    uint32_t m_recursion;
    PKTHREAD m_owner;
    uint32_t m_waiters;
};
