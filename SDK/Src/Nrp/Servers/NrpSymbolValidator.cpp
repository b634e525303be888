/*
 * Checks that the lengths, counts and terminators in raw symbol data fit the bytes given, then
 * that types do not hold one another too deeply. Entries lead with their length and nest, so each
 * check takes a bounded record and moves an offset over its parts in stored order. The area checks
 * come first; the containment check needs the name-sorted type index and follows records without
 * bounds tests of its own. It refuses cycles and chains longer than NRP_MAX_TYPE_DEPTH.
 */
#include "NrpSymbolValidator.h"

#include <cstring>

namespace
{
// A record of `length` bytes whose fields are read at offsets inside it.
struct CRecord
{
    const uint8_t* p;
    uint64_t length;

    // Subtracting from length keeps the test right for huge values, where offset + bytes could
    // wrap. With length 10, offset 8 and 4 bytes, 4 <= 2 fails.
    bool Has(uint64_t offset, uint64_t bytes) const { return offset <= length && bytes <= length - offset; }
    bool IsNul(uint64_t offset) const { return offset < length && p[offset] == 0; }
};

// Three terminated texts from `at` whose lengths were read at `lengths`; `end` receives the byte
// after the last terminator.
bool CheckTexts(const CRecord& r, uint64_t lengthsAt, uint64_t at, uint64_t& end)
{
    if (!r.Has(lengthsAt, 6))
        return false;
    for (int i = 0; i < 3; ++i)
    {
        // The stored lengths leave out the terminators: 3, 4 and 0 put them at 3, 8 and 9 from the
        // start, and the end at 10. A terminator found inside the record also proves that the text
        // before it fits.
        at += NrpGetU16(r.p, lengthsAt + 2 * i);
        if (!r.IsNul(at))
            return false;
        ++at;
    }
    end = at;
    return true;
}

// The next record of a list, led by its u32 length, within the rest of the parent.
bool NextRecord(const CRecord& parent, uint64_t at, uint64_t minimum, CRecord& record)
{
    if (!parent.Has(at, 4))
        return false;
    uint32_t length = NrpGetU32(parent.p, at);
    // The length counts its own four bytes. The minimum ensures that the fixed fields can be read
    // and that the caller's offset moves forward.
    if (length < minimum || !parent.Has(at, length))
        return false;
    record = CRecord{parent.p + at, length};
    return true;
}

bool CheckAttributes(const CRecord& r, uint64_t& at)
{
    if (!r.Has(at, 2))
        return false;
    uint16_t count = NrpGetU16(r.p, at);
    at += 2;
    for (uint16_t i = 0; i < count; ++i)
    {
        if (!r.Has(at, 2))
            return false;
        uint64_t nameLength = r.p[at];
        uint64_t valueLength = r.p[at + 1];
        // Both length bytes come first, then each text with its terminator. Lengths 3 and 2 put
        // the terminators at 5 and 8, and the next attribute at 9.
        if (!r.Has(at, nameLength + valueLength + 4) || !r.IsNul(at + 2 + nameLength) ||
            !r.IsNul(at + 3 + nameLength + valueLength))
            return false;
        at += nameLength + valueLength + 4;
    }
    return true;
}

bool CheckEnumInfos(const CRecord& r, uint64_t& at, uint32_t valueSize)
{
    if (!r.Has(at, 2))
        return false;
    uint16_t count = NrpGetU16(r.p, at);
    at += 2;
    for (uint16_t i = 0; i < count; ++i)
    {
        if (!r.Has(at, 1))
            return false;
        uint64_t nameLength = r.p[at];
        // The value follows the name's terminator and takes the type's own size: a 4-character
        // name with a 2-byte value uses 1 + 4 + 1 + 2 = 8 bytes.
        if (!r.Has(at, nameLength + 2 + valueSize) || !r.IsNul(at + 1 + nameLength))
            return false;
        at += nameLength + 2 + valueSize;
    }
    return true;
}

bool CheckParameter(const CRecord& p)
{
    uint64_t end = 0;
    return CheckTexts(p, NrpParamField::NameLength, NrpParamField::Name, end);
}

bool CheckMethod(const CRecord& m)
{
    uint64_t at = 0;
    if (!m.Has(0, NrpMethodField::Name) || !CheckTexts(m, NrpMethodField::NameLength, NrpMethodField::Name, at))
        return false;
    // Bytes left after the last parameter are accepted, because the caller advances by the
    // method's stated length.
    for (uint16_t i = 0, n = NrpGetU16(m.p, NrpMethodField::ParamCount); i < n; ++i)
    {
        CRecord parameter{};
        if (!NextRecord(m, at, NrpParamField::Name, parameter) || !CheckParameter(parameter))
            return false;
        at += parameter.length;
    }
    return true;
}

bool CheckMethods(const CRecord& r, uint64_t& at)
{
    if (!r.Has(at, 2))
        return false;
    uint16_t count = NrpGetU16(r.p, at);
    at += 2;
    for (uint16_t i = 0; i < count; ++i)
    {
        CRecord method{};
        if (!NextRecord(r, at, NrpMethodField::Name, method) || !CheckMethod(method))
            return false;
        at += method.length;
    }
    return true;
}

bool CheckType(const CRecord& r, uint32_t depth)
{
    // Sub-items are type records themselves, so this limit bounds the recursion on nested input.
    if (depth > NRP_MAX_TYPE_DEPTH || !r.Has(0, NrpTypeField::Name))
        return false;
    uint64_t at = 0;
    if (!CheckTexts(r, NrpTypeField::NameLength, NrpTypeField::Name, at))
        return false;

    uint16_t dims = NrpGetU16(r.p, NrpTypeField::Dims);
    if (!r.Has(at, uint64_t{dims} * sizeof(NrpArrayInfo)))
        return false;
    uint64_t elements = 1;
    for (uint16_t d = 0; d < dims; ++d, at += sizeof(NrpArrayInfo))
    {
        uint32_t count = NrpGetU32(r.p, at + 4);
        // A zero count is left out of the product instead of clearing it. Testing after each
        // factor keeps the product within 64 bits: 65536 x 65536 is refused, 65536 x 65535 passes.
        if (count != 0)
            elements *= count;
        if (elements > UINT32_MAX)
            return false;
    }

    for (uint16_t i = 0, n = NrpGetU16(r.p, NrpTypeField::SubItems); i < n; ++i)
    {
        CRecord item{};
        if (!NextRecord(r, at, NrpTypeField::Name, item) || !CheckType(item, depth + 1))
            return false;
        at += item.length;
    }

    // The optional parts carry no offsets; each starts where the previous one ended. The order of
    // these tests is therefore the storage order, and changing it would read one part as another.
    uint32_t flags = NrpGetU32(r.p, NrpTypeField::Flags);
    uint32_t size = NrpGetU32(r.p, NrpTypeField::Size);
    if ((flags & NRP_TYPEF_TYPEGUID) != 0)
    {
        if (!r.Has(at, 16))
            return false;
        at += 16;
    }
    if ((flags & NRP_TYPEF_COPYMASK) != 0)
    {
        if (!r.Has(at, size))
            return false;
        at += size;
    }
    if ((flags & NRP_TYPEF_METHODS) != 0 && !CheckMethods(r, at))
        return false;
    if ((flags & NRP_TYPEF_ATTRIBUTES) != 0 && !CheckAttributes(r, at))
        return false;
    if ((flags & NRP_TYPEF_ENUMINFOS) != 0 && !CheckEnumInfos(r, at, size))
        return false;
    // A name list that follows is bounded by the lookups that read it.
    return true;
}

bool CheckSymbol(const CRecord& r)
{
    uint64_t at = 0;
    if (!r.Has(0, NrpSymbolField::Name) || !CheckTexts(r, NrpSymbolField::NameLength, NrpSymbolField::Name, at))
        return false;
    uint32_t flags = NrpGetU16(r.p, NrpSymbolField::Flags);
    if ((flags & NRP_SYMF_TYPEGUID) != 0)
    {
        if (!r.Has(at, 16))
            return false;
        at += 16;
    }
    if ((flags & NRP_SYMF_ATTRIBUTES) != 0 && !CheckAttributes(r, at))
        return false;
    return true;
}

template <typename CheckEntry>
NrpAreaCheck CheckArea(const uint8_t* area, uint64_t length, uint32_t count, CheckEntry check)
{
    CRecord whole{area, length};
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!whole.Has(at, 4))
            return NrpAreaCheck::PassedEnd;
        uint32_t entryLength = NrpGetU32(area, at);
        if (!whole.Has(at, entryLength))
            return NrpAreaCheck::PassedEnd;
        // A length too short for the fixed fields, zero included, passes the bounds test above and
        // is refused here as BadEntry.
        if (!check(CRecord{area + at, entryLength}))
            return NrpAreaCheck::BadEntry;
        at += entryLength;
    }
    // Entries must fill the area exactly: surplus bytes give NotAtEnd, while an empty area with a
    // count of zero is Ok.
    return at == length ? NrpAreaCheck::Ok : NrpAreaCheck::NotAtEnd;
}

// ---- Containment over the type index ----

constexpr uint16_t HEIGHT_UNKNOWN = 0;
constexpr uint16_t HEIGHT_VISITING = 0xFFFF;

// Heights are kept across all starting types, so an entry's contents are walked at most once
// however many types use it.
struct CContainment
{
    const NrpSymbolData* table;
    uint16_t* heights;  // per index entry: unknown, visiting, or 1 + the deepest containment
};

bool IsIndirection(const char* name) { return NrpStartsWith(name, "POINTER TO ") || NrpStartsWith(name, "REFERENCE TO "); }

bool Height(CContainment& c, uint32_t index, uint32_t depth, uint16_t& height);

// The deepest containment in an entry's contents: the type its type name names (element type,
// alias target or member type) and its sub-items; an inline sub-item with sub-items of its own
// is one level more. An empty type name is followed too: the lookups find a type whose name is
// empty by it.
bool ContentsHeight(CContainment& c, const NrpDataTypeEntry* e, uint32_t depth, bool followTypeName, uint16_t& height)
{
    height = 0;
    if (followTypeName)
    {
        // A node with a member of type POINTER TO node stops at the pointer type's own index
        // entry, of height 1, so the node gets 2 and no cycle forms. A name not in the index adds
        // nothing.
        if (const NrpDataTypeIndexEntry* named = NrpSearchTypes(c.table, NrpTypeTypeName(e)))
        {
            if (!Height(c, uint32_t(named - c.table->typeIndex), depth + 1, height))
                return false;
        }
    }
    const NrpDataTypeEntry* item = NrpTypeFirstSubItem(e);
    for (uint16_t i = 0, n = NrpTypeSubItemCount(e); i < n; ++i, item = NrpTypeNext(item))
    {
        const bool nested = NrpTypeSubItemCount(item) != 0;
        uint16_t below = 0;
        if (!ContentsHeight(c, item, depth + (nested ? 1 : 0), true, below))
            return false;
        below = uint16_t(below + (nested ? 1 : 0));
        if (below > height)
            height = below;
    }
    return true;
}

// Levels of types from this one down; the chain from the root must stay within the limit.
bool Height(CContainment& c, uint32_t index, uint32_t depth, uint16_t& height)
{
    uint16_t& known = c.heights[index];
    if (known == HEIGHT_VISITING)
        return false;  // the type contains itself
    if (known == HEIGHT_UNKNOWN)
    {
        if (depth > NRP_MAX_TYPE_DEPTH)
            return false;
        const NrpDataTypeEntry* e = c.table->typeIndex[index].type;
        // A pointer or reference type does not contain what it names: linked structures are legal.
        bool indirection = IsIndirection(NrpTypeName(e)) && NrpTypeDims(e) == 0 && NrpTypeSubItemCount(e) == 0;
        uint16_t below = 0;
        // Marked before descending: if A holds B and B holds A, the second arrival at A meets this
        // mark and fails.
        known = HEIGHT_VISITING;
        if (!ContentsHeight(c, e, depth, !indirection, below))
            return false;
        known = uint16_t(below + 1);
    }
    height = known;
    // A known height is tested again on each arrival, since the type may now sit deeper. Height 3
    // reached at depth 2 fills levels 2 to 4, so 2 - 1 + 3 = 4 is compared with the limit.
    return depth - 1 + known <= NRP_MAX_TYPE_DEPTH;
}
}  // namespace

NrpAreaCheck NrpCheckSymbolArea(const uint8_t* area, uint64_t length, uint32_t count)
{
    return CheckArea(area, length, count, [](const CRecord& r) { return CheckSymbol(r); });
}

NrpAreaCheck NrpCheckDataTypeArea(const uint8_t* area, uint64_t length, uint32_t count)
{
    return CheckArea(area, length, count, [](const CRecord& r) { return CheckType(r, 1); });
}

bool NrpCheckDataTypeEntry(const uint8_t* entry, uint64_t available)
{
    CRecord whole{entry, available};
    if (!whole.Has(0, 4))
        return false;
    uint32_t length = NrpGetU32(entry, 0);
    // Bytes beyond the entry's own length are ignored, unlike in the area checks.
    return whole.Has(0, length) && CheckType(CRecord{entry, length}, 1);
}

bool NrpCheckTypeContainment(const NrpSymbolData* table, void* (*allocate)(void* context, uint64_t size),
                             void (*release)(void* context, void* block), void* context)
{
    uint32_t count = table->dataTypeCount;
    if (count == 0)
        return true;
    auto* heights = static_cast<uint16_t*>(allocate(context, uint64_t{count} * sizeof(uint16_t)));
    // A failed allocation gives false too, so the caller can't tell it from a refused table.
    if (heights == nullptr)
        return false;
    std::memset(heights, 0, uint64_t{count} * sizeof(uint16_t));
    CContainment c{table, heights};
    bool ok = true;
    // Stopping at the first failure matters: entries on the failed path keep the visiting mark and
    // would make later types look cyclic.
    for (uint32_t i = 0; i < count && ok; ++i)
    {
        uint16_t height = 0;
        ok = Height(c, i, 1, height);
    }
    release(context, heights);
    return ok;
}
