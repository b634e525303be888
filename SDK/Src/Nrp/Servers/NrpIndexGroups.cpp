// The Read, Write and ReadWrite services by index group. Every request is answered exactly once;
// lengths and offsets from the request are checked against the data present, in 64 bits, before
// anything is read or written, and a failure releases what the request had made.
#include <cstring>
#include <initializer_list>

#include "NrpIndexGroups.h"
#include "NrpWatchServer.h"

namespace
{
// The trailing blank belongs to the prefix, so the text after a match starts directly at the name
// of the type pointed to.
constexpr char POINTER_PREFIX[] = "POINTER TO ";
constexpr char REFERENCE_PREFIX[] = "REFERENCE TO ";
constexpr uint32_t ENTRY_HEAD_AND_NULS = 33;  // the 30-byte head and three NULs
constexpr uint32_t GUID_BYTES = 16;
// What an empty request's data points at, so that no service copies from null.
const uint8_t NO_DATA[1] = {};

// The record of a static handle: 0x703 past the static handles, 0x710 without a record.
uint32_t StaticRecord(CNrpWatchServerR0& server, uint32_t handle, NrpSymbolIndexEntry*& symbol)
{
    // Cleared first, so a caller that gets an error holds null and not a stale record.
    symbol = nullptr;
    // Only the bits under the mask are the index; the handle also carries the symbol version,
    // which the callers compare themselves.
    if ((handle & NRP_HANDLE_STATIC_MASK) >= server.StaticHandleCount())
        return NRPERR_INVALID_OFFSET;
    symbol = server.StaticHandleSymbol(handle, nullptr);
    // The 0 on success lets callers write the check as an if with an initialised code: a nonzero
    // code is the answer to send.
    return symbol != nullptr ? 0u : uint32_t(NRPERR_SYMBOL_NOT_FOUND);
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A handle of a request releases itself when the request is over, answered or not.
class CRequestHandle
{
public:
    // Takes over one reference to the handle. ValuePath passes 0 here when the handle belongs to
    // the client and must outlive the request.
    CRequestHandle(CNrpWatchServerR0& server, uint32_t handle) : m_server(server), m_nHandle(handle) {}
    // Runs after the return expression of the service has been evaluated, so the response is built
    // and sent while the handle's entry is still held.
    ~CRequestHandle() { m_server.NrpReleaseHandle(m_nHandle, nullptr); }
    // A copy would release the same handle a second time.
    CRequestHandle(const CRequestHandle&) = delete;
    CRequestHandle& operator=(const CRequestHandle&) = delete;

private:
    CNrpWatchServerR0& m_server;
    uint32_t m_nHandle;
};
}  // namespace

// ---- Dispatch --------------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::ReadIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                           uint32_t length)
{
    // Answers with the code and no data, and returns what sending gave. Each use must therefore be
    // a return, or the request would be answered twice.
    auto fail = [&](uint32_t code) { return ReadResponse(source, invokeId, code, 0, nullptr); };
    switch (group)
    {
    case NRP_IG_VALUE_BY_HANDLE:
        return NrpReadByHandle(NRP_RESPONSE_READ, source, invokeId, offset, length);
    case NRP_IG_SYMBOL_VERSION:
    {
        if (!IsSymbolTableLoaded())
            return fail(NRPERR_SYMBOL_NOT_FOUND);
        // A one-byte local, so that the address handed over covers exactly the one byte that is
        // sent.
        const uint8_t version = m_nSymbolVersion;
        return ReadResponse(source, invokeId, 0, 1, &version);
    }
    case NRP_IG_SYMBOL_UPLOAD:
        return IsSymbolTableLoaded() ? SymbolUpload(source, invokeId, offset, length) : fail(NRPERR_SYMBOL_NOT_FOUND);
    case NRP_IG_TYPE_UPLOAD:
        return IsSymbolTableLoaded() ? DataTypeUpload(source, invokeId, offset, length)
                                     : fail(NRPERR_SYMBOL_NOT_FOUND);
    case NRP_IG_UPLOAD_INFO:
    case NRP_IG_UPLOAD_INFO2:
        return NrpUploadInformation(source, invokeId, group, length);
    case NRP_IG_ADDRESS_BY_HANDLE:
        return ReadAddressByHandle(source, invokeId, offset, length);
    // Answered with success and no data, whatever the offset and length.
    case 0xF013:
    case 0xF015:
        return ReadResponse(source, invokeId, 0, 0, nullptr);
    // The write and read-write dispatchers refuse these four groups with the same code.
    case NRP_IG_POINTEE:
    case NRP_IG_REFERENCED:
    case NRP_IG_POINTEE_BITS:
    case NRP_IG_REFERENCED_BITS:
        return fail(NRPERR_NOT_PERMITTED);
    // InfoByName and EntryByName report this group for properties, with offset 0. It only marks
    // the item as a property: using it as an address is refused here and in WriteIndication.
    case NRP_IG_PROPERTY:
        return fail(NRPERR_INCOMPATIBLE);
    case NRP_IG_TIME_MODE:
        return ReadTimeMode(source, invokeId, offset, length);
    case NRP_IG_WATCH_TABLE:
        return WatchTable(source, invokeId, length);
    default:
        // Groups without a case here go on to the base class, which then has the duty to answer.
        return CNrpDeviceR0::ReadIndication(source, invokeId, group, offset, length);
    }
}

uint32_t CNrpWatchServerR0::WriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                            uint32_t offset, uint32_t length, const void* data)
{
    // Checked once here, so the services below can copy up to length bytes without testing the
    // pointer again.
    if (length != 0 && data == nullptr)
        return WriteResponse(source, invokeId, NRPERR_NULL_DATA);
    if (data == nullptr)
        data = NO_DATA;
    switch (group)
    {
    case NRP_IG_VALUE_BY_HANDLE:
    case NRP_IG_VALUE_BY_HANDLE_LAYOUT:
        // NrpWriteByHandle only returns a code, so the answer is sent here; the Write services
        // called in the other cases send their own.
        return WriteResponse(source, invokeId, NrpWriteByHandle(group, offset, length, data));
    case NRP_IG_RELEASE_HANDLE:
        return WriteReleaseHandle(source, invokeId, offset, length, data);
    case NRP_IG_SYMBOL_DOWNLOAD:
        return WriteSymbolDownload(source, invokeId, length, data);
    case NRP_IG_SYMBOL_DATA:
        return WriteSymbolData(source, invokeId, length, data);
    case NRP_IG_LINK_HANDLE:
        return WriteLinkHandle(source, invokeId, offset, length, data);
    case NRP_IG_POINTEE:
    case NRP_IG_REFERENCED:
    case NRP_IG_POINTEE_BITS:
    case NRP_IG_REFERENCED_BITS:
        return WriteResponse(source, invokeId, NRPERR_NOT_PERMITTED);
    case NRP_IG_PROPERTY:
        return WriteResponse(source, invokeId, NRPERR_INCOMPATIBLE);
    case NRP_IG_TIME_MODE:
        return WriteTimeMode(source, invokeId, offset, length);
    default:
        return CNrpDeviceR0::WriteIndication(source, invokeId, group, offset, length, data);
    }
}

uint32_t CNrpWatchServerR0::ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                                uint32_t offset, uint32_t readLength, uint32_t writeLength,
                                                const void* data)
{
    // The same rule as for writes: write data that is announced but missing is refused before any
    // service sees it.
    if (writeLength != 0 && data == nullptr)
        return ReadWriteResponse(source, invokeId, NRPERR_NULL_DATA, 0, nullptr);
    if (data == nullptr)
        data = NO_DATA;
    switch (group)
    {
    case NRP_IG_HANDLE_BY_NAME:
        return HandleByName(source, invokeId, readLength, writeLength, data);
    // Both groups share one service. By name, the write data is the path; by handle, the offset is
    // the handle and the write data is the input of a call.
    case NRP_IG_VALUE_BY_NAME:
    case NRP_IG_VALUE_BY_HANDLE:
        return ValuePath(source, invokeId, group, offset, readLength, writeLength, data);
    case NRP_IG_INFO_BY_NAME:
        return InfoByName(source, invokeId, readLength, writeLength, data);
    case NRP_IG_ENTRY_BY_NAME:
        return EntryByName(source, invokeId, readLength, writeLength, data);
    case NRP_IG_TYPE_BY_NAME:
        return TypeByName(source, invokeId, readLength, writeLength, data);
    case NRP_IG_POINTEE:
    case NRP_IG_REFERENCED:
    case NRP_IG_POINTEE_BITS:
    case NRP_IG_REFERENCED_BITS:
        return ReadWriteResponse(source, invokeId, NRPERR_NOT_PERMITTED, 0, nullptr);
    case NRP_IG_JSON:
    {
        // A result of 0: the service has answered.
        const uint32_t result = JsonRequest(source, invokeId, group, offset, readLength, writeLength, data);
        return result == 0 ? 0 : ReadWriteResponse(source, invokeId, result, 0, nullptr);
    }
    case NRP_IG_SUM_READ:
    case NRP_IG_SUM_READ_LEN:
        return SumRead(source, invokeId, group, offset, readLength, writeLength, data);
    case NRP_IG_CLIENT_HAS_WATCH:
        return ClientHasWatch(source, invokeId, writeLength, data);
    default:
        return CNrpDeviceR0::ReadWriteIndication(source, invokeId, group, offset, readLength, writeLength, data);
    }
}

// ---- Handles -----------------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::HandleOfRequestPath(uint32_t length, const void* data, uint32_t& handle)
{
    // The caller owns the handle returned here. HandleByName passes it on to the client, while
    // ValuePath, InfoByName and EntryByName wrap it in a CRequestHandle. On failure there is
    // nothing to release.
    handle = 0;
    if (!IsSymbolTableLoaded())
        return NRPERR_SYMBOL_NOT_FOUND;
    uint32_t result = 0;
    handle = NrpGetHandleByName(static_cast<const char*>(data), length, &result, nullptr, nullptr, 0, 0xFFFFFFFF);
    // Some paths find nothing without a code; no handle is never a success.
    if (handle == 0 && result == 0)
        result = NRPERR_SYMBOL_NOT_FOUND;
    return result;
}

// ---- Read ----------------------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::ReadAddressByHandle(const OvmAddr* requester, uint32_t invokeId, uint32_t handle,
                                                uint32_t)
{
    // The requested length is the unnamed parameter: it is not looked at, and a successful answer
    // has 8 bytes.
    auto fail = [&](uint32_t code) { return ReadResponse(requester, invokeId, code, 0, nullptr); };
    NrpSymbolIndexEntry* symbol = nullptr;
    NrpHandleEntry* entry = nullptr;
    // Depending on the kind of handle, one of the two is used below: symbol for a static handle,
    // entry for a dynamic one.
    if (uint32_t r = NrpCheckHandle(handle, symbol, entry))
        return fail(r);
    // A cached address serves every later copy: it is asked for the whole item.
    void* address = nullptr;
    if (!NrpIsDynamicHandle(handle))
    {
        address = symbol->address;
        if (address == nullptr)
        {
            // The size of the whole symbol is passed, not the client's length, because the result
            // is stored in the symbol and used again by requests of other lengths.
            uint32_t size = NrpSymSize(symbol->symbol);
            symbol->address = address = NrpGetDataAddress(NrpSymGroup(symbol->symbol), NrpSymOffset(symbol->symbol), &size);
        }
        if (address == nullptr)
            return fail(NRPERR_INVALID_DATA);
    }
    else if (entry->next == nullptr)
    {
        address = entry->dataAddress;
        if (address == nullptr)
        {
            uint32_t size = entry->size;
            entry->dataAddress = address = NrpGetDataAddress(entry->group, entry->offset, &size);
        }
        if (address == nullptr)
            return fail(NRPERR_NOT_PERMITTED);
    }
    else
    {
        // With a chain nothing is stored: the pointers on the way can change between two requests,
        // so the address is worked out again each time.
        uint32_t size = entry->size;
        address = NrpGetDataAddress(entry->group, entry->offset, &size);
        if (address == nullptr)
            return fail(NRPERR_INVALID_DATA);
        uint32_t steps = 0;
        // Each link reads the pointer at the current address and adds its own offset. If the base
        // 0x1000 holds 0x5000 and the first link has offset 8, the address is 0x5008; a second
        // link would read its pointer there. The step limit ends the walk even if the chain were
        // circular.
        for (NrpHandleEntry* link = entry->next; link != nullptr && steps < NRP_MAX_CHAIN; link = link->next, ++steps)
        {
            uint8_t* pointer = nullptr;
            // Copied bytewise, since the address need not be aligned for a pointer.
            std::memcpy(&pointer, address, sizeof pointer);
            // A null pointer has to stop the walk here: with an offset added it would no longer
            // look like null.
            if (pointer == nullptr)
                return fail(NRPERR_NOT_PERMITTED);
            address = pointer + link->offset;
        }
        if (address == nullptr)
            return fail(NRPERR_NOT_PERMITTED);
    }
    // Widened to 64 bits, so the answer has the same size whatever the size of a pointer on the
    // platform.
    const uint64_t answer = reinterpret_cast<uintptr_t>(address);
    return ReadResponse(requester, invokeId, 0, sizeof answer, &answer);
}

// ---- Write ---------------------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::WriteReleaseHandle(const OvmAddr* requester, uint32_t invokeId, uint32_t offset,
                                               uint32_t length, const void* data)
{
    // The handle comes in one of two ways: as the offset with no data, or as exactly 4 bytes of
    // data, which then take precedence over the offset. Other lengths are refused.
    uint32_t handle = offset;
    if (length == 4)
        handle = NrpGetU32(data, 0);
    else if (length != 0)
        return WriteResponse(requester, invokeId, NRPERR_SIZE);
    // A handle made under another symbol version may have an index that now belongs to something
    // else, so it is refused before it can release a foreign entry.
    if (NrpHandleVersion(handle) != m_nSymbolVersion)
        return WriteResponse(requester, invokeId, NRPERR_SYMBOL_VERSION_INVALID);
    return WriteResponse(requester, invokeId, NrpReleaseHandle(handle, nullptr));
}

uint32_t CNrpWatchServerR0::InstallTable(const OvmAddr* requester, uint32_t invokeId, NrpSymbolData* table)
{
    // Both forms of download end here, with the table straight from their allocation call, so null
    // means that the allocation gave nothing. This method owns the table from here on and sends
    // the one answer.
    if (table == nullptr)
        return WriteResponse(requester, invokeId, NRPERR_NO_MEMORY);
    const uint32_t result = NrpSymbolDownload2(table);
    // A table the download did not take is given back.
    FreeSymbolData(table);
    return WriteResponse(requester, invokeId, result);
}

uint32_t CNrpWatchServerR0::WriteSymbolDownload(const OvmAddr* requester, uint32_t invokeId, uint32_t length,
                                                const void* data)
{
    // Held in 64 bits, which makes the whole sum below a 64-bit one.
    constexpr uint64_t HEAD = sizeof(NrpSymbolDownloadHeader);
    if (length < HEAD)
        return WriteResponse(requester, invokeId, NRPERR_INVALID_DATA);
    NrpSymbolDownloadHeader header;
    std::memcpy(&header, data, sizeof header);
    // The two area lengths come from the request. With 0xFFFFFFF0 and 0x20 a 32-bit sum would wrap
    // to 0x10 and pass the check; in 64 bits it stays larger than length and is refused.
    const uint64_t areas = HEAD + uint64_t{header.symbolAreaLength} + header.dataTypeAreaLength;
    if (areas > length)
        return WriteResponse(requester, invokeId, NRPERR_NO_MEMORY);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The data is laid out as header, symbol area, data type area and an optional rest. The check
    // above keeps this difference from going below zero, and a rest of 0 is passed on as a null
    // pointer.
    const uint32_t rest = uint32_t(length - areas);
    return InstallTable(requester, invokeId,
                        AllocSymbolDataFromDownload(&header, bytes + HEAD, bytes + HEAD + header.symbolAreaLength, rest,
                                                    rest != 0 ? bytes + areas : nullptr));
}

uint32_t CNrpWatchServerR0::WriteSymbolData(const OvmAddr* requester, uint32_t invokeId, uint32_t length,
                                            const void* data)
{
    if (length < sizeof(NrpSymbolDataHeader))
        return WriteResponse(requester, invokeId, NRPERR_SIZE);
    NrpSymbolDataHeader header;
    std::memcpy(&header, data, sizeof header);
    // The versions are tested before the lengths, because the other header fields are only used
    // for these two layouts.
    if (header.version != 3 && header.version != 4)
        return WriteResponse(requester, invokeId, NRPERR_INVALID_DATA);
    // Unlike in WriteSymbolDownload, the parts must fill the request exactly, with no rest. The
    // header's own length field is counted and not the size of the struct, so the symbol area
    // starts where the sender says.
    const uint64_t total = uint64_t{header.headerLength} + header.symbolAreaLength + header.dataTypeAreaLength;
    if (total != length)
        return WriteResponse(requester, invokeId, NRPERR_SIZE);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint8_t* symbols = bytes + header.headerLength;
    return InstallTable(requester, invokeId, AllocSymbolData(&header, symbols, symbols + header.symbolAreaLength));
}

uint32_t CNrpWatchServerR0::WriteLinkHandle(const OvmAddr* requester, uint32_t invokeId, uint32_t offset,
                                            uint32_t length, const void* data)
{
    auto answer = [&](uint32_t code) { return WriteResponse(requester, invokeId, code); };
    if (!IsSymbolTableLoaded())
        return answer(NRPERR_SYMBOL_NOT_FOUND);
    // The offset is the handle of the link symbol; the data holds the handle it shall point to.
    // All checks of both come before the first change, so a refused request leaves the old link in
    // place.
    if (NrpHandleVersion(offset) != m_nSymbolVersion)
        return answer(NRPERR_SYMBOL_VERSION_INVALID);
    // Link symbols always have static handles.
    if (NrpIsDynamicHandle(offset))
        return answer(NRPERR_INVALID_GROUP);
    NrpSymbolIndexEntry* link = nullptr;
    if (uint32_t r = StaticRecord(*this, offset, link))
        return answer(r);
    // Only symbols of this group are links, so linkedHandle is not set on an ordinary variable.
    if (NrpSymGroup(link->symbol) != NRP_IG_LINK_SYMBOL)
        return answer(NRPERR_INVALID_GROUP);
    if (length != 4)
        return answer(NRPERR_SIZE);
    const uint32_t linked = NrpGetU32(data, 0);
    // A linked handle of 0 is valid and removes the link: it skips the checks and is stored like
    // any other.
    if (linked != 0)
    {
        // The version of offset has already been found current, so this also ties the linked
        // handle to the current table.
        if (NrpHandleVersion(linked) != NrpHandleVersion(offset))
            return answer(NRPERR_SYMBOL_VERSION_INVALID);
        if (NrpIsDynamicHandle(linked))
        {
            NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(linked, nullptr);
            if (entry == nullptr || entry->count == 0)
                return answer(NRPERR_SYMBOL_NOT_ACTIVE);
            // The link holds a count of its own, so the entry stays in use when the client
            // releases its handle. The count is given back when the link is replaced.
            ++entry->count;
        }
        else
        {
            // A static handle has no count to raise; it is enough that its record exists.
            NrpSymbolIndexEntry* target = nullptr;
            if (uint32_t r = StaticRecord(*this, linked, target))
                return answer(r);
        }
    }
    // The link held before lets go of its handle, whatever replaces it.
    const uint32_t old = link->linkedHandle;
    link->linkedHandle = linked;
    NrpReleaseHandle(old, nullptr);
    return answer(0);
}

// ---- ReadWrite -------------------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::HandleByName(const OvmAddr* requester, uint32_t invokeId, uint32_t readLength,
                                         uint32_t writeLength, const void* data)
{
    auto fail = [&](uint32_t code) { return ReadWriteResponse(requester, invokeId, code, 0, nullptr); };
    // Tested before the lookup, so a request that cannot take the handle does not create one.
    if (readLength < 4)
        return fail(NRPERR_SIZE);
    uint32_t handle = 0;
    if (uint32_t r = HandleOfRequestPath(writeLength, data, handle))
        return fail(r);
    const NrpSymbolIndexEntry* symbol = nullptr;
    // The read length chooses the answer: exactly 4 gets the bare handle, more asks for the type
    // description as well. If no symbol can be found for the longer form, the handle alone is
    // sent.
    if (readLength != 4)
    {
        if (NrpIsDynamicHandle(handle))
        {
            NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(handle, nullptr);
            symbol = entry != nullptr ? entry->symbol : nullptr;
        }
        else
            symbol = StaticHandleSymbol(handle, nullptr);
    }
    if (symbol == nullptr)
        return ReadWriteResponse(requester, invokeId, 0, 4, &handle);

    // Name, size and name length are taken from the same record, either the data type or, if that
    // is unknown, the symbol. Mixing the two would let the length disagree with the name that is
    // copied.
    const NrpDataTypeEntry* type = NrpFindDataType(NrpSymTypeName(symbol->symbol), nullptr);
    const char* name = type != nullptr ? NrpTypeName(type) : NrpSymTypeName(symbol->symbol);
    const uint32_t size = type != nullptr ? NrpTypeItemSize(type) : NrpSymSize(symbol->symbol);
    const uint16_t nameLength = type != nullptr ? NrpTypeNameLength(type) : NrpSymTypeLength(symbol->symbol);
    // The 15 bytes are handle, size and a zero word of 4 bytes each, the 2-byte name length and
    // the closing NUL. For the type name INT the answer has 18 bytes.
    const uint32_t answer = 15u + nameLength;
    if (readLength < answer)
    {
        // The client does not learn the handle from a failed request and so could not release it;
        // it has to be given back here, and again if the allocation fails.
        NrpReleaseHandle(handle, nullptr);
        return fail(NRPERR_SIZE);
    }
    NrpResponseBlock* block = NrpAllocResponse(answer);
    if (block == nullptr)
    {
        NrpReleaseHandle(handle, nullptr);
        return fail(NRPERR_NO_MEMORY);
    }
    uint8_t* out = block->Data();
    NrpPutU32(out, 0, handle);
    NrpPutU32(out, 4, size);
    NrpPutU32(out, 8, 0);
    NrpPutU16(out, 12, nameLength);
    std::memcpy(out + 14, name, nameLength);
    // The copy above takes only the characters of the name, so the NUL is set separately.
    out[14 + nameLength] = 0;
    return NrpSendResponse(NRP_RESPONSE_READWRITE, requester, invokeId, block);
}

uint32_t CNrpWatchServerR0::ValuePath(const OvmAddr* requester, uint32_t invokeId, uint32_t group, uint32_t offset,
                                      uint32_t readLength, uint32_t writeLength, const void* data)
{
    auto fail = [&](uint32_t code) { return ReadWriteResponse(requester, invokeId, code, 0, nullptr); };
    const bool byName = group == NRP_IG_VALUE_BY_NAME;
    if (!IsSymbolTableLoaded())
        return fail(NRPERR_SYMBOL_NOT_FOUND);
    uint32_t handle = offset;
    if (byName)
    {
        // On failure no handle exists, which is why returning before the release guard is set up
        // loses nothing.
        if (uint32_t r = HandleOfRequestPath(writeLength, data, handle))
            return fail(r);
        writeLength = 0;  // the value path of a name has no input
        data = nullptr;
    }
    // The name's handle lives for this request only.
    CRequestHandle release(*this, byName ? handle : 0);
    // Matters for a handle from the client, which may stem from an earlier table.
    if (NrpHandleVersion(handle) != m_nSymbolVersion)
        return fail(NRPERR_SYMBOL_VERSION_INVALID);
    // A static handle stands for a plain value without a call behind it. By name the request is
    // then a simple read; by handle, a read-write has nothing to run and is refused.
    if (!NrpIsDynamicHandle(handle))
    {
        if (!byName)
            return fail(NRPERR_SYMBOL_NOT_FOUND);
        return NrpReadByHandle(NRP_RESPONSE_READWRITE, requester, invokeId, handle, readLength);
    }
    NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(handle, nullptr);
    // An entry with a count of 0 is no longer held by anyone, so its contents are not used.
    if (entry == nullptr || entry->count == 0)
        return fail(NRPERR_SYMBOL_NOT_FOUND);
    if (entry->symbol == nullptr)
        return fail(NRPERR_SYMBOL_NOT_ACTIVE);
    // The call below gets copies, so entry and readLength keep their values; the choice of the
    // call and the size of the block depend on them.
    NrpHandleEntry* last = entry;
    void* address = entry->dataAddress;
    uint32_t length = readLength;
    uint32_t size = entry->size;
    if (uint32_t r = NrpResolveHandleData(last, address, length, size))
        return fail(r);
    // Without a memory address the value is fetched through its index group and offset, with the
    // member offset added.
    if (address == nullptr)
    {
        NrpResponseBlock* block = NrpAllocResponse(readLength);
        if (block == nullptr)
            return fail(NRPERR_NO_MEMORY);
        uint32_t delivered = readLength;
        block->result = NrpReadValue(entry->group, entry->offset + entry->memberOffset, &delivered, block->Data());
        // The block is only ever shortened. If 80 bytes were asked for and 12 delivered, 12 are
        // sent; a larger delivered count leaves the length as allocated.
        if (block->result == 0 && delivered < block->length)
            block->length = delivered;
        return NrpSendResponse(NRP_RESPONSE_READWRITE, requester, invokeId, block);
    }
    // The item is data, not a method or property. By name it is read like a static one; by handle
    // there is nothing to call.
    if ((entry->flags & NRP_ENTRY_CALLS) == 0)
    {
        if (!byName)
            return fail(NRPERR_SYNTAX);
        return NrpReadByHandle(NRP_RESPONSE_READWRITE, requester, invokeId, handle, readLength);
    }

    // A call: which one the lengths choose.
    const bool property = (entry->flags & NRP_ENTRY_PROPERTY) != 0;
    const NrpMethodEntry* method = nullptr;
    bool output = true;
    if (!property)
        method = entry->method;
    else if (readLength == 0 && entry->second.setter != nullptr)
    {
        method = entry->second.setter;
        output = false;
    }
    else if (writeLength == 0 && entry->method != nullptr)
        method = entry->method;
    // Only getters reach a read-only symbol.
    const bool readOnly = (NrpSymFlags(entry->symbol->symbol) & NRP_SYMF_READONLY) != 0;
    // Methods are refused along with setters, since a method could change the symbol it is called
    // on.
    if (readOnly && (!property || !output))
        return fail(NRPERR_ACCESS_DENIED);
    // Allocated before the lock is taken, so the failure path has nothing to unlock.
    NrpResponseBlock* block = NrpAllocResponse(readLength);
    if (block == nullptr)
        return fail(NRPERR_NO_MEMORY);
    bool locked = true;
    Lock();
    // For such entries the address is that of a pointer to the object. It is followed under the
    // lock and just before the call, so the call gets the object the pointer names at that moment.
    if (address != nullptr && (entry->flags & NRP_ENTRY_OBJECTPTR) != 0)
        std::memcpy(&address, address, sizeof address);
    void* context = NrpGetMethodContext();
    IHcUnknown* holder = nullptr;
    // The cast can leave a reference in holder. It must be kept until the method has returned,
    // hence the release at the very end.
    if (entry->interfaceType != nullptr)
        address = NrpResolveInterfaceCast(context, entry, address, &holder);
    if (method == nullptr)
        block->result = NRPERR_SIZE;
    else
    {
        // Methods with this flag run without the server's lock. The local remembers that, so the
        // lock is not given back a second time after the response.
        if ((NrpMethodFlags(method) & NRP_METHODF_UNLOCKED) != 0)
        {
            Unlock();
            locked = false;
        }
        // A setter gets no output buffer, and a delivered length of 0 to match.
        uint32_t delivered = output ? readLength : 0;
        block->result = NrpCallMethod(method, address, writeLength, data, &delivered, output ? block->Data() : nullptr,
                                      context, 0, 0);
        // The method reports its own length, which is not taken beyond the block: with a read
        // length of 16 and a report of 100, 16 bytes are sent.
        block->length = delivered <= readLength ? delivered : readLength;
    }
    const uint32_t sent = NrpSendResponse(NRP_RESPONSE_READWRITE, requester, invokeId, block);
    if (locked)
        Unlock();
    // Released after the lock, since dropping the last reference may run code of the object.
    HcReleaseAndClear(holder);
    return sent;
}

uint32_t CNrpWatchServerR0::InfoByName(const OvmAddr* requester, uint32_t invokeId, uint32_t readLength,
                                       uint32_t writeLength, const void* data)
{
    auto fail = [&](uint32_t code) { return ReadWriteResponse(requester, invokeId, code, 0, nullptr); };
    uint32_t handle = 0;
    if (uint32_t r = HandleOfRequestPath(writeLength, data, handle))
        return fail(r);
    // Declared after the lookup has succeeded, so every return below gives the handle back.
    CRequestHandle release(*this, handle);
    // The answer is three 32-bit words, 12 bytes: group, offset and size.
    uint32_t info[3];
    if (NrpIsDynamicHandle(handle))
    {
        NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(handle, nullptr);
        if (entry == nullptr || entry->count == 0)
            return fail(NRPERR_SYMBOL_NOT_FOUND);
        // The three words have no place for a member offset or a method, so such an item is
        // refused instead of being described by a wrong address.
        if (entry->memberOffset != 0 || entry->method != nullptr)
            return fail(NRPERR_INCOMPATIBLE);
        if (readLength < sizeof info)
            return fail(NRPERR_SIZE);
        // With a dereference chain, the last link describes the item the path really names;
        // without one, last stays at the entry itself.
        const NrpHandleEntry* last = entry;
        for (uint32_t steps = 0; last->next != nullptr && steps < NRP_MAX_CHAIN; ++steps)
            last = last->next;
        // A property has no address, so it gets the marker group and offset 0, while its size is
        // still reported.
        const bool property = (last->flags & NRP_ENTRY_PROPERTY) != 0;
        info[0] = property ? NRP_IG_PROPERTY : last->group;
        info[1] = property ? 0 : last->offset;
        info[2] = last->size;
    }
    else
    {
        NrpSymbolIndexEntry* symbol = nullptr;
        if (uint32_t r = StaticRecord(*this, handle, symbol))
            return fail(r);
        if (readLength < sizeof info)
            return fail(NRPERR_SIZE);
        info[0] = NrpSymGroup(symbol->symbol);
        info[1] = NrpSymOffset(symbol->symbol);
        info[2] = NrpSymSize(symbol->symbol);
    }
    return ReadWriteResponse(requester, invokeId, 0, sizeof info, info);
}

uint32_t CNrpWatchServerR0::TypeByName(const OvmAddr* requester, uint32_t invokeId, uint32_t readLength,
                                       uint32_t writeLength, const void* data)
{
    auto fail = [&](uint32_t code) { return ReadWriteResponse(requester, invokeId, code, 0, nullptr); };
    if (!IsSymbolTableLoaded())
        return fail(NRPERR_SYMBOL_NOT_FOUND);
    // One character is kept for the NUL: with a limit of 500, the longest name taken has 499
    // characters.
    if (writeLength >= NRP_TYPE_NAME_CHARS)
        return fail(NRPERR_INVALID_DATA);
    char name[NRP_TYPE_NAME_CHARS];
    if (writeLength != 0)
        std::memcpy(name, data, writeLength);
    // The name in the request need not end in a NUL, and the lookup needs one. With no data this
    // makes an empty string.
    name[writeLength] = 0;
    const NrpDataTypeEntry* type = NrpFindDataType(name, nullptr);
    if (type == nullptr)
        return fail(NRPERR_SYMBOL_NOT_FOUND);
    const uint32_t length = NrpTypeLength(type);
    // A read length of exactly 4 asks only for the size of the record, so that a client can come
    // back with a buffer that fits.
    if (readLength == 4)
        return ReadWriteResponse(requester, invokeId, 0, 4, &length);
    // A buffer that is too small is refused here, while EntryByName cuts its answer to the read
    // length.
    if (readLength < length)
        return fail(NRPERR_SIZE);
    return ReadWriteResponse(requester, invokeId, 0, length, type);
}

uint32_t CNrpWatchServerR0::EntryByName(const OvmAddr* requester, uint32_t invokeId, uint32_t readLength,
                                        uint32_t writeLength, const void* data)
{
    auto fail = [&](uint32_t code) { return ReadWriteResponse(requester, invokeId, code, 0, nullptr); };
    uint32_t handle = 0;
    if (uint32_t r = HandleOfRequestPath(writeLength, data, handle))
        return fail(r);
    CRequestHandle release(*this, handle);
    if (!NrpIsDynamicHandle(handle))
    {
        NrpSymbolIndexEntry* symbol = nullptr;
        if (uint32_t r = StaticRecord(*this, handle, symbol))
            return fail(r);
        // The symbol's record in the table already has the layout of the answer and is sent as it
        // stands, cut to the read length if need be.
        const uint32_t length = NrpSymLength(symbol->symbol);
        return ReadWriteResponse(requester, invokeId, 0, length < readLength ? length : readLength, symbol->symbol);
    }
    NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(handle, nullptr);
    if (entry == nullptr || entry->count == 0 || entry->symbol == nullptr)
        return fail(NRPERR_SYMBOL_NOT_FOUND);
    // A member offset cannot be expressed in a symbol record, so it is refused as in InfoByName.
    if (entry->memberOffset != 0)
        return fail(NRPERR_INCOMPATIBLE);

    // What the entry describes: the item, or what its dereference chain reaches.
    uint32_t group = 0, offset = 0, size = 0, dataType = 0;
    uint16_t flags = 0;
    const NrpDataTypeEntry* type = nullptr;
    const char* typeText = nullptr;
    const char* rootName = nullptr;  // the pointer form: the symbol's name stands for the item
    char pointerMark = 0;
    // Replaces type, text and flags together, so that after a walk along the chain only the last
    // type counts. For a member item the name is that of the member, so the text is taken from its
    // type name instead.
    auto takeType = [&](const NrpDataTypeEntry* t) {
        type = t;
        dataType = NrpTypeDataType(t);
        typeText = (NrpTypeFlags(t) & NRP_TYPEF_MEMBERITEM) != 0 ? NrpTypeTypeName(t) : NrpTypeName(t);
        flags = (NrpTypeFlags(t) & NRP_TYPEF_PERSISTENT) != 0 ? uint16_t(NRP_SYMF_PERSISTENT) : uint16_t(0);
    };
    // The same rule as in InfoByName: a property is reported under the marker group with offset 0.
    auto takeAddress = [&](const NrpHandleEntry* e) {
        const bool property = (e->flags & NRP_ENTRY_PROPERTY) != 0;
        group = property ? NRP_IG_PROPERTY : e->group;
        offset = property ? 0 : e->offset;
        size = e->size;
    };
    // Strips one prefix only: POINTER TO INT becomes INT, and POINTER TO POINTER TO INT becomes
    // POINTER TO INT, since one link is one dereference. If the type is not in the table, the text
    // is kept and the data type is 0.
    auto lookUpPointee = [&](const char* text) {
        for (const char* prefix : {POINTER_PREFIX, REFERENCE_PREFIX})
        {
            if (StartsWith(text, prefix))
            {
                text += std::strlen(prefix);
                break;
            }
        }
        typeText = text;
        const NrpDataTypeEntry* t = NrpFindDataType(text, nullptr);
        dataType = t != nullptr ? NrpTypeDataType(t) : 0;
    };
    // An entry with a type record is described by the last link of its chain. One without is
    // accepted only as a single dereference of a symbol whose type text names a pointer or
    // reference.
    if (entry->type != nullptr)
    {
        takeAddress(entry);
        takeType(entry->type);
        uint32_t steps = 0;
        for (const NrpHandleEntry* link = entry->next; link != nullptr && steps < NRP_MAX_CHAIN;
             link = link->next, ++steps)
        {
            takeAddress(link);
            if (link->type == nullptr)
            {
                // This link has no type record, so what it reaches is derived from the text of the
                // type before it. An array type keeps its text.
                if (NrpTypeDims(type) == 0)
                    lookUpPointee(typeText);
                break;
            }
            takeType(link->type);
        }
    }
    else
    {
        const char* symbolType = NrpSymTypeName(entry->symbol->symbol);
        // Searched anywhere in the text, so an array of pointers is found too: from ARRAY [0..3]
        // OF POINTER TO INT, the part starting at POINTER TO is used.
        const char* pointer = std::strstr(symbolType, POINTER_PREFIX);
        const char* reference = std::strstr(symbolType, REFERENCE_PREFIX);
        // Exactly one link is required, because the text gives the type for one dereference only.
        if (entry->next == nullptr || entry->next->next != nullptr || (pointer == nullptr && reference == nullptr))
            return fail(NRPERR_SYMBOL_NOT_FOUND);
        takeAddress(entry->next);
        typeText = pointer != nullptr ? pointer : reference;
        lookUpPointee(typeText);
        // From here on, a non-null rootName also marks this form: the name is built differently,
        // and comment, GUID and attributes are left out.
        rootName = NrpSymName(entry->symbol->symbol);
        pointerMark = pointer != nullptr ? '^' : 0;
    }

    // The name: the handle's path, or for the pointer form the symbol's name, its member path
    // and the dereference mark.
    char name[NRP_HANDLE_PATH_CHARS + 2] = {};
    uint64_t nameLength = 0;
    if (rootName == nullptr)
    {
        nameLength = entry->pathLength;
        if (nameLength > NRP_HANDLE_PATH_CHARS)
            return fail(NRPERR_SIZE);
        // The length passed includes the NUL, while pathLength does not.
        NrpHandleToName(entry, name, uint32_t(nameLength + 1), nullptr);
    }
    else
    {
        nameLength = std::strlen(rootName);
        if (nameLength > NRP_HANDLE_PATH_CHARS)
            return fail(NRPERR_SIZE);
        std::memcpy(name, rootName, nameLength);
        // A path longer than the symbol's name means that a member was named, so its path is
        // looked up in the symbol's type by relative offset and size and appended.
        if (entry->pathLength > nameLength)
        {
            const NrpDataTypeEntry* symbolType = entry->symbol->type;
            const uint32_t room = uint32_t(NRP_HANDLE_PATH_CHARS - nameLength);
            if (symbolType != nullptr)
                nameLength += NrpTypeSubPath(symbolType, entry->offset - NrpSymOffset(entry->symbol->symbol),
                                             entry->size, nullptr, name + nameLength, room, 0, 0, 0, 0);
        }
        // A name that already fills the limit goes without the mark. Otherwise a pointer
        // MAIN.pData gives MAIN.pData^; a reference has no mark.
        if (pointerMark != 0 && nameLength < NRP_HANDLE_PATH_CHARS)
            name[nameLength++] = pointerMark;
        name[nameLength] = 0;
    }

    const uint64_t typeLength = std::strlen(typeText);
    const uint64_t commentLength = type != nullptr && rootName == nullptr ? NrpTypeCommentLength(type) : 0;
    const uint8_t* guid = type != nullptr && rootName == nullptr ? NrpTypeGuid(type) : nullptr;
    // With a name of 6 characters, the type INT and no comment this gives 6 + 3 + 33 = 42 bytes,
    // or 58 with a GUID. The sum is kept in 64 bits until it is checked below.
    uint64_t length = nameLength + typeLength + commentLength + ENTRY_HEAD_AND_NULS + (guid != nullptr ? GUID_BYTES : 0);
    const uint8_t* attributes = type != nullptr && rootName == nullptr ? DataTypeAttributes(type) : nullptr;
    uint64_t attributeBytes = 0;
    if (attributes != nullptr)
    {
        // The list starts with a 2-byte count. Each attribute then takes 4 bytes plus its name and
        // value, so a single one with a name of 4 and a value of 1 makes 2 + 9 = 11 bytes in all.
        const uint16_t count = NrpGetU16(attributes, 0);
        attributeBytes = 2;
        const uint8_t* a = attributes + 2;
        for (uint16_t i = 0; i < count; ++i)
        {
            const uint64_t one = 4u + NrpAttrNameLength(a) + NrpAttrValueLength(a);
            attributeBytes += one;
            a += one;
        }
        // Attributes go in as a whole or not at all, so that a client does not get a broken list.
        // With 42 bytes before them and 11 for the list, a read length of 50 leaves them out and
        // 53 takes them.
        if (length + attributeBytes > readLength)
            attributes = nullptr;
        else
            length += attributeBytes;
    }
    // The type length goes into a 16-bit field and the total into a 32-bit one; larger values
    // would be cut there and contradict the data.
    if (length > UINT32_MAX || typeLength > 0xFFFF)
        return fail(NRPERR_NO_MEMORY);
    // The block takes the full entry even when the client asked for less. The copies below can
    // then run without a check of their own, and the cut comes at the end.
    NrpResponseBlock* block = NrpAllocResponse(uint32_t(length));
    if (block == nullptr)
        return fail(NRPERR_NO_MEMORY);
    uint8_t* out = block->Data();
    // The flags tell the reader which optional parts follow the comment. They are set from the
    // same pointers that steer the copying, so flags and contents agree.
    if (guid != nullptr)
        flags |= NRP_SYMF_TYPEGUID;
    if (attributes != nullptr)
        flags |= NRP_SYMF_ATTRIBUTES;
    // The full length of the entry, even if the answer is cut, so a client with a short buffer can
    // see how much to ask for. Attributes that were left out are not counted.
    NrpPutU32(out, NrpSymbolField::Length, uint32_t(length));
    NrpPutU32(out, NrpSymbolField::Group, group);
    NrpPutU32(out, NrpSymbolField::Offset, offset);
    NrpPutU32(out, NrpSymbolField::Size, size);
    NrpPutU32(out, NrpSymbolField::DataType, dataType);
    NrpPutU16(out, NrpSymbolField::Flags, flags);
    NrpPutU16(out, NrpSymbolField::NameLength, uint16_t(nameLength));
    NrpPutU16(out, NrpSymbolField::TypeLength, uint16_t(typeLength));
    NrpPutU16(out, NrpSymbolField::CommentLength, uint16_t(commentLength));
    uint64_t at = NrpSymbolField::Name;
    // The terminator is copied along, because name is closed with a NUL in both forms.
    std::memcpy(out + at, name, nameLength + 1);
    at += nameLength + 1;
    std::memcpy(out + at, typeText, typeLength);
    at += typeLength + 1;
    if (commentLength != 0)
        std::memcpy(out + at, NrpTypeComment(type), commentLength);
    at += commentLength + 1;
    if (guid != nullptr)
    {
        std::memcpy(out + at, guid, GUID_BYTES);
        at += GUID_BYTES;
    }
    // The count and all attributes are copied in one piece, in the layout they have in the type
    // record.
    if (attributes != nullptr)
        std::memcpy(out + at, attributes, attributeBytes);
    // Only what is sent is cut; the length field inside the entry keeps its value.
    block->length = uint32_t(length < readLength ? length : readLength);
    return NrpSendResponse(NRP_RESPONSE_READWRITE, requester, invokeId, block);
}
