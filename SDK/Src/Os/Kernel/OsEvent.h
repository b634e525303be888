// Events and waits of the kernel OS layer. Every wait is an alertable kernel-mode wait of the
// executive and answers OS_WAIT_SIGNALLED, OS_WAIT_TIMED_OUT or OS_WAIT_FAILED (alerted, an APC
// delivered, no event). Timeouts in milliseconds are exact up to 429496 ms and wrap beyond.
#pragma once

#include <cstdint>

#include <ntddk.h>

constexpr uint32_t OS_WAIT_SIGNALLED = 0;
constexpr uint32_t OS_WAIT_TIMED_OUT = 1;
constexpr uint32_t OS_WAIT_FAILED = 2;

uint32_t OsWaitResult(NTSTATUS status);

// A named synchronization event (auto reset): objects of one name share the event. It starts
// cleared. A name that cannot be converted or has no event gives an invalid object, whose Set
// and Reset do nothing and whose waits answer OS_WAIT_FAILED; so does a closed one.
class COsNamedEvent
{
public:
    // A multibyte name (ANSI code page) or a wide one; null names no event.
    explicit COsNamedEvent(const char* name);
    explicit COsNamedEvent(const WCHAR* name);

    bool IsValid() const { return m_hEvent != nullptr && m_pEvent != nullptr; }
    void Set();
    void Reset();
    // 0 ms tests the event without waiting.
    uint32_t Wait(uint32_t milliseconds);
    // Without a timeout; answers OS_WAIT_SIGNALLED or OS_WAIT_FAILED.
    uint32_t Wait();
    // Closes the handle; the object is invalid from then on.
    void Close();

    HANDLE Handle() const { return m_hEvent; }
    PKEVENT Event() const { return m_pEvent; }

private:
    void Open(UNICODE_STRING* name);

    HANDLE m_hEvent = nullptr;
    PKEVENT m_pEvent = nullptr;
};

// An unnamed event in the object itself: a notification event (manual reset) or a
// synchronization event, not signalled when made. Before Create, Set and Reset do nothing and
// waits answer OS_WAIT_FAILED.
class COsEvent
{
public:
    COsEvent(uint32_t create, uint32_t manualReset);
    // Answers 1; an event made already stays as it is.
    uint32_t Create(uint32_t manualReset);
    uint32_t IsValid() const { return m_bCreated; }
    // Answers the previous state (1 signalled).
    LONG Set();
    void Reset();
    uint32_t Wait(uint32_t milliseconds);
    uint32_t Wait();

    PKEVENT Event() { return &m_event; }

private:
    KEVENT m_event;
    uint32_t m_bCreated;
};

// A wait on any dispatcher object (event, thread, mutex, timer). Here 0 ms waits without limit.
uint32_t OsWaitForObject(void* object, uint32_t milliseconds);
