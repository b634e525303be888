// Interrupt request level, spin locks, named events and waits of the kernel stand-in.
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
thread_local KIRQL CurrentIrql = PASSIVE_LEVEL;

// The kernel's side of a named event; the KEVENT handed out is its first member.
struct EventObject
{
    KEVENT event{};
    std::u16string name;
    bool signalled = true;
    size_t handles = 0;
};

struct State
{
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::u16string, std::unique_ptr<EventObject>> events;
    std::map<HANDLE, EventObject*> handles;
    uintptr_t lastHandle = 0;
    Detail::CCallFailure creationFailure;
    std::vector<std::u16string> namesAsked;
    std::vector<WaitRecord> waits;
};

State& S()
{
    static State* state = new State();
    return *state;
}

// Caller holds the lock.
EventObject* FindEvent(PVOID object)
{
    for (auto& entry : S().events)
        if (&entry.second->event == object)
            return entry.second.get();
    return nullptr;
}

std::string Narrow(const std::u16string& text)
{
    std::string narrow;
    for (char16_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}
}  // namespace

void SetCurrentIrql(KIRQL irql) { CurrentIrql = irql; }

std::vector<WaitRecord> Waits() { return Detail::UnderLock(S(), [&] { return S().waits; }); }

std::vector<std::u16string> EventNamesAsked() { return Detail::UnderLock(S(), [&] { return S().namesAsked; }); }

size_t OpenHandleCount() { return Detail::UnderLock(S(), [&] { return S().handles.size(); }); }

bool IsHandleOpen(HANDLE handle) { return Detail::UnderLock(S(), [&] { return S().handles.count(handle) != 0; }); }

bool IsEventSignalled(PKEVENT event)
{
    std::lock_guard<std::mutex> guard(S().lock);
    EventObject* object = FindEvent(event);
    return object != nullptr && object->signalled;
}

void FailNthEventCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().creationFailure.FailNth(nth);
}

namespace Detail
{
void RequireIrqlAtMost(KIRQL highest, const char* routine)
{
    if (CurrentIrql <= highest)
        return;
    char text[128];
    std::snprintf(text, sizeof text, "%s called at IRQL %d (at most %d allowed)", routine, CurrentIrql, highest);
    ReportFault(text);
}

bool RefuseAboveIrql(KIRQL highest, const char* routine)
{
    if (CurrentIrql <= highest)
        return false;
    RequireIrqlAtMost(highest, routine);
    return true;
}

void ResetDispatcher()
{
    CurrentIrql = PASSIVE_LEVEL;
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& entry : S().handles)
            faults.push_back("handle of event \"" + Narrow(entry.second->name) + "\" left open");
        S().handles.clear();
        S().events.clear();
        S().lastHandle = 0;
        S().creationFailure.FailNth(0);
        S().namesAsked.clear();
        S().waits.clear();
    }
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

KIRQL KeGetCurrentIrql() { return CurrentIrql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
    if (newIrql < CurrentIrql)
        HcPlatform::ReportFault("KeRaiseIrql to a lower level");
    *oldIrql = CurrentIrql;
    CurrentIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql)
{
    if (newIrql > CurrentIrql)
        HcPlatform::ReportFault("KeLowerIrql to a higher level");
    CurrentIrql = newIrql;
}

void KeInitializeSpinLock(PKSPIN_LOCK spinLock) { *spinLock = 0; }

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
{
    if (CurrentIrql != DISPATCH_LEVEL)
        HcPlatform::ReportFault("KeAcquireSpinLockAtDpcLevel below dispatch level");
    KSPIN_LOCK expected = 0;
    while (!__atomic_compare_exchange_n(spinLock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    {
        expected = 0;
        std::this_thread::yield();
    }
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock)
{
    if (CurrentIrql != DISPATCH_LEVEL)
        HcPlatform::ReportFault("KeReleaseSpinLockFromDpcLevel below dispatch level");
    if (__atomic_exchange_n(spinLock, 0, __ATOMIC_RELEASE) == 0)
        HcPlatform::ReportFault("release of a spin lock that is not held");
}

void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql)
{
    HcPlatform::Kernel::Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    KeAcquireSpinLockAtDpcLevel(spinLock);
}

void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql)
{
    KeReleaseSpinLockFromDpcLevel(spinLock);
    KeLowerIrql(newIrql);
}

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source)
{
    size_t length = 0;
    if (source != nullptr)
        while (source[length] != 0)
            ++length;
    destination->Length = static_cast<USHORT>(length * 2);
    destination->MaximumLength = static_cast<USHORT>(source != nullptr ? length * 2 + 2 : 0);
    destination->Buffer = const_cast<PWCH>(source);
}

PKEVENT IoCreateSynchronizationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle)
{
    HcPlatform::Kernel::Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateSynchronizationEvent");
    std::u16string name(eventName->Buffer, eventName->Length / 2);
    std::lock_guard<std::mutex> guard(S().lock);
    S().namesAsked.push_back(name);
    if (S().creationFailure.CountCall())
        return nullptr;
    std::unique_ptr<EventObject>& slot = S().events[name];
    if (!slot)
    {
        slot.reset(new EventObject());
        slot->name = name;
    }
    ++slot->handles;
    HANDLE handle = reinterpret_cast<HANDLE>(S().lastHandle += 4);
    S().handles[handle] = slot.get();
    *eventHandle = handle;
    return &slot->event;
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN)
{
    std::lock_guard<std::mutex> guard(S().lock);
    EventObject* object = FindEvent(event);
    if (object == nullptr)
    {
        HcPlatform::ReportFault("KeSetEvent of an unknown event");
        return 0;
    }
    LONG previous = object->signalled ? 1 : 0;
    object->signalled = true;
    S().changed.notify_all();
    return previous;
}

void KeClearEvent(PKEVENT event)
{
    std::lock_guard<std::mutex> guard(S().lock);
    EventObject* object = FindEvent(event);
    if (object == nullptr)
        HcPlatform::ReportFault("KeClearEvent of an unknown event");
    else
        object->signalled = false;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout)
{
    if (CurrentIrql > APC_LEVEL && (timeout == nullptr || timeout->QuadPart != 0))
        HcPlatform::ReportFault("KeWaitForSingleObject with a timeout above APC level");
    std::unique_lock<std::mutex> guard(S().lock);
    WaitRecord record{object, waitReason, waitMode, alertable, timeout != nullptr, timeout ? timeout->QuadPart : 0,
                      STATUS_SUCCESS};
    EventObject* event = FindEvent(object);
    if (event == nullptr)
    {
        HcPlatform::ReportFault("KeWaitForSingleObject on an unknown object");
        record.status = STATUS_INVALID_HANDLE;
    }
    else if (timeout == nullptr)
    {
        S().changed.wait(guard, [&] { return event->signalled; });
        event->signalled = false;
    }
    else if (event->signalled)
    {
        event->signalled = false;
    }
    else
    {
        record.status = STATUS_TIMEOUT;
    }
    S().waits.push_back(record);
    return record.status;
}

NTSTATUS ZwClose(HANDLE handle)
{
    HcPlatform::Kernel::Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().handles.find(handle);
    if (it == S().handles.end() && HcPlatform::Kernel::Detail::CloseKeyHandle(handle))
        return STATUS_SUCCESS;
    if (it == S().handles.end())
    {
        HcPlatform::ReportFault("ZwClose of a handle that is not open");
        return STATUS_INVALID_HANDLE;
    }
    EventObject* event = it->second;
    S().handles.erase(it);
    if (--event->handles == 0)
        S().events.erase(event->name);
    return STATUS_SUCCESS;
}
