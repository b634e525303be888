// Named events of the CE OS layer (auto reset, not signalled when made). Waits answer the raw CE
// result: 0 signalled, 0x102 timed out, 0xFFFFFFFF failure or no event.
#pragma once

#include <cstdint>

#include <windows.h>

// Room for an event name in UTF-16 units, terminator included.
constexpr int OS_EVENT_NAME_UNITS = 260;

class COsNamedEvent
{
public:
    // A multibyte name in the system code page, or null for an unnamed event. A name that does
    // not convert (or does not fit the name buffer) gives no event.
    explicit COsNamedEvent(const char* name);
    explicit COsNamedEvent(const WCHAR* name);

    bool IsValid() const { return m_hEvent != nullptr; }
    DWORD Wait(DWORD milliseconds);
    DWORD Wait() { return Wait(INFINITE); }
    void Set();
    void Reset();
    // Closes the handle but keeps it in the object: the event must not be used afterwards.
    void Close();

    HANDLE Handle() const { return m_hEvent; }

private:
    HANDLE m_hEvent = nullptr;
};
