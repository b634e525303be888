// Events of the CE OS layer. Waits answer the raw CE result: 0 signalled, 0x102 timed out,
// 0xFFFFFFFF failure or no event. Close keeps the handle in the object, so an event must not be
// used after it.
#pragma once

#include <cstdint>

#include <windows.h>

// Room for an event name in UTF-16 units, terminator included.
constexpr int OS_EVENT_NAME_UNITS = 260;

// What both event classes do with their one handle; without one, Set and Reset do nothing.
class COsEventHandle
{
public:
    DWORD Wait(DWORD milliseconds);
    DWORD Wait() { return Wait(INFINITE); }
    void Set();
    void Reset();
    void Close();

    HANDLE Handle() const { return m_hEvent; }

protected:
    HANDLE m_hEvent = nullptr;
};

// A named event (auto reset, not signalled when made); objects of one name share it.
class COsNamedEvent : public COsEventHandle
{
public:
    // A multibyte name in the system code page, or null for an unnamed event. A name that does
    // not convert (or does not fit the name buffer) gives no event.
    explicit COsNamedEvent(const char* name);
    explicit COsNamedEvent(const WCHAR* name);

    bool IsValid() const { return m_hEvent != nullptr; }
};

// An unnamed event, made by the constructor or later by Create.
class COsEvent : public COsEventHandle
{
public:
    COsEvent(uint32_t create, uint32_t manualReset);
    // Bit 0 of the flag makes a manual-reset event; answers 1 with an event (also one made
    // before), else 0.
    uint32_t Create(uint32_t manualReset);
    uint32_t IsValid() const { return m_hEvent != nullptr ? 1 : 0; }
};
