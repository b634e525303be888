// The guarded hash maps: buckets, chains, the node pool and its growth.
#include <gtest/gtest.h>

#include <vector>

#include "HcRtAllocator.h"
#include "NrpGuardedMap.h"

namespace
{
NrpKey128 Key(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    NrpKey128 key;
    const uint32_t words[4] = {w0, w1, w2, w3};
    std::memcpy(key.bytes, words, sizeof words);
    return key;
}

void* V(uintptr_t n) { return reinterpret_cast<void*>(0x5000 + n); }

// The owner's side of a map: its buckets and a first block of four nodes.
template <typename Map>
struct COwned
{
    using Node = typename Map::Node;
    static constexpr uint32_t kBuckets = 97;
    static constexpr uint32_t kNodes = 4;

    COwned() { map.Init(buckets, kBuckets, Map::FormatBlock(block, kNodes)); }
    Node* FirstNode(uint32_t i) { return reinterpret_cast<Node*>(block + sizeof(NrpMapBlock)) + i; }

    std::atomic<Node*> buckets[kBuckets];
    alignas(8) uint8_t block[Map::BlockSize(kNodes)];
    Map map;
};

TEST(GuardedHashMap64, KeysOfOneBucketAreBothFoundTheLastAtTheFront)
{
    COwned<CGuardedHashMap64> owned;
    // (high XOR low) modulo 97: both keys land in bucket 1.
    const uint64_t first = 0x0000000100000000ull;
    const uint64_t second = 1;
    EXPECT_TRUE(owned.map.HashMap64Set(first, 11));
    EXPECT_TRUE(owned.map.HashMap64Set(second, 22));
    EXPECT_TRUE(owned.map.HashMap64Set(98, 33));  // bucket 1 as well
    uint32_t value = 0;
    EXPECT_TRUE(owned.map.HashMap64Get(first, &value));
    EXPECT_EQ(value, 11u);
    EXPECT_TRUE(owned.map.HashMap64Get(second, &value));
    EXPECT_EQ(value, 22u);
    EXPECT_TRUE(owned.map.HashMap64Get(98, &value));
    EXPECT_EQ(value, 33u);
    EXPECT_FALSE(owned.map.HashMap64Get(2, &value));
    EXPECT_EQ(owned.map.EntryCount(), 3u);
    // Nodes come from the free list in order and go to the front of the chain.
    EXPECT_EQ(owned.buckets[1].load(), owned.FirstNode(2));
    EXPECT_EQ(owned.FirstNode(2)->next.load(), owned.FirstNode(1));
    EXPECT_EQ(owned.FirstNode(1)->next.load(), owned.FirstNode(0));
    EXPECT_EQ(owned.FirstNode(0)->next.load(), nullptr);
}

TEST(GuardedHashMap64, FullPoolRefusesNewKeysButOverwritesKnownOnes)
{
    COwned<CGuardedHashMap64> owned;
    for (uint64_t key = 1; key <= 4; ++key)
        ASSERT_TRUE(owned.map.HashMap64Set(key << 40, static_cast<uint32_t>(key)));
    EXPECT_FALSE(owned.map.HashMap64Set(5, 5));
    EXPECT_TRUE(owned.map.HashMap64Set(3ull << 40, 300));
    uint32_t value = 0;
    EXPECT_TRUE(owned.map.HashMap64Get(3ull << 40, &value));
    EXPECT_EQ(value, 300u);
    EXPECT_FALSE(owned.map.HashMap64Get(5, &value));
    EXPECT_EQ(owned.map.EntryCount(), 4u);
    EXPECT_FALSE(owned.map.HashMap64Get(3ull << 40, nullptr));
}

TEST(GuardedHashMap64, RemovedKeysLeaveTheirChainAndTheirNodeIsTakenNext)
{
    COwned<CGuardedHashMap64> owned;
    // Bucket 1 holds 98, 1 and 2^32 from its head; the last node is still free.
    ASSERT_TRUE(owned.map.HashMap64Set(0x0000000100000000ull, 11));
    ASSERT_TRUE(owned.map.HashMap64Set(1, 22));
    ASSERT_TRUE(owned.map.HashMap64Set(98, 33));
    EXPECT_FALSE(owned.map.HashMap64Remove(2));
    EXPECT_FALSE(owned.map.HashMap64Remove(99));  // bucket 2, empty
    EXPECT_TRUE(owned.map.HashMap64Remove(1));    // the middle of the chain
    EXPECT_FALSE(owned.map.HashMap64Remove(1));
    EXPECT_EQ(owned.map.EntryCount(), 2u);
    EXPECT_EQ(owned.buckets[1].load(), owned.FirstNode(2));
    EXPECT_EQ(owned.FirstNode(2)->next.load(), owned.FirstNode(0));
    uint32_t value = 0;
    EXPECT_FALSE(owned.map.HashMap64Get(1, &value));
    EXPECT_TRUE(owned.map.HashMap64Get(98, &value));
    EXPECT_EQ(value, 33u);
    // The removed node heads the free list, before the node never used.
    ASSERT_TRUE(owned.map.HashMap64Set(5, 55));
    EXPECT_EQ(owned.buckets[5].load(), owned.FirstNode(1));
    ASSERT_TRUE(owned.map.HashMap64Set(6, 66));
    EXPECT_EQ(owned.buckets[6].load(), owned.FirstNode(3));
    EXPECT_FALSE(owned.map.HashMap64Set(7, 77));
    EXPECT_TRUE(owned.map.HashMap64Remove(0x0000000100000000ull));  // the chain's end
    EXPECT_EQ(owned.FirstNode(2)->next.load(), nullptr);
    EXPECT_TRUE(owned.map.HashMap64Set(7, 77));
    EXPECT_EQ(owned.map.EntryCount(), 4u);
    EXPECT_FALSE(CGuardedHashMap64().HashMap64Remove(1));
}

TEST(GuardedHashMap64, MapWithoutBucketsFindsAndTakesNothing)
{
    CGuardedHashMap64 map;
    uint32_t value = 0;
    EXPECT_FALSE(map.HashMap64Set(1, 1));
    EXPECT_FALSE(map.HashMap64Get(1, &value));
}

TEST(GuardedHashMap128, KeysFoldTheirFourWords)
{
    COwned<CGuardedHashMap128> owned;
    // Both XOR to 7: one bucket.
    NrpKey128 first = Key(1, 2, 4, 0);
    NrpKey128 second = Key(7, 0, 0, 0);
    NrpKey128 third = Key(1, 2, 4, 1);  // differs only in the last word
    EXPECT_TRUE(owned.map.HashMap128Set(first, V(1)));
    EXPECT_TRUE(owned.map.HashMap128Set(second, V(2)));
    EXPECT_TRUE(owned.map.HashMap128Set(third, V(3)));
    EXPECT_EQ(owned.buckets[7].load(), owned.FirstNode(1));
    EXPECT_EQ(owned.buckets[6].load(), owned.FirstNode(2));
    void* value = nullptr;
    EXPECT_TRUE(owned.map.HashMap128Get(first, &value));
    EXPECT_EQ(value, V(1));
    EXPECT_TRUE(owned.map.HashMap128Get(second, &value));
    EXPECT_EQ(value, V(2));
    EXPECT_TRUE(owned.map.HashMap128Get(third, &value));
    EXPECT_EQ(value, V(3));
    EXPECT_FALSE(owned.map.HashMap128Get(Key(7, 0, 0, 1), &value));
}

class GuardedHashMap128Growth : public testing::Test
{
protected:
    HcPlatform::CRtAllocator allocator{"host blocks"};
    HcPlatform::CBindRuntimeAllocator binding{allocator};
};

TEST_F(GuardedHashMap128Growth, AutomaticGrowthAddsFiveTimesTheNodesSoFar)
{
    static_assert(CGuardedHashMap128::BlockSize(20) == HcLayout(656, 488), "head + 20 nodes");
    COwned<CGuardedHashMap128> owned;
    uint32_t next = 0;
    for (; next < 4; ++next)
        ASSERT_TRUE(owned.map.HashMap128SetGrow(Key(next, 0, 0, 0), V(next), 0));
    EXPECT_TRUE(allocator.allocateCalls.empty());  // room in the owner's block

    ASSERT_TRUE(owned.map.HashMap128SetGrow(Key(next, 0, 0, 0), V(next), 0));
    ++next;
    ASSERT_EQ(allocator.allocateCalls.size(), 1u);
    EXPECT_EQ(allocator.allocateCalls[0].size, HcLayout(656, 488));
    EXPECT_EQ(allocator.allocateCalls[0].sourceText, nullptr);
    EXPECT_EQ(allocator.allocateCalls[0].line, 0u);
    EXPECT_EQ(owned.map.NodeCount(), 24u);

    for (; next < 24; ++next)
        ASSERT_TRUE(owned.map.HashMap128SetGrow(Key(next, 0, 0, 0), V(next), 0));
    EXPECT_EQ(allocator.allocateCalls.size(), 1u);
    ASSERT_TRUE(owned.map.HashMap128SetGrow(Key(next, 0, 0, 0), V(next), 0));
    ++next;
    EXPECT_EQ(owned.map.NodeCount(), 144u);
    EXPECT_EQ(allocator.allocateCalls[1].size, HcLayout(16 + 32 * 120, 8 + 24 * 120));
    for (uint32_t key = 0; key < next; ++key)
    {
        void* value = nullptr;
        ASSERT_TRUE(owned.map.HashMap128Get(Key(key, 0, 0, 0), &value)) << key;
        EXPECT_EQ(value, V(key));
    }
    EXPECT_EQ(owned.map.EntryCount(), next);
    // The map gives back the blocks it added, the owner its own.
}

TEST_F(GuardedHashMap128Growth, GivenNodeCountsAndRefusals)
{
    std::atomic<CGuardedHashMap128::Node*> buckets[5];
    CGuardedHashMap128 map;
    map.Init(buckets, 5, nullptr);
    void* value = nullptr;
    // No block yet and no count given: nothing to multiply.
    EXPECT_FALSE(map.HashMap128SetGrow(Key(1, 0, 0, 0), V(1), 0));
    // The smallest count whose block (head + n nodes) does not fit 32 bits.
    EXPECT_FALSE(map.HashMap128SetGrow(Key(1, 0, 0, 0), V(1), HcLayout(0x08000000, 0x0AAAAAAB)));
    EXPECT_TRUE(allocator.allocateCalls.empty());
    allocator.Ledger().FailNthCall(1);
    EXPECT_FALSE(map.HashMap128SetGrow(Key(1, 0, 0, 0), V(1), 3));
    EXPECT_EQ(map.NodeCount(), 0u);
    EXPECT_FALSE(map.HashMap128Get(Key(1, 0, 0, 0), &value));

    EXPECT_TRUE(map.HashMap128SetGrow(Key(1, 0, 0, 0), V(1), 3));
    EXPECT_EQ(map.NodeCount(), 3u);
    EXPECT_EQ(allocator.allocateCalls.back().size, HcLayout(16 + 32 * 3, 8 + 24 * 3));
    EXPECT_TRUE(map.HashMap128Set(Key(2, 0, 0, 0), V(2)));
    EXPECT_TRUE(map.HashMap128Set(Key(3, 0, 0, 0), V(3)));
    EXPECT_FALSE(map.HashMap128Set(Key(4, 0, 0, 0), V(4)));  // plain Set never grows
    EXPECT_TRUE(map.HashMap128SetGrow(Key(4, 0, 0, 0), V(4), 0));
    EXPECT_EQ(map.NodeCount(), 18u);
    EXPECT_TRUE(map.HashMap128Get(Key(4, 0, 0, 0), &value));
    EXPECT_EQ(value, V(4));
}
}  // namespace
