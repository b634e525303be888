/*
 * Turns plain descriptions of symbols and types into the binary areas the server reads, and notes
 * where each length, count and terminator was written so that tests can damage them. Each record
 * is built in its own CBuffer, with offsets counted from its own start, and Append shifts them
 * when the record is placed inside a larger one. WriteTable joins the records into two areas with
 * one field list, and SymbolDataWrite and DownloadWrite put one of two headers in front. Sizes and
 * flags are largely taken as given, so tests can also describe entries that contradict themselves.
 */
#include "NrpTableWriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace NrpTest
{
namespace
{
// Bytes and the fields noted in them grow together. An offset in fields counts from the start of
// this buffer, so a finished record may be moved only through Append, which corrects it.
class CBuffer
{
public:
    std::vector<uint8_t> bytes;
    std::vector<Field> fields;

    // Writes the low width bytes, lowest first, and returns where they start: 0x1234 with width 2
    // becomes 34 12. Higher bits are dropped without notice.
    size_t Put(uint64_t value, int width)
    {
        size_t at = bytes.size();
        for (int i = 0; i < width; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
        return at;
    }
    size_t U8(uint64_t v) { return Put(v, 1); }
    size_t U16(uint64_t v) { return Put(v, 2); }
    size_t U32(uint64_t v) { return Put(v, 4); }
    // Overwrites four bytes that must already be there; it does not extend the buffer.
    void Patch32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (8 * i));
    }
    // Area 0, the symbol area, is entered for each field. Fields of type records are switched to
    // area 1 once the outermost record is complete.
    void Mark(const std::string& label, size_t at, int width, FieldKind kind)
    {
        fields.push_back(Field{label, 0, at, width, kind});
    }
    size_t Counted16(const std::string& label, uint64_t v, FieldKind kind)
    {
        size_t at = U16(v);
        Mark(label, at, 2, kind);
        return at;
    }
    // The terminator is written while the argument of Mark is evaluated, so the noted offset is
    // that of the zero byte. The text's own bytes are not noted, since changing a letter leaves
    // the entry well formed.
    void Text(const std::string& label, const std::string& text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        Mark(label + " terminator", U8(0), 1, FieldKind::Terminator);
    }
    void Raw(const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
    // Appends another record's bytes and fields at the current end.
    void Append(const CBuffer& other)
    {
        // Taken before the insertion, while the end of the buffer is still the start of the new
        // record. A field at 4 in a record appended at 100 is then found at 104; a later reading
        // would add the record's own length too.
        size_t base = bytes.size();
        bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
        for (Field f : other.fields)
        {
            f.offset += base;
            fields.push_back(f);
        }
    }
    // A record led by its u32 length, patched once the contents are written.
    size_t BeginRecord(const std::string& label)
    {
        size_t at = U32(0);
        Mark(label + " length", at, 4, FieldKind::EntryLength);
        return at;
    }
    // The length counts from the record's start and so includes its own four bytes. Nested records
    // must be appended before this call, or the outer length would leave them out.
    void EndRecord(size_t at) { Patch32(at, uint32_t(bytes.size() - at)); }
};

// Writes the texts in the order of their lengths in WriteTextLengths. The two are separate because
// some records have further counts between the lengths and the texts.
void WriteTexts(CBuffer& b, const std::string& label, const std::string& name, const std::string& type,
                const std::string& comment)
{
    b.Text(label + " name", name);
    b.Text(label + " type", type);
    b.Text(label + " comment", comment);
}

// The lengths leave out the terminator: "INT" is stored as 3 but takes 4 bytes. They have 16 bits,
// so a text of 65536 characters would be given length 0.
void WriteTextLengths(CBuffer& b, const std::string& label, const std::string& name, const std::string& type,
                      const std::string& comment)
{
    b.Counted16(label + " name length", name.size(), FieldKind::TextLength);
    b.Counted16(label + " type length", type.size(), FieldKind::TextLength);
    b.Counted16(label + " comment length", comment.size(), FieldKind::TextLength);
}

// Names and values have one-byte lengths here, so both must stay below 256 characters. Callers
// leave the call out for an empty list, as the matching flag is not added then either.
void WriteAttributes(CBuffer& b, const std::string& label, const std::vector<AttrSpec>& attributes)
{
    b.Counted16(label + " attribute count", attributes.size(), FieldKind::Count);
    for (size_t i = 0; i < attributes.size(); ++i)
    {
        std::string l = label + ".attribute[" + std::to_string(i) + "]";
        b.Mark(l + " name length", b.U8(attributes[i].name.size()), 1, FieldKind::ByteLength);
        b.Mark(l + " value length", b.U8(attributes[i].value.size()), 1, FieldKind::ByteLength);
        b.Text(l + " name", attributes[i].name);
        b.Text(l + " value", attributes[i].value);
    }
}

// The list has no count. Instead the top bit of each version says that another record follows:
// versions 1 and 2 are written as 0x80000001 and 0x00000002. The version itself is cut to 31 bits
// to keep that bit free. These fields are not marked, so they are absent from the corruption test.
void WriteNameList(CBuffer& b, const std::vector<NameRecord>& list)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        uint32_t more = i + 1 < list.size() ? 0x80000000u : 0;
        b.U32((list[i].version & 0x7FFFFFFF) | more);
        b.U16(list[i].name.size());
        b.Raw(reinterpret_cast<const uint8_t*>(list[i].name.data()), list[i].name.size());
        b.U8(0);
    }
}

// The fixed part takes 48 bytes: the length, five words, the 16-byte GUID, the 16-bit length
// parameter and three text lengths. The GUID is written even when it is not set, so no flag is
// needed for it.
CBuffer ParamRecord(const ParamSpec& p, const std::string& label)
{
    CBuffer b;
    size_t start = b.BeginRecord(label);
    b.U32(p.size);
    b.U32(p.align);
    b.U32(p.dataType);
    b.U32(p.flags);
    b.U32(0);
    b.Raw(p.guid.data(), 16);
    b.U16(p.lengthParam);
    WriteTextLengths(b, label, p.name, p.type, p.comment);
    WriteTexts(b, label, p.name, p.type, p.comment);
    b.EndRecord(start);
    return b;
}

// The fixed part takes 56 bytes, with words that are written as 0 before the slot and after the
// return alignment. The parameter count comes before the texts and the parameters after them, so a
// reader must get past the texts to reach the first parameter.
CBuffer MethodRecord(const MethodSpec& m, const std::string& label)
{
    CBuffer b;
    size_t start = b.BeginRecord(label);
    b.U32(0);
    b.U32(m.slot);
    b.U32(m.returnSize);
    b.U32(m.returnAlign);
    for (int i = 0; i < 5; ++i)
        b.U32(0);
    b.U32(m.returnTypeId);
    b.U32(m.flags);
    WriteTextLengths(b, label, m.name, m.returnType, m.comment);
    b.Counted16(label + " parameter count", m.params.size(), FieldKind::Count);
    WriteTexts(b, label, m.name, m.returnType, m.comment);
    for (size_t i = 0; i < m.params.size(); ++i)
        b.Append(ParamRecord(m.params[i], label + ".param[" + std::to_string(i) + "]"));
    b.EndRecord(start);
    return b;
}

// Adds the flag of each part that is present to the flags of the description. A part flag passed
// in t.flags stays even without its part, which lets a test write an entry that claims more than
// it holds.
uint32_t TypeFlags(const TypeSpec& t)
{
    uint32_t flags = t.flags;
    if (t.guid)
        flags |= 0x80;
    if (t.copyMask)
        flags |= 0x200;
    if (!t.methods.empty())
        flags |= 0x800;
    if (!t.attributes.empty())
        flags |= 0x1000;
    if (!t.enums.empty())
        flags |= 0x2000;
    if (!t.nameList.empty())
        flags |= 0x1000000;
    return flags;
}

// Writes the fixed 42 bytes, the texts, the dimensions and the sub-items, then the optional parts
// in one fixed order. A reader finds a part by stepping over those before it, so a change of order
// here moves the others. Sub-items are whole type records, written by recursion, and their labels
// grow with the path, as in type[0].sub[1].
CBuffer TypeRecord(const TypeSpec& t, const std::string& label)
{
    CBuffer b;
    size_t start = b.BeginRecord(label);
    b.U32(1);
    b.U32(t.word8);
    b.U32(0);
    b.U32(t.size);
    b.U32(t.offset);
    b.U32(t.dataType);
    uint32_t flags = TypeFlags(t);
    b.U32(flags);
    WriteTextLengths(b, label, t.name, t.typeName, t.comment);
    b.Counted16(label + " dimension count", t.dims.size(), FieldKind::Count);
    b.Counted16(label + " sub-item count", t.subItems.size(), FieldKind::Count);
    WriteTexts(b, label, t.name, t.typeName, t.comment);
    for (const auto& dim : t.dims)
    {
        // A negative lower bound is stored in two's complement: -1 becomes 0xFFFFFFFF.
        b.U32(uint32_t(dim.first));
        b.U32(dim.second);
    }
    for (size_t i = 0; i < t.subItems.size(); ++i)
        b.Append(TypeRecord(t.subItems[i], label + ".sub[" + std::to_string(i) + "]"));
    if (t.guid)
        b.Raw(t.guid->data(), 16);
    if (t.copyMask)
    {
        // The mask is written without a length of its own, so its extent can only come from the
        // type's size. Another length would shift each part behind it, and the writer throws
        // instead.
        if (t.copyMask->size() != t.size)
            throw std::invalid_argument("copy mask of another size than the type");
        b.Raw(t.copyMask->data(), t.copyMask->size());
    }
    if (!t.methods.empty())
    {
        b.Counted16(label + " method count", t.methods.size(), FieldKind::Count);
        for (size_t i = 0; i < t.methods.size(); ++i)
            b.Append(MethodRecord(t.methods[i], label + ".method[" + std::to_string(i) + "]"));
    }
    if (!t.attributes.empty())
        WriteAttributes(b, label, t.attributes);
    if (!t.enums.empty())
    {
        b.Counted16(label + " enumeration count", t.enums.size(), FieldKind::Count);
        for (size_t i = 0; i < t.enums.size(); ++i)
        {
            std::string l = label + ".enum[" + std::to_string(i) + "]";
            b.Mark(l + " name length", b.U8(t.enums[i].name.size()), 1, FieldKind::ByteLength);
            b.Text(l + " name", t.enums[i].name);
            // Each value takes as many bytes as the type has, lowest first: 1 in a 2-byte type is
            // 01 00. From the ninth byte on zeros are written, which keeps the shift below 64
            // bits. With size 0 the name stands alone.
            for (uint32_t k = 0; k < t.size; ++k)
                b.U8(k < 8 ? uint8_t(t.enums[i].value >> (8 * k)) : 0);
        }
    }
    if (!t.nameList.empty())
        WriteNameList(b, t.nameList);
    b.EndRecord(start);
    return b;
}

// Follows the pattern of TypeRecord with a shorter fixed part of 30 bytes. The part flags differ
// from those of types: 0x8 marks the GUID, 0x1000 the attributes and 0x8000 the name list.
CBuffer SymbolRecord(const SymbolSpec& s, const std::string& label)
{
    CBuffer b;
    size_t start = b.BeginRecord(label);
    b.U32(s.group);
    b.U32(s.offset);
    b.U32(s.size);
    b.U32(s.dataType);
    uint32_t flags = s.flags;
    if (s.guid)
        flags |= 0x8;
    if (!s.attributes.empty())
        flags |= 0x1000;
    if (!s.nameList.empty())
        flags |= 0x8000;
    // Symbol flags have 16 bits in the entry, so higher bits of s.flags are lost here.
    b.U16(flags);
    b.U16(0);
    WriteTextLengths(b, label, s.name, s.typeName, s.comment);
    WriteTexts(b, label, s.name, s.typeName, s.comment);
    if (s.guid)
        b.Raw(s.guid->data(), 16);
    if (!s.attributes.empty())
        WriteAttributes(b, label, s.attributes);
    if (!s.nameList.empty())
    {
        b.U8(0x04);  // a name list follows 4 bytes on
        b.U8(0);
        b.U16(0);
        WriteNameList(b, s.nameList);
    }
    b.EndRecord(start);
    return b;
}

// The server's order of names, written independently: A-Z folded, unsigned bytes.
bool NameLess(const std::string& a, const std::string& b)
{
    // Taking the character as unsigned char makes bytes above 0x7F compare as large values, where
    // a signed char would sort them before the letters. Folding goes to lower case, so '_' stays
    // below 'a'.
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return fold(x) < fold(y); });
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
}  // namespace

// Writes exactly the field's width and drops higher bits. The checked access throws
// std::out_of_range if the field does not belong to this image, instead of writing outside the
// area.
void TableImage::Set(const Field& field, uint64_t value)
{
    std::vector<uint8_t>& area = field.area == 0 ? symbols : types;
    for (int i = 0; i < field.width; ++i)
        area.at(field.offset + i) = uint8_t(value >> (8 * i));
}

uint64_t TableImage::Get(const Field& field) const
{
    const std::vector<uint8_t>& area = field.area == 0 ? symbols : types;
    uint64_t value = 0;
    // Widened before the shift, because a byte is otherwise promoted to int, which cannot be
    // shifted by 32 bits or more.
    for (int i = 0; i < field.width; ++i)
        value |= uint64_t{area.at(field.offset + i)} << (8 * i);
    return value;
}

// Returns the first field with the label, by a linear search. The reference points into fields and
// is lost when that vector changes; an unknown label throws.
const Field& TableImage::Find(const std::string& label) const
{
    for (const Field& f : fields)
    {
        if (f.label == label)
            return f;
    }
    throw std::invalid_argument("no field " + label);
}

// The offsets handed back count from the start of this entry. Earlier contents of *fields are
// replaced, and null means that the caller does not want them.
std::vector<uint8_t> WriteSymbolEntry(const SymbolSpec& symbol, std::vector<Field>* fields, const std::string& label)
{
    CBuffer b = SymbolRecord(symbol, label);
    if (fields != nullptr)
        *fields = b.fields;
    return b.bytes;
}

std::vector<uint8_t> WriteTypeEntry(const TypeSpec& type, std::vector<Field>* fields, const std::string& label)
{
    CBuffer b = TypeRecord(type, label);
    if (fields != nullptr)
    {
        // The area is set before the copy, so the caller's fields already point to the type area.
        for (Field& f : b.fields)
            f.area = 1;
        *fields = b.fields;
    }
    return b.bytes;
}

// The lists are taken by value, so sorting leaves the caller's vectors alone. Labels are given
// after sorting: symbol[0] is the first name in order, not the first one passed in. With sorted
// false the areas keep the given order.
TableImage WriteTable(std::vector<SymbolSpec> symbols, std::vector<TypeSpec> types, bool sorted)
{
    if (sorted)
    {
        // The stable sort keeps names that differ only in case, which count as equal, in the order
        // they were given, so the image is the same on each run.
        std::stable_sort(symbols.begin(), symbols.end(),
                         [](const SymbolSpec& a, const SymbolSpec& b) { return NameLess(a.name, b.name); });
        std::stable_sort(types.begin(), types.end(),
                         [](const TypeSpec& a, const TypeSpec& b) { return NameLess(a.name, b.name); });
    }
    TableImage image;
    CBuffer symbolArea;
    for (size_t i = 0; i < symbols.size(); ++i)
        symbolArea.Append(SymbolRecord(symbols[i], "symbol[" + std::to_string(i) + "]"));
    CBuffer typeArea;
    for (size_t i = 0; i < types.size(); ++i)
        typeArea.Append(TypeRecord(types[i], "type[" + std::to_string(i) + "]"));
    for (Field& f : typeArea.fields)
        f.area = 1;
    image.symbols = std::move(symbolArea.bytes);
    image.types = std::move(typeArea.bytes);
    image.symbolCount = uint32_t(symbols.size());
    image.typeCount = uint32_t(types.size());
    image.fields = std::move(symbolArea.fields);
    image.fields.insert(image.fields.end(), typeArea.fields.begin(), typeArea.fields.end());
    return image;
}

// The fixed header takes 48 bytes: the version, a zero byte, the 16-bit header length and eleven
// words. Counts and area lengths come from the image, the rest from the description.
std::vector<uint8_t> SymbolDataWrite(const TableImage& image, const HeaderSpec& h)
{
    std::vector<uint8_t> out;
    out.push_back(h.version);
    out.push_back(0);
    out.push_back(uint8_t(h.headerLength));
    out.push_back(uint8_t(h.headerLength >> 8));
    PutU32(out, image.symbolCount);
    PutU32(out, uint32_t(image.symbols.size()));
    PutU32(out, image.typeCount);
    PutU32(out, uint32_t(image.types.size()));
    PutU32(out, h.dynamicHandles);
    PutU32(out, h.valueA);
    PutU32(out, h.flags);
    PutU32(out, h.expandedSymbolAreaLength);
    PutU32(out, h.expandedDataTypeAreaLength);
    PutU32(out, h.valueB);
    PutU32(out, 0);
    out.insert(out.end(), h.kept.begin(), h.kept.end());
    // Zeros fill the header up to its stated length: with 64 and nothing in kept, 16 are added.
    // The maximum keeps a smaller stated length from cutting off bytes already written; the header
    // then says less than it occupies.
    out.resize(std::max<size_t>(out.size(), h.headerLength), 0);
    out.insert(out.end(), image.symbols.begin(), image.symbols.end());
    out.insert(out.end(), image.types.begin(), image.types.end());
    return out;
}

// This form has a plain header of six words, 24 bytes, with no version and no length of its own.
// The extension follows the type area without a count, so only the total length shows that it is
// there.
std::vector<uint8_t> DownloadWrite(const TableImage& image, uint32_t dynamicHandles, uint32_t flags,
                                   const std::vector<uint8_t>& extension)
{
    std::vector<uint8_t> out;
    PutU32(out, image.symbolCount);
    PutU32(out, uint32_t(image.symbols.size()));
    PutU32(out, image.typeCount);
    PutU32(out, uint32_t(image.types.size()));
    PutU32(out, dynamicHandles);
    PutU32(out, flags);
    out.insert(out.end(), image.symbols.begin(), image.symbols.end());
    out.insert(out.end(), image.types.begin(), image.types.end());
    out.insert(out.end(), extension.begin(), extension.end());
    return out;
}

// Of these helpers for types, this is the one that sets an offset, which has meaning only inside a
// parent.
TypeSpec Member(const std::string& name, const std::string& typeName, uint32_t offset, uint32_t size,
                uint32_t dataType, uint32_t flags)
{
    TypeSpec t;
    t.name = name;
    t.typeName = typeName;
    t.offset = offset;
    t.size = size;
    t.dataType = dataType;
    t.flags = flags;
    return t;
}

// The size is not added up from the members, so the caller must state it. Type id and flags keep
// the defaults of TypeSpec.
TypeSpec Struct(const std::string& name, uint32_t size, std::vector<TypeSpec> members)
{
    TypeSpec t;
    t.name = name;
    t.size = size;
    t.subItems = std::move(members);
    return t;
}

// Each dimension is a pair of lower bound and element count, not of two bounds: {0, 2} has the
// elements 0 and 1. The size is stored as given and is not compared with the product of the
// counts.
TypeSpec Array(const std::string& name, const std::string& elementType, uint32_t size,
               std::vector<std::pair<int32_t, uint32_t>> dims)
{
    TypeSpec t;
    t.name = name;
    t.typeName = elementType;
    t.size = size;
    t.dims = std::move(dims);
    return t;
}

TypeSpec Alias(const std::string& name, const std::string& typeName, uint32_t size, uint32_t dataType)
{
    TypeSpec t;
    t.name = name;
    t.typeName = typeName;
    t.size = size;
    t.dataType = dataType;
    return t;
}

// Return alignment, return type id and comment are not parameters here and keep their defaults; a
// test that needs them sets them on the result.
MethodSpec Method(const std::string& name, uint32_t slot, uint32_t returnSize, const std::string& returnType,
                  std::vector<ParamSpec> params, uint32_t flags)
{
    MethodSpec m;
    m.name = name;
    m.slot = slot;
    m.returnSize = returnSize;
    m.returnType = returnType;
    m.params = std::move(params);
    m.flags = flags;
    return m;
}

ParamSpec Param(const std::string& name, const std::string& type, uint32_t size, uint32_t flags, uint32_t dataType)
{
    ParamSpec p;
    p.name = name;
    p.type = type;
    p.size = size;
    p.flags = flags;
    p.dataType = dataType;
    return p;
}

// Offset comes before size and group after both, unlike the entry, where the group is written
// first. GUID, attributes and name list are added to the result afterwards, and SymbolRecord
// derives their flags.
SymbolSpec Symbol(const std::string& name, const std::string& typeName, uint32_t offset, uint32_t size,
                  uint32_t group, uint32_t flags)
{
    SymbolSpec s;
    s.name = name;
    s.typeName = typeName;
    s.offset = offset;
    s.size = size;
    s.group = group;
    s.flags = flags;
    return s;
}
}  // namespace NrpTest
