// Interrupt request level, spin locks and the dispatcher of the kernel stand-in: events, mutexes,
// timers with their DPCs, system threads, handles and waits.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"

// The kernel's thread object; the stand-in needs only its address.
struct KTHREAD
{
    int unused;
};

namespace HcPlatform
{
namespace Kernel
{
namespace
{
// The level is per thread: raising it on one thread leaves the others alone, and each thread
// starts at passive level.
thread_local KIRQL CurrentIrql = PASSIVE_LEVEL;
// Threads that the stand-in did not start are processors with a thread object of their own.
thread_local KTHREAD OwnThread;
// Set only by RunSystemThread. Null elsewhere, which makes KeGetCurrentThread fall back to
// OwnThread and makes PsTerminateSystemThread refuse.
thread_local PKTHREAD SystemThread = nullptr;

enum class Kind
{
    Event,
    Mutex,
    Thread,
    Timer,
};

// The kernel's side of a dispatcher object, kept aside by its address.
struct Object
{
    // The event initialisers rely on this default: they assign Object{} and never set the kind, so
    // another default would turn their events into something else.
    Kind kind = Kind::Event;
    bool signalled = false;
    bool autoReset = false;  // synchronization events
    // Mutex.
    PKTHREAD owner = nullptr;
    // 0 means free, and the owner counts only while this is above 0. Each satisfied wait by the
    // owner adds one and each KeReleaseMutex takes one away.
    uint32_t recursion = 0;
    // Timer.
    bool set = false;
    // Kept as the caller passed it. No clock compares against it; a timer expires when FireTimer
    // is called.
    int64_t dueTime = 0;
    // 0 is a one-shot timer, which FireTimer unsets as it expires. Any other value leaves the
    // timer set, ready to be fired again.
    LONG period = 0;
    PKDPC dpc = nullptr;
};

// A named event: the stand-in owns its memory; it ends with its last handle.
struct NamedEvent
{
    // Its address is both the key in State::objects and the pointer callers hold, so a NamedEvent
    // must stay in place while a handle is open.
    KEVENT event{};
    std::u16string name;
    size_t handles = 0;
};

// A system thread. Callers see the address of the first field, which is also its key in the thread
// and object maps. It is freed once the routine has ended and both handles and references are 0,
// whichever comes last.
struct ThreadObject
{
    KTHREAD thread{};
    bool running = true;
    // Reset forgot it while it still ran: it deletes itself when it ends.
    bool orphaned = false;
    size_t handles = 0;
    size_t references = 0;
    NTSTATUS exitStatus = STATUS_PENDING;
    KPRIORITY priority = 8;
};

// What KeInitializeDpc stored for a DPC address, with the number of its runs that FireTimer has
// begun and not yet finished.
struct Dpc
{
    PKDEFERRED_ROUTINE routine = nullptr;
    PVOID context = nullptr;
    uint32_t inFlight = 0;
};

// A reader-writer lock. Either one thread owns it exclusively, with a recursion count, or the map
// holds each sharing thread with its own count. A shared entry is erased when its count reaches 0,
// so an empty map means no readers.
struct Resource
{
    PKTHREAD exclusiveOwner = nullptr;
    uint32_t exclusiveCount = 0;
    std::map<PKTHREAD, uint32_t> shared;
};

// The flag tells which table the object belongs to: the system threads or the named events.
struct Handle
{
    const void* object;
    bool thread;
};

// Unwinds a system thread that ends itself.
struct ThreadTermination
{
    NTSTATUS status;
};

// All the shared state, guarded by the one lock. The one condition variable serves waits on
// objects, resources and the DPC flush alike, so changes must use notify_all: a single wake-up
// could go to a thread waiting for something else.
struct State
{
    std::mutex lock;
    std::condition_variable changed;
    std::map<const void*, Object> objects;
    std::map<std::u16string, std::unique_ptr<NamedEvent>> named;
    std::map<const void*, std::unique_ptr<ThreadObject>> threads;
    std::map<HANDLE, Handle> handles;
    std::map<const void*, Dpc> dpcs;
    std::map<const void*, Resource> resources;
    // The total over all DPCs, kept apart from Dpc::inFlight so that a flush still waits for a
    // routine whose DPC entry was forgotten while it ran.
    uint64_t dpcsInFlight = 0;
    uint64_t flushes = 0;
    uintptr_t lastHandle = 0;
    Detail::CCallFailure creationFailure;
    Detail::CCallFailure threadFailure;
    NTSTATUS threadFailureStatus = STATUS_SUCCESS;
    Detail::CCallFailure referenceFailure;
    NTSTATUS referenceFailureStatus = STATUS_SUCCESS;
    std::vector<std::u16string> namesAsked;
    std::vector<WaitRecord> waits;
    std::vector<TimerCall> timerCalls;
    uint32_t timedWaitLimitMs = 0;
    NTSTATUS injectedWaitStatus = STATUS_SUCCESS;
    uint64_t injectedWaits = 0;
};

// The state is allocated once and never destroyed, so a detached system thread that is still
// running at process exit can take the lock.
State& S()
{
    static State* state = new State();
    return *state;
}

std::string Narrow(const std::u16string& text)
{
    std::string narrow;
    for (char16_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

std::string Address(const void* at)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", at);
    return text;
}

// Caller holds the lock.
Object* Find(const void* object)
{
    auto it = S().objects.find(object);
    return it != S().objects.end() ? &it->second : nullptr;
}

// Caller holds the lock.
HANDLE NewHandle(const void* object, bool thread)
{
    // Handles step by 4 from 0, so the first is 4 and the next 8, and null is never given out.
    HANDLE handle = reinterpret_cast<HANDLE>(S().lastHandle += 4);
    S().handles[handle] = Handle{object, thread};
    return handle;
}

// Caller holds the lock. A thread object goes once nothing refers to it and it has ended.
void DropThreadIfUnused(ThreadObject* thread)
{
    if (thread->running || thread->handles != 0 || thread->references != 0)
        return;
    // The order matters: erasing from the thread map frees the object, and its address is still
    // needed as the key for the first erase.
    S().objects.erase(&thread->thread);
    S().threads.erase(&thread->thread);
}

// Caller holds the lock. Null for an address that is no system thread, such as the OwnThread of a
// thread started elsewhere.
ThreadObject* FindThread(const void* object)
{
    auto it = S().threads.find(object);
    return it != S().threads.end() ? it->second.get() : nullptr;
}

// Caller holds the lock.
bool IsReady(const Object& object, PKTHREAD me)
{
    // The owner always finds its mutex ready, which makes repeated acquisition by one thread
    // possible; any other thread needs the count at 0.
    if (object.kind == Kind::Mutex)
        return object.recursion == 0 || object.owner == me;
    return object.signalled;
}

// Caller holds the lock.
void Satisfy(Object& object, PKTHREAD me)
{
    // Takes what a successful wait consumes. Manual-reset events, timers and threads fall through
    // unchanged and stay signalled, so every waiter on them gets through. It must run under the
    // same hold of the lock as the IsReady check.
    if (object.kind == Kind::Mutex)
    {
        object.owner = me;
        ++object.recursion;
    }
    else if (object.kind == Kind::Event && object.autoReset)
    {
        object.signalled = false;
    }
}

// Body of the host thread behind a system thread. It runs the routine, turns a plain return into
// STATUS_SUCCESS or a ThreadTermination into its status, then publishes the end under the lock and
// wakes the waiters.
void RunSystemThread(ThreadObject* thread, PKSTART_ROUTINE routine, PVOID context)
{
    SystemThread = &thread->thread;
    NTSTATUS status = STATUS_SUCCESS;
    try
    {
        routine(context);
    }
    catch (const ThreadTermination& termination)
    {
        status = termination.status;
    }
    if (CurrentIrql != PASSIVE_LEVEL)
        ReportFault("a system thread ended above passive level");
    // PsCreateSystemThread holds this lock until the caller's handle is stored, so even a routine
    // that returns at once cannot publish its end before the creation is complete.
    std::lock_guard<std::mutex> guard(S().lock);
    thread->running = false;
    thread->exitStatus = status;
    // ResetDispatcher has already cleared the maps and given up ownership, so Find would answer
    // null here and nobody else would free the object.
    if (thread->orphaned)
    {
        delete thread;
        return;
    }
    // Signalling comes before the drop, which may free the object when no handle or reference is
    // left.
    Find(&thread->thread)->signalled = true;
    S().changed.notify_all();
    DropThreadIfUnused(thread);
}

// Timer calls of one kind, recorded with their answer.
BOOLEAN SetTimer(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc, TimerCall::Kind kind)
{
    // The IRQL is checked before the lock is taken. Both public routines come through here, and
    // the kind picks the name that a fault shows.
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, kind == TimerCall::Set ? "KeSetTimer" : "KeSetTimerEx");
    std::lock_guard<std::mutex> guard(S().lock);
    Object* object = Find(timer);
    BOOLEAN wasSet = 0;
    if (object == nullptr || object->kind != Kind::Timer)
        ReportFault("setting a timer that is not initialised");
    else if (dpc != nullptr && S().dpcs.count(dpc) == 0)
        ReportFault("setting a timer with a DPC that is not initialised");
    else
    {
        // The answer tells whether the timer was already set. Setting it again replaces due time,
        // period and DPC, and takes back the signal of an earlier expiry.
        wasSet = object->set ? 1 : 0;
        object->set = true;
        object->signalled = false;
        object->dueTime = dueTime.QuadPart;
        object->period = period;
        object->dpc = dpc;
    }
    // A refused call is recorded as well, with 0 as its answer.
    S().timerCalls.push_back(TimerCall{kind, timer, dueTime.QuadPart, period, dpc, wasSet});
    return wasSet;
}
}  // namespace

// Changes the calling thread's level without the direction checks of KeRaiseIrql and KeLowerIrql.
void SetCurrentIrql(KIRQL irql) { CurrentIrql = irql; }

std::vector<WaitRecord> Waits() { return Detail::UnderLock(S(), [&] { return S().waits; }); }

std::vector<std::u16string> EventNamesAsked() { return Detail::UnderLock(S(), [&] { return S().namesAsked; }); }

size_t OpenHandleCount() { return Detail::UnderLock(S(), [&] { return S().handles.size(); }); }

bool IsHandleOpen(HANDLE handle) { return Detail::UnderLock(S(), [&] { return S().handles.count(handle) != 0; }); }

// Only looks: a synchronization event stays signalled, where a wait would have reset it.
bool IsEventSignalled(PKEVENT event)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Object* object = Find(event);
    return object != nullptr && object->kind == Kind::Event && object->signalled;
}

void FailNthEventCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().creationFailure.FailNth(nth);
}

// Caps the real time a relative timed wait may take. At 0 such a wait checks the object once and
// answers at once. With a limit of 50, a wait for 1 second gives up after 50 ms.
void SetTimedWaitLimit(uint32_t milliseconds)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().timedWaitLimitMs = milliseconds;
}

// The next `count` waits, on whatever object and thread, answer `status` without blocking and
// without acquiring or resetting anything. They still appear in Waits().
void InjectWaitStatus(NTSTATUS status, uint64_t count)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().injectedWaitStatus = status;
    S().injectedWaits = count;
}

PKTHREAD MutexOwner(PKMUTEX mutex)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Object* object = Find(mutex);
    return object != nullptr && object->kind == Kind::Mutex && object->recursion != 0 ? object->owner : nullptr;
}

bool IsResourceLive(PERESOURCE resource)
{
    return Detail::UnderLock(S(), [&] { return S().resources.count(resource) != 0; });
}

bool IsTimerSet(PKTIMER timer)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Object* object = Find(timer);
    return object != nullptr && object->kind == Kind::Timer && object->set;
}

std::vector<TimerCall> TimerCalls() { return Detail::UnderLock(S(), [&] { return S().timerCalls; }); }

// Lets a timer expire now and runs its DPC routine on the calling thread before returning. False
// means that the timer is unknown or not set; true covers an expiry without a DPC too.
bool FireTimer(PKTIMER timer)
{
    Dpc dpc;
    PKDPC dpcObject = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Object* object = Find(timer);
        if (object == nullptr || object->kind != Kind::Timer || !object->set)
            return false;
        if (object->period == 0)
            object->set = false;
        object->signalled = true;
        S().changed.notify_all();
        dpcObject = object->dpc;
        auto it = dpcObject != nullptr ? S().dpcs.find(dpcObject) : S().dpcs.end();
        if (it == S().dpcs.end())
            return true;
        // Both counts rise before the lock is released, so a KeFlushQueuedDpcs on another thread
        // cannot slip in between the expiry and the routine.
        ++it->second.inFlight;
        ++S().dpcsInFlight;
        // The routine is called from this copy with the lock released. It may well set events or
        // timers, and each of those calls takes the same non-recursive lock.
        dpc = it->second;
    }
    KIRQL old = CurrentIrql;
    // A DPC routine runs at dispatch level. It must come back at that level too; the caller's own
    // level is then restored.
    CurrentIrql = DISPATCH_LEVEL;
    dpc.routine(dpcObject, dpc.context, nullptr, nullptr);
    if (CurrentIrql != DISPATCH_LEVEL)
        ReportFault("a DPC routine returned at another level than dispatch level");
    CurrentIrql = old;
    std::lock_guard<std::mutex> guard(S().lock);
    --S().dpcsInFlight;
    // Looked up afresh, because the entry may have been forgotten while the routine ran and the
    // old iterator would then dangle.
    auto it = S().dpcs.find(dpcObject);
    if (it != S().dpcs.end())
        --it->second.inFlight;
    // Wakes a KeFlushQueuedDpcs that waits for the total to reach 0.
    S().changed.notify_all();
    return true;
}

uint64_t DpcsInFlight() { return Detail::UnderLock(S(), [&] { return S().dpcsInFlight; }); }

uint64_t DpcFlushCount() { return Detail::UnderLock(S(), [&] { return S().flushes; }); }

size_t LiveThreadObjectCount() { return Detail::UnderLock(S(), [&] { return S().threads.size(); }); }

bool IsThreadRunning(PKTHREAD thread)
{
    std::lock_guard<std::mutex> guard(S().lock);
    ThreadObject* object = FindThread(thread);
    return object != nullptr && object->running;
}

// STATUS_PENDING as long as the thread runs, and STATUS_INVALID_HANDLE for an address that is no
// live thread object.
NTSTATUS ThreadExitStatus(PKTHREAD thread)
{
    std::lock_guard<std::mutex> guard(S().lock);
    ThreadObject* object = FindThread(thread);
    return object != nullptr ? object->exitStatus : STATUS_INVALID_HANDLE;
}

KPRIORITY ThreadPriority(PKTHREAD thread)
{
    std::lock_guard<std::mutex> guard(S().lock);
    ThreadObject* object = FindThread(thread);
    return object != nullptr ? object->priority : 0;
}

size_t ThreadReferenceCount(PKTHREAD thread)
{
    std::lock_guard<std::mutex> guard(S().lock);
    ThreadObject* object = FindThread(thread);
    return object != nullptr ? object->references : 0;
}

// The chosen creation answers `status` before any thread, object or handle is made, so there is
// nothing to clean up after it.
void FailNthThreadCreation(uint64_t nth, NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().threadFailure.FailNth(nth);
    S().threadFailureStatus = status;
}

void FailNthObjectReference(uint64_t nth, NTSTATUS status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().referenceFailure.FailNth(nth);
    S().referenceFailureStatus = status;
}

namespace Detail
{
// Only reports. The caller carries on once the report returns, so a routine that could not go on
// at the wrong level uses RefuseAboveIrql instead.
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

// Drops every event, mutex, timer, DPC and resource whose address lies in the block, the end
// excluded: a block at 0x1000 of 0x40 bytes covers 0x1000 to 0x103F, and an object at 0x1040
// stays. Without this, a later object at the same address would meet the old state.
void ForgetDispatcherMemory(const void* block, uint64_t size)
{
    const uint8_t* start = static_cast<const uint8_t*>(block);
    auto inside = [&](const void* at) {
        const uint8_t* address = static_cast<const uint8_t*>(at);
        return address >= start && address < start + size;
    };
    // Faults are gathered under the lock and reported after it is released, so the reporting never
    // runs with the lock held.
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (auto it = S().objects.begin(); it != S().objects.end();)
        {
            // Thread objects live in memory owned by State::threads and leave through
            // DropThreadIfUnused.
            if (!inside(it->first) || it->second.kind == Kind::Thread)
            {
                ++it;
                continue;
            }
            if (it->second.kind == Kind::Timer && it->second.set)
                faults.push_back("memory of timer " + Address(it->first) + " freed while the timer is set");
            if (it->second.kind == Kind::Mutex && it->second.recursion != 0)
                faults.push_back("memory of mutex " + Address(it->first) + " freed while it is held");
            // Erasing answers the next entry, so the loop advances here and must not step again.
            it = S().objects.erase(it);
        }
        for (auto it = S().dpcs.begin(); it != S().dpcs.end();)
        {
            if (!inside(it->first))
            {
                ++it;
                continue;
            }
            if (it->second.inFlight != 0)
                faults.push_back("memory of DPC " + Address(it->first) + " freed while the DPC is queued or running");
            it = S().dpcs.erase(it);
        }
        for (auto it = S().resources.begin(); it != S().resources.end();)
        {
            if (!inside(it->first))
            {
                ++it;
                continue;
            }
            // ExDeleteResourceLite removes the entry, so any resource still found here was not
            // deleted first; held or not, that is a fault.
            faults.push_back("memory of resource " + Address(it->first) + " freed before ExDeleteResourceLite");
            it = S().resources.erase(it);
        }
    }
    ReportAll(faults);
}

// Brings the dispatcher back to its starting state and reports what was left behind: open handles,
// running threads, references, set timers, held mutexes, live resources and running DPCs.
// Everything is inspected before anything is cleared, since the messages need the old entries.
void ResetDispatcher()
{
    // Resets the calling thread's level only; the level is thread-local.
    CurrentIrql = PASSIVE_LEVEL;
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& entry : S().handles)
        {
            if (entry.second.thread)
                faults.push_back("handle of thread object " + Address(entry.second.object) + " left open");
            else
                for (const auto& named : S().named)
                    if (&named.second->event == entry.second.object)
                        faults.push_back("handle of event \"" + Narrow(named.second->name) + "\" left open");
        }
        for (auto& entry : S().threads)
        {
            ThreadObject* thread = entry.second.get();
            if (thread->running)
            {
                faults.push_back("system thread " + Address(entry.first) + " still running");
                // The running thread still uses this object, so ownership is released before the
                // map is cleared, and RunSystemThread deletes it at the end.
                thread->orphaned = true;
                entry.second.release();
            }
            else if (thread->references != 0)
            {
                faults.push_back("reference to thread object " + Address(entry.first) + " left");
            }
        }
        for (const auto& entry : S().objects)
        {
            if (entry.second.kind == Kind::Timer && entry.second.set)
                faults.push_back("timer " + Address(entry.first) + " left set");
            if (entry.second.kind == Kind::Mutex && entry.second.recursion != 0)
                faults.push_back("mutex " + Address(entry.first) + " left held");
        }
        for (const auto& entry : S().resources)
            faults.push_back("resource " + Address(entry.first) + " left without ExDeleteResourceLite");
        if (S().dpcsInFlight != 0)
            faults.push_back("a DPC still running");
        S().handles.clear();
        S().named.clear();
        S().threads.clear();
        S().objects.clear();
        S().dpcs.clear();
        S().resources.clear();
        // dpcsInFlight is deliberately absent from this clearing: a routine still running
        // subtracts itself when it returns, and from 0 the unsigned count would wrap and block
        // every later flush.
        S().flushes = 0;
        S().lastHandle = 0;
        S().creationFailure.FailNth(0);
        S().threadFailure.FailNth(0);
        S().referenceFailure.FailNth(0);
        S().namesAsked.clear();
        S().waits.clear();
        S().timerCalls.clear();
        S().timedWaitLimitMs = 0;
        // A count of 0 alone turns the injection off; the stored status is then not read.
        S().injectedWaits = 0;
    }
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;
using HcPlatform::ReportFault;
namespace Detail = HcPlatform::Kernel::Detail;

KIRQL KeGetCurrentIrql() { return CurrentIrql; }

// On x64 the CR8 register holds the current IRQL, so this agrees with KeGetCurrentIrql.
ULONG64 __readcr8() { return CurrentIrql; }

// The address identifies the thread in mutex and resource ownership. OwnThread is thread-local, so
// two threads started elsewhere never pass for the same owner.
PKTHREAD KeGetCurrentThread() { return SystemThread != nullptr ? SystemThread : &OwnThread; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
    if (newIrql < CurrentIrql)
        ReportFault("KeRaiseIrql to a lower level");
    *oldIrql = CurrentIrql;
    CurrentIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql)
{
    if (newIrql > CurrentIrql)
        ReportFault("KeLowerIrql to a higher level");
    CurrentIrql = newIrql;
}

void KeInitializeSpinLock(PKSPIN_LOCK spinLock) { *spinLock = 0; }

// For callers already at dispatch level; the level is checked and left as it is. The lock is not
// recursive: a thread that takes it twice spins forever.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
{
    if (CurrentIrql != DISPATCH_LEVEL)
        ReportFault("KeAcquireSpinLockAtDpcLevel below dispatch level");
    KSPIN_LOCK expected = 0;
    while (!__atomic_compare_exchange_n(spinLock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    {
        // A failed exchange stores the value it found, 1, in `expected`. Without this reset the
        // next try would match 1 against 1 and take a lock that another thread holds.
        expected = 0;
        std::this_thread::yield();
    }
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock)
{
    if (CurrentIrql != DISPATCH_LEVEL)
        ReportFault("KeReleaseSpinLockFromDpcLevel below dispatch level");
    // The exchange answers the old value, so 0 shows that nobody held the lock. The release order
    // pairs with the acquire above and makes the writes done under the lock visible to the next
    // holder.
    if (__atomic_exchange_n(spinLock, 0, __ATOMIC_RELEASE) == 0)
        ReportFault("release of a spin lock that is not held");
}

void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
    // The level goes up first, because the inner acquire insists on dispatch level.
    // KeReleaseSpinLock undoes the two steps in the opposite order.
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
    // Both lengths are in bytes, and only the maximum includes the terminator: a text of 3 units
    // gives 6 and 8. A null source gives 0 and 0. The text is not copied, so the source must
    // outlive the string.
    destination->Length = static_cast<USHORT>(length * 2);
    destination->MaximumLength = static_cast<USHORT>(source != nullptr ? length * 2 + 2 : 0);
    destination->Buffer = const_cast<PWCH>(source);
}

PKEVENT IoCreateSynchronizationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateSynchronizationEvent");
    // Length is in bytes and a unit has two, hence the half. No terminator is needed.
    std::u16string name(eventName->Buffer, eventName->Length / 2);
    std::lock_guard<std::mutex> guard(S().lock);
    // Recorded before the failure check, so names whose creation was made to fail are listed too.
    S().namesAsked.push_back(name);
    if (S().creationFailure.CountCall())
        return nullptr;
    // Finds the event of this name or makes an empty slot for it. A new event starts signalled and
    // resets itself on a wait; an existing one keeps its current state and only gains a handle.
    std::unique_ptr<NamedEvent>& slot = S().named[name];
    if (!slot)
    {
        slot.reset(new NamedEvent());
        slot->name = name;
        Object& object = S().objects[&slot->event];
        object = Object{};
        object.autoReset = true;
        object.signalled = true;
    }
    ++slot->handles;
    *eventHandle = NewHandle(&slot->event, false);
    return &slot->event;
}

// Starts the entry over, whatever was at this address before. Only a synchronization event is
// reset by the wait it satisfies.
void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Object& object = S().objects[event];
    object = Object{};
    object.autoReset = type == SynchronizationEvent;
    object.signalled = state != 0;
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    std::lock_guard<std::mutex> guard(S().lock);
    Object* object = Find(event);
    if (object == nullptr || object->kind != Kind::Event)
    {
        ReportFault("KeSetEvent of an unknown event");
        return 0;
    }
    LONG previous = object->signalled ? 1 : 0;
    object->signalled = true;
    // Every waiter wakes and checks its own object again. For a synchronization event the first to
    // get the lock consumes the signal and the others go back to waiting.
    S().changed.notify_all();
    return previous;
}

void KeClearEvent(PKEVENT event)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Object* object = Find(event);
    if (object == nullptr || object->kind != Kind::Event)
        ReportFault("KeClearEvent of an unknown event");
    else
        object->signalled = false;
}

void KeInitializeMutex(PKMUTEX mutex, ULONG)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Object& object = S().objects[mutex];
    object = Object{};
    object.kind = Kind::Mutex;
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex");
    std::lock_guard<std::mutex> guard(S().lock);
    Object* object = Find(mutex);
    if (object == nullptr || object->kind != Kind::Mutex)
    {
        ReportFault("KeReleaseMutex of an unknown mutex");
        return 0;
    }
    if (object->recursion == 0 || object->owner != KeGetCurrentThread())
    {
        // A real kernel stops the machine here.
        ReportFault("KeReleaseMutex by a thread that does not own the mutex");
        return 0;
    }
    // Taken before the count drops: held once gives 0, held twice gives -1. So 0 tells the caller
    // that this release freed the mutex.
    LONG previous = 1 - static_cast<LONG>(object->recursion);
    if (--object->recursion == 0)
    {
        object->owner = nullptr;
        // Only the last release wakes waiters, as before that the mutex is still closed to every
        // other thread.
        S().changed.notify_all();
    }
    return previous;
}

// Waits for one object and takes it. A null timeout waits without limit, 0 only looks, and a
// negative value is a relative time in units of 100 ns. The outcome is both recorded and returned.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout)
{
    if (CurrentIrql > APC_LEVEL && (timeout == nullptr || timeout->QuadPart != 0))
        ReportFault("KeWaitForSingleObject with a timeout above APC level");
    if (timeout != nullptr && timeout->QuadPart > 0)
        ReportFault("KeWaitForSingleObject with an absolute time: the stand-in knows relative ones only");
    PKTHREAD me = KeGetCurrentThread();
    std::unique_lock<std::mutex> guard(S().lock);
    WaitRecord record{object, waitReason, waitMode, alertable, timeout != nullptr, timeout ? timeout->QuadPart : 0,
                      STATUS_SUCCESS};
    // Looks the object up at each wake-up instead of keeping a pointer, which would dangle if the
    // entry were erased during the wait. A vanished object counts as ready so that the thread
    // stops waiting and can report it.
    auto ready = [&] {
        Object* found = Find(object);
        return found == nullptr || IsReady(*found, me);
    };
    // Comes before the lookup, so an injected status is given even for an unknown object.
    if (S().injectedWaits != 0)
    {
        --S().injectedWaits;
        record.status = S().injectedWaitStatus;
    }
    else if (Find(object) == nullptr)
    {
        ReportFault("KeWaitForSingleObject on an unknown object");
        record.status = STATUS_INVALID_HANDLE;
    }
    else
    {
        if (timeout == nullptr)
        {
            S().changed.wait(guard, ready);
        }
        else if (timeout->QuadPart < 0 && S().timedWaitLimitMs != 0)
        {
            // From 100 ns units to microseconds: -10,000,000 becomes 10,000,000 units and then
            // 1,000,000 microseconds, one second. The shorter of this and the limit is waited.
            uint64_t units = static_cast<uint64_t>(-timeout->QuadPart);
            auto wanted = std::chrono::microseconds(units / 10);
            auto limit = std::chrono::milliseconds(S().timedWaitLimitMs);
            S().changed.wait_for(guard, wanted < limit ? wanted : std::chrono::microseconds(limit), ready);
        }
        // All three kinds of timeout meet here. The lock has been held since the wait ended, so
        // between this check and Satisfy no other thread can take the object.
        Object* found = Find(object);
        if (found == nullptr)
        {
            ReportFault("an object ended while a thread waited on it");
            record.status = STATUS_INVALID_HANDLE;
        }
        else if (IsReady(*found, me))
        {
            Satisfy(*found, me);
        }
        else
        {
            record.status = STATUS_TIMEOUT;
        }
    }
    // Written when the wait is over, so the records are in order of completion and a thread still
    // blocked does not show up yet.
    S().waits.push_back(record);
    return record.status;
}

NTSTATUS ZwClose(HANDLE handle)
{
    Detail::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().handles.find(handle);
    // A handle unknown here may belong to the registry keys or to other objects, which are asked
    // in turn before it counts as not open.
    if (it == S().handles.end() && (Detail::CloseKeyHandle(handle) || Detail::CloseObjectHandle(handle)))
        return STATUS_SUCCESS;
    if (it == S().handles.end())
    {
        ReportFault("ZwClose of a handle that is not open");
        return STATUS_INVALID_HANDLE;
    }
    // Copied because the erase destroys the entry.
    Handle closed = it->second;
    S().handles.erase(it);
    if (closed.thread)
    {
        // Cannot be null: an open handle keeps the thread object alive. Closing does not stop the
        // thread; it only removes one reason to keep the object.
        ThreadObject* thread = FindThread(closed.object);
        --thread->handles;
        DropThreadIfUnused(thread);
        return STATUS_SUCCESS;
    }
    for (auto named = S().named.begin(); named != S().named.end(); ++named)
    {
        if (&named->second->event != closed.object)
            continue;
        if (--named->second->handles == 0)
        {
            // The last handle ends the event. A later creation under the same name then makes a
            // new event, signalled again.
            S().objects.erase(closed.object);
            S().named.erase(named);
        }
        // The erase may have invalidated the iterator, so the loop must not advance after it.
        break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ExInitializeResourceLite(PERESOURCE resource)
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().resources.count(resource) != 0)
        ReportFault("ExInitializeResourceLite of a live resource");
    S().resources[resource] = Resource{};
    return STATUS_SUCCESS;
}

namespace
{
// Common path of both acquire routines. Answers 1 with the resource held, or 0 when it is busy and
// `wait` is 0, or when a fault was reported.
BOOLEAN AcquireResource(PERESOURCE resource, BOOLEAN wait, bool exclusive)
{
    Detail::RequireIrqlAtMost(APC_LEVEL, exclusive ? "ExAcquireResourceExclusiveLite" : "ExAcquireResourceSharedLite");
    PKTHREAD me = KeGetCurrentThread();
    std::unique_lock<std::mutex> guard(S().lock);
    auto it = S().resources.find(resource);
    if (it == S().resources.end())
    {
        ReportFault("acquiring a resource that is not initialised");
        return 0;
    }
    // The reference stays good across the wait, since a map does not move its entries when others
    // come or go. The resource itself must not be deleted while a thread waits here.
    Resource& state = it->second;
    if (exclusive && state.shared.count(me) != 0)
    {
        // A real kernel deadlocks here.
        ReportFault("ExAcquireResourceExclusiveLite by a thread that holds the resource shared");
        return 0;
    }
    // The exclusive owner may always enter again. Otherwise an exclusive owner blocks everyone,
    // and readers block only an exclusive request.
    auto free = [&] {
        if (state.exclusiveOwner == me)
            return true;
        if (state.exclusiveOwner != nullptr)
            return false;
        return !exclusive || state.shared.empty();
    };
    if (!free())
    {
        if (wait == 0)
            return 0;
        S().changed.wait(guard, free);
    }
    // A shared request by the exclusive owner is counted as exclusive. Exclusive followed by
    // shared gives a count of 2, and two releases free the resource.
    if (state.exclusiveOwner == me || exclusive)
    {
        state.exclusiveOwner = me;
        ++state.exclusiveCount;
    }
    else
    {
        ++state.shared[me];
    }
    return 1;
}
}  // namespace

BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE resource, BOOLEAN wait)
{
    return AcquireResource(resource, wait, true);
}

BOOLEAN ExAcquireResourceSharedLite(PERESOURCE resource, BOOLEAN wait) { return AcquireResource(resource, wait, false); }

void ExReleaseResourceLite(PERESOURCE resource)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExReleaseResourceLite");
    PKTHREAD me = KeGetCurrentThread();
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().resources.find(resource);
    if (it == S().resources.end())
    {
        ReportFault("releasing a resource that is not initialised");
        return;
    }
    Resource& state = it->second;
    // The kind of hold is found from the state, since the caller does not name it. The exclusive
    // count goes first, matching how AcquireResource counts nested requests.
    if (state.exclusiveOwner == me)
    {
        if (--state.exclusiveCount == 0)
            state.exclusiveOwner = nullptr;
    }
    else
    {
        auto shared = state.shared.find(me);
        if (shared == state.shared.end())
        {
            ReportFault("ExReleaseResourceLite by a thread that does not hold the resource");
            return;
        }
        if (--shared->second == 0)
            state.shared.erase(shared);
    }
    S().changed.notify_all();
}

NTSTATUS ExDeleteResourceLite(PERESOURCE resource)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().resources.find(resource);
    if (it == S().resources.end())
    {
        ReportFault("ExDeleteResourceLite of a resource that is not initialised");
        return STATUS_INVALID_PARAMETER;
    }
    if (it->second.exclusiveOwner != nullptr || !it->second.shared.empty())
        ReportFault("ExDeleteResourceLite of a resource that is held");
    // The entry goes even when the resource was reported as held.
    S().resources.erase(it);
    return STATUS_SUCCESS;
}

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // An existing entry keeps its inFlight count, because FireTimer will still subtract from it;
    // only routine and context are replaced.
    Dpc& state = S().dpcs[dpc];
    if (state.inFlight != 0)
        ReportFault("KeInitializeDpc of a DPC that is queued or running");
    state.routine = deferredRoutine;
    state.context = deferredContext;
}

void KeInitializeTimer(PKTIMER timer)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Object& object = S().objects[timer];
    // A new address has just received a default entry of kind Event, so this can only hold for a
    // timer initialised earlier.
    if (object.kind == Kind::Timer && object.set)
        ReportFault("KeInitializeTimer of a timer that is set");
    object = Object{};
    object.kind = Kind::Timer;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc)
{
    return SetTimer(timer, dueTime, 0, dpc, TimerCall::Set);
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc)
{
    return SetTimer(timer, dueTime, period, dpc, TimerCall::SetEx);
}

// Answers whether the timer was set. It leaves the signalled state alone and does not stop a DPC
// that already runs; KeFlushQueuedDpcs waits for that one.
BOOLEAN KeCancelTimer(PKTIMER timer)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
    std::lock_guard<std::mutex> guard(S().lock);
    Object* object = Find(timer);
    BOOLEAN wasSet = 0;
    if (object == nullptr || object->kind != Kind::Timer)
        ReportFault("KeCancelTimer of a timer that is not initialised");
    else
        wasSet = object->set ? 1 : 0;
    if (object != nullptr)
        object->set = false;
    S().timerCalls.push_back(TimerCall{TimerCall::Cancel, timer, 0, 0, nullptr, wasSet});
    return wasSet;
}

void KeFlushQueuedDpcs()
{
    // At dispatch level, inside a DPC too, the wait would never end.
    if (Detail::RefuseAboveIrql(PASSIVE_LEVEL, "KeFlushQueuedDpcs"))
        return;
    std::unique_lock<std::mutex> guard(S().lock);
    ++S().flushes;
    // Waits until no DPC at all is running, not just those of one timer. FireTimer wakes it after
    // each routine.
    S().changed.wait(guard, [] { return S().dpcsInFlight == 0; });
}

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID,
                              PKSTART_ROUTINE startRoutine, PVOID startContext)
{
    if (Detail::RefuseAboveIrql(PASSIVE_LEVEL, "PsCreateSystemThread"))
        return STATUS_UNSUCCESSFUL;
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().threadFailure.CountCall())
        return S().threadFailureStatus;
    ThreadObject* thread = new ThreadObject();
    // The count stands for the handle given to the caller, which ZwClose takes back. Until then
    // the object survives the end of the thread.
    thread->handles = 1;
    S().threads[&thread->thread].reset(thread);
    Object& object = S().objects[&thread->thread];
    object = Object{};
    object.kind = Kind::Thread;
    *threadHandle = NewHandle(&thread->thread, true);
    // Started last, when the object, its map entries and the handle exist. The host thread is
    // detached, so its end is seen through the object's signal and not through a join.
    std::thread(RunSystemThread, thread, startRoutine, startContext).detach();
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus)
{
    if (SystemThread == nullptr)
    {
        ReportFault("PsTerminateSystemThread on a thread that is not a system thread");
        return STATUS_INVALID_PARAMETER;
    }
    // Does not return on a system thread: the exception unwinds the routine, running the
    // destructors of its locals, and RunSystemThread catches it. Nothing in between may swallow
    // it.
    throw ThreadTermination{exitStatus};
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE, KPROCESSOR_MODE, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION)
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().referenceFailure.CountCall())
        return S().referenceFailureStatus;
    auto it = S().handles.find(handle);
    if (it == S().handles.end())
    {
        // A handle that is not from this table may name another kind of object, which keeps a
        // reference count of its own.
        const void* other = Detail::ObjectOfHandle(handle, nullptr);
        if (other == nullptr || !Detail::AddReference(other))
            return STATUS_INVALID_HANDLE;
        *object = const_cast<void*>(other);
        return STATUS_SUCCESS;
    }
    if (!it->second.thread)
    {
        ReportFault("ObReferenceObjectByHandle: events are not referenced by handle in the stand-in");
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    ThreadObject* thread = FindThread(it->second.object);
    // The reference keeps the thread object alive after its handle is closed, so a caller can
    // close the handle and still wait on the pointer until ObfDereferenceObject.
    ++thread->references;
    *object = &thread->thread;
    return STATUS_SUCCESS;
}

LONG_PTR ObfDereferenceObject(PVOID object)
{
    std::lock_guard<std::mutex> guard(S().lock);
    ThreadObject* thread = FindThread(object);
    LONG_PTR otherLeft = 0;
    if (thread == nullptr && Detail::DropReference(object, &otherLeft))
        return otherLeft;
    if (thread == nullptr || thread->references == 0)
    {
        ReportFault("ObfDereferenceObject of an object without a reference");
        return 0;
    }
    // The count is read out first, because the next call may free the thread object.
    LONG_PTR left = static_cast<LONG_PTR>(--thread->references);
    DropThreadIfUnused(thread);
    return left;
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetPriorityThread");
    std::lock_guard<std::mutex> guard(S().lock);
    ThreadObject* object = FindThread(thread);
    if (object == nullptr)
    {
        ReportFault("KeSetPriorityThread of a thread that is not a system thread");
        return 0;
    }
    // The priority is only stored, for ThreadPriority to show; the scheduling of the host thread
    // does not change. The first call on a new thread answers 8.
    KPRIORITY old = object->priority;
    object->priority = priority;
    return old;
}
