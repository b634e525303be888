// Sum reads, the time-stamp modes of the notifications, and the queries over the watches.
#include <cstring>

#include "NrpIndexGroups.h"
#include "NrpWatchServer.h"

namespace
{
// Bits 8 to 15 of an offset choose the service and the low byte carries the mode, so 0x0402 is
// SUB_SERVER with mode 2. Higher bits are masked away and not checked.
constexpr uint32_t SUB_CLIENT = 0x0000;
constexpr uint32_t SUB_TIME = 0x0200;
constexpr uint32_t SUB_SERVER = 0x0400;
constexpr uint32_t LAST_MODE = 3;
// The client's address, then at byte 8 a word that packs the entry count and the context number.
constexpr uint32_t WATCH_RECORD = 12;
}  // namespace

// An offset of 0 asks for values alone; otherwise it must equal the number of entries, and a head
// of result codes (with lengths for NRP_IG_SUM_READ_LEN) precedes the values. Two entries of 2 and
// 4 bytes with codes and lengths give a head of 16, values at 16 and 18, and a total of 22, which
// readLength must match exactly.
uint32_t CNrpWatchServerR0::SumRead(const OvmAddr* requester, uint32_t invokeId, uint32_t group, uint32_t offset,
                                    uint32_t readLength, uint32_t writeLength, const void* data)
{
    auto fail = [&](uint32_t code) { return ReadWriteResponse(requester, invokeId, code, 0, nullptr); };
    const bool lengths = group == NRP_IG_SUM_READ_LEN;
    if (lengths && offset == 0)
        return fail(NRPERR_INVALID_OFFSET);
    if (writeLength == 0 || writeLength % NRP_SUM_ENTRY != 0)
        return fail(NRPERR_SIZE);
    const uint32_t n = writeLength / NRP_SUM_ENTRY;
    if (offset != 0 && offset != n)
        return fail(NRPERR_INVALID_OFFSET);
    const bool results = offset != 0;
    const uint64_t head = (results ? 4u * uint64_t{n} : 0) + (lengths ? 4u * uint64_t{n} : 0);
    // Summed in 64 bits, so that large entry lengths cannot wrap round to a total that happens to
    // equal readLength.
    uint64_t answer = head;
    for (uint32_t i = 0; i < n; ++i)
        answer += NrpGetU32(data, uint64_t{i} * NRP_SUM_ENTRY + 8);
    if (answer != readLength)
        return fail(NRPERR_SIZE);
    NrpResponseBlock* block = NrpAllocResponse(readLength);
    if (block == nullptr)
        return fail(NRPERR_NO_MEMORY);
    uint8_t* out = block->Data();
    const uint32_t stride = lengths ? 8 : 4;
    uint64_t slot = head;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t at = uint64_t{i} * NRP_SUM_ENTRY;
        const uint32_t length = NrpGetU32(data, at + 8);
        // NrpReadValue may deliver fewer bytes than asked for; the rest of the slot then goes out
        // as zeros and not as whatever the block held.
        std::memset(out + slot, 0, length);
        uint32_t delivered = length;
        const uint32_t r = NrpReadValue(NrpGetU32(data, at), NrpGetU32(data, at + 4), &delivered, out + slot);
        if (r != 0)
        {
            // A failed read may have written part of the value, so the slot is cleared again.
            std::memset(out + slot, 0, length);
            if (!results)
            {
                // Without a head there is no place for a code per entry: the first failure becomes
                // the result of the whole answer, and the entries after it are not read.
                block->result = r;
                return NrpSendResponse(NRP_RESPONSE_READWRITE, requester, invokeId, block);
            }
            // The call may have changed the length, so a failed entry reports the length it was
            // asked for.
            delivered = length;
        }
        if (results)
            NrpPutU32(out, uint64_t{i} * stride, r);
        if (lengths)
            NrpPutU32(out, uint64_t{i} * stride + 4, delivered < length ? delivered : length);
        // Advances by the requested length even after a short read, so the client can find each
        // value from its own request.
        slot += length;
    }
    return NrpSendResponse(NRP_RESPONSE_READWRITE, requester, invokeId, block);
}

uint32_t CNrpWatchServerR0::ReadTimeMode(const OvmAddr* requester, uint32_t invokeId, uint32_t offset,
                                         uint32_t length)
{
    auto fail = [&](uint32_t code) { return ReadResponse(requester, invokeId, code, 0, nullptr); };
    const uint32_t sub = offset & 0xFF00;
    const uint32_t mode = offset & 0xFF;
    if (sub == SUB_CLIENT || sub == SUB_SERVER)
    {
        if (length < 4)
            return fail(NRPERR_SIZE);
        uint32_t answer = m_nServerMode;
        // Mode 0 is never stored for a client, so a missing entry reads as 0; the reset also drops
        // the server mode that was preloaded into the answer.
        if (sub == SUB_CLIENT && !m_clientModes.HashMap64Get(NrpAddressKey(*requester), &answer))
            answer = 0;
        return ReadResponse(requester, invokeId, 0, sizeof answer, &answer);
    }
    if (sub != SUB_TIME)
        return fail(NRPERR_INVALID_OFFSET);
    if (length < 8)
        return fail(NRPERR_SIZE);
    if (mode > LAST_MODE)
        return fail(NRPERR_INVALID_OFFSET);
    uint64_t shift = 0;
    NrpGetTimeModeOffset(mode, &shift);
    const uint64_t answer = NrpGetCurrentTime() + shift;
    return ReadResponse(requester, invokeId, 0, sizeof answer, &answer);
}

// Does nothing when an interface is already held, so it can be called before every mode change.
bool CNrpWatchServerR0::ObtainTimeConversion()
{
    if (m_pTimeConversion != nullptr)
        return true;
    IHcUnknown* provider = nullptr;
    if (NrpGetTimeProvider(&provider) == 0 && provider != nullptr)
    {
        // The two releases below balance this reference and the one that came with the provider.
        provider->AddRef();
        void* conversion = nullptr;
        if (provider->QueryInterface(IID_IHcTimeConversion, &conversion) != 0)
            conversion = nullptr;
        IHcUnknown* before = m_pTimeConversion;
        m_pTimeConversion = static_cast<IHcTimeConversion*>(conversion);
        HcReleaseAndClear(before);
        provider->Release();
        provider->Release();
    }
    return m_pTimeConversion != nullptr;
}

// The mode travels in the offset and the request carries no data: 0x0001 sets mode 1 for the
// requester, 0x0400 resets the server's mode.
uint32_t CNrpWatchServerR0::WriteTimeMode(const OvmAddr* requester, uint32_t invokeId, uint32_t offset,
                                          uint32_t length)
{
    auto answer = [&](uint32_t code) { return WriteResponse(requester, invokeId, code); };
    const uint32_t sub = offset & 0xFF00;
    const uint32_t mode = offset & 0xFF;
    if (sub != SUB_CLIENT && sub != SUB_SERVER)
        return answer(NRPERR_INVALID_OFFSET);
    if (length != 0)
        return answer(NRPERR_SIZE);
    if (mode > LAST_MODE)
        return answer(NRPERR_INVALID_OFFSET);
    // The interface stays while any mode needs it.
    auto releaseWhenUnused = [&] {
        if (m_clientModes.EntryCount() == 0 && m_nServerMode == 0)
            HcReleaseAndClear(m_pTimeConversion);
    };
    // Obtained before any mode is stored, so a failure here leaves the modes as they were.
    if (mode != 0 && !ObtainTimeConversion())
        return answer(NRPERR_NO_INTERFACE);
    if (sub == SUB_SERVER)
    {
        m_nServerMode = mode;
        releaseWhenUnused();
        return answer(0);
    }
    const uint64_t key = NrpAddressKey(*requester);
    if (mode == 0)
    {
        // Only non-zero modes have an entry, so resetting a client that has none is answered as
        // not found.
        if (!m_clientModes.HashMap64Remove(key))
            return answer(NRPERR_NOT_FOUND);
        releaseWhenUnused();
        return answer(0);
    }
    if (!m_clientModes.HashMap64SetGrow(key, mode))
    {
        // The interface may have been obtained just for this request; it goes back unless another
        // mode needs it.
        releaseWhenUnused();
        return answer(NRPERR_NO_MEMORY);
    }
    return answer(0);
}

uint32_t CNrpWatchServerR0::ClientHasWatch(const OvmAddr* requester, uint32_t invokeId, uint32_t writeLength,
                                           const void* data)
{
    if (writeLength != sizeof(OvmAddr))
        return ReadWriteResponse(requester, invokeId, NRPERR_SIZE, 0, nullptr);
    OvmAddr client;
    // Copied out, so the request data need not be aligned for an OvmAddr.
    std::memcpy(&client, data, sizeof client);
    uint32_t found = 0;
    {
        // Keeps the contexts steady for the search only; the answer is sent after the section has
        // ended.
        CNrpChangeSection change(m_samplingGate);
        for (uint32_t k = 0; k < m_nContexts && found == 0; ++k)
        {
            if (m_pContexts[k] != nullptr && m_pContexts[k]->Find(client) != nullptr)
                found = 1;
        }
    }
    return ReadWriteResponse(requester, invokeId, 0, sizeof found, &found);
}

// The length picks the form: 4 bytes give the entry total, 8 add the number of watches, and other
// lengths must hold both counts plus a record per watch. Three watches need 8 + 3 * 12 = 44 bytes.
uint32_t CNrpWatchServerR0::WatchTable(const OvmAddr* requester, uint32_t invokeId, uint32_t length)
{
    auto fail = [&](uint32_t code) { return ReadResponse(requester, invokeId, code, 0, nullptr); };
    NrpResponseBlock* block = nullptr;
    {
        // One section spans both passes: the block is sized from the first, and a watch added
        // before the second would be written past its end.
        CNrpChangeSection change(m_samplingGate);
        if (m_pContexts == nullptr)
            return fail(NRPERR_NOT_INITIALIZED);
        uint32_t watches = 0;
        uint32_t entries = 0;
        for (uint32_t k = 0; k < m_nContexts; ++k)
        {
            for (int32_t i = 0; m_pContexts[k] != nullptr && i < m_pContexts[k]->Count(); ++i)
            {
                // A position can be empty; both passes skip it alike, or the count and the records
                // would differ.
                if (CNrpWatch* watch = m_pContexts[k]->At(i))
                {
                    ++watches;
                    entries += watch->EntryCount();
                }
            }
        }
        const uint32_t counts[2] = {entries, watches};
        if (length == 4 || length == 8)
            return ReadResponse(requester, invokeId, 0, length, counts);
        const uint64_t size = sizeof counts + WATCH_RECORD * uint64_t{watches};
        if (length < size)
            return fail(NRPERR_SIZE);
        // Sized by the table and not by the request, so a longer read gets only the bytes that
        // exist.
        block = NrpAllocResponse(uint32_t(size));
        if (block == nullptr)
            return fail(NRPERR_NO_MEMORY);
        uint8_t* out = block->Data();
        std::memcpy(out, counts, sizeof counts);
        uint64_t at = sizeof counts;
        for (uint32_t k = 0; k < m_nContexts; ++k)
        {
            for (int32_t i = 0; m_pContexts[k] != nullptr && i < m_pContexts[k]->Count(); ++i)
            {
                if (CNrpWatch* watch = m_pContexts[k]->At(i))
                {
                    std::memcpy(out + at, &watch->Client(), sizeof(OvmAddr));
                    // Five entries in context 2 give 0x502; only the low byte of the context
                    // number is kept.
                    NrpPutU32(out, at + 8, watch->EntryCount() << 8 | (k & 0xFF));
                    at += WATCH_RECORD;
                }
            }
        }
    }
    return NrpSendResponse(NRP_RESPONSE_READ, requester, invokeId, block);
}
