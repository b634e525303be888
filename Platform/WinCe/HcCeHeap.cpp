// The runtime library's heap of the CE stand-in, tagged on the shared ledger.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "HcCeControl.h"
#include "HcCeStandIn.h"

namespace HcPlatform
{
namespace Ce
{
namespace
{
// Tag of every block, reading "CEHP" in a dump.
constexpr uint32_t kHeapTag = 0x50484543u;

// Goes with the image that carries the stand-in: blocks still live then are reported, since
// the end-of-test check no longer sees the ledger afterwards.
struct State
{
    ~State() { ledger.ReportAndForgetLeaks(); }

    std::mutex lock;
    CBlockLedger ledger{"CE heap"};
    std::map<const void*, uint64_t> sizes;
};

State& S()
{
    static State state;
    return state;
}

// The heap lives in a 32-bit address space: such a size is a caller's truncation fault.
bool FitsTheHeap(size_t size, const char* routine)
{
    if (uint64_t{size} >> 32 == 0)
        return true;
    ReportFault(std::string(routine) + " asked for more than the 32-bit heap can hold");
    return false;
}

void* Take(size_t size)
{
    if (S().ledger.CountCallAndCheckFailure())
        return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        return nullptr;
    std::memset(block, HEAP_NEW_FILL, size);
    S().ledger.Add(block, size, kHeapTag);
    std::lock_guard<std::mutex> guard(S().lock);
    S().sizes[block] = size;
    return block;
}

void Give(void* block)
{
    if (!S().ledger.Remove(block))
        return;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().sizes.erase(block);
    }
    std::free(block);
}
}  // namespace

CBlockLedger& HeapLedger() { return S().ledger; }

uint64_t HeapBlockSize(const void* block)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().sizes.find(block);
    return it != S().sizes.end() ? it->second : 0;
}

}  // namespace Ce
}  // namespace HcPlatform

using namespace HcPlatform::Ce;

void* CeCrt::malloc(size_t size)
{
    if (!FitsTheHeap(size, "malloc"))
        return nullptr;
    return Take(size);
}

void CeCrt::free(void* block)
{
    if (block != nullptr)
        Give(block);
}

void* CeCrt::realloc(void* block, size_t size)
{
    if (block == nullptr)
        return CeCrt::malloc(size);
    if (size == 0)
    {
        Give(block);
        return nullptr;
    }
    if (!FitsTheHeap(size, "realloc"))
        return nullptr;
    if (!HeapLedger().IsLive(block))
    {
        HeapLedger().Remove(block);  // reports the fault
        return nullptr;
    }
    // Always a new address, so that a stale pointer to the old block shows.
    void* fresh = Take(size);
    if (fresh == nullptr)
        return nullptr;
    uint64_t old = HeapBlockSize(block);
    std::memcpy(fresh, block, static_cast<size_t>(old < size ? old : size));
    Give(block);
    return fresh;
}
