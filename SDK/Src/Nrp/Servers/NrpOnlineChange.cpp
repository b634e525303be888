// Online change: a new symbol table replaces the current one while the program runs. Symbols
// whose names survive keep their static handles; dynamic handles are parsed again from their path
// texts and keep their values, or become inactive when their item is gone or changed. Symbol data
// that components of the system add, remove or replace make such tables from the current one.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "NrpHandleTree.h"
#include "NrpMethodCall.h"
#include "NrpSymbolValidator.h"
#include "NrpWatchServer.h"

namespace
{
constexpr uint32_t ANY_SELECTOR = 0xFFFFFFFF;
// Dynamic handles that AddSymbolData asks for when it must make an empty first table; tables built
// from that one take over its dynHandleTotal.
constexpr uint32_t EMPTY_TABLE_HANDLES = 2048;

const char* MSG_STATIC = "CNrpWatchServerR0::NrpSymbolDownload2 (Online Change) Symbol '%s' changed from dynamic to static";
const char* MSG_REMOVED = "CNrpWatchServerR0::NrpSymbolDownload2 (Online Change) Symbol '%s' removed";
const char* MSG_TYPES_PASSED = "CNrpWatchServerR0::PerformSymbolOnlineChange, offs > m_nDataTSize!";
const char* MSG_TYPES_SHORT = "CNrpWatchServerR0::PerformSymbolOnlineChange, offs != m_nDataTSize!";
const char* MSG_SYMBOLS_PASSED = "CNrpWatchServerR0::PerformSymbolOnlineChange, offs > m_nSymSize!";
const char* MSG_SYMBOLS_SHORT = "CNrpWatchServerR0::PerformSymbolOnlineChange, offs != m_nSymSize!";
const char* MSG_TOO_MANY = "CNrpWatchServerR0::PerformSymbolOnlineChange, grp == p->nAddSymData!";
const char* MSG_SAME_NAME = "CNrpWatchServerR0::PerformSymbolOnlineChange, different data type with same name '%s'";

// Gives false for equal names, the strict order that std::stable_sort requires.
bool NameLess(const char* a, const char* b) { return NrpCompareNames(a, b) < 0; }

// The chains have the same number of levels and every level the same size.
bool SameShape(const NrpHandleEntry* a, const NrpHandleEntry* b)
{
    // The loop ends with the shorter chain, so equal sizes so far prove nothing about the depth.
    // Sizes 40, 4 against 40 alone leave the loop without a mismatch, and only the test after it
    // tells them apart.
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    {
        if (a->size != b->size)
            return false;
    }
    return a == nullptr && b == nullptr;
}

// Reference counts level by level; the new chain's cached addresses start empty.
void CopyCounts(const NrpHandleEntry* from, NrpHandleEntry* to)
{
    for (; from != nullptr && to != nullptr; from = from->next, to = to->next)
    {
        to->count = from->count;
        to->dataAddress = nullptr;
    }
}

// Size, dimensions, sub-item count, type id, offset, name and type lengths, the type names
// without letter case, then the sub-items in declaration order. Flags, bounds and trailing
// parts do not count.
int CompareTypes(const NrpDataTypeEntry* a, const NrpDataTypeEntry* b, uint32_t depth)
{
    // Both arrays must list the same fields in the same order. The first field that differs
    // decides, so an item of 4 bytes sorts before one of 8 whatever their other fields hold.
    const uint32_t x[] = {NrpTypeItemSize(a),   NrpTypeDims(a),       NrpTypeSubItemCount(a), NrpTypeDataType(a),
                          NrpTypeOffset(a),     NrpTypeNameLength(a), NrpTypeTypeLength(a)};
    const uint32_t y[] = {NrpTypeItemSize(b),   NrpTypeDims(b),       NrpTypeSubItemCount(b), NrpTypeDataType(b),
                          NrpTypeOffset(b),     NrpTypeNameLength(b), NrpTypeTypeLength(b)};
    for (size_t i = 0; i < std::size(x); ++i)
    {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    // The type lengths were found equal above, so testing one side is enough for both.
    if (NrpTypeTypeLength(a) != 0)
    {
        if (int d = NrpCompareNames(NrpTypeTypeName(a), NrpTypeTypeName(b)))
            return d;
    }
    // Bounds the recursion: whatever lies deeper than the limit counts as equal.
    if (depth > NRP_MAX_TYPE_DEPTH)
        return 0;
    const NrpDataTypeEntry* p = NrpTypeFirstSubItem(a);
    const NrpDataTypeEntry* q = NrpTypeFirstSubItem(b);
    // The sub-item counts were compared above, so both lists end together and the count of one can
    // drive the walk through both.
    for (uint16_t i = 0; i < NrpTypeSubItemCount(a); ++i, p = NrpTypeNext(p), q = NrpTypeNext(q))
    {
        if (int d = CompareTypes(p, q, depth + 1))
            return d;
    }
    return 0;
}

// The areas of an added record lie behind its head: the symbols, then the data types.
const uint8_t* AddedSymbols(const NrpAddedSymbolData* d) { return reinterpret_cast<const uint8_t*>(d + 1); }
const uint8_t* AddedTypes(const NrpAddedSymbolData* d) { return AddedSymbols(d) + d->symbolAreaLength; }

// Meant for a check that has already failed: NotAtEnd selects the "offs !=" text and every other
// result, Ok included, the "offs >" text.
const char* AreaMessage(NrpAreaCheck check, const char* passed, const char* missed)
{
    return check == NrpAreaCheck::NotAtEnd ? missed : passed;
}

// MemAllocate is given a 32-bit size. A larger request is refused here, because the cast would
// turn 0x100000010 into a block of 16 bytes.
void* ServerAllocate(void* server, uint64_t size)
{
    return size > UINT32_MAX ? nullptr : static_cast<CNrpWatchServerR0*>(server)->MemAllocate(uint32_t(size));
}
void ServerFree(void* server, void* block) { static_cast<CNrpWatchServerR0*>(server)->MemFree(block); }
}  // namespace

// ---- Handles carried into a new table ----------------------------------------------------------

void CNrpWatchServerR0::NumberStaticHandlesByName(NrpSymbolData* table, NrpSymbolData* old)
{
    // A name found in the old table keeps its whole handle, including the version byte it was made
    // with; a new name takes the next number of m_nStaticHandles. With version 2 and the counter
    // at 50 it gets 0x02000032. The counter only goes up here, so the number of a removed symbol
    // is not given to a new one.
    const uint32_t version = uint32_t{m_nSymbolVersion} << 24;
    for (uint32_t i = 0; i < table->symbolCount; ++i)
    {
        NrpSymbolIndexEntry* symbol = &table->symbolIndex[i];
        const NrpSymbolIndexEntry* same = old != nullptr ? NrpSearchSymbols(old, NrpSymName(symbol->symbol)) : nullptr;
        symbol->staticHandle = same != nullptr ? same->staticHandle : version + m_nStaticHandles++;
        // The slot is the number inside the handle, not the symbol's position in the index.
        // Numbers of removed symbols therefore leave gaps, and readers must expect a null slot.
        table->staticHandles[symbol->staticHandle & NRP_HANDLE_STATIC_MASK] = symbol;
    }
}

void CNrpWatchServerR0::NumberFirstPool(NrpSymbolData* table)
{
    // The low bits of a dynamic handle are the entry's position in the pool, so entry j of the
    // first pool gets base | j, and its pointer goes into the same position.
    const uint32_t base = (uint32_t{m_nSymbolVersion} << 24) | NRP_HANDLE_DYNAMIC;
    for (uint32_t j = 0; j < table->poolSizes[0]; ++j)
    {
        table->poolEntries[0][j].handle = base | j;
        table->poolPointers[0][j] = &table->poolEntries[0][j];
    }
}

// Turns the old entry into its path text and looks that text up in the new table, passing the old
// entry along. It gives 0 both when the text was lost and when the name led to no usable handle;
// textKept tells these apart. A static handle is returned as it is, for the caller to judge. The
// text stays in old->movedPath until the next call, and MoveHandlesOnline logs it from there.
uint32_t CNrpWatchServerR0::ReparseHandle(NrpHandleEntry* entry, NrpSymbolData* old, NrpSymbolData* table,
                                          bool& textKept)
{
    // The text must have the length of the path that made the handle: a cut or another text
    // names something else.
    const uint32_t capacity = std::min<uint32_t>(NRP_MOVED_PATH_CHARS, entry->pathLength + 1);
    const uint32_t n = NrpHandleToName(entry, old->movedPath, capacity, old);
    textKept = n != 0 && n == entry->pathLength;
    if (!textKept)
        return 0;
    uint32_t result = 0;
    const uint32_t handle = NrpGetHandleByName(old->movedPath, n, &result, table, entry, 1, ANY_SELECTOR);
    if (handle != 0 && NrpIsDynamicHandle(handle) && handle != entry->handle)
    {
        // Not under its own value: it cannot stand for the client's handle.
        NrpReleaseHandle(handle, table);
        return 0;
    }
    return handle;
}

// Strips an entry of the new table down to its handle value and reference count. It goes into
// m_inactive and not into the free list, so the value is not handed out again while the client
// still holds it. Everything the entry owns must be released before it is reset, because the reset
// wipes the pointers.
void CNrpWatchServerR0::MakeInactive(NrpSymbolData* table, NrpHandleEntry* entry, uint32_t count)
{
    // An entry whose link1 points to itself is left out of the tree removal, as is one without a
    // symbol.
    if (entry->symbol != nullptr && entry->link1 != entry)
        NrpTreeRemove(entry->symbol->tree, entry);
    if (entry->next != nullptr)
    {
        // The levels behind the first go back to the free list.
        NrpHandleEntry* rest = entry->next;
        entry->next = nullptr;
        FreeChain(table, rest);
    }
    if ((entry->flags & NRP_ENTRY_NOTIFYMETHODS) != 0)
        MemFree(entry->second.notification);
    if (entry->lengthEntry != nullptr)
    {
        // The length entry is a pool entry of its own: it returns to the free list and takenCount
        // falls by one for it.
        NrpFreeListAppend(table->freeList, entry->lengthEntry);
        entry->lengthEntry->count = 0;
        --table->takenCount;
    }
    // Saved first, because the reset below clears the handle as well.
    const uint32_t handle = entry->handle;
    *entry = NrpHandleEntry{};
    entry->handle = handle;
    entry->count = count;
    NrpFreeListAppend(m_inactive, entry);
    ++m_nInactiveHandles;
}

// Carries the state of the old table into the new one in a fixed order: interface references,
// numbering, dynamic handles, links, then handles that were already inactive. The links need the
// counts and inactive states that the handle loop leaves behind. The trees of the old table are
// empty afterwards.
void CNrpWatchServerR0::MoveHandlesOnline(NrpSymbolData* table, NrpSymbolData* old, NrpHandleList& inactive)
{
    // Interface pointers: the new table's references first, then the old table's go.
    auto eachInterface = [&](NrpSymbolData* t, bool add) {
        // Each interface takes two neighbouring elements, 2i and 2i + 1, which together locate the
        // pointer in the data. An address that cannot be resolved leaves the pointer null, and it
        // is skipped.
        for (uint32_t i = 0; t->interfaceAddresses != nullptr && i < t->interfaceCount; ++i)
        {
            uint32_t length = sizeof(void*);
            void* at = NrpGetDataAddress(t->interfaceAddresses[2 * i], t->interfaceAddresses[2 * i + 1], &length);
            IHcUnknown* pointer = nullptr;
            if (at != nullptr)
                std::memcpy(&pointer, at, sizeof pointer);
            if (pointer == nullptr)
                continue;
            if (add)
                pointer->AddRef();
            else
                pointer->Release();
        }
    };
    // With the opposite order, an object that both tables point to could lose its last reference
    // and be destroyed before the new table takes its own.
    eachInterface(table, true);
    eachInterface(old, false);

    // A table that went through PrepareSymbolOnlineChange is already numbered. Numbering it again
    // would draw further numbers from m_nStaticHandles and change the handles of its new symbols.
    if (table->poolsPrepared == 0)
    {
        NumberStaticHandlesByName(table, old);
        NumberFirstPool(table);
    }

    for (uint32_t i = 0; i < old->symbolCount; ++i)
    {
        NrpSymbolIndexEntry& symbol = old->symbolIndex[i];
        // The root is read anew in each round, since removing an entry can change it; the loop
        // ends when the tree is empty.
        while (NrpHandleEntry* entry = symbol.tree)
        {
            NrpTreeRemove(symbol.tree, entry);
            if ((entry->flags & NRP_ENTRY_MOVED) != 0)
            {
                entry->flags &= ~NRP_ENTRY_MOVED;
                if (NrpHandleEntry* moved = NrpGetDynSymbolArrayEntry(entry->handle, table))
                    CopyCounts(entry, moved);
                continue;
            }
            bool textKept = false;
            const uint32_t handle = ReparseHandle(entry, old, table, textKept);
            if (!textKept)
                continue;  // not carried over
            NrpHandleEntry* moved = nullptr;
            if (NrpIsDynamicHandle(handle))
            {
                moved = NrpGetDynSymbolArrayEntry(handle, table);
                // The same path is not enough. If an element grew from 4 to 8 bytes, a client
                // reading through the old handle would get another size, so such an entry falls
                // through to MakeInactive instead of keeping its counts.
                if (moved != nullptr && SameShape(entry, moved) && moved->symbol != nullptr)
                {
                    CopyCounts(entry, moved);
                    continue;
                }
            }
            else
            {
                Log(NRP_LOG_WARNING, handle != 0 ? MSG_STATIC : MSG_REMOVED, old->movedPath);
                // The name gave no dynamic handle, so no entry was made by the parse. One is taken
                // in the new table for the old entry, only to be made inactive below.
                moved = TakeEntry(table, entry);
            }
            // The count comes from the old entry, so that the client's outstanding releases still
            // match it.
            if (moved != nullptr)
                MakeInactive(table, moved, entry->count);
        }
    }

    // Links of link symbols follow their handle when it was kept with its size.
    for (uint32_t i = 0; i < old->symbolCount; ++i)
    {
        const NrpSymbolIndexEntry& symbol = old->symbolIndex[i];
        const uint32_t linked = symbol.linkedHandle;
        const uint32_t index = symbol.staticHandle & NRP_HANDLE_STATIC_MASK;
        // Skips symbols without a link and those whose name is gone from the new table, which show
        // as a null slot. The bound keeps the index within the static numbers given out so far.
        if (linked == 0 || index >= m_nStaticHandles || table->staticHandles[index] == nullptr)
            continue;
        NrpSymbolIndexEntry* target = table->staticHandles[index];
        if (!NrpIsDynamicHandle(linked))
        {
            target->linkedHandle = linked;
            continue;
        }
        // The old entry supplies the size to compare with. An entry made inactive above has no
        // symbol any more, so its link is not kept; if it still has a count, one reference is
        // released instead.
        NrpHandleEntry* before = NrpGetDynSymbolArrayEntry(linked, old);
        NrpHandleEntry* now = NrpGetDynSymbolArrayEntry(linked, table);
        if (before != nullptr && now != nullptr && now->count != 0 && now->symbol != nullptr && now->size == before->size)
            target->linkedHandle = linked;
        else if (now != nullptr && now->count != 0)
            NrpReleaseHandle(linked, table);
    }

    // Handles already inactive stay inactive under their values.
    for (NrpHandleEntry* e = inactive.first; e != nullptr;)
    {
        // The walk follows the list passed in while MakeInactive appends to m_inactive. The two
        // must be different lists, or the walk could reach entries it has just added.
        NrpHandleEntry* next = e->link1;
        if (NrpHandleEntry* moved = TakeEntry(table, e))
            MakeInactive(table, moved, e->count);
        e = next;
    }
}

// Does the path parsing ahead of the download, while the current table is still in place. The free
// list is rebuilt from the first pool before anything is parsed, because parsing takes entries of
// the new table.
uint32_t CNrpWatchServerR0::PrepareSymbolOnlineChange(NrpSymbolData* table)
{
    table->freeList = NrpHandleList{};
    for (uint32_t j = 0; j < table->poolSizes[0]; ++j)
        NrpFreeListAppend(table->freeList, &table->poolEntries[0][j]);
    table->takenCount = 0;
    NrpSymbolData* current = m_pSymbolData;
    if (table->symbolCount != 0 && current != nullptr)
    {
        StartFirstVersion();
        NumberStaticHandlesByName(table, current);
        NumberFirstPool(table);
        for (uint32_t i = 0; i < current->symbolCount; ++i)
        {
            NrpSymbolIndexEntry& symbol = current->symbolIndex[i];
            NrpHandleEntry* rebuilt = nullptr;
            while (NrpHandleEntry* entry = symbol.tree)
            {
                NrpTreeRemove(symbol.tree, entry);
                bool textKept = false;
                const uint32_t handle = ReparseHandle(entry, current, table, textKept);
                NrpHandleEntry* moved = NrpIsDynamicHandle(handle) ? NrpGetDynSymbolArrayEntry(handle, table) : nullptr;
                if (moved != nullptr && SameShape(entry, moved) && moved->symbol != nullptr)
                {
                    entry->flags |= NRP_ENTRY_MOVED;
                    CopyCounts(entry, moved);
                    continue;
                }
                // The parse gave a handle that cannot stand for the old one, so its reference in
                // the new table is given back. The old entry stays with its symbol, and
                // MoveHandlesOnline decides about it later.
                if (handle != 0)
                    NrpReleaseHandle(handle, table);
                NrpTreeInsert(rebuilt, entry);
            }
            symbol.tree = rebuilt;
        }
    }
    table->poolsPrepared = 1;
    return 0;
}

// ---- Symbol data added at run time ---------------------------------------------------------------

HRESULT CNrpWatchServerR0::PerformSymbolOnlineChange(const NrpAddedSymbolData* add, const NrpAddedSymbolData* remove)
{
    // Builds a complete new table from the download's areas and the list of added records, less
    // `remove` and plus `add`, then puts it through the same download as any other online change.
    // Either argument may be null. Up to PrepareSymbolOnlineChange a failure only discards the new
    // table, and the handles of the current one are untouched.
    NrpSymbolData* current = m_pSymbolData;
    if (current == nullptr)
        return HRESULT(NrpErrorToHResult(NRPERR_NOT_INITIALIZED));
    NrpSymbolAreas* areas = current->areas;

    // The records that stay, then the one added.
    uint64_t symbols = areas->symbolCount;
    uint64_t types = areas->dataTypeCount;
    uint32_t kept = 0;
    bool removed = false;
    for (uint32_t i = 0; i < current->addedCount; ++i)
    {
        const NrpAddedSymbolData* d = current->added[i];
        // Records are matched by pointer, not by content, so the caller must pass the same address
        // it added. Only the first match is left out.
        if (remove != nullptr && d == remove && !removed)
        {
            removed = true;
            continue;
        }
        symbols += d->symbolCount;
        types += d->dataTypeCount;
        ++kept;
    }
    // Tested before anything is allocated, so a replacement whose old record is not listed adds
    // nothing either.
    if (remove != nullptr && !removed)
        return HRESULT(NrpErrorToHResult(NRPERR_NOT_FOUND));
    if (add != nullptr)
    {
        symbols += add->symbolCount;
        types += add->dataTypeCount;
    }
    // With two records listed, removing one and adding one gives 1 + 1 = 2 pointers in the new
    // table.
    const uint32_t records = kept + (add != nullptr ? 1 : 0);
    if (symbols > NRP_MAX_DYN_HANDLES)
        return E_FAIL;

    NrpSymbolData* table = AllocTableBlock(symbols, current->dynHandleTotal, types, records);
    if (table == nullptr)
        return HRESULT(NrpErrorToHResult(NRPERR_NO_MEMORY));
    // The download's areas are shared between the tables and counted, not copied.
    table->areas = areas;
    ++areas->referenceCount;
    table->onlineChange = 1;
    table->requestedDynHandles = current->requestedDynHandles;
    table->firstPoolSize = current->firstPoolSize;
    table->valueA = current->valueA;
    table->valueB = current->valueB;
    table->tableFlags = current->tableFlags;
    std::memcpy(table->kept, current->kept, sizeof table->kept);
    // The one removed is gone once: a second equal pointer stays.
    uint32_t r = 0;
    removed = false;
    for (uint32_t i = 0; i < current->addedCount; ++i)
    {
        if (remove != nullptr && current->added[i] == remove && !removed)
        {
            removed = true;
            continue;
        }
        // Only the pointer is stored, and the indexes below point into the record's own bytes. A
        // record must therefore stay in memory unchanged as long as a table lists it.
        table->added[r++] = current->added[i];
    }
    if (add != nullptr)
        table->added[r++] = add;

    // Callers pass a null message where this function has no text of its own to log.
    auto fail = [&](const char* message, const char* name) {
        if (message != nullptr)
            Log(NRP_LOG_ERROR, message, name);
        FreeSymbolData(table);
        return E_FAIL;
    };

    // Data types: those of the download, then those of each record in list order.
    uint32_t n = 0;
    auto indexTypes = [&](const uint8_t* area, uint32_t length, uint32_t count) {
        const uint8_t* at = area;
        for (uint32_t i = 0; i < count; ++i)
        {
            // The index has room for dataTypeCount entries; one more would write behind it, so the
            // whole change is given up.
            if (n == table->dataTypeCount)
                return false;
            table->typeIndex[n++].type = reinterpret_cast<const NrpDataTypeEntry*>(at);
            // Each type entry starts with its own length, which leads to the next one. The walk
            // does not look at the area's end, which is why a record's area goes through
            // NrpCheckDataTypeArea first.
            at += NrpGetU32(at, 0);
        }
        (void)length;
        return true;
    };
    if (!indexTypes(areas->dataTypeArea, areas->dataTypeAreaLength, areas->dataTypeCount))
        return fail(MSG_TOO_MANY, "");
    for (uint32_t i = 0; i < table->addedCount; ++i)
    {
        const NrpAddedSymbolData* d = table->added[i];
        NrpAreaCheck check = NrpCheckDataTypeArea(AddedTypes(d), d->dataTypeAreaLength, d->dataTypeCount);
        if (check != NrpAreaCheck::Ok)
            return fail(AreaMessage(check, MSG_TYPES_PASSED, MSG_TYPES_SHORT), "");
        if (!indexTypes(AddedTypes(d), d->dataTypeAreaLength, d->dataTypeCount))
            return fail(MSG_TOO_MANY, "");
    }
    if (table->addedCount != 0)
    {
        // The sort must be stable: among equal names the download's type stays in front, then that
        // of the earliest record, and the first is the one kept below.
        std::stable_sort(table->typeIndex, table->typeIndex + n,
                         [](const NrpDataTypeIndexEntry& a, const NrpDataTypeIndexEntry& b) {
                             return NameLess(NrpTypeName(a.type), NrpTypeName(b.type));
                         });
        // Compacts the sorted index in place, with w counting the types kept. For the names A, B,
        // B, C the second B is dropped when both have the same layout, C moves from position 3 to
        // 2, and n becomes 3. If the layouts differ, the whole change is refused, because a type
        // name must mean one layout.
        uint32_t w = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            if (w != 0 && NrpCompareNames(NrpTypeName(table->typeIndex[w - 1].type), NrpTypeName(table->typeIndex[i].type)) == 0)
            {
                if (CompareTypes(table->typeIndex[w - 1].type, table->typeIndex[i].type, 0) != 0)
                    return fail(MSG_SAME_NAME, NrpTypeName(table->typeIndex[i].type));
                table->duplicateTypesDropped = 1;
                continue;
            }
            table->typeIndex[w++] = table->typeIndex[i];
        }
        n = w;
    }
    // Lowered to the types kept before the index is used further, since the positions behind n
    // still hold leftovers of the compaction.
    table->dataTypeCount = n;
    if (!NrpCheckTypeContainment(table, ServerAllocate, ServerFree, this))
        return fail(nullptr, nullptr);

    // Symbols the same way.
    uint32_t m = 0;
    auto indexSymbols = [&](const uint8_t* area, uint32_t count) {
        const uint8_t* at = area;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (m == table->symbolCount)
                return false;
            auto* s = reinterpret_cast<const NrpSymbolEntry*>(at);
            // Only the symbol pointer is known at this point; the type is filled in after sorting
            // and the static handle during numbering.
            table->symbolIndex[m++] = NrpSymbolIndexEntry{s, nullptr, 0, 0, nullptr, nullptr};
            at += NrpSymLength(s);
        }
        return true;
    };
    if (!indexSymbols(areas->symbolArea, areas->symbolCount))
        return fail(MSG_TOO_MANY, "");
    for (uint32_t i = 0; i < table->addedCount; ++i)
    {
        const NrpAddedSymbolData* d = table->added[i];
        // Checked before indexing, because indexSymbols steps by the length in each symbol and
        // does not test for the end of the area.
        NrpAreaCheck check = NrpCheckSymbolArea(AddedSymbols(d), d->symbolAreaLength, d->symbolCount);
        if (check != NrpAreaCheck::Ok)
            return fail(AreaMessage(check, MSG_SYMBOLS_PASSED, MSG_SYMBOLS_SHORT), "");
        if (!indexSymbols(AddedSymbols(d), d->symbolCount))
            return fail(MSG_TOO_MANY, "");
    }
    if (table->addedCount != 0)
    {
        std::stable_sort(table->symbolIndex, table->symbolIndex + m,
                         [](const NrpSymbolIndexEntry& a, const NrpSymbolIndexEntry& b) {
                             return NameLess(NrpSymName(a.symbol), NrpSymName(b.symbol));
                         });
    }
    // The symbols' types, for the copies along a layout.
    for (uint32_t i = 0; i < m; ++i)
        table->symbolIndex[i].type = NrpFindDataType(NrpSymTypeName(table->symbolIndex[i].symbol), table);
    if (!BuildInterfaceList(table))
        return fail(nullptr, nullptr);

    // Runs before Lock, so the lock is not held while the handle paths are parsed for the first
    // time.
    PrepareSymbolOnlineChange(table);
    Lock();
    NrpSymbolDownload2(table);
    Unlock();
    FreeSymbolData(table);
    return S_OK;
}

uint32_t CNrpWatchServerR0::AddSymbolData(const NrpAddedSymbolData* data)
{
    // PerformSymbolOnlineChange needs a current table to start from and fails without one. An
    // empty one is therefore made current first, with no symbols or types but with 2048 dynamic
    // handles requested.
    if (m_pSymbolData == nullptr)
    {
        NrpSymbolDataHeader header{};
        header.version = 3;
        header.headerLength = sizeof header;
        header.dynamicHandles = EMPTY_TABLE_HANDLES;
        NrpSymbolData* table = AllocSymbolData(&header, nullptr, nullptr);
        if (table == nullptr)
            return NrpErrorToHResult(NRPERR_NO_MEMORY);
        NrpSymbolDownload2(table);
        FreeSymbolData(table);
    }
    return uint32_t(PerformSymbolOnlineChange(data, nullptr));
}

uint32_t CNrpWatchServerR0::RemoveSymbolData(const NrpAddedSymbolData* data)
{
    // The record is named by the address it was added with. Without a current table the result is
    // the not-initialized error, with an unlisted record the not-found error.
    return uint32_t(PerformSymbolOnlineChange(nullptr, data));
}

uint32_t CNrpWatchServerR0::ReplaceSymbolData(const NrpAddedSymbolData* remove, const NrpAddedSymbolData* add)
{
    // Both steps go into one new table, so no table with neither record is ever current. The
    // removed record is left out before types are compared, so the new one may redefine a type
    // that only the old one brought.
    return uint32_t(PerformSymbolOnlineChange(add, remove));
}
