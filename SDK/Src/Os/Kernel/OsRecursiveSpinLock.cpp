#include "OsRecursiveSpinLock.h"

void COsRecursiveSpinLock::Init()
{
    KeInitializeSpinLock(&m_lock);
    m_savedIrql = 0;
    m_recursion = 0;
    m_owner = nullptr;
    m_waiters = 0;
}

// Another processor may read the owner while it changes; only the owner itself ever finds its
// own thread there, so a relaxed read decides correctly.
void COsRecursiveSpinLock::Acquire()
{
    PKTHREAD self = KeGetCurrentThread();
    if (__atomic_load_n(&m_owner, __ATOMIC_RELAXED) == self)
    {
        ++m_recursion;
        return;
    }
    __atomic_add_fetch(&m_waiters, 1, __ATOMIC_RELAXED);
    // The old level goes into the lock only once the lock is held: the holder reads it there.
    KIRQL old;
    KeAcquireSpinLock(&m_lock, &old);
    m_savedIrql = old;
    __atomic_sub_fetch(&m_waiters, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&m_owner, self, __ATOMIC_RELAXED);
}

void COsRecursiveSpinLock::Release()
{
    if (m_recursion != 0)
    {
        --m_recursion;
        return;
    }
    __atomic_store_n(&m_owner, static_cast<PKTHREAD>(nullptr), __ATOMIC_RELAXED);
    KeReleaseSpinLock(&m_lock, m_savedIrql);
}

PKTHREAD COsRecursiveSpinLock::Owner() const { return __atomic_load_n(&m_owner, __ATOMIC_RELAXED); }

uint32_t COsRecursiveSpinLock::WaiterCount() const { return __atomic_load_n(&m_waiters, __ATOMIC_RELAXED); }
