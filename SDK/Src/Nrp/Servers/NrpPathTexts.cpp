// Path texts written back from handle entries and addresses (the symbol name, then member
// names and array indices found from offsets and sizes within the data types, "^" for each
// dereference, the method part), and the type information services over paths, handles and
// addresses.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "NrpJsonTypes.h"
#include "NrpMethodCall.h"
#include "NrpSymbolValidator.h"
#include "NrpTypeNameMap.h"
#include "NrpWatchServer.h"

namespace
{
// The trailing space belongs to the prefix: stripping it by its length leaves the bare target type
// name.
constexpr const char* POINTER_PREFIX = "POINTER TO ";
constexpr const char* REFERENCE_PREFIX = "REFERENCE TO ";

bool IsIndirection(const char* typeName)
{
    return NrpStartsWith(typeName, POINTER_PREFIX) || NrpStartsWith(typeName, REFERENCE_PREFIX);
}

// Takes off one level only: "POINTER TO POINTER TO INT" gives "POINTER TO INT", which callers test
// again with IsIndirection. The result points into the text passed in.
const char* WithoutIndirection(const char* typeName)
{
    if (NrpStartsWith(typeName, POINTER_PREFIX))
        return typeName + std::strlen(POINTER_PREFIX);
    if (NrpStartsWith(typeName, REFERENCE_PREFIX))
        return typeName + std::strlen(REFERENCE_PREFIX);
    return typeName;
}

// A text written into a caller's buffer of `capacity` characters (the terminator included); with
// no buffer only the length is counted.
class CPathText
{
public:
    CPathText(char* buffer, uint32_t capacity) : m_buffer(buffer), m_capacity(capacity) {}
    // False when the text would reach the buffer's length.
    bool Put(const char* text, uint64_t n)
    {
        if (m_buffer != nullptr)
        {
            // Using >= keeps one character for the terminator: with capacity 10 and 6 characters
            // written, 3 more fit and 4 are refused. A refused text leaves buffer and length as
            // they were.
            if (m_length + n >= m_capacity)
                return false;
            std::memcpy(m_buffer + m_length, text, size_t(n));
            m_buffer[m_length + n] = 0;
        }
        m_length += n;
        return true;
    }
    bool Put(const char* text) { return Put(text, std::strlen(text)); }
    bool HasBuffer() const { return m_buffer != nullptr; }
    uint64_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    void CutTo(uint64_t length)
    {
        // Only shortens. Callers note Length() before an optional part and cut back to it when
        // that part fails, so no half-written part stays in the text.
        if (length >= m_length)
            return;
        m_length = length;
        if (m_buffer != nullptr)
            m_buffer[length] = 0;
    }

private:
    char* m_buffer;
    uint32_t m_capacity;
    uint64_t m_length = 0;
};

// What a walk looks for. The offset is relative to the type at hand and is reduced at each step
// down; offset and size count bits when `bits` is set, otherwise bytes.
struct SubPathQuery
{
    uint64_t offset;
    uint64_t size;
    // The type at which the walk may end. It settles cases that size cannot, such as a structure
    // whose first member fills it completely. Null means there is no such type.
    const NrpDataTypeEntry* stop;
    // When set, an item too small to hold the whole searched range makes the walk fail instead of
    // ending at that item.
    bool exact;
    // The chosen members of nested levels packed into one number, the outermost as the lowest
    // digit, each digit in the base of its level's sub-item count. This tells apart members that
    // share an offset. A radix of 0 means that members are searched by offset.
    uint64_t memberIndex;
    uint64_t memberRadix;
    bool bits;
};
}  // namespace

// Writes the member names and indices that lead to (offset, size) inside a type. Validated
// tables have no containment cycles; the depth bound keeps a walk finite anyway.
class CNrpSubPathWriter
{
public:
    CNrpSubPathWriter(CNrpWatchServerR0& server, NrpSymbolData* table) : m_server(server), m_table(table) {}

    // Appends the path below `type` and returns false when the item cannot be named or the text
    // does not fit. Parts already appended then remain, so the caller has to cut the text back or
    // discard it.
    bool Write(const NrpDataTypeEntry* type, SubPathQuery q, CPathText& text, uint32_t depth)
    {
        if (type == nullptr || depth > NRP_MAX_TYPE_DEPTH)
            return false;
        // In a bit query, sizes of types without the bit-value flag are in bytes and are
        // multiplied by 8, so a 4-byte type counts as 32.
        const bool scaled = q.bits && (NrpTypeFlags(type) & NRP_TYPEF_BITVALUES) == 0;
        const uint64_t scale = scaled ? 8 : 1;
        const uint64_t typeSize = uint64_t{NrpTypeItemSize(type)} * scale;
        // The item is the type itself: nothing to add.
        if (type == q.stop && q.offset == 0 && (q.size == 0 || q.size == typeSize))
            return true;

        if (NrpTypeDims(type) != 0)
            return WriteIndices(type, q, typeSize, text, depth);

        const uint16_t count = NrpTypeSubItemCount(type);
        // A stop type with a single sub-item ends the path here, without naming that sub-item.
        if (count != 0 && !(count == 1 && type == q.stop))
        {
            const NrpDataTypeEntry* item = nullptr;
            if (q.memberRadix != 0)
            {
                // Takes one digit off. With index 7, radix 12 and three sub-items, the member is 7
                // % 3 = 1 (the second), and index 2 with radix 4 go on to the next level.
                q.memberRadix /= count;
                item = DataTypeSubItem(type, uint16_t(q.memberIndex % count));
                q.memberIndex /= count;
            }
            else
            {
                const NrpDataTypeEntry* s = NrpTypeFirstSubItem(type);
                for (uint16_t i = 0; i < count && item == nullptr; ++i, s = NrpTypeNext(s))
                {
                    // Takes the first non-static member that ends behind the offset. With members
                    // at 0 (4 bytes) and 4 (2 bytes), offset 4 passes the first, which ends at 4,
                    // and takes the second. Among overlapping members the earlier one in the list
                    // wins.
                    if ((NrpTypeFlags(s) & NRP_TYPEF_STATIC) == 0 &&
                        uint64_t{NrpTypeOffset(s)} * ItemScale(s, q.bits) + uint64_t{NrpTypeItemSize(s)} * ItemScale(s, q.bits) >
                            q.offset)
                        item = s;
                }
            }
            if (item == nullptr)
                return false;
            const uint64_t itemScale = ItemScale(item, q.bits);
            const uint64_t itemOffset = uint64_t{NrpTypeOffset(item)} * itemScale;
            const uint64_t itemSize = uint64_t{NrpTypeItemSize(item)} * itemScale;
            // The offset lies in a gap before the member, so no name fits it.
            if (q.offset < itemOffset)
                return false;
            // The range runs past the member: for a member at 4 with 4 bytes, offset 6 and size 4
            // end at 10, behind its end at 8.
            if (q.exact && itemOffset + itemSize < q.offset + q.size)
                return false;
            if (!text.Put(".") || !text.Put(NrpTypeName(item), NrpTypeNameLength(item)))
                return false;
            // From here on the offset counts from the start of the member, as the next level
            // expects.
            q.offset -= itemOffset;
            // A member with dimensions of its own takes its indices here.
            if (NrpTypeDims(item) != 0 && q.size < itemSize)
                return WriteIndices(item, q, itemSize, text, depth);
            return Continue(NrpTypeTypeName(item), itemSize, q, text, depth);
        }
        return true;
    }

private:
    static uint64_t ItemScale(const NrpDataTypeEntry* item, bool bits)
    {
        return bits && (NrpTypeFlags(item) & NRP_TYPEF_BITVALUES) == 0 ? 8 : 1;
    }

    // Goes on in the item's type (aliases of the same size followed) while the item is larger
    // than what is named, or the named item lies deeper.
    bool Continue(const char* typeName, uint64_t itemSize, const SubPathQuery& q, CPathText& text, uint32_t depth)
    {
        // The path inside this type ends at a pointer or reference, since its target is not part
        // of the containing memory. Only an exact query can still fail, on size.
        if (IsIndirection(typeName))
            return !(q.exact && itemSize < q.size);
        NrpDataTypeIndexEntry* found = m_server.NrpFindDataTypeAlias(typeName, m_table, 1);
        const NrpDataTypeEntry* type = found != nullptr ? found->type : nullptr;
        if (type == nullptr)
            return !(q.exact && itemSize < q.size);
        const uint64_t typeSize = uint64_t{NrpTypeItemSize(type)} * ItemScale(type, q.bits);
        if (q.exact && typeSize < q.size)
            return false;
        // A smaller item lies deeper in any case. At equal size a non-exact query goes on until it
        // meets the stop type, because a wrapper and its only member have the same size.
        const bool inside = q.size < typeSize || (!q.exact && typeSize >= q.size && type != q.stop);
        // Elementary types have nothing below them to name, so the path is complete there.
        const bool structured = NrpTypeTypeLength(type) != 0 || NrpTypeSubItemCount(type) != 0 || NrpTypeDims(type) != 0;
        if (inside && structured && !IsIndirection(NrpTypeName(type)))
            return Write(type, q, text, depth + 1);
        return true;
    }

    // Splits the offset into one index per dimension, the last varying fastest. For [1..3,0..4] of
    // 2-byte elements (30 bytes) and offset 14: the first block is 10 bytes, 14 / 10 = 1 gives
    // index 2, rest 4; then 4 / 2 = 2 gives index 2, so "[2,2]".
    bool WriteIndices(const NrpDataTypeEntry* type, SubPathQuery q, uint64_t typeSize, CPathText& text, uint32_t depth)
    {
        const uint16_t dims = NrpTypeDims(type);
        char index[64] = "[";
        uint64_t indexLength = 1;
        uint64_t current = typeSize;
        for (uint16_t d = 0; d < dims; ++d)
        {
            // A partial index: closed where the buffer's length says the path ends.
            if (text.HasBuffer() && d != 0 && q.size == current &&
                text.Length() + indexLength + 2 == text.Capacity())
            {
                // The 2 in the test stands for this bracket and the terminator. A 10-byte row of
                // [1..3,0..4] with 2-byte elements becomes "[2]" when the buffer ends exactly
                // there; otherwise the loop goes on and writes "[2,0-4]".
                index[indexLength++] = ']';
                return text.Put(index, indexLength);
            }
            const NrpArrayInfo info = NrpTypeArrayInfo(type, d);
            // A dimension without elements, or a block that divides down to 0 below, would cause a
            // division by zero.
            if (info.count == 0)
                return false;
            const uint64_t element = current / info.count;
            if (element == 0)
                return false;
            const uint64_t i = q.offset / element;
            if (i >= info.count)
                return false;
            q.offset %= element;
            char number[40];
            // The lower bound may be negative; adding in 64 bits keeps the sum from wrapping.
            int n = std::snprintf(number, sizeof number, "%s%" PRId64, d != 0 ? "," : "", int64_t{info.lower} + int64_t(i));
            // The 24 spare characters leave room for a range end and the closing bracket, which
            // are appended below without another check. An index list too long for the array fails
            // here.
            if (indexLength + uint64_t(n) + 24 > sizeof index)
                return false;
            std::memcpy(index + indexLength, number, size_t(n));
            indexLength += uint64_t(n);
            if (q.size > element)
            {
                // A range: whole elements of the last dimension, at least two, inside it.
                const uint64_t elements = q.size / element;
                if (d + 1 != dims || q.size % element != 0 || elements < 2 || q.offset != 0 ||
                    i + elements > info.count)
                    return false;
                // The upper index is inclusive. In [1..5] of 2-byte elements, offset 4 and size 6
                // give i = 2 and three elements, written "[3-5]".
                n = std::snprintf(number, sizeof number, "-%" PRId64, int64_t{info.lower} + int64_t(i + elements - 1));
                std::memcpy(index + indexLength, number, size_t(n));
                indexLength += uint64_t(n);
                index[indexLength++] = ']';
                return text.Put(index, indexLength);
            }
            current = element;
        }
        index[indexLength++] = ']';
        if (!text.Put(index, indexLength))
            return false;
        // `current` is now the size of one element, and q.offset is the offset inside it, so the
        // walk can go on with the element type's members.
        return Continue(NrpTypeTypeName(type), current, q, text, depth);
    }

    CNrpWatchServerR0& m_server;
    NrpSymbolData* m_table;
};

// ---- Handles to texts -----------------------------------------------------------------------------

namespace
{
// Appends "#", an optional "<<interface>>" cast and the method name; a notification pair also gets
// its argument bytes in hex and the second method. Either the whole suffix is written or the text
// is cut back to `before`.
uint64_t MethodSuffix(const NrpHandleEntry* e, CPathText& text, uint64_t before)
{
    auto cast = [&]() {
        if (e->interfaceType == nullptr)
            return true;
        return text.Put("<<") && text.Put(NrpTypeName(e->interfaceType), NrpTypeNameLength(e->interfaceType)) &&
               text.Put(">>");
    };
    // Writes two lower-case hex digits per byte, so 0x0A and 0x1F become "(0a1f)". Without bytes
    // there are no parentheses either.
    auto bytes = [&](const uint8_t* p, uint32_t n) {
        if (n == 0)
            return true;
        if (!text.Put("("))
            return false;
        for (uint32_t i = 0; i < n; ++i)
        {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", p[i]);
            if (!text.Put(hex, 2))
                return false;
        }
        return text.Put(")");
    };
    bool fits = true;
    if ((e->flags & NRP_ENTRY_NOTIFYMETHODS) != 0 && e->second.notification != nullptr)
    {
        const NrpNotificationMethods* r = e->second.notification;
        fits = text.Put("#") && cast() && text.Put(NrpMethodName(r->first), NrpMethodNameLength(r->first)) &&
               bytes(r->Arguments(), r->firstCount);
        // The second method's bytes start at twice firstCount: with firstCount 4 they begin at
        // byte 8, not directly behind the first four. The cast is written only before the first
        // method.
        if (fits && r->second != nullptr)
            fits = text.Put("#") && text.Put(NrpMethodName(r->second), NrpMethodNameLength(r->second)) &&
                   bytes(r->Arguments() + 2 * uint64_t{r->firstCount}, r->secondCount);
    }
    else if ((e->flags & NRP_ENTRY_CALLS) != 0 && (e->flags & NRP_ENTRY_PROPERTY) == 0 && e->method != nullptr)
    {
        fits = text.Put("#") && cast() && text.Put(NrpMethodName(e->method), NrpMethodNameLength(e->method));
    }
    if (!fits)
        text.CutTo(before);
    return text.Length();
}

// The size that names the item: a method handle's or a notification pair's size is not one.
uint64_t ItemSize(const NrpHandleEntry* e)
{
    // Property entries keep their size. For the others, 0 lets the walk end at the stop type
    // whatever that type's size is.
    const bool calls = (e->flags & (NRP_ENTRY_CALLS | NRP_ENTRY_NOTIFYMETHODS)) != 0;
    return calls && (e->flags & NRP_ENTRY_PROPERTY) == 0 ? 0 : e->size;
}

// The symbol's address in the form of the entry: its bit form for a bit entry.
bool SymbolAddressLike(const NrpHandleEntry* e, const NrpSymbolEntry* s, uint32_t& group, uint64_t& offset,
                       uint64_t& size)
{
    group = NrpSymGroup(s);
    offset = NrpSymOffset(s);
    size = NrpSymSize(s);
    if ((e->flags & NRP_ENTRY_BITADDRESS) == 0 || (NrpSymFlags(s) & NRP_SYMF_BITVALUE) != 0)
        return true;
    // The symbol is described in bytes but the entry in bits, so size, and where needed group and
    // offset, are converted before the two are compared.
    size *= 8;
    if (group >= NRP_IG_OBJECT_FIRST)
    {
        // Offsets whose top two bits are 10 get 11 there, and their low 24 bits are multiplied by
        // 8: 0x81000010 becomes 0xC1000080. Other offsets in these groups stay unchanged.
        if ((offset >> 30) == 2)
            offset = uint32_t((offset & 0x3F000000u) + (offset & 0xFFFFFFu) * 8 + 0xC0000000u);
        return true;
    }
    switch (group)
    {
    case NRP_IG_POINTEE:
        group = NRP_IG_POINTEE_BITS;
        offset *= 8;
        return true;
    case NRP_IG_REFERENCED:
        group = NRP_IG_REFERENCED_BITS;
        offset *= 8;
        return true;
    case 0xF020:
    case 0xF030:
    case 0x4020:
    case 0x4030:
    case 0x4040:
        // In these groups the bit form has the next higher number: group 0x4020 with offset 5
        // becomes 0x4021 with offset 40.
        group += 1;
        offset *= 8;
        return true;
    default:
        // Other groups get no conversion of group or offset; the entry is comparable only if the
        // server already counts this address as a bit address.
        return CNrpWatchServerR0::NrpIsBitAddress(group, uint32_t(offset));
    }
}
}  // namespace

// The symbol name and the sub-path to the entry's item inside the symbol.
static uint32_t NrpSymbolPathPart(CNrpWatchServerR0& server, const NrpHandleEntry* entry, CPathText& text,
                                  NrpSymbolData* table)
{
    if (entry->symbol == nullptr || entry->symbol->symbol == nullptr)
        return 0;
    const NrpSymbolEntry* s = entry->symbol->symbol;
    uint32_t group = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    if (!SymbolAddressLike(entry, s, group, start, size))
        return 0;
    // Added in 64 bits, so that a large offset plus the member offset cannot wrap to a small
    // address and match the symbol.
    const uint64_t at = uint64_t{entry->offset} + entry->memberOffset;
    if (entry->group != group || at < start || at > start + size)
        return 0;
    if (!text.Put(NrpSymName(s), NrpSymNameLength(s)))
        return 0;
    // Address and size alone cannot tell a symbol from a first member that fills it; the recorded
    // path length can. "Main.st" has 7 characters, so with a pathLength of 11 the walk goes on and
    // can add ".val".
    if (at == start && entry->size == size && text.Length() == entry->pathLength)
        return uint32_t(text.Length());
    if (IsIndirection(NrpSymTypeName(s)))
        return uint32_t(text.Length());
    NrpDataTypeIndexEntry* type = server.NrpFindDataTypeAlias(NrpSymTypeName(s), table, 1);
    if (type == nullptr)
        return uint32_t(text.Length());
    const NrpDataTypeEntry* stop = nullptr;
    if (entry->type != nullptr)
    {
        // The entry's own record names the stop type: a sub-item its type, a type itself.
        stop = NrpTypeTypeLength(entry->type) != 0 ? server.NrpDataTypeByName(NrpTypeTypeName(entry->type), table)
                                                   : entry->type;
    }
    SubPathQuery q{at - start, ItemSize(entry), stop, (entry->flags & NRP_ENTRY_CALLS) != 0, entry->memberIndex,
                   entry->memberRadix, (entry->flags & NRP_ENTRY_BITADDRESS) != 0};
    CNrpSubPathWriter writer(server, table);
    const uint64_t before = text.Length();
    // If the walk fails, the bare symbol name remains. The result is then still not 0, and the
    // caller carries on with the dereference levels.
    if (!writer.Write(type->type, q, text, 0))
        text.CutTo(before);
    return uint32_t(text.Length());
}

// Builds the text from the first entry's symbol and then follows the `next` chain, one entry per
// dereference level. Returns the length without the terminator, or 0 on failure, when the buffer
// may still hold the start of a path. Without a buffer only the length is found.
uint32_t CNrpWatchServerR0::NrpHandleToName(NrpHandleEntry* entry, char* buffer, uint32_t length, NrpSymbolData* table)
{
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    if (t == nullptr || entry == nullptr)
        return 0;
    CPathText text(buffer, buffer != nullptr ? length : UINT32_MAX);
    if (entry->type == nullptr)
    {
        // A pointer symbol's own dereference.
        if (entry->symbol == nullptr || entry->next == nullptr || entry->next->next != nullptr ||
            std::strstr(NrpSymTypeName(entry->symbol->symbol), POINTER_PREFIX) == nullptr)
            return 0;
        const NrpSymbolEntry* s = entry->symbol->symbol;
        if (!text.Put(NrpSymName(s), NrpSymNameLength(s)) || !text.Put("^"))
            return 0;
    }
    else
    {
        if (NrpSymbolPathPart(*this, entry, text, t) == 0)
            return 0;
        const NrpHandleEntry* previous = entry;
        // Ends up as the last entry reached, because the method suffix is taken from the end of
        // the chain.
        const NrpHandleEntry* level = entry;
        for (const NrpHandleEntry* e = entry->next; e != nullptr; previous = e, e = e->next)
        {
            level = e;
            // Only the pointee groups get a "^"; a level reached through a reference adds no
            // character of its own.
            if ((e->group == NRP_IG_POINTEE || e->group == NRP_IG_POINTEE_BITS) && !text.Put("^"))
                break;
            if (e->type == nullptr || previous->type == nullptr)
                continue;
            const NrpDataTypeEntry* p = previous->type;
            // A previous entry may hold a member record or a type record. If looking up its name
            // does not lead back to the same record, it is treated as a member and its type name
            // counts. A member of type "POINTER TO ST_Node" thus leads to "ST_Node".
            const char* pointed = NrpTypeTypeLength(p) != 0 && NrpDataTypeByName(NrpTypeName(p), t) != p ? NrpTypeTypeName(p)
                                                                                                         : NrpTypeName(p);
            pointed = WithoutIndirection(pointed);
            if (IsIndirection(pointed))
                continue;
            NrpDataTypeIndexEntry* within = NrpFindDataTypeAlias(pointed, t, 1);
            // When the entry's type is the whole pointed-to type, the "^" already names it.
            if (within == nullptr || within->type == e->type)
                continue;
            const NrpDataTypeEntry* stop =
                NrpTypeTypeLength(e->type) != 0 ? NrpDataTypeByName(NrpTypeTypeName(e->type), t) : e->type;
            SubPathQuery q{e->offset, ItemSize(e), stop, false, e->memberIndex, e->memberRadix,
                           (e->flags & NRP_ENTRY_BITADDRESS) != 0};
            CNrpSubPathWriter writer(*this, t);
            const uint64_t before = text.Length();
            // A failure drops only this level's member names; the "^" and the levels before it
            // stay.
            if (!writer.Write(within->type, q, text, 0))
                text.CutTo(before);
        }
        MethodSuffix(level, text, text.Length());
    }
    // Cuts off anything the walk wrote beyond the recorded path length, such as a deeper member at
    // the same address.
    text.CutTo(entry->pathLength);
    return uint32_t(text.Length());
}

uint32_t CNrpWatchServerR0::NrpTypeSubPath(const NrpDataTypeEntry* type, uint32_t offset, uint32_t size,
                                           const NrpDataTypeEntry* stop, char* buffer, uint32_t length, uint32_t exact,
                                           uint64_t memberIndex, uint64_t memberRadix, uint32_t bitFlag)
{
    // Always works on the current symbol table. The result is 0 on failure, but also when the item
    // is the type itself and the sub-path is empty.
    if (m_pSymbolData == nullptr)
        return 0;
    CPathText text(buffer, buffer != nullptr ? length : UINT32_MAX);
    CNrpSubPathWriter writer(*this, m_pSymbolData);
    SubPathQuery q{offset, size, stop, exact != 0, memberIndex, memberRadix, bitFlag != 0};
    if (!writer.Write(type, q, text, 0))
        return 0;
    return uint32_t(text.Length());
}

uint32_t CNrpWatchServerR0::NrpNameByAddress(uint32_t group, uint32_t offset, uint32_t size, char* buffer,
                                             uint32_t length)
{
    NrpSymbolData* t = m_pSymbolData;
    if (t == nullptr)
        return 0;
    for (uint32_t i = 0; i < t->symbolCount; ++i)
    {
        const NrpSymbolEntry* s = t->symbolIndex[i].symbol;
        // Group 0 matches every group. The end is exclusive and summed in 64 bits, so a symbol
        // ending at the top of the 32-bit range still compares correctly. The first match in index
        // order decides.
        if ((group != 0 && NrpSymGroup(s) != group) || offset < NrpSymOffset(s) ||
            uint64_t{offset} >= uint64_t{NrpSymOffset(s)} + NrpSymSize(s))
            continue;
        CPathText text(buffer, buffer != nullptr ? length : UINT32_MAX);
        if (!text.Put(NrpSymName(s), NrpSymNameLength(s)))
            return 0;
        if (size < NrpSymSize(s) && !IsIndirection(NrpSymTypeName(s)))
        {
            NrpDataTypeIndexEntry* type = NrpFindDataTypeAlias(NrpSymTypeName(s), t, 1);
            CNrpSubPathWriter writer(*this, t);
            const uint64_t before = text.Length();
            // An exact byte query without a stop type. A range that spans several members cannot
            // be named, so the symbol name alone is returned.
            SubPathQuery q{offset - NrpSymOffset(s), size, nullptr, true, 0, 0, false};
            if (type == nullptr || !writer.Write(type->type, q, text, 0))
                text.CutTo(before);
        }
        return uint32_t(text.Length());
    }
    return 0;
}

// ---- Array indices ------------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::NrpIndicesFromLinear(uint32_t linear, uint16_t dims, uint32_t total,
                                                 const NrpArrayInfo* infos, uint32_t* indices)
{
    // With counts 3 and 5, lower bounds 1 and 0, and total 15, linear 7 gives 7 / 5 = 1, index 2,
    // rest 2, then 2 / 1 = 2, index 2. `total` must be the product of the counts.
    uint64_t rest = linear;
    uint64_t block = total;
    for (uint16_t d = 0; d < dims; ++d)
    {
        if (infos[d].count == 0)
            return 0;
        block /= infos[d].count;
        if (block == 0)
            return 0;
        const uint64_t i = rest / block;
        // A linear index at or past the total fails here. Indices of earlier dimensions may
        // already have been written.
        if (i >= infos[d].count)
            return 0;
        // A negative index is stored as its 32-bit two's complement, so -3 becomes 0xFFFFFFFD.
        indices[d] = uint32_t(int64_t(i) + infos[d].lower);
        rest %= block;
    }
    return 1;
}

// Expects indices counted from 0; lower bounds are not used. With counts 3 and 5, step 2, offset
// 100 and indices 1 and 2, the offset becomes 100 + 2 * 2 + 1 * 10 = 114 and the step 30, the size
// of the whole array.
uint32_t CNrpWatchServerR0::NrpLinearFromIndices(uint16_t dims, uint32_t& step, const NrpArrayInfo* infos,
                                                 const uint32_t* indices, uint32_t& offset)
{
    uint64_t s = step;
    uint64_t o = offset;
    // Runs from the last dimension to the first, since the last one has the smallest step. With no
    // dimensions, step and offset stay as they are.
    for (uint16_t d = dims; d-- > 0;)
    {
        if (indices[d] >= infos[d].count)
            return 0;
        o += uint64_t{indices[d]} * s;
        s *= infos[d].count;
        // Checked in every round: while both values fit 32 bits, the next 64-bit product and sum
        // cannot overflow.
        if (o > UINT32_MAX || s > UINT32_MAX)
            return 0;
    }
    // Written only after all dimensions have passed, so a failed call leaves the caller's step and
    // offset unchanged.
    step = uint32_t(s);
    offset = uint32_t(o);
    return 1;
}
