// The CE build's side of the device-protocol framework, found through the include path of the
// framework's CE library.
#pragma once

#include <cstdint>

#include "OsSync.h"

// The interrupt guard of one table or container: its own critical section, or, in run-as-device
// mode, the IRQ mask of the calling processor (then the section is neither made nor deleted).
// Guarded sections do not nest.
class CNrpIrqGuard
{
public:
    void Init()
    {
        OsGuardedInit(&m_cs);
        m_bInitialised = 1;
    }
    // Once after Init; further calls do nothing.
    void Delete()
    {
        if (m_bInitialised == 0)
            return;
        m_bInitialised = 0;
        OsCsDeleteGuarded(&m_cs);
    }
    void Enter() { OsGuardedEnter(&m_cs); }
    void Leave() { OsGuardedLeave(&m_cs); }

    const CRITICAL_SECTION* Section() const { return &m_cs; }

private:
    uint32_t m_bInitialised = 0;
    CRITICAL_SECTION m_cs{};
};

// The lock of a port's receive queue: a critical section (this build never queues above
// passive level).
class CNrpQueueLock
{
public:
    void Init() { OsCsInit(&m_cs); }
    void Delete() { OsCsDelete(&m_cs); }
    void Acquire() { OsCsEnter(&m_cs); }
    void Release() { OsCsLeave(&m_cs); }

private:
    CRITICAL_SECTION m_cs{};
};
