// The kernel build's side of the device-protocol framework, found through the include path of
// the framework's kernel library.
#pragma once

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
