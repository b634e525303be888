// Small services of the kernel OS layer: GUIDs, the range test and the hex dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcGuid.h"

// 1 with a new GUID; 0 above passive level, for any status of the system but 0 (informational
// ones too) and without a place for it.
uint32_t OsCreateGuid(HcGuid* guid);

// 1 when end - start, as a signed 64-bit difference, is greater than the count.
uint32_t OsRangeHasRoom(uint64_t start, uint64_t end, uint32_t count);

// One line per 16 bytes: each byte as "%02x " with two more spaces before the ninth position,
// "   " for each position past the data, " - ", then each byte as its character when printable
// (32 to 126) or ".", and a newline. The dump goes into the buffer, cut to its capacity and
// terminated (nothing for a capacity of 0); answers the length of the whole dump.
constexpr size_t OS_HEX_DUMP_LINE = 70;
size_t OsHexDump(const void* bytes, uint32_t length, char* buffer, size_t capacity);
