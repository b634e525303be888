// Events, mutexes, waits, critical sections and interlocked operations of the CE stand-in.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/WinCe/HcCeControl.h"
#include "Platform/WinCe/HcCeStandIn.h"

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
    // Mutex: the owner's life token expires when the owner thread ends.
    std::weak_ptr<char> owner;
    DWORD ownerNumber = 0;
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
    std::mutex lock;
    std::condition_variable changed;
    std::map<HANDLE, std::shared_ptr<SyncObject>> handles;
    std::map<std::u16string, std::weak_ptr<SyncObject>> named;
    uintptr_t lastHandle = 0;
    Detail::CNthFailure eventFailure;
    Detail::CNthFailure mutexFailure;
    std::vector<std::u16string> namesAsked;
    std::vector<WaitRecord> waits;
    std::map<const CRITICAL_SECTION*, Section*> sections;
    DWORD lastThreadNumber = 0;
};

State& S()
{
    static State* state = new State();
    return *state;
}

// Lives as long as its thread: a mutex held at the end of its owner thread is abandoned.
struct CThreadLife
{
    std::shared_ptr<char> alive = std::make_shared<char>(0);
    DWORD number;

    CThreadLife()
    {
        std::lock_guard<std::mutex> guard(S().lock);
        number = ++S().lastThreadNumber;
    }
    ~CThreadLife()
    {
        std::lock_guard<std::mutex> guard(S().lock);
        alive.reset();
        S().changed.notify_all();
    }
};

CThreadLife& Life()
{
    thread_local CThreadLife life;
    return life;
}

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
    return state->owner == Life().number;
}

namespace Detail
{
DWORD CurrentThreadNumber() { return Life().number; }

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
        S().eventFailure = CNthFailure();
        S().mutexFailure = CNthFailure();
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

BOOL SetEvent(HANDLE event)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(event, false);
    if (object == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->signalled = true;
    S().changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(event, false);
    if (object == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->signalled = false;
    return TRUE;
}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCWSTR name)
{
    CThreadLife& life = Life();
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
        object->owner = life.alive;
        object->ownerNumber = life.number;
        object->recursion = 1;
    }
    return NewHandle(object);
}

BOOL ReleaseMutex(HANDLE mutex)
{
    CThreadLife& life = Life();
    std::lock_guard<std::mutex> guard(S().lock);
    std::shared_ptr<SyncObject> object = Find(mutex, true);
    if (object == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (object->recursion == 0 || object->ownerNumber != life.number)
    {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--object->recursion == 0)
    {
        object->owner.reset();
        object->ownerNumber = 0;
        S().changed.notify_all();
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    CThreadLife& life = Life();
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
        return object->recursion == 0 || object->ownerNumber == life.number || object->owner.expired();
    };
    DWORD result = WAIT_TIMEOUT;
    if (!ready() && milliseconds == INFINITE)
        S().changed.wait(guard, ready);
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
            if (object->recursion != 0 && object->ownerNumber != life.number)
            {
                result = WAIT_ABANDONED;
                object->recursion = 0;
            }
            object->owner = life.alive;
            object->ownerNumber = life.number;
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
        if (state->owner != 0 && state->owner != Life().number)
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
    DWORD me = Life().number;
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
    if (state->owner != Life().number)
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
