// Locks and interrupt-level tests of the kernel OS layer; the recursive spin lock is in
// OsRecursiveSpinLock.h.
#pragma once

#include <cstdint>

#include <ntddk.h>

// A kernel mutex in its own non-paged block. Without the block Lock answers
// STATUS_INSUFFICIENT_RESOURCES and Unlock does nothing.
class COsMutex
{
public:
    COsMutex();
    ~COsMutex() { Delete(); }
    COsMutex(const COsMutex&) = delete;
    COsMutex& operator=(const COsMutex&) = delete;

    // Waits without limit (alertable); answers the wait's status.
    NTSTATUS Lock();
    void Unlock();
    // Frees the block; the mutex must not be held.
    void Delete();

    PKMUTEX Mutex() const { return m_pMutex; }

private:
    PKMUTEX m_pMutex;
};

// Shared and exclusive ownership over an executive resource in the object. Init before use,
// Delete before the memory goes.
class COsResource
{
public:
    void Init();
    void AcquireExclusive();
    void AcquireShared();
    void ReleaseExclusive();
    void ReleaseShared();
    void Delete();

    PERESOURCE Resource() { return &m_resource; }

private:
    ERESOURCE m_resource;
};

// A spin lock taken by code already at dispatch level.
void OsAcquireSpinLockAtDpcLevel(void* lock);
void OsReleaseSpinLockFromDpcLevel(void* lock);

// The calling processor's interrupt request level (CR8): passive, dispatch, below level 3.
bool OsIsPassiveLevel();
bool OsIsDispatchLevel();
bool OsIsBelowLevel3();
