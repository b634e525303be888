// A lock for a few instructions: the decisive steps of the OP lock count. Nothing that can
// block or call out runs while it is held.
#pragma once

#include <atomic>

class CHcSpinLock
{
public:
    void Lock() noexcept
    {
        while (m_taken.exchange(true, std::memory_order_acquire))
        {
            while (m_taken.load(std::memory_order_relaxed))
            {
            }
        }
    }
    void Unlock() noexcept { m_taken.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_taken{false};
};

class CHcSpinGuard
{
public:
    explicit CHcSpinGuard(CHcSpinLock& lock) noexcept : m_lock(lock) { m_lock.Lock(); }
    ~CHcSpinGuard() { m_lock.Unlock(); }
    CHcSpinGuard(const CHcSpinGuard&) = delete;
    CHcSpinGuard& operator=(const CHcSpinGuard&) = delete;

private:
    CHcSpinLock& m_lock;
};
