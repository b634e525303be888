// The symbol-table formats as they travel: symbol entries, data-type entries (a type and each of
// its sub-items), method and parameter records, attribute, enumeration and name-list records, and
// the two download headers. Entries follow each other without gaps, so every field is read
// through memcpy at any alignment. The functions here that step through an entry trust it: they
// are called only on tables that passed the install check (NrpSymbolValidator.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Opaque views of the wire records; the functions below read their fields.
struct NrpSymbolEntry;
struct NrpDataTypeEntry;
struct NrpMethodEntry;
struct NrpParameterEntry;

// ---- Little-endian fields at any alignment ----------------------------------------------------

inline const uint8_t* NrpBytes(const void* p) { return static_cast<const uint8_t*>(p); }
inline uint8_t* NrpBytes(void* p) { return static_cast<uint8_t*>(p); }

inline uint16_t NrpGetU16(const void* p, uint64_t offset)
{
    uint16_t v;
    std::memcpy(&v, NrpBytes(p) + offset, sizeof v);
    return v;
}
inline uint32_t NrpGetU32(const void* p, uint64_t offset)
{
    uint32_t v;
    std::memcpy(&v, NrpBytes(p) + offset, sizeof v);
    return v;
}
inline int32_t NrpGetI32(const void* p, uint64_t offset)
{
    int32_t v;
    std::memcpy(&v, NrpBytes(p) + offset, sizeof v);
    return v;
}
inline uint64_t NrpGetU64(const void* p, uint64_t offset)
{
    uint64_t v;
    std::memcpy(&v, NrpBytes(p) + offset, sizeof v);
    return v;
}
inline void NrpPutU16(void* p, uint64_t offset, uint16_t v) { std::memcpy(NrpBytes(p) + offset, &v, sizeof v); }
inline void NrpPutU32(void* p, uint64_t offset, uint32_t v) { std::memcpy(NrpBytes(p) + offset, &v, sizeof v); }
inline void NrpPutU64(void* p, uint64_t offset, uint64_t v) { std::memcpy(NrpBytes(p) + offset, &v, sizeof v); }

// ---- Headers -----------------------------------------------------------------------------------

// Data of a symbol-data Write (index group 0xF01C); the symbol area starts at the header length.
struct NrpSymbolDataHeader
{
    uint8_t version;  // 3 or 4
    uint8_t reserved1;
    uint16_t headerLength;
    uint32_t symbolCount;
    uint32_t symbolAreaLength;
    uint32_t dataTypeCount;
    uint32_t dataTypeAreaLength;
    uint32_t dynamicHandles;
    uint32_t valueA;
    uint32_t flags;
    uint32_t expandedSymbolAreaLength;
    uint32_t expandedDataTypeAreaLength;
    uint32_t valueB;
    uint32_t reserved44;
    uint8_t kept[16];
};
static_assert(sizeof(NrpSymbolDataHeader) == 64, "symbol-data header");
static_assert(offsetof(NrpSymbolDataHeader, flags) == 28 && offsetof(NrpSymbolDataHeader, valueB) == 40 &&
                  offsetof(NrpSymbolDataHeader, kept) == 48,
              "symbol-data header fields");

constexpr uint32_t NRP_HEADER_ONLINE_CHANGE = 0x1;
constexpr uint32_t NRP_HEADER_SORT = 0x8;

// Data of the older download Write (index group 0xF00D), followed by both areas and an
// optional extension.
struct NrpSymbolDownloadHeader
{
    uint32_t symbolCount;
    uint32_t symbolAreaLength;
    uint32_t dataTypeCount;
    uint32_t dataTypeAreaLength;
    uint32_t dynamicHandles;
    uint32_t flags;
};
static_assert(sizeof(NrpSymbolDownloadHeader) == 24, "download header");

// Used only when at least 64 bytes of it are present.
struct NrpSymbolDownloadExtension
{
    uint32_t valueA;
    uint32_t flags;
    uint8_t reserved8[8];
    uint8_t kept[16];
    uint32_t expandedSymbolAreaLength;
    uint32_t expandedDataTypeAreaLength;
    uint32_t valueB;
    uint8_t reserved44[20];
};
static_assert(sizeof(NrpSymbolDownloadExtension) == 64 && offsetof(NrpSymbolDownloadExtension, valueB) == 40,
              "download extension");

// Data of the online-change operations: followed by the symbol area and the data-type area.
struct NrpAddedSymbolData
{
    uint32_t symbolCount;
    uint32_t symbolAreaLength;
    uint32_t dataTypeCount;
    uint32_t dataTypeAreaLength;
    uint8_t reserved[8];
};
static_assert(sizeof(NrpAddedSymbolData) == 24, "added symbol data");

// ---- Flags -----------------------------------------------------------------------------------

// Symbol entry flags (u16).
constexpr uint32_t NRP_SYMF_PERSISTENT = 0x1;
constexpr uint32_t NRP_SYMF_BITVALUE = 0x2;
constexpr uint32_t NRP_SYMF_REFERENCE = 0x4;
constexpr uint32_t NRP_SYMF_TYPEGUID = 0x8;
constexpr uint32_t NRP_SYMF_ITFPTR = 0x10;
constexpr uint32_t NRP_SYMF_READONLY = 0x20;
constexpr uint32_t NRP_SYMF_OBJECTPTR = 0x80;  // members and methods are reached through the pointer value
constexpr uint32_t NRP_SYMF_ATTRIBUTES = 0x1000;
constexpr uint32_t NRP_SYMF_CARRIED = 0x4000;
constexpr uint32_t NRP_SYMF_EXTENSION = 0x8000;  // extension (name list) after the attributes

// Data-type entry flags (u32); the same layout serves a type and its sub-items.
constexpr uint32_t NRP_TYPEF_MEMBERITEM = 0x2;
constexpr uint32_t NRP_TYPEF_REFERENCE = 0x4;
constexpr uint32_t NRP_TYPEF_OBJECTPTR = 0x8;
constexpr uint32_t NRP_TYPEF_BITVALUES = 0x20;
constexpr uint32_t NRP_TYPEF_PROPERTY = 0x40;
constexpr uint32_t NRP_TYPEF_TYPEGUID = 0x80;
constexpr uint32_t NRP_TYPEF_PERSISTENT = 0x100;
constexpr uint32_t NRP_TYPEF_COPYMASK = 0x200;
constexpr uint32_t NRP_TYPEF_ITFPTR = 0x400;
constexpr uint32_t NRP_TYPEF_METHODS = 0x800;
constexpr uint32_t NRP_TYPEF_ATTRIBUTES = 0x1000;
constexpr uint32_t NRP_TYPEF_ENUMINFOS = 0x2000;
constexpr uint32_t NRP_TYPEF_STATIC = 0x20000;
constexpr uint32_t NRP_TYPEF_NORESTORE = 0x80000;
constexpr uint32_t NRP_TYPEF_ANYSIZE = 0x100000;
constexpr uint32_t NRP_TYPEF_PERSISTENTTYPE = 0x200000;
constexpr uint32_t NRP_TYPEF_CARRIED = 0x400000;
constexpr uint32_t NRP_TYPEF_NAMELIST = 0x1000000;

// Method record flags.
constexpr uint32_t NRP_METHODF_STACKIMAGE = 0x1;
constexpr uint32_t NRP_METHODF_UNLOCKED = 0x2;

// Parameter record flags.
constexpr uint32_t NRP_PARAMF_IN = 0x1;
constexpr uint32_t NRP_PARAMF_OUT = 0x2;
constexpr uint32_t NRP_PARAMF_BYREF = 0x4;
constexpr uint32_t NRP_PARAMF_RETURNPTR = 0x8;
constexpr uint32_t NRP_PARAMF_BOUNDS = 0x30;  // bits 4..5: dimensions whose bounds the client sends

// ---- Symbol entry ----------------------------------------------------------------------------

namespace NrpSymbolField
{
constexpr uint32_t Length = 0, Group = 4, Offset = 8, Size = 12, DataType = 16, Flags = 20, NameLength = 24,
                   TypeLength = 26, CommentLength = 28, Name = 30;
}

inline const uint8_t* NrpBytes(const NrpSymbolEntry* e) { return reinterpret_cast<const uint8_t*>(e); }
inline uint32_t NrpSymLength(const NrpSymbolEntry* e) { return NrpGetU32(e, NrpSymbolField::Length); }
inline uint32_t NrpSymGroup(const NrpSymbolEntry* e) { return NrpGetU32(e, NrpSymbolField::Group); }
inline uint32_t NrpSymOffset(const NrpSymbolEntry* e) { return NrpGetU32(e, NrpSymbolField::Offset); }
inline uint32_t NrpSymSize(const NrpSymbolEntry* e) { return NrpGetU32(e, NrpSymbolField::Size); }
inline uint32_t NrpSymDataType(const NrpSymbolEntry* e) { return NrpGetU32(e, NrpSymbolField::DataType); }
inline uint32_t NrpSymFlags(const NrpSymbolEntry* e) { return NrpGetU16(e, NrpSymbolField::Flags); }
inline uint16_t NrpSymNameLength(const NrpSymbolEntry* e) { return NrpGetU16(e, NrpSymbolField::NameLength); }
inline uint16_t NrpSymTypeLength(const NrpSymbolEntry* e) { return NrpGetU16(e, NrpSymbolField::TypeLength); }
inline uint16_t NrpSymCommentLength(const NrpSymbolEntry* e) { return NrpGetU16(e, NrpSymbolField::CommentLength); }
inline const char* NrpSymName(const NrpSymbolEntry* e)
{
    return reinterpret_cast<const char*>(NrpBytes(e) + NrpSymbolField::Name);
}
inline const char* NrpSymTypeName(const NrpSymbolEntry* e) { return NrpSymName(e) + NrpSymNameLength(e) + 1; }
inline const char* NrpSymComment(const NrpSymbolEntry* e) { return NrpSymTypeName(e) + NrpSymTypeLength(e) + 1; }
// Bytes up to the end of the comment's terminator.
inline uint64_t NrpSymTextsEnd(const NrpSymbolEntry* e)
{
    return uint64_t{NrpSymbolField::Name} + 3 + NrpSymNameLength(e) + NrpSymTypeLength(e) + NrpSymCommentLength(e);
}
// The type GUID, or null without flag 0x8.
inline const uint8_t* NrpSymGuid(const NrpSymbolEntry* e)
{
    return (NrpSymFlags(e) & NRP_SYMF_TYPEGUID) != 0 ? NrpBytes(e) + NrpSymTextsEnd(e) : nullptr;
}
// The attribute list (its u16 count), or null without flag 0x1000.
const uint8_t* SymbolAttributes(const NrpSymbolEntry* e);
// The extension of flag 0x8000 (after the attribute list, or after texts and GUID), or null.
const uint8_t* NrpSymExtension(const NrpSymbolEntry* e);

// ---- Data-type entry -------------------------------------------------------------------------

namespace NrpTypeField
{
constexpr uint32_t Length = 0, Version = 4, Position = 8, Word12 = 12, Size = 16, Offset = 20, DataType = 24,
                   Flags = 28, NameLength = 32, TypeLength = 34, CommentLength = 36, Dims = 38, SubItems = 40,
                   Name = 42;
}

// One array dimension (8 bytes).
struct NrpArrayInfo
{
    int32_t lower;
    uint32_t count;
};
static_assert(sizeof(NrpArrayInfo) == 8, "array info");

inline const uint8_t* NrpBytes(const NrpDataTypeEntry* e) { return reinterpret_cast<const uint8_t*>(e); }
inline uint32_t NrpTypeLength(const NrpDataTypeEntry* e) { return NrpGetU32(e, NrpTypeField::Length); }
// The low half holds a sub-item's declaration position (written by the build); a non-zero upper
// half marks an interface type.
inline uint32_t NrpTypeWord8(const NrpDataTypeEntry* e) { return NrpGetU32(e, NrpTypeField::Position); }
inline uint16_t NrpTypePosition(const NrpDataTypeEntry* e) { return NrpGetU16(e, NrpTypeField::Position); }
inline uint32_t NrpTypeItemSize(const NrpDataTypeEntry* e) { return NrpGetU32(e, NrpTypeField::Size); }
inline uint32_t NrpTypeOffset(const NrpDataTypeEntry* e) { return NrpGetU32(e, NrpTypeField::Offset); }
inline uint32_t NrpTypeDataType(const NrpDataTypeEntry* e) { return NrpGetU32(e, NrpTypeField::DataType); }
inline uint32_t NrpTypeFlags(const NrpDataTypeEntry* e) { return NrpGetU32(e, NrpTypeField::Flags); }
inline uint16_t NrpTypeNameLength(const NrpDataTypeEntry* e) { return NrpGetU16(e, NrpTypeField::NameLength); }
inline uint16_t NrpTypeTypeLength(const NrpDataTypeEntry* e) { return NrpGetU16(e, NrpTypeField::TypeLength); }
inline uint16_t NrpTypeCommentLength(const NrpDataTypeEntry* e)
{
    return NrpGetU16(e, NrpTypeField::CommentLength);
}
inline uint16_t NrpTypeDims(const NrpDataTypeEntry* e) { return NrpGetU16(e, NrpTypeField::Dims); }
inline uint16_t NrpTypeSubItemCount(const NrpDataTypeEntry* e) { return NrpGetU16(e, NrpTypeField::SubItems); }
inline const char* NrpTypeName(const NrpDataTypeEntry* e)
{
    return reinterpret_cast<const char*>(NrpBytes(e) + NrpTypeField::Name);
}
inline const char* NrpTypeTypeName(const NrpDataTypeEntry* e) { return NrpTypeName(e) + NrpTypeNameLength(e) + 1; }
inline const char* NrpTypeComment(const NrpDataTypeEntry* e)
{
    return NrpTypeTypeName(e) + NrpTypeTypeLength(e) + 1;
}
inline uint64_t NrpTypeTextsEnd(const NrpDataTypeEntry* e)
{
    return uint64_t{NrpTypeField::Name} + 3 + NrpTypeNameLength(e) + NrpTypeTypeLength(e) + NrpTypeCommentLength(e);
}
inline NrpArrayInfo NrpTypeArrayInfo(const NrpDataTypeEntry* e, uint32_t dim)
{
    uint64_t at = NrpTypeTextsEnd(e) + uint64_t{dim} * sizeof(NrpArrayInfo);
    return NrpArrayInfo{NrpGetI32(e, at), NrpGetU32(e, at + 4)};
}
inline const uint8_t* NrpTypeArrayInfos(const NrpDataTypeEntry* e) { return NrpBytes(e) + NrpTypeTextsEnd(e); }
inline const NrpDataTypeEntry* NrpTypeFirstSubItem(const NrpDataTypeEntry* e)
{
    return reinterpret_cast<const NrpDataTypeEntry*>(NrpBytes(e) + NrpTypeTextsEnd(e) +
                                                     uint64_t{NrpTypeDims(e)} * sizeof(NrpArrayInfo));
}
// The entry that follows this one in its area or parent.
inline const NrpDataTypeEntry* NrpTypeNext(const NrpDataTypeEntry* e)
{
    return reinterpret_cast<const NrpDataTypeEntry*>(NrpBytes(e) + NrpTypeLength(e));
}

// The trailing parts of a data-type entry, in their order after the sub-items.
enum class NrpTypePart
{
    Guid,
    CopyMask,
    Methods,
    Attributes,
    EnumInfos,
    NameList,
};

// Start of a trailing part, or null when its flag is clear.
const uint8_t* NrpTypePartStart(const NrpDataTypeEntry* e, NrpTypePart part);
inline const uint8_t* NrpTypeGuid(const NrpDataTypeEntry* e) { return NrpTypePartStart(e, NrpTypePart::Guid); }
const uint8_t* DataTypeMethods(const NrpDataTypeEntry* e);
const uint8_t* DataTypeAttributes(const NrpDataTypeEntry* e);
const uint8_t* DataTypeEnumInfos(const NrpDataTypeEntry* e);

// Bytes of one step of an array's dimension d: its size over the element counts of dimensions
// 0 to d, zero counts skipped.
uint64_t NrpTypeStride(const NrpDataTypeEntry* e, uint16_t d);

// The index-th sub-item, method or attribute record, or null at or beyond the count.
const NrpDataTypeEntry* DataTypeSubItem(const NrpDataTypeEntry* e, uint16_t index);
const NrpMethodEntry* DataTypeMethod(const NrpDataTypeEntry* e, uint16_t index);
const uint8_t* DataTypeAttribute(const NrpDataTypeEntry* e, uint16_t index);

// Value of the attribute with the name, or null. `exactCase` compares the name with its case.
const char* NrpTypeAttributeValue(const NrpDataTypeEntry* e, const char* name, bool exactCase);

// ---- Attribute and enumeration records --------------------------------------------------------

// Attribute: byte name length, byte value length, name, NUL, value, NUL.
inline uint8_t NrpAttrNameLength(const uint8_t* a) { return a[0]; }
inline uint8_t NrpAttrValueLength(const uint8_t* a) { return a[1]; }
inline const char* NrpAttrName(const uint8_t* a) { return reinterpret_cast<const char*>(a + 2); }
inline const char* NrpAttrValue(const uint8_t* a) { return reinterpret_cast<const char*>(a + 3 + a[0]); }
inline uint64_t NrpAttrRecordLength(const uint8_t* a) { return uint64_t{a[0]} + a[1] + 4; }

// Enumeration: byte name length, name, NUL, then the value in the enclosing type's size.
inline uint64_t NrpEnumRecordLength(const uint8_t* r, uint32_t valueSize) { return uint64_t{r[0]} + 2 + valueSize; }

// ---- Method and parameter records ---------------------------------------------------------------

namespace NrpMethodField
{
constexpr uint32_t Length = 0, Slot = 8, ReturnSize = 12, ReturnAlign = 16, ReturnType = 40, Flags = 44,
                   NameLength = 48, ReturnTypeLength = 50, CommentLength = 52, ParamCount = 54, Name = 56;
}

inline uint32_t NrpMethodLength(const NrpMethodEntry* m) { return NrpGetU32(m, NrpMethodField::Length); }
inline uint32_t NrpMethodSlot(const NrpMethodEntry* m) { return NrpGetU32(m, NrpMethodField::Slot); }
inline uint32_t NrpMethodReturnSize(const NrpMethodEntry* m) { return NrpGetU32(m, NrpMethodField::ReturnSize); }
inline uint32_t NrpMethodReturnAlign(const NrpMethodEntry* m) { return NrpGetU32(m, NrpMethodField::ReturnAlign); }
inline uint32_t NrpMethodReturnType(const NrpMethodEntry* m) { return NrpGetU32(m, NrpMethodField::ReturnType); }
inline uint32_t NrpMethodFlags(const NrpMethodEntry* m) { return NrpGetU32(m, NrpMethodField::Flags); }
inline uint16_t NrpMethodNameLength(const NrpMethodEntry* m) { return NrpGetU16(m, NrpMethodField::NameLength); }
inline uint16_t NrpMethodParamCount(const NrpMethodEntry* m) { return NrpGetU16(m, NrpMethodField::ParamCount); }
inline const char* NrpMethodName(const NrpMethodEntry* m)
{
    return reinterpret_cast<const char*>(m) + NrpMethodField::Name;
}
inline const char* NrpMethodReturnTypeName(const NrpMethodEntry* m)
{
    return NrpMethodName(m) + NrpMethodNameLength(m) + 1;
}
inline uint64_t NrpMethodTextsEnd(const NrpMethodEntry* m)
{
    return uint64_t{NrpMethodField::Name} + 3 + NrpMethodNameLength(m) + NrpGetU16(m, NrpMethodField::ReturnTypeLength) +
           NrpGetU16(m, NrpMethodField::CommentLength);
}
inline const NrpMethodEntry* NrpMethodNext(const NrpMethodEntry* m)
{
    return reinterpret_cast<const NrpMethodEntry*>(reinterpret_cast<const uint8_t*>(m) + NrpMethodLength(m));
}
// The index-th parameter record, or null at or beyond the parameter count.
const NrpParameterEntry* NrpMethodParameter(const NrpMethodEntry* m, uint16_t index);

namespace NrpParamField
{
constexpr uint32_t Length = 0, Size = 4, Align = 8, DataType = 12, Flags = 16, Guid = 24, LengthParam = 40,
                   NameLength = 42, TypeLength = 44, CommentLength = 46, Name = 48;
}

inline uint32_t NrpParamLength(const NrpParameterEntry* p) { return NrpGetU32(p, NrpParamField::Length); }
inline uint32_t NrpParamSize(const NrpParameterEntry* p) { return NrpGetU32(p, NrpParamField::Size); }
inline uint32_t NrpParamAlign(const NrpParameterEntry* p) { return NrpGetU32(p, NrpParamField::Align); }
inline uint32_t NrpParamDataType(const NrpParameterEntry* p) { return NrpGetU32(p, NrpParamField::DataType); }
inline uint32_t NrpParamFlags(const NrpParameterEntry* p) { return NrpGetU32(p, NrpParamField::Flags); }
inline const uint8_t* NrpParamGuid(const NrpParameterEntry* p)
{
    return reinterpret_cast<const uint8_t*>(p) + NrpParamField::Guid;
}
inline uint16_t NrpParamLengthParam(const NrpParameterEntry* p) { return NrpGetU16(p, NrpParamField::LengthParam); }
inline const char* NrpParamName(const NrpParameterEntry* p)
{
    return reinterpret_cast<const char*>(p) + NrpParamField::Name;
}
inline const char* NrpParamTypeName(const NrpParameterEntry* p)
{
    return NrpParamName(p) + NrpGetU16(p, NrpParamField::NameLength) + 1;
}
inline const NrpParameterEntry* NrpParamNext(const NrpParameterEntry* p)
{
    return reinterpret_cast<const NrpParameterEntry*>(reinterpret_cast<const uint8_t*>(p) + NrpParamLength(p));
}

// ---- Names ---------------------------------------------------------------------------------

// Symbol, type, member and method names fold only A-Z to a-z and compare as unsigned bytes.
inline uint8_t NrpFoldName(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

// Key against record, both terminated: <0, 0, >0.
int NrpCompareNames(const char* key, const char* record);
// The key's first n characters against the whole record name: equal only when the record ends
// there; a longer record sorts after the prefix.
int NrpComparePrefix(const char* key, uint64_t n, const char* record);
// True when the text begins with the prefix, letter case included.
bool NrpStartsWith(const char* text, const char* prefix);
// The delimiters that end a name in a symbol path.
inline bool NrpIsPathDelimiter(char c) { return c == '.' || c == '[' || c == '^' || c == '#' || c == '<'; }
// Characters of the name at the text's start, up to a delimiter or the end.
uint64_t NrpPathNameLength(const char* text);
