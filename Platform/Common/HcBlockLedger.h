// Bookkeeping behind every stand-in allocator: which allocator served each live block, so that
// a free through the wrong allocator, a double free or a block left at the end is reported,
// and allocation failure can be injected on the Nth call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace HcPlatform
{

// Receives every fault text. The default prints it and aborts; the test main turns it into a
// test failure. Answers the handler it replaces.
using FaultHandler = void (*)(const std::string& text);
FaultHandler SetFaultHandler(FaultHandler handler);
void ReportFault(const std::string& text);

// Allocation calls counted by the allocator's name, over every allocator of that name that
// has lived: for a run that makes and drops its allocators (a runtime's, an image's heap), so
// that a sweep can count a run's calls per allocator and then fail each of them in turn.
// Every ledger counts its calls here under its name; an allocator without a ledger of its own
// counts them with CountNamedCall, which answers whether this call is to fail.
bool CountNamedCall(const char* name);
std::map<std::string, uint64_t> NamedCallCounts();
// The nth call from now (1 = the next) of the allocators of that name fails; 0 cancels.
void FailNthNamedCall(const std::string& name, uint64_t nth);

class CBlockLedger
{
public:
    explicit CBlockLedger(const char* name);
    ~CBlockLedger();
    CBlockLedger(const CBlockLedger&) = delete;
    CBlockLedger& operator=(const CBlockLedger&) = delete;

    const char* Name() const { return m_name; }

    // Counts one allocation call; true when this call is to fail.
    bool CountCallAndCheckFailure();
    // The nth allocation call from now (1 = the next) fails; 0 cancels.
    void FailNthCall(uint64_t nth);
    // Every allocation call from the nth on fails.
    void FailFromNthCall(uint64_t nth);
    uint64_t CallCount() const;

    void Add(const void* block, uint64_t size, uint32_t tag = 0);
    // False, with a fault reported, when the block is not a live block of this allocator;
    // the caller must then leave the memory alone.
    bool Remove(const void* block);
    bool IsLive(const void* block) const;
    // The size a live block of this allocator was served with; 0 for any other block.
    uint64_t SizeOf(const void* block) const;

    size_t LiveCount() const;
    uint64_t LiveBytes() const;
    size_t LiveCountWithTag(uint32_t tag) const;
    // Reports every live block as a leak and forgets it (the memory stays unreleased).
    size_t ReportAndForgetLeaks();

    // Every ledger in the process, for the end-of-test check.
    static std::vector<CBlockLedger*> All();

private:
    const char* m_name;
};

}  // namespace HcPlatform
