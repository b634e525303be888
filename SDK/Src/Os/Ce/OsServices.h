// CE binding to the runtime's OS services and the layer's small services: the OS flag, debug
// output, last error, system information and loaded images. Level queries are in OsSync.h,
// GUIDs and the range test in OsUtility.h.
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

// The OS flag: what the published services object (DriverServices: the module object, whose
// answer is its GetOsFlag) answers to ServicesAvailable, or 1 when none is published. 0 means
// the runtime runs this code in its real-time context.
uint32_t OsServicesFlag();
// The negation of the OS flag.
uint32_t OsIsRealTimeContext();

// Lines of the debugger output: at most this many units, terminator included.
constexpr size_t OS_DEBUG_LINE_UNITS = 1024;
// One line to the debugger: "RT:" with the OS flag 0, else "0x%x:" with a system value, then the
// formatted text (wide format; conversions as OsFormatWide), cut at the end of the line.
void OsDebugPrint(const WCHAR* format, ...);

uint32_t OsGetLastError();
void OsGetSystemInfo(SYSTEM_INFO* information);

// The DLL's instance handle, stored by DllMain at process attach.
extern HINSTANCE HcCeInstance;

// The image of the stored instance handle: with a name buffer, its file name (the text after the
// last "\") cut to `nameLength` bytes with a terminator in the last, and the full path likewise
// when a path buffer is given; without one, the path straight into the path buffer. Base and
// size when asked. 0 without an instance handle or when the system cannot describe the image.
uint32_t OsGetOwnModuleInfoAndPath(char* nameBuffer, uint32_t nameLength, void** base, uint32_t* size,
                                   char* pathBuffer, uint32_t pathLength);
