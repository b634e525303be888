// Test side: writes symbol data byte by byte the way a programming tool does (symbol entries,
// data-type entries with their nested sub-items and trailing parts, method and parameter
// records, both download headers), computing every length, and remembers where each field it
// wrote lies so that a test can corrupt any chosen one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace NrpTest
{
using Guid16 = std::array<uint8_t, 16>;

struct ParamSpec
{
    std::string name;
    std::string type;
    uint32_t size = 0;
    uint32_t flags = 0;  // 0x1 in, 0x2 out, 0x4 by reference, 0x8 return pointer, bits 4..5 bound pairs
    uint32_t dataType = 0;
    uint32_t align = 0;
    uint16_t lengthParam = 0;
    Guid16 guid{};
    std::string comment;
};

struct MethodSpec
{
    std::string name;
    uint32_t slot = 0;
    uint32_t returnSize = 0;
    std::string returnType;
    uint32_t flags = 0;
    uint32_t returnTypeId = 0;
    uint32_t returnAlign = 0;
    std::vector<ParamSpec> params;
    std::string comment;
};

struct AttrSpec
{
    std::string name;
    std::string value;
};

struct EnumSpec
{
    std::string name;
    uint64_t value = 0;
};

struct NameRecord
{
    uint32_t version = 0;  // bits 30..0; the writer sets bit 31 on every record but the last
    std::string name;
};

struct TypeSpec
{
    std::string name;
    std::string typeName;
    uint32_t size = 0;
    uint32_t offset = 0;
    uint32_t dataType = 65;
    uint32_t flags = 0;  // part flags (0x80, 0x200, 0x800, 0x1000, 0x2000, 0x1000000) are added for present parts
    uint32_t word8 = 0;
    std::vector<std::pair<int32_t, uint32_t>> dims;  // lower bound, element count
    std::vector<TypeSpec> subItems;
    std::optional<Guid16> guid;
    std::optional<std::vector<uint8_t>> copyMask;  // size bytes
    std::vector<MethodSpec> methods;
    std::vector<AttrSpec> attributes;
    std::vector<EnumSpec> enums;
    std::vector<NameRecord> nameList;
    std::string comment;
};

struct SymbolSpec
{
    std::string name;
    std::string typeName;
    uint32_t group = 0x4040;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t dataType = 65;
    uint32_t flags = 0;  // 0x8 and 0x1000 are added for a GUID and attributes; 0x8000 for a name list
    std::optional<Guid16> guid;
    std::vector<AttrSpec> attributes;
    std::vector<NameRecord> nameList;
    std::string comment;
};

// What a recorded field is, for the corruption tests.
enum class FieldKind
{
    EntryLength,  // u32 length leading a record
    TextLength,   // u16 length of a name, type or comment
    Count,        // u16 count of dimensions, sub-items, methods, parameters, attributes, enumerations
    ByteLength,   // byte length of an attribute or enumeration name or value
    Terminator,   // the NUL after a text
};

struct Field
{
    std::string label;  // e.g. "type[2].sub[0].method[1].param[0] length"
    int area;           // 0 symbol area, 1 data-type area
    size_t offset;
    int width;
    FieldKind kind;
};

// Symbol and data-type areas as written, with their counts and the map of fields.
struct TableImage
{
    std::vector<uint8_t> symbols;
    std::vector<uint8_t> types;
    uint32_t symbolCount = 0;
    uint32_t typeCount = 0;
    std::vector<Field> fields;

    // Writes `value` into the field (little-endian, its own width).
    void Set(const Field& field, uint64_t value);
    uint64_t Get(const Field& field) const;
    const Field& Find(const std::string& label) const;
};

// Entries are written in the order given; with `sorted` they are first sorted by name the way
// the server compares names (only A-Z folded, unsigned bytes).
TableImage WriteTable(std::vector<SymbolSpec> symbols, std::vector<TypeSpec> types, bool sorted = true);

std::vector<uint8_t> WriteSymbolEntry(const SymbolSpec& symbol, std::vector<Field>* fields = nullptr,
                                      const std::string& label = "symbol");
std::vector<uint8_t> WriteTypeEntry(const TypeSpec& type, std::vector<Field>* fields = nullptr,
                                    const std::string& label = "type");

// The 64-byte header of a symbol-data Write (index group 0xF01C) with the areas behind it.
struct HeaderSpec
{
    uint8_t version = 3;
    uint16_t headerLength = 64;
    uint32_t dynamicHandles = 1000;
    uint32_t valueA = 0;
    uint32_t flags = 0;
    uint32_t expandedSymbolAreaLength = 0;
    uint32_t expandedDataTypeAreaLength = 0;
    uint32_t valueB = 0;
    std::array<uint8_t, 16> kept{};
};
std::vector<uint8_t> SymbolDataWrite(const TableImage& image, const HeaderSpec& header = HeaderSpec());

// The download form (index group 0xF00D): 24-byte header, both areas, the extension bytes.
std::vector<uint8_t> DownloadWrite(const TableImage& image, uint32_t dynamicHandles, uint32_t flags,
                                   const std::vector<uint8_t>& extension = {});

// Shorthands for the common shapes.
TypeSpec Member(const std::string& name, const std::string& typeName, uint32_t offset, uint32_t size,
                uint32_t dataType = 65, uint32_t flags = 0);
TypeSpec Struct(const std::string& name, uint32_t size, std::vector<TypeSpec> members);
TypeSpec Array(const std::string& name, const std::string& elementType, uint32_t size,
               std::vector<std::pair<int32_t, uint32_t>> dims);
TypeSpec Alias(const std::string& name, const std::string& typeName, uint32_t size, uint32_t dataType = 65);
MethodSpec Method(const std::string& name, uint32_t slot, uint32_t returnSize = 0, const std::string& returnType = "",
                  std::vector<ParamSpec> params = {}, uint32_t flags = 0);
ParamSpec Param(const std::string& name, const std::string& type, uint32_t size, uint32_t flags = 0x1,
                uint32_t dataType = 0);
SymbolSpec Symbol(const std::string& name, const std::string& typeName, uint32_t offset, uint32_t size,
                  uint32_t group = 0x4040, uint32_t flags = 0);
}  // namespace NrpTest
