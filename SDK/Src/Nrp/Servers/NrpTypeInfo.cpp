// Type information about paths, handles and addresses: symbol and data-type entries by name, the
// names of the types a type uses, type names of paths and addresses, a handle's type GUID.
#include <cstring>

#include "NrpJson.h"
#include "NrpJsonTypes.h"
#include "NrpSymbolValidator.h"
#include "NrpWatchServer.h"

namespace
{
constexpr uint32_t ANY_SELECTOR = 0xFFFFFFFF;

// Copies `needed` bytes made by `fill` into the caller's buffer: with no buffer only the length
// is answered, a buffer too small answers 0x705 with the length needed.
template <typename Fill>
uint32_t Answer(uint32_t* length, void* buffer, uint64_t needed, Fill fill, bool tellNeeded = true)
{
    if (length == nullptr)
        return uint32_t(E_POINTER);
    // The length goes back as 32 bits; a larger one would arrive cut off and lead the caller to
    // provide too small a buffer.
    if (needed > UINT32_MAX)
        return NRPERR_NO_MEMORY;
    if (buffer == nullptr)
    {
        *length = uint32_t(needed);
        return 0;
    }
    // On entry *length is the room in the buffer, on success the bytes written. With 20 bytes
    // needed and room for 16 the buffer stays untouched and, unless tellNeeded is false, *length
    // becomes 20; room for exactly 20 is enough.
    if (*length < needed)
    {
        if (tellNeeded)
            *length = uint32_t(needed);
        return NRPERR_SIZE;
    }
    fill(static_cast<uint8_t*>(buffer));
    *length = uint32_t(needed);
    return 0;
}

uint32_t Copy(uint32_t* length, void* buffer, const void* from, uint64_t n)
{
    return Answer(length, buffer, n, [&](uint8_t* to) { std::memcpy(to, from, size_t(n)); });
}

// Each record is found only by adding the lengths of those before it: two records of 10 and 14
// bytes give 2 + 10 + 14 = 26. A list without records still takes 2 bytes. The walk has no bounds,
// so the list must come from a table that passed the check.
uint64_t AttributeListLength(const uint8_t* list)
{
    if (list == nullptr)
        return 0;
    uint64_t length = 2;
    const uint16_t count = NrpGetU16(list, 0);
    for (uint16_t i = 0; i < count; ++i)
        length += NrpAttrRecordLength(list + length);
    return length;
}

// Gives the handle of a path back however its service ends.
class CHeldHandle
{
public:
    CHeldHandle(CNrpWatchServerR0& server, uint32_t handle) : m_server(server), m_handle(handle) {}
    // Runs after the return value is made, so entries and names reached through the handle stay
    // usable up to a service's last statement. Handle 0 stands for none.
    ~CHeldHandle()
    {
        if (m_handle != 0)
            m_server.NrpReleaseHandle(m_handle, nullptr);
    }
    // A copy would release the same handle a second time.
    CHeldHandle(const CHeldHandle&) = delete;
    CHeldHandle& operator=(const CHeldHandle&) = delete;

private:
    CNrpWatchServerR0& m_server;
    uint32_t m_handle;
};

// A type's own entry is what the lookup of its name yields; a sub-item bears the member's name, so
// the lookup gives null or another entry. Comparing addresses and not texts keeps a member that is
// named like a type a sub-item.
bool IsSubItem(CNrpWatchServerR0& server, const NrpDataTypeEntry* type)
{
    return server.NrpDataTypeByName(NrpTypeName(type), nullptr) != type;
}
}  // namespace

uint32_t CNrpWatchServerR0::NrpGetSymbolEntryByName(const char* path, uint32_t* length, void* buffer)
{
    if (!IsSymbolTableLoaded())
        return NRPERR_SYMBOL_NOT_FOUND;
    if (path == nullptr || path[0] == 0)
    {
        return Copy(length, buffer, SymbolArea(nullptr), SymbolAreaLength(nullptr));
    }
    uint32_t result = 0;
    const uint32_t handle =
        NrpGetHandleByName(path, uint32_t(std::strlen(path)), &result, nullptr, nullptr, 0, ANY_SELECTOR);
    if (handle == 0)
        return result != 0 ? result : uint32_t(NRPERR_SYMBOL_NOT_FOUND);  // a path that names nothing
    CHeldHandle held(*this, handle);
    if (!NrpIsDynamicHandle(handle))
    {
        NrpSymbolIndexEntry* symbol = nullptr;
        if (uint32_t r = FindStaticSymbol(handle, nullptr, symbol))
            return r;
        const NrpSymbolEntry* s = symbol->symbol;
        return Copy(length, buffer, s, NrpSymLength(s));
    }
    NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(handle, nullptr);
    if (entry == nullptr || entry->count == 0)
        return NRPERR_SYMBOL_NOT_FOUND;
    const NrpDataTypeEntry* type = entry->type;
    // A symbol entry has room for one group and one offset. A value reached through a member
    // offset or further links has no such single address, and without a type there are no texts to
    // write.
    if (entry->memberOffset != 0 || type == nullptr || entry->next != nullptr)
        return NRPERR_INCOMPATIBLE;

    // An entry made for the item: its address, its type's texts and trailing parts.
    char name[NRP_MOVED_PATH_CHARS];
    const uint32_t nameLength = NrpHandleToName(entry, name, sizeof name, nullptr);
    // Sub-items and entries with dimensions are described by their type text, other types by their
    // own name.
    const bool item = IsSubItem(*this, type) || NrpTypeDims(type) != 0;
    const char* typeName = item ? NrpTypeTypeName(type) : NrpTypeName(type);
    const uint16_t typeLength = item ? NrpTypeTypeLength(type) : NrpTypeNameLength(type);
    uint16_t flags = 0;
    uint16_t reserved = 0;
    if (item)
    {
        flags = (NrpTypeFlags(type) & NRP_TYPEF_PERSISTENT) != 0 ? uint16_t(NRP_SYMF_PERSISTENT) : uint16_t(0);
        // The top byte of the type's flags fills the 16 bits behind the symbol flags: 0x05000001
        // becomes 5.
        reserved = uint16_t(NrpTypeFlags(type) >> 24);
    }
    const bool guid = (NrpTypeFlags(type) & NRP_TYPEF_TYPEGUID) != 0;
    const uint8_t* attributes = DataTypeAttributes(type);
    if (guid)
        flags |= NRP_SYMF_TYPEGUID;
    if (attributes != nullptr)
        flags |= NRP_SYMF_ATTRIBUTES;
    const uint16_t commentLength = NrpTypeCommentLength(type);
    // Each text takes one byte more for its zero: a name of 8, a type of 4 and an empty comment
    // need 9 + 5 + 1 = 15 bytes after the fixed head.
    const uint64_t texts = uint64_t{NrpSymbolField::Name} + nameLength + 1 + typeLength + 1 + commentLength + 1;
    const uint64_t needed = texts + (guid ? 16 : 0) + AttributeListLength(attributes);
    return Answer(length, buffer, needed, [&](uint8_t* to) {
        // The zeros become the terminators of the three texts, which the copying below merely
        // steps over.
        std::memset(to, 0, size_t(needed));
        NrpPutU32(to, NrpSymbolField::Length, uint32_t(needed));
        NrpPutU32(to, NrpSymbolField::Group, entry->group);
        NrpPutU32(to, NrpSymbolField::Offset, entry->offset);
        NrpPutU32(to, NrpSymbolField::Size, entry->size);
        NrpPutU32(to, NrpSymbolField::DataType, NrpTypeDataType(type));
        NrpPutU16(to, NrpSymbolField::Flags, flags);
        NrpPutU16(to, NrpSymbolField::Flags + 2, reserved);
        NrpPutU16(to, NrpSymbolField::NameLength, uint16_t(nameLength));
        NrpPutU16(to, NrpSymbolField::TypeLength, typeLength);
        NrpPutU16(to, NrpSymbolField::CommentLength, commentLength);
        uint8_t* at = to + NrpSymbolField::Name;
        std::memcpy(at, name, nameLength);
        at += nameLength + 1;
        std::memcpy(at, typeName, typeLength);
        at += typeLength + 1;
        std::memcpy(at, NrpTypeComment(type), commentLength);
        at += commentLength + 1;
        // The GUID goes before the attributes. Both parts are written under the conditions that
        // set their flags and were counted in needed; a change to one of these places has to be
        // made in all three.
        if (guid)
        {
            std::memcpy(at, NrpTypeGuid(type), 16);
            at += 16;
        }
        if (attributes != nullptr)
            std::memcpy(at, attributes, size_t(AttributeListLength(attributes)));
    });
}

uint32_t CNrpWatchServerR0::NrpGetDataTypeEntryByName(const char* name, uint32_t* length, void* buffer)
{
    if (!IsSymbolTableLoaded())
        return NRPERR_SYMBOL_NOT_FOUND;
    if (name == nullptr || name[0] == 0)
    {
        if (DataTypeArea(nullptr) == nullptr || DataTypeAreaLength(nullptr) == 0)
            return NRPERR_INCOMPATIBLE;
        return Copy(length, buffer, DataTypeArea(nullptr), DataTypeAreaLength(nullptr));
    }
    const NrpDataTypeEntry* type = NrpDataTypeByName(name, nullptr);
    if (type == nullptr)
        return NRPERR_SYMBOL_NOT_FOUND;
    return Copy(length, buffer, type, NrpTypeLength(type));
}

// The answer is one block: each name with its zero, then one more zero as the end mark. INT and
// ST_A take 4 + 5 + 1 = 10 bytes; an empty set gives the closing zero alone.
uint32_t CNrpWatchServerR0::NrpGetUsedTypeNames(const char* name, uint32_t flag, uint32_t* count, uint32_t* length,
                                                char* buffer)
{
    if (!IsSymbolTableLoaded())
        return NRPERR_SYMBOL_NOT_FOUND;
    if (count == nullptr || length == nullptr)
        return uint32_t(E_POINTER);
    if (name == nullptr || name[0] == 0)
    {
        *count = 0;
        *length = 0;
        return 0;
    }
    const NrpDataTypeEntry* type = NrpDataTypeByName(name, nullptr);
    if (type == nullptr)
        return NRPERR_SYMBOL_NOT_FOUND;
    return NrpJsonBoundary([&]() -> uint32_t {
        NrpTypeNameMap used;
        CollectUsedTypes(m_pSymbolData, uint8_t(flag != 0), used, type);
        uint64_t needed = 1;
        used.ForEach([&](const NrpTypeNameMap::Node& node) { needed += node.key.Length() + 1; });
        *count = used.Count();
        // The count is already set when the buffer turns out too small, but the final false leaves
        // *length alone; a caller learns the needed length by asking without a buffer.
        return Answer(
            length, buffer, needed,
            [&](uint8_t* to) {
                used.ForEach([&](const NrpTypeNameMap::Node& node) {
                    std::memcpy(to, node.key.Text(), size_t(node.key.Length()) + 1);
                    to += node.key.Length() + 1;
                });
                *to = 0;
            },
            false);
    });
}

uint32_t CNrpWatchServerR0::NrpGetTypeNameByPath(const char* path, uint32_t* length, char* buffer)
{
    if (!IsSymbolTableLoaded() || path == nullptr || path[0] == 0)
        return NRPERR_SYMBOL_NOT_FOUND;
    uint32_t result = 0;
    const uint32_t handle =
        NrpGetHandleByName(path, uint32_t(std::strlen(path)), &result, nullptr, nullptr, 0, ANY_SELECTOR);
    if (handle == 0)
        return result != 0 ? result : uint32_t(NRPERR_SYMBOL_NOT_FOUND);  // a path that names nothing
    CHeldHandle held(*this, handle);
    const char* name = nullptr;
    uint64_t nameLength = 0;
    if (!NrpIsDynamicHandle(handle))
    {
        NrpSymbolIndexEntry* symbol = StaticHandleSymbol(handle, nullptr);
        if (symbol == nullptr)
            return NRPERR_SYMBOL_NOT_FOUND;
        name = NrpSymTypeName(symbol->symbol);
        nameLength = NrpSymTypeLength(symbol->symbol);
    }
    else
    {
        NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(handle, nullptr);
        if (entry == nullptr || entry->count == 0)
            return NRPERR_SYMBOL_NOT_FOUND;
        if (entry->memberOffset != 0 || entry->type == nullptr)
            return NRPERR_INCOMPATIBLE;
        // A member's or property's record is the sub-item: its type is the one named.
        const bool item = IsSubItem(*this, entry->type);
        name = item ? NrpTypeTypeName(entry->type) : NrpTypeName(entry->type);
        nameLength = item ? NrpTypeTypeLength(entry->type) : NrpTypeNameLength(entry->type);
    }
    return Answer(length, buffer, nameLength + 1, [&](uint8_t* to) {
        std::memcpy(to, name, size_t(nameLength));
        to[nameLength] = 0;
    });
}

// A static handle is answered from its symbol, a dynamic one from the last link in its chain of
// entries. The outputs are written only on success.
uint32_t CNrpWatchServerR0::NrpGetHandleTypeInfo(uint32_t handle, HcGuid* guid, uint32_t* size, uint32_t* offset,
                                                 uint32_t* group, NrpSymbolData* table, uint32_t stopBeforeReference)
{
    if (handle == 0 || guid == nullptr)
        return NRPERR_INVALID_CONTEXT;
    if (size == nullptr || offset == nullptr || group == nullptr)
        return uint32_t(E_POINTER);
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    if (t == nullptr)
        return NRPERR_SYMBOL_NOT_FOUND;
    // Zeroing first matters in the loop below: a link whose type has no GUID gives zeros and not
    // the GUID of the link before.
    auto guidOf = [](const NrpDataTypeEntry* type, HcGuid* out) {
        std::memset(out, 0, sizeof *out);
        if (type != nullptr && (NrpTypeFlags(type) & NRP_TYPEF_TYPEGUID) != 0)
            std::memcpy(out, NrpTypeGuid(type), sizeof *out);
    };
    if (!NrpIsDynamicHandle(handle))
    {
        NrpSymbolIndexEntry* symbol = nullptr;
        if (uint32_t r = FindStaticSymbol(handle, t, symbol))
            return r;
        const NrpSymbolEntry* s = symbol->symbol;
        std::memset(guid, 0, sizeof *guid);
        if ((NrpSymFlags(s) & NRP_SYMF_TYPEGUID) != 0)
            std::memcpy(guid, NrpSymGuid(s), sizeof *guid);
        *size = NrpSymSize(s);
        *offset = NrpSymOffset(s);
        *group = NrpSymGroup(s);
        return 0;
    }
    NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(handle, t);
    if (entry == nullptr || entry->count == 0)
        return NRPERR_SYMBOL_NOT_FOUND;
    if (entry->memberOffset != 0)
        return NRPERR_INCOMPATIBLE;
    guidOf(entry->type, guid);
    *size = entry->type != nullptr ? NrpTypeItemSize(entry->type) : 0;
    *offset = entry->offset;
    *group = entry->group;
    // Each link replaces GUID and size, so the last one stays. A head at offset 16 with size 8 and
    // one link of size 4 answers size 4, offset 0xFFFFFFFF in place of 16, and still the head's
    // group.
    for (const NrpHandleEntry* e = entry->next; e != nullptr; e = e->next)
    {
        // Leaves out a closing referenced link, so the answer is that of the link before it; when
        // it is the only link, the head's offset survives.
        if (stopBeforeReference != 0 && e->next == nullptr && e->group == NRP_IG_REFERENCED)
            break;
        guidOf(e->type, guid);
        *size = e->type != nullptr ? NrpTypeItemSize(e->type) : 0;
        *offset = 0xFFFFFFFF;
    }
    return 0;
}

namespace
{
// With keyFlag 0 the wanted number is an item size, otherwise it is compared with the Offset field
// of the type's entry.
bool Matches(const NrpDataTypeEntry* type, uint32_t sizeOrKey, uint32_t keyFlag)
{
    return keyFlag == 0 ? NrpTypeItemSize(type) == sizeOrKey : NrpGetU32(type, NrpTypeField::Offset) == sizeOrKey;
}
}  // namespace

// Goes down to the outermost inner type that starts at the offset and matches; the starting type
// itself is not tested. Take offset 20 and size 4 in a structure whose member at 16 is an array of
// three 4-byte elements: 20 lies within 16 to 27, the remaining offset is 4, 4 % 4 is 0, and the
// element type is returned.
const NrpDataTypeEntry* CNrpWatchServerR0::NrpFindTypeAtOffset(const NrpDataTypeEntry* type, uint32_t offset,
                                                               uint32_t sizeOrKey, uint32_t keyFlag)
{
    // Validated tables hold no containment cycles; each step goes one type deeper.
    for (uint32_t depth = 0; type != nullptr && depth <= NRP_MAX_TYPE_DEPTH; ++depth)
    {
        if (NrpTypeSubItemCount(type) != 0)
        {
            // A sub-item that starts exactly at the offset wins over one that merely covers it, so
            // the scan goes on after a covering hit. With sub-items at 0 (8 bytes) and at 4,
            // offset 4 picks the second.
            const NrpDataTypeEntry* holder = nullptr;
            const NrpDataTypeEntry* s = NrpTypeFirstSubItem(type);
            for (uint16_t i = 0; i < NrpTypeSubItemCount(type); ++i, s = NrpTypeNext(s))
            {
                if (NrpTypeOffset(s) == offset)
                {
                    holder = s;
                    break;
                }
                if (holder == nullptr && offset > NrpTypeOffset(s) &&
                    offset < uint64_t{NrpTypeOffset(s)} + NrpTypeItemSize(s))
                    holder = s;
            }
            if (holder == nullptr)
                return nullptr;
            const NrpDataTypeEntry* inner = NrpDataTypeByName(NrpTypeTypeName(holder), nullptr);
            if (inner == nullptr)
                return nullptr;
            if (NrpTypeOffset(holder) == offset)
            {
                if (Matches(inner, sizeOrKey, keyFlag))
                    return inner;
                // An inner type smaller than the wanted size cannot contain it. A key says nothing
                // about size, so with a key the descent goes on.
                if (keyFlag == 0 && NrpTypeItemSize(inner) < sizeOrKey)
                    return nullptr;
            }
            offset -= NrpTypeOffset(holder);
            type = inner;
            continue;
        }
        if (NrpTypeDims(type) != 0)
        {
            const NrpDataTypeEntry* element = NrpDataTypeByName(NrpTypeTypeName(type), nullptr);
            // A size of 0 would be the divisor of the next step.
            if (element == nullptr || NrpTypeItemSize(element) == 0)
                return nullptr;
            // All elements are alike, so the offset is folded into the first: with elements of 12
            // bytes, 30 becomes 6.
            offset %= NrpTypeItemSize(element);
            if (offset == 0 && Matches(element, sizeOrKey, keyFlag))
                return element;
            type = element;
            continue;
        }
        return nullptr;
    }
    return nullptr;
}

// The first symbol in index order that covers the address decides: if its type is missing or
// nothing inside it matches, no later symbol is tried. Group 0 accepts every group.
const NrpDataTypeEntry* CNrpWatchServerR0::NrpFindTypeAtAddress(uint32_t group, uint32_t offset, uint32_t sizeOrKey,
                                                                uint32_t keyFlag)
{
    NrpSymbolData* t = m_pSymbolData;
    if (t == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < t->symbolCount; ++i)
    {
        const NrpSymbolEntry* s = t->symbolIndex[i].symbol;
        // The range is half open: a symbol at 100 with 4 bytes covers 100 to 103, one of size 0
        // covers nothing. The 64-bit sum keeps an end beyond 32 bits from wrapping.
        if ((group != 0 && NrpSymGroup(s) != group) || offset < NrpSymOffset(s) ||
            uint64_t{offset} >= uint64_t{NrpSymOffset(s)} + NrpSymSize(s))
            continue;
        const NrpDataTypeEntry* type = NrpDataTypeByName(NrpSymTypeName(s), t);
        if (type == nullptr)
            return nullptr;
        if (offset == NrpSymOffset(s) && Matches(type, sizeOrKey, keyFlag))
            return type;
        if (sizeOrKey < NrpSymSize(s))
            return NrpFindTypeAtOffset(type, offset - NrpSymOffset(s), sizeOrKey, keyFlag);
        return nullptr;
    }
    return nullptr;
}

uint32_t CNrpWatchServerR0::NrpGetTypeNameAt(uint32_t group, uint32_t offset, uint32_t size, uint32_t* length,
                                             char* buffer)
{
    const NrpDataTypeEntry* type = NrpFindTypeAtAddress(group, offset, size, 0);
    if (type == nullptr)
        return NRPERR_NOT_FOUND;
    if (length == nullptr)
        return uint32_t(E_POINTER);
    const uint64_t nameLength = NrpTypeNameLength(type);
    // Tested before Answer, so that a buffer too small leaves *length as it was. A name of 4
    // characters needs 5 bytes with its zero, hence the <=.
    if (buffer != nullptr && *length <= nameLength)
        return NRPERR_SIZE;
    return Answer(length, buffer, nameLength + 1, [&](uint8_t* to) {
        std::memcpy(to, NrpTypeName(type), size_t(nameLength));
        to[nameLength] = 0;
    });
}
