/*
 * Wraps kernel events in two forms, one shared by name and one held in the object, and reduces the
 * result of a wait to three answers. Both constructors of the named form end in Open, which fills
 * the handle and the event pointer together, and the other methods test those fields before they
 * touch the event. Timed waits pass through WaitFor and unlimited ones through WaitForEver, except
 * that OsWaitForObject makes its own unlimited wait for 0 ms.
 */
#include "OsEvent.h"

#include <cstring>

#include "OsInterval.h"
#include "OsMem.h"

namespace
{
// Texts whose UTF-16 bytes still fit a USHORT length.
constexpr uint64_t kLongestName = 0x7FFE;

uint32_t WaitFor(void* object, uint32_t milliseconds)
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = OsRelativeIntervalMs(milliseconds);
    return OsWaitResult(KeWaitForSingleObject(object, Executive, KernelMode, 1, &timeout));
}

// Without a timeout anything but success is a failure, STATUS_TIMEOUT included.
uint32_t WaitForEver(void* object)
{
    return KeWaitForSingleObject(object, Executive, KernelMode, 1, nullptr) == STATUS_SUCCESS ? OS_WAIT_SIGNALLED
                                                                                              : OS_WAIT_FAILED;
}
}  // namespace

uint32_t OsWaitResult(NTSTATUS status)
{
    // The codes are compared one by one because NT_SUCCESS also accepts STATUS_TIMEOUT,
    // STATUS_ALERTED and STATUS_USER_APC, which must not count as signalled.
    if (status == STATUS_SUCCESS)
        return OS_WAIT_SIGNALLED;
    return status == STATUS_TIMEOUT ? OS_WAIT_TIMED_OUT : OS_WAIT_FAILED;
}

COsNamedEvent::COsNamedEvent(const char* name)
{
    if (name == nullptr)
        return;
    uint64_t length = std::strlen(name);
    if (length > kLongestName)
        return;
    // The terminator is included: the longest name, 0x7FFE characters, needs 0xFFFE bytes, while
    // one more would make 0x10000 and become 0 in the USHORT below.
    uint64_t bytes = 2 * (length + 1);
    WCHAR* wide = static_cast<WCHAR*>(ExAllocatePoolWithTag(NonPagedPool, bytes, OS_POOL_TAG));
    if (wide == nullptr)
        return;
    std::memset(wide, 0, static_cast<size_t>(bytes));
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, name);
    // The conversion is told not to allocate, so it writes into this buffer and fails if the
    // buffer is too small.
    UNICODE_STRING text{0, static_cast<USHORT>(bytes), wide};
    if (NT_SUCCESS(RtlAnsiStringToUnicodeString(&text, &ansi, 0)))
        Open(&text);
    ExFreePoolWithTag(wide, OS_POOL_TAG);
}

COsNamedEvent::COsNamedEvent(const WCHAR* name)
{
    if (name == nullptr)
        return;
    // Counting stops at the limit, before RtlInitUnicodeString has to express the length in 16
    // bits.
    uint64_t length = 0;
    while (name[length] != 0)
        if (++length > kLongestName)
            return;
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    Open(&text);
}

void COsNamedEvent::Open(UNICODE_STRING* name)
{
    // A new event is created signalled, hence the clear. Opening an event that already exists
    // clears it as well, so a signal pending there is lost.
    m_pEvent = IoCreateSynchronizationEvent(name, &m_hEvent);
    if (m_pEvent != nullptr)
        KeClearEvent(m_pEvent);
    else
        m_hEvent = nullptr;
}

void COsNamedEvent::Set()
{
    if (IsValid())
        KeSetEvent(m_pEvent, 0, 0);
}

void COsNamedEvent::Reset()
{
    if (m_pEvent != nullptr)
        KeClearEvent(m_pEvent);
}

uint32_t COsNamedEvent::Wait(uint32_t milliseconds)
{
    return IsValid() ? WaitFor(m_pEvent, milliseconds) : OS_WAIT_FAILED;
}

uint32_t COsNamedEvent::Wait() { return IsValid() ? WaitForEver(m_pEvent) : OS_WAIT_FAILED; }

// The event goes with its last handle: an object that kept the pointer would touch freed
// memory, so both fields are cleared.
void COsNamedEvent::Close()
{
    if (!IsValid())
        return;
    ZwClose(m_hEvent);
    m_hEvent = nullptr;
    m_pEvent = nullptr;
}

COsEvent::COsEvent(uint32_t create, uint32_t manualReset) : m_event{}, m_bCreated(0)
{
    if (create != 0)
        Create(manualReset);
}

uint32_t COsEvent::Create(uint32_t manualReset)
{
    // Initialising again would reset the wait list under threads already waiting, so a second call
    // ignores manualReset.
    if (m_bCreated == 0)
    {
        KeInitializeEvent(&m_event, manualReset != 0 ? NotificationEvent : SynchronizationEvent, 0);
        m_bCreated = 1;
    }
    return 1;
}

LONG COsEvent::Set() { return m_bCreated != 0 ? KeSetEvent(&m_event, 0, 0) : 0; }

void COsEvent::Reset()
{
    if (m_bCreated != 0)
        KeClearEvent(&m_event);
}

uint32_t COsEvent::Wait(uint32_t milliseconds)
{
    return m_bCreated != 0 ? WaitFor(&m_event, milliseconds) : OS_WAIT_FAILED;
}

uint32_t COsEvent::Wait() { return m_bCreated != 0 ? WaitForEver(&m_event) : OS_WAIT_FAILED; }

uint32_t OsWaitForObject(void* object, uint32_t milliseconds)
{
    return milliseconds == 0 ? OsWaitResult(KeWaitForSingleObject(object, Executive, KernelMode, 1, nullptr))
                             : WaitFor(object, milliseconds);
}
