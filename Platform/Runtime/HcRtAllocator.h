// The runtime's allocator as the simulated runtime offers it behind its memory services.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "HcBlockLedger.h"
#include "HcOs.h"

namespace HcPlatform
{

class CRtAllocator final : public IHcAllocator2
{
public:
    struct AllocateCall
    {
        uint64_t size;
        const char* sourceText;
        uint32_t line;
    };

    explicit CRtAllocator(const char* name = "runtime");
    // Blocks still live are reported as leaks: once the allocator is gone, the end-of-test
    // check no longer sees its ledger.
    ~CRtAllocator();

    void* Allocate(uint64_t size, const char* sourceText, uint32_t line) override;
    void* AllocateMessage(int64_t size, void* port) override;
    void Free(void* block, void* port) override;
    void Reserved3() override {}
    uint64_t MaxSize(uint8_t kind) override;
    void* Reallocate(void* block, uint64_t size, const char* sourceText, uint32_t line) override;

    CBlockLedger& Ledger() { return m_ledger; }
    size_t LiveCount() const { return m_ledger.LiveCount(); }
    bool Served(const void* block) const { return m_ledger.IsLive(block); }
    void SetMaxSize(uint64_t value) { m_maxSize = value; }

    std::vector<AllocateCall> allocateCalls;
    std::vector<void*> freeCalls;
    std::vector<uint8_t> maxSizeKinds;

private:
    // The records above are written from whichever thread allocates.
    std::mutex m_callsLock;
    CBlockLedger m_ledger;
    uint64_t m_maxSize = 0x7FFFFFFF;
};

// Binds an allocator as the image's runtime allocator for one scope, as a first attach would.
class CBindRuntimeAllocator
{
public:
    explicit CBindRuntimeAllocator(CRtAllocator& allocator, bool withSecond = true);
    ~CBindRuntimeAllocator();
    CBindRuntimeAllocator(const CBindRuntimeAllocator&) = delete;
    CBindRuntimeAllocator& operator=(const CBindRuntimeAllocator&) = delete;

private:
    IHcAllocator* m_previous;
    IHcAllocator2* m_previous2;
};

}  // namespace HcPlatform
