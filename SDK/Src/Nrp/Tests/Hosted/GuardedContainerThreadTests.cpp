// Readers on real threads while one writer grows, shrinks and frees: a reader sees only whole
// states (an element is null or the one stored at its index) and never a buffer given back.
// Meant to run under AddressSanitizer and ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "NrpGuardedArray.h"
#include "NrpGuardedMap.h"
#include "NrpHostedTestSupport.h"

namespace
{
constexpr int kReaders = 2;

void* Element(int32_t index) { return reinterpret_cast<void*>(static_cast<uintptr_t>(index + 1) << 4); }

NrpKey128 Key(uint32_t n)
{
    NrpKey128 key;
    const uint32_t words[4] = {n, ~n, n * 7, 0x5A5A5A5A};
    std::memcpy(key.bytes, words, sizeof words);
    return key;
}

void* Value(uint32_t n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n) * 3 + 1); }

class CReaders
{
public:
    template <typename Read>
    explicit CReaders(Read read)
    {
        for (int i = 0; i < kReaders; ++i)
            m_threads.emplace_back([this, read, i] {
                for (uint32_t n = static_cast<uint32_t>(i); !m_stop.load(std::memory_order_acquire); ++n)
                {
                    if (!read(n))
                        m_wrong.fetch_add(1);
                    m_reads.fetch_add(1, std::memory_order_relaxed);
                }
            });
    }
    // Stops the readers once they have read at least `reads` times in all.
    void StopAfter(uint64_t reads)
    {
        while (m_reads.load(std::memory_order_relaxed) < reads)
            std::this_thread::yield();
        m_stop.store(true, std::memory_order_release);
        for (std::thread& thread : m_threads)
            thread.join();
    }
    uint64_t Wrong() const { return m_wrong.load(); }

private:
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_reads{0};
    std::atomic<uint64_t> m_wrong{0};
};

TEST(GuardedContainersOnThreads, PointerArrayReadersSeeWholeStates)
{
    NrpTest::CTestDriverServices services;
    CGuardedPtrArray array;
    CReaders readers([&array](uint32_t n) {
        int32_t index = static_cast<int32_t>(n % 320);
        void* element = array.PtrArrayGet(index);
        return element == nullptr || element == Element(index);
    });
    for (int round = 0; round < 200; ++round)
    {
        int32_t count = 200 + round % 100;
        for (int32_t i = 0; i < count; ++i)
            array.PtrArraySetAt(i, Element(i));  // grows step by step
        array.PtrArrayResize(round % 50, -1);    // shrinks within the buffer
        array.PtrArrayFreeExtra();               // a new buffer of exactly the count
        array.PtrArrayRemove(array.PtrArrayCount() - 1, 1);
        if (round % 7 == 0)
            array.PtrArrayResize(0, -1);  // no buffer at all
    }
    readers.StopAfter(20000);
    EXPECT_EQ(readers.Wrong(), 0u);
    array.PtrArrayFree();
    EXPECT_EQ(services.heap.LiveCount(), 0u);
}

TEST(GuardedContainersOnThreads, HashMapReadersFindWholeNodes)
{
    std::atomic<CGuardedHashMap128::Node*> buckets[97];
    alignas(8) uint8_t block[CGuardedHashMap128::BlockSize(4)];
    CGuardedHashMap128 map;
    map.Init(buckets, 97, CGuardedHashMap128::FormatBlock(block, 4));
    constexpr uint32_t kKeys = 3000;
    CReaders readers([&map](uint32_t n) {
        uint32_t key = n * 2654435761u % kKeys;
        void* value = nullptr;
        return !map.HashMap128Get(Key(key), &value) || value == Value(key);
    });
    for (uint32_t key = 0; key < kKeys; ++key)
    {
        ASSERT_TRUE(map.HashMap128SetGrow(Key(key), Value(key), 0));
        ASSERT_TRUE(map.HashMap128Set(Key(key / 2), Value(key / 2)));  // an overwrite
    }
    readers.StopAfter(20000);
    EXPECT_EQ(readers.Wrong(), 0u);
    EXPECT_EQ(map.EntryCount(), kKeys);
}
}  // namespace
