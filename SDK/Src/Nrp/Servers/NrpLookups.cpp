// Lookups by name over a symbol table (symbols with their version-dependent names, data types and
// their alias chains, members, methods) and the handle of a symbol path.
#include <cstring>

#include "NrpHandleTree.h"
#include "NrpIecTypes.h"
#include "NrpSymbolValidator.h"
#include "NrpWatchServer.h"

namespace
{
// Stands for the entries' own names. The index searches work with these names, while any other
// selector makes the lookups walk the entries and compare the listed names.
constexpr uint32_t CURRENT_NAMES = 0xFFFFFFFF;

// A name taken from a name list: its text and length.
struct CName
{
    // Points into the table's entry, not to a copy, so it holds only as long as the table does.
    const char* text;
    uint64_t length;
};

// The name a name list gives for the selector, within [list, end); false when the list gives
// none (the item's own name is used then). Sub-items take the first record at once for 0.
bool NameFromList(const uint8_t* list, const uint8_t* end, uint32_t selector, bool firstForZero, CName& name)
{
    // A record is a 32-bit word, a 16-bit length, the text and a zero, length + 7 bytes in all.
    // The word's low 31 bits are a bound and its top bit says that another record follows. The
    // first record whose bound is above the selector wins: with bounds 5 and 9, selector 4 takes
    // the first, 5 takes the second, and 9 finds none.
    const uint8_t* at = list;
    for (bool first = true;; first = false)
    {
        if (at > end || end - at < 6)
            return false;
        uint32_t word = NrpGetU32(at, 0);
        uint16_t length = NrpGetU16(at, 4);
        // The size is tested first, so the read of the closing zero stays inside the entry. For
        // length 3 the record takes 10 bytes and its zero is at[9].
        if (uint64_t(end - at) < uint64_t{length} + 7 || at[6 + length] != 0)
            return false;  // a record past the entry ends the list
        // The special case matters for a first bound of 0: selector 0 is not below it, yet a
        // sub-item takes that record, while a symbol goes on to the next.
        if ((word & 0x7FFFFFFF) > selector || (first && firstForZero && selector == 0))
        {
            name = CName{reinterpret_cast<const char*>(at + 6), length};
            return true;
        }
        if ((word & 0x80000000u) == 0)
            return false;
        at += uint64_t{length} + 7;
    }
}

CName SymbolName(const NrpSymbolEntry* s, uint32_t selector)
{
    CName own{NrpSymName(s), NrpSymNameLength(s)};
    if (selector == CURRENT_NAMES)
        return own;
    const uint8_t* end = NrpBytes(s) + NrpSymLength(s);
    const uint8_t* extension = NrpSymExtension(s);
    // The flag byte is read only after the pointer is known to lie before the entry's end. The
    // list starts 4 bytes into the extension, so at least those must be there.
    if (extension == nullptr || extension >= end || (extension[0] & 0x4) == 0 || end - extension < 4)
        return own;
    CName listed{};
    return NameFromList(extension + 4, end, selector, false, listed) ? listed : own;
}

CName SubItemName(const NrpDataTypeEntry* item, uint32_t selector)
{
    CName own{NrpTypeName(item), NrpTypeNameLength(item)};
    if (selector == CURRENT_NAMES || (NrpTypeFlags(item) & NRP_TYPEF_NAMELIST) == 0)
        return own;
    const uint8_t* end = NrpBytes(item) + NrpTypeLength(item);
    const uint8_t* list = NrpTypePartStart(item, NrpTypePart::NameList);
    CName listed{};
    // A list that starts exactly at the end is let through; NameFromList finds no room for a
    // record and the own name is used.
    return list != nullptr && list <= end && NameFromList(list, end, selector, true, listed) ? listed : own;
}

// The key's first n characters against a name of known length.
bool NameIs(const char* key, uint64_t n, const CName& name)
{
    // Comparing lengths first keeps the loop within both texts and stops a name from matching just
    // the start of a longer one. The key may go on after n, as "MAIN.x" does with n = 4.
    if (name.length != n)
        return false;
    for (uint64_t i = 0; i < n; ++i)
    {
        if (NrpFoldName(uint8_t(key[i])) != NrpFoldName(uint8_t(name.text[i])))
            return false;
    }
    return true;
}

// prefix + name (nameLength characters) against a record name, in the name order.
int CompareJoined(const char* prefix, const char* name, uint64_t nameLength, const char* record)
{
    // Compares as if the two parts were one text, without building it. i runs on through the
    // record while k starts again for the name.
    const auto* r = reinterpret_cast<const uint8_t*>(record);
    uint64_t i = 0;
    for (; prefix[i] != 0; ++i)
    {
        int d = int{NrpFoldName(uint8_t(prefix[i]))} - int{NrpFoldName(r[i])};
        if (d != 0)
            return d;
    }
    for (uint64_t k = 0; k < nameLength; ++k, ++i)
    {
        int d = int{NrpFoldName(uint8_t(name[k]))} - int{NrpFoldName(r[i])};
        if (d != 0)
            return d;
    }
    // The joined text is used up. If the record goes on, the joined text is the shorter and sorts
    // first: "__get" + "Val" against "__getValue" gives -1.
    return r[i] == 0 ? 0 : -1;
}
}  // namespace

// ---- Symbols and types --------------------------------------------------------------------

const NrpSymbolEntry* CNrpWatchServerR0::NrpFindSymbol(const char* name, NrpSymbolData* table, uint32_t prefix)
{
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    if (t == nullptr || name == nullptr)
        return nullptr;
    // The whole text goes first, so a symbol whose own name contains delimiters is found before
    // any shorter one that merely begins the path.
    if (NrpSymbolIndexEntry* whole = NrpSearchSymbols(t, name))
        return whole->symbol;
    if (prefix == 0)
        return nullptr;
    // Prefixes are tried from the shortest. With '.' as a delimiter, "A.B.c" asks for "A" and then
    // "A.B". The answer is the symbol the path starts in, not the member it ends at.
    for (uint64_t i = 0; name[i] != 0; ++i)
    {
        if (!NrpIsPathDelimiter(name[i]))
            continue;
        if (NrpSymbolIndexEntry* part = NrpSearchSymbolPrefix(t, name, i))
            return part->symbol;
    }
    return nullptr;
}

const NrpDataTypeEntry* CNrpWatchServerR0::NrpFindDataType(const char* name, NrpSymbolData* table)
{
    NrpDataTypeIndexEntry* found = NrpSearchTypes(table != nullptr ? table : m_pSymbolData, name);
    return found != nullptr ? found->type : nullptr;
}

NrpSymbolIndexEntry* CNrpWatchServerR0::NrpFindSymbolByName(NrpSymbolData* table, const char* name,
                                                            uint64_t* prefixLength, uint32_t selector)
{
    if (selector == CURRENT_NAMES)
        return prefixLength != nullptr ? NrpSearchSymbolPrefix(table, name, *prefixLength)
                                       : NrpSearchSymbols(table, name);
    // *prefixLength is read and never changed. Without it the name must be zero-terminated and is
    // compared whole.
    uint64_t n = prefixLength != nullptr ? *prefixLength : std::strlen(name);
    for (uint32_t i = 0; i < table->symbolCount; ++i)
    {
        if (NameIs(name, n, SymbolName(table->symbolIndex[i].symbol, selector)))
            return &table->symbolIndex[i];
    }
    return nullptr;
}

NrpDataTypeIndexEntry* CNrpWatchServerR0::NrpFindDataTypeAlias(const char* name, NrpSymbolData* table, uint32_t follow)
{
    // UINT64_MAX is no real length: it tells the prefix version to search for the whole
    // zero-terminated name.
    return NrpFindDataTypePrefixAlias(name, UINT64_MAX, table, follow);
}

NrpDataTypeIndexEntry* CNrpWatchServerR0::NrpFindDataTypePrefixAlias(const char* name, uint64_t length,
                                                                     NrpSymbolData* table, uint32_t follow)
{
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    NrpDataTypeIndexEntry* found = length == UINT64_MAX ? NrpSearchTypes(t, name) : NrpSearchTypePrefix(t, name, length);
    if (found == nullptr || follow == 0)
        return found;
    // Each step visits another entry; a table holds no more than its count.
    for (uint32_t visits = 0; visits < t->dataTypeCount; ++visits)
    {
        const NrpDataTypeEntry* e = found->type;
        // Arrays, types with sub-items and entries with data type 0 are not plain aliases, so the
        // chain ends at them.
        if (NrpTypeDims(e) != 0 || NrpTypeSubItemCount(e) != 0 || NrpTypeDataType(e) == 0)
            break;
        NrpDataTypeIndexEntry* next = NrpSearchTypes(t, NrpTypeTypeName(e));
        // A target missing from the table, an alias to itself or a change of size ends the chain
        // at the entry reached so far. If A names B and B names INT, which the table lacks, the
        // answer is B's entry, not null.
        if (next == nullptr || next == found || NrpTypeItemSize(next->type) != NrpTypeItemSize(e))
            break;
        found = next;
    }
    return found;
}

const NrpDataTypeEntry* CNrpWatchServerR0::NrpDataTypeByName(const char* name, NrpSymbolData* table)
{
    NrpDataTypeIndexEntry* found = NrpSearchTypes(table != nullptr ? table : m_pSymbolData, name);
    return found != nullptr ? found->type : nullptr;
}

const NrpDataTypeEntry* CNrpWatchServerR0::NrpDataTypeByPrefix(const char* text, uint64_t length, NrpSymbolData* table)
{
    NrpDataTypeIndexEntry* found = NrpSearchTypePrefix(table != nullptr ? table : m_pSymbolData, text, length);
    return found != nullptr ? found->type : nullptr;
}

uint32_t CNrpWatchServerR0::NrpTypeSize(const char* name, NrpSymbolData* table)
{
    const NrpDataTypeEntry* type = NrpDataTypeByName(name, table);
    // A name without an entry in the table is sized as an IEC type instead.
    return type != nullptr ? NrpTypeItemSize(type) : IecTypeSize(name);
}

void CNrpWatchServerR0::NrpFollowAliasesToPrefix(NrpSymbolData* table, const char* prefix, const char*& typeName)
{
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    // typeName is replaced at each step, and the step count ends aliases that run in a circle. The
    // function does not report whether the prefix was reached: on an early stop typeName is the
    // last name it got to, so the caller must test it again, as HandleByName does.
    for (uint32_t steps = 0; t != nullptr && steps <= t->dataTypeCount && !NrpStartsWith(typeName, prefix); ++steps)
    {
        NrpDataTypeIndexEntry* found = NrpSearchTypes(t, typeName);
        if (found == nullptr || NrpTypeSubItemCount(found->type) != 0 || NrpTypeDims(found->type) != 0)
            return;
        typeName = NrpTypeTypeName(found->type);
    }
}

uint64_t CNrpWatchServerR0::ArrayValueSize(const char* name, NrpSymbolData* table, uint32_t& openDims)
{
    const NrpDataTypeEntry* type = NrpDataTypeByName(name, table);
    const NrpDataTypeEntry* element = type != nullptr ? NrpDataTypeByName(NrpTypeTypeName(type), table) : nullptr;
    // The element type needs an entry of its own in the table; otherwise the size is 0 and
    // openDims is untouched.
    if (element == nullptr)
        return 0;
    uint64_t size = NrpTypeItemSize(element);
    for (uint16_t d = 0; d < NrpTypeDims(type); ++d)
    {
        // A dimension with count 0 is open: it is counted and left out of the product. Elements of
        // 4 bytes with counts 10, 0 and 3 give 120 and raise openDims by 1. The caller sets the
        // starting value, since it is only added to.
        uint32_t count = NrpTypeArrayInfo(type, d).count;
        if (count == 0)
            ++openDims;
        else
            size *= count;
    }
    return size;
}

// ---- Members and methods -----------------------------------------------------------------------

const NrpDataTypeEntry* CNrpWatchServerR0::NrpFindMember(NrpDataTypeIndexEntry* type, const char* text,
                                                         uint16_t* position, uint16_t* nameLength, uint32_t selector)
{
    if (type == nullptr)
        return nullptr;
    return NrpFindMemberIn(type->type, type->subItems, text, position, nameLength, selector);
}

const NrpDataTypeEntry* CNrpWatchServerR0::NrpFindMemberIn(const NrpDataTypeEntry* type,
                                                           const NrpDataTypeEntry* const* sorted, const char* text,
                                                           uint16_t* position, uint16_t* nameLength, uint32_t selector)
{
    // The text may be the rest of a path; only its first name is looked up.
    uint64_t n = NrpPathNameLength(text);
    if (selector == CURRENT_NAMES && sorted != nullptr)
    {
        // Place in the sorted array is not place in the type, so the position is taken from the
        // item itself. When nothing is found, position and nameLength keep their old values here
        // and in the walk below.
        const NrpDataTypeEntry* item = NrpSearchSubItems(sorted, NrpTypeSubItemCount(type), text, n);
        if (item != nullptr)
        {
            *position = NrpTypePosition(item);
            *nameLength = NrpTypeNameLength(item);
        }
        return item;
    }
    const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
    for (uint16_t i = 0, count = NrpTypeSubItemCount(type); i < count; ++i, item = NrpTypeNext(item))
    {
        // The length handed back is that of the name that matched, which for another selector can
        // differ from the item's own, so it fits the text the caller has to step over.
        CName name = SubItemName(item, selector);
        if (NameIs(text, n, name))
        {
            *position = i;
            *nameLength = uint16_t(name.length);
            return item;
        }
    }
    return nullptr;
}

const NrpMethodEntry* CNrpWatchServerR0::NrpFindMethod(NrpDataTypeIndexEntry* type, const char* text,
                                                       uint32_t refuseAccessors)
{
    if (type == nullptr)
        return nullptr;
    return NrpFindMethodIn(type->type, type->methods, text, NrpPathNameLength(text), refuseAccessors);
}

const NrpMethodEntry* CNrpWatchServerR0::NrpFindMethodIn(const NrpDataTypeEntry* type,
                                                         const NrpMethodEntry* const* sorted, const char* text,
                                                         uint64_t n, uint32_t refuseAccessors)
{
    // With the flag set, a name that starts with "__" and has at least one more character is
    // reported as not found; "__" alone is still searched for.
    if (refuseAccessors != 0 && n >= 3 && text[0] == '_' && text[1] == '_')
        return nullptr;
    const uint8_t* list = DataTypeMethods(type);
    if (list == nullptr)
        return nullptr;
    // The method list opens with its 16-bit count, which also bounds the sorted array.
    uint16_t count = NrpGetU16(list, 0);
    if (sorted != nullptr)
        return NrpSearchMethods(sorted, count, text, n);
    for (uint16_t i = 0; i < count; ++i)
    {
        const NrpMethodEntry* m = DataTypeMethod(type, i);
        if (NrpComparePrefix(text, n, NrpMethodName(m)) == 0)
            return m;
    }
    return nullptr;
}

// An accessor: "__get" or "__set" followed by the property's name.
const NrpMethodEntry* CNrpWatchServerR0::NrpFindAccessor(const NrpDataTypeIndexEntry* type, const char* prefix,
                                                         const char* name, uint64_t nameLength)
{
    const uint8_t* list = DataTypeMethods(type->type);
    if (list == nullptr)
        return nullptr;
    uint16_t count = NrpGetU16(list, 0);
    if (type->methods != nullptr)
    {
        int64_t low = 0;
        // Signed, so that high can fall to -1: at once for a count of 0, or when the name sorts
        // before the first method. Unsigned it would wrap and the loop would go on.
        int64_t high = int64_t{count} - 1;
        while (low <= high)
        {
            int64_t middle = low + (high - low) / 2;
            // The search relies on type->methods being sorted in the order CompareJoined uses. A
            // negative d means the wanted name lies in the lower half.
            int d = CompareJoined(prefix, name, nameLength, NrpMethodName(type->methods[middle]));
            if (d == 0)
                return type->methods[middle];
            if (d < 0)
                high = middle - 1;
            else
                low = middle + 1;
        }
        return nullptr;
    }
    for (uint16_t i = 0; i < count; ++i)
    {
        const NrpMethodEntry* m = DataTypeMethod(type->type, i);
        if (CompareJoined(prefix, name, nameLength, NrpMethodName(m)) == 0)
            return m;
    }
    return nullptr;
}

// ---- Handle by name --------------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::NrpGetHandleByName(const char* path, uint32_t length, uint32_t* result,
                                               NrpSymbolData* table, NrpHandleEntry* reuse, uint32_t noSharing,
                                               uint32_t selector)
{
    return HandleByName(path, length, result, table, reuse, noSharing, selector, 0);
}

uint32_t CNrpWatchServerR0::HandleByName(const char* path, uint32_t length, uint32_t* result, NrpSymbolData* table,
                                         NrpHandleEntry* reuse, uint32_t noSharing, uint32_t selector, uint32_t depth)
{
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    if (t == nullptr || path == nullptr || length == 0 || t->symbolCount == 0 || t->symbolIndex == nullptr)
        return 0;
    // A rewritten path comes back into this function and may be rewritten again; the depth ends a
    // chain that would not end by itself.
    if (depth > NRP_MAX_TYPE_DEPTH)
        return 0;
    // When the table has no such value, or the caller asks for the very one it has, the own names
    // are right and the index searches can be used.
    if (selector == t->valueB || t->valueB == 0)
        selector = CURRENT_NAMES;

    // The parser cuts the text in place (and restores it): an unterminated path is copied.
    auto* text = const_cast<char*>(path);
    if (path[length - 1] != 0)
    {
        // One character must stay free for the zero, so a path of exactly NRP_REQUEST_PATH_CHARS
        // is refused. The copy lies in the table's single work area and the next unterminated path
        // overwrites it.
        if (length >= NRP_REQUEST_PATH_CHARS)
            return 0;
        std::memcpy(t->requestPath, path, length);
        t->requestPath[length] = 0;
        text = t->requestPath;
    }
    // Callers may count the closing zero or not: "MAIN.x" given with length 7 becomes 6, so both
    // forms store the same pathLength.
    while (length > 0 && text[length - 1] == 0)
        --length;

    NrpSymbolIndexEntry* symbol = NrpFindSymbolByName(t, text, nullptr, selector);
    if (symbol != nullptr)
    {
        // A plain symbol named in full has a handle already. No entry is made, and reuse and
        // noSharing play no part.
        if ((NrpSymFlags(symbol->symbol) & NRP_SYMF_REFERENCE) == 0)
            return symbol->staticHandle;
        const char* typeName = NrpSymTypeName(symbol->symbol);
        NrpFollowAliasesToPrefix(t, "REFERENCE TO ", typeName);
        // 13 is the length of "REFERENCE TO ", so the pair gets the name of the type behind it. A
        // flagged symbol whose aliases do not lead to this prefix goes on to the path search
        // below.
        if (NrpStartsWith(typeName, "REFERENCE TO "))
            return ReferencePair(symbol, typeName + 13, length, t, reuse, noSharing);
    }

    uint64_t cut = 0;
    symbol = nullptr;
    // Stops at the shortest prefix that names a symbol. cut stays at its delimiter, so the parser
    // gets the rest of the path with the delimiter in front.
    for (uint64_t i = 0; i < length && text[i] != 0 && symbol == nullptr; ++i)
    {
        if (NrpIsPathDelimiter(text[i]))
        {
            cut = i;
            symbol = NrpFindSymbolByName(t, text, &cut, selector);
        }
    }
    if (symbol == nullptr)
        return 0;

    const uint32_t symbolFlags = NrpSymFlags(symbol->symbol);
    // The symbol's flags are translated to the parser's own bits, which can be combined: a symbol
    // with the reference and object pointer flags gives 0x4 | 0x8 = 0xC.
    uint32_t parseFlags = (symbolFlags & NRP_SYMF_REFERENCE) != 0 ? 0x4 : 0;
    parseFlags |= (symbolFlags & NRP_SYMF_ITFPTR) != 0 ? 0x400 : 0;
    parseFlags |= (symbolFlags & NRP_SYMF_OBJECTPTR) != 0 ? 0x8 : 0;
    // Emptied before the parse, so that text found here after a null entry comes from this parse
    // and not from an earlier one.
    t->rewritePath[0] = 0;
    NrpHandleEntry* entry =
        NrpParseSymbol(symbol, text, NrpSymTypeName(symbol->symbol), parseFlags, text + cut, NrpSymGroup(symbol->symbol),
                       NrpSymOffset(symbol->symbol), result, t, reuse, selector);
    if (entry == nullptr)
    {
        if (t->rewritePath[0] == 0)
            return 0;
        // A static member: the path again from its owner. The next parse empties the work area.
        char rewritten[NRP_REWRITE_PATH_CHARS];
        std::memcpy(rewritten, t->rewritePath, sizeof rewritten);
        // Ends the text even if the work area was filled to its last character, since strlen
        // follows.
        rewritten[NRP_REWRITE_PATH_CHARS - 1] = 0;
        return HandleByName(rewritten, uint32_t(std::strlen(rewritten)), result, t, reuse, noSharing, selector,
                            depth + 1);
    }
    entry->pathLength = length;
    return ShareOrEnter(symbol, entry, t, noSharing);
}

uint32_t CNrpWatchServerR0::ShareOrEnter(NrpSymbolIndexEntry* symbol, NrpHandleEntry* entry, NrpSymbolData* table,
                                         uint32_t noSharing)
{
    // An equal handle in the symbol's tree gains one count and the new entry is given back, so the
    // entry must not be used after this call. With noSharing the caller gets a handle of its own,
    // even if an equal one exists.
    if (noSharing == 0)
    {
        if (NrpHandleEntry* equal = NrpFindEqualHandle(symbol->tree, entry))
        {
            ++equal->count;
            NrpReleaseHandle(entry->handle, table);
            return equal->handle;
        }
    }
    NrpTreeInsert(symbol->tree, entry);
    return entry->handle;
}

uint32_t CNrpWatchServerR0::ReferencePair(NrpSymbolIndexEntry* symbol, const char* referenced, uint32_t length,
                                          NrpSymbolData* table, NrpHandleEntry* reuse, uint32_t noSharing)
{
    NrpHandleEntry* first = TakeEntry(table, reuse);
    if (first == nullptr)
        return 0;
    NrpHandleEntry* second = TakeEntry(table, reuse != nullptr ? reuse->next : nullptr);
    if (second == nullptr)
    {
        // The first entry is given back too, so a failure leaves no half pair behind.
        FreeChain(table, first);
        return 0;
    }
    const NrpSymbolEntry* s = symbol->symbol;
    // Aliases are followed, so both entries describe the type at the end of the chain. A type
    // without an entry in the table leaves first->type null and takes its size from the IEC types.
    NrpDataTypeIndexEntry* type = NrpFindDataTypeAlias(referenced, table, 1);
    // The first entry describes the reference's own storage, the second the value it refers to.
    // For an 8-byte symbol that refers to a 2-byte type the sizes are 8 and 2. The first alone
    // goes into the tree and gives the handle; the second is reached through next.
    first->group = NrpSymGroup(s);
    first->offset = NrpSymOffset(s);
    first->size = NrpSymSize(s);
    first->pathLength = length;
    first->symbol = symbol;
    first->type = type != nullptr ? type->type : nullptr;
    first->next = second;
    second->group = NRP_IG_REFERENCED;
    second->size = type != nullptr ? NrpTypeItemSize(type->type) : IecTypeSize(referenced);
    second->symbol = symbol;
    return ShareOrEnter(symbol, first, table, noSharing);
}
