/*
 * Serves memory from malloc while recording the calls and keeping the live blocks in a ledger.
 * Allocate asks the ledger whether this call is to fail, takes the block and enters it; Free and
 * Reallocate give memory back only for blocks the ledger still knows. The caller's pointer lies 16
 * bytes behind the start of the malloc block.
 */
#include "HcRtAllocator.h"

#include <cstdlib>
#include <cstring>

namespace HcPlatform
{
namespace
{
// Size kept in front of each block so that Reallocate can copy; new contents are garbage on
// purpose, so that code relying on zeroed memory shows.
constexpr size_t kHeader = 16;
constexpr uint8_t kNewFill = 0xCD;

void* Take(uint64_t size)
{
    // Keeps the sum below from wrapping: SIZE_MAX - 15 plus 16 would be 0.
    if (size > SIZE_MAX - kHeader)
        return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + kHeader));
    if (raw == nullptr)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    std::memset(raw + kHeader, kNewFill, static_cast<size_t>(size));
    return raw + kHeader;
}

uint64_t SizeOf(void* block)
{
    uint64_t size;
    std::memcpy(&size, static_cast<uint8_t*>(block) - kHeader, sizeof size);
    return size;
}

void Give(void* block) { std::free(static_cast<uint8_t*>(block) - kHeader); }
}  // namespace

CRtAllocator::CRtAllocator(const char* name) : m_ledger(name) {}

CRtAllocator::~CRtAllocator() { m_ledger.ReportAndForgetLeaks(); }

void* CRtAllocator::Allocate(uint64_t size, const char* sourceText, uint32_t line)
{
    {
        std::lock_guard<std::mutex> guard(m_callsLock);
        allocateCalls.push_back(AllocateCall{size, sourceText, line});
    }
    if (m_ledger.CountCallAndCheckFailure())
        return nullptr;
    void* block = Take(size);
    if (block != nullptr)
        m_ledger.Add(block, size);
    return block;
}

void* CRtAllocator::AllocateMessage(int64_t size, void*)
{
    if (size < 0)
        return nullptr;
    return Allocate(static_cast<uint64_t>(size), nullptr, 0);
}

void CRtAllocator::Free(void* block, void*)
{
    {
        std::lock_guard<std::mutex> guard(m_callsLock);
        freeCalls.push_back(block);
    }
    if (block == nullptr)
        return;
    // A block freed twice or never served is not passed on to free.
    if (m_ledger.Remove(block))
        Give(block);
}

uint64_t CRtAllocator::MaxSize(uint8_t kind)
{
    {
        std::lock_guard<std::mutex> guard(m_callsLock);
        maxSizeKinds.push_back(kind);
    }
    return m_maxSize;
}

void* CRtAllocator::Reallocate(void* block, uint64_t size, const char* sourceText, uint32_t line)
{
    if (block == nullptr)
        return Allocate(size, sourceText, line);
    if (!m_ledger.IsLive(block))
    {
        m_ledger.Remove(block);  // reports the fault
        return nullptr;
    }
    // Taken before the old block goes, so a failed allocation leaves the caller's block intact.
    void* fresh = Allocate(size, sourceText, line);
    if (fresh == nullptr)
        return nullptr;
    uint64_t old = SizeOf(block);
    // Copies the smaller size: growing from 16 to 64 copies 16 bytes and leaves 48 with the fill
    // pattern.
    std::memcpy(fresh, block, static_cast<size_t>(old < size ? old : size));
    m_ledger.Remove(block);
    Give(block);
    return fresh;
}

}  // namespace HcPlatform
