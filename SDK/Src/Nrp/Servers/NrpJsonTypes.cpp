/*
 * Turns data type entries into JSON, gathers the types that a type refers to, and converts
 * integers to and from short value texts. Type data is read as packed lists, a 16-bit count
 * followed by records of varying length, so each step to the next record depends on the lengths in
 * the present one. The attribute layout is a recursive walk over items and array dimensions that
 * share one path text; each level adds its part and cuts it off again before its neighbour starts.
 * The layout's outer object is opened at the first match, so the end of the run must either close
 * it or write null.
 */
#include "NrpJsonTypes.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "NrpError.h"
#include "NrpJsonWriter.h"
#include "NrpScan.h"
#include "NrpSymbolValidator.h"
#include "NrpWatchServer.h"

// ---- Attribute lists ---------------------------------------------------------------------------

void WriteAttributeListJson(CNrpJsonTextWriter& writer, const uint8_t* list)
{
    // The count takes two bytes and the records follow directly. An attribute without a value gets
    // a "name" and no "value" member.
    writer.StartArray();
    const uint16_t count = NrpGetU16(list, 0);
    const uint8_t* record = list + 2;
    for (uint16_t i = 0; i < count; ++i, record += NrpAttrRecordLength(record))
    {
        writer.StartObject();
        writer.Key("name");
        writer.String(NrpAttrName(record), NrpAttrNameLength(record));
        if (NrpAttrValueLength(record) != 0)
        {
            writer.Key("value");
            writer.String(NrpAttrValue(record), NrpAttrValueLength(record));
        }
        writer.EndObject();
    }
    writer.EndArray();
}

// ---- The full description ----------------------------------------------------------------------

namespace
{
// Bytes an enumeration value is read with, by the type's data type id; 0: written as null.
uint32_t EnumValueWidth(uint32_t dataType)
{
    // An id listed here also needs its way of writing in WriteEnumValue. Id 33 has no case there
    // and takes the default branch, as a Boolean.
    switch (dataType)
    {
    case 16:
    case 17:
    case 33:
        return 1;
    case 2:
    case 18:
        return 2;
    case 3:
    case 19:
        return 4;
    case 20:
    case 21:
        return 8;
    default:
        return 0;
    }
}

// The value of one enumeration record, read by the type's id (never past the record's value).
void WriteEnumValue(CNrpJsonTextWriter& writer, uint32_t dataType, const uint8_t* value, uint32_t size)
{
    // This test keeps the reads below inside the record: id 3 needs 4 bytes, so with an item size
    // of 2 the value is written as null.
    const uint32_t width = EnumValueWidth(dataType);
    if (width == 0 || width > size)
    {
        writer.Null();
        return;
    }
    switch (dataType)
    {
    // The getter returns an unsigned number; the cast brings the sign back, so the bytes FF FF
    // give -1 and not 65535.
    case 2:
        writer.Int(int16_t(NrpGetU16(value, 0)));
        break;
    case 3:
        writer.Int(NrpGetI32(value, 0));
        break;
    case 16:
        writer.Int(int8_t(value[0]));
        break;
    case 17:
        writer.Uint(value[0]);
        break;
    case 18:
        writer.Uint(NrpGetU16(value, 0));
        break;
    case 19:
        writer.Uint(NrpGetU32(value, 0));
        break;
    case 20:
        writer.Int64(int64_t(NrpGetU64(value, 0)));
        break;
    case 21:
        writer.Uint64(NrpGetU64(value, 0));
        break;
    default:
        writer.Bool(value[0] != 0);
        break;
    }
}
}  // namespace

// Name and size are written for any type, the other members just when the type has them. Items are
// named with their type but not opened up, so a type that refers to itself can't make this run on.
bool WriteDataTypeJson(CNrpJsonTextWriter& writer, const NrpDataTypeEntry* type)
{
    writer.StartObject();
    writer.Key("name");
    writer.String(NrpTypeName(type), NrpTypeNameLength(type));
    if (NrpTypeTypeLength(type) != 0)
    {
        writer.Key("type");
        writer.String(NrpTypeTypeName(type), NrpTypeTypeLength(type));
    }
    if (NrpTypeCommentLength(type) != 0)
    {
        writer.Key("comment");
        writer.String(NrpTypeComment(type), NrpTypeCommentLength(type));
    }
    if (const uint16_t dims = NrpTypeDims(type))
    {
        writer.Key("array");
        writer.StartArray();
        for (uint16_t d = 0; d < dims; ++d)
        {
            // Each dimension is given by its lower bound and its number of elements: 1..10 becomes
            // lBound 1 and elements 10.
            NrpArrayInfo info = NrpTypeArrayInfo(type, d);
            writer.StartObject();
            writer.Key("lBound");
            writer.Int(info.lower);
            writer.Key("elements");
            writer.Int(int32_t(info.count));
            writer.EndObject();
        }
        writer.EndArray();
    }
    if (const uint16_t items = NrpTypeSubItemCount(type))
    {
        writer.Key("items");
        writer.StartArray();
        // Items are entries of the same form as types and lie one after another, so the same
        // getters read them and NrpTypeNext leads from one to the next.
        const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
        for (uint16_t i = 0; i < items; ++i, item = NrpTypeNext(item))
        {
            writer.StartObject();
            writer.Key("name");
            writer.String(NrpTypeName(item), NrpTypeNameLength(item));
            writer.Key("type");
            writer.String(NrpTypeTypeName(item), NrpTypeTypeLength(item));
            writer.Key("offs");
            writer.Int(int32_t(NrpTypeOffset(item)));
            writer.Key("size");
            writer.Int(int32_t(NrpTypeItemSize(item)));
            writer.EndObject();
        }
        writer.EndArray();
    }
    if (const uint8_t* enums = DataTypeEnumInfos(type))
    {
        writer.Key("enums");
        writer.StartObject();
        // Enumeration values take the item size of the type, which the records don't repeat. It is
        // therefore needed to find the next record.
        const uint32_t size = NrpTypeItemSize(type);
        const uint16_t count = NrpGetU16(enums, 0);
        const uint8_t* record = enums + 2;
        for (uint16_t i = 0; i < count; ++i, record += NrpEnumRecordLength(record, size))
        {
            // A record starts with the length of its name. With a name of 3 characters the name is
            // at bytes 1 to 3, one more byte follows at 4, and the value starts at 5, which is 2 +
            // 3.
            writer.Key(reinterpret_cast<const char*>(record + 1), record[0]);
            WriteEnumValue(writer, NrpTypeDataType(type), record + 2 + record[0], size);
        }
        writer.EndObject();
    }
    writer.Key("size");
    writer.Int(int32_t(NrpTypeItemSize(type)));
    const uint8_t* attributes = DataTypeAttributes(type);
    // A list may be present and hold no records; the member is then left out.
    if (attributes != nullptr && NrpGetU16(attributes, 0) != 0)
    {
        writer.Key("attributes");
        WriteAttributeListJson(writer, attributes);
    }
    writer.EndObject();
    return true;
}

// ---- Types a type uses ---------------------------------------------------------------------------

namespace
{
// The types whose collection is running, the top entry first: a type that reaches itself (through
// a pointer to its own type) ends there.
struct CCollection
{
    const NrpSymbolData* table;
    // Nonzero also puts types in the map that refer to no other type; with 0 these are left out.
    uint8_t all;
    NrpTypeNameMap& map;
    // Holds the path from the starting type to the current one. Use() keeps depth within this
    // array before Collect writes to it.
    const NrpDataTypeEntry* running[NRP_MAX_TYPE_DEPTH + 1];
    uint32_t depth;

    bool IsRunning(const NrpDataTypeEntry* type) const
    {
        for (uint32_t i = 0; i < depth; ++i)
        {
            if (running[i] == type)
                return true;
        }
        return false;
    }

    void Use(const char* name, uint16_t length);
    bool Collect(const NrpDataTypeEntry* type);
};

// Looks a type name up and, if the type is new, collects what it uses before putting it in the
// map. Names that the table doesn't hold are passed over.
void CCollection::Use(const char* name, uint16_t length)
{
    if (map.Find(name, length) != nullptr)
        return;
    NrpDataTypeIndexEntry* found = NrpSearchTypes(table, name);
    // The map can't stop a type from reaching itself, since a type is inserted only after its own
    // collection has ended; the running list does that. At a depth of NRP_MAX_TYPE_DEPTH the last
    // place of the array is still free, one deeper there is none.
    if (found == nullptr || IsRunning(found->type) || depth > NRP_MAX_TYPE_DEPTH)
        return;
    // Collect stands first in the condition so that it runs for any value of all.
    if (Collect(found->type) || all != 0)
        map.Insert(name, length) = found->type;
}

// Follows the type's own type name and those of its items. The result tells whether the type names
// another type at all, even when that name isn't found or is already running.
bool CCollection::Collect(const NrpDataTypeEntry* type)
{
    running[depth++] = type;
    bool uses = false;
    if (NrpTypeTypeLength(type) != 0)
    {
        Use(NrpTypeTypeName(type), NrpTypeTypeLength(type));
        uses = true;
    }
    const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
    for (uint16_t i = 0, n = NrpTypeSubItemCount(type); i < n; ++i, item = NrpTypeNext(item))
    {
        Use(NrpTypeTypeName(item), NrpTypeTypeLength(item));
        uses = true;
    }
    // The entry must leave the running list again, or a later use of the same type on another
    // branch would be taken for a cycle.
    --depth;
    return uses;
}
}  // namespace

bool CollectUsedTypes(const NrpSymbolData* table, uint8_t all, NrpTypeNameMap& map, const NrpDataTypeEntry* type)
{
    // Collect is called directly, without Use, so the starting type itself isn't inserted here.
    CCollection collection{table, all, map, {}, 0};
    return collection.Collect(type);
}

// ---- Value texts ---------------------------------------------------------------------------------

uint32_t FormatValueText(char* buffer, int32_t value, uint32_t mode)
{
    // Mode 0 prints decimal, such as {-5}. The longest result, {-2147483648}, takes 14 bytes with
    // its zero.
    if (mode == 0)
        return uint32_t(std::sprintf(buffer, "{%" PRId32 "}", value));
    // Any other mode prints hexadecimal with mode - 1 leading zeros: 255 with mode 3 gives
    // {16#00ff}. The buffer must hold 13 + mode bytes for the longest value. Negative values print
    // as their 32 bits, -1 as ffffffff.
    uint32_t length = uint32_t(std::sprintf(buffer, "{16#"));
    for (uint32_t i = 1; i < mode; ++i)
        buffer[length++] = '0';
    return length + uint32_t(std::sprintf(buffer + length, "%" PRIx32 "}", uint32_t(value)));
}

int64_t ReadIntegerValue(const void* address, uint32_t size, bool isSigned)
{
    const auto* bytes = static_cast<const uint8_t*>(address);
    switch (size)
    {
    // For one and two bytes isSigned chooses how the value is widened: the byte FF gives -1 or
    // 255.
    case 1:
        return isSigned ? int64_t(int8_t(bytes[0])) : int64_t(bytes[0]);
    case 2:
        return isSigned ? int64_t(int16_t(NrpGetU16(bytes, 0))) : int64_t(NrpGetU16(bytes, 0));
    case 4:
        return int64_t(NrpGetU32(bytes, 0));
    case 8:
        return int64_t(NrpGetU64(bytes, 0));
    // A size that is not 1, 2, 4 or 8 gives 0, which the caller can't tell from a stored 0.
    default:
        return 0;
    }
}

namespace
{
// Gives the number of characters a value takes when printed, which the parsers use to step over
// its digits. The longest text, -2147483648, has 11 characters and fits the array.
uint32_t PrintedLength(const char* format, uint32_t value)
{
    char text[16];
    return uint32_t(std::snprintf(text, sizeof text, format, value));
}
}  // namespace

bool ParseDecimalValueText(const char*& text, int32_t& value)
{
    // The braces are optional on both sides. The caller's pointer moves only on success.
    const char* at = text[0] == '{' ? text + 1 : text;
    CNrpTextScanner<char> scanner(at);
    if (!scanner.ReadInt(&value))
        return false;
    // The digits are stepped over by printing the value again, so the text should have the form
    // that FormatValueText prints, without extra zeros or a plus sign. For {-12} the pointer moves
    // 1 for the brace, 3 for the number and 1 for the closing brace.
    at += PrintedLength("%" PRId32, uint32_t(value));
    text = at[0] == '}' ? at + 1 : at;
    return true;
}

bool ParseValueText(const char*& text, int32_t& value, uint32_t& zeroCount)
{
    const char* at = text[0] == '{' ? text + 1 : text;
    if (std::strncmp(at, "16#", 3) != 0)
    {
        // A count of 0 stands for decimal. The unmoved text is handed on, since the decimal parser
        // looks for the brace itself.
        zeroCount = 0;
        return ParseDecimalValueText(text, value);
    }
    at += 3;
    uint32_t hex = 0;
    CNrpTextScanner<char> scanner(at);
    if (!scanner.ReadHex(&hex))
        return false;
    uint32_t zeros = 0;
    // The zeros are counted apart because the scanned number no longer shows them, and the count
    // is what restores the same text later.
    while (at[zeros] == '0')
        ++zeros;
    value = int32_t(hex);
    if (hex == 0)
    {
        // For a value of 0 the last zero is the digit itself, so the count is already the mode:
        // {16#000} gives 3.
        zeroCount = zeros;
        at += zeros;
    }
    else
    {
        // zeroCount can go back into FormatValueText as its mode: {16#00ff} has 2 zeros and gives
        // 3, which prints 2 zeros again.
        zeroCount = 1 + zeros;
        at += zeros + PrintedLength("%" PRIx32, hex);
    }
    text = at[0] == '}' ? at + 1 : at;
    return true;
}

// ---- Attribute layouts -----------------------------------------------------------------------------

namespace
{
constexpr uint32_t LAYOUT_PATH_CHARS = 255;

// The member path of the item being described: at most 254 characters and the zero.
class CLayoutPath
{
public:
    // The allocation may fail. Valid() has to be asked before the path is added to or cut, as
    // those methods write without a test of their own.
    CLayoutPath() : m_text(static_cast<char*>(HcMemAllocate(LAYOUT_PATH_CHARS, nullptr, 0)))
    {
        if (m_text != nullptr)
            m_text[0] = 0;
    }
    ~CLayoutPath()
    {
        if (m_text != nullptr)
            HcMemFree(m_text);
    }
    CLayoutPath(const CLayoutPath&) = delete;
    CLayoutPath& operator=(const CLayoutPath&) = delete;

    bool Valid() const { return m_text != nullptr; }
    const char* Text() const { return m_text; }
    uint32_t Length() const { return m_nLength; }
    bool Append(const char* text, uint64_t length)
    {
        // The 1 is for the terminating zero, and the sum in 64 bits can't wrap. At a length of
        // 250, 4 more characters fit and 5 are refused, with the path left as it was.
        if (uint64_t{m_nLength} + length + 1 > LAYOUT_PATH_CHARS)
            return false;
        std::memcpy(m_text + m_nLength, text, length);
        m_nLength += uint32_t(length);
        m_text[m_nLength] = 0;
        return true;
    }
    bool Append(const char* text) { return Append(text, std::strlen(text)); }
    // "[" or "," and the dimension's range; the upper bound in 64 bits.
    bool AppendRange(char opening, NrpArrayInfo info)
    {
        char range[32];
        // A lower bound of 1 with 10 elements gives "[1..10"; the closing bracket is added by the
        // caller after the last dimension.
        int length = std::snprintf(range, sizeof range, "%c%" PRId32 "..%" PRId64, opening, info.lower,
                                   int64_t{info.lower} + int64_t{info.count} - 1);
        return Append(range, uint64_t(length));
    }
    // Only for going back to a length the path has already had; a greater one would bring in
    // characters that were never written.
    void CutTo(uint32_t length)
    {
        m_nLength = length;
        m_text[length] = 0;
    }

private:
    char* m_text;
    uint32_t m_nLength = 0;
};

// The filter's names, split at "|"; each compares with the exact characters and length.
template <typename Visit>
void ForEachFilterName(const char* filter, Visit visit)
{
    // Without a filter no name is visited, so no attribute matches and the layout ends as null.
    if (filter == nullptr)
        return;
    for (const char* at = filter;;)
    {
        // The names are not cut out of the filter, so visit must go by the length: "a|b" calls it
        // with a pointer to "a|b" and then to "b", each with length 1.
        const char* bar = std::strchr(at, '|');
        const uint64_t length = bar != nullptr ? uint64_t(bar - at) : std::strlen(at);
        visit(at, length);
        if (bar == nullptr)
            return;
        at = bar + 1;
    }
}

bool AttributeIs(const uint8_t* record, const char* name, uint64_t length)
{
    return NrpAttrNameLength(record) == length && std::memcmp(NrpAttrName(record), name, length) == 0;
}

// Holds what one layout run shares: the writer, the filter, the path of the present item and
// whether the outer object is open. The filter text is not copied and must outlive the object.
class CLayout
{
public:
    CLayout(CNrpWatchServerR0& server, INrpJsonWriter& writer, const char* filter)
        : m_server(server), m_writer(writer), m_filter(filter)
    {
    }

    CLayoutPath path;
    bool outerOpen = false;

    void OpenOuter()
    {
        // Opening waits for the first match, so a type without any matching attribute can still be
        // answered with a plain null.
        if (!outerOpen)
            m_writer.StartObject();
        outerOpen = true;
    }

    // Every attribute of the type that a filter name matches, filter name by filter name.
    void OwnAttributes(const NrpDataTypeEntry* type)
    {
        const uint8_t* list = DataTypeAttributes(type);
        if (list == nullptr)
            return;
        ForEachFilterName(m_filter, [&](const char* name, uint64_t length) {
            const uint8_t* record = list + 2;
            for (uint16_t i = 0, n = NrpGetU16(list, 0); i < n; ++i, record += NrpAttrRecordLength(record))
            {
                if (!AttributeIs(record, name, length))
                    continue;
                // The type's own attributes go straight into the outer object. A name that occurs
                // twice in the list is written twice, while ItemAttributes stops at the first.
                OpenOuter();
                KeyString(record);
            }
        });
    }

    bool Walk(const NrpDataTypeEntry* type, const NrpDataTypeEntry* item, uint16_t dim, uint32_t depth);
    const NrpDataTypeEntry* Find(const char* name) { return m_server.NrpFindDataType(name, nullptr); }

private:
    void KeyString(const uint8_t* record)
    {
        // Both texts are terminated inside the record.
        m_writer.KeyString(NrpAttrName(record), NrpAttrValue(record));
    }
    void ItemAttributes(const NrpDataTypeEntry* item);

    CNrpWatchServerR0& m_server;
    INrpJsonWriter& m_writer;
    const char* m_filter;
};

// The first attribute of the item for each filter name, in an object keyed by the path.
void CLayout::ItemAttributes(const NrpDataTypeEntry* item)
{
    const uint8_t* list = DataTypeAttributes(item);
    if (list == nullptr)
        return;
    bool itemOpen = false;
    ForEachFilterName(m_filter, [&](const char* name, uint64_t length) {
        const uint8_t* record = list + 2;
        for (uint16_t i = 0, n = NrpGetU16(list, 0); i < n; ++i, record += NrpAttrRecordLength(record))
        {
            if (!AttributeIs(record, name, length))
                continue;
            if (!itemOpen)
            {
                // The item's object opens with its first match, so items without a match leave
                // nothing in the layout. The path already ends with the item's name at this point.
                OpenOuter();
                m_writer.Key(path.Text());
                m_writer.StartObject();
                itemOpen = true;
            }
            KeyString(record);
            // This leaves the lambda for the present filter name; the search goes on with the next
            // name.
            return;
        }
    });
    if (itemOpen)
        m_writer.EndObject();
}

// Describes an item and what lies below it; dim is the number of dimensions of type already in the
// path. For an item a of type ARRAY [0..1,1..3] with elements holding x, the path grows from "a"
// to "a[0..1", "a[0..1,1..3]" and "a[0..1,1..3].x". False gives up the whole layout, so the path
// isn't cut back then.
bool CLayout::Walk(const NrpDataTypeEntry* type, const NrpDataTypeEntry* item, uint16_t dim, uint32_t depth)
{
    // Bounds the recursion for types nested too deeply or without end; the caller reports it as
    // NRPERR_INVALID_DATA.
    if (depth > NRP_MAX_TYPE_DEPTH)
        return false;
    // The calls for a further dimension or for the array's elements pass no item, so an item's
    // attributes are written once, under the path without its ranges.
    if (item != nullptr)
        ItemAttributes(item);
    const uint16_t dims = NrpTypeDims(type);
    // Holds at once for a type that is no array, where both are 0. An array goes dimension by
    // dimension below and reaches this test again with its element type.
    if (dim == dims)
    {
        const NrpDataTypeEntry* sub = NrpTypeFirstSubItem(type);
        for (uint16_t i = 0, n = NrpTypeSubItemCount(type); i < n; ++i, sub = NrpTypeNext(sub))
        {
            const NrpDataTypeEntry* subType = Find(NrpTypeTypeName(sub));
            if (subType == nullptr)
                return false;
            const uint32_t cut = path.Length();
            // The dot separates two names and is left out at the start of the path. Below an
            // outermost array the path isn't empty, which gives "[0..9].x".
            if ((cut != 0 && !path.Append(".")) || !path.Append(NrpTypeName(sub), NrpTypeNameLength(sub)))
                return false;
            if (!Walk(subType, sub, 0, depth + 1))
                return false;
            // The next item must start from the same path as this one.
            path.CutTo(cut);
        }
        return true;
    }
    const uint32_t cut = path.Length();
    if (!path.AppendRange(dim == 0 ? '[' : ',', NrpTypeArrayInfo(type, dim)))
        return false;
    uint32_t next = depth;
    // After the last dimension the bracket closes and the walk turns to the element type, starting
    // at its dimension 0. Only this change of type adds to the depth; further dimensions don't.
    if (dim + 1 == dims)
    {
        type = Find(NrpTypeTypeName(type));
        if (type == nullptr || !path.Append("]"))
            return false;
        dim = 0;
        ++next;
    }
    else
    {
        ++dim;
    }
    if (!Walk(type, nullptr, dim, next))
        return false;
    path.CutTo(cut);
    return true;
}
}  // namespace

uint32_t CNrpWatchServerR0::WriteDataTypeLayoutJson(INrpJsonWriter* writer, const char* typeName, const char* filter)
{
    if (writer == nullptr)
        return NRPERR_INVALID_PARAMETER;
    // A null name is treated like an unknown one: null is written and NRPERR_NOT_FOUND returned.
    const NrpDataTypeEntry* type = typeName != nullptr ? NrpFindDataType(typeName, nullptr) : nullptr;
    if (type == nullptr)
    {
        writer->Null();
        return NRPERR_NOT_FOUND;
    }
    CLayout layout(*this, *writer, filter);
    if (!layout.path.Valid())
        return NRPERR_NO_MEMORY;
    layout.OwnAttributes(type);
    if (const uint16_t dims = NrpTypeDims(type))
    {
        // The first dimension of the outermost type is put in the path here. The walk then starts
        // with the element type for one dimension, or with the same type at dimension 1 for
        // several.
        if (!layout.path.AppendRange('[', NrpTypeArrayInfo(type, 0)))
            return NRPERR_INVALID_DATA;
        if (dims == 1)
        {
            const NrpDataTypeEntry* element = layout.Find(NrpTypeTypeName(type));
            if (element == nullptr)
                return NRPERR_NOT_FOUND;
            if (!layout.path.Append("]") || !layout.Walk(element, nullptr, 0, 1))
                return NRPERR_INVALID_DATA;
        }
        else if (!layout.Walk(type, nullptr, 1, 1))
        {
            writer->Null();
            return NRPERR_INVALID_DATA;
        }
        layout.path.CutTo(0);
    }
    else
    {
        const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
        for (uint16_t i = 0, n = NrpTypeSubItemCount(type); i < n; ++i, item = NrpTypeNext(item))
        {
            const NrpDataTypeEntry* itemType = layout.Find(NrpTypeTypeName(item));
            // Each item of the outermost type starts with an empty path, so its key is just its
            // name, without a leading dot.
            layout.path.CutTo(0);
            if (itemType == nullptr || !layout.path.Append(NrpTypeName(item), NrpTypeNameLength(item)) ||
                !layout.Walk(itemType, item, 0, 1))
            {
                writer->Null();
                return NRPERR_INVALID_DATA;
            }
        }
    }
    // An outer object that was opened has at least one match in it; otherwise null stands for a
    // layout without attributes.
    if (layout.outerOpen)
        writer->EndObject();
    else
        writer->Null();
    return 0;
}

uint32_t CNrpWatchServerR0::GetDataTypeLayoutJson(const char* typeName, const char* filter, uint32_t* length,
                                                  char* buffer)
{
    // Runs the same layout on the text writer that NrpJsonText passes in, and leaves the length
    // and the buffer to that function.
    return NrpJsonText([&](CNrpJsonWriter& writer) { return WriteDataTypeLayoutJson(&writer, typeName, filter); },
                       length, buffer);
}
