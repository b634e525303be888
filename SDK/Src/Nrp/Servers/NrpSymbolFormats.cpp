/*
 * Locates the variable-length parts of symbol, data-type and method entries and compares the names
 * stored in them. Nothing stores the position of a trailing part, so each lookup starts behind the
 * texts and adds up the lengths of whatever lies before the target, with the entry's flags telling
 * which parts exist. The data-type lookups share one walk, NrpTypePartStart, and the record
 * lookups then step through the list it finds. Results point into the entry itself, so they are
 * valid only as long as the table's memory.
 */
#include "NrpSymbolFormats.h"

namespace
{
// Bytes of an attribute list or an enumeration list from its u16 count.
uint64_t AttributeListLength(const uint8_t* list)
{
    uint16_t count = NrpGetU16(list, 0);
    uint64_t at = 2;
    // Starts at 2, behind the count. One record with a 3-byte name and a 2-byte value takes 3 + 2
    // + 4 = 9 bytes, so the list is 11 long.
    for (uint16_t i = 0; i < count; ++i)
        at += NrpAttrRecordLength(list + at);
    return at;
}

// The records do not store their value size; a wrong valueSize would misplace every record after
// the first.
uint64_t EnumListLength(const uint8_t* list, uint32_t valueSize)
{
    uint16_t count = NrpGetU16(list, 0);
    uint64_t at = 2;
    for (uint16_t i = 0; i < count; ++i)
        at += NrpEnumRecordLength(list + at, valueSize);
    return at;
}

uint64_t MethodListLength(const uint8_t* list)
{
    uint16_t count = NrpGetU16(list, 0);
    uint64_t at = 2;
    // A method record's leading u32 counts the whole record, its parameters included, so one
    // addition reaches the next.
    for (uint16_t i = 0; i < count; ++i)
        at += NrpGetU32(list, at);
    return at;
}
}  // namespace

const uint8_t* SymbolAttributes(const NrpSymbolEntry* e)
{
    if ((NrpSymFlags(e) & NRP_SYMF_ATTRIBUTES) == 0)
        return nullptr;
    // The 16 GUID bytes, when flagged, lie between the texts and the attribute list.
    uint64_t at = NrpSymTextsEnd(e) + ((NrpSymFlags(e) & NRP_SYMF_TYPEGUID) != 0 ? 16 : 0);
    return NrpBytes(e) + at;
}

const uint8_t* NrpSymExtension(const NrpSymbolEntry* e)
{
    if ((NrpSymFlags(e) & NRP_SYMF_EXTENSION) == 0)
        return nullptr;
    const uint8_t* attributes = SymbolAttributes(e);
    if (attributes != nullptr)
        return attributes + AttributeListLength(attributes);
    return NrpBytes(e) + NrpSymTextsEnd(e) + ((NrpSymFlags(e) & NRP_SYMF_TYPEGUID) != 0 ? 16 : 0);
}

const uint8_t* NrpTypePartStart(const NrpDataTypeEntry* e, NrpTypePart part)
{
    uint32_t flags = NrpTypeFlags(e);
    const uint8_t* at = NrpBytes(NrpTypeFirstSubItem(e));
    // Each sub-item's length covers its own trailing parts, so no recursion is needed.
    for (uint16_t i = 0, n = NrpTypeSubItemCount(e); i < n; ++i)
        at += NrpGetU32(at, 0);

    struct Step
    {
        NrpTypePart part;
        uint32_t flag;
    };
    // The order is the wire order of the parts. A part moved here would make the walk skip the
    // wrong bytes for those behind it.
    static const Step steps[] = {
        {NrpTypePart::Guid, NRP_TYPEF_TYPEGUID},         {NrpTypePart::CopyMask, NRP_TYPEF_COPYMASK},
        {NrpTypePart::Methods, NRP_TYPEF_METHODS},       {NrpTypePart::Attributes, NRP_TYPEF_ATTRIBUTES},
        {NrpTypePart::EnumInfos, NRP_TYPEF_ENUMINFOS},   {NrpTypePart::NameList, NRP_TYPEF_NAMELIST},
    };
    for (const Step& step : steps)
    {
        bool present = (flags & step.flag) != 0;
        // Tested before any skipping: the requested part's own length is never needed.
        if (step.part == part)
            return present ? at : nullptr;
        if (!present)
            continue;
        switch (step.part)
        {
        case NrpTypePart::Guid:
            at += 16;
            break;
        case NrpTypePart::CopyMask:
            // The copy mask has no length field; it takes as many bytes as the type's size.
            at += NrpTypeItemSize(e);
            break;
        case NrpTypePart::Methods:
            at += MethodListLength(at);
            break;
        case NrpTypePart::Attributes:
            at += AttributeListLength(at);
            break;
        case NrpTypePart::EnumInfos:
            at += EnumListLength(at, NrpTypeItemSize(e));
            break;
        case NrpTypePart::NameList:
            // Last part, so nothing behind it needs its length.
            break;
        }
    }
    return nullptr;
}

const uint8_t* DataTypeMethods(const NrpDataTypeEntry* e) { return NrpTypePartStart(e, NrpTypePart::Methods); }
const uint8_t* DataTypeAttributes(const NrpDataTypeEntry* e) { return NrpTypePartStart(e, NrpTypePart::Attributes); }
const uint8_t* DataTypeEnumInfos(const NrpDataTypeEntry* e) { return NrpTypePartStart(e, NrpTypePart::EnumInfos); }

const NrpDataTypeEntry* DataTypeSubItem(const NrpDataTypeEntry* e, uint16_t index)
{
    if (index >= NrpTypeSubItemCount(e))
        return nullptr;
    const NrpDataTypeEntry* item = NrpTypeFirstSubItem(e);
    for (uint16_t i = 0; i < index; ++i)
        item = NrpTypeNext(item);
    return item;
}

const NrpMethodEntry* DataTypeMethod(const NrpDataTypeEntry* e, uint16_t index)
{
    const uint8_t* list = DataTypeMethods(e);
    if (list == nullptr || index >= NrpGetU16(list, 0))
        return nullptr;
    const uint8_t* at = list + 2;
    for (uint16_t i = 0; i < index; ++i)
        at += NrpGetU32(at, 0);
    return reinterpret_cast<const NrpMethodEntry*>(at);
}

const uint8_t* DataTypeAttribute(const NrpDataTypeEntry* e, uint16_t index)
{
    const uint8_t* list = DataTypeAttributes(e);
    if (list == nullptr || index >= NrpGetU16(list, 0))
        return nullptr;
    const uint8_t* at = list + 2;
    for (uint16_t i = 0; i < index; ++i)
        at += NrpAttrRecordLength(at);
    return at;
}

const char* NrpTypeAttributeValue(const NrpDataTypeEntry* e, const char* name, bool exactCase)
{
    const uint8_t* list = DataTypeAttributes(e);
    if (list == nullptr)
        return nullptr;
    const uint8_t* at = list + 2;
    // The first match wins when a name occurs twice.
    for (uint16_t i = 0, n = NrpGetU16(list, 0); i < n; ++i, at += NrpAttrRecordLength(at))
    {
        bool equal = exactCase ? std::strcmp(NrpAttrName(at), name) == 0 : NrpCompareNames(NrpAttrName(at), name) == 0;
        if (equal)
            return NrpAttrValue(at);
    }
    return nullptr;
}

const NrpParameterEntry* NrpMethodParameter(const NrpMethodEntry* m, uint16_t index)
{
    if (index >= NrpMethodParamCount(m))
        return nullptr;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(m) + NrpMethodTextsEnd(m);
    for (uint16_t i = 0; i < index; ++i)
        at += NrpGetU32(at, 0);
    return reinterpret_cast<const NrpParameterEntry*>(at);
}

int NrpCompareNames(const char* key, const char* record)
{
    const auto* a = reinterpret_cast<const uint8_t*>(key);
    const auto* b = reinterpret_cast<const uint8_t*>(record);
    for (;; ++a, ++b)
    {
        // If one name ends first, its NUL differs from the other's byte, so the loop never runs
        // past either terminator.
        int d = int{NrpFoldName(*a)} - int{NrpFoldName(*b)};
        if (d != 0 || *a == 0)
            return d;
    }
}

// With n = 3, key "abc.x" gives 0 against "abc", -1 against "abcd" and a positive result against
// "ab".
int NrpComparePrefix(const char* key, uint64_t n, const char* record)
{
    const auto* a = reinterpret_cast<const uint8_t*>(key);
    const auto* b = reinterpret_cast<const uint8_t*>(record);
    for (uint64_t i = 0; i < n; ++i)
    {
        int d = int{NrpFoldName(a[i])} - int{NrpFoldName(b[i])};
        if (d != 0)
            return d;
        if (b[i] == 0)
            return 0;  // both ended early (the key holds a NUL inside its first n characters)
    }
    return b[n] == 0 ? 0 : -1;
}

bool NrpStartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

uint64_t NrpPathNameLength(const char* text)
{
    uint64_t n = 0;
    // "Axis[3].pos" gives 4; a text that starts with a delimiter gives 0.
    while (text[n] != 0 && !NrpIsPathDelimiter(text[n]))
        ++n;
    return n;
}

// For 24 bytes with counts 2 and 3, dimension 0 steps 24 / 2 = 12 bytes and dimension 1 steps 24 /
// 6 = 4. d must be below the entry's dimension count, which is not checked here.
uint64_t NrpTypeStride(const NrpDataTypeEntry* e, uint16_t d)
{
    uint64_t divisor = 1;
    for (uint16_t i = 0; i <= d; ++i)
    {
        const uint32_t count = NrpTypeArrayInfo(e, i).count;
        // Skipping zero keeps the divisor at 1 or more for the division below.
        if (count != 0)
            divisor *= count;
    }
    return NrpTypeItemSize(e) / divisor;
}
