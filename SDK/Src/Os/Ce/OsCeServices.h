// CE binding to the runtime's OS services and the layer's small services: level queries, the OS
// flag, GUIDs, debug output, last error, range test, system information and loaded images.
#pragma once

#include <cstdint>

#include <windows.h>
#include "HcGuid.h"
#include "HcInterfaces.h"
#include "HcOs.h"

// OsBindServices (declared with the OS layer) keeps an interlocked count; the first bind keeps a
// reference to the services object, the last unbind releases it, and nothing else is taken in
// this build. Binds minus unbinds, and the reference kept from the first bind (null when none):
extern LONG volatile OsBindCount;
extern IHcUnknown* OsServicesReference;

// User mode has no interrupt levels: passive 1, dispatch 0, below level 3 1.
uint32_t OsIsPassiveLevel();
uint32_t OsIsDispatchLevel();
uint32_t OsIsBelowLevel3();

// The OS flag: what the published services object (DriverServices: the module object, whose
// answer is its GetOsFlag) answers to ServicesAvailable, or 1 when none is published. 0 means
// the runtime runs this code in its real-time context.
uint32_t OsServicesFlag();
// The negation of the OS flag.
uint32_t OsIsRealTimeContext();

// 1 with a new GUID; 0 without one (flag 0, a failed creation, or no place to put it).
uint32_t OsCreateGuid(HcGuid* guid);

// Lines of the debugger output: at most this many units, terminator included.
constexpr size_t OS_DEBUG_LINE_UNITS = 1024;
// One line to the debugger: "RT:" with the OS flag 0, else "0x%x:" with a system value, then the
// formatted text (wide format; conversions as OsFormatWide), cut at the end of the line.
void OsDebugPrint(const WCHAR* format, ...);

uint32_t OsGetLastError();
// 1 when end - start, as a signed 64-bit difference, is greater than the count.
uint32_t OsRangeHasRoom(uint64_t start, uint64_t end, uint32_t count);
void OsGetSystemInfo(SYSTEM_INFO* information);
