/*
 * Holds the table of in-process requests, the server's construction and teardown, the accessors of
 * the symbol table, and the default answers that derived servers override. The request table hands
 * out entries from a fixed array and takes its guard in each insert, lookup and removal, so those
 * calls may come from different threads. The accessors work on the table they are given or, for
 * null, on the current one, and answer 0 or null when there is neither. The defaults report that a
 * service is absent, which decides how other methods behave, such as logging and the time-stamp
 * modes.
 */
#include "NrpWatchServer.h"

#include <cstring>

#include "HcOs.h"
#include "OsRegistryForms.h"

namespace
{
constexpr uint32_t CLIENT_MODE_BUCKETS = 97;
constexpr uint32_t CLIENT_MODE_FIRST_NODES = 4;
// Both the default and the lower bound of the configured value.
constexpr uint32_t MIN_WATCH_SIZE = 4096;
constexpr const char* SYSTEM_KEY = "\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Quorvel\\Halcyra3\\System";

NrpSymbolData* TableOr(NrpSymbolData* table, NrpSymbolData* current) { return table != nullptr ? table : current; }
}  // namespace

// ---- In-process request table ---------------------------------------------------------------

CNrpPendingRequestTable::CNrpPendingRequestTable()
    : m_nodes{}, m_pFree(nullptr), m_nNodes(ENTRIES), m_pTaken(nullptr), m_buckets{}, m_nEntries(0)
{
    m_guard.Init();
    // Pushes node 9 first and node 0 last, so the free list hands the nodes out in array order.
    for (uint32_t i = ENTRIES; i-- > 0;)
    {
        m_nodes[i].freeNext = m_pFree;
        m_pFree = &m_nodes[i];
    }
}

CNrpPendingRequestTable::~CNrpPendingRequestTable() { m_guard.Delete(); }

CNrpOwnedBlock::~CNrpOwnedBlock()
{
    if (block != nullptr)
        HcMemFree(block);
}

// The caller must hold the guard. The link receives the address of the pointer that leads to the
// entry, either the bucket head or the previous entry's bucketNext, so that Remove can unlink
// without a second search. Ids 3 and 100 share bucket 3, hence the comparison along the chain.
CNrpPendingRequestTable::Entry* CNrpPendingRequestTable::Find(uint32_t invokeId, Entry*** link)
{
    Entry** at = &m_buckets[invokeId % BUCKETS];
    for (; *at != nullptr; at = &(*at)->bucketNext)
    {
        if ((*at)->invokeId == invokeId)
            break;
    }
    if (link != nullptr)
        *link = at;
    return *at;
}

// Stores the pointer and not a copy, so the record must outlive its entry. An id that is already
// pending takes no second entry, so only an eleventh different id is refused.
bool CNrpPendingRequestTable::Insert(uint32_t invokeId, NrpPendingRecord* record)
{
    CNrpGuardedSection section(m_guard);
    if (Entry* entry = Find(invokeId, nullptr))
    {
        entry->record = record;
        return true;
    }
    Entry* entry = m_pFree;
    if (entry == nullptr)
        return false;
    m_pFree = entry->freeNext;
    entry->freeNext = nullptr;
    entry->invokeId = invokeId;
    entry->record = record;
    // A reference to the bucket head, so the assignment below changes the table itself and puts
    // the entry in front.
    Entry*& bucket = m_buckets[invokeId % BUCKETS];
    entry->bucketNext = bucket;
    bucket = entry;
    entry->takenNext = m_pTaken;
    m_pTaken = entry;
    ++m_nEntries;
    return true;
}

bool CNrpPendingRequestTable::Lookup(uint32_t invokeId, NrpPendingRecord** record)
{
    CNrpGuardedSection section(m_guard);
    Entry* entry = Find(invokeId, nullptr);
    if (entry == nullptr)
        return false;
    // A null argument turns the call into a plain test whether the id is pending.
    if (record != nullptr)
        *record = entry->record;
    return true;
}

// The entry sits in two lists, its bucket chain and the taken list, and must leave both before it
// is cleared, because clearing wipes the links that the unlinking reads.
bool CNrpPendingRequestTable::Remove(uint32_t invokeId)
{
    CNrpGuardedSection section(m_guard);
    Entry** link = nullptr;
    Entry* entry = Find(invokeId, &link);
    if (entry == nullptr)
        return false;
    *link = entry->bucketNext;
    // The taken list has no backward links, so the predecessor is searched from the head; there
    // are at most ten entries to pass.
    for (Entry** taken = &m_pTaken; *taken != nullptr; taken = &(*taken)->takenNext)
    {
        if (*taken == entry)
        {
            *taken = entry->takenNext;
            break;
        }
    }
    *entry = Entry{};
    entry->freeNext = m_pFree;
    m_pFree = entry;
    --m_nEntries;
    return true;
}

// ---- Construction --------------------------------------------------------------------------

CNrpWatchServerR0::CNrpWatchServerR0()
    : m_nStaticHandles(0), m_nSymbolVersion(0), m_nInactiveHandles(0), m_bPoolRequestPending(0), m_bDownloadBusy(0),
      m_nOnlineChanges(0), m_pSymbolData(nullptr), m_inactive{}, m_nInvokeCounter(0),
      m_pTimeConversion(nullptr), m_nServerMode(0), m_nContextState(1), m_pContexts(nullptr), m_nContexts(0),
      m_nContextCycle(0), m_nMinWatchSize(MIN_WATCH_SIZE), m_nParseSuppression(0), m_nPoolRequested(0), m_nParseDepth(0), m_pParseCuts(nullptr),
      m_nNextNotificationHandle(1)
{
    // The per-client map's first block: four nodes, then the 97 buckets.
    using Node = CGuardedHashMap64::Node;
    const uint64_t nodesSize = CGuardedHashMap64::BlockSize(CLIENT_MODE_FIRST_NODES);
    // One allocation holds both parts: the nodes come first and the bucket array starts at
    // nodesSize.
    const uint64_t blockSize = nodesSize + CLIENT_MODE_BUCKETS * sizeof(std::atomic<Node*>);
    if (auto* memory = static_cast<uint8_t*>(HcMemAllocate(blockSize, nullptr, 0)))
    {
        std::memset(memory, 0, blockSize);
        // The holder is declared before the map in the class, so it is destroyed after it;
        // swapping the two members would free the buckets while the map still uses them.
        m_clientModeBlock.block = memory;
        NrpMapBlock* first = CGuardedHashMap64::FormatBlock(memory, CLIENT_MODE_FIRST_NODES);
        m_clientModes.Init(reinterpret_cast<std::atomic<Node*>*>(memory + nodesSize), CLIENT_MODE_BUCKETS, first);
    }

    m_bitGuard.Init();
    uint32_t value = 0;
    // A missing value keeps the default. A configured 100 or 4096 gives 4096, while 4097 is taken
    // as it is.
    if (OsRegReadDword(SYSTEM_KEY, "MinNrpWatchSize", &value))
        m_nMinWatchSize = value < MIN_WATCH_SIZE + 1 ? MIN_WATCH_SIZE : value;
}

CNrpWatchServerR0::~CNrpWatchServerR0()
{
    // A client or the server may still have a mode set at this point, and then the interface is
    // still held.
    HcReleaseAndClear(m_pTimeConversion);
    m_bitGuard.Delete();
    // The map gives back the blocks it added; its first block goes after it.
}

void CNrpWatchServerR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

// ---- The table and its accessors ------------------------------------------------------------

void CNrpWatchServerR0::ClearSymbols()
{
    if (m_pSymbolData != nullptr)
    {
        m_pSymbolData->freeList = NrpHandleList{};
        FreeSymbolData(m_pSymbolData);
    }
    // Reset even without a table, so a repeated call ends in the same state.
    m_nStaticHandles = 0;
    m_nInactiveHandles = 0;
    m_bPoolRequestPending = 0;
    m_inactive = NrpHandleList{};
}

// A table can be present and not yet marked as loaded; both conditions count.
bool CNrpWatchServerR0::IsSymbolTableLoaded() { return m_pSymbolData != nullptr && m_pSymbolData->loaded != 0; }

// Like the accessors that follow, reads through the table's areas without a test, so a table
// passed in must have them set.
uint32_t CNrpWatchServerR0::SymbolCount(NrpSymbolData* table)
{
    NrpSymbolData* t = TableOr(table, m_pSymbolData);
    return t != nullptr ? t->areas->symbolCount : 0;
}

uint32_t CNrpWatchServerR0::DataTypeCount(NrpSymbolData* table)
{
    NrpSymbolData* t = TableOr(table, m_pSymbolData);
    return t != nullptr ? t->areas->dataTypeCount : 0;
}

uint32_t CNrpWatchServerR0::SymbolAreaLength(NrpSymbolData* table)
{
    NrpSymbolData* t = TableOr(table, m_pSymbolData);
    return t != nullptr ? t->areas->symbolAreaLength : 0;
}

uint32_t CNrpWatchServerR0::DataTypeAreaLength(NrpSymbolData* table)
{
    NrpSymbolData* t = TableOr(table, m_pSymbolData);
    return t != nullptr ? t->areas->dataTypeAreaLength : 0;
}

// Answers the table's own pointer and not a copy, so it must not be used once the table is freed.
uint8_t* CNrpWatchServerR0::SymbolArea(NrpSymbolData* table)
{
    NrpSymbolData* t = TableOr(table, m_pSymbolData);
    return t != nullptr ? t->areas->symbolArea : nullptr;
}

uint8_t* CNrpWatchServerR0::DataTypeArea(NrpSymbolData* table)
{
    NrpSymbolData* t = TableOr(table, m_pSymbolData);
    return t != nullptr ? t->areas->dataTypeArea : nullptr;
}

void CNrpWatchServerR0::ForgetResolvedAddresses()
{
    NrpSymbolData* t = m_pSymbolData;
    if (t == nullptr)
        return;
    for (uint32_t i = 0; i < t->symbolCount; ++i)
        t->symbolIndex[i].address = nullptr;
    // The pools fill the slots from the front and the first size of 0 ends them: sizes 100, 50, 0
    // visit two pools. The slot bound is tested first, so a full array is not read past its end.
    for (uint32_t p = 0; p < NRP_POOL_SLOTS && t->poolSizes[p] != 0; ++p)
    {
        for (uint32_t j = 0; j < t->poolSizes[p]; ++j)
            t->poolEntries[p][j].dataAddress = nullptr;
    }
}

// ---- Memory and lock ------------------------------------------------------------------------

void CNrpWatchServerR0::Lock() {}
// Lock and Unlock are empty here and exclude nobody; a derived server that needs the lock has to
// override both.
void CNrpWatchServerR0::Unlock() {}
// Pairs with MemFree: an override of one needs a matching override of the other, since a block
// must return to where it came from.
void* CNrpWatchServerR0::MemAllocate(uint32_t size) { return AllocBody(size); }
void CNrpWatchServerR0::MemFree(void* block) { FreeBody(block); }

// ---- Answers of the plain watch server --------------------------------------------------------

uint32_t CNrpWatchServerR0::NrpGetCycleTime() { return 0; }
// Because of this answer ObtainTimeConversion fails, and WriteTimeMode refuses every mode but 0
// until a derived server supplies a provider.
HRESULT CNrpWatchServerR0::NrpGetTimeProvider(IHcUnknown**) { return E_NOTIMPL; }
void* CNrpWatchServerR0::NrpGetDataAddress(uint32_t, uint32_t, uint32_t*) { return nullptr; }
bool CNrpWatchServerR0::ExpandSymbolArea(const void*, uint32_t, void*, uint32_t) { return false; }
HRESULT CNrpWatchServerR0::NrpNotifyHook(const OvmAddr*, uint32_t, uint32_t, uint64_t, uint32_t) { return E_NOTIMPL; }
// Without a source, Log drops its messages.
INrpEventSource* CNrpWatchServerR0::NrpGetEventSource() { return nullptr; }
void* CNrpWatchServerR0::NrpGetMethodContext() { return nullptr; }
// With a shift of 0, ReadTimeMode answers the plain current time for each of the modes 0 to 3.
void CNrpWatchServerR0::NrpGetTimeModeOffset(uint32_t, uint64_t* offset)
{
    if (offset != nullptr)
        *offset = 0;
}
bool CNrpWatchServerR0::NrpNotifyMethodGroupHook(uint32_t) { return true; }
uint64_t CNrpWatchServerR0::NrpGetJsonTime() { return 0; }
void CNrpWatchServerR0::NrpSymbolVersionChanged() {}
HRESULT CNrpWatchServerR0::NrpGetObject(uint32_t, const HcGuid&, void** object)
{
    // Cleared although the call fails, so a caller that looks at the pointer finds null and no
    // stale value.
    if (object != nullptr)
        *object = nullptr;
    return E_NOTIMPL;
}
uint64_t CNrpWatchServerR0::NrpFunctionTableSize(const void*) { return 0; }
void CNrpWatchServerR0::WriteConfirmation(const OvmAddr*, uint32_t, uint32_t) {}
