/*
 * Wraps one Win32 event handle: a constructor or Create fills it, and the shared base waits on it,
 * signals it, resets it and closes it. A handle that could not be made stays null, and the base's
 * operations test for that before calling the system. No destructor closes the handle, so its
 * owner must call Close, and only once.
 */
#include "OsEvent.h"

#include <cstring>

DWORD COsEventHandle::Wait(DWORD milliseconds)
{
    if (m_hEvent == nullptr)
        return WAIT_FAILED;
    return WaitForSingleObject(m_hEvent, milliseconds);
}

void COsEventHandle::Set()
{
    if (m_hEvent != nullptr)
        SetEvent(m_hEvent);
}

void COsEventHandle::Reset()
{
    if (m_hEvent != nullptr)
        ResetEvent(m_hEvent);
}

void COsEventHandle::Close()
{
    if (m_hEvent != nullptr)
        CloseHandle(m_hEvent);
}

COsNamedEvent::COsNamedEvent(const char* name)
{
    if (name == nullptr)
    {
        m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        return;
    }
    // One unit stays free for the terminator.
    WCHAR wide[OS_EVENT_NAME_UNITS] = {};
    size_t length = std::strlen(name);
    if (length > 0x7FFFFFFF)
        return;
    // The length passed leaves out the terminator, so the zero fill of the buffer ends the name.
    // An empty name converts nothing, answers 0 and so gives no event.
    if (MultiByteToWideChar(CP_ACP, 0, name, static_cast<int>(length), wide, OS_EVENT_NAME_UNITS - 1) == 0)
        return;
    m_hEvent = CreateEventW(nullptr, FALSE, FALSE, wide);
}

COsNamedEvent::COsNamedEvent(const WCHAR* name) { m_hEvent = CreateEventW(nullptr, FALSE, FALSE, name); }

COsEvent::COsEvent(uint32_t create, uint32_t manualReset)
{
    if (create != 0)
        Create(manualReset);
}

uint32_t COsEvent::Create(uint32_t manualReset)
{
    // An event made before is kept with its reset mode, whatever the flag says now.
    if (m_hEvent != nullptr)
        return 1;
    m_hEvent = CreateEventW(nullptr, (manualReset & 1) != 0 ? TRUE : FALSE, FALSE, nullptr);
    return m_hEvent != nullptr ? 1 : 0;
}
