// The one check that downloaded symbol data passes before a table is installed. Symbol tables
// come from clients; once a table passed, the walkers over its entries, the lookups and the
// recursions over its types read it without further bounds tests.
#pragma once

#include <cstdint>

#include "NrpSymbolTable.h"

// Deepest nesting of types (sub-items, element types, aliases) that a table may hold.
constexpr uint32_t NRP_MAX_TYPE_DEPTH = 64;

enum class NrpAreaCheck
{
    Ok,
    PassedEnd,  // an entry reaches past the area
    NotAtEnd,   // the entries end before the area does
    BadEntry,   // an entry does not hold what its fields announce
};

// `count` entries one after the other from the area's start, each holding its head, its
// terminated texts and every part its flags announce inside its own length; they must fill the
// area exactly.
NrpAreaCheck NrpCheckSymbolArea(const uint8_t* area, uint64_t length, uint32_t count);
NrpAreaCheck NrpCheckDataTypeArea(const uint8_t* area, uint64_t length, uint32_t count);
// One data-type entry with at most `available` bytes from its start.
bool NrpCheckDataTypeEntry(const uint8_t* entry, uint64_t available);

// Over a table whose type index is built: no type contains itself through its sub-items, its
// element type or an alias, and no chain of such containments is deeper than the limit. A plain
// pointer or reference type (named "POINTER TO ..." or "REFERENCE TO ...", without sub-items or
// dimensions) does not contain the type it names, so linked structures are legal; walkers that
// step from such a type to its target bound their own depth. False when refused or when the work
// memory (one u16 per type) cannot be had.
bool NrpCheckTypeContainment(const NrpSymbolData* table, void* (*allocate)(void* context, uint64_t size),
                             void (*release)(void* context, void* block), void* context);
