// The in-memory symbol table that a watch server builds over downloaded symbol data: the shared
// symbol areas, the name-sorted indexes, the static-handle array, the dynamic-handle pools, the
// work areas of the path services, and the lookups by name over the indexes.
#pragma once

#include <cstdint>

#include "NrpHandleEntry.h"
#include "NrpSymbolFormats.h"

// The areas themselves follow these fields in the same allocation. Shared by a table and the
// tables made from it by online changes; freed when the last lets go.
struct NrpSymbolAreas
{
    uint32_t referenceCount;
    uint32_t symbolCount;
    uint32_t symbolAreaLength;
    uint32_t dataTypeCount;
    uint32_t dataTypeAreaLength;
    uint32_t persistentCount;
    uint32_t persistentLength;
    uint8_t* symbolArea;
    uint8_t* dataTypeArea;
    uint8_t* persistentImage;
    void* persistentLocations;
};

struct NrpSymbolIndexEntry
{
    const NrpSymbolEntry* symbol;
    const NrpDataTypeEntry* type;  // null when the table holds no type of that name
    uint32_t staticHandle;
    uint32_t linkedHandle;
    void* address;
    NrpHandleEntry* tree;
};

struct NrpDataTypeIndexEntry
{
    const NrpDataTypeEntry* type;
    const NrpDataTypeEntry** subItems;  // name-sorted, only for four or more sub-items
    const NrpMethodEntry** methods;     // name-sorted, only for four or more methods
};

struct NrpHandleList
{
    NrpHandleEntry* first;
    NrpHandleEntry* last;
};

constexpr uint32_t NRP_POOL_SLOTS = 8;
constexpr uint32_t NRP_REQUEST_PATH_CHARS = 500;
constexpr uint32_t NRP_HANDLE_PATH_CHARS = 500;
constexpr uint32_t NRP_MOVED_PATH_CHARS = 512;
constexpr uint32_t NRP_REWRITE_PATH_CHARS = 256;
// Sub-item and method arrays are built for types with at least this many entries.
constexpr uint32_t NRP_SORTED_ARRAY_MIN = 4;

// Table flags (header flag bits 1 to 4 as bits 0 to 3).
constexpr uint32_t NRP_TABLEF_SORTED = 0x4;

struct NrpSymbolData
{
    NrpSymbolAreas* areas;
    uint32_t requestedDynHandles;
    uint32_t dynHandleTotal;
    uint32_t firstPoolSize;
    uint32_t symbolCount;
    uint32_t dataTypeCount;
    uint32_t interfaceCount;
    uint32_t onlineChange;
    NrpDataTypeIndexEntry* typeIndex;
    NrpSymbolIndexEntry* symbolIndex;
    NrpSymbolIndexEntry** staticHandles;
    uint32_t* interfaceAddresses;  // pairs of index group and index offset
    NrpHandleEntry* poolEntries[NRP_POOL_SLOTS];
    NrpHandleEntry** poolPointers[NRP_POOL_SLOTS];
    uint32_t poolSizes[NRP_POOL_SLOTS];  // a zero size ends the list
    uint32_t takenCount;
    NrpHandleList freeList;
    char requestPath[NRP_REQUEST_PATH_CHARS];
    char handlePath[NRP_HANDLE_PATH_CHARS];
    char movedPath[NRP_MOVED_PATH_CHARS];
    char rewritePath[NRP_REWRITE_PATH_CHARS];
    uint32_t poolsPrepared;
    uint32_t loaded;
    uint32_t duplicateTypesDropped;
    uint32_t persistentTypeCount;
    uint32_t persistentTypeLength;
    NrpHandleEntry* handleCopyArea;
    uint32_t addedCount;
    const NrpAddedSymbolData** added;
    uint32_t valueA;
    uint32_t tableFlags;
    uint8_t kept[16];
    uint32_t valueB;
    const NrpDataTypeEntry** subItemPointers;
    const NrpMethodEntry** methodPointers;
};

// Binary searches over the indexes (exact name, or the key's first n characters as a whole name).
NrpSymbolIndexEntry* NrpSearchSymbols(const NrpSymbolData* table, const char* name);
NrpSymbolIndexEntry* NrpSearchSymbolPrefix(const NrpSymbolData* table, const char* name, uint64_t n);
NrpDataTypeIndexEntry* NrpSearchTypes(const NrpSymbolData* table, const char* name);
NrpDataTypeIndexEntry* NrpSearchTypePrefix(const NrpSymbolData* table, const char* name, uint64_t n);
// Name-sorted sub-item and method slices.
const NrpDataTypeEntry* NrpSearchSubItems(const NrpDataTypeEntry* const* items, uint32_t count, const char* name,
                                          uint64_t n);
const NrpMethodEntry* NrpSearchMethods(const NrpMethodEntry* const* methods, uint32_t count, const char* name,
                                       uint64_t n);

// Free list of dynamic-handle entries: taken from the front, returned to the end.
void NrpFreeListAppend(NrpHandleList& list, NrpHandleEntry* entry);
void NrpFreeListUnlink(NrpHandleList& list, NrpHandleEntry* entry);
NrpHandleEntry* NrpFreeListTakeFirst(NrpHandleList& list);
