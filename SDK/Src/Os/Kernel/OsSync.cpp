/*
 * Wraps kernel mutexes, executive resources and spin locks, and reads the interrupt level from
 * CR8. The mutex block is allocated by the constructor and freed by Delete, which the destructor
 * calls too, while a resource is set up and torn down by explicit calls.
 */
#include "OsSync.h"

#include <cstring>

#include "OsMem.h"

COsMutex::COsMutex() : m_pMutex(static_cast<PKMUTEX>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KMUTEX), OS_POOL_TAG)))
{
    if (m_pMutex != nullptr)
        KeInitializeMutex(m_pMutex, 0);
}

NTSTATUS COsMutex::Lock()
{
    if (m_pMutex == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // An alerted wait ends with STATUS_ALERTED, which passes NT_SUCCESS although the mutex is not
    // held; only STATUS_SUCCESS means ownership.
    return KeWaitForSingleObject(m_pMutex, Executive, KernelMode, 1, nullptr);
}

void COsMutex::Unlock()
{
    if (m_pMutex != nullptr)
        KeReleaseMutex(m_pMutex, 0);
}

void COsMutex::Delete()
{
    if (m_pMutex == nullptr)
        return;
    ExFreePoolWithTag(m_pMutex, OS_POOL_TAG);
    // Makes a second Delete, such as the destructor's, do nothing.
    m_pMutex = nullptr;
}

void COsResource::Init()
{
    std::memset(static_cast<void*>(&m_resource), 0, sizeof m_resource);
    ExInitializeResourceLite(&m_resource);
}

void COsResource::AcquireExclusive() { ExAcquireResourceExclusiveLite(&m_resource, 1); }

void COsResource::AcquireShared() { ExAcquireResourceSharedLite(&m_resource, 1); }

void COsResource::ReleaseExclusive() { ExReleaseResourceLite(&m_resource); }

void COsResource::ReleaseShared() { ExReleaseResourceLite(&m_resource); }

void COsResource::Delete() { ExDeleteResourceLite(&m_resource); }

void OsAcquireSpinLockAtDpcLevel(void* lock) { KeAcquireSpinLockAtDpcLevel(static_cast<PKSPIN_LOCK>(lock)); }

void OsReleaseSpinLockFromDpcLevel(void* lock) { KeReleaseSpinLockFromDpcLevel(static_cast<PKSPIN_LOCK>(lock)); }

bool OsIsPassiveLevel() { return __readcr8() == PASSIVE_LEVEL; }

bool OsIsDispatchLevel() { return __readcr8() == DISPATCH_LEVEL; }

bool OsIsBelowLevel3() { return __readcr8() < 3; }
