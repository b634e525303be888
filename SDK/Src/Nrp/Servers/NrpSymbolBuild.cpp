// Building a symbol table from downloaded symbol data, the interface pointers its symbols hold,
// and freeing it again.
#include <algorithm>
#include <cstring>

#include "NrpSymbolValidator.h"
#include "NrpWatchServer.h"

namespace
{
// Follows the specific message, if there is one, whenever AllocSymbolData gives up after the table
// block exists. Refusals before that point log neither.
constexpr const char* MSG_FAILED = "CNrpWatchServerR0::AllocSymbolData, failed!";
constexpr const char* MSG_TYPES_PASSED = "CNrpWatchServerR0::AllocSymbolData, offs > m_nDataTSize!";
constexpr const char* MSG_TYPES_SHORT = "CNrpWatchServerR0::AllocSymbolData, offs != m_nDataTSize!";
constexpr const char* MSG_SYMBOLS_PASSED = "CNrpWatchServerR0::AllocSymbolData, offs > m_nSymSize!";
constexpr const char* MSG_SYMBOLS_SHORT = "CNrpWatchServerR0::AllocSymbolData, offs != m_nSymSize!";

// Offsets of the variable parts of one table allocation.
struct CTableLayout
{
    // Byte offsets from the start of the block, in the order in which the parts lie there.
    // AllocTableBlock turns them into the table's pointers.
    uint64_t symbolIndex;
    // One pointer slot for each symbol plus the server's m_nStaticHandles more.
    uint64_t staticHandles;
    uint64_t poolEntries;
    uint64_t poolPointers;
    uint64_t typeIndex;
    // Room for NRP_MAX_CHAIN handle entries, whatever the number of handles.
    uint64_t copyArea;
    uint64_t added;
    uint64_t total;
};

// Rounds up to a multiple of 8 and leaves multiples as they are: 13 becomes 20 and then 16, while
// 16 becomes 23 and then 16 again.
uint64_t Align8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// Every size in 64 bits; the caller refuses a total that does not fit the allocator's u32.
CTableLayout TableLayout(uint64_t symbols, uint64_t staticHandles, uint64_t handles, uint64_t types, uint64_t added)
{
    CTableLayout l{};
    // Only the table header is rounded up. Each later part starts where the one before ends, so
    // its alignment rests on the element sizes of the parts ahead of it; keep that in mind when
    // adding or moving a part.
    l.symbolIndex = Align8(sizeof(NrpSymbolData));
    l.staticHandles = l.symbolIndex + symbols * sizeof(NrpSymbolIndexEntry);
    l.poolEntries = l.staticHandles + (symbols + staticHandles) * sizeof(NrpSymbolIndexEntry*);
    l.poolPointers = l.poolEntries + handles * sizeof(NrpHandleEntry);
    l.typeIndex = l.poolPointers + handles * sizeof(NrpHandleEntry*);
    l.copyArea = l.typeIndex + types * sizeof(NrpDataTypeIndexEntry);
    l.added = l.copyArea + NRP_MAX_CHAIN * sizeof(NrpHandleEntry);
    l.total = l.added + added * sizeof(NrpAddedSymbolData*);
    return l;
}

// Plain byte arithmetic without a bounds check: the offset must come from the same size
// calculation that the block was allocated with.
template <typename T>
T* At(void* block, uint64_t offset)
{
    return reinterpret_cast<T*>(static_cast<uint8_t*>(block) + offset);
}

// Product of the element counts from dimension d on (zero counts give no elements).
uint64_t ElementsFrom(const NrpDataTypeEntry* type, uint16_t d)
{
    // For counts 2, 3 and 4, d = 1 gives 3 * 4 = 12. With d equal to the number of dimensions the
    // loop does not run and the result is 1, the single element itself.
    uint64_t n = 1;
    for (uint16_t i = d; i < NrpTypeDims(type); ++i)
        n *= NrpTypeArrayInfo(type, i).count;
    return n;
}


// Writes one group and offset pair and moves the caller's cursor on by two words. There is no end
// check: the list has room for exactly the pointers counted beforehand, so each call here needs
// its match in the counting pass. Only the low 32 bits of the offset are kept.
void AppendAddress(uint32_t*& cursor, uint32_t group, uint64_t offset)
{
    cursor[0] = group;
    cursor[1] = uint32_t(offset);
    cursor += 2;
}

// Strictly less, as std::sort requires; equal names compare false both ways. All sorts of this
// table share it, so types, symbols, sub-items and methods follow one name order.
bool NameLess(const char* a, const char* b) { return NrpCompareNames(a, b) < 0; }

// The server's memory operations for the install check's work memory.
void* ServerAllocate(void* server, uint64_t size)
{
    // A size beyond 32 bits is refused here, because the cast would otherwise cut it down and hand
    // out a block that is too small.
    return size > UINT32_MAX ? nullptr : static_cast<CNrpWatchServerR0*>(server)->MemAllocate(uint32_t(size));
}
void ServerFree(void* server, void* block) { static_cast<CNrpWatchServerR0*>(server)->MemFree(block); }

// The message of a refused area: its own for an end passed or missed, none for a bad entry.
const char* AreaMessage(NrpAreaCheck check, const char* passed, const char* missed)
{
    // A null result makes giveUp log the general failure message alone.
    return check == NrpAreaCheck::PassedEnd ? passed : (check == NrpAreaCheck::NotAtEnd ? missed : nullptr);
}
}  // namespace

// ---- Building ---------------------------------------------------------------------------------

NrpSymbolData* CNrpWatchServerR0::AllocSymbolDataFromDownload(const NrpSymbolDownloadHeader* download,
                                                              const void* symbols, const void* dataTypes,
                                                              uint32_t extensionLength, const void* extension)
{
    // Brings a download into the header form that AllocSymbolData takes, so both ways of building
    // a table share one path. Fields not set below stay zero, and a zero expanded length means
    // that the area arrives as plain bytes.
    NrpSymbolDataHeader header{};
    header.version = 3;
    header.headerLength = sizeof(NrpSymbolDataHeader);
    header.symbolCount = download->symbolCount;
    header.symbolAreaLength = download->symbolAreaLength;
    header.dataTypeCount = download->dataTypeCount;
    header.dataTypeAreaLength = download->dataTypeAreaLength;
    header.dynamicHandles = download->dynamicHandles;
    // Only the online-change bit is taken from the download's own flags; the other table flags
    // come from the extension.
    header.flags = download->flags & NRP_HEADER_ONLINE_CHANGE;
    if (extension != nullptr && extensionLength >= sizeof(NrpSymbolDownloadExtension))
    {
        NrpSymbolDownloadExtension ext;
        // Copied out before use, so the extension bytes need no particular alignment. Anything
        // beyond the known structure is ignored.
        std::memcpy(&ext, extension, sizeof ext);
        header.valueA = ext.valueA;
        // Bits 0, 1 and 3 move up by one place and bit 2 is dropped. Extension flags 0xB add 0x02,
        // 0x04 and 0x10, together 0x16; AllocSymbolData shifts them back down to table flags 0xB.
        header.flags |= ((ext.flags & 0x1) << 1) | ((ext.flags & 0x2) << 1) | ((ext.flags & 0x8) << 1);
        std::memcpy(header.kept, ext.kept, sizeof header.kept);
        header.expandedSymbolAreaLength = ext.expandedSymbolAreaLength;
        header.expandedDataTypeAreaLength = ext.expandedDataTypeAreaLength;
        header.valueB = ext.valueB;
    }
    return AllocSymbolData(&header, symbols, dataTypes);
}

NrpSymbolData* CNrpWatchServerR0::AllocSymbolData(const NrpSymbolDataHeader* header, const void* symbols,
                                                  const void* dataTypes)
{
    // The first pool is never smaller than all pools of the table in service, so that the
    // handles moved by an online change find their values.
    uint64_t handles = header->dynamicHandles;
    // With 100 handles requested and 400 in the table in service, the new first pool gets 400. The
    // limit below is tested after this, so it applies to the enlarged number too.
    if (m_pSymbolData != nullptr)
        handles = std::max<uint64_t>(handles, m_pSymbolData->dynHandleTotal);
    // Static handles share the index bits below the dynamic bit: no more symbols than that.
    if (handles > NRP_MAX_DYN_HANDLES || header->symbolCount > NRP_MAX_DYN_HANDLES)
        return nullptr;
    const uint32_t symbolCount = header->symbolCount;
    const uint32_t typeCount = header->dataTypeCount;
    NrpSymbolData* table = AllocTableBlock(symbolCount, handles, typeCount, 0);
    if (table == nullptr)
        return nullptr;
    table->onlineChange = header->flags & NRP_HEADER_ONLINE_CHANGE;
    // Keeps the number the header asked for, which can be smaller than the pool really allocated.
    table->requestedDynHandles = header->dynamicHandles;
    table->tableFlags = (header->flags >> 1) & 0xF;
    table->valueA = header->valueA;
    table->valueB = header->valueB;
    std::memcpy(table->kept, header->kept, sizeof table->kept);

    // Usable at every later stage of the build: the table block starts zeroed and each allocation
    // is hung into the table once made, so FreeSymbolData finds what exists so far. The specific
    // message comes before the general one.
    auto giveUp = [&](const char* specific) {
        if (specific != nullptr)
            Log(NRP_LOG_ERROR, specific);
        Log(NRP_LOG_ERROR, MSG_FAILED);
        FreeSymbolData(table);
        return nullptr;
    };

    // The area is sized for its final contents: the expanded length where one is given, otherwise
    // the transmitted length.
    const uint64_t symbolLength =
        header->expandedSymbolAreaLength != 0 ? header->expandedSymbolAreaLength : header->symbolAreaLength;
    const uint64_t typeLength =
        header->expandedDataTypeAreaLength != 0 ? header->expandedDataTypeAreaLength : header->dataTypeAreaLength;
    // Added up in 64 bits, so two large 32-bit lengths cannot wrap to a small sum and pass the
    // test on the next line.
    const uint64_t areasSize = Align8(sizeof(NrpSymbolAreas)) + symbolLength + typeLength;
    auto* areas = areasSize > UINT32_MAX ? nullptr : static_cast<NrpSymbolAreas*>(MemAllocate(uint32_t(areasSize)));
    if (areas == nullptr)
        return giveUp(nullptr);
    std::memset(static_cast<void*>(areas), 0, areasSize);
    table->areas = areas;
    // This one reference belongs to the new table, and FreeSymbolData gives it back. From the line
    // above on, the areas are freed through the table.
    areas->referenceCount = 1;
    areas->symbolCount = symbolCount;
    areas->dataTypeCount = typeCount;
    areas->symbolAreaLength = uint32_t(symbolLength);
    areas->dataTypeAreaLength = uint32_t(typeLength);
    // Both areas follow the structure in the same allocation, symbols first and data types
    // directly behind them, so neither is freed separately.
    areas->symbolArea = At<uint8_t>(areas, Align8(sizeof(NrpSymbolAreas)));
    areas->dataTypeArea = areas->symbolArea + symbolLength;

    struct AreaSource
    {
        uint32_t expanded;
        uint32_t transmitted;
        const void* bytes;
        uint8_t* area;
    };
    const AreaSource sources[] = {
        {header->expandedSymbolAreaLength, header->symbolAreaLength, symbols, areas->symbolArea},
        {header->expandedDataTypeAreaLength, header->dataTypeAreaLength, dataTypes, areas->dataTypeArea},
    };
    for (const AreaSource& s : sources)
    {
        // Expanded and plain areas can be mixed, since each source is judged by its own expanded
        // length. In the plain case the area was sized from the transmitted length, so the copy
        // fits exactly.
        if (s.expanded != 0)
        {
            if (!ExpandSymbolArea(s.bytes, s.transmitted, s.area, s.expanded))
                return giveUp(nullptr);
        }
        else if (s.bytes != nullptr && s.transmitted != 0)
        {
            std::memcpy(s.area, s.bytes, s.transmitted);
        }
    }

    // Data types: every entry checked before anything indexes them.
    NrpAreaCheck check = NrpCheckDataTypeArea(areas->dataTypeArea, typeLength, typeCount);
    if (check != NrpAreaCheck::Ok)
        return giveUp(AreaMessage(check, MSG_TYPES_PASSED, MSG_TYPES_SHORT));
    uint64_t subItemTotal = 0;
    uint64_t methodTotal = 0;
    const uint8_t* at = areas->dataTypeArea;
    for (uint32_t i = 0; i < typeCount; ++i)
    {
        auto* type = reinterpret_cast<const NrpDataTypeEntry*>(at);
        table->typeIndex[i].type = type;
        // Only types that reach NRP_SORTED_ARRAY_MIN are counted. The loops that hand out slices
        // use the same limit, so the slices fill the allocation exactly; change the limit in both
        // places or the slices run past its end.
        if (NrpTypeSubItemCount(type) >= NRP_SORTED_ARRAY_MIN)
            subItemTotal += NrpTypeSubItemCount(type);
        // The method data begins with a 16-bit count. A null result means that the type has no
        // methods.
        const uint8_t* methods = DataTypeMethods(type);
        if (methods != nullptr && NrpGetU16(methods, 0) >= NRP_SORTED_ARRAY_MIN)
            methodTotal += NrpGetU16(methods, 0);
        if ((NrpTypeFlags(type) & NRP_TYPEF_PERSISTENTTYPE) != 0)
        {
            ++table->persistentTypeCount;
            table->persistentTypeLength += NrpTypeLength(type);
        }
        // The step is the entry's own stored length, which is why the area check has to come
        // first.
        at += NrpTypeLength(type);
    }

    // Name-sorted slices of sub-items and methods; without memory the lookups go linear.
    if (subItemTotal != 0 && subItemTotal * sizeof(void*) <= UINT32_MAX)
        table->subItemPointers =
            static_cast<const NrpDataTypeEntry**>(MemAllocate(uint32_t(subItemTotal * sizeof(void*))));
    if (table->subItemPointers != nullptr)
    {
        const NrpDataTypeEntry** slice = table->subItemPointers;
        for (uint32_t i = 0; i < typeCount; ++i)
        {
            const NrpDataTypeEntry* type = table->typeIndex[i].type;
            uint16_t n = NrpTypeSubItemCount(type);
            if (n < NRP_SORTED_ARRAY_MIN)
                continue;
            // The slice hangs on the index entry, not on the type entry, so it moves along when
            // the type index is sorted further down.
            table->typeIndex[i].subItems = slice;
            const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
            for (uint16_t k = 0; k < n; ++k, item = NrpTypeNext(item))
            {
                // The declaration position goes into the low half of the sub-item's third word.
                NrpPutU16(const_cast<NrpDataTypeEntry*>(item), NrpTypeField::Position, k);
                // The slice starts in declaration order, and the sort below rearranges only these
                // pointers. The entries stay in place in the area, so NrpTypeNext can still walk
                // them in declaration order.
                slice[k] = item;
            }
            std::sort(slice, slice + n, [](const NrpDataTypeEntry* a, const NrpDataTypeEntry* b) {
                return NameLess(NrpTypeName(a), NrpTypeName(b));
            });
            slice += n;
        }
    }
    if (methodTotal != 0 && methodTotal * sizeof(void*) <= UINT32_MAX)
        table->methodPointers = static_cast<const NrpMethodEntry**>(MemAllocate(uint32_t(methodTotal * sizeof(void*))));
    // Same scheme as for the sub-items: one allocation cut into consecutive slices, each sorted by
    // name on its own. The methods are fetched by index through DataTypeMethod.
    if (table->methodPointers != nullptr)
    {
        const NrpMethodEntry** slice = table->methodPointers;
        for (uint32_t i = 0; i < typeCount; ++i)
        {
            const NrpDataTypeEntry* type = table->typeIndex[i].type;
            const uint8_t* methods = DataTypeMethods(type);
            uint16_t n = methods != nullptr ? NrpGetU16(methods, 0) : 0;
            if (n < NRP_SORTED_ARRAY_MIN)
                continue;
            table->typeIndex[i].methods = slice;
            for (uint16_t k = 0; k < n; ++k)
                slice[k] = DataTypeMethod(type, k);
            std::sort(slice, slice + n, [](const NrpMethodEntry* a, const NrpMethodEntry* b) {
                return NameLess(NrpMethodName(a), NrpMethodName(b));
            });
            slice += n;
        }
    }

    if ((table->tableFlags & NRP_TABLEF_SORTED) != 0 && typeCount > 1)
    {
        // Whole index entries are exchanged, so each type keeps its slices. The order has to stand
        // before the containment check and before the symbols look up their types.
        std::sort(table->typeIndex, table->typeIndex + typeCount,
                  [](const NrpDataTypeIndexEntry& a, const NrpDataTypeIndexEntry& b) {
                      return NameLess(NrpTypeName(a.type), NrpTypeName(b.type));
                  });
    }
    // No type may contain itself, and nesting stays within the limit, for the lookups the
    // walkers make.
    if (!NrpCheckTypeContainment(table, ServerAllocate, ServerFree, this))
        return giveUp(nullptr);

    // Symbols.
    check = NrpCheckSymbolArea(areas->symbolArea, symbolLength, symbolCount);
    if (check != NrpAreaCheck::Ok)
        return giveUp(AreaMessage(check, MSG_SYMBOLS_PASSED, MSG_SYMBOLS_SHORT));
    at = areas->symbolArea;
    for (uint32_t i = 0; i < symbolCount; ++i)
    {
        auto* symbol = reinterpret_cast<const NrpSymbolEntry*>(at);
        // A type name that is not found leaves a null type and does not fail the build, so users
        // of the index must test for it. The pointer refers to the type entry in the area, not to
        // its place in the index.
        table->symbolIndex[i] = NrpSymbolIndexEntry{symbol, NrpFindDataType(NrpSymTypeName(symbol), table), 0, 0,
                                                    nullptr, nullptr};
        at += NrpSymLength(symbol);
    }
    if ((table->tableFlags & NRP_TABLEF_SORTED) != 0 && symbolCount > 1)
    {
        // The type found above moves with its symbol. From here on, the position in the index is
        // the name order, not the order in the symbol area.
        std::sort(table->symbolIndex, table->symbolIndex + symbolCount,
                  [](const NrpSymbolIndexEntry& a, const NrpSymbolIndexEntry& b) {
                      return NameLess(NrpSymName(a.symbol), NrpSymName(b.symbol));
                  });
    }

    BuildPersistentImage(table);
    // Needs the finished symbol index with its types. It fails only for a list too large for the
    // allocator; running short of memory there leaves the table without a list but usable.
    if (!BuildInterfaceList(table))
        return giveUp(nullptr);
    return table;
}

NrpSymbolData* CNrpWatchServerR0::AllocTableBlock(uint64_t symbols, uint64_t handles, uint64_t types, uint64_t added)
{
    // One block holds the table and all its variable parts, so the pointers set below point into
    // it and must never be freed on their own.
    CTableLayout layout = TableLayout(symbols, m_nStaticHandles, handles, types, added);
    if (layout.total > UINT32_MAX)
        return nullptr;
    auto* table = static_cast<NrpSymbolData*>(MemAllocate(uint32_t(layout.total)));
    if (table == nullptr)
        return nullptr;
    // FreeSymbolData and giveUp rely on the zeros: unused pool slots, absent areas and lists not
    // yet allocated must read as null or zero.
    std::memset(static_cast<void*>(table), 0, layout.total);
    table->symbolCount = uint32_t(symbols);
    table->dataTypeCount = uint32_t(types);
    table->symbolIndex = At<NrpSymbolIndexEntry>(table, layout.symbolIndex);
    table->staticHandles = At<NrpSymbolIndexEntry*>(table, layout.staticHandles);
    // The first pool lies inside the table block. Slots from 1 on stay empty here, and
    // FreeSymbolData treats them as separate blocks.
    table->poolEntries[0] = At<NrpHandleEntry>(table, layout.poolEntries);
    table->poolPointers[0] = At<NrpHandleEntry*>(table, layout.poolPointers);
    table->poolSizes[0] = uint32_t(handles);
    table->dynHandleTotal = uint32_t(handles);
    table->firstPoolSize = uint32_t(handles);
    table->typeIndex = At<NrpDataTypeIndexEntry>(table, layout.typeIndex);
    table->handleCopyArea = At<NrpHandleEntry>(table, layout.copyArea);
    table->addedCount = uint32_t(added);
    table->added = added != 0 ? At<const NrpAddedSymbolData*>(table, layout.added) : nullptr;
    return table;
}

bool CNrpWatchServerR0::BuildInterfaceList(NrpSymbolData* table)
{
    const uint32_t symbolCount = table->symbolCount;
    // Interface pointers: counted, then listed in symbol order.
    uint64_t interfaces = 0;
    // The first of two passes. The second, below, must take the same branches, or the list would
    // be overrun or left partly unfilled.
    for (uint32_t i = 0; i < symbolCount; ++i)
    {
        const NrpSymbolIndexEntry& s = table->symbolIndex[i];
        if ((NrpSymFlags(s.symbol) & NRP_SYMF_ITFPTR) != 0)
        {
            // The symbol is itself an interface pointer, or an array of them. An array counts once
            // for each element: dimensions 2 and 3 give 6.
            if (s.type != nullptr && NrpTypeDims(s.type) != 0)
                CountArrayElements(s.type, NrpTypeArrayInfos(s.type), 0, interfaces);
            else
                ++interfaces;
        }
        else if (s.type != nullptr && (NrpTypeFlags(s.type) & NRP_TYPEF_ITFPTR) != 0)
        {
            // The symbol is no pointer itself, but its type carries the flag, so the pointers are
            // looked for inside the type.
            CountInterfacePointers(s.type, table, interfaces);
        }
    }
    // Two 32-bit words for each pointer: 6 pointers need 12 words, or 48 bytes.
    if (interfaces * 2 * sizeof(uint32_t) > UINT32_MAX)
        return false;
    if (interfaces != 0)
        table->interfaceAddresses = static_cast<uint32_t*>(MemAllocate(uint32_t(interfaces * 2 * sizeof(uint32_t))));
    if (table->interfaceAddresses != nullptr)
    {
        std::memset(table->interfaceAddresses, 0, interfaces * 2 * sizeof(uint32_t));
        // Set only once the list exists, so the count stays zero when there is nothing to list or
        // no memory for it.
        table->interfaceCount = uint32_t(interfaces);
        uint32_t* cursor = table->interfaceAddresses;
        for (uint32_t i = 0; i < symbolCount; ++i)
        {
            const NrpSymbolIndexEntry& s = table->symbolIndex[i];
            uint32_t group = NrpSymGroup(s.symbol);
            uint32_t offset = NrpSymOffset(s.symbol);
            if ((NrpSymFlags(s.symbol) & NRP_SYMF_ITFPTR) != 0)
            {
                if (s.type != nullptr && NrpTypeDims(s.type) != 0)
                    WriteArrayElementAddresses(s.type, NrpTypeArrayInfos(s.type), 0, group, offset, cursor);
                else
                    AppendAddress(cursor, group, offset);
            }
            else if (s.type != nullptr && (NrpTypeFlags(s.type) & NRP_TYPEF_ITFPTR) != 0)
            {
                WriteInterfacePointers(s.type, table, group, offset, cursor);
            }
        }
    }
    return true;
}

// ---- Interface-pointer walkers ------------------------------------------------------------------

void CNrpWatchServerR0::CountInterfacePointers(const NrpDataTypeEntry* type, NrpSymbolData* table, uint64_t& count)
{
    // An array type has its elements described by another type, so it goes to the array walker.
    // The two functions call each other down the nesting; this ends because the containment check
    // has refused types that contain themselves.
    if (NrpTypeDims(type) != 0)
    {
        CountArrayInterfacePointers(type, NrpTypeArrayInfos(type), 0, table, count);
        return;
    }
    const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
    for (uint16_t i = 0, n = NrpTypeSubItemCount(type); i < n; ++i, item = NrpTypeNext(item))
    {
        uint32_t flags = NrpTypeFlags(item);
        // Static sub-items are left out of the count, and WriteInterfacePointers has to skip the
        // same ones.
        if ((flags & NRP_TYPEF_STATIC) != 0)
            continue;
        const NrpDataTypeEntry* itemType = NrpFindDataType(NrpTypeTypeName(item), table);
        if ((flags & NRP_TYPEF_ITFPTR) != 0)
        {
            if (itemType != nullptr && NrpTypeDims(itemType) != 0)
                CountArrayElements(itemType, NrpTypeArrayInfos(itemType), 0, count);
            else
                ++count;
        }
        else if (itemType != nullptr && (NrpTypeFlags(itemType) & NRP_TYPEF_ITFPTR) != 0)
        {
            CountInterfacePointers(itemType, table, count);
        }
    }
}

void CNrpWatchServerR0::CountArrayInterfacePointers(const NrpDataTypeEntry* arrayType, const uint8_t*, uint16_t dim,
                                                    NrpSymbolData* table, uint64_t& count)
{
    // Every element holds the same pointers: one element's count times the elements.
    const NrpDataTypeEntry* element = NrpFindDataType(NrpTypeTypeName(arrayType), table);
    if (element == nullptr)
        return;
    // Counted from zero, so that only this element's pointers are multiplied. An element with 2
    // pointers in an array of 3 adds 6 to the running count.
    uint64_t one = 0;
    CountInterfacePointers(element, table, one);
    count += one * ElementsFrom(arrayType, dim);
}

void CNrpWatchServerR0::CountArrayElements(const NrpDataTypeEntry* arrayType, const uint8_t*, uint16_t dim,
                                           uint64_t& count)
{
    count += ElementsFrom(arrayType, dim);
}

void CNrpWatchServerR0::WriteInterfacePointers(const NrpDataTypeEntry* type, NrpSymbolData* table, uint32_t group,
                                               uint32_t offset, uint32_t*& cursor)
{
    if (NrpTypeDims(type) != 0)
    {
        WriteArrayInterfacePointers(type, NrpTypeArrayInfos(type), 0, table, group, offset, cursor);
        return;
    }
    const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
    for (uint16_t i = 0, n = NrpTypeSubItemCount(type); i < n; ++i, item = NrpTypeNext(item))
    {
        uint32_t flags = NrpTypeFlags(item);
        if ((flags & NRP_TYPEF_STATIC) != 0)
            continue;
        // Sub-item offsets are relative to the enclosing value, so they add up on the way down: a
        // structure at 100 with an item at 8 passes 108 on. The sum is reduced to 32 bits.
        uint32_t at = uint32_t(uint64_t{offset} + NrpTypeOffset(item));
        const NrpDataTypeEntry* itemType = NrpFindDataType(NrpTypeTypeName(item), table);
        if ((flags & NRP_TYPEF_ITFPTR) != 0)
        {
            if (itemType != nullptr && NrpTypeDims(itemType) != 0)
                WriteArrayElementAddresses(itemType, NrpTypeArrayInfos(itemType), 0, group, at, cursor);
            else
                AppendAddress(cursor, group, at);
        }
        else if (itemType != nullptr && (NrpTypeFlags(itemType) & NRP_TYPEF_ITFPTR) != 0)
        {
            WriteInterfacePointers(itemType, table, group, at, cursor);
        }
    }
}

void CNrpWatchServerR0::WriteArrayInterfacePointers(const NrpDataTypeEntry* arrayType, const uint8_t* infos,
                                                    uint16_t dim, NrpSymbolData* table, uint32_t group,
                                                    uint32_t offset, uint32_t*& cursor)
{
    const NrpDataTypeEntry* element = NrpFindDataType(NrpTypeTypeName(arrayType), table);
    if (element == nullptr)
        return;
    // Counted again in every dimension, to decide whether the loop is worth running at all. The
    // test relies on the counting pass and this one agreeing on which sub-items hold pointers.
    uint64_t one = 0;
    CountInterfacePointers(element, table, one);
    // No element holds a pointer, or a later dimension has no elements: nothing to walk.
    if (one == 0 || ElementsFrom(arrayType, dim) == 0)
        return;
    uint32_t count = NrpTypeArrayInfo(arrayType, dim).count;
    uint64_t stride = NrpTypeStride(arrayType, dim);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The stride belongs to dimension dim. With strides 24 and 8, element (1, 2) lies at
        // offset + 24 + 16 = offset + 40. The last dimension goes into the element; the others go
        // one dimension deeper.
        uint32_t at = uint32_t(offset + i * stride);
        if (dim + 1 == NrpTypeDims(arrayType))
            WriteInterfacePointers(element, table, group, at, cursor);
        else
            WriteArrayInterfacePointers(arrayType, infos, uint16_t(dim + 1), table, group, at, cursor);
    }
}

void CNrpWatchServerR0::WriteArrayElementAddresses(const NrpDataTypeEntry* arrayType, const uint8_t* infos,
                                                   uint16_t dim, uint32_t group, uint32_t offset, uint32_t*& cursor)
{
    // A dimension of no elements further in: the walk would write nothing, however long.
    if (ElementsFrom(arrayType, dim) == 0)
        return;
    uint32_t count = NrpTypeArrayInfo(arrayType, dim).count;
    uint64_t stride = NrpTypeStride(arrayType, dim);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Here the elements are the pointers themselves, so the last dimension appends addresses
        // directly. Elements are written in index order with the last dimension running fastest.
        uint64_t at = offset + i * stride;
        if (dim + 1 == NrpTypeDims(arrayType))
            AppendAddress(cursor, group, at);
        else
            WriteArrayElementAddresses(arrayType, infos, uint16_t(dim + 1), group, uint32_t(at), cursor);
    }
}

void CNrpWatchServerR0::ReleaseInterfacePointers(uint8_t clear)
{
    // Works on the table in service, not on one being built, and so must run while that table is
    // still in place.
    NrpSymbolData* table = m_pSymbolData;
    if (table == nullptr || table->interfaceAddresses == nullptr)
        return;
    for (uint32_t i = 0; i < table->interfaceCount; ++i)
    {
        // Set anew in each round, because NrpGetDataAddress gets a pointer to it and could change
        // it.
        uint32_t length = sizeof(void*);
        void* at = NrpGetDataAddress(table->interfaceAddresses[2 * i], table->interfaceAddresses[2 * i + 1], &length);
        // An address that cannot be resolved is passed over, and the remaining pointers are still
        // released.
        if (at == nullptr)
            continue;
        IHcUnknown* pointer = nullptr;
        // Read through a copy, since nothing here ensures that the data address is aligned for a
        // pointer.
        std::memcpy(&pointer, at, sizeof pointer);
        if (pointer == nullptr)
            continue;
        pointer->Release();
        // Without clear, the released pointer stays in the data. A second call would release it
        // again, so the caller has to replace or discard the data first.
        if (clear != 0)
            std::memset(at, 0, sizeof pointer);
    }
}

// ---- A table of data types only -------------------------------------------------------------

bool CNrpWatchServerR0::LoadDataTypeTable(CDataStream* stream, NrpSymbolData*& out)
{
    if (stream == nullptr)
        return false;
    // The stream holds the number of types, the length of the area in bytes, and then the area
    // itself. One error test after both reads is enough, as neither value is used before it.
    uint32_t count = 0;
    uint32_t length = 0;
    stream->ReadBytes(&count, sizeof count);
    stream->ReadBytes(&length, sizeof length);
    if (stream->GetError() != 0)
        return false;
    // There are no symbols or handle pools here, so the block holds only the table header and the
    // type index. Both sizes are worked out in 64 bits and refused if they do not fit the
    // allocator.
    const uint64_t tableSize = Align8(sizeof(NrpSymbolData)) + uint64_t{count} * sizeof(NrpDataTypeIndexEntry);
    const uint64_t areasSize = Align8(sizeof(NrpSymbolAreas)) + length;
    if (tableSize > UINT32_MAX || areasSize > UINT32_MAX)
        return false;
    auto* table = static_cast<NrpSymbolData*>(MemAllocate(uint32_t(tableSize)));
    auto* areas = static_cast<NrpSymbolAreas*>(MemAllocate(uint32_t(areasSize)));
    // Frees the two blocks directly, since the areas may not be linked to the table yet. The
    // caller's pointer remains untouched on failure.
    auto fail = [&]() {
        MemFree(table);
        MemFree(areas);
        return false;
    };
    if (table == nullptr || areas == nullptr)
        return fail();
    std::memset(static_cast<void*>(table), 0, tableSize);
    std::memset(static_cast<void*>(areas), 0, areasSize);
    areas->referenceCount = 1;
    areas->dataTypeCount = count;
    areas->dataTypeAreaLength = length;
    areas->dataTypeArea = At<uint8_t>(areas, Align8(sizeof(NrpSymbolAreas)));
    stream->ReadBytes(areas->dataTypeArea, length);
    // The entries must be checked before the walk below, which trusts each entry's stored length
    // to reach the next one.
    if (stream->GetError() != 0 || NrpCheckDataTypeArea(areas->dataTypeArea, length, count) != NrpAreaCheck::Ok)
        return fail();
    table->areas = areas;
    table->dataTypeCount = count;
    table->typeIndex = At<NrpDataTypeIndexEntry>(table, Align8(sizeof(NrpSymbolData)));
    const uint8_t* at = areas->dataTypeArea;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The types stay in stream order. The table flags are zero and no slices are made, so
        // nothing marks this table as sorted.
        table->typeIndex[i].type = reinterpret_cast<const NrpDataTypeEntry*>(at);
        at += NrpGetU32(at, 0);
    }
    if (!NrpCheckTypeContainment(table, ServerAllocate, ServerFree, this))
        return fail();
    // Handed over only when everything has succeeded; the caller then owns the table. A table that
    // out already pointed to is not freed here.
    out = table;
    return true;
}

// ---- Freeing ----------------------------------------------------------------------------------

void CNrpWatchServerR0::FreeSymbolData(NrpSymbolData*& table)
{
    if (table == nullptr)
        return;
    NrpSymbolData* t = table;
    // Pair records owned by handles that were never released would be lost with the pools.
    for (uint32_t p = 0; p < NRP_POOL_SLOTS && t->poolSizes[p] != 0; ++p)
    {
        for (uint32_t j = 0; j < t->poolSizes[p]; ++j)
        {
            NrpHandleEntry& e = t->poolEntries[p][j];
            // The flag tells that the entry's second part holds a notification record, so it is
            // tested before the pointer is read. Entries with a count of zero are not in use.
            if (e.count != 0 && (e.flags & NRP_ENTRY_NOTIFYMETHODS) != 0 && e.second.notification != nullptr)
            {
                MemFree(e.second.notification);
                e.second.notification = nullptr;
                e.flags &= ~NRP_ENTRY_NOTIFYMETHODS;
            }
        }
    }
    // Starts at 1 because pool 0 is part of the table block. It must follow the loop above, which
    // still reads the entries of these pools.
    for (uint32_t p = 1; p < NRP_POOL_SLOTS; ++p)
    {
        if (t->poolEntries[p] == nullptr)
            continue;
        ReturnPoolBlock(reinterpret_cast<uintptr_t>(t->poolEntries[p]));
    }
    if (NrpSymbolAreas* areas = t->areas)
    {
        // The areas carry a reference count so that more than one table can hold them. Only the
        // last holder frees them, together with the persistent image, whose pointer is read before
        // its structure goes.
        if (--areas->referenceCount == 0)
        {
            MemFree(areas->persistentImage);
            MemFree(areas);
        }
    }
    MemFree(t->interfaceAddresses);
    MemFree(t->subItemPointers);
    MemFree(t->methodPointers);
    // The table block goes last, as the lines above still read their pointers from it. The first
    // pool, the indexes and the handle slots go with it.
    MemFree(t);
    // The parameter is a reference, so the caller's own pointer is cleared and a repeated call
    // returns at once. Other copies of the pointer are not.
    table = nullptr;
}
