// What a dynamic symbol handle names: one handle entry per level of a path (the item, then each
// item reached by dereferencing it). Pools hand the entries out; the layout is shared with the
// pool blocks that the runtime's pool provider delivers (n entries, then n pointers to them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "NrpSymbolFormats.h"

struct NrpSymbolIndexEntry;
struct NrpNotificationMethods;

// Symbol handle bits: version byte, dynamic bit, index.
constexpr uint32_t NRP_HANDLE_DYNAMIC = 0x800000;
constexpr uint32_t NRP_HANDLE_INDEX_MASK = 0x7FFFFF;
constexpr uint32_t NRP_HANDLE_STATIC_MASK = 0xFFFFFF;
constexpr uint32_t NRP_MAX_DYN_HANDLES = 0x800000;
inline uint32_t NrpHandleVersion(uint32_t handle) { return handle >> 24; }
inline bool NrpIsDynamicHandle(uint32_t handle) { return (handle & NRP_HANDLE_DYNAMIC) != 0; }

// Entry flags.
constexpr uint32_t NRP_ENTRY_BITADDRESS = 0x001;
constexpr uint32_t NRP_ENTRY_CALLS = 0x002;
constexpr uint32_t NRP_ENTRY_OBJECTPTR = 0x004;
constexpr uint32_t NRP_ENTRY_PROPERTY = 0x008;
constexpr uint32_t NRP_ENTRY_MOVED = 0x100;
constexpr uint32_t NRP_ENTRY_OPENDIMS_MASK = 0x600;
constexpr uint32_t NRP_ENTRY_OPENDIMS_SHIFT = 9;
constexpr uint32_t NRP_ENTRY_NOTIFYMETHODS = 0x800;
constexpr uint32_t NRP_ENTRY_NOTIFYUNLOCKED = 0x1000;

// Index groups the handle services give their items.
constexpr uint32_t NRP_IG_POINTEE = 0xF014;
constexpr uint32_t NRP_IG_REFERENCED = 0xF016;
constexpr uint32_t NRP_IG_NOADDRESS = 0xF019;
constexpr uint32_t NRP_IG_POINTEE_BITS = 0xF01A;
constexpr uint32_t NRP_IG_REFERENCED_BITS = 0xF01B;
constexpr uint32_t NRP_IG_OBJECT_FIRST = 0x100000;

// The second method field: one of these, by the entry's kind.
union NrpHandleMethodField
{
    const NrpMethodEntry* setter;            // property
    NrpNotificationMethods* notification;    // notification-method pair (flag 0x800)
    uint32_t openIndices[3];                 // open dimensions, -1 = the whole dimension
    struct
    {
        uint32_t count;
        uint32_t size;
    } elements;                              // element list
};
static_assert(sizeof(NrpHandleMethodField) == 16, "second method field");

struct NrpHandleEntry
{
    NrpHandleEntry* link1;  // free list: next; tree: left; self while taken and unattached
    NrpHandleEntry* link2;  // free list: previous; tree: right
    uint32_t height;
    uint32_t handle;
    uint32_t count;
    uint32_t group;
    uint32_t offset;
    uint32_t memberOffset;
    uint32_t size;
    uint32_t pathLength;
    void* dataAddress;
    NrpSymbolIndexEntry* symbol;
    const NrpDataTypeEntry* type;
    NrpHandleEntry* next;
    NrpHandleEntry* lengthEntry;
    const NrpDataTypeEntry* interfaceType;
    const NrpMethodEntry* method;
    NrpHandleMethodField second;
    uint32_t stride;
    uint64_t memberRadix;
    uint64_t memberIndex;
    uint32_t flags;
};
static_assert(offsetof(NrpHandleEntry, height) == 16 && offsetof(NrpHandleEntry, handle) == 20 &&
                  offsetof(NrpHandleEntry, count) == 24 && offsetof(NrpHandleEntry, group) == 28 &&
                  offsetof(NrpHandleEntry, offset) == 32 && offsetof(NrpHandleEntry, memberOffset) == 36 &&
                  offsetof(NrpHandleEntry, size) == 40 && offsetof(NrpHandleEntry, pathLength) == 44 &&
                  offsetof(NrpHandleEntry, dataAddress) == 48 && offsetof(NrpHandleEntry, symbol) == 56 &&
                  offsetof(NrpHandleEntry, type) == 64 && offsetof(NrpHandleEntry, next) == 72 &&
                  offsetof(NrpHandleEntry, lengthEntry) == 80 && offsetof(NrpHandleEntry, interfaceType) == 88 &&
                  offsetof(NrpHandleEntry, method) == 96 && offsetof(NrpHandleEntry, second) == 104 &&
                  offsetof(NrpHandleEntry, stride) == 120 && offsetof(NrpHandleEntry, memberRadix) == 128 &&
                  offsetof(NrpHandleEntry, memberIndex) == 136 && offsetof(NrpHandleEntry, flags) == 144,
              "handle entry fields");
static_assert(sizeof(NrpHandleEntry) == 152, "handle entry");


inline uint32_t NrpEntryOpenDims(const NrpHandleEntry* e)
{
    return (e->flags & NRP_ENTRY_OPENDIMS_MASK) >> NRP_ENTRY_OPENDIMS_SHIFT;
}

// Entries of a dereference chain: at most this many (the handle copy area of a table holds them).
constexpr uint32_t NRP_MAX_CHAIN = 18;
