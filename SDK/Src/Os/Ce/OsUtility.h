// Small services of the CE OS layer: GUIDs and the range test.
#pragma once

#include <cstdint>

#include "HcGuid.h"

// 1 with a new GUID; 0 without one (OS flag 0, a failed creation, or no place to put it).
uint32_t OsCreateGuid(HcGuid* guid);

// 1 when end - start, as a signed 64-bit difference, is greater than the count.
uint32_t OsRangeHasRoom(uint64_t start, uint64_t end, uint32_t count);
