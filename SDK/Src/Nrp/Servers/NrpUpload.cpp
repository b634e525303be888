// Reading the symbol table back: the upload information, and the symbol and data-type entries
// all at once or in pieces that fit a client's buffer.
#include <cstring>

#include "NrpWatchServer.h"

namespace
{
constexpr uint32_t IG_SYMBOL_VERSION = 0xF008;
constexpr uint32_t IG_UPLOAD_INFO = 0xF00C;
constexpr uint32_t IG_UPLOAD_INFO_LONG = 0xF00F;
constexpr uint32_t SHORT_INFO = 8;
constexpr uint32_t LONG_INFO_MIN = 24;
constexpr uint32_t LONG_INFO = 64;
constexpr uint32_t PIECES = 0x80000000;

const uint8_t* SymbolAt(const NrpSymbolData* t, uint32_t i)
{
    return reinterpret_cast<const uint8_t*>(t->symbolIndex[i].symbol);
}
const uint8_t* TypeAt(const NrpSymbolData* t, uint32_t i) { return reinterpret_cast<const uint8_t*>(t->typeIndex[i].type); }

// Counts of the upload information: the download's and every added record's, or for data
// types whose duplicates were dropped, those of the index.
void UploadCounts(const NrpSymbolData* t, uint32_t* out)
{
    uint64_t symbols = t->areas->symbolCount;
    uint64_t symbolBytes = t->areas->symbolAreaLength;
    uint64_t types = t->areas->dataTypeCount;
    uint64_t typeBytes = t->areas->dataTypeAreaLength;
    for (uint32_t i = 0; i < t->addedCount; ++i)
    {
        symbols += t->added[i]->symbolCount;
        symbolBytes += t->added[i]->symbolAreaLength;
        types += t->added[i]->dataTypeCount;
        typeBytes += t->added[i]->dataTypeAreaLength;
    }
    // The areas still contain the dropped duplicates, so both numbers are taken again from the
    // index.
    if (t->duplicateTypesDropped != 0)
    {
        types = t->dataTypeCount;
        typeBytes = 0;
        for (uint32_t i = 0; i < t->dataTypeCount; ++i)
            typeBytes += NrpTypeLength(t->typeIndex[i].type);
    }
    out[0] = uint32_t(symbols);
    out[1] = uint32_t(symbolBytes);
    out[2] = uint32_t(types);
    out[3] = uint32_t(typeBytes);
}

// One kind of entries in index order, and the area as written.
struct CUploadKind
{
    uint32_t count;
    uint64_t total;  // the upload information's byte count
    const uint8_t* area;
    uint64_t areaLength;
    bool areaAsWritten;  // the area may stand for the entries
    const uint8_t* (*entry)(const NrpSymbolData*, uint32_t);
};

CUploadKind UploadKind(const NrpSymbolData* t, bool types)
{
    uint32_t counts[4] = {};
    UploadCounts(t, counts);
    if (!types)
        return CUploadKind{t->symbolCount, counts[1], t->areas->symbolArea, t->areas->symbolAreaLength, true, SymbolAt};
    // After duplicates were dropped the area holds more entries than the index, so it must not be
    // copied in their place.
    return CUploadKind{t->dataTypeCount, counts[3], t->areas->dataTypeArea, t->areas->dataTypeAreaLength,
                       t->duplicateTypesDropped == 0, TypeAt};
}
}  // namespace

uint32_t CNrpWatchServerR0::NrpUploadInformation(const OvmAddr* requester, uint32_t invokeId, uint32_t group,
                                                 uint32_t length)
{
    auto refuse = [&](uint32_t code) { return ReadResponse(requester, invokeId, code, 0, nullptr); };
    if (group == IG_SYMBOL_VERSION)
    {
        // Answered before the test for a loaded table, so it works without one.
        const uint8_t version = m_nSymbolVersion;
        return ReadResponse(requester, invokeId, 0, 1, &version);
    }
    if (!IsSymbolTableLoaded())
        return refuse(NRPERR_SYMBOL_NOT_FOUND);
    const NrpSymbolData* t = m_pSymbolData;
    // Sixteen words, zero where nothing is stored: the counts fill 0 to 3, the long form adds 4 to
    // 8, and the rest goes out as zeros.
    uint32_t info[LONG_INFO / 4] = {};
    UploadCounts(t, info);
    if (group == IG_UPLOAD_INFO)
    {
        if (length < SHORT_INFO)
            return refuse(NRPERR_SIZE);
        // Sends the first two words only: the number of symbols and their bytes.
        return ReadResponse(requester, invokeId, 0, SHORT_INFO, info);
    }
    if (group != IG_UPLOAD_INFO_LONG)
        return refuse(NRPERR_SERVICE_NOT_SUPPORTED);
    if (length < LONG_INFO_MIN)
        return refuse(NRPERR_SIZE);
    info[4] = t->dynHandleTotal;
    info[5] = t->takenCount;
    info[6] = m_nInactiveHandles;
    info[7] = t->valueA;
    info[8] = t->tableFlags & 0x3;
    // Two sizes exist: room for 24 to 63 bytes gets the first six words, 64 and more the whole 64
    // bytes.
    return ReadResponse(requester, invokeId, 0, length >= LONG_INFO ? LONG_INFO : LONG_INFO_MIN, info);
}

// The offset chooses what is read: 0 asks for everything, 1 to count for the single entry offset -
// 1, a higher value for a run of whole entries from the index left when the top bit is cleared.
// With 10 entries, 3 reads index 2, while 0x80000003 starts at index 3. The entries are first
// chosen and measured, then copied into one block of that size.
uint32_t CNrpWatchServerR0::UploadEntries(const OvmAddr* requester, uint32_t invokeId, uint32_t offset,
                                          uint32_t length, bool types)
{
    auto refuse = [&](uint32_t code) { return ReadResponse(requester, invokeId, code, 0, nullptr); };
    const NrpSymbolData* t = m_pSymbolData;
    if (t == nullptr)
        return refuse(NRPERR_INVALID_OFFSET);
    const CUploadKind u = UploadKind(t, types);
    // Both kinds of entry begin with their own length as a u32.
    auto entryLength = [&](uint32_t i) { return NrpGetU32(u.entry(t, i), 0); };

    // Which entries: [first, first + n), or the area as written.
    uint32_t first = 0;
    uint32_t n = 0;
    uint64_t bytes = 0;
    bool whole = false;
    if (offset == 0)
    {
        if (length < u.total)
            return refuse(NRPERR_SIZE);
        // One copy will do only if the area holds all that was announced. With 1000 bytes in the
        // area and 200 in added records the total is 1200, so the entries are gathered through the
        // index instead.
        whole = u.areaAsWritten && u.total == u.areaLength;
        n = u.count;
        bytes = u.total;
        if (!whole)
        {
            // Summed anew over the entries that the loop below copies, as the block is sized from
            // it.
            bytes = 0;
            for (uint32_t i = 0; i < n; ++i)
                bytes += entryLength(i);
        }
    }
    else if (offset <= u.count)
    {
        first = offset - 1;
        n = 1;
        bytes = entryLength(first);
        if (length < bytes)
            return refuse(NRPERR_SIZE);
    }
    else
    {
        first = offset & ~PIECES;
        // A start beyond the end of the index is a success without data.
        if (first > u.count)
            return ReadResponse(requester, invokeId, 0, 0, nullptr);
        // Entries are never split: with lengths 40, 60 and 50 and room for 110, two are taken and
        // the next piece starts at first + 2. The 64-bit sum cannot wrap before it is compared.
        for (uint32_t i = first; i < u.count && bytes + entryLength(i) <= length; ++i, ++n)
            bytes += entryLength(i);
        if (n == 0)
            return refuse(NRPERR_SIZE);
    }
    // The block's size is passed as 32 bits; a cut-off value would make it too small for the copy.
    if (bytes > UINT32_MAX)
        return refuse(NRPERR_NO_MEMORY);

    NrpResponseBlock* block = NrpAllocResponse(uint32_t(bytes));
    if (block == nullptr)
        return refuse(NRPERR_NO_MEMORY);
    // Data types are copied under the lock that keeps out a table being installed.
    if (types)
        Lock();
    if (whole)
    {
        std::memcpy(block->Data(), u.area, size_t(bytes));
    }
    else
    {
        uint8_t* to = block->Data();
        for (uint32_t i = first; i < first + n; ++i)
        {
            std::memcpy(to, u.entry(t, i), entryLength(i));
            to += entryLength(i);
        }
    }
    if (types)
        Unlock();
    return NrpSendResponse(NRP_RESPONSE_READ, requester, invokeId, block);
}

uint32_t CNrpWatchServerR0::SymbolUpload(const OvmAddr* requester, uint32_t invokeId, uint32_t offset, uint32_t length)
{
    return UploadEntries(requester, invokeId, offset, length, false);
}

uint32_t CNrpWatchServerR0::DataTypeUpload(const OvmAddr* requester, uint32_t invokeId, uint32_t offset,
                                           uint32_t length)
{
    return UploadEntries(requester, invokeId, offset, length, true);
}
