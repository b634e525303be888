// What the runtime-OS image carries of the OS layer itself; the rest (memory, system time,
// loaded images) it imports from the runtime OS's system library.
#pragma once

#include <cstdint>

#include "HcOs.h"
// Memory, system time and loaded images come from the runtime OS.
#include <HcOsSys.h>

// Binds of the OS services not yet unbound.
uint32_t OsRtOsBindCount();
// Puts the image-wide values of this layer back to their load-time state (tests only).
void OsRtOsReset();
