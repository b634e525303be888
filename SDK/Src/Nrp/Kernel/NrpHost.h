// The kernel build's side of the device-protocol framework, found through the include path of
// the framework's kernel library.
#pragma once

#include "IrqSpinLock.h"
#include "OsServices.h"

// The interrupt guard of one table or container: interrupts disabled on this processor and the
// runtime's hooks called (OsIrqGuardEnter). It keeps out only what interrupts this processor.
// Guarded sections do not nest and are not entered with interrupts disabled.
class CNrpIrqGuard
{
public:
    void Init() {}
    void Delete() {}
    void Enter() { OsIrqGuardEnter(); }
    void Leave() { OsIrqGuardLeave(); }
};

// The lock of a port's receive queue: a spin lock that keeps interrupts off on the holder's
// processor, so that a port can queue at raised level.
class CNrpQueueLock
{
public:
    void Init() { m_lock.Init(); }
    // The queue goes away: a lock still held is let go.
    void Delete() { m_lock.ReleaseIfHeld(); }
    void Acquire() { m_lock.Acquire(); }
    void Release() { m_lock.Release(); }

private:
    IrqSpinLock m_lock;
};
