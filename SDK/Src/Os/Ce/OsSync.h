// CE locks: mutex, shared/exclusive resource, the recursive lock as a critical section, the
// plain critical-section forms, the IRQ mask, the OS layer's global lock and the run-as-device
// mode of the guarded sections.
#pragma once

#include <cstdint>

#include <windows.h>

// One unnamed CE mutex.
class COsMutex
{
public:
    COsMutex();
    void Close();
    // The raw wait result: 0 acquired, 0x80 abandoned, 0xFFFFFFFF failure.
    DWORD Lock();
    BOOL Unlock();

private:
    HANDLE m_hMutex;
};

// Writers exclude readers and other writers; a waiting writer holds the gate, so new readers
// wait behind it. Lock order: gate before count.
class COsResource
{
public:
    void Init();
    void Delete();
    void AcquireShared();
    void AcquireExclusive();
    void ReleaseShared();
    void ReleaseExclusive();

private:
    HANDLE m_hWriterEvent = nullptr;  // auto reset
    CRITICAL_SECTION m_csCount{};
    CRITICAL_SECTION m_csGate{};
    LONG m_nReaders = 0;
    uint32_t m_bWriterWaiting = 0;
};

// A critical section is re-entrant for its owner, which gives the recursion.
class COsRecursiveSpinLock
{
public:
    void Init() { InitializeCriticalSection(&m_cs); }
    void Delete() { DeleteCriticalSection(&m_cs); }
    void Acquire() { EnterCriticalSection(&m_cs); }
    void Release() { LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION m_cs{};
};

// User mode has no dispatch level: the plain spin-lock pair does nothing.
void OsAcquireSpinLockAtDpcLevel(void* lock);
void OsReleaseSpinLockFromDpcLevel(void* lock);

// Plain critical sections, with no run-as-device test.
void OsCsInit(CRITICAL_SECTION* section);
void OsCsDelete(CRITICAL_SECTION* section);
void OsCsEnter(CRITICAL_SECTION* section);
void OsCsLeave(CRITICAL_SECTION* section);
// The deletion of a guarded section's lock: skipped in run-as-device mode.
void OsCsDeleteGuarded(CRITICAL_SECTION* section);

// User mode has no interrupt levels: passive 1, dispatch 0, below level 3 1.
uint32_t OsIsPassiveLevel();
uint32_t OsIsDispatchLevel();
uint32_t OsIsBelowLevel3();

// Both answer the CPSR's IRQ mask bit as it was (1 = masked); with the other ARM routines in
// OsArm.h. Enable always unmasks, so sections that mask must not nest.
uint32_t OsDisableInterrupts();
uint32_t OsEnableInterrupts();

// Run-as-device mode, off at load. Once set, guarded sections mask IRQs on the calling
// processor instead of taking their critical section, and their critical sections are neither
// initialised nor deleted any more. Set only by the driver-wide device server.
extern uint32_t RunAsDeviceFlag;

// The guarded-section pattern over a section's own critical section.
void OsGuardedInit(CRITICAL_SECTION* section);
void OsGuardedEnter(CRITICAL_SECTION* section);
void OsGuardedLeave(CRITICAL_SECTION* section);

// The OS layer's process-wide lock: set up by a static initialiser at process attach, removed
// by the exit function registered with it; both skipped in run-as-device mode. It serialises
// the multi-step sequences of the platform driver.
extern CRITICAL_SECTION OsGlobalLock;
void OsGlobalLockEnter();
void OsGlobalLockLeave();
