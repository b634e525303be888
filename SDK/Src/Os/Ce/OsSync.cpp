/*
 * Wraps CE mutexes and critical sections and builds a shared/exclusive lock from two critical
 * sections and an event. Readers pass the gate briefly and are counted; a writer keeps the gate
 * and waits until the last reader signals. Guarded sections choose between interrupt masking and a
 * critical section by RunAsDeviceFlag, read anew at each call, so the flag must not change between
 * enter and leave.
 */
#include "OsSync.h"

uint32_t RunAsDeviceFlag = 0;
CRITICAL_SECTION OsGlobalLock;

namespace
{
// The static initialiser of the global lock; its destructor is the exit function registered
// with it, which runs when the image is unloaded.
struct CGlobalLockLife
{
    CGlobalLockLife()
    {
        if (RunAsDeviceFlag == 0)
            InitializeCriticalSection(&OsGlobalLock);
    }
    ~CGlobalLockLife()
    {
        if (RunAsDeviceFlag == 0)
            DeleteCriticalSection(&OsGlobalLock);
    }
};

// The flag's constant 0 is in place before dynamic initialisers run, so this one can test it.
const CGlobalLockLife GlobalLockLife;

// The writer reads the reader count outside the count lock; every access is atomic so that
// read is defined.
LONG ReadCount(const LONG& count) { return __atomic_load_n(&count, __ATOMIC_ACQUIRE); }
void WriteCount(LONG& count, LONG value) { __atomic_store_n(&count, value, __ATOMIC_RELEASE); }
}  // namespace

COsMutex::COsMutex() : m_hMutex(nullptr) { m_hMutex = CreateMutexW(nullptr, FALSE, nullptr); }

void COsMutex::Close() { CloseHandle(m_hMutex); }

DWORD COsMutex::Lock() { return WaitForSingleObject(m_hMutex, INFINITE); }

BOOL COsMutex::Unlock() { return ReleaseMutex(m_hMutex); }

void COsResource::Init()
{
    InitializeCriticalSection(&m_csCount);
    InitializeCriticalSection(&m_csGate);
    m_hWriterEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WriteCount(m_nReaders, 0);
    m_bWriterWaiting = 0;
}

void COsResource::Delete()
{
    DeleteCriticalSection(&m_csCount);
    DeleteCriticalSection(&m_csGate);
    CloseHandle(m_hWriterEvent);
}

void COsResource::AcquireShared()
{
    EnterCriticalSection(&m_csGate);
    EnterCriticalSection(&m_csCount);
    WriteCount(m_nReaders, ReadCount(m_nReaders) + 1);
    LeaveCriticalSection(&m_csCount);
    LeaveCriticalSection(&m_csGate);
}

void COsResource::AcquireExclusive()
{
    // The gate stays held on each return until ReleaseExclusive, so the reader count can only fall
    // from here and a count of 0 is final. A thread that still holds shared access would wait for
    // itself.
    EnterCriticalSection(&m_csGate);
    if (ReadCount(m_nReaders) <= 0)
        return;
    EnterCriticalSection(&m_csCount);
    // Tested again under the count lock: the last reader may have left since, and then no signal
    // would come.
    if (ReadCount(m_nReaders) > 0)
    {
        m_bWriterWaiting = 1;
        // Readers need this lock to leave, so it is freed before the wait. A signal sent in
        // between is kept by the event.
        LeaveCriticalSection(&m_csCount);
        WaitForSingleObject(m_hWriterEvent, INFINITE);
        return;
    }
    LeaveCriticalSection(&m_csCount);
}

void COsResource::ReleaseShared()
{
    // The gate is not taken, as a waiting writer holds it. With two readers the first goes from 2
    // to 1 in silence, the second from 1 to 0 and signals.
    EnterCriticalSection(&m_csCount);
    LONG before = ReadCount(m_nReaders);
    WriteCount(m_nReaders, before - 1);
    if (before == 1 && m_bWriterWaiting != 0)
    {
        m_bWriterWaiting = 0;
        SetEvent(m_hWriterEvent);
    }
    LeaveCriticalSection(&m_csCount);
}

void COsResource::ReleaseExclusive() { LeaveCriticalSection(&m_csGate); }

uint32_t OsIsPassiveLevel() { return 1; }
uint32_t OsIsDispatchLevel() { return 0; }
uint32_t OsIsBelowLevel3() { return 1; }

void OsAcquireSpinLockAtDpcLevel(void*) {}
void OsReleaseSpinLockFromDpcLevel(void*) {}

void OsCsInit(CRITICAL_SECTION* section) { InitializeCriticalSection(section); }
void OsCsDelete(CRITICAL_SECTION* section) { DeleteCriticalSection(section); }
void OsCsEnter(CRITICAL_SECTION* section) { EnterCriticalSection(section); }
void OsCsLeave(CRITICAL_SECTION* section) { LeaveCriticalSection(section); }

void OsCsDeleteGuarded(CRITICAL_SECTION* section)
{
    if (RunAsDeviceFlag == 0)
        DeleteCriticalSection(section);
}

void OsGuardedInit(CRITICAL_SECTION* section)
{
    if (RunAsDeviceFlag == 0)
        InitializeCriticalSection(section);
}

void OsGuardedEnter(CRITICAL_SECTION* section)
{
    if (RunAsDeviceFlag != 0)
        OsDisableInterrupts();
    else
        EnterCriticalSection(section);
}

void OsGuardedLeave(CRITICAL_SECTION* section)
{
    if (RunAsDeviceFlag != 0)
        OsEnableInterrupts();
    else
        LeaveCriticalSection(section);
}

void OsGlobalLockEnter() { OsGuardedEnter(&OsGlobalLock); }
void OsGlobalLockLeave() { OsGuardedLeave(&OsGlobalLock); }
