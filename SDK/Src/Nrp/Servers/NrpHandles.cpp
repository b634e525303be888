// Symbol handles: the dynamic-handle pools and their growth through the pool provider, the
// per-symbol handle trees, release, comparison, address forms and the resolution of a handle
// entry to the address of its data.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "NrpHandleTree.h"
#include "NrpMethodCall.h"
#include "NrpWatchServer.h"

// A pool block of n handles: n entries, then n pointers, one per entry.
static_assert(sizeof(NrpHandleEntry) + sizeof(NrpHandleEntry*) == NRP_POOL_BYTES_PER_HANDLE, "pool block stride");

namespace
{
// NrpHandleEntryTaken asks for another pool once no more than this many entries are left, so the
// provider can answer while there are still free ones. With 1000 handles in all, the request goes
// out when the 900th is taken.
constexpr uint32_t POOL_REQUEST_MARGIN = 100;

// Compares instead of subtracting, since a difference of unsigned offsets, sizes or addresses
// would wrap and give the wrong sign.
template <typename T>
int Order(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

int FlagOrder(uint32_t a, uint32_t b, uint32_t flag) { return Order((a & flag) != 0, (b & flag) != 0); }

bool InList(uint32_t group, std::initializer_list<uint32_t> groups)
{
    for (uint32_t g : groups)
    {
        if (g == group)
            return true;
    }
    return false;
}

// Each start stands for itself and the seven values after it: 0x4028 covers 0x4028 to 0x402F.
bool InEightRange(uint32_t group, std::initializer_list<uint32_t> starts)
{
    for (uint32_t s : starts)
    {
        if (group >= s && group < s + 8)
            return true;
    }
    return false;
}

// One level of two chains, by the rules of the handle trees.
int CompareLevel(const NrpHandleEntry* a, const NrpHandleEntry* b)
{
    // The handle trees are sorted by these keys, so a field compared here must not change while
    // its entry is in a tree: a later search would go down the wrong side. The first difference
    // decides.
    if (int d = Order(a->offset, b->offset))
        return d;
    if (int d = Order(a->size, b->size))
        return d;
    if (int d = Order(a->group, b->group))
        return d;
    if (int d = Order(a->memberOffset, b->memberOffset))
        return d;
    if (int d = Order(a->pathLength, b->pathLength))
        return d;
    for (uint32_t flag : {NRP_ENTRY_CALLS, NRP_ENTRY_OBJECTPTR, NRP_ENTRY_PROPERTY, NRP_ENTRY_NOTIFYMETHODS})
    {
        if (int d = FlagOrder(a->flags, b->flags, flag))
            return d;
    }
    // Types, methods and setters are compared by address: equal content at two addresses counts as
    // different, and the order holds only for this run.
    if (int d = Order(uintptr_t(a->type), uintptr_t(b->type)))
        return d;
    // Once this is equal, both entries have a length entry or neither has, so testing `a` alone is
    // enough below.
    if (int d = Order(a->lengthEntry != nullptr, b->lengthEntry != nullptr))
        return d;
    if (int d = Order(uintptr_t(a->method), uintptr_t(b->method)))
        return d;
    if (a->lengthEntry != nullptr)
    {
        if (int d = CNrpWatchServerR0::NrpCompareHandles(a->lengthEntry, b->lengthEntry))
            return d;
        if (int d = Order(a->stride, b->stride))
            return d;
        // A byte comparison is enough because the order needs to be consistent, not numeric. It
        // covers the whole array, so the slots beyond the open dimensions must match too for two
        // entries to be equal.
        int d = std::memcmp(a->second.openIndices, b->second.openIndices, sizeof a->second.openIndices);
        return Order(d, 0);
    }
    // Length entry and flags, found equal above, choose which part of `second` is compared, so
    // both sides are read through the same member.
    if ((a->flags & NRP_ENTRY_CALLS) != 0)
        return Order(uintptr_t(a->second.setter), uintptr_t(b->second.setter));
    if ((a->flags & NRP_ENTRY_NOTIFYMETHODS) != 0)
    {
        const NrpNotificationMethods* x = a->second.notification;
        const NrpNotificationMethods* y = b->second.notification;
        if (int d = Order(x != nullptr, y != nullptr))
            return d;
        // Both are null here, since the line before has already told null from non-null.
        if (x == nullptr)
            return 0;
        if (int d = Order(uintptr_t(x->first), uintptr_t(y->first)))
            return d;
        if (int d = Order(uintptr_t(x->second), uintptr_t(y->second)))
            return d;
        if (int d = Order(x->firstCount, y->firstCount))
            return d;
        if (int d = Order(x->secondCount, y->secondCount))
            return d;
        if (int d = Order(x->secondResultSize, y->secondResultSize))
            return d;
        // The counts were compared first, so this length holds for both records.
        if (int d = Order(std::memcmp(x->Arguments(), y->Arguments(), x->firstCount), 0))
            return d;
        // The second run starts 2 * firstCount behind the start of the arguments: at 6 when
        // firstCount is 3. What stands between the two compared runs does not take part in the
        // order.
        return Order(std::memcmp(x->Arguments() + 2 * uint64_t{x->firstCount},
                                 y->Arguments() + 2 * uint64_t{y->firstCount}, x->secondCount),
                     0);
    }
    if (int d = Order(a->second.elements.count, b->second.elements.count))
        return d;
    return Order(a->second.elements.size, b->second.elements.size);
}

// Reads one of the current lengths of an open-length array: `width` bytes, of which the low 32
// bits count.
bool ReadCount(const uint8_t* at, uint32_t width, uint64_t& count)
{
    // The width comes from a division in NrpResolveHandleData, so it can be 0 or 3 when the length
    // data does not match the number of open dimensions. Such widths are refused, and the caller
    // reports an invalid array index.
    switch (width)
    {
    case 1:
        count = at[0];
        return true;
    case 2:
        count = NrpGetU16(at, 0);
        return true;
    case 4:
    case 8:
        count = NrpGetU32(at, 0);
        return true;
    default:
        return false;
    }
}

// Copies the bytes, because a pointer inside symbol data need not be aligned.
void* ReadPointer(const void* at)
{
    void* p = nullptr;
    std::memcpy(&p, at, sizeof p);
    return p;
}
}  // namespace

// ---- Pools ------------------------------------------------------------------------------------

NrpHandleEntry* CNrpWatchServerR0::NrpGetDynSymbolArrayEntry(uint32_t handle, NrpSymbolData* table)
{
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    if (t == nullptr)
        return nullptr;
    uint32_t index = handle & NRP_HANDLE_INDEX_MASK;
    // The pools count as one long array in slot order. With pools of 100 and 400 entries, index
    // 250 is entry 150 of the second pool. A size of 0 ends the search, so slots must be filled
    // without a gap. The entry found may be free: callers check its count.
    for (uint32_t p = 0; p < NRP_POOL_SLOTS && t->poolSizes[p] != 0; ++p)
    {
        if (index < t->poolSizes[p])
            return t->poolPointers[p][index];
        index -= t->poolSizes[p];
    }
    Log(NRP_LOG_ERROR, "CNrpWatchServerR0::NrpGetDynSymbolArrayEntry, Handle(0x%x), m_nDynSymbolPools(%d)\n", handle,
        t->dynHandleTotal);
    return nullptr;
}

// Takes an entry off the free list but leaves its fields and its count of 0 as they are; TakeEntry
// makes it usable.
NrpHandleEntry* CNrpWatchServerR0::NrpAllocHandleEntry(NrpSymbolData* table, NrpHandleEntry* reuse)
{
    if (table == nullptr)
        return nullptr;
    if (reuse == nullptr)
        return NrpFreeListTakeFirst(table->freeList);
    // The reused handle value must survive: only the table's free entry with that value will do.
    NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(reuse->handle, table);
    // A count above 0 means that the handle value is in use again, and the entry is then not on
    // the free list to be unlinked.
    if (entry == nullptr || entry->count != 0)
        return nullptr;
    NrpFreeListUnlink(table->freeList, entry);
    return entry;
}

// Hands out a cleared entry with one reference, which NrpReleaseHandle gives back.
NrpHandleEntry* CNrpWatchServerR0::TakeEntry(NrpSymbolData* table, NrpHandleEntry* reuse)
{
    NrpHandleEntry* entry = NrpAllocHandleEntry(table, reuse);
    if (entry == nullptr)
        return nullptr;
    // The handle value encodes the entry's place in the pools and is set once, when the pool is
    // added. It has to outlive the clearing, or the entry could not be found by its handle any
    // more.
    uint32_t handle = entry->handle;
    *entry = NrpHandleEntry{};
    entry->handle = handle;
    // NrpReleaseHandle recognises by this self-link that there is no tree or list to remove the
    // entry from.
    entry->link1 = entry;
    entry->link2 = entry;
    entry->count = 1;
    NrpHandleEntryTaken(table);
    return entry;
}

void CNrpWatchServerR0::NrpHandleEntryTaken(NrpSymbolData* table)
{
    ++table->takenCount;
    // Added in 64 bits so that the margin cannot wrap the sum.
    if (uint64_t{table->takenCount} + POOL_REQUEST_MARGIN >= table->dynHandleTotal)
        NrpIncreaseDynSymPool();
}

// Sends the request for a further pool; the pool itself is added in ReadConfirmation when the
// answer arrives. The pending flag keeps it to one request at a time, however many entries are
// taken meanwhile.
void CNrpWatchServerR0::NrpIncreaseDynSymPool()
{
    NrpSymbolData* t = m_pSymbolData;
    if (m_bPoolRequestPending != 0 || t == nullptr)
        return;
    // Slot 0 is passed over here and in ReadConfirmation, so a provider block goes to slot 1 or
    // higher.
    uint32_t slot = 1;
    while (slot < NRP_POOL_SLOTS && t->poolEntries[slot] != nullptr)
        ++slot;
    if (slot == NRP_POOL_SLOTS)
    {
        Log(NRP_LOG_WARNING, "CNrpWatchServerR0::NrpIncreaseDynSymPool no pool available");
        return;
    }
    uint64_t total = t->dynHandleTotal;
    uint64_t room = total < NRP_MAX_DYN_HANDLES ? NRP_MAX_DYN_HANDLES - total : 0;
    // Asks for four times the present total, cut to what the limit still allows: 1000 handles ask
    // for 4000 more and grow to 5000. The result is 0 at the limit, and also while the table has
    // no handles at all.
    uint64_t wanted = std::min<uint64_t>(4 * total, room);
    if (wanted == 0)
        return;
    Log(NRP_LOG_POOL, "CNrpWatchServerR0::NrpIncreaseDynSymPool Req nNewDynSymbols(%d)", uint32_t(wanted));
    // A request that did not go out gets no answer: the next taken entry asks again.
    if (NrpRequestPoolBlock(this, uint32_t(wanted)) != 0)
        return;
    // ReadConfirmation accepts no more handles than this number, even from a larger block.
    m_nPoolRequested = uint32_t(wanted);
    m_bPoolRequestPending = 1;
}

void CNrpWatchServerR0::ReturnPoolBlock(uint64_t address)
{
    NrpGivePoolBlockBack(this, address);
}

// Picks out the pool answer by its invoke id and passes every other confirmation to the base
// class. An accepted block becomes the next pool, and its entries go to the free list.
void CNrpWatchServerR0::ReadConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                                         const void* data)
{
    if (invokeId != NRP_POOL_INVOKE_ID)
    {
        CNrpDeviceR0::ReadConfirmation(source, invokeId, result, length, data);
        return;
    }
    // Only the provider's answer to the request in flight counts.
    const OvmAddr provider = NrpPoolProviderAddr();
    if (m_bPoolRequestPending == 0 || !OvmAddrEqual(source, &provider))
        return;
    // Cleared before the answer is examined, so that a failed one does not block later requests.
    m_bPoolRequestPending = 0;
    NrpPoolBlock block{};
    if (!NrpTakePoolAnswer(source, invokeId, result, length, data, &block))
    {
        Log(NRP_LOG_ERROR, "CNrpWatchServerR0::NrpIncreaseDynSymPool Con Failed! Result(%d), cbLength(%d)", result,
            length);
        return;
    }
    Log(NRP_LOG_POOL, "CNrpWatchServerR0::NrpIncreaseDynSymPool Con");
    const uint64_t address = block.address;
    // Whole handles only; a remainder at the end of the block stays unused.
    uint64_t n = block.size / NRP_POOL_BYTES_PER_HANDLE;
    NrpSymbolData* t = m_pSymbolData;
    uint32_t slot = 1;
    while (t != nullptr && slot < NRP_POOL_SLOTS && t->poolEntries[slot] != nullptr)
        ++slot;
    if (t != nullptr)
    {
        n = std::min<uint64_t>(n, m_nPoolRequested);
        // The inner minimum keeps the subtraction from wrapping should the total already be above
        // the limit.
        n = std::min<uint64_t>(n, NRP_MAX_DYN_HANDLES - std::min<uint64_t>(t->dynHandleTotal, NRP_MAX_DYN_HANDLES));
    }
    // Without an address there is nothing to keep or to give back.
    if (address == 0)
        return;
    // A block the table cannot keep (no table, no slot, no whole handle) goes back at once.
    if (t == nullptr || slot == NRP_POOL_SLOTS || n == 0)
    {
        ReturnPoolBlock(address);
        return;
    }
    auto* entries = reinterpret_cast<NrpHandleEntry*>(uintptr_t(address));
    // The pointers begin right behind the n entries, with n as cut down above. It must therefore
    // be final before this address is computed.
    auto* pointers = reinterpret_cast<NrpHandleEntry**>(uintptr_t(address) + n * sizeof(NrpHandleEntry));
    t->poolEntries[slot] = entries;
    t->poolPointers[slot] = pointers;
    t->poolSizes[slot] = uint32_t(n);
    // The handle joins the symbol version from bit 24 up, the dynamic mark and a running number.
    // That number must equal the position NrpGetDynSymbolArrayEntry counts through the pools:
    // after 1000 handles, the first entry of the new pool gets number 1000.
    uint32_t base = (uint32_t{m_nSymbolVersion} << 24) | NRP_HANDLE_DYNAMIC;
    for (uint32_t j = 0; j < n; ++j)
    {
        entries[j] = NrpHandleEntry{};
        entries[j].handle = base + t->dynHandleTotal + j;
        pointers[j] = &entries[j];
        NrpFreeListAppend(t->freeList, &entries[j]);
    }
    // Raised after the loop, because the loop numbers the new handles from the old total.
    t->dynHandleTotal += uint32_t(n);
}

// ---- Release ----------------------------------------------------------------------------------

void CNrpWatchServerR0::FreeChain(NrpSymbolData* table, NrpHandleEntry* entry)
{
    // The entry owns its notification record. Pointer and flag are cleared together, so that
    // nothing takes the freed record for a valid one.
    auto freeRecord = [&](NrpHandleEntry* e) {
        if ((e->flags & NRP_ENTRY_NOTIFYMETHODS) != 0)
        {
            MemFree(e->second.notification);
            e->second.notification = nullptr;
            e->flags &= ~NRP_ENTRY_NOTIFYMETHODS;
        }
    };
    // The count of 0 is what marks an entry as free for lookups and for NrpAllocHandleEntry. The
    // other fields stay until TakeEntry clears them.
    auto giveBack = [&](NrpHandleEntry* e) {
        e->count = 0;
        NrpFreeListAppend(table->freeList, e);
        --table->takenCount;
    };
    auto freeLength = [&](NrpHandleEntry* e) {
        if (NrpHandleEntry* l = e->lengthEntry)
        {
            e->lengthEntry = nullptr;
            giveBack(l);
        }
    };
    // Frees the levels behind the head first and the head last. The successor is read beforehand,
    // because the entry's link is cleared and the entry is back on the free list by the end of the
    // pass.
    for (NrpHandleEntry* e = entry->next; e != nullptr;)
    {
        NrpHandleEntry* next = e->next;
        freeLength(e);
        freeRecord(e);
        e->next = nullptr;
        giveBack(e);
        e = next;
    }
    freeLength(entry);
    freeRecord(entry);
    entry->next = nullptr;
    entry->symbol = nullptr;
    giveBack(entry);
}

// Drops one reference; the last one takes the entry out of its tree or list and frees its whole
// chain. Static handles hold no reference, so releasing one succeeds without effect.
uint32_t CNrpWatchServerR0::NrpReleaseHandle(uint32_t handle, NrpSymbolData* table)
{
    if (!NrpIsDynamicHandle(handle))
        return 0;
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    if (t == nullptr)
        return NRPERR_SYMBOL_NOT_ACTIVE;
    NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(handle, t);
    // An entry with count 0 is already free; counting it down again would corrupt the count and
    // put it on the free list twice.
    if (entry == nullptr || entry->count == 0)
        return NRPERR_INVALID_OFFSET;
    if (--entry->count > 0)
        return 0;
    if (entry->link1 != entry)  // in a tree or on the orphan list
    {
        if (entry->symbol != nullptr)
        {
            // Must come before FreeChain, which clears the symbol that leads to the tree root and
            // the chain that the tree order compares.
            NrpTreeRemove(entry->symbol->tree, entry);
        }
        else
        {
            // Linked but without a symbol: the entry is on the inactive list, whose counter has to
            // follow.
            NrpFreeListUnlink(m_inactive, entry);
            --m_nInactiveHandles;
        }
    }
    FreeChain(t, entry);
    return 0;
}

// ---- Comparison and address forms -----------------------------------------------------------------

int CNrpWatchServerR0::NrpCompareHandles(const NrpHandleEntry* a, const NrpHandleEntry* b)
{
    // Walks both chains in step until one level differs.
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    {
        if (int d = CompareLevel(a, b))
            return d;
    }
    // With all common levels equal, the shorter chain sorts first; two chains that end together
    // are equal.
    return Order(a != nullptr, b != nullptr);
}

// Stores an address given as group and offset, in one of three forms. Any other combination marks
// the entry as having no address and returns false.
bool CNrpWatchServerR0::NrpSetEntryAddress(NrpHandleEntry* entry, uint32_t group, uint32_t offset)
{
    if (group < NRP_IG_OBJECT_FIRST)
    {
        if (InList(group, {NRP_IG_POINTEE, NRP_IG_REFERENCED, 0xF020, 0xF021, 0xF030, 0xF031, 0x4020, 0x4030, 0x4040}) ||
            InEightRange(group, {0x4028, 0x4038, 0x4048, 0xF028, 0xF038}))
        {
            entry->group = group;
            entry->offset = offset;
            return true;
        }
    }
    else if ((offset & 0x80000000u) != 0)
    {
        // With the top bit set, the offset is not a plain distance into the group, so it is kept
        // whole and not split into symbol and member.
        entry->group = group;
        entry->offset = offset;
        return true;
    }
    else if (offset < 0x40000000u && entry->symbol != nullptr && NrpSymGroup(entry->symbol->symbol) == group &&
             offset >= NrpSymOffset(entry->symbol->symbol))
    {
        // Splits a plain offset into the symbol's start and the distance from it: a symbol at
        // 0x100 and an offset of 0x108 give offset 0x100 and memberOffset 8. NrpResolveHandleData
        // looks up the symbol's start and adds the member offset afterwards.
        entry->group = group;
        entry->offset = NrpSymOffset(entry->symbol->symbol);
        entry->memberOffset = offset - entry->offset;
        return true;
    }
    entry->group = NRP_IG_NOADDRESS;
    entry->offset = 0;
    return false;
}

bool CNrpWatchServerR0::NrpIsBitAddress(uint32_t group, uint32_t offset)
{
    // In object groups the two top bits of the offset decide: 0xC0000010 is a bit address,
    // 0x80000010 is not.
    if (group >= NRP_IG_OBJECT_FIRST)
        return (offset >> 30) == 3;
    return InList(group, {NRP_IG_POINTEE_BITS, NRP_IG_REFERENCED_BITS, 0xF021, 0xF031, 0x4021, 0x4031, 0x4041}) ||
           InEightRange(group, {0x4028, 0x4038, 0x4048, 0xF028, 0xF038});
}

// Returns null for a dynamic handle, an index out of range, an empty slot or an index entry
// without a symbol, so callers may use symbol->symbol of any result that is not null.
NrpSymbolIndexEntry* CNrpWatchServerR0::StaticHandleSymbol(uint32_t handle, NrpSymbolData* table)
{
    NrpSymbolData* t = table != nullptr ? table : m_pSymbolData;
    uint32_t index = handle & NRP_HANDLE_STATIC_MASK;
    if (t == nullptr || NrpIsDynamicHandle(handle) || index >= m_nStaticHandles)
        return nullptr;
    NrpSymbolIndexEntry* symbol = t->staticHandles[index];
    return symbol != nullptr && symbol->symbol != nullptr ? symbol : nullptr;
}

uint32_t CNrpWatchServerR0::FindStaticSymbol(uint32_t handle, NrpSymbolData* table, NrpSymbolIndexEntry*& symbol)
{
    symbol = nullptr;
    // Checked separately so that an index out of range gets a different error from a slot without
    // a symbol.
    if ((handle & NRP_HANDLE_STATIC_MASK) >= m_nStaticHandles)
        return NRPERR_INVALID_OFFSET;
    symbol = StaticHandleSymbol(handle, table);
    return symbol != nullptr ? 0u : uint32_t(NRPERR_SYMBOL_NOT_FOUND);
}

uint32_t CNrpWatchServerR0::NrpGetHandleAddress(uint32_t handle, NrpHandleAddress* address)
{
    if (address == nullptr)
        return uint32_t(E_POINTER);
    if (handle == 0)
        return NRPERR_SYMBOL_NOT_FOUND;
    if (NrpIsDynamicHandle(handle))
    {
        NrpHandleEntry* entry = m_pSymbolData != nullptr ? NrpGetDynSymbolArrayEntry(handle, nullptr) : nullptr;
        if (entry == nullptr || entry->count == 0)
            return NRPERR_SYMBOL_NOT_FOUND;
        // Group, offset and size alone cannot express a member offset or a method call, so such
        // handles are refused.
        if (entry->memberOffset != 0 || entry->method != nullptr)
            return NRPERR_INCOMPATIBLE;
        // The last level describes the data; the levels before it only lead there.
        while (entry->next != nullptr)
            entry = entry->next;
        *address = NrpHandleAddress{entry->group, entry->offset, entry->size};
        return 0;
    }
    NrpSymbolIndexEntry* symbol = StaticHandleSymbol(handle, nullptr);
    if (symbol == nullptr)
        return NRPERR_SYMBOL_NOT_FOUND;
    *address = NrpHandleAddress{NrpSymGroup(symbol->symbol), NrpSymOffset(symbol->symbol), NrpSymSize(symbol->symbol)};
    return 0;
}

// ---- Resolution -------------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::NrpResolveHandleData(NrpHandleEntry*& entry, void*& address, uint32_t& length,
                                                 uint32_t& size)
{
    // Without a chain, success can still leave `address` null, so callers must test both. With a
    // chain, `entry`, `address` and `size` are replaced at the very end, and an error inside the
    // loop leaves them as they were.
    NrpHandleEntry* e = entry;
    if (e->next == nullptr)
    {
        // The caller already has the address, such as the stored dataAddress that is passed for
        // length entries below.
        if (address != nullptr)
            return 0;
        if ((e->flags & NRP_ENTRY_CALLS) == 0)
        {
            // The lookup starts at the symbol, so the bytes before the member are asked for as
            // well. For memberOffset 8 and length 4 that is 12; if 10 are answered, `length`
            // becomes 2.
            uint64_t wanted = uint64_t{e->memberOffset} + length;
            if (wanted > UINT32_MAX)
                return NRPERR_SIZE;
            uint32_t answered = uint32_t(wanted);
            auto* at = static_cast<uint8_t*>(NrpGetDataAddress(e->group, e->offset, &answered));
            if (at != nullptr && answered < e->memberOffset)
                at = nullptr;  // the answer does not reach the member
            if (at != nullptr)
            {
                at += e->memberOffset;
                length = answered - e->memberOffset;
            }
            // Remembered for later calls; a failed lookup stores null, so the next call looks
            // again.
            e->dataAddress = at;
            address = at;
            return 0;
        }
        // An entry that calls methods needs its object, not its data: a pointer's size is asked
        // for and no member offset is added.
        uint32_t answered = sizeof(void*);
        void* at = NrpGetDataAddress(e->group, e->offset, &answered);
        if (at == nullptr && e->group >= NRP_IG_OBJECT_FIRST && e->symbol != nullptr)
        {
            const NrpSymbolEntry* s = e->symbol->symbol;
            // Only a symbol with both of these flag bits can be found as an object, by the
            // interface id stored with it.
            if ((NrpSymFlags(s) & 0x48) == 0x48)
            {
                HcGuid iid;
                std::memcpy(&iid, NrpSymGuid(s), sizeof iid);
                void* object = nullptr;
                if (NrpGetObject(NrpSymGroup(s), iid, &object) >= 0)
                    at = object;
            }
        }
        address = at;
        return 0;
    }

    // A chain: the first level's pointer, then one dereference per level.
    uint64_t wanted = uint64_t{e->memberOffset} + e->size;
    if (wanted > UINT32_MAX)
        return NRPERR_SIZE;
    uint32_t answered = uint32_t(wanted);
    auto* at = static_cast<uint8_t*>(NrpGetDataAddress(e->group, e->offset, &answered));
    // A first level answered only in part may hold half a pointer, so it counts as having no
    // address.
    if (at == nullptr || answered < wanted)
    {
        address = nullptr;
        return 0;
    }
    at += e->memberOffset;
    uint64_t itemSize = size;
    // Each pass turns the address of level `e` into the address of the next level: by a method
    // call or by reading a pointer, then by adding the next level's offset and array position.
    for (; e->next != nullptr; e = e->next)
    {
        uint8_t* next = nullptr;
        if ((e->flags & NRP_ENTRY_CALLS) != 0)
        {
            void* context = NrpGetMethodContext();
            // Remembers whether the lock is still held, so that it is released exactly once on
            // either path.
            bool locked = true;
            Lock();
            if (e->method != nullptr && (NrpMethodFlags(e->method) & NRP_METHODF_UNLOCKED) != 0)
            {
                Unlock();
                locked = false;
            }
            void* object = at;
            // The data holds a pointer to the object; without the flag the object itself lies at
            // this address.
            if ((e->flags & NRP_ENTRY_OBJECTPTR) != 0)
                object = ReadPointer(at);
            // May receive an interface that the cast obtained. It is released after the call,
            // since the object may depend on it until then.
            IHcUnknown* holder = nullptr;
            object = NrpResolveInterfaceCast(context, e, object, &holder);
            uint32_t outLength = sizeof(void*);
            void* out = nullptr;
            // The method returns a pointer in `out`. A missing method or a failed call leaves
            // `next` null, which ends the resolution below.
            if (e->method != nullptr &&
                NrpCallMethod(e->method, object, 0, nullptr, &outLength, &out, context, 0, 0) == 0)
                next = static_cast<uint8_t*>(out);
            if (locked)
                Unlock();
            HcReleaseAndClear(holder);
        }
        else
        {
            next = static_cast<uint8_t*>(ReadPointer(at));
        }
        if (next == nullptr)
            return NRPERR_NOT_PERMITTED;
        // What was found so far is the place of an object pointer, so one more read leads to the
        // object. A property's result is used as it is.
        if ((e->flags & NRP_ENTRY_OBJECTPTR) != 0 && (e->flags & NRP_ENTRY_PROPERTY) == 0)
        {
            next = static_cast<uint8_t*>(ReadPointer(next));
            if (next == nullptr)
                return NRPERR_NOT_PERMITTED;
        }
        NrpHandleEntry* n = e->next;
        itemSize = n->size;
        uint64_t extra = 0;
        uint32_t open = NrpEntryOpenDims(n);
        // The current lengths of an open array are data themselves, reached through an entry of
        // their own that is resolved by the same method.
        if (n->lengthEntry != nullptr && n->size != 0 && open != 0)
        {
            NrpHandleEntry* lengths = n->lengthEntry;
            void* lengthAddress = lengths->dataAddress;
            uint32_t lengthBytes = lengths->size;
            uint32_t lengthSize = lengths->size;
            if (uint32_t r = NrpResolveHandleData(lengths, lengthAddress, lengthBytes, lengthSize))
                return r;
            if (lengthAddress == nullptr)
                return NRPERR_NOT_PERMITTED;
            // The lengths lie side by side, one per open dimension: 8 bytes for 2 dimensions are 4
            // bytes each.
            uint32_t width = lengthSize / open;
            uint64_t step = n->stride;
            // Goes from the last dimension to the first, with `step` as the distance between
            // neighbours. For stride 4, lengths 3 and 5 and indices 2 and 1, the last dimension
            // adds 4 and raises the step to 20; the first adds 40, so `extra` is 44.
            for (uint32_t i = open; i-- > 0;)
            {
                uint64_t count = 0;
                if (!ReadCount(static_cast<const uint8_t*>(lengthAddress) + uint64_t{i} * width, width, count))
                    return NRPERR_INVALID_ARRAY_INDEX;
                uint32_t index = n->second.openIndices[i];
                // This value stands for a dimension taken as a whole: it multiplies the size and
                // adds no offset.
                if (index == UINT32_MAX)
                    itemSize *= count;
                else if (index < count)
                    extra += index * step;
                else
                    return NRPERR_INVALID_ARRAY_INDEX;
                step *= count;
                // Checked in each pass: factors that fit 32 bits cannot overflow the 64-bit
                // products of the next one.
                if (itemSize > UINT32_MAX || extra > UINT32_MAX || step > UINT32_MAX)
                    return NRPERR_INVALID_ARRAY_INDEX;
            }
        }
        uint64_t offset = n->offset + extra;
        // In these groups the offset counts bits: 19 leads to byte 2, and the remaining 3 bits are
        // dropped here.
        if (n->group == NRP_IG_POINTEE_BITS || n->group == NRP_IG_REFERENCED_BITS)
            offset /= 8;
        at = next + offset;
    }
    entry = e;
    address = at;
    size = uint32_t(itemSize);
    return at == nullptr ? uint32_t(NRPERR_NOT_PERMITTED) : 0u;
}
