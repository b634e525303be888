// Events, mutexes, waits, critical sections and interlocked operations of the CE stand-in.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "HcCeControl.h"
#include "HcCeStandIn.h"

namespace HcPlatform
{
namespace Ce
{
namespace
{
struct SyncObject
{
    bool isMutex = false;
    // Event.
    bool manualReset = false;
    bool signalled = false;
    std::u16string name;
    // Mutex.
    DWORD owner = 0;
    uint32_t recursion = 0;
};

struct Section
{
    std::mutex lock;
    std::condition_variable released;
    DWORD owner = 0;
    uint32_t recursion = 0;
    uint64_t entries = 0;
};

struct State
{
    ~State()
    {
        for (const auto& entry : sections)
            delete entry.second;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::map<HANDLE, std::shared_ptr<SyncObject>> handles;
    std::map<std::u16string, std::weak_ptr<SyncObject>> named;
    uintptr_t lastHandle = 0;
    Detail::CCallFailure eventFailure;
    Detail::CCallFailure mutexFailure;
    std::vector<std::u16string> namesAsked;
    std::vector<WaitRecord> waits;
    std::map<const CRITICAL_SECTION*, Section*> sections;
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

bool ThreadAlive(DWORD thread)
{
    return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread), 0) == 0 || errno != ESRCH;
}

// How often a waiter on an owned mutex looks whether the owner has ended.
constexpr std::chrono::milliseconds kOwnerCheck{5};

// Caller holds the lock.
HANDLE NewHandle(const std::shared_ptr<SyncObject>& object)
{
    HANDLE handle = reinterpret_cast<HANDLE>(S().lastHandle += 4);
    S().handles[handle] = object;
    return handle;
}

// Caller holds the lock.
std::shared_ptr<SyncObject> Find(HANDLE handle, bool wantMutex)
{
    auto it = S().handles.find(handle);
    if (it == S().handles.end() || it->second->isMutex != wantMutex)
        return nullptr;
    return it->second;
}

BOOL ChangeEvent(HANDLE event, bool signalled)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(event, false);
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
    std::shared_ptr<SyncObject> object = Find(event, false);
    return object != nullptr && object->signalled;
}

size_t NamedEventHandleCount(const std::u16string& name)
{
    std::lock_guard<std::mutex> guard(S().lock);
    size_t count = 0;
    for (const auto& entry : S().handles)
        count += !entry.second->isMutex && !entry.second->name.empty() && entry.second->name == name;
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
void ResetSync()
{
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& entry : S().handles)
            faults.push_back(entry.second->isMutex ? "handle of a mutex left open"
                                                   : "handle of event \"" + Narrow(entry.second->name) + "\" left open");
        S().handles.clear();
        S().named.clear();
        S().lastHandle = 0;
        S().eventFailure = CCallFailure();
        S().mutexFailure = CCallFailure();
        S().namesAsked.clear();
        S().waits.clear();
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
    if (S().eventFailure.CountCall())
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (name != nullptr && !text.empty())
    {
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
    object->isMutex = true;
    if (initialOwner != FALSE)
    {
        object->owner = CurrentThread();
        object->recursion = 1;
    }
    return NewHandle(object);
}

BOOL ReleaseMutex(HANDLE mutex)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(mutex, true);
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

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    DWORD me = CurrentThread();
    std::unique_lock<std::mutex> guard(S().lock);
    auto it = S().handles.find(handle);
    if (it == S().handles.end())
    {
        S().waits.push_back(WaitRecord{handle, milliseconds, WAIT_FAILED});
        guard.unlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::shared_ptr<SyncObject> object = it->second;
    auto ready = [&] {
        if (!object->isMutex)
            return object->signalled;
        return object->recursion == 0 || object->owner == me || !ThreadAlive(object->owner);
    };
    DWORD result = WAIT_TIMEOUT;
    if (milliseconds == INFINITE)
        while (!ready())
            S().changed.wait_for(guard, kOwnerCheck);
    if (ready())
    {
        result = WAIT_OBJECT_0;
        if (!object->isMutex)
        {
            if (!object->manualReset)
                object->signalled = false;
        }
        else
        {
            if (object->recursion != 0 && object->owner != me)
            {
                result = WAIT_ABANDONED;
                object->recursion = 0;
            }
            object->owner = me;
            ++object->recursion;
        }
    }
    S().waits.push_back(WaitRecord{handle, milliseconds, result});
    return result;
}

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

LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
