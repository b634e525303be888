/*
 * Looks up records by name in sorted arrays and keeps the free list of dynamic-handle entries.
 * Every lookup runs the same halving search; they differ in the array they probe and in whether
 * the whole key or its first n characters count. The arrays must already be in the order of the
 * compare functions, since nothing here sorts them. The list functions change only links and ends,
 * so a count such as takenCount stays with the caller.
 */
#include "NrpSymbolTable.h"

namespace
{
// Halves [0, count) over records sorted by the name family's order. `compare` answers the key
// against record i.
template <typename Compare>
int64_t BinarySearch(uint32_t count, Compare compare)
{
    int64_t low = 0;
    // Signed bounds let high reach -1, for a count of zero or a key that sorts before record 0; an
    // unsigned bound would wrap and keep the loop running. With five records and the match at 3,
    // the probes are 2, then 3.
    int64_t high = int64_t{count} - 1;
    while (low <= high)
    {
        int64_t middle = low + (high - low) / 2;
        int d = compare(uint32_t(middle));
        if (d == 0)
            return middle;
        if (d < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

// n == UINT64_MAX: the whole key.
int CompareKey(const char* key, uint64_t n, const char* record)
{
    return n == UINT64_MAX ? NrpCompareNames(key, record) : NrpComparePrefix(key, n, record);
}

NrpSymbolIndexEntry* SearchSymbols(const NrpSymbolData* table, const char* name, uint64_t n)
{
    if (table == nullptr || table->symbolIndex == nullptr)
        return nullptr;
    int64_t i = BinarySearch(table->symbolCount, [&](uint32_t k) {
        return CompareKey(name, n, NrpSymName(table->symbolIndex[k].symbol));
    });
    return i < 0 ? nullptr : &table->symbolIndex[i];
}

NrpDataTypeIndexEntry* SearchTypes(const NrpSymbolData* table, const char* name, uint64_t n)
{
    if (table == nullptr || table->typeIndex == nullptr)
        return nullptr;
    int64_t i = BinarySearch(table->dataTypeCount, [&](uint32_t k) {
        return CompareKey(name, n, NrpTypeName(table->typeIndex[k].type));
    });
    return i < 0 ? nullptr : &table->typeIndex[i];
}
}  // namespace

NrpSymbolIndexEntry* NrpSearchSymbols(const NrpSymbolData* table, const char* name)
{
    return SearchSymbols(table, name, UINT64_MAX);
}

NrpSymbolIndexEntry* NrpSearchSymbolPrefix(const NrpSymbolData* table, const char* name, uint64_t n)
{
    return SearchSymbols(table, name, n);
}

NrpDataTypeIndexEntry* NrpSearchTypes(const NrpSymbolData* table, const char* name)
{
    return SearchTypes(table, name, UINT64_MAX);
}

NrpDataTypeIndexEntry* NrpSearchTypePrefix(const NrpSymbolData* table, const char* name, uint64_t n)
{
    return SearchTypes(table, name, n);
}

const NrpDataTypeEntry* NrpSearchSubItems(const NrpDataTypeEntry* const* items, uint32_t count, const char* name,
                                          uint64_t n)
{
    // Without a null test here, a null array is acceptable only with a count of zero, when it is
    // never read.
    int64_t i = BinarySearch(count, [&](uint32_t k) { return CompareKey(name, n, NrpTypeName(items[k])); });
    return i < 0 ? nullptr : items[i];
}

const NrpMethodEntry* NrpSearchMethods(const NrpMethodEntry* const* methods, uint32_t count, const char* name,
                                       uint64_t n)
{
    int64_t i = BinarySearch(count, [&](uint32_t k) { return CompareKey(name, n, NrpMethodName(methods[k])); });
    return i < 0 ? nullptr : methods[i];
}

void NrpFreeListAppend(NrpHandleList& list, NrpHandleEntry* entry)
{
    // link1 leads towards the end of the list, link2 towards the front. Both are overwritten, so
    // the entry must not be in a list now.
    entry->link1 = nullptr;
    entry->link2 = list.last;
    if (list.last != nullptr)
        list.last->link1 = entry;
    else
        list.first = entry;
    list.last = entry;
}

void NrpFreeListUnlink(NrpHandleList& list, NrpHandleEntry* entry)
{
    // The entry must belong to this list: a null link is taken to mean an end, so a detached entry
    // would reset both first and last.
    if (entry->link2 != nullptr)
        entry->link2->link1 = entry->link1;
    else
        list.first = entry->link1;
    if (entry->link1 != nullptr)
        entry->link1->link2 = entry->link2;
    else
        list.last = entry->link2;
    entry->link1 = nullptr;
    entry->link2 = nullptr;
}

NrpHandleEntry* NrpFreeListTakeFirst(NrpHandleList& list)
{
    NrpHandleEntry* entry = list.first;
    if (entry != nullptr)
        NrpFreeListUnlink(list, entry);
    return entry;
}
