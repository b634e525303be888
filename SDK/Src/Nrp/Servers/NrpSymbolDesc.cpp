/*
 * Describes data types and symbols and packs them into one contiguous download block. Each
 * description first reports its exact entry size and later writes that many bytes, so every size
 * method must mirror its writing method. Symbols lead to their types, and types lead on to their
 * elements and members, which is how the set of needed types is gathered, keyed by GUID. The build
 * then sizes everything, allocates once and writes the header, the symbols and the types in that
 * order. Descriptions hold borrowed pointers to strings, attributes, enums and other types, so all
 * of these must outlive them and stay unchanged during a build.
 */
#include "NrpSymbolDesc.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "NrpError.h"
#include "NrpSymbolFormats.h"

namespace
{
constexpr uint32_t BASE_GUID_DATA1 = 0x18071995;
constexpr uint64_t TYPE_HEAD = NrpTypeField::Name;
constexpr uint64_t SYMBOL_HEAD = NrpSymbolField::Name;
constexpr uint64_t GUID_BYTES = 16;
// The parts of an entry that the writing decides; a caller's flags never claim them.
constexpr uint32_t WRITTEN_TYPE_PARTS =
    NRP_TYPEF_COPYMASK | NRP_TYPEF_METHODS | NRP_TYPEF_ATTRIBUTES | NRP_TYPEF_ENUMINFOS | NRP_TYPEF_NAMELIST;
constexpr uint32_t WRITTEN_SYMBOL_PARTS = NRP_SYMF_TYPEGUID | NRP_SYMF_ATTRIBUTES | NRP_SYMF_EXTENSION;

// Replaces null strings in the constructors and setters, so that later code can copy or format the
// stored pointers without testing them again.
const char* const EMPTY = "";

uint64_t Length(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

// The text and its zero at `at`; answers the position after them.
uint64_t PutText(uint8_t* entry, uint64_t at, const char* text)
{
    const uint64_t length = Length(text);
    // A null text has length 0 and is skipped here, because memcpy must not be given a null source
    // even for zero bytes. It still gets its terminating zero.
    if (length != 0)
        std::memcpy(entry + at, text, length);
    entry[at + length] = 0;
    return at + length + 1;
}

// Bit 0 is set for every type, and the GUID bit is added when the GUID is not zero. Attribute and
// enum bits are masked out here because WriteEntry adds them once it knows those parts are
// present.
uint32_t TypeFlags(uint32_t flags, const HcGuid& guid)
{
    return ((flags | 0x1) & ~WRITTEN_TYPE_PARTS) | (NrpIsZeroGuid(guid) ? 0 : NRP_TYPEF_TYPEGUID);
}

// With no attributes even the 2-byte count is left out, so callers must also skip WriteAttributes
// when the count is 0. One attribute with name "a" and value "bc" takes 2 + (1 + 2 + 4) = 9 bytes.
uint64_t AttributesSize(uint16_t count, const NrpAttributeDesc* attributes)
{
    if (count == 0)
        return 0;
    uint64_t size = 2;
    for (uint16_t i = 0; i < count; ++i)
        size += NrpAttributeEntrySize(attributes[i]);
    return size;
}

// Each attribute is laid out as name length, value length, name with its zero, value with its
// zero. The lengths are single bytes, so they can express at most 255 characters, while the text
// itself is copied at full length.
uint64_t WriteAttributes(uint8_t* entry, uint64_t at, uint16_t count, const NrpAttributeDesc* attributes)
{
    NrpPutU16(entry, at, count);
    at += 2;
    for (uint16_t i = 0; i < count; ++i)
    {
        entry[at] = uint8_t(Length(attributes[i].name));
        entry[at + 1] = uint8_t(Length(attributes[i].value));
        at = PutText(entry, at + 2, attributes[i].name);
        at = PutText(entry, at, attributes[i].value);
    }
    return at;
}

// Owned names: formatted with their bounds; no memory gives the empty name.
char* FormatName(uint64_t capacity, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The result belongs to the caller, who releases it with HcMemFree. The capacity must include the
// terminating zero; vsnprintf cuts the text off rather than writing past it.
char* FormatName(uint64_t capacity, const char* format, ...)
{
    auto* text = static_cast<char*>(HcMemAllocate(capacity, nullptr, 0));
    if (text == nullptr)
        return nullptr;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, capacity, format, arguments);
    va_end(arguments);
    return text;
}

// Works in 64 bits because the last index can leave the 32-bit range: lower 2147483647 with count
// 2 gives 2147483648. A count of 0 gives lower - 1, so an empty array starting at 0 reads "0..-1".
int64_t Upper(int32_t lower, uint32_t count) { return int64_t{lower} + int64_t{count} - 1; }

// count x size, held at UINT64_MAX once it passes 64 bits (the download refuses it anyway).
uint64_t Times(uint64_t count, uint64_t size)
{
    // Dividing first finds the overflow without causing it. The held value also survives a second
    // call: UINT64_MAX times 1 stays as it is, and times 2 is held again, so the two-dimensional
    // size can chain calls.
    if (count != 0 && size > UINT64_MAX / count)
        return UINT64_MAX;
    return count * size;
}

// The GUID's raw bytes become the key, so two descriptions with equal GUIDs count as the same type
// in the set.
NrpKey128 KeyOf(const HcGuid& guid)
{
    NrpKey128 key;
    std::memcpy(key.bytes, &guid, sizeof key.bytes);
    return key;
}

// Array codes of the base types' arrays, by element code.
uint8_t ArrayCode(uint8_t element)
{
    static const uint8_t codes[][2] = {
        {0x01, 0x03}, {0x02, 0x09}, {0x03, 0x08}, {0x04, 0x04}, {0x05, 0x0B}, {0x06, 0x0A}, {0x07, 0x05}, {0x08, 0x0D},
        {0x09, 0x0C}, {0x0A, 0x06}, {0x0B, 0x0F}, {0x0C, 0x0E}, {0x0D, 0x17}, {0x0E, 0x18}, {0x10, 0x20}, {0x30, 0x21},
    };
    for (const auto& code : codes)
    {
        if (code[0] == element)
            return code[1];
    }
    // Zero means that the element code has no array code; MakeArrayGuid then leaves the GUID as it
    // was.
    return 0;
}
}  // namespace

// ---- Records --------------------------------------------------------------------------------------

uint64_t NrpAttributeEntrySize(const NrpAttributeDesc& attribute)
{
    // The 4 covers two length bytes and two terminating zeros, matching what WriteAttributes puts
    // down for one attribute.
    return Length(attribute.name) + Length(attribute.value) + 4;
}

// The 2 covers the length byte and the name's zero. The value takes the size of the type that owns
// the enum, not a size of its own.
uint64_t NrpEnumEntrySize(const NrpEnumDesc& enumeration, uint64_t valueSize)
{
    return Length(enumeration.name) + valueSize + 2;
}

// Writes the name length, the name with its zero, then the raw value. The answer leaves out the
// value bytes, so the caller has to add valueSize to reach the next entry.
uint64_t NrpWriteEnumEntry(uint8_t* at, const NrpEnumDesc& enumeration, uint64_t valueSize)
{
    const uint64_t nameLength = Length(enumeration.name);
    at[0] = uint8_t(nameLength);
    PutText(at, 1, enumeration.name);
    // A null value writes nothing, yet its bytes are still counted in the entry size. In the
    // download block they read as zero because the block is cleared beforehand.
    if (valueSize != 0 && enumeration.value != nullptr)
        std::memcpy(at + nameLength + 2, enumeration.value, valueSize);
    return nameLength + 2;
}

// The code sits in the last byte of the GUID, which is where MakeArrayGuid reads it back from the
// element.
HcGuid NrpBaseTypeGuid(uint8_t code) { return HcGuid{BASE_GUID_DATA1, 0, 0, {0, 0, 0, 0, 0, 0, 0, code}}; }

bool NrpIsZeroGuid(const HcGuid& guid) { return guid == HcGuid{}; }

// ---- Data-type declarations ---------------------------------------------------------------------

CNrpDataTypeDesc::CNrpDataTypeDesc(const char* name, const char* typeName, uint64_t size, const HcGuid& guid,
                                   uint32_t dataType, uint32_t flags, const char* comment, uint16_t attributeCount,
                                   const NrpAttributeDesc* attributes, uint16_t enumCount, const NrpEnumDesc* enums)
    : m_name(name != nullptr ? name : EMPTY), m_typeName(typeName != nullptr ? typeName : EMPTY),
      m_comment(comment != nullptr ? comment : EMPTY), m_guid(guid), m_nSize(size), m_nDataType(dataType),
      m_nFlags(TypeFlags(flags, guid)), m_nOffset(0), m_nAttributes(attributes != nullptr ? attributeCount : 0),
      m_pAttributes(attributes), m_nEnums(enums != nullptr ? enumCount : 0), m_pEnums(enums)
{
}

// The qualified call destroys exactly this class and its bases without virtual dispatch, so each
// derived class repeats the pattern with its own name. Bit 0 of the flags also releases the
// memory; without it the storage stays with whoever provided it.
void CNrpDataTypeDesc::DeletingDestructor(uint32_t flags)
{
    this->CNrpDataTypeDesc::~CNrpDataTypeDesc();
    if ((flags & 1) != 0)
        operator delete(this);
}

// Keeps the pointer without copying the array. A null array forces the count to 0, so later loops
// never index it.
void CNrpDataTypeDesc::SetAttributes(uint16_t count, const NrpAttributeDesc* attributes)
{
    m_nAttributes = attributes != nullptr ? count : 0;
    m_pAttributes = attributes;
}

void CNrpDataTypeDesc::SetEnumInfos(uint16_t count, const NrpEnumDesc* enums)
{
    m_nEnums = enums != nullptr ? count : 0;
    m_pEnums = enums;
}

// Adds the fixed head, three texts with their zeros (the 3), the GUID if flagged, then attributes
// and enums. Derived types that write more in WriteEntryTail have to add the same number of bytes
// in their own version.
uint64_t CNrpDataTypeDesc::GetEntrySize()
{
    uint64_t size = Length(m_name) + Length(m_typeName) + Length(m_comment) + TYPE_HEAD + 3;
    if ((m_nFlags & NRP_TYPEF_TYPEGUID) != 0)
        size += GUID_BYTES;
    size += AttributesSize(m_nAttributes, m_pAttributes);
    if (m_nEnums != 0)
    {
        // Two bytes for the enum count, present only when there are enums, just as in WriteEntry.
        size += 2;
        for (uint16_t i = 0; i < m_nEnums; ++i)
            size += NrpEnumEntrySize(m_pEnums[i], m_nSize);
    }
    return size;
}

bool CNrpDataTypeDesc::CollectTypes(CGuardedHashMap128&, bool) { return true; }

// The order is head, name, type name, comment, tail, attributes, enums. The tail is the variable
// part: array bounds or member entries, followed by the GUID. The answer is the computed length
// and not the final position, so the two must agree or the next entry would start in the wrong
// place.
uint64_t CNrpDataTypeDesc::WriteEntry(uint8_t* entry)
{
    const uint64_t length = GetEntrySize();
    // Must come before the tail, which stores the dimension or member count back into this head.
    // Types without such a count keep the zero.
    std::memset(entry, 0, TYPE_HEAD);
    uint32_t flags = m_nFlags;
    NrpPutU32(entry, NrpTypeField::Length, uint32_t(length));
    NrpPutU32(entry, NrpTypeField::Version, 1);
    NrpPutU32(entry, NrpTypeField::Size, uint32_t(m_nSize));
    NrpPutU32(entry, NrpTypeField::Offset, m_nOffset);
    NrpPutU32(entry, NrpTypeField::DataType, m_nDataType);
    NrpPutU32(entry, NrpTypeField::Flags, flags);
    NrpPutU16(entry, NrpTypeField::NameLength, uint16_t(Length(m_name)));
    NrpPutU16(entry, NrpTypeField::TypeLength, uint16_t(Length(m_typeName)));
    NrpPutU16(entry, NrpTypeField::CommentLength, uint16_t(Length(m_comment)));
    uint64_t at = PutText(entry, TYPE_HEAD, m_name);
    at = PutText(entry, at, m_typeName);
    at = PutText(entry, at, m_comment);
    at = WriteEntryTail(entry, at);
    if (m_nAttributes != 0)
    {
        flags |= NRP_TYPEF_ATTRIBUTES;
        at = WriteAttributes(entry, at, m_nAttributes, m_pAttributes);
    }
    if (m_nEnums != 0)
    {
        flags |= NRP_TYPEF_ENUMINFOS;
        NrpPutU16(entry, at, m_nEnums);
        at += 2;
        // NrpWriteEnumEntry does not count the value, hence the extra m_nSize on each step. For a
        // 2-byte type and the name "On" an entry takes 4 + 2 = 6 bytes.
        for (uint16_t i = 0; i < m_nEnums; ++i)
            at += NrpWriteEnumEntry(entry + at, m_pEnums[i], m_nSize) + m_nSize;
    }
    // Stores the flags again, now that the attribute and enum bits are known.
    NrpPutU32(entry, NrpTypeField::Flags, flags);
    return length;
}

// Tests the same flag as GetEntrySize, so the 16 bytes are written exactly when they were counted.
uint64_t CNrpDataTypeDesc::WriteGuid(uint8_t* entry, uint64_t at)
{
    if ((m_nFlags & NRP_TYPEF_TYPEGUID) == 0)
        return at;
    std::memcpy(entry + at, &m_guid, GUID_BYTES);
    return at + GUID_BYTES;
}

uint64_t CNrpDataTypeDesc::WriteEntryTail(uint8_t* entry, uint64_t at) { return WriteGuid(entry, at); }

bool CNrpDataTypeDesc::IsBaseType() { return false; }

// Adds the element and then everything it refers to. False means that the set could not take an
// entry, and it travels up through all the callers; a missing element, a skipped base type or a
// known GUID counts as success.
bool CNrpDataTypeDesc::CollectElement(CNrpDataTypeDesc* element, CGuardedHashMap128& set, bool skipBaseTypes)
{
    if (element == nullptr || (skipBaseTypes && element->IsBaseType()))
        return true;
    const NrpKey128 key = KeyOf(element->Guid());
    void* present = nullptr;
    if (set.HashMap128Get(key, &present))
        return true;
    // The element goes in before its own types are followed. A structure holding a pointer to
    // itself would otherwise recurse without end; this way the second visit finds the key and
    // stops.
    if (!set.HashMap128SetGrow(key, element, 0))
        return false;
    return element->CollectTypes(set, skipBaseTypes);
}

// ---- Variants -------------------------------------------------------------------------------------

CNrpBaseTypeDesc::CNrpBaseTypeDesc(const char* name, uint32_t size, uint32_t dataType, uint8_t typeCode,
                                   const HcGuid& guid, uint32_t flags, const char* comment)
    : CNrpDataTypeDesc(name, EMPTY, size, typeCode != 0 ? NrpBaseTypeGuid(typeCode) : guid, dataType, flags, comment)
{
}

void CNrpBaseTypeDesc::DeletingDestructor(uint32_t flags)
{
    this->CNrpBaseTypeDesc::~CNrpBaseTypeDesc();
    if ((flags & 1) != 0)
        operator delete(this);
}

// A base type refers to no other type, so the walk ends here.
bool CNrpBaseTypeDesc::CollectTypes(CGuardedHashMap128&, bool) { return true; }

CNrpAliasTypeDesc::CNrpAliasTypeDesc(const char* name, CNrpDataTypeDesc* element, const char* comment,
                                     uint16_t attributeCount, const NrpAttributeDesc* attributes, uint16_t enumCount,
                                     const NrpEnumDesc* enums)
    : CNrpDataTypeDesc(name, element->Name(), element->Size(), element->Guid(), element->DataType(), 0, comment,
                       attributeCount, attributes, enumCount, enums),
      m_pElement(element)
{
    // Replaces the flags that the base constructor worked out. GetEntrySize and WriteGuid both
    // read this field, so size and content still agree.
    m_nFlags = 0x3;
}

void CNrpAliasTypeDesc::DeletingDestructor(uint32_t flags)
{
    this->CNrpAliasTypeDesc::~CNrpAliasTypeDesc();
    if ((flags & 1) != 0)
        operator delete(this);
}

// An alias adds the type behind it, not itself. Members inherit this, so a structure contributes
// its members' types while the members travel inside its own entry.
bool CNrpAliasTypeDesc::CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes)
{
    return CollectElement(m_pElement, set, skipBaseTypes);
}

CNrpMemberDesc::CNrpMemberDesc(const char* name, CNrpDataTypeDesc* element, uint32_t offset, const char* comment,
                               uint16_t attributeCount, const NrpAttributeDesc* attributes, uint16_t enumCount,
                               const NrpEnumDesc* enums)
    : CNrpAliasTypeDesc(name, element, comment, attributeCount, attributes, enumCount, enums)
{
    // The base constructor has set the offset to 0, so the member's place in its structure is
    // filled in afterwards.
    m_nOffset = offset;
}

void CNrpMemberDesc::DeletingDestructor(uint32_t flags)
{
    this->CNrpMemberDesc::~CNrpMemberDesc();
    if ((flags & 1) != 0)
        operator delete(this);
}

CNrpStructTypeDesc::CNrpStructTypeDesc(const char* name, const HcGuid& guid, uint16_t memberCount,
                                       CNrpMemberDesc* members, uint32_t size, uint32_t flags, const char* comment,
                                       uint16_t attributeCount, const NrpAttributeDesc* attributes)
    : CNrpDataTypeDesc(name, EMPTY, size, guid, 65, flags, comment, attributeCount, attributes),
      m_nMembers(members != nullptr ? memberCount : 0), m_pMembers(members)
{
    // Without a given size the member sizes are added up: members of 2 and 4 bytes give 6. Offsets
    // and padding play no part, so a structure with gaps needs its size passed in.
    if (m_nSize == 0)
    {
        for (uint16_t i = 0; i < m_nMembers; ++i)
            m_nSize += m_pMembers[i].Size();
    }
}

void CNrpStructTypeDesc::DeletingDestructor(uint32_t flags)
{
    this->CNrpStructTypeDesc::~CNrpStructTypeDesc();
    if ((flags & 1) != 0)
        operator delete(this);
}

// Member entries are nested whole inside the structure's entry, so its length includes all of
// theirs.
uint64_t CNrpStructTypeDesc::GetEntrySize()
{
    uint64_t size = CNrpDataTypeDesc::GetEntrySize();
    for (uint16_t i = 0; i < m_nMembers; ++i)
        size += m_pMembers[i].GetEntrySize();
    return size;
}

bool CNrpStructTypeDesc::CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes)
{
    for (uint16_t i = 0; i < m_nMembers; ++i)
    {
        if (!m_pMembers[i].CollectTypes(set, skipBaseTypes))
            return false;
    }
    return true;
}

// Each member writes a complete entry with its own head, and its returned length moves the
// position to the next. The structure's own GUID follows the last member.
uint64_t CNrpStructTypeDesc::WriteEntryTail(uint8_t* entry, uint64_t at)
{
    NrpPutU16(entry, NrpTypeField::SubItems, m_nMembers);
    for (uint16_t i = 0; i < m_nMembers; ++i)
        at += m_pMembers[i].WriteEntry(entry + at);
    return WriteGuid(entry, at);
}

CNrpArrayTypeDesc::CNrpArrayTypeDesc(CNrpDataTypeDesc* element, uint32_t count, int32_t lower, const HcGuid& guid,
                                     uint32_t flags, const char* comment)
    : CNrpArrayTypeDesc(nullptr, element, count, lower, guid, flags, comment)
{
}

CNrpArrayTypeDesc::CNrpArrayTypeDesc(const char* name, CNrpDataTypeDesc* element, uint32_t count, int32_t lower,
                                     const HcGuid& guid, uint32_t flags, const char* comment)
    : CNrpDataTypeDesc(name, element->Name(), Times(count, element->Size()), guid, element->DataType(), flags,
                       comment),
      m_pElement(element), m_nLower(lower), m_nCount(count), m_pOwnName(nullptr)
{
    if (name == nullptr)
    {
        // The 37 is the longest text around the element name: 7 for "ARRAY [", 11 for each bound
        // with its sign, 2 for the dots, 5 for "] OF " and 1 for the zero.
        m_pOwnName = FormatName(Length(element->Name()) + 37, "ARRAY [%" PRId32 "..%" PRId64 "] OF %s", lower,
                                Upper(lower, count), element->Name());
        m_name = m_pOwnName != nullptr ? m_pOwnName : EMPTY;
    }
    // Runs in the body because it reads m_pElement and m_guid, which must be set first.
    MakeArrayGuid();
}

// m_pOwnName is set only when the name was formatted here, so a name passed in by the caller is
// never freed.
CNrpArrayTypeDesc::~CNrpArrayTypeDesc()
{
    if (m_pOwnName != nullptr)
        HcMemFree(m_pOwnName);
}

void CNrpArrayTypeDesc::DeletingDestructor(uint32_t flags)
{
    this->CNrpArrayTypeDesc::~CNrpArrayTypeDesc();
    if ((flags & 1) != 0)
        operator delete(this);
}

uint64_t CNrpArrayTypeDesc::GetEntrySize() { return CNrpDataTypeDesc::GetEntrySize() + sizeof(NrpArrayInfo); }

bool CNrpArrayTypeDesc::CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes)
{
    return CollectElement(m_pElement, set, skipBaseTypes);
}

// The bounds come before the GUID, as lower bound and element count rather than lower and upper. A
// negative lower bound keeps its two's complement bits.
uint64_t CNrpArrayTypeDesc::WriteEntryTail(uint8_t* entry, uint64_t at)
{
    NrpPutU16(entry, NrpTypeField::Dims, 1);
    NrpPutU32(entry, at, uint32_t(m_nLower));
    NrpPutU32(entry, at + 4, m_nCount);
    return WriteGuid(entry, at + sizeof(NrpArrayInfo));
}

// Derives a GUID for an array of a base type, so that equal arrays declared separately get the
// same key. A GUID given by the caller wins, and elements outside the base GUID range are left
// alone.
void CNrpArrayTypeDesc::MakeArrayGuid()
{
    const HcGuid& element = m_pElement->Guid();
    if (!NrpIsZeroGuid(m_guid) || element.Data1 != BASE_GUID_DATA1)
        return;
    const uint8_t code = ArrayCode(element.Data4[7]);
    if (code == 0)
        return;
    // The last index fills the final four bytes, high byte first. For element code 0x05 and count
    // 300, the array code is 0x0B and the last index 299 is 0x12B, so Data4 ends in 0B 00 00 01
    // 2B.
    const uint32_t last = m_nCount - 1;
    m_guid = HcGuid{BASE_GUID_DATA1, 0, 0,
                    {0, 0, 0, code, uint8_t(last >> 24), uint8_t(last >> 16), uint8_t(last >> 8), uint8_t(last)}};
}

CNrpArray2TypeDesc::CNrpArray2TypeDesc(CNrpDataTypeDesc* element, uint32_t count1, int32_t lower1, uint32_t count2,
                                       int32_t lower2, const HcGuid& guid, uint32_t flags, const char* comment)
    : CNrpArray2TypeDesc(nullptr, element, count1, lower1, count2, lower2, guid, flags, comment)
{
}

CNrpArray2TypeDesc::CNrpArray2TypeDesc(const char* name, CNrpDataTypeDesc* element, uint32_t count1, int32_t lower1,
                                       uint32_t count2, int32_t lower2, const HcGuid& guid, uint32_t flags,
                                       const char* comment)
    : CNrpDataTypeDesc(name, element->Name(), Times(count2, Times(count1, element->Size())), guid,
                       element->DataType(), flags, comment),
      m_pElement(element), m_nLower1(lower1), m_nCount1(count1), m_nLower2(lower2), m_nCount2(count2),
      m_pOwnName(nullptr)
{
    if (name == nullptr)
    {
        // Same reckoning as for one dimension, with two more bounds of 11, another pair of dots
        // and the ", " between them: 37 + 26 = 63.
        m_pOwnName = FormatName(Length(element->Name()) + 63,
                                "ARRAY [%" PRId32 "..%" PRId64 ", %" PRId32 "..%" PRId64 "] OF %s", lower1,
                                Upper(lower1, count1), lower2, Upper(lower2, count2), element->Name());
        m_name = m_pOwnName != nullptr ? m_pOwnName : EMPTY;
    }
}

CNrpArray2TypeDesc::~CNrpArray2TypeDesc()
{
    if (m_pOwnName != nullptr)
        HcMemFree(m_pOwnName);
}

void CNrpArray2TypeDesc::DeletingDestructor(uint32_t flags)
{
    this->CNrpArray2TypeDesc::~CNrpArray2TypeDesc();
    if ((flags & 1) != 0)
        operator delete(this);
}

uint64_t CNrpArray2TypeDesc::GetEntrySize()
{
    return CNrpDataTypeDesc::GetEntrySize() + 2 * sizeof(NrpArrayInfo);
}

bool CNrpArray2TypeDesc::CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes)
{
    return CollectElement(m_pElement, set, skipBaseTypes);
}

// Writes two pairs of lower bound and count, 8 bytes each, first dimension first. GetEntrySize
// adds the same two NrpArrayInfo sizes.
uint64_t CNrpArray2TypeDesc::WriteEntryTail(uint8_t* entry, uint64_t at)
{
    NrpPutU16(entry, NrpTypeField::Dims, 2);
    NrpPutU32(entry, at, uint32_t(m_nLower1));
    NrpPutU32(entry, at + 4, m_nCount1);
    NrpPutU32(entry, at + 8, uint32_t(m_nLower2));
    NrpPutU32(entry, at + 12, m_nCount2);
    return WriteGuid(entry, at + 2 * sizeof(NrpArrayInfo));
}

CNrpPointerTypeDesc::CNrpPointerTypeDesc(CNrpDataTypeDesc* element, const HcGuid& guid, uint32_t flags,
                                         const char* comment)
    : CNrpPointerTypeDesc("POINTER TO ", nullptr, element, guid, flags, comment)
{
}

CNrpPointerTypeDesc::CNrpPointerTypeDesc(const char* name, CNrpDataTypeDesc* element, const HcGuid& guid,
                                         uint32_t flags, const char* comment)
    : CNrpPointerTypeDesc(nullptr, name, element, guid, flags, comment)
{
}

// The size is fixed at 8 whatever the element's size, while the data type is taken over from the
// element. The public constructors, and those of references, end up here and differ in the prefix
// or name they pass.
CNrpPointerTypeDesc::CNrpPointerTypeDesc(const char* prefix, const char* name, CNrpDataTypeDesc* element,
                                         const HcGuid& guid, uint32_t flags, const char* comment)
    : CNrpDataTypeDesc(name, element->Name(), 8, guid, element->DataType(), flags, comment), m_pElement(element),
      m_pOwnName(nullptr)
{
    if (name == nullptr)
    {
        m_pOwnName = FormatName(Length(element->Name()) + Length(prefix) + 1, "%s%s", prefix, element->Name());
        m_name = m_pOwnName != nullptr ? m_pOwnName : EMPTY;
    }
}

CNrpPointerTypeDesc::~CNrpPointerTypeDesc()
{
    if (m_pOwnName != nullptr)
        HcMemFree(m_pOwnName);
}

void CNrpPointerTypeDesc::DeletingDestructor(uint32_t flags)
{
    this->CNrpPointerTypeDesc::~CNrpPointerTypeDesc();
    if ((flags & 1) != 0)
        operator delete(this);
}

// The target type is gathered too, so a pointer brings the description of what it points to into
// the download.
bool CNrpPointerTypeDesc::CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes)
{
    return CollectElement(m_pElement, set, skipBaseTypes);
}

CNrpReferenceTypeDesc::CNrpReferenceTypeDesc(CNrpDataTypeDesc* element, const HcGuid& guid, uint32_t flags,
                                             const char* comment)
    : CNrpPointerTypeDesc("REFERENCE TO ", nullptr, element, guid, flags, comment)
{
}

CNrpReferenceTypeDesc::CNrpReferenceTypeDesc(const char* name, CNrpDataTypeDesc* element, const HcGuid& guid,
                                             uint32_t flags, const char* comment)
    : CNrpPointerTypeDesc(nullptr, name, element, guid, flags, comment)
{
}

void CNrpReferenceTypeDesc::DeletingDestructor(uint32_t flags)
{
    this->CNrpReferenceTypeDesc::~CNrpReferenceTypeDesc();
    if ((flags & 1) != 0)
        operator delete(this);
}

// ---- Symbols ---------------------------------------------------------------------------------------

CNrpSymbolDesc::CNrpSymbolDesc(const char* name, const char* prefix, CNrpDataTypeDesc* type, uint32_t group,
                               uint32_t offset, uint16_t flags, const char* comment, uint16_t attributeCount,
                               const NrpAttributeDesc* attributes)
    : m_name(nullptr), m_prefix(nullptr), m_pType(nullptr), m_comment(nullptr), m_nFlags(0), m_nGroup(0),
      m_nOffset(0), m_nAttributes(0), m_pAttributes(nullptr)
{
    // The fields were cleared in the initializer list, so both setters can also be used later to
    // change an existing symbol.
    Set(name, prefix, type, group, offset, flags, comment);
    SetAttributes(attributeCount, attributes);
}

void CNrpSymbolDesc::Set(const char* name, const char* prefix, CNrpDataTypeDesc* type, uint32_t group,
                         uint32_t offset, uint16_t flags, const char* comment)
{
    m_name = name != nullptr ? name : EMPTY;
    m_prefix = prefix != nullptr ? prefix : EMPTY;
    m_pType = type;
    m_nGroup = group;
    m_nOffset = offset;
    m_nFlags = flags;
    m_comment = comment != nullptr ? comment : EMPTY;
}

void CNrpSymbolDesc::SetAttributes(uint16_t count, const NrpAttributeDesc* attributes)
{
    m_nAttributes = attributes != nullptr ? count : 0;
    m_pAttributes = attributes;
}

// Counts one zero for prefix and name together, one for the type name and one for the comment.
// Prefix "MAIN.", name "x", type "INT" and no comment need 6 + 1 + 3 + 1 + 0 + 1 = 12 bytes after
// the head, plus 16 for a GUID that is not zero.
uint64_t CNrpSymbolDesc::GetEntrySize()
{
    uint64_t size = SYMBOL_HEAD + Length(m_name) + Length(m_prefix) + 1 + Length(m_comment) + 1 + 1;
    if (m_pType != nullptr)
    {
        size += Length(m_pType->Name());
        if (!NrpIsZeroGuid(m_pType->Guid()))
            size += GUID_BYTES;
    }
    return size + AttributesSize(m_nAttributes, m_pAttributes);
}

// Does for a symbol what CollectElement does for a type: the type is entered before it is
// followed. A symbol without a type adds nothing and succeeds.
bool CNrpSymbolDesc::CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes)
{
    if (m_pType == nullptr || (skipBaseTypes && m_pType->IsBaseType()))
        return true;
    const NrpKey128 key = KeyOf(m_pType->Guid());
    void* present = nullptr;
    if (set.HashMap128Get(key, &present))
        return true;
    if (!set.HashMap128SetGrow(key, m_pType, 0))
        return false;
    return m_pType->CollectTypes(set, skipBaseTypes);
}

// Follows the same order as GetEntrySize. Without a type, the size and data type stay zero from
// the cleared head and the type name is just its terminating zero.
uint64_t CNrpSymbolDesc::WriteEntry(uint8_t* entry)
{
    const uint64_t length = GetEntrySize();
    std::memset(entry, 0, SYMBOL_HEAD);
    const bool guid = m_pType != nullptr && !NrpIsZeroGuid(m_pType->Guid());
    // The caller's bits for these parts are dropped first, then set again from what is really
    // written, so a reader can rely on them to find the GUID and attributes.
    uint32_t flags = (m_nFlags & ~WRITTEN_SYMBOL_PARTS) | (guid ? NRP_SYMF_TYPEGUID : 0) |
                     (m_nAttributes != 0 ? NRP_SYMF_ATTRIBUTES : 0);
    const char* typeName = m_pType != nullptr ? m_pType->Name() : EMPTY;
    NrpPutU32(entry, NrpSymbolField::Length, uint32_t(length));
    NrpPutU32(entry, NrpSymbolField::Group, m_nGroup);
    NrpPutU32(entry, NrpSymbolField::Offset, m_nOffset);
    if (m_pType != nullptr)
    {
        NrpPutU32(entry, NrpSymbolField::Size, uint32_t(m_pType->Size()));
        NrpPutU32(entry, NrpSymbolField::DataType, m_pType->DataType());
    }
    NrpPutU16(entry, NrpSymbolField::Flags, uint16_t(flags));
    NrpPutU16(entry, NrpSymbolField::NameLength, uint16_t(Length(m_prefix) + Length(m_name)));
    NrpPutU16(entry, NrpSymbolField::TypeLength, uint16_t(Length(typeName)));
    NrpPutU16(entry, NrpSymbolField::CommentLength, uint16_t(Length(m_comment)));
    uint64_t at = SYMBOL_HEAD;
    // The prefix goes in without a zero so that it joins the name into one text, and NameLength
    // counts both.
    std::memcpy(entry + at, m_prefix, Length(m_prefix));
    at = PutText(entry, at + Length(m_prefix), m_name);
    at = PutText(entry, at, typeName);
    at = PutText(entry, at, m_comment);
    if (guid)
    {
        std::memcpy(entry + at, &m_pType->Guid(), GUID_BYTES);
        at += GUID_BYTES;
    }
    if (m_nAttributes != 0)
        WriteAttributes(entry, at, m_nAttributes, m_pAttributes);
    return length;
}

// ---- The download block ------------------------------------------------------------------------------

namespace
{
constexpr uint32_t SET_BUCKETS = 97;
constexpr uint32_t SET_FIRST_NODES = 20;
}  // namespace

// On success the caller owns the new block. On failure *block is left untouched. With a count of 0
// the array may be null, and the block then holds just the header.
HRESULT BuildSymbolDownload(uint32_t count, CNrpSymbolDesc* const* symbols, void** block)
{
    if (block == nullptr || (symbols == nullptr && count != 0))
        return E_POINTER;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (symbols[i] == nullptr)
            return E_POINTER;
    }
    const auto noMemory = static_cast<HRESULT>(NrpErrorToHResult(NRPERR_NO_MEMORY));

    // The type set: its buckets and first nodes live here; the map frees the blocks it adds.
    using Node = CGuardedHashMap128::Node;
    // These buffers are declared before the map, so they are destroyed after it and remain valid
    // while the map cleans up. Small type sets need no further blocks.
    alignas(Node) uint8_t first[CGuardedHashMap128::BlockSize(SET_FIRST_NODES)];
    std::atomic<Node*> buckets[SET_BUCKETS];
    CGuardedHashMap128 set;
    set.Init(buckets, SET_BUCKETS, CGuardedHashMap128::FormatBlock(first, SET_FIRST_NODES));

    uint64_t symbolBytes = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Sizes the symbols and gathers their types in one pass. Passing false keeps base types in
        // the set, so they are described in the block too.
        symbolBytes += symbols[i]->GetEntrySize();
        if (!symbols[i]->CollectTypes(set, false))
            return noMemory;
    }
    uint64_t typeBytes = 0;
    uint32_t typeCount = 0;
    bool fits = true;
    set.ForEach([&](const NrpKey128&, void* value) {
        auto* type = static_cast<CNrpDataTypeDesc*>(value);
        typeBytes += type->GetEntrySize();
        // An entry stores the type's size in 32 bits, so one larger type refuses the whole
        // download. This is where a size held at UINT64_MAX by Times ends up.
        fits = fits && type->Size() <= UINT32_MAX;
        ++typeCount;
    });
    // The sum is made in 64 bits, so the limit is tested on the true total. Once it passes, both
    // byte counts fit the 32-bit header fields without loss.
    const uint64_t total = sizeof(NrpSymbolDownloadHeader) + symbolBytes + typeBytes;
    if (!fits || total > UINT32_MAX)
        return noMemory;
    auto* bytes = static_cast<uint8_t*>(HcMemAllocate(total, nullptr, 0));
    if (bytes == nullptr)
        return noMemory;
    // Clears the whole block because the writers may leave bytes out, such as those of an enum
    // without a value.
    std::memset(bytes, 0, total);
    const NrpSymbolDownloadHeader header{count, uint32_t(symbolBytes), typeCount, uint32_t(typeBytes), 0,
                                         NRP_HEADER_ONLINE_CHANGE};
    std::memcpy(bytes, &header, sizeof header);
    uint64_t at = sizeof header;
    // The symbols follow the header without gaps, each starting where the last one ended.
    for (uint32_t i = 0; i < count; ++i)
        at += symbols[i]->WriteEntry(bytes + at);
    // Uses the same set as the sizing pass. The order in which the map hands out types does not
    // matter, since each entry carries its own length and the sum stays the same.
    set.ForEach([&](const NrpKey128&, void* value) { at += static_cast<CNrpDataTypeDesc*>(value)->WriteEntry(bytes + at); });
    *block = bytes;
    return S_OK;
}
