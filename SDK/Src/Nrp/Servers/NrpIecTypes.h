// The IEC 61131-3 base types that a symbol table never lists, known by their names, and the small
// arithmetic over alignments and array indices that the symbol services share.
#pragma once

#include <cstdint>

#include "NrpSymbolFormats.h"

// Size in bytes of a base type by its exact name; STRING(n) and WSTRING(n) by their length; 4 for
// any other name.
uint32_t IecTypeSize(const char* name);
// Device-protocol data type id of a base type name; 65 for any other name.
uint32_t IecTypeId(const char* name);
// The value rounded up to the alignment's low three bits plus one; alignment 0 leaves it. In 64
// bits: the caller decides what a value above 32 bits means.
uint64_t AlignUp(uint64_t value, uint32_t alignment);
// For the dimensions from the last down to the first: every index must be below its element
// count; linear += index * stride, stride *= count. With `extra`, the last index plus extra must
// stay below the last count too. 1 when all are inside; 0 otherwise, also when the results leave
// 32 bits.
uint32_t LinearIndex(uint16_t dims, int32_t& stride, const NrpArrayInfo* infos, const uint32_t* indices,
                     int32_t& linear, uint32_t extra);
