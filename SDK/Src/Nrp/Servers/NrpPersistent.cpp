// The persistent image of a symbol table: one record per persistent value and per structure or
// array element on the way to one, saved from the variables, written to a stream and restored
// from one after the next download, converting values whose types changed meanwhile.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "NrpSymbolValidator.h"
#include "NrpWatchServer.h"

namespace
{
// The low ten bits of a record's flags word hold its level and the top three mark what it carries,
// so one 16-bit field at offset 8 describes both.
constexpr uint16_t REC_LEVEL_MASK = 0x3FF;
constexpr uint16_t REC_CARRIED = 0x2000;
constexpr uint16_t REC_GUID = 0x4000;
constexpr uint16_t REC_CONTAINER = 0x8000;
// A record's head has its length at 0, data size at 4, flags at 8 and name length at 10. The
// padded name follows, then the padded data, then the GUID if REC_GUID is set.
constexpr uint32_t REC_HEAD = 12;
constexpr uint32_t GUID_BYTES = 16;
constexpr uint32_t IG_HANDLE_LAYOUT = 0xF018;
constexpr uint32_t ANY_SELECTOR = 0xFFFFFFFF;
constexpr const char* POINTER_PREFIX = "POINTER TO ";
constexpr const char* REFERENCE_PREFIX = "REFERENCE TO ";

// The work area of a restore: the path, then the path length at each level.
constexpr uint32_t WORK_AREA = 900;
constexpr uint32_t PATH_CHARS = 500;
// With 900 bytes of work area and 500 for the path, 400 bytes remain, which is 200 two-byte
// entries for levels 0 to 199.
constexpr uint32_t LEVELS = (WORK_AREA - PATH_CHARS) / sizeof(uint16_t);
// The path's own state follows the work area, aligned for it.
constexpr uint32_t PATH_STATE = (WORK_AREA + 15) & ~15u;

// Room for the name, its terminator and the padding to a multiple of 4. A name of 3 characters
// takes 4 bytes, one of 4 characters takes 8, and an empty one still takes 4.
uint64_t NameBytes(uint64_t nameLength) { return (nameLength + 4) & ~uint64_t{3}; }
// Writer and reader both size the data area here, so a change of this rule alters the format of
// the image and of streams already written.
uint64_t DataBytes(uint64_t size, bool container, bool top)
{
    if (container)
        return 0;
    const uint64_t rounded = (size + 3) & ~uint64_t{3};
    // A bit symbol is recorded at level 0 with data size 0, and its value still needs a byte to
    // live in, hence the minimum of 4. Below the top, size 0 takes no room, and size 5 takes 8
    // bytes at either place.
    return top ? std::max<uint64_t>(rounded, 4) : rounded;
}

// Where the value of a record lives. The array of locations runs parallel to the records,
// containers included, so record i and location i belong together. The address is filled in only
// for the duration of a save.
struct NrpPersistentLocation
{
    uint32_t group;
    uint32_t offset;
    void* address;
};
static_assert(sizeof(NrpPersistentLocation) == 16, "persistent location");

// A record of the image or of a stream, its fields checked to lie inside its length.
struct CRecord
{
    // Points into the image or the read buffer and is not owned. The record is valid only while
    // those bytes stay in place.
    const uint8_t* bytes;
    uint32_t length;
    uint32_t dataSize;
    uint16_t flags;
    uint16_t nameLength;
    uint32_t Level() const { return flags & REC_LEVEL_MASK; }
    bool Container() const { return (flags & REC_CONTAINER) != 0; }
    const char* Name() const { return reinterpret_cast<const char*>(bytes + REC_HEAD); }
    const uint8_t* Data() const { return bytes + REC_HEAD + NameBytes(nameLength); }
    // The GUID has no offset of its own: it is found behind the padded data, so the data size,
    // container flag and level must already be read.
    const uint8_t* Guid() const
    {
        return (flags & REC_GUID) != 0 ? Data() + DataBytes(dataSize, Container(), Level() == 0) : nullptr;
    }

    // False for a record that cannot be taken: too short, a name without its terminator, or
    // data and GUID past its end.
    bool Read(const uint8_t* at, uint64_t available)
    {
        if (available < REC_HEAD)
            return false;
        // The fields are set before they are checked, because the size computation below uses
        // Container and Level, which read the flags.
        bytes = at;
        length = NrpGetU32(at, 0);
        dataSize = NrpGetU32(at, 4);
        flags = NrpGetU16(at, 8);
        nameLength = NrpGetU16(at, 10);
        if (length < REC_HEAD || length > available)
            return false;
        // Summed in 64 bits so that a large data size cannot wrap to a small sum. For a top-level
        // record with a 5-character name, 2 data bytes and a GUID it gives 12 + 8 + 4 + 16 = 40.
        // Bytes beyond that sum are accepted.
        const uint64_t needed = REC_HEAD + NameBytes(nameLength) + DataBytes(dataSize, Container(), Level() == 0) +
                                ((flags & REC_GUID) != 0 ? GUID_BYTES : 0);
        return needed <= length && bytes[REC_HEAD + nameLength] == 0;
    }
};

// Pointers and references are told by the text of the type name. The walker stops at them, so the
// data they lead to gets no records.
bool IsIndirection(const char* typeName)
{
    return NrpStartsWith(typeName, POINTER_PREFIX) || NrpStartsWith(typeName, REFERENCE_PREFIX);
}


bool SameGuid(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, GUID_BYTES) == 0; }
}  // namespace

// ---- The image: counted, then written ----------------------------------------------------------------

// Walks the records of one value: with no cursors it only counts them, so that the image is
// allocated once and written exactly as counted.
class CNrpPersistentWalker
{
public:
    CNrpPersistentWalker(CNrpWatchServerR0& server, NrpSymbolData* table) : m_server(server), m_table(table) {}

    uint64_t count = 0;
    uint64_t length = 0;
    // Write cursors, null while only counting. Both must be set together, because Record tests
    // just the first and then advances the two.
    uint8_t* records = nullptr;
    NrpPersistentLocation* locations = nullptr;

    // Adds one record to the totals and, when there are cursors, writes it. The prefix is the "."
    // of a member and is empty for symbols and array elements, so joining the names of a chain of
    // records gives the full path.
    void Record(uint32_t level, const char* prefix, const char* name, uint64_t nameLength, uint32_t dataSize,
                uint16_t flags, const uint8_t* guid, uint32_t group, uint32_t offset)
    {
        const uint64_t prefixLength = std::strlen(prefix);
        const uint64_t total = prefixLength + nameLength;
        const bool container = (flags & REC_CONTAINER) != 0;
        const uint64_t bytes = REC_HEAD + NameBytes(total) + DataBytes(dataSize, container, level == 0) +
                               (guid != nullptr ? GUID_BYTES : 0);
        ++count;
        length += bytes;
        // The totals are already updated here, so counting and writing take their sizes from the
        // same expression and cannot drift apart.
        if (records == nullptr)
            return;
        // Zeroing supplies the name's terminator, the padding and an initial value of zero. The
        // value itself is not copied here; SavePersistentImage fills it in later.
        std::memset(records, 0, size_t(bytes));
        NrpPutU32(records, 0, uint32_t(bytes));
        NrpPutU32(records, 4, container ? 0 : dataSize);
        NrpPutU16(records, 8, uint16_t((level & REC_LEVEL_MASK) | flags | (guid != nullptr ? REC_GUID : 0)));
        NrpPutU16(records, 10, uint16_t(total));
        std::memcpy(records + REC_HEAD, prefix, size_t(prefixLength));
        std::memcpy(records + REC_HEAD + prefixLength, name, size_t(nameLength));
        // The length includes the GUID as its last part, so counting back 16 bytes from the end
        // gives the same place CRecord::Guid computes from the front.
        if (guid != nullptr)
            std::memcpy(records + bytes - GUID_BYTES, guid, GUID_BYTES);
        records += bytes;
        *locations++ = NrpPersistentLocation{container ? 0 : group, container ? 0 : offset, nullptr};
    }

    // Emits the records below a value whose own record, at the given level, the caller has already
    // emitted. Arrays are tried first, then structures, and what is left is taken as another name
    // for a type. The depth limit ends chains of types that lead back to themselves.
    void Value(uint32_t level, const NrpDataTypeEntry* type, uint32_t group, uint64_t offset, uint32_t depth)
    {
        if (type == nullptr || depth > NRP_MAX_TYPE_DEPTH)
            return;
        if (NrpTypeDims(type) != 0)
        {
            char name[160] = "[";
            // All dimensions share one level, since an element's whole index, such as "[1,2]", is
            // one name.
            Elements(level + 1, name, 1, type, 0, group, offset, depth);
            return;
        }
        if (NrpTypeSubItemCount(type) != 0)
        {
            const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
            for (uint16_t i = 0; i < NrpTypeSubItemCount(type); ++i, item = NrpTypeNext(item))
            {
                const uint32_t flags = NrpTypeFlags(item);
                if ((flags & NRP_TYPEF_STATIC) != 0)
                    continue;
                // Offsets add up along the way down, so a record's location is relative to its
                // group and not to the enclosing structure.
                const uint32_t at = uint32_t(offset + NrpTypeOffset(item));
                if ((flags & NRP_TYPEF_PERSISTENT) != 0)
                {
                    const uint8_t* guid = (flags & NRP_TYPEF_TYPEGUID) != 0 ? NrpTypeGuid(item) : nullptr;
                    // An item that is persistent itself is stored whole, in one record with its
                    // full size. Its type is not walked, even if it is a structure, because the
                    // bytes are already covered.
                    Record(level + 1, ".", NrpTypeName(item), NrpTypeNameLength(item), NrpTypeItemSize(item),
                           (flags & NRP_TYPEF_CARRIED) != 0 ? REC_CARRIED : 0, guid, group, at);
                    continue;
                }
                // An item that is not persistent can still contain persistent parts, which its
                // type's flag tells. Items without that flag leave no trace in the image.
                const NrpDataTypeEntry* itemType = m_server.NrpFindDataType(NrpTypeTypeName(item), m_table);
                if (itemType != nullptr && (NrpTypeFlags(itemType) & NRP_TYPEF_PERSISTENT) != 0)
                {
                    // The container must come before its contents, as the restore builds the path
                    // of an inner record from the records before it.
                    Record(level + 1, ".", NrpTypeName(item), NrpTypeNameLength(item), 0, REC_CONTAINER, nullptr, 0, 0);
                    Value(level + 1, itemType, group, at, depth + 1);
                }
            }
            return;
        }
        if (IsIndirection(NrpTypeTypeName(type)) || NrpTypeTypeLength(type) == 0)
            return;
        const NrpDataTypeEntry* named = m_server.NrpFindDataType(NrpTypeTypeName(type), m_table);
        // A type that names itself would recurse without getting further, so it ends here. The
        // level stays the same, because another type name adds nothing to the path.
        if (named != type)
            Value(level, named, group, offset, depth + 1);
    }

    // Builds the element names one dimension per call and emits records only at the last one. For
    // bounds 0..1 and 5..6 the order is [0,5], [0,6], [1,5], [1,6]. The name buffer is shared by
    // the whole recursion and must hold 160 characters.
    void Elements(uint32_t level, char* name, uint64_t nameLength, const NrpDataTypeEntry* type, uint16_t d,
                  uint32_t group, uint64_t offset, uint32_t depth)
    {
        const NrpArrayInfo info = NrpTypeArrayInfo(type, d);
        const uint64_t stride = NrpTypeStride(type, d);
        const bool last = d + 1 == NrpTypeDims(type);
        // Looked up once for the innermost loop; the outer dimensions have no use for the element
        // type.
        const NrpDataTypeEntry* element = last ? m_server.NrpFindDataType(NrpTypeTypeName(type), m_table) : nullptr;
        for (uint32_t i = 0; i < info.count; ++i, offset += stride)
        {
            char index[24];
            // The lower bound is widened first, so that adding the index cannot overflow, and
            // bounds below zero print with their sign.
            const int n = std::snprintf(index, sizeof index, "%" PRId64 "%c", int64_t{info.lower} + i, last ? ']' : ',');
            if (nameLength + uint64_t(n) + 1 > 160)
                return;  // more dimensions than a name of the image holds
            std::memcpy(name + nameLength, index, size_t(n) + 1);
            if (last)
            {
                Record(level, "", name, nameLength + uint64_t(n), 0, REC_CONTAINER, nullptr, 0, 0);
                Value(level, element, group, offset, depth + 1);
            }
            else
            {
                Elements(level, name, nameLength + uint64_t(n), type, uint16_t(d + 1), group, offset, depth);
            }
        }
        // Takes this dimension's text off again, so the caller gets its name back as it passed it.
        name[nameLength] = 0;
    }

    // Walks the table in the order of its symbol index. The counting and the writing pass both
    // come through here and meet the same records in the same order, on which the exact allocation
    // depends.
    void Symbols()
    {
        for (uint32_t i = 0; i < m_table->symbolCount; ++i)
        {
            const NrpSymbolIndexEntry& s = m_table->symbolIndex[i];
            const NrpSymbolEntry* e = s.symbol;
            const uint32_t flags = NrpSymFlags(e);
            if ((flags & NRP_SYMF_PERSISTENT) != 0)
            {
                // A bit symbol keeps its one bit: its neighbours in the byte are not its own.
                const uint8_t* guid = (flags & NRP_SYMF_TYPEGUID) != 0 ? NrpSymGuid(e) : nullptr;
                const uint32_t size = (flags & NRP_SYMF_BITVALUE) != 0 ? 0 : NrpSymSize(e);
                Record(0, "", NrpSymName(e), NrpSymNameLength(e), size,
                       (flags & NRP_SYMF_CARRIED) != 0 ? REC_CARRIED : 0, guid, NrpSymGroup(e), NrpSymOffset(e));
            }
            else if (s.type != nullptr && (NrpTypeFlags(s.type) & NRP_TYPEF_PERSISTENT) != 0)
            {
                // The symbol is not persistent as a whole, but its type has persistent parts: a
                // container at level 0 names the symbol, and the parts follow from level 1.
                Record(0, "", NrpSymName(e), NrpSymNameLength(e), 0, REC_CONTAINER, nullptr, 0, 0);
                Value(0, s.type, NrpSymGroup(e), NrpSymOffset(e), 0);
            }
        }
    }

private:
    CNrpWatchServerR0& m_server;
    NrpSymbolData* m_table;
};

void CNrpWatchServerR0::CountPersistentParts(const NrpDataTypeEntry* type, NrpSymbolData* table, uint64_t& count,
                                             uint64_t& length)
{
    CNrpPersistentWalker walker(*this, table);
    // No cursors are set, so this only counts. Group and offset do not influence the sizes and are
    // passed as 0. The results are added to the caller's totals, which must therefore be
    // initialised.
    walker.Value(0, type, 0, 0, 0);
    count += walker.count;
    length += walker.length;
}

void CNrpWatchServerR0::CountArrayPersistentParts(const char* nameSoFar, const NrpDataTypeEntry* arrayType,
                                                  const uint8_t*, uint16_t dim, NrpSymbolData* table, uint64_t& count,
                                                  uint64_t& length)
{
    CNrpPersistentWalker walker(*this, table);
    char name[160] = {};
    const uint64_t n = std::min<uint64_t>(std::strlen(nameSoFar), sizeof name - 1);
    std::memcpy(name, nameSoFar, size_t(n));
    // A record's size depends on its level only in whether that is 0, so level 1 counts correctly
    // for elements at any depth.
    walker.Elements(1, name, n, arrayType, dim, 0, 0, 0);
    count += walker.count;
    length += walker.length;
}

// Writes at the caller's cursors and hands them back advanced, so that successive calls append.
// Nothing here checks for the end of the buffer: the room must have been counted for the same type
// beforehand.
void CNrpWatchServerR0::WritePersistentRecords(uint32_t level, const NrpDataTypeEntry* type, NrpSymbolData* table,
                                               uint32_t group, uint32_t offset, uint8_t*& records, uint8_t*& locations)
{
    CNrpPersistentWalker walker(*this, table);
    walker.records = records;
    walker.locations = reinterpret_cast<NrpPersistentLocation*>(locations);
    walker.Value(level, type, group, offset, 0);
    records = walker.records;
    locations = reinterpret_cast<uint8_t*>(walker.locations);
}

void CNrpWatchServerR0::WriteArrayPersistentRecords(uint32_t level, const char* nameSoFar,
                                                    const NrpDataTypeEntry* arrayType, const uint8_t*, uint16_t dim,
                                                    NrpSymbolData* table, uint32_t group, uint32_t offset,
                                                    uint8_t*& records, uint8_t*& locations)
{
    CNrpPersistentWalker walker(*this, table);
    walker.records = records;
    walker.locations = reinterpret_cast<NrpPersistentLocation*>(locations);
    char name[160] = {};
    const uint64_t n = std::min<uint64_t>(std::strlen(nameSoFar), sizeof name - 1);
    std::memcpy(name, nameSoFar, size_t(n));
    walker.Elements(level, name, n, arrayType, dim, group, offset, 0);
    records = walker.records;
    locations = reinterpret_cast<uint8_t*>(walker.locations);
}

// Counts, allocates once, then writes. On an empty table, an oversized image or a failed
// allocation the table's areas are left as they were, with no half-built image in them.
void CNrpWatchServerR0::BuildPersistentImage(NrpSymbolData* table)
{
    CNrpPersistentWalker counter(*this, table);
    counter.Symbols();
    NrpSymbolAreas* areas = table->areas;
    if (counter.count == 0)
        return;
    // One block holds all records and, directly behind them, the locations. Freeing the image
    // therefore frees the locations too, and they must not be freed on their own.
    const uint64_t size = counter.length + counter.count * sizeof(NrpPersistentLocation);
    if (counter.length > UINT32_MAX || counter.count > UINT32_MAX || size > UINT32_MAX)
        return;  // an image that does not fit is no image
    auto* image = static_cast<uint8_t*>(MemAllocate(uint32_t(size)));
    if (image == nullptr)
        return;
    std::memset(image, 0, size_t(size));
    CNrpPersistentWalker writer(*this, table);
    writer.records = image;
    writer.locations = reinterpret_cast<NrpPersistentLocation*>(image + counter.length);
    writer.Symbols();
    // The areas are set only after the writer has finished, so they refer to complete records.
    areas->persistentImage = image;
    areas->persistentLocations = image + counter.length;
    areas->persistentCount = uint32_t(counter.count);
    areas->persistentLength = uint32_t(counter.length);
}

// ---- Saving and writing ------------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::SavePersistentImage(uint32_t mode, void* context, void (*enter)(void*),
                                                void (*leave)(void*))
{
    // Mode 0 copies without entering, mode 1 enters once around the whole copy, and mode 2 enters
    // separately for individual values. The two callbacks and their context are demanded for any
    // mode but 0.
    if (mode != 0 && (context == nullptr || enter == nullptr || leave == nullptr))
        return NRPERR_INCOMPATIBLE;
    NrpSymbolData* t = m_pSymbolData;
    if (t == nullptr || t->areas->persistentImage == nullptr)
        return 0;
    NrpSymbolAreas* areas = t->areas;
    auto* locations = static_cast<NrpPersistentLocation*>(areas->persistentLocations);
    CRecord r{};
    uint8_t* at = areas->persistentImage;
    // A first pass looks up the addresses before anything is entered, so in mode 1 the guarded
    // stretch has only copying to do.
    for (uint32_t i = 0; i < areas->persistentCount; ++i, at += r.length)
    {
        r.Read(at, areas->persistentImage + areas->persistentLength - at);
        if (!r.Container() && locations[i].address == nullptr)
        {
            // A bit has data size 0 but occupies a byte, so at least one byte is asked for. The
            // call can change length, which is why the wanted size is kept beside it.
            uint32_t length = std::max<uint32_t>(r.dataSize, 1);
            const uint32_t wanted = length;
            void* address = NrpGetDataAddress(locations[i].group, locations[i].offset, &length);
            // An area that ends before the value does counts as no address, so that the copy below
            // cannot read past it.
            locations[i].address = address != nullptr && length >= wanted ? address : nullptr;
        }
    }
    if (mode == 1)
        enter(context);
    at = areas->persistentImage;
    for (uint32_t i = 0; i < areas->persistentCount; ++i, at += r.length)
    {
        r.Read(at, areas->persistentImage + areas->persistentLength - at);
        if (r.Container())
            continue;
        auto* data = const_cast<uint8_t*>(r.Data());
        const auto* value = static_cast<const uint8_t*>(locations[i].address);
        const uint64_t dataBytes = DataBytes(r.dataSize, false, r.Level() == 0);
        if (value == nullptr)
        {
            // A value that cannot be reached is saved as zeros, so the image does not keep a stale
            // value from an earlier save.
            std::memset(data, 0, size_t(dataBytes));
            continue;
        }
        if (r.dataSize == 0)
        {
            // For a bit the low three bits of its offset select the bit within the byte. Offset 11
            // has 11 & 7 = 3, so bit 3 is moved down and stored as 0 or 1.
            data[0] = uint8_t((value[0] >> (locations[i].offset & 7)) & 1);
        }
        else if (mode == 2 && (r.dataSize == 1 || r.dataSize == 2 || r.dataSize == 4))
        {
            // In mode 2, values of 1, 2 or 4 bytes are copied without entering, which keeps the
            // number of enter and leave calls down.
            std::memcpy(data, value, r.dataSize);
        }
        else if (mode == 2)
        {
            // Each larger or odd-sized value is guarded by itself. Other code can run between two
            // values, so mode 2 does not give one common moment for the whole image as mode 1
            // does.
            enter(context);
            std::memcpy(data, value, r.dataSize);
            leave(context);
        }
        else
        {
            std::memcpy(data, value, r.dataSize);
        }
        // The address is good for this save only. Clearing it makes the first pass of the next
        // save look it up again.
        locations[i].address = nullptr;
    }
    if (mode == 1)
        leave(context);
    return 0;
}

// Writes the count, the length and then the records as they stand; the values are those the image
// holds, as nothing is fetched from the variables here. Without a table the current one is used.
uint32_t CNrpWatchServerR0::WritePersistentImage(CDataStream* stream, NrpSymbolData* table)
{
    if (stream == nullptr)
        return NRPERR_INVALID_PARAMETER;
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    const uint32_t count = t != nullptr ? t->areas->persistentCount : 0;
    const uint32_t length = t != nullptr && t->areas->persistentImage != nullptr ? t->areas->persistentLength : 0;
    // Both numbers are written even when there is no image, so a reader finds the same eight bytes
    // of head in either case.
    stream->WriteBytes(&count, sizeof count);
    stream->WriteBytes(&length, sizeof length);
    if (length != 0)
        stream->WriteBytes(t->areas->persistentImage, length);
    return stream->GetError();
}

// Writes the type descriptions a later restore can use as its old types. The head needs count and
// length before the entries, so the table is walked twice.
uint32_t CNrpWatchServerR0::WritePersistentTypes(CDataStream* stream, NrpSymbolData* table)
{
    if (stream == nullptr)
        return NRPERR_INVALID_PARAMETER;
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    uint32_t count = 0;
    uint64_t length = 0;
    // The types that describe the image, or all of them when none is marked but the image holds records.
    const bool all = t != nullptr && t->persistentTypeCount == 0 && t->areas->persistentCount != 0;
    // Both passes ask this one test, so the head matches the entries that follow it.
    auto wanted = [&](const NrpDataTypeEntry* type) {
        return all || (NrpTypeFlags(type) & NRP_TYPEF_PERSISTENTTYPE) != 0;
    };
    for (uint32_t i = 0; t != nullptr && i < t->dataTypeCount; ++i)
    {
        if (wanted(t->typeIndex[i].type))
        {
            ++count;
            length += NrpTypeLength(t->typeIndex[i].type);
        }
    }
    const uint32_t length32 = uint32_t(length);
    stream->WriteBytes(&count, sizeof count);
    stream->WriteBytes(&length32, sizeof length32);
    for (uint32_t i = 0; t != nullptr && i < t->dataTypeCount; ++i)
    {
        if (wanted(t->typeIndex[i].type))
            stream->WriteBytes(t->typeIndex[i].type, NrpTypeLength(t->typeIndex[i].type));
    }
    return stream->GetError();
}

// ---- Restoring -------------------------------------------------------------------------------------

// The path of the record being restored, with its length at each level.
class CNrpRestorePath
{
public:
    // The buffer is borrowed, with the text at its start and the level table behind it. It must
    // outlive this object.
    explicit CNrpRestorePath(uint8_t* work) : m_path(reinterpret_cast<char*>(work)), m_levels(work + PATH_CHARS)
    {
        m_path[0] = 0;
    }
    const char* Text() const { return m_path; }
    uint32_t Length() const { return m_length; }
    uint16_t At(uint32_t level) const { return NrpGetU16(m_levels, 2 * uint64_t{level}); }
    // Remembers where the path ends at this level, so that a later record at the same or a higher
    // place can cut back to it. The level must be below LEVELS.
    void Note(uint32_t level) { NrpPutU16(m_levels, 2 * uint64_t{level}, uint16_t(m_length)); }
    void CutTo(uint32_t length)
    {
        // Only shortens: a length beyond the present one leaves the path as it is.
        m_length = std::min(length, m_length);
        m_path[m_length] = 0;
    }
    bool Append(const char* text, uint64_t n)
    {
        // One character is kept for the terminator, so the longest path has 499. A refused text
        // leaves the path unchanged.
        if (m_length + n >= PATH_CHARS)
            return false;
        std::memcpy(m_path + m_length, text, size_t(n));
        m_length += uint32_t(n);
        m_path[m_length] = 0;
        return true;
    }

private:
    char* m_path;
    uint8_t* m_levels;
    uint32_t m_length = 0;
};

namespace
{
// Finds the type a value was saved with by its GUID rather than by name, since a changed type can
// keep its name. The first match is taken, and null means no conversion is possible.
const NrpDataTypeEntry* OldTypeByGuid(const NrpSymbolData* oldTypes, const uint8_t* guid)
{
    if (oldTypes == nullptr || guid == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < oldTypes->dataTypeCount; ++i)
    {
        const NrpDataTypeEntry* type = oldTypes->typeIndex[i].type;
        if ((NrpTypeFlags(type) & NRP_TYPEF_TYPEGUID) != 0 && SameGuid(NrpTypeGuid(type), guid))
            return type;
    }
    return nullptr;
}

// The value of an enumeration's name in another enumeration's list.
bool MapEnumeration(const NrpDataTypeEntry* from, const NrpDataTypeEntry* to, const uint8_t* value, uint8_t* out)
{
    const uint32_t fromSize = NrpTypeItemSize(from);
    const uint32_t toSize = NrpTypeItemSize(to);
    const uint8_t* a = DataTypeEnumInfos(from);
    const uint8_t* b = DataTypeEnumInfos(to);
    // Eight bytes is the room the caller provides for the mapped value, so a wider enumeration is
    // turned down.
    if (a == nullptr || b == nullptr || fromSize > 8 || toSize > 8)
        return false;
    const uint8_t* r = a + 2;
    for (uint16_t i = 0; i < NrpGetU16(a, 0); ++i, r += NrpEnumRecordLength(r, fromSize))
    {
        // An entry starts with its name length, then the name and its terminator, then the value.
        // For a name of 3 characters the value starts at 3 + 2 = 5.
        if (std::memcmp(r + r[0] + 2, value, fromSize) != 0)
            continue;
        const uint8_t* q = b + 2;
        for (uint16_t j = 0; j < NrpGetU16(b, 0); ++j, q += NrpEnumRecordLength(q, toSize))
        {
            if (q[0] == r[0] && NrpCompareNames(reinterpret_cast<const char*>(q + 1), reinterpret_cast<const char*>(r + 1)) == 0)
            {
                std::memcpy(out, q + q[0] + 2, toSize);
                return true;
            }
        }
        // The first name having this value decides. If the new list lacks that name, the value is
        // not mapped, and further names for the same value are not tried.
        return false;
    }
    return false;
}
}  // namespace

// Gives the number a conversion is measured against: elements multiply, members add up, and
// anything else counts as one. An array of 3 structures with 2 simple members each gives 6. Parts
// marked as not restorable are left out, so they do not make a restore look incomplete.
uint32_t CNrpWatchServerR0::CountLeafItems(const NrpDataTypeEntry* type, uint32_t depth)
{
    if (type == nullptr || depth > NRP_MAX_TYPE_DEPTH)
        return 0;
    if (NrpTypeDims(type) != 0)
    {
        const NrpDataTypeEntry* element = NrpFindDataType(NrpTypeTypeName(type), nullptr);
        if (element == nullptr || (NrpTypeFlags(element) & NRP_TYPEF_NORESTORE) != 0)
            return 0;
        uint64_t n = CountLeafItems(element, depth + 1);
        // Limited after every dimension. Both factors then fit in 32 bits, so the 64-bit product
        // cannot overflow.
        for (uint16_t d = 0; d < NrpTypeDims(type); ++d)
            n = std::min<uint64_t>(n * NrpTypeArrayInfo(type, d).count, UINT32_MAX);
        return uint32_t(n);
    }
    if (NrpTypeSubItemCount(type) != 0)
    {
        uint64_t n = 0;
        const NrpDataTypeEntry* item = NrpTypeFirstSubItem(type);
        for (uint16_t i = 0; i < NrpTypeSubItemCount(type); ++i, item = NrpTypeNext(item))
        {
            if ((NrpTypeFlags(item) & (NRP_TYPEF_STATIC | NRP_TYPEF_NORESTORE)) != 0)
                continue;
            const NrpDataTypeEntry* itemType = NrpFindDataType(NrpTypeTypeName(item), nullptr);
            // A type that the table does not list has no parts to look into and counts as one
            // item.
            if (itemType == nullptr)
                n += 1;
            else if ((NrpTypeFlags(itemType) & NRP_TYPEF_NORESTORE) == 0)
                n += CountLeafItems(itemType, depth + 1);
        }
        return uint32_t(std::min<uint64_t>(n, UINT32_MAX));
    }
    return 1;
}

uint32_t CNrpWatchServerR0::ConvertPersistentValue(CNrpRestorePath& path, const uint8_t* guid, const uint8_t* data,
                                                   uint64_t size, NrpSymbolData* oldTypes, uint32_t depth)
{
    return ConvertOldType(path, OldTypeByGuid(oldTypes, guid), data, size, oldTypes, depth);
}

// Walks the old type's layout over the saved bytes while the path names the matching place in the
// current variables. The result is the number of leaf items written. The path is back at its
// starting length on return, so callers can go on with their next item.
uint32_t CNrpWatchServerR0::ConvertOldType(CNrpRestorePath& path, const NrpDataTypeEntry* old, const uint8_t* data,
                                           uint64_t size, NrpSymbolData* oldTypes, uint32_t depth)
{
    if (old == nullptr || depth > NRP_MAX_TYPE_DEPTH)
        return 0;
    const uint32_t base = path.Length();
    uint64_t written = 0;
    // The item the path names now: its handle, entry and type.
    auto withItem = [&](auto use) {
        uint32_t result = 0;
        const uint32_t h = NrpGetHandleByName(path.Text(), path.Length(), &result, nullptr, nullptr, 0, ANY_SELECTOR);
        // A name that no longer exists gives no handle, and its old value is dropped. The count
        // then stays lower, which turns the answer into partly restored or not found.
        if (h == 0)
            return;
        NrpHandleEntry* e = NrpIsDynamicHandle(h) ? NrpGetDynSymbolArrayEntry(h, nullptr) : nullptr;
        if (e != nullptr)
            use(h, e);
        // Released here for every use, so the functions passed in may return early without losing
        // the handle.
        NrpReleaseHandle(h, nullptr);
    };
    auto itemType = [&](const NrpHandleEntry* e) -> const NrpDataTypeEntry* {
        if (e->type == nullptr)
            return nullptr;
        // The handle's entry may describe a member instead of a type of its own. If looking up its
        // name does not lead back to the same entry, it is a member, and the type it names is
        // wanted.
        const bool subItem = NrpDataTypeByName(NrpTypeName(e->type), nullptr) != e->type;
        return subItem ? NrpFindDataType(NrpTypeTypeName(e->type), nullptr) : e->type;
    };

    if (NrpTypeDims(old) != 0)
    {
        const NrpDataTypeEntry* element = NrpFindDataType(NrpTypeTypeName(old), oldTypes);
        uint64_t total = 1;
        for (uint16_t d = 0; d < NrpTypeDims(old); ++d)
            total *= NrpTypeArrayInfo(old, d).count;
        if (element == nullptr || total == 0 || total > UINT32_MAX)
            return 0;
        // The saved bytes are divided evenly among the elements: 24 bytes for 6 elements give 4
        // each.
        const uint64_t share = size / total;
        for (uint64_t i = 0; i < total; ++i)
        {
            char index[16 * 4 + 8] = "[";
            // Turns the running number into one index per dimension. With bounds 1..2 and 0..2 and
            // i = 4, the first block is 6 / 2 = 3, giving 1 + 4 / 3 = 2 with 1 left over; the next
            // block is 1, giving 0 + 1 = 1. The name is "[2,1]".
            uint64_t rest = i;
            uint64_t block = total;
            size_t n = 1;
            for (uint16_t d = 0; d < NrpTypeDims(old) && n + 16 < sizeof index; ++d)
            {
                const NrpArrayInfo info = NrpTypeArrayInfo(old, d);
                block /= info.count;
                n += size_t(std::snprintf(index + n, sizeof index - n, "%" PRId64 "%c",
                                          int64_t{info.lower} + int64_t(rest / block),
                                          d + 1 == NrpTypeDims(old) ? ']' : ','));
                rest %= block;
            }
            // Elements are matched by their index and not by position, so after a change of bounds
            // an element keeps its value as long as its index still exists.
            if (path.Append(index, n))
                written += ConvertOldType(path, element, data + i * share, share, oldTypes, depth + 1);
            path.CutTo(base);
        }
        return uint32_t(std::min<uint64_t>(written, UINT32_MAX));
    }

    if (NrpTypeSubItemCount(old) != 0)
    {
        const NrpDataTypeEntry* member = NrpTypeFirstSubItem(old);
        for (uint16_t i = 0; i < NrpTypeSubItemCount(old); ++i, member = NrpTypeNext(member))
        {
            if ((NrpTypeFlags(member) & (NRP_TYPEF_STATIC | NRP_TYPEF_NORESTORE)) != 0)
                continue;
            const uint64_t offset = NrpTypeOffset(member);
            const uint64_t memberSize = NrpTypeItemSize(member);
            const bool oldBits = (NrpTypeFlags(member) & NRP_TYPEF_BITVALUES) != 0;
            if (!path.Append(".", 1) || !path.Append(NrpTypeName(member), NrpTypeNameLength(member)))
            {
                // The dot may have been appended before the name was refused, so the path is cut
                // back here too.
                path.CutTo(base);
                continue;
            }
            withItem([&](uint32_t h, NrpHandleEntry* e) {
                // Members are compared by GUID only if both the old and the current one carry it.
                // Otherwise the bytes are copied on the strength of the matching name.
                const bool guids = (NrpTypeFlags(member) & NRP_TYPEF_TYPEGUID) != 0 && e->type != nullptr &&
                                   (NrpTypeFlags(e->type) & NRP_TYPEF_TYPEGUID) != 0;
                if (guids && !SameGuid(NrpTypeGuid(member), NrpTypeGuid(e->type)))
                {
                    // The member's own type changed as well, so its part of the data goes through
                    // the same conversion one level deeper. The data must contain the whole
                    // member.
                    if (!oldBits && offset + memberSize <= size)
                        written += ConvertPersistentValue(path, NrpTypeGuid(member), data + offset, memberSize,
                                                          oldTypes, depth + 1);
                    return;
                }
                if ((e->type != nullptr && (NrpTypeFlags(e->type) & NRP_TYPEF_BITVALUES) != 0) || oldBits)
                {
                    // Bit members give their offset in bits, others in bytes, and both are brought
                    // to bits here. Bit offset 10 means byte 1, bit 2; byte offset 3 becomes bit
                    // 24, the lowest bit of byte 3.
                    const uint64_t bit = oldBits ? offset : offset * 8;
                    if (bit / 8 >= size)
                        return;
                    const uint8_t value = uint8_t((data[bit / 8] >> (bit & 7)) & 1);
                    NrpWriteValue(IG_HANDLE_LAYOUT, h, 1, &value);
                }
                else
                {
                    if (offset + memberSize > size)
                        return;
                    // The smaller of the two sizes limits the write, so neither the saved bytes
                    // nor the variable are overrun when the member's size changed.
                    NrpWriteValue(IG_HANDLE_LAYOUT, h, uint32_t(std::min<uint64_t>(memberSize, e->size)), data + offset);
                }
                const NrpDataTypeEntry* current = itemType(e);
                written += current != nullptr ? CountLeafItems(current, depth + 1) : 1;
            });
            path.CutTo(base);
        }
        return uint32_t(std::min<uint64_t>(written, UINT32_MAX));
    }

    withItem([&](uint32_t h, NrpHandleEntry* e) {
        const NrpDataTypeEntry* current = itemType(e);
        const char* currentName = e->type == nullptr ? nullptr
                                  : current != nullptr ? NrpTypeName(current)
                                                       : NrpTypeTypeName(e->type);
        // A simple value is taken over only if its type still has the same name. A value whose
        // type became another one is not reinterpreted and counts as not written.
        if (currentName == nullptr || NrpCompareNames(currentName, NrpTypeName(old)) != 0)
            return;
        if (current != nullptr && DataTypeEnumInfos(old) != nullptr && DataTypeEnumInfos(current) != nullptr)
        {
            uint8_t mapped[8] = {};
            // Enumeration values are carried over by name, because the numbers behind the names
            // may have moved. If Red was 1 and is now 5, a saved 1 is written as 5.
            if (NrpTypeItemSize(old) <= size && MapEnumeration(old, current, data, mapped))
            {
                NrpWriteValue(IG_HANDLE_LAYOUT, h, std::min<uint32_t>(NrpTypeItemSize(current), e->size), mapped);
                written = CountLeafItems(current, depth + 1);
            }
            return;
        }
        NrpWriteValue(IG_HANDLE_LAYOUT, h, uint32_t(std::min<uint64_t>(size, e->size)), data);
        written = current != nullptr ? CountLeafItems(current, depth + 1) : 1;
    });
    return uint32_t(written);
}

// Handles one record and keeps symbol, level and path for the next, so records must be passed in
// image order. It answers 0 for restored, 1 for partly restored, and otherwise an error code that
// RestoreRecords turns into a reason.
int32_t CNrpWatchServerR0::RestorePersistentRecord(const uint8_t* record, const NrpSymbolEntry*& symbol,
                                                   uint16_t& level, uint8_t* work, NrpSymbolData* oldTypes)
{
    CRecord r{};
    if (!r.Read(record, NrpGetU32(record, 0)))
        return int32_t(NrpErrorToHResult(NRPERR_NOT_FOUND));
    // The path object lies behind the work area, where RestoreRecords constructs it before the
    // first call.
    CNrpRestorePath& path = *reinterpret_cast<CNrpRestorePath*>(work + PATH_STATE);
    const uint32_t L = r.Level();
    const uint32_t notFound = NrpErrorToHResult(NRPERR_NOT_FOUND);
    const uint32_t notPersistent = NrpErrorToHResult(NRPERR_INVALID_STATE);
    const uint32_t incompatible = NrpErrorToHResult(NRPERR_INVALID_DATA);
    const uint64_t dataSize = r.dataSize;

    // The leaf items written by a conversion against those of the type now: all, some or none.
    auto converted = [&](uint32_t written, const NrpDataTypeEntry* type) -> int32_t {
        const uint32_t all = CountLeafItems(type, 0);
        // Nothing written is reported as not found, whatever the type's count is. With 6 leaf
        // items, writing 6 answers 0 and writing 4 answers 1.
        if (written == 0)
            return int32_t(notFound);
        return written == all ? 0 : 1;
    };

    if (L == 0)
    {
        symbol = NrpFindSymbol(r.Name(), nullptr, 0);
        // Level and path are reset before the symbol is judged, so nothing of the previous symbol
        // remains if this one is refused.
        level = 0;
        path.CutTo(0);
        if (symbol == nullptr || (NrpSymFlags(symbol) & NRP_SYMF_ITFPTR) != 0)
        {
            // A null symbol makes the records below this one answer 0 without doing anything, so a
            // missing symbol is reported once and not for each of its parts.
            symbol = nullptr;
            return int32_t(notFound);
        }
        path.Append(NrpSymName(symbol), NrpSymNameLength(symbol));
        path.Note(0);
        if (r.Container())
            return 0;
        if ((NrpSymFlags(symbol) & NRP_SYMF_PERSISTENT) == 0)
            return int32_t(notPersistent);
        const NrpDataTypeEntry* type = NrpFindDataType(NrpSymTypeName(symbol), nullptr);
        const uint8_t* symbolGuid = (NrpSymFlags(symbol) & NRP_SYMF_TYPEGUID) != 0 ? NrpSymGuid(symbol) : nullptr;
        // Conversion needs the old types and a GUID on both sides that differ. Its path already
        // holds the symbol's name, noted above.
        if (oldTypes != nullptr && r.Guid() != nullptr && symbolGuid != nullptr && !SameGuid(r.Guid(), symbolGuid))
            return converted(ConvertPersistentValue(path, r.Guid(), r.Data(), dataSize, oldTypes, 0), type);
        uint32_t length = std::max<uint32_t>(NrpSymSize(symbol), 1);
        const uint32_t wanted = length;
        auto* at = static_cast<uint8_t*>(NrpGetDataAddress(NrpSymGroup(symbol), NrpSymOffset(symbol), &length));
        if (at == nullptr || length < wanted)
            return 0;
        if (dataSize == 0)
        {
            // The bit is changed by reading and rewriting its whole byte, so the lock keeps a
            // change to a neighbouring bit from being lost. Offset 11 gives the mask 1 << 3 = 8.
            Lock();
            const uint8_t mask = uint8_t(1u << (NrpSymOffset(symbol) & 7));
            at[0] = (r.Data()[0] & 1) != 0 ? uint8_t(at[0] | mask) : uint8_t(at[0] & ~mask);
            Unlock();
            return 0;
        }
        if (type != nullptr && (NrpTypeFlags(type) & NRP_TYPEF_NORESTORE) != 0)
            return 0;
        // Base types are not listed in a table: their bytes are copied as they are.
        const uint32_t n = uint32_t(std::min<uint64_t>(dataSize, NrpSymSize(symbol)));
        Lock();
        uint32_t copied = 0;
        if (type != nullptr)
            copied = NrpCopyByLayout(type, at, r.Data(), n);
        else
            std::memcpy(at, r.Data(), n);
        Unlock();
        // What NrpCopyByLayout returned is passed on as the answer, while a plain copy leaves it
        // at 0.
        return int32_t(copied);
    }

    if (symbol == nullptr)
        return 0;
    if (L <= level)
    {
        // Goes back to the parent of the new record. After a record at level 3, one at level 2
        // cuts the path to the length noted for level 1, and its own name is appended there.
        path.CutTo(path.At(L - 1));
        level = uint16_t(L - 1);
    }
    if (L != uint32_t(level) + 1 || L >= LEVELS)
        return int32_t(notFound);  // a level skipped, or deeper than a path can note
    if (!path.Append(r.Name(), r.nameLength))
        return int32_t(notFound);
    // Noted even for a record that fails further down, since the path itself is valid and later
    // records may build on it.
    path.Note(L);
    level = uint16_t(L);
    if (r.Container())
        return 0;

    uint32_t result = 0;
    const uint32_t h = NrpGetHandleByName(path.Text(), path.Length(), &result, nullptr, nullptr, 0, ANY_SELECTOR);
    if (h == 0)
        return int32_t(notFound);
    int32_t answer = 0;
    if (NrpIsDynamicHandle(h))
    {
        NrpHandleEntry* e = NrpGetDynSymbolArrayEntry(h, nullptr);
        const NrpDataTypeEntry* item = e != nullptr ? e->type : nullptr;
        if (item == nullptr)
        {
            answer = int32_t(notFound);
        }
        else if ((NrpTypeFlags(item) & NRP_TYPEF_PERSISTENT) == 0)
        {
            answer = int32_t(notPersistent);
        }
        else if (r.Guid() != nullptr && (NrpTypeFlags(item) & NRP_TYPEF_TYPEGUID) != 0 &&
                 !SameGuid(r.Guid(), NrpTypeGuid(item)))
        {
            // Without the old types the saved bytes cannot be interpreted in the new layout, so
            // the value is refused instead of copied.
            if (oldTypes == nullptr)
                answer = int32_t(incompatible);
            else
                answer = converted(ConvertPersistentValue(path, r.Guid(), r.Data(), dataSize, oldTypes, 0),
                                   NrpFindDataType(NrpTypeTypeName(item), nullptr));
        }
        else
        {
            NrpWriteValue(IG_HANDLE_LAYOUT, h, uint32_t(std::min<uint64_t>(dataSize, e->size)), r.Data());
        }
    }
    // The branches above set the answer instead of returning, so that each of them passes this
    // release.
    NrpReleaseHandle(h, nullptr);
    return answer;
}

namespace
{
// The report of a restore: the first symbol of a kind named, the others counted.
struct CReport
{
    uint32_t count = 0;
    char* text = nullptr;
};
}  // namespace

// Reads records from the stream if there is one and from the image otherwise, and applies them one
// by one. The two counters are reset at the start. Malformed or truncated input ends the loop
// without an error, and the caller sees it only in the counters.
uint32_t CNrpWatchServerR0::RestoreRecords(CDataStream* stream, const uint8_t* image, uint32_t count, uint32_t length,
                                           NrpSymbolData* oldTypes, bool report, uint32_t& restored, uint32_t& partly)
{
    restored = 0;
    partly = 0;
    // One block for the work area and the path object behind it. The object is constructed in
    // place, so it is destroyed by hand before the block is freed.
    auto* work = static_cast<uint8_t*>(MemAllocate(PATH_STATE + sizeof(CNrpRestorePath)));
    if (work == nullptr)
        return NRPERR_NO_MEMORY;
    std::memset(work, 0, WORK_AREA);
    new (work + PATH_STATE) CNrpRestorePath(work);
    CNrpRestorePath& path = *reinterpret_cast<CNrpRestorePath*>(work + PATH_STATE);
    // Old names that no longer parse are expected here. No return lies between this call and
    // AllowParseMessages; the loop is left by break so that both are reached.
    SuppressParseMessages();

    CReport failed;
    CReport part;
    auto note = [&](CReport& kind, const char* format, const CRecord& r, const char* reason) {
        // The count goes up even if no report is wanted. Only the first of a kind gets a text,
        // which keeps a large failed restore to one message per kind.
        if (kind.count++ != 0 || !report)
            return;
        // A symbol that was not found has no path, so a top-level record is named by itself. The
        // 80 extra bytes in the size leave room for the terminator.
        const char* name = r.Level() == 0 ? r.Name() : path.Text();
        const uint64_t size = std::strlen(format) + std::strlen(name) + std::strlen(reason) + 80;
        kind.text = size <= UINT32_MAX ? static_cast<char*>(MemAllocate(uint32_t(size))) : nullptr;
        if (kind.text != nullptr)
            std::snprintf(kind.text, size_t(size), format, name, reason);
    };

    const NrpSymbolEntry* symbol = nullptr;
    uint16_t level = 0;
    uint64_t consumed = 0;
    uint8_t* buffer = nullptr;
    uint32_t bufferSize = 0;
    for (uint32_t i = 0; i < count && consumed < length; ++i)
    {
        // One record: its length first, then the rest of it.
        const uint8_t* at = nullptr;
        uint32_t recordLength = 0;
        if (stream != nullptr)
        {
            stream->ReadBytes(&recordLength, sizeof recordLength);
            if (stream->GetError() != 0 || recordLength < sizeof recordLength || recordLength > length - consumed)
                break;
            if (recordLength > bufferSize)
            {
                // The buffer only grows and serves all records. Its old content is not needed, so
                // it is freed before the larger one is allocated.
                MemFree(buffer);
                buffer = static_cast<uint8_t*>(MemAllocate(recordLength));
                bufferSize = buffer != nullptr ? recordLength : 0;
            }
            if (buffer == nullptr)
                break;
            // The length was read from the stream separately and is put back in front, so the
            // buffer holds a complete record as the image does.
            NrpPutU32(buffer, 0, recordLength);
            stream->ReadBytes(buffer + sizeof recordLength, recordLength - uint32_t(sizeof recordLength));
            if (stream->GetError() != 0)
                break;
            at = buffer;
        }
        else
        {
            if (length - consumed < sizeof recordLength)
                break;
            recordLength = NrpGetU32(image + consumed, 0);
            if (recordLength < sizeof recordLength || recordLength > length - consumed)
                break;
            at = image + consumed;
        }
        // Counted before the record is examined, so a skipped one still moves on to the next.
        consumed += recordLength;
        CRecord r{};
        if (!r.Read(at, recordLength))
            continue;  // a record that cannot be taken is skipped
        // Carried records are left out when the table's own image is applied, but are restored
        // when they come from a stream.
        if (stream == nullptr && (r.flags & REC_CARRIED) != 0)
            continue;
        const int32_t result = RestorePersistentRecord(at, symbol, level, work, oldTypes);
        if (result == 0)
            ++restored;
        else if (result == 1)
        {
            ++partly;
            note(part, "Persistent data of symbol '%s' partly restored.%s", r, "");
        }
        else
            note(failed, "Persistent data of symbol '%s' not restored.%s", r,
                 uint32_t(result) == NrpErrorToHResult(NRPERR_INVALID_DATA)    ? " Symbol type incompatible."
                 : uint32_t(result) == NrpErrorToHResult(NRPERR_INVALID_STATE) ? " Symbol not persistent anymore."
                                                                               : " Symbol not found.");
    }
    MemFree(buffer);
    path.~CNrpRestorePath();
    MemFree(work);
    AllowParseMessages();

    struct
    {
        CReport& kind;
        const char* another;
        const char* further;
    } reports[] = {{failed, " Another symbol also not restored.", " further symbols also not restored."},
                   {part, " Another symbol also partly restored.", " further symbols also partly restored."}};
    for (auto& k : reports)
    {
        if (k.kind.text == nullptr)
            continue;
        const uint64_t used = std::strlen(k.kind.text);
        char tail[80] = "";
        if (k.kind.count == 2)
            std::snprintf(tail, sizeof tail, "%s", k.another);
        else if (k.kind.count > 2)
            std::snprintf(tail, sizeof tail, " %d%s", int32_t(k.kind.count - 1), k.further);
        const uint64_t size = used + std::strlen(tail) + 1;
        auto* text = static_cast<char*>(MemAllocate(uint32_t(size)));
        if (text != nullptr)
        {
            std::memcpy(text, k.kind.text, used);
            std::memcpy(text + used, tail, std::strlen(tail) + 1);
            // Passed as an argument and not as the format, so a percent sign in a symbol name is
            // printed as it is.
            Log(NRP_LOG_WARNING, "%s", text);
            MemFree(text);
        }
        MemFree(k.kind.text);
    }
    return 0;
}

// Expects the head and records that WritePersistentImage produces. The outcome is in result: 0 for
// nothing restored, 1 for everything, 2 for a part. The return value reports only a missing
// stream, so callers must look at result.
uint32_t CNrpWatchServerR0::RestorePersistentData(CDataStream* stream, uint8_t& result, NrpSymbolData* oldTypes)
{
    result = 0;
    if (stream == nullptr)
        return NRPERR_INVALID_PARAMETER;
    uint32_t count = 0;
    uint32_t length = 0;
    stream->ReadBytes(&count, sizeof count);
    stream->ReadBytes(&length, sizeof length);
    uint32_t restored = 0;
    uint32_t partly = 0;
    if (stream->GetError() == 0 && length != 0)
        RestoreRecords(stream, nullptr, count, length, oldTypes, true, restored, partly);
    if (NrpSymbolData* t = m_pSymbolData)
    {
        // Measured against the records of the current table, not those in the stream. A table
        // without persistent records therefore gives 1 if nothing was restored, and partly
        // restored records do not count towards complete.
        if (restored == t->areas->persistentCount)
            result = 1;
        else if (restored + partly != 0)
            result = 2;
    }
    return 0;
}

// Writes the values held in the table's own image back to its variables, without messages. The
// table serves as its own old types, and the counters are not passed on. The image should have
// been filled by a save first, since it is built with zeros as values.
uint32_t CNrpWatchServerR0::ApplyPersistentImage()
{
    NrpSymbolData* t = m_pSymbolData;
    if (t == nullptr || t->areas->persistentImage == nullptr)
        return 0;
    uint32_t restored = 0;
    uint32_t partly = 0;
    RestoreRecords(nullptr, t->areas->persistentImage, t->areas->persistentCount, t->areas->persistentLength, t,
                   false, restored, partly);
    return 0;
}
