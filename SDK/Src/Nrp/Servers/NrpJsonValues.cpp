// Between JSON and the raw bytes of a variable, by the data-type entries of the symbol table:
// reading a value as JSON (the symbol service's writer and the writer interface), the stores of
// JSON scalars into a value's places, and the conversion of a whole text into a caller's value.
#include <cstring>

#include "NrpError.h"
#include "NrpJsonHandler.h"
#include "NrpJsonWriter.h"
#include "NrpSymbolValidator.h"
#include "NrpTime.h"
#include "OsCodec.h"

namespace
{
// An id outside this list has store width 0, so the number stores refuse it, and WriteScalar falls
// through to base64 of the bytes.
constexpr uint32_t ID_NONE = 0, ID_INT = 2, ID_DINT = 3, ID_REAL = 4, ID_LREAL = 5, ID_SINT = 16, ID_USINT = 17,
                   ID_UINT = 18, ID_UDINT = 19, ID_LINT = 20, ID_ULINT = 21, ID_STRING = 30, ID_BIT = 33;

// Date-time types by the last byte of a base-type GUID {18071995-0000-0000-0000-0000000000xx}.
constexpr uint8_t TIME_UNIX = 0x4C, TIME_UNIX2 = 0x4D, TIME_NS2000 = 0x47, TIME_FILETIME = 0x46;

// Answers 0 for a missing GUID or one with another head. No TIME_ constant is 0, so callers can
// compare or switch on the result without a separate test.
uint8_t TimeCode(const NrpDataTypeEntry* type)
{
    const uint8_t* guid = type != nullptr ? NrpTypeGuid(type) : nullptr;
    // The GUID lies in memory with its first field in little-endian order, so 18071995 is matched
    // as 95 19 07 18. The 15 bytes must all match before byte 15 is taken as the code.
    static const uint8_t head[15] = {0x95, 0x19, 0x07, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (guid == nullptr || std::memcmp(guid, head, sizeof head) != 0)
        return 0;
    return guid[15];
}

// The order of the tests matters: a negative distance cast to uint64_t would be huge and pass, so
// end >= data is checked before the subtraction is used.
bool FitsPlace(const NrpJsonCursor& cursor, uint64_t width)
{
    return cursor.data != nullptr && cursor.end >= cursor.data && uint64_t(cursor.end - cursor.data) >= width;
}

// Both limits are needed. In an array level `size` is one element and `end` is the end of the
// whole array, so an 8-byte store at the first of three DINT elements would fit before `end` but
// is refused by `size`. Nothing is written on failure.
NrpJsonStore Put(NrpJsonCursor& cursor, const void* bytes, uint32_t width)
{
    if (width > cursor.size || !FitsPlace(cursor, width))
        return NrpJsonStore::OutOfPlace;
    std::memcpy(cursor.data, bytes, width);
    return NrpJsonStore::Stored;
}

// Ids 4 and 5: the value converted to a float or a double (each conversion once, from the value).
template <typename V>
NrpJsonStore PutFloating(NrpJsonCursor& cursor, uint32_t dataType, V value)
{
    if (dataType == ID_REAL)
    {
        const auto f = static_cast<float>(value);
        return Put(cursor, &f, 4);
    }
    // Every id other than REAL lands here and writes 8 bytes, so callers test for the two floating
    // ids first.
    const auto d = static_cast<double>(value);
    return Put(cursor, &d, 8);
}

// The name need not be terminated: the lengths are compared first, so memcmp reads no further than
// `length`. Letter case counts here, unlike in IsGetterOf.
bool IsName(const char* name, uint64_t length, const char* text)
{
    return std::strlen(text) == length && std::memcmp(name, text, length) == 0;
}
}  // namespace

// ---- Stores ----------------------------------------------------------------------------------

uint32_t NrpJsonStoreWidth(uint32_t dataType)
{
    switch (dataType)
    {
    case ID_SINT:
    case ID_USINT:
    case ID_BIT:
        return 1;
    case ID_INT:
    case ID_UINT:
        return 2;
    case ID_DINT:
    case ID_UDINT:
    case ID_REAL:
        return 4;
    case ID_LREAL:
    case ID_LINT:
    case ID_ULINT:
        return 8;
    // STRING and NONE end here too. An integer aimed at a string place is therefore
    // NotConvertible, and WriteScalar's width test passes for them at any size.
    default:
        return 0;
    }
}

NrpJsonStore NrpJsonStoreInteger(NrpJsonCursor& cursor, int64_t value)
{
    // Tested ahead of the bit branch so that the drop marker cannot be taken for a bit number.
    // Dropped means the value is accepted and the memory left alone.
    if (cursor.bit == NRP_JSON_DROP)
        return NrpJsonStore::Dropped;
    if (cursor.data == nullptr)
        return NrpJsonStore::NotConvertible;
    // A bit place is handled before the type is looked at, since it needs nothing but its byte and
    // its bit number.
    if (cursor.bit >= 0)
    {
        if (!FitsPlace(cursor, 1))
            return NrpJsonStore::OutOfPlace;
        // Read, change and write back the byte so that its other seven bits survive. Any nonzero
        // value sets the bit: with bit 3 the mask is 0x08, and storing 2 into a byte holding 0x01
        // gives 0x09.
        const auto mask = uint8_t(1u << cursor.bit);
        cursor.data[0] = value != 0 ? uint8_t(cursor.data[0] | mask) : uint8_t(cursor.data[0] & ~mask);
        return NrpJsonStore::Stored;
    }
    if (cursor.type == nullptr)
        return NrpJsonStore::NotConvertible;
    const uint32_t dataType = NrpTypeDataType(cursor.type);
    const uint32_t width = NrpJsonStoreWidth(dataType);
    if (width == 0)
        return NrpJsonStore::NotConvertible;
    // The floating ids must leave before the byte copy below, because the low bytes of an integer
    // are not the pattern of a float. For integer places the cut works on little-endian order: 300
    // (0x12C) stored in a USINT leaves 44 (0x2C).
    if (dataType == ID_REAL || dataType == ID_LREAL)
        return PutFloating(cursor, dataType, value);
    // The low bytes: a value too wide for its place is cut, as the program's own stores do.
    return Put(cursor, &value, width);
}

// Takes the unsigned 64-bit values of the parser. Unlike NrpJsonStoreInteger it refuses bit places
// and narrow integer places instead of cutting the value.
NrpJsonStore NrpJsonStoreUint64(NrpJsonCursor& cursor, uint64_t value)
{
    if (cursor.bit == NRP_JSON_DROP)
        return NrpJsonStore::Dropped;
    if (cursor.data == nullptr || cursor.type == nullptr || cursor.bit >= 0)
        return NrpJsonStore::NotConvertible;
    const uint32_t dataType = NrpTypeDataType(cursor.type);
    switch (dataType)
    {
    case ID_REAL:
    case ID_LREAL:
        return PutFloating(cursor, dataType, value);
    // A LINT receives the same 64 bits as a ULINT, so a value above 2^63 - 1 reads back from it as
    // negative.
    case ID_LINT:
    case ID_ULINT:
        return Put(cursor, &value, 8);
    default:
        return NrpJsonStore::NotConvertible;
    }
}

NrpJsonStore NrpJsonStoreDouble(NrpJsonCursor& cursor, double value)
{
    if (cursor.bit == NRP_JSON_DROP)
        return NrpJsonStore::Dropped;
    if (cursor.data == nullptr || cursor.type == nullptr || cursor.bit >= 0)
        return NrpJsonStore::NotConvertible;
    const uint32_t dataType = NrpTypeDataType(cursor.type);
    // A number that arrives as a double is not rounded into an integer place: 1.5 for a DINT is
    // NotConvertible.
    if (dataType != ID_REAL && dataType != ID_LREAL)
        return NrpJsonStore::NotConvertible;
    return PutFloating(cursor, dataType, value);
}

// The place's type decides first: a STRING takes the text as it is. For other types the text is
// tried as an ISO date-time and then as base64, and the first form that matches settles the
// outcome.
NrpJsonStore NrpJsonStoreString(NrpJsonCursor& cursor, const char* text, uint32_t length)
{
    if (cursor.bit == NRP_JSON_DROP)
        return NrpJsonStore::Dropped;
    if (cursor.data == nullptr || cursor.type == nullptr || cursor.bit >= 0)
        return NrpJsonStore::NotConvertible;
    if (NrpTypeDataType(cursor.type) == ID_STRING)
    {
        // The terminator needs a byte of its own, so a field of 10 bytes takes at most 9
        // characters. A longer text is dropped whole, not shortened, and the field keeps its old
        // content.
        if (length >= cursor.size)
            return NrpJsonStore::Dropped;
        if (!FitsPlace(cursor, uint64_t{length} + 1))
            return NrpJsonStore::OutOfPlace;
        std::memcpy(cursor.data, text, length);
        cursor.data[length] = 0;
        return NrpJsonStore::Stored;
    }
    // These tests get no length and so rely on the text being terminated, which the JSON reader
    // provides. A text recognized as a date-time on a type without a time code is refused and is
    // not tried as base64.
    if (IsIsoDateTimeText(text))
    {
        switch (TimeCode(cursor.type))
        {
        case TIME_UNIX:
        case TIME_UNIX2:
            // The converted time goes through the integer store, so the width of the place and its
            // bounds are checked there.
            return NrpJsonStoreInteger(cursor, IsoTextToUnixTime(text));
        case TIME_NS2000:
            return NrpJsonStoreInteger(cursor, IsoTextToNs2000(text));
        case TIME_FILETIME:
            return NrpJsonStoreInteger(cursor, IsoTextToFileTime(text));
        default:
            return NrpJsonStore::NotConvertible;
        }
    }
    if (Base64IsValid(text, false))
    {
        // The call without a buffer serves to measure. The decoded length must equal the place
        // exactly: a text of 4 decoded bytes fills a DINT, while one of 3 or 5 bytes is dropped
        // and leaves the old value.
        if (Base64Decode(text, nullptr, 0, false) != cursor.size)
            return NrpJsonStore::Dropped;
        if (!FitsPlace(cursor, cursor.size))
            return NrpJsonStore::OutOfPlace;
        Base64Decode(text, cursor.data, cursor.size, false);
        return NrpJsonStore::Stored;
    }
    return NrpJsonStore::NotConvertible;
}

// Makes in `level` the cursor for the first element of the next array dimension of `enclosing`.
// False means that there is no further dimension, that it is empty, that the element type is not
// found, or that the array does not fit its memory.
bool NrpJsonArrayLevel(CNrpWatchServerR0& server, const NrpJsonCursor& enclosing, NrpJsonCursor& level,
                       bool withIndex)
{
    const NrpDataTypeEntry* type = enclosing.type;
    if (type == nullptr)
        return false;
    const uint16_t dims = NrpTypeDims(type);
    // `dim` counts the dimensions already opened, so an array nested deeper in the JSON than in
    // the type is refused here.
    if (enclosing.dim >= dims)
        return false;
    const uint32_t count = NrpTypeArrayInfo(type, enclosing.dim).count;
    // Also keeps the division by `count` below from dividing by zero.
    if (count == 0)
        return false;
    // `enclosing` is still read after this reset, so the two cursors must be different objects.
    level = NrpJsonCursor{};
    // The last dimension switches to the element type; an outer one keeps the array type and
    // counts `dim` up. For DINT[2][3] in 24 bytes the first level has the array type, dim 1 and
    // size 12, the second has DINT, dim 0 and size 4.
    if (dims - enclosing.dim == 1)
    {
        // The index entry also carries the sorted-out sub-items that a later key lookup can use;
        // the plain lookup gives the type alone.
        if (withIndex)
        {
            level.index = NrpSearchTypes(server.CurrentTable(), NrpTypeTypeName(type));
            level.type = level.index != nullptr ? level.index->type : nullptr;
        }
        else
        {
            level.type = server.NrpFindDataType(NrpTypeTypeName(type), nullptr);
        }
        if (level.type == nullptr)
            return false;
    }
    else
    {
        level.type = type;
        level.index = enclosing.index;
        level.dim = uint16_t(enclosing.dim + 1);
    }
    level.bit = -1;
    level.size = enclosing.size / count;
    // Without enclosing memory the level keeps null data, and the stores answer NotConvertible for
    // it unless it is marked to drop.
    if (enclosing.data != nullptr)
    {
        // The whole array lies inside the enclosing place.
        if (!FitsPlace(enclosing, enclosing.size))
            return false;
        // `end` is set to the end of the whole array and not of one element, so that it still
        // bounds the cursor as it moves from element to element.
        level.data = enclosing.data;
        level.end = enclosing.data + enclosing.size;
    }
    return true;
}

// ---- Reading ---------------------------------------------------------------------------------

namespace
{
// The two outputs of the readers.
struct CTextOut
{
    // This writer takes a text with its length, so String has no use for the `terminated` flag.
    CNrpJsonTextWriter& writer;
    void Int(int32_t v) { writer.Int(v); }
    void Uint(uint32_t v) { writer.Uint(v); }
    void Int64(int64_t v) { writer.Int64(v); }
    void Uint64(uint64_t v) { writer.Uint64(v); }
    void Double(double v) { writer.Double(v); }
    void Bool(bool v) { writer.Bool(v); }
    void Null() { writer.Null(); }
    void String(const char* text, size_t length, bool) { writer.String(text, length); }
};

struct CInterfaceOut
{
    INrpJsonWriter& writer;
    void Int(int32_t v) { writer.Int(v); }
    void Uint(uint32_t v) { writer.Uint(v); }
    void Int64(int64_t v) { writer.Int64(v); }
    void Uint64(uint64_t v) { writer.Uint64(v); }
    void Double(double v) { writer.Double(v); }
    void Bool(bool v) { writer.Bool(v); }
    void Null() { writer.Null(); }
    // The interface takes terminated texts: one that fills its field is copied first.
    void String(const char* text, size_t length, bool terminated)
    {
        if (terminated)
        {
            writer.String(text);
            return;
        }
        // One byte more than the text, for the zero. When the memory is missing a null is written,
        // so that a key already sent still gets its value.
        auto* copy = static_cast<char*>(HcMemAllocate(uint64_t{length} + 1, nullptr, 0));
        if (copy == nullptr)
        {
            writer.Null();
            return;
        }
        std::memcpy(copy, text, length);
        copy[length] = 0;
        writer.String(copy);
        // The copy lives only through the call above, so the interface must be done with the text
        // when String returns.
        HcMemFree(copy);
    }
};

template <typename Out>
void WriteBase64(Out& out, const uint8_t* data, uint32_t size)
{
    const uint64_t needed = Base64EncodedSize(size, false);
    char small[NRP_JSON_SMALL_TEXT];
    // Short results use the stack. When `needed` is 0 the text also points to `small`, so the
    // early return below has nothing to free.
    char* text = needed <= NRP_JSON_SMALL_TEXT - 1 ? small : static_cast<char*>(HcMemAllocate(needed, nullptr, 0));
    if (needed == 0 || text == nullptr)
    {
        out.Null();
        return;
    }
    const uint64_t length = Base64Encode(data, size, text, needed, false, false);
    // A length of 0 counts as a failure only when there were bytes to encode; an empty value is
    // written as an empty string.
    if (length == 0 && size != 0)
        out.Null();
    else
        out.String(text, length, true);
    if (text != small)
        HcMemFree(text);
}

template <typename Out>
void WriteTimeText(Out& out, bool formed, const char* text)
{
    // The caller's conversion has already run as an argument, so the text is filled by now. It is
    // measured only when the conversion succeeded.
    if (formed)
        out.String(text, std::strlen(text), true);
    else
        out.Null();
}

// A scalar by its data type id. Ids without a form of their own give base64 of the bytes; id 0
// gives null when `noneIsNull`. A place smaller than its id's width is not read (null). A STRING
// is read up to its zero inside the field, under the server's lock when `lock` is given.
template <typename Out>
void WriteScalar(Out& out, uint32_t dataType, const NrpDataTypeEntry* type, uint32_t size, const uint8_t* data,
                 bool noneIsNull, CNrpWatchServerR0* lock)
{
    // This one test covers the fixed-width cases of the switch, which then read their bytes
    // without asking again.
    const uint32_t width = dataType == ID_BIT ? 1 : NrpJsonStoreWidth(dataType);
    if (width > size)
    {
        out.Null();
        return;
    }
    char text[NRP_JSON_SMALL_TEXT];
    switch (dataType)
    {
    case ID_INT:
        // The narrowing cast restores the sign before the value is widened: the bytes FF FF read
        // as -1, not 65535.
        out.Int(int16_t(NrpGetU16(data, 0)));
        return;
    case ID_DINT:
        out.Int(NrpGetI32(data, 0));
        return;
    case ID_SINT:
        out.Int(int8_t(data[0]));
        return;
    case ID_USINT:
        out.Uint(data[0]);
        return;
    case ID_UINT:
        out.Uint(NrpGetU16(data, 0));
        return;
    case ID_UDINT:
    {
        // A time GUID turns the number into ISO text. If that conversion fails the result is null,
        // not the bare number.
        const uint8_t code = TimeCode(type);
        if (code == TIME_UNIX || code == TIME_UNIX2)
            WriteTimeText(out, UnixTimeToIsoText(NrpGetU32(data, 0), text, sizeof text), text);
        else
            out.Uint(NrpGetU32(data, 0));
        return;
    }
    case ID_LINT:
    {
        const uint8_t code = TimeCode(type);
        const auto value = int64_t(NrpGetU64(data, 0));
        if (code == TIME_NS2000)
            WriteTimeText(out, Ns2000ToIsoText(value, text, sizeof text), text);
        else if (code == TIME_FILETIME)
            WriteTimeText(out, FileTimeToIsoText(value, text, sizeof text), text);
        else
            out.Int64(value);
        return;
    }
    case ID_ULINT:
        out.Uint64(NrpGetU64(data, 0));
        return;
    case ID_REAL:
    {
        float f;
        // Copied bytewise because the value can lie at an unaligned address. The float is then
        // widened exactly, so a stored 0.1 goes out as 0.100000001490116...
        std::memcpy(&f, data, sizeof f);
        out.Double(static_cast<double>(f));
        return;
    }
    case ID_LREAL:
    {
        double d;
        std::memcpy(&d, data, sizeof d);
        out.Double(d);
        return;
    }
    case ID_STRING:
    {
        // The lock spans both the measuring and the output, so that a writer holding the same lock
        // cannot change the text between them.
        if (lock != nullptr)
            lock->Lock();
        // A field filled to its last byte has no zero: then length equals size, and the false flag
        // makes the interface output take a terminated copy.
        const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
        out.String(reinterpret_cast<const char*>(data), length, length < size);
        if (lock != nullptr)
            lock->Unlock();
        return;
    }
    case ID_BIT:
        out.Bool(data[0] != 0);
        return;
    // The symbol service passes false and gets base64 of the bytes; the writer interface passes
    // true and gets null.
    case ID_NONE:
        if (noneIsNull)
        {
            out.Null();
            return;
        }
        break;
    default:
        break;
    }
    WriteBase64(out, data, size);
}

// Differs from NrpJsonStoreWidth in that NONE and STRING count as scalars too. CValueWriter uses
// it to decide whether an entry is written by its own id or through the type it names.
bool IsScalarId(uint32_t dataType)
{
    switch (dataType)
    {
    case ID_NONE:
    case ID_INT:
    case ID_DINT:
    case ID_REAL:
    case ID_LREAL:
    case ID_SINT:
    case ID_USINT:
    case ID_UINT:
    case ID_UDINT:
    case ID_LINT:
    case ID_ULINT:
    case ID_STRING:
    case ID_BIT:
        return true;
    default:
        return false;
    }
}

// A sub-item lies inside the value it belongs to.
bool Inside(const NrpDataTypeEntry* item, uint32_t size)
{
    // The sum is taken in 64 bits so that a large offset cannot wrap round. Ending exactly at the
    // end is allowed: offset 4 with 4 bytes lies inside a value of 8.
    return uint64_t{NrpTypeOffset(item)} + NrpTypeItemSize(item) <= size;
}

// A bit-valued member: its offset counts bits; a single bit reads as true or false.
bool IsBitMember(const NrpDataTypeEntry* item) { return (NrpTypeFlags(item) & NRP_TYPEF_BITVALUES) != 0; }

// A single bit member reads as true or false from bit (offset mod 8) of byte offset / 8; a wider
// bit field as null.
template <typename Out>
void WriteBitMember(Out& out, const NrpDataTypeEntry* item, const uint8_t* data, uint32_t size)
{
    // Offset 11, for example, is bit 3 of byte 1, and needs a value of at least 2 bytes.
    const uint32_t offset = NrpTypeOffset(item);
    if (NrpTypeItemSize(item) == 1 && offset / 8 < size)
        out.Bool(((data[offset / 8] >> (offset % 8)) & 1) != 0);
    else
        out.Null();
}

// "__get" followed by the name, letter case aside, and nothing more.
bool IsGetterOf(const NrpMethodEntry* method, const char* name, uint64_t length)
{
    const char* text = NrpMethodName(method);
    const char prefix[] = "__get";
    for (uint64_t i = 0; i < 5; ++i)
    {
        // The comparison runs character by character and stops at the first difference, so a
        // method name shorter than the prefix ends it at its own zero.
        if (NrpFoldName(uint8_t(text[i])) != NrpFoldName(uint8_t(prefix[i])))
            return false;
    }
    for (uint64_t i = 0; i < length; ++i)
    {
        if (NrpFoldName(uint8_t(text[5 + i])) != NrpFoldName(uint8_t(name[i])))
            return false;
    }
    // Without this test a longer name would match as well: "__getSpeed" answers for "speed", but
    // "__getSpeedMax" must not.
    return text[5 + length] == 0;
}
}  // namespace

// Resolves an alias, then writes an object, an array or a scalar. Each path writes exactly one
// JSON value even when it fails, so the text stays well formed; the result only tells the caller
// whether to go on.
bool CNrpJsonRequestHandler::WriteJsonValue(uint32_t dataType, const NrpDataTypeEntry* type, uint32_t size,
                                            const uint8_t* data, uint32_t depth)
{
    if (depth > NRP_MAX_TYPE_DEPTH)
    {
        m_writer.Null();
        return false;
    }
    // One alias step: an enumeration reads as its base type. A type named BOOL keeps its own id.
    if (type != nullptr && NrpTypeSubItemCount(type) == 0 && NrpTypeDims(type) == 0 &&
        !IsName(NrpTypeName(type), NrpTypeNameLength(type), "BOOL"))
    {
        // This comes before the tests for sub-items and dimensions, so an entry that merely names
        // a structure or an array is written through that type. When the name is not found the
        // entry is used as it stands. The size remains the caller's.
        if (const NrpDataTypeEntry* named = m_server.NrpFindDataType(NrpTypeTypeName(type), nullptr))
        {
            type = named;
            dataType = NrpTypeDataType(named);
        }
    }
    if (type != nullptr && NrpTypeSubItemCount(type) != 0)
    {
        m_writer.StartObject();
        bool ok = true;
        const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
        // The first failing member ends the loop, but the object is still closed, and the members
        // after it do not appear.
        for (uint16_t i = 0, n = NrpTypeSubItemCount(type); i < n && ok; ++i, item = NrpTypeNext(item))
        {
            m_writer.Key(NrpTypeName(item), NrpTypeNameLength(item));
            // Tested first because a property's value comes from a getter call and not from the
            // bytes at its offset.
            if ((NrpTypeFlags(item) & NRP_TYPEF_PROPERTY) != 0)
            {
                ok = WriteProperty(type, item, data, depth);
            }
            else if (IsBitMember(item))
            {
                CTextOut out{m_writer};
                WriteBitMember(out, item, data, size);
            }
            else if (!Inside(item, size))
            {
                // The key is already out, so it needs a value before the loop stops.
                m_writer.Null();
                ok = false;
            }
            else
            {
                ok = WriteJsonValue(NrpTypeDataType(item), item, NrpTypeItemSize(item), data + NrpTypeOffset(item),
                                    depth + 1);
            }
        }
        m_writer.EndObject();
        return ok;
    }
    if (type != nullptr && NrpTypeDims(type) != 0)
    {
        // Looked up once for all elements. It may be null, and the elements are then written by
        // the data type id alone.
        const NrpDataTypeEntry* element = m_server.NrpFindDataType(NrpTypeTypeName(type), nullptr);
        WriteJsonArray(dataType, element, type, size, data, 0, depth);
        // A failing element does not fail the array, so the members that follow the array in an
        // enclosing object are still written.
        return true;
    }
    CTextOut out{m_writer};
    WriteScalar(out, dataType, type, size, data, false, &m_server);
    return true;
}

// Every element, failing ones too (their value is null).
bool CNrpJsonRequestHandler::WriteJsonArray(uint32_t dataType, const NrpDataTypeEntry* element,
                                            const NrpDataTypeEntry* type, uint32_t size, const uint8_t* data,
                                            uint16_t dim, uint32_t depth)
{
    m_writer.StartArray();
    const uint32_t count = NrpTypeArrayInfo(type, dim).count;
    if (count != 0)
    {
        // Each dimension divides the size it was given: for DINT[2][3] in 24 bytes the outer
        // elements have 12 bytes and the inner ones 4. With count 0 this is skipped and an empty
        // array results.
        const uint32_t elementSize = size / count;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t* at = data + uint64_t{i} * elementSize;
            // Inner dimensions keep the depth and only an element adds one, so the depth limit
            // counts nested types and not dimensions.
            if (dim + 1 < NrpTypeDims(type))
                WriteJsonArray(dataType, element, type, elementSize, at, uint16_t(dim + 1), depth);
            else
                WriteJsonValue(dataType, element, elementSize, at, depth + 1);
        }
    }
    m_writer.EndArray();
    return true;
}

// A property member answers through its getter, which the owner's method list holds.
bool CNrpJsonRequestHandler::WriteProperty(const NrpDataTypeEntry* owner, const NrpDataTypeEntry* item,
                                           const uint8_t* data, uint32_t depth)
{
    const NrpMethodEntry* getter = nullptr;
    const uint8_t* list = DataTypeMethods(owner);
    // The list begins with its u16 count; a type without a list gives 0. The search stops at the
    // first getter that matches.
    for (uint16_t i = 0, n = list != nullptr ? NrpGetU16(list, 0) : 0; i < n && getter == nullptr; ++i)
    {
        const NrpMethodEntry* method = DataTypeMethod(owner, i);
        if (IsGetterOf(method, NrpTypeName(item), NrpTypeNameLength(item)))
            getter = method;
    }
    const uint32_t size = NrpTypeItemSize(item);
    uint8_t small[8] = {};
    // Results of up to 8 bytes stay on the stack. A failed allocation leaves null, which skips the
    // call and ends in a JSON null.
    uint8_t* result = size <= sizeof small ? small : static_cast<uint8_t*>(m_server.AllocBody(size));
    const bool adjust = (NrpTypeFlags(item) & NRP_TYPEF_OBJECTPTR) != 0;
    bool called = false;
    if (getter != nullptr && result != nullptr)
    {
        // The getter works on the member's place in the live data, not on a copy, hence the
        // const_cast.
        void* object = const_cast<uint8_t*>(data) + NrpTypeOffset(item);
        // With the object-pointer flag the member's place holds the address of the object, so that
        // address is loaded and replaces the place's own.
        if (adjust)
            std::memcpy(&object, object, sizeof object);
        // The server's lock is held around the call unless the method's flags say that it runs
        // without it.
        const bool locked = (NrpMethodFlags(getter) & NRP_METHODF_UNLOCKED) == 0;
        if (locked)
            m_server.Lock();
        // The call gets the address of this copy, so `size` keeps the declared size for writing
        // the result.
        uint32_t length = size;
        called = m_server.NrpCallMethod(getter, object, 0, nullptr, &length, result, m_server.NrpGetMethodContext(),
                                        adjust ? 1 : 0, 0) == 0;
        if (locked)
            m_server.Unlock();
    }
    bool ok = called;
    if (called)
        ok = WriteJsonValue(NrpTypeDataType(item), item, size, result, depth + 1);
    else
        m_writer.Null();
    // Only after the writing, which still reads the result buffer.
    if (result != nullptr && result != small)
        m_server.FreeBody(result);
    return ok;
}

// ---- The writer interface ------------------------------------------------------------------------

namespace
{
class CValueWriter
{
public:
    CValueWriter(CNrpWatchServerR0& server, INrpJsonWriter& writer) : m_server(server), m_writer(writer) {}

    // `dim` counts the dimensions of `type` already opened. False stops the whole walk at once,
    // unlike WriteJsonValue, which closes what it opened; WriteValueJson turns it into an error
    // code.
    bool Write(const NrpDataTypeEntry* type, const uint8_t* data, uint32_t size, uint16_t dim, uint32_t depth)
    {
        if (depth > NRP_MAX_TYPE_DEPTH)
            return false;
        // A null address is a valid input: it gives a JSON null and success.
        if (data == nullptr)
        {
            m_writer.Null();
            return true;
        }
        if (dim < NrpTypeDims(type))
        {
            m_writer.StartArray();
            const uint32_t count = NrpTypeArrayInfo(type, dim).count;
            for (uint32_t i = 0; i < count; ++i)
            {
                // Divided inside the loop, so an array with count 0 gives an empty array without a
                // division by zero.
                const uint32_t elementSize = size / count;
                // The same type is passed on until `dim` reaches its dimensions; then the code
                // below writes the element. Here each dimension does add to the depth.
                if (!Write(type, data + uint64_t{i} * elementSize, elementSize, uint16_t(dim + 1), depth + 1))
                    return false;
            }
            m_writer.EndArray();
            return true;
        }
        if (NrpTypeSubItemCount(type) != 0)
        {
            m_writer.StartObject();
            const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
            for (uint16_t i = 0, n = NrpTypeSubItemCount(type); i < n; ++i, item = NrpTypeNext(item))
            {
                // Must come before the Inside test: the offset of a bit member counts bits, and
                // Inside would take it for bytes.
                if (IsBitMember(item))
                {
                    m_writer.Key(NrpTypeName(item));
                    CInterfaceOut out{m_writer};
                    WriteBitMember(out, item, data, size);
                    continue;
                }
                const NrpDataTypeEntry* itemType = m_server.NrpFindDataType(NrpTypeTypeName(item), nullptr);
                // Both tests come before the key, so no key is written for a member that cannot be
                // read.
                if (itemType == nullptr || !Inside(item, size))
                    return false;
                m_writer.Key(NrpTypeName(item));
                if (!Write(itemType, data + NrpTypeOffset(item), NrpTypeItemSize(item), 0, depth + 1))
                    return false;
            }
            m_writer.EndObject();
            return true;
        }
        // The named type stands for this one when it is the same value: the bytes of a pointer
        // are no value of the type it points to.
        const NrpDataTypeEntry* named = m_server.NrpFindDataType(NrpTypeTypeName(type), nullptr);
        const uint32_t dataType = NrpTypeDataType(type);
        // An alias with a scalar id is written by its own entry, which keeps its own time GUID in
        // use. An 8-byte pointer to a 40-byte structure differs in size, so its bytes go out as
        // base64. The depth added here also ends a ring of types that name each other.
        if (named != nullptr && NrpTypeItemSize(named) == size && (NrpTypeDims(named) != 0 || !IsScalarId(dataType)))
            return Write(named, data, size, 0, depth + 1);
        CInterfaceOut out{m_writer};
        WriteScalar(out, dataType, type, size, data, true, nullptr);
        return true;
    }

private:
    CNrpWatchServerR0& m_server;
    INrpJsonWriter& m_writer;
};
}  // namespace

uint32_t CNrpWatchServerR0::WriteValueJson(INrpJsonWriter* writer, const char* typeName, uint32_t size,
                                           const void* value)
{
    if (writer == nullptr)
        return NRPERR_INVALID_PARAMETER;
    const NrpDataTypeEntry* type = typeName != nullptr ? NrpFindDataType(typeName, nullptr) : nullptr;
    // The error paths also write a null, so that the writer receives a value where its caller
    // expects one.
    if (type == nullptr)
    {
        writer->Null();
        return NRPERR_NOT_FOUND;
    }
    // The size must match exactly, because all later bounds are derived from it.
    if (NrpTypeItemSize(type) != size)
    {
        writer->Null();
        return NRPERR_INVALID_WATCH_SIZE;
    }
    if (!CValueWriter(*this, *writer).Write(type, static_cast<const uint8_t*>(value), size, 0, 0))
    {
        writer->Null();
        return NRPERR_INVALID_DATA;
    }
    return 0;
}

uint32_t CNrpWatchServerR0::GetValueJson(const char* typeName, uint32_t size, const void* value, uint32_t* length,
                                         char* buffer)
{
    return NrpJsonText([&](CNrpJsonWriter& writer) { return WriteValueJson(&writer, typeName, size, value); }, length,
                       buffer);
}

// ---- A text into a value ---------------------------------------------------------------------------

class CNrpJsonValueHandler
{
public:
    CNrpJsonValueHandler(CNrpWatchServerR0& server, NrpDataTypeIndexEntry* type, uint8_t* value, uint32_t size)
        : m_server(server)
    {
        // Level 0 is the whole value. Bit -1 marks a place of whole bytes, and `end` bounds what
        // the stores may write. The type entry must not be null.
        NrpJsonCursor& top = m_cursors.At(0);
        top.index = type;
        top.type = type->type;
        top.data = value;
        top.size = size;
        top.bit = -1;
        top.end = value + size;
    }

    bool Null()
    {
        NrpJsonCursor& c = m_cursors.Current();
        // A null keeps the bytes of its place and moves on: [1,null,3] leaves the second element
        // as it was. Past the end it fails like any surplus element.
        if (c.data == nullptr || c.data >= c.end)
            return false;
        m_cursors.Advance(c);
        return true;
    }
    bool Bool(bool value) { return Stored(NrpJsonStoreInteger(Place(), value ? 1 : 0)); }
    bool Int(int value) { return Stored(NrpJsonStoreInteger(Place(), value)); }
    // Widened without a sign change, so 4294967295 reaches a floating place as that number and not
    // as -1.
    bool Uint(unsigned value) { return Stored(NrpJsonStoreInteger(Place(), int64_t{value})); }
    bool Int64(int64_t value) { return Stored(NrpJsonStoreInteger(Place(), value)); }
    bool Uint64(uint64_t value) { return Stored(NrpJsonStoreUint64(Place(), value)); }
    bool Double(double value) { return Stored(NrpJsonStoreDouble(Place(), value)); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return Stored(NrpJsonStoreString(Place(), text, length));
    }
    // The new level has no usable place until Key sets one for the member that follows.
    bool StartObject() { return m_cursors.Push(); }
    bool Key(const char* text, rapidjson::SizeType length, bool);
    bool EndObject(rapidjson::SizeType) { return m_cursors.Pop(); }
    bool StartArray()
    {
        // Taken before the push, since it is the number of the level that holds the array and
        // serves to reach that level's cursor afterwards.
        const uint32_t enclosing = m_cursors.Depth();
        if (!m_cursors.Push())
            return false;
        return NrpJsonArrayLevel(m_server, m_cursors.At(enclosing), m_cursors.Current(), true);
    }
    bool EndArray(rapidjson::SizeType) { return m_cursors.Pop(); }

private:
    NrpJsonCursor& Place() { return m_cursors.Current(); }
    bool Stored(NrpJsonStore store)
    {
        // A dropped value counts as consumed and parsing goes on. Any other outcome returns false,
        // which makes the reader stop with an error.
        if (store != NrpJsonStore::Stored && store != NrpJsonStore::Dropped)
            return false;
        m_cursors.Advance(m_cursors.Current());
        return true;
    }

    CNrpWatchServerR0& m_server;
    CNrpJsonCursors<20> m_cursors;
};

bool CNrpJsonValueHandler::Key(const char* text, rapidjson::SizeType, bool)
{
    // The member's place is derived from the level below, and level 0 has none.
    if (m_cursors.Depth() == 0)
        return false;
    const NrpJsonCursor& enclosing = m_cursors.At(m_cursors.Depth() - 1);
    // An object is refused for a single bit and for a dropped bit field, as neither has members.
    if (enclosing.type == nullptr || enclosing.data == nullptr || enclosing.bit != -1)
        return false;
    // Only the name before the first delimiter counts.
    const uint64_t length = NrpPathNameLength(text);
    const NrpDataTypeEntry* item = nullptr;
    // The index is used when the type has one; otherwise the sub-items are walked in order and the
    // first match wins.
    if (enclosing.index != nullptr && enclosing.index->subItems != nullptr)
    {
        item = NrpSearchSubItems(enclosing.index->subItems, NrpTypeSubItemCount(enclosing.type), text, length);
    }
    else
    {
        const NrpDataTypeEntry* at = NrpTypeFirstSubItem(enclosing.type);
        for (uint16_t i = 0, n = NrpTypeSubItemCount(enclosing.type); i < n && item == nullptr; ++i, at = NrpTypeNext(at))
        {
            if (NrpComparePrefix(text, length, NrpTypeName(at)) == 0)
                item = at;
        }
    }
    if (item == nullptr)
        return false;
    // Needed for simple members too, since the stores choose the conversion by the type in the
    // cursor. A member whose type is not in the table fails the parse.
    NrpDataTypeIndexEntry* itemType = NrpSearchTypes(m_server.CurrentTable(), NrpTypeTypeName(item));
    if (itemType == nullptr)
        return false;
    NrpJsonCursor& place = m_cursors.Current();
    // One cursor serves all keys of an object in turn, so what the previous member left in it must
    // go.
    place = NrpJsonCursor{};
    place.index = itemType;
    place.type = itemType->type;
    place.bit = -1;
    uint64_t offset = NrpTypeOffset(item);
    uint64_t size = NrpTypeItemSize(item);
    if (IsBitMember(item))
    {
        // One bit of a byte; a wider bit field takes its values and keeps none.
        place.bit = size == 1 ? int16_t(offset % 8) : NRP_JSON_DROP;
        // The bit number has to be taken before this line overwrites the bit offset: offset 11
        // gives bit 3, then byte 1.
        offset /= 8;
        size = 1;
    }
    // Checked in 64 bits against the structure's size and against its memory before any address is
    // formed from the offset.
    if (offset + size > enclosing.size || !FitsPlace(enclosing, enclosing.size))
        return false;
    place.data = enclosing.data + offset;
    place.size = uint32_t(size);
    // The end of the member, not of the structure, so a surplus array element cannot run into the
    // neighbouring member.
    place.end = place.data + size;
    return true;
}

// Parses into a copy of the value and writes it back only on success, so a text that fails halfway
// leaves the caller's value as it was.
uint32_t CNrpWatchServerR0::JsonToValue(const char* json, const char* typeName, uint32_t size, void* value)
{
    // A null value is accepted only together with size 0.
    if (json == nullptr || typeName == nullptr || (value == nullptr && size != 0))
        return uint32_t(E_POINTER);
    NrpDataTypeIndexEntry* type = NrpSearchTypes(m_pSymbolData, typeName);
    if (type == nullptr)
        return NRPERR_NOT_FOUND;
    if (NrpTypeItemSize(type->type) != size)
        return NRPERR_INVALID_WATCH_SIZE;
    uint8_t small[32];
    auto* copy = size <= sizeof small ? small : static_cast<uint8_t*>(AllocBody(size));
    if (copy == nullptr)
        return NRPERR_NO_MEMORY;
    // Starting from the current bytes lets members that the JSON does not mention keep their
    // values.
    if (size != 0)
        std::memcpy(copy, value, size);
    const uint32_t result = NrpJsonBoundary([&]() -> uint32_t {
        if (NrpJsonIsBlank(json))
            return NRPERR_GENERIC;
        CNrpJsonValueHandler handler(*this, type, copy, size);
        NrpJsonReader reader(NrpJsonAllocator());
        rapidjson::StringStream stream(json);
        // Fails both for malformed JSON and when a handler method returned false, for example for
        // an unknown member or a value that does not convert.
        return reader.Parse<NRP_JSON_PARSE_COPY>(stream, handler) ? 0u : uint32_t(NRPERR_GENERIC);
    });
    if (result == 0 && size != 0)
        std::memcpy(value, copy, size);
    // Reached after success and failure alike, since the parse reports through `result` and does
    // not return from here.
    if (copy != small)
        FreeBody(copy);
    return result;
}
