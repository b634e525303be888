/*
 * Keeps the live blocks of all ledgers in one process-wide registry, so a block given back through
 * the wrong ledger can be traced to the one that served it. Add enters a block in the live map,
 * Remove moves it to the freed map, and a later Add of the same address takes it out of there
 * again. Calls are counted per ledger and also per name, and the counts by name outlive the
 * ledgers. One mutex guards all these maps; fault texts are built while it is held but handed to
 * the handler only after it is released.
 */
#include "HcBlockLedger.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "HcCallFailure.h"

namespace HcPlatform
{
namespace
{
struct LiveBlock
{
    // Not owned: the ledger's destructor removes each entry that points to it.
    CBlockLedger* owner;
    uint64_t size;
    uint32_t tag;
};

// Owned by a function-local static so that ledgers of static objects may use it at any time.
struct Registry
{
    std::mutex lock;
    std::map<const void*, LiveBlock> live;
    std::map<const void*, CBlockLedger*> freed;  // last owner of a block given back
    std::map<CBlockLedger*, CCallFailure> ledgers;  // with its failure injection
    std::map<std::string, CCallFailure> named;      // by the allocator's name
};

Registry& TheRegistry()
{
    // Never deleted, so a ledger destroyed during process exit still finds the lock and the maps.
    static Registry* registry = new Registry();
    return *registry;
}

void DefaultFaultHandler(const std::string& text)
{
    std::fprintf(stderr, "allocator fault: %s\n", text.c_str());
    std::abort();
}

FaultHandler CurrentHandler = DefaultFaultHandler;

std::string Format(const char* format, const void* block, const char* a, const char* b)
{
    char text[256];
    std::snprintf(text, sizeof text, format, block, a, b);
    return text;
}
}  // namespace

FaultHandler SetFaultHandler(FaultHandler handler)
{
    FaultHandler previous = CurrentHandler;
    // Null brings the default handler back, so ReportFault has a function to call in either case.
    CurrentHandler = handler != nullptr ? handler : DefaultFaultHandler;
    return previous;
}

void ReportFault(const std::string& text) { CurrentHandler(text); }

bool CountNamedCall(const char* name)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // The first use of a name creates its counter, so names need no registration.
    return registry.named[name].CountCall();
}

std::map<std::string, uint64_t> NamedCallCounts()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    std::map<std::string, uint64_t> counts;
    // A name that was armed but not yet called is listed too, with a count of 0.
    for (const auto& entry : registry.named)
        counts[entry.first] = entry.second.calls;
    return counts;
}

void FailNthNamedCall(const std::string& name, uint64_t nth)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Can be armed before a ledger of that name exists; the run then counts calls across all
    // ledgers sharing the name.
    registry.named[name].FailNth(nth);
}

CBlockLedger::CBlockLedger(const char* name) : m_name(name)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.ledgers[this] = CCallFailure();
}

CBlockLedger::~CBlockLedger()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // The maps hold raw pointers to this ledger, and Remove calls Name() through them, so none may
    // outlive it. Blocks still live are dropped without a report; ReportAndForgetLeaks has to run
    // before destruction for them to be seen.
    registry.ledgers.erase(this);
    for (auto it = registry.live.begin(); it != registry.live.end();)
        it = it->second.owner == this ? registry.live.erase(it) : std::next(it);
    for (auto it = registry.freed.begin(); it != registry.freed.end();)
        it = it->second == this ? registry.freed.erase(it) : std::next(it);
}

bool CBlockLedger::CountCallAndCheckFailure()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Both counters advance before the results are combined; a short-circuiting || over the two
    // calls would skip the count by name whenever the ledger's own run fails.
    bool own = registry.ledgers[this].CountCall();
    bool byName = registry.named[m_name].CountCall();
    return own || byName;
}

void CBlockLedger::FailNthCall(uint64_t nth)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Replaces the run armed before. After 5 counted calls, an nth of 2 sets the run to call 7
    // alone: call 6 passes, 7 fails, 8 passes.
    registry.ledgers[this].FailNth(nth);
}

void CBlockLedger::FailFromNthCall(uint64_t nth)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // After 5 counted calls, an nth of 2 fails calls 7 to UINT64_MAX, until another run is armed
    // or 0 cancels it.
    registry.ledgers[this].FailFromNth(nth);
}

uint64_t CBlockLedger::CallCount() const
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.ledgers[const_cast<CBlockLedger*>(this)].calls;
}

void CBlockLedger::Add(const void* block, uint64_t size, uint32_t tag)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // An address can be served again after it was freed; a stale entry here would outlast the new
    // block's life.
    registry.freed.erase(block);
    registry.live[block] = LiveBlock{this, size, tag};
}

bool CBlockLedger::Remove(const void* block)
{
    std::string fault;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto it = registry.live.find(block);
        // Only the owner's free takes the block out. A free through another ledger leaves the
        // entry live, so the owner can still free it properly.
        if (it != registry.live.end() && it->second.owner == this)
        {
            registry.live.erase(it);
            registry.freed[block] = this;
            return true;
        }
        if (it != registry.live.end())
        {
            // The text copies the owner's name while the lock keeps that ledger from being
            // unregistered.
            fault = Format("block %p served by the %s allocator was freed through the %s allocator", block,
                           it->second.owner->Name(), m_name);
        }
        else
        {
            // The freed map separates a second free from an address this registry does not know.
            auto gone = registry.freed.find(block);
            fault = gone != registry.freed.end()
                        ? Format("double free of block %p through the %s allocator (last served by %s)", block,
                                 m_name, gone->second->Name())
                        : Format("free of block %p that the %s allocator never served%s", block, m_name, "");
        }
    }
    // Called with the lock released, because a handler that queries a ledger would otherwise lock
    // the same non-recursive mutex again. The default handler aborts, so false is returned only
    // under a handler that returns.
    ReportFault(fault);
    return false;
}

bool CBlockLedger::IsLive(const void* block) const
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.live.find(block);
    return it != registry.live.end() && it->second.owner == this;
}

uint64_t CBlockLedger::SizeOf(const void* block) const
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.live.find(block);
    // A live block of size 0 also answers 0; IsLive tells the two apart.
    return it != registry.live.end() && it->second.owner == this ? it->second.size : 0;
}

size_t CBlockLedger::LiveCount() const
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    size_t count = 0;
    for (const auto& entry : registry.live)
        count += entry.second.owner == this;
    return count;
}

uint64_t CBlockLedger::LiveBytes() const
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    uint64_t bytes = 0;
    for (const auto& entry : registry.live)
        if (entry.second.owner == this)
            bytes += entry.second.size;
    return bytes;
}

size_t CBlockLedger::LiveCountWithTag(uint32_t tag) const
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    size_t count = 0;
    for (const auto& entry : registry.live)
        count += entry.second.owner == this && entry.second.tag == tag;
    return count;
}

size_t CBlockLedger::ReportAndForgetLeaks()
{
    std::vector<std::string> faults;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        for (auto it = registry.live.begin(); it != registry.live.end();)
        {
            if (it->second.owner != this)
            {
                ++it;
                continue;
            }
            char text[160];
            std::snprintf(text, sizeof text, "block %p of %" PRIu64 " bytes left by the %s allocator", it->first,
                          it->second.size, m_name);
            faults.emplace_back(text);
            // Not entered in the freed map, so a later Remove of this block is reported as never
            // served, not as a double free.
            it = registry.live.erase(it);
        }
    }
    for (const std::string& fault : faults)
        ReportFault(fault);
    return faults.size();
}

std::vector<CBlockLedger*> CBlockLedger::All()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    std::vector<CBlockLedger*> all;
    for (const auto& entry : registry.ledgers)
        all.push_back(entry.first);
    return all;
}

}  // namespace HcPlatform
