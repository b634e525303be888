// Events, mutexes, threads, waits, critical sections and interlocked operations of the CE
// stand-in.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "HcCeControl.h"
#include "HcCeStandIn.h"

namespace HcPlatform
{
namespace Ce
{
namespace
{
// Models CE handles for events, mutexes, threads and stream devices as shared objects in one
// table, and critical sections in a second table keyed by address. Calls that change an object do
// so under one lock and wake one condition variable, and WaitForSingleObject re-tests its own
// object after waking and claims it under that same lock. Threads run as detached std::threads;
// suspending or terminating one only marks its object, and the thread acts on the mark when it
// starts or at a wait. The query functions read back recorded calls and state, others inject
// failures and timeouts, and ResetSync reports what was left open before clearing the tables.
enum class Kind
{
    Event,
    Mutex,
    Thread,
    Device,
};

// One record serves all kinds, and only the fields of its kind carry meaning. It is held by
// shared_ptr, so a blocked waiter or a running thread keeps it alive after its last handle is
// closed.
struct SyncObject
{
    Kind kind = Kind::Event;
    // Event; a thread is signalled once it has ended.
    bool manualReset = false;
    // Waits test this for everything but mutexes. Nothing sets it for a device, so a finite wait
    // on a device handle times out.
    bool signalled = false;
    std::u16string name;
    // Mutex.
    DWORD owner = 0;
    // Zero means the mutex is free; the owner counts only while this is above zero.
    uint32_t recursion = 0;
    // Thread.
    DWORD id = 0;
    uint32_t suspendCount = 0;
    bool waiting = false;  // blocked inside a wait
    bool terminated = false;
    DWORD exitCode = STILL_ACTIVE;
    int priority = 251;
};

// Unwinds a thread that another one terminated, at its next wait.
struct ThreadTermination
{
};

// Bookkeeping of one critical section, kept outside the caller's structure. The inner lock is held
// only while these fields are read or changed, not for as long as a thread owns the section.
struct Section
{
    std::mutex lock;
    std::condition_variable released;
    DWORD owner = 0;
    uint32_t recursion = 0;
    // Counts each successful entry, nested ones included, and does not go down on leaving.
    uint64_t entries = 0;
};

struct State
{
    ~State()
    {
        // The map owns its sections, so those that were never deleted are freed here.
        for (const auto& entry : sections)
            delete entry.second;
    }

    // Guards the fields of State and of each SyncObject. The fields of a Section have their own
    // lock, and the two are never held together.
    std::mutex lock;
    std::condition_variable changed;
    // Several handles may lead to one object, as when a named event is created twice.
    std::map<HANDLE, std::shared_ptr<SyncObject>> handles;
    // Weak, so that a name does not keep its event alive: once the last handle and waiter are
    // gone, the next creation under that name makes a fresh event.
    std::map<std::u16string, std::weak_ptr<SyncObject>> named;
    uintptr_t lastHandle = 0;
    Detail::CCallFailure eventFailure;
    Detail::CCallFailure mutexFailure;
    std::vector<std::u16string> namesAsked;
    std::vector<WaitRecord> waits;
    std::map<const CRITICAL_SECTION*, Section*> sections;
    // Incremented before use, so the first thread gets 0x101. These ids are not the system thread
    // ids that mutexes and critical sections store as owner.
    DWORD lastThreadId = 0x100;
    Detail::CCallFailure threadFailure;
    std::vector<ThreadRecord> threads;
    uint32_t timedWaitLimitMs = 0;
    uint64_t timeoutsToInject = 0;
    // Threads the stand-in started whose routine has not come back yet.
    size_t runningThreads = 0;
    // Weak, because a running thread holds its own object. An entry that no longer locks belongs
    // to a thread that is gone.
    std::vector<std::weak_ptr<SyncObject>> started;
    std::vector<Termination> terminations;
};

// Goes with the image that carries the stand-in.
State& S()
{
    static State state;
    return state;
}

// A thread is known by its system thread id. A mutex whose owner thread has ended is abandoned;
// the owner's liveness is asked of the system, so that nothing in the stand-in waits for a
// thread's end (a thread-exit hook would keep a loaded image from unloading).
DWORD CurrentThread() { return static_cast<DWORD>(gettid()); }

// The thread object of a thread that CreateThread started; null for any other thread. A raw
// pointer, so that no thread-exit hook holds the image.
thread_local SyncObject* OwnThreadObject = nullptr;

// Caller holds the lock. Cooperative suspension: a suspended thread stops at the entry to and
// the exit from every wait; a terminated one never comes back from there.
void CheckSuspension(std::unique_lock<std::mutex>& guard)
{
    SyncObject* self = OwnThreadObject;
    if (self == nullptr)
        return;
    // Waiting gives up the lock, which lets ResumeThread or TerminateThread reach the object.
    // Termination also ends the wait, so a suspended thread can still be unwound.
    S().changed.wait(guard, [&] { return self->suspendCount == 0 || self->terminated; });
    if (self->terminated)
        throw ThreadTermination{};
}

// Body of each started thread. Taking the shared_ptr by value keeps the object alive for the raw
// pointer in OwnThreadObject, even if all handles are closed meanwhile.
void RunThread(std::shared_ptr<SyncObject> thread, LPTHREAD_START_ROUTINE routine, LPVOID argument)
{
    OwnThreadObject = thread.get();
    DWORD exitCode = 0;
    try
    {
        {
            // A thread created with CREATE_SUSPENDED parks here before its routine runs. If it is
            // terminated while parked, the routine is never called.
            std::unique_lock<std::mutex> guard(S().lock);
            CheckSuspension(guard);
        }
        exitCode = routine(argument);
    }
    catch (const ThreadTermination&)
    {
    }
    std::lock_guard<std::mutex> guard(S().lock);
    // TerminateThread has already stored the exit code of a terminated thread, and that one must
    // stay.
    if (!thread->terminated)
        thread->exitCode = exitCode;
    // Wakes waits on the thread's handle. For a terminated thread the flag was set earlier, but
    // the running count drops only here.
    thread->signalled = true;
    --S().runningThreads;
    S().changed.notify_all();
}

// Signal 0 delivers nothing and only tests whether the thread exists. Only ESRCH means that it is
// gone; any other error counts as alive.
bool ThreadAlive(DWORD thread)
{
    return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread), 0) == 0 || errno != ESRCH;
}

// How often a waiter on an owned mutex looks whether the owner has ended.
constexpr std::chrono::milliseconds kOwnerCheck{5};

// Caller holds the lock.
HANDLE NewHandle(const std::shared_ptr<SyncObject>& object)
{
    // Handles run 4, 8, 12 and so on and are not reused until ResetSync, so a closed handle cannot
    // name a newer object in the meantime. None of them is null.
    HANDLE handle = reinterpret_cast<HANDLE>(S().lastHandle += 4);
    S().handles[handle] = object;
    return handle;
}

// Caller holds the lock.
std::shared_ptr<SyncObject> Find(HANDLE handle, Kind kind)
{
    // A handle of another kind is treated like an unknown one, so SetEvent on a mutex handle ends
    // in ERROR_INVALID_HANDLE.
    auto it = S().handles.find(handle);
    if (it == S().handles.end() || it->second->kind != kind)
        return nullptr;
    return it->second;
}

// Caller holds the lock. The pseudo-handle of the calling thread names its own object.
std::shared_ptr<SyncObject> FindThread(HANDLE handle)
{
    // The pseudo-handle is not in the table, so the object is found by comparing pointers. If the
    // thread's real handles are all closed, or CreateThread did not start it, the look-up below
    // yields null.
    if (handle == GetCurrentThread() && OwnThreadObject != nullptr)
        for (const auto& entry : S().handles)
            if (entry.second.get() == OwnThreadObject)
                return entry.second;
    return Find(handle, Kind::Thread);
}

// Setting wakes everyone, because waits on all objects share one condition variable and each
// waiter must test its own. Resetting can make no waiter ready, so it wakes none.
BOOL ChangeEvent(HANDLE event, bool signalled)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(event, Kind::Event);
    if (object == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->signalled = signalled;
    if (signalled)
        S().changed.notify_all();
    return TRUE;
}

// Looks the section up by address without reading the caller's structure, so an uninitialised one
// is noticed whatever its memory holds. The fault is reported after the lock is released.
Section* FindSection(const CRITICAL_SECTION* section, const char* routine)
{
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto it = S().sections.find(section);
        if (it != S().sections.end())
            return it->second;
    }
    ReportFault(std::string(routine) + " of a critical section that is not initialised");
    return nullptr;
}

// The same look-up for queries, where an unknown section is an ordinary answer and not a fault.
Section* PeekSection(const CRITICAL_SECTION* section)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().sections.find(section);
    return it != S().sections.end() ? it->second : nullptr;
}
}  // namespace

std::vector<WaitRecord> Waits()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().waits;
}

std::vector<std::u16string> EventNamesAsked()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().namesAsked;
}

void FailNthEventCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().eventFailure.FailNth(nth);
}

void FailNthMutexCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().mutexFailure.FailNth(nth);
}

// Counts handles, not objects: two handles to one named event count as two, and an ended thread
// counts until its handle is closed.
size_t OpenHandleCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().handles.size();
}

bool IsHandleOpen(HANDLE handle)
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().handles.count(handle) != 0;
}

bool IsEventSignalled(HANDLE event)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(event, Kind::Event);
    return object != nullptr && object->signalled;
}

void FailNthThreadCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().threadFailure.FailNth(nth);
}

std::vector<ThreadRecord> Threads()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().threads;
}

// Needs a real handle. The pseudo-handle of GetCurrentThread is not resolved here and gives 0, as
// does a closed handle.
uint32_t SuspendCount(HANDLE thread)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(thread, Kind::Thread);
    return object != nullptr ? object->suspendCount : 0;
}

// The -1 for an unknown handle cannot be mistaken for a priority, since CeSetThreadPriority
// accepts only 0 to 255.
int ThreadPriority(HANDLE thread)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(thread, Kind::Thread);
    return object != nullptr ? object->priority : -1;
}

bool IsThreadWaiting(HANDLE thread)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(thread, Kind::Thread);
    return object != nullptr && object->waiting;
}

// True as soon as the thread is marked, even if its routine is still running towards its next
// wait. A thread that returned by itself gives false.
bool IsThreadTerminated(HANDLE thread)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(thread, Kind::Thread);
    return object != nullptr && object->terminated;
}

std::vector<Termination> Terminations()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().terminations;
}

// A terminated thread still counts until it has unwound, so this can be above zero although its
// handle is already signalled.
size_t RunningThreadCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().runningThreads;
}

// Caps the real time a finite wait may block: with a limit of 50, a wait of 1000 ms gives up after
// about 50 ms but is recorded with 1000. With 0, a finite wait on an object that is not ready
// times out without sleeping.
void SetTimedWaitLimit(DWORD milliseconds)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().timedWaitLimitMs = milliseconds;
}

// Replaces any count still left. Only finite, non-zero waits on an object that is not ready use it
// up; polls and infinite waits leave it alone.
void TimeOutNextTimedWaits(uint64_t count)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().timeoutsToInject = count;
}

size_t NamedEventHandleCount(const std::u16string& name)
{
    std::lock_guard<std::mutex> guard(S().lock);
    size_t count = 0;
    for (const auto& entry : S().handles)
        count += entry.second->kind == Kind::Event && !entry.second->name.empty() && entry.second->name == name;
    return count;
}

bool IsCriticalSectionLive(const CRITICAL_SECTION* section) { return PeekSection(section) != nullptr; }

uint64_t CriticalSectionEntries(const CRITICAL_SECTION* section)
{
    Section* state = PeekSection(section);
    if (state == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(state->lock);
    return state->entries;
}

bool IsCriticalSectionHeldByCaller(const CRITICAL_SECTION* section)
{
    Section* state = PeekSection(section);
    if (state == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(state->lock);
    return state->owner == CurrentThread();
}

namespace Detail
{
// Each call makes a separate object, so two opens of one device give handles that are closed
// independently.
HANDLE OpenDeviceHandle(const std::u16string& name)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto device = std::make_shared<SyncObject>();
    device->kind = Kind::Device;
    device->name = name;
    return NewHandle(device);
}

bool IsDeviceHandle(HANDLE handle, const std::u16string& name)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> device = Find(handle, Kind::Device);
    return device != nullptr && device->name == name;
}

// Collects faults while clearing, then reports them with the lock released. Critical sections stay
// registered across a reset, and so do runningThreads and lastThreadId: a thread that is still
// unwinding lowers the running count itself later.
void ResetSync()
{
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& entry : S().handles)
            faults.push_back(entry.second->kind == Kind::Mutex    ? "handle of a mutex left open"
                             : entry.second->kind == Kind::Thread ? "handle of a thread left open"
                             : entry.second->kind == Kind::Device ? "handle of device \"" + Narrow(entry.second->name) +
                                                                        "\" left open"
                                                                  : "handle of event \"" + Narrow(entry.second->name) +
                                                                        "\" left open");
        // A thread left running is terminated, so that it ends at its next wait.
        for (const std::weak_ptr<SyncObject>& started : S().started)
        {
            std::shared_ptr<SyncObject> thread = started.lock();
            // Signalled covers both threads that ended and those already terminated, so neither is
            // reported as still running.
            if (thread == nullptr || thread->signalled)
                continue;
            faults.push_back("thread " + std::to_string(thread->id) + " still running");
            thread->terminated = true;
            thread->signalled = true;
        }
        S().started.clear();
        S().terminations.clear();
        // Blocked threads must wake to see their mark. They hold their own reference to the
        // object, so clearing the handle table below does not pull it from under them.
        S().changed.notify_all();
        S().handles.clear();
        S().named.clear();
        S().lastHandle = 0;
        S().eventFailure = CCallFailure();
        S().mutexFailure = CCallFailure();
        S().namesAsked.clear();
        S().waits.clear();
        S().threadFailure = CCallFailure();
        S().threads.clear();
        S().timedWaitLimitMs = 0;
        S().timeoutsToInject = 0;
    }
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Ce
}  // namespace HcPlatform

using namespace HcPlatform::Ce;

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::u16string text = name != nullptr ? std::u16string(name) : std::u16string();
    if (name != nullptr)
        S().namesAsked.push_back(text);
    // Counted after the name is recorded and before the look-up, so a failed call still shows in
    // EventNamesAsked and opening an existing event can fail as well.
    if (S().eventFailure.CountCall())
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (name != nullptr && !text.empty())
    {
        // The new handle shares the existing event, and the reset mode and initial state passed in
        // are ignored. An unknown name leaves an empty entry here that is filled further down.
        std::shared_ptr<SyncObject> existing = S().named[text].lock();
        if (existing != nullptr)
        {
            SetLastError(ERROR_ALREADY_EXISTS);
            return NewHandle(existing);
        }
    }
    auto object = std::make_shared<SyncObject>();
    object->manualReset = manualReset != FALSE;
    object->signalled = initialState != FALSE;
    object->name = text;
    if (!text.empty())
        S().named[text] = object;
    // Clears an older error, so that a caller testing for ERROR_ALREADY_EXISTS can tell a new
    // event from an opened one.
    SetLastError(ERROR_SUCCESS);
    return NewHandle(object);
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true); }

BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false); }

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCWSTR name)
{
    if (name != nullptr)
        HcPlatform::ReportFault("named mutexes are not part of the CE stand-in");
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().mutexFailure.CountCall())
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto object = std::make_shared<SyncObject>();
    object->kind = Kind::Mutex;
    if (initialOwner != FALSE)
    {
        object->owner = CurrentThread();
        object->recursion = 1;
    }
    return NewHandle(object);
}

// Undoes one acquisition per call: a mutex taken twice by a thread needs two releases, and only
// the last one frees it and wakes waiters.
BOOL ReleaseMutex(HANDLE mutex)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(mutex, Kind::Mutex);
    if (object == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (object->recursion == 0 || object->owner != CurrentThread())
    {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--object->recursion == 0)
    {
        object->owner = 0;
        S().changed.notify_all();
    }
    return TRUE;
}

// Blocks until the object is ready, the time is up or the calling thread is terminated, then
// claims the object without releasing the lock in between. Suspension is honoured on entry and on
// exit.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    DWORD me = CurrentThread();
    std::unique_lock<std::mutex> guard(S().lock);
    CheckSuspension(guard);
    auto it = S().handles.find(handle);
    if (it == S().handles.end())
    {
        S().waits.push_back(WaitRecord{handle, milliseconds, WAIT_FAILED});
        guard.unlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // This reference keeps the object usable if another thread closes the handle during the wait.
    std::shared_ptr<SyncObject> object = it->second;
    // A mutex is ready when it is free, when the caller already owns it, or when its owner thread
    // has ended without releasing it.
    auto ready = [&] {
        if (object->kind != Kind::Mutex)
            return object->signalled;
        return object->recursion == 0 || object->owner == me || !ThreadAlive(object->owner);
    };
    SyncObject* self = OwnThreadObject;
    auto readyOrTerminated = [&] { return ready() || (self != nullptr && self->terminated); };
    if (self != nullptr)
        self->waiting = true;
    if (milliseconds == INFINITE)
    {
        // The wait is cut into short slices because the end of a mutex owner sends no notification
        // and has to be looked for.
        while (!readyOrTerminated())
            S().changed.wait_for(guard, kOwnerCheck);
    }
    else if (milliseconds != 0 && !ready())
    {
        if (S().timeoutsToInject != 0)
        {
            --S().timeoutsToInject;
        }
        else if (S().timedWaitLimitMs != 0)
        {
            // The smaller of request and limit applies: 20 ms under a limit of 50 stays 20, while
            // 1000 becomes 50.
            DWORD limit = milliseconds < S().timedWaitLimitMs ? milliseconds : S().timedWaitLimitMs;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
            while (!readyOrTerminated() && std::chrono::steady_clock::now() < deadline)
                S().changed.wait_until(guard, std::min(deadline, std::chrono::steady_clock::now() + kOwnerCheck));
        }
    }
    if (self != nullptr)
        self->waiting = false;
    // Must come before the claim, so that a terminated thread neither uses up an auto-reset signal
    // nor takes a mutex. Such a wait is not recorded.
    if (self != nullptr && self->terminated)
        throw ThreadTermination{};
    DWORD result = WAIT_TIMEOUT;
    // Also the whole test for a wait of 0 ms, which skips both branches above.
    if (ready())
    {
        result = WAIT_OBJECT_0;
        if (object->kind == Kind::Event)
        {
            // The first waiter to get here uses up the signal; the others woken with it find the
            // event unsignalled and wait on. Manual-reset events and ended threads stay signalled.
            if (!object->manualReset)
                object->signalled = false;
        }
        else if (object->kind == Kind::Mutex)
        {
            // The owner is dead, so its nesting is dropped: a mutex it held three times becomes
            // held once by the caller, who learns of it through WAIT_ABANDONED.
            if (object->recursion != 0 && object->owner != me)
            {
                result = WAIT_ABANDONED;
                object->recursion = 0;
            }
            object->owner = me;
            ++object->recursion;
        }
    }
    // Recorded before the exit check, which may throw, so a completed wait is listed even if the
    // thread is unwound right after it.
    S().waits.push_back(WaitRecord{handle, milliseconds, result});
    CheckSuspension(guard);
    return result;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, DWORD stackSize, LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Recorded before the failure check, so a failed creation is listed too, with a null handle.
    S().threads.push_back(ThreadRecord{stackSize, creationFlags, threadId != nullptr, nullptr});
    if (S().threadFailure.CountCall())
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto object = std::make_shared<SyncObject>();
    object->kind = Kind::Thread;
    object->id = ++S().lastThreadId;
    object->suspendCount = (creationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
    HANDLE handle = NewHandle(object);
    S().threads.back().handle = handle;
    if (threadId != nullptr)
        *threadId = object->id;
    ++S().runningThreads;
    S().started.push_back(object);
    // The lock is still held here, so the new thread stops at its first locking until this
    // function returns. Handle, id and record are therefore in place before the routine runs.
    std::thread(RunThread, object, startAddress, parameter).detach();
    return handle;
}

// Not a table entry: table handles are multiples of 4, so -2 cannot clash with one. FindThread
// resolves it to the caller's object.
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

// Returns the count before the call: from 2 it returns 2 and the thread stays suspended, from 1 it
// returns 1 and the thread goes on. At 0 nothing changes.
DWORD ResumeThread(HANDLE thread)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = FindThread(thread);
    if (object == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    DWORD previous = object->suspendCount;
    if (object->suspendCount != 0 && --object->suspendCount == 0)
        S().changed.notify_all();
    return previous;
}

// Returns the previous count at once. The target, even the caller itself, runs on until its next
// wait.
DWORD SuspendThread(HANDLE thread)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = FindThread(thread);
    if (object == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    return object->suspendCount++;
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = FindThread(thread);
    if (object == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A thread that has ended or was terminated before keeps its first exit code, and the call
    // still succeeds without a second record.
    if (!object->signalled && !object->terminated)
    {
        object->terminated = true;
        object->exitCode = exitCode;
        // Set at once, so waits on the handle succeed without waiting for the thread to unwind.
        object->signalled = true;
        S().terminations.push_back(Termination{object->id, exitCode});
        S().changed.notify_all();
    }
    return TRUE;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = FindThread(thread);
    if (object == nullptr || exitCode == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->exitCode;
    return TRUE;
}

// The priority is only stored for ThreadPriority to read; the host thread's scheduling is not
// touched.
BOOL CeSetThreadPriority(HANDLE thread, int priority)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = FindThread(thread);
    if (object == nullptr || priority < 0 || priority > 255)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    object->priority = priority;
    return TRUE;
}

// Drops one reference only. Other handles to the same event stay valid, and a thread runs on after
// its handle is closed.
BOOL CloseHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().handles.find(handle);
    if (it == S().handles.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    S().handles.erase(it);
    return TRUE;
}

void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    Section* state = new Section();
    bool twice = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto it = S().sections.find(section);
        twice = it != S().sections.end();
        if (twice)
            delete it->second;
        S().sections[section] = state;
    }
    if (twice)
        HcPlatform::ReportFault("InitializeCriticalSection of a live critical section");
    // The public fields mirror the state for code that reads them; the functions here find the
    // state by address and not through LockObject.
    section->LockObject = state;
    section->OwnerThread = 0;
    section->LockCount = 0;
}

void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    Section* state = FindSection(section, "DeleteCriticalSection");
    if (state == nullptr)
        return;
    {
        // This scope ends before the state is deleted, since its mutex must not be locked when it
        // is destroyed.
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->owner != 0 && state->owner != CurrentThread())
        {
            HcPlatform::ReportFault("DeleteCriticalSection while another thread holds it");
            return;
        }
    }
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().sections.erase(section);
    }
    delete state;
    section->LockObject = nullptr;
}

// Nested entries by the owner succeed at once: a second one makes LockCount 2. There is no
// suspension check, so a suspended or terminated thread is not stopped here.
void EnterCriticalSection(CRITICAL_SECTION* section)
{
    Section* state = FindSection(section, "EnterCriticalSection");
    if (state == nullptr)
        return;
    DWORD me = CurrentThread();
    std::unique_lock<std::mutex> guard(state->lock);
    state->released.wait(guard, [&] { return state->owner == 0 || state->owner == me; });
    state->owner = me;
    ++state->recursion;
    ++state->entries;
    section->OwnerThread = me;
    section->LockCount = state->recursion;
}

void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    Section* state = FindSection(section, "LeaveCriticalSection");
    if (state == nullptr)
        return;
    std::unique_lock<std::mutex> guard(state->lock);
    if (state->owner != CurrentThread())
    {
        // Released first, so that the report runs without the section's lock. A section nobody
        // holds also ends here, as its owner is 0.
        guard.unlock();
        HcPlatform::ReportFault("LeaveCriticalSection by a thread that does not hold it");
        return;
    }
    if (--state->recursion == 0)
        state->owner = 0;
    section->OwnerThread = state->owner;
    section->LockCount = state->recursion;
    state->released.notify_all();
}

// Returns the value after the change, so going from 0 gives 1.
LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
