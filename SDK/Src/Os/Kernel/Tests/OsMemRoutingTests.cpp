// Which allocator serves each memory operation, bound and unbound, and the forms built on them.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "HcException.h"
#include "HcNtKernelControl.h"
#include "HcRtAllocator.h"
#include "KernelTestSupport.h"
#include "OsMem.h"

namespace Kernel = HcPlatform::Kernel;
using HcPlatform::CBindRuntimeAllocator;
using HcPlatform::CRtAllocator;
using KernelTest::CBindMemoryRegistry;
using KernelTest::CMemoryRegistryFake;

namespace
{
// The tests compare source texts as pointers, so a routed call must hand on this very address and
// not a copy.
const char kSource[] = "Filter.cpp";

// The alarm is seen through its port accesses. The log keeps them until it is cleared, so a test
// that goes on after an alarm calls ClearPortLog before it asks again.
bool AlarmPlayed() { return !Kernel::PortLog().empty(); }

// Unbound: the own pool serves; bound: the runtime allocator, with the arguments unchanged.
TEST(OsMemRouting, UnboundUsesTheOwnPool)
{
    CRtAllocator runtime;
    void* block = HcMemAllocate(24, nullptr, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 1u);
    EXPECT_EQ(OsPoolBlockSize(block), 24u);
    HcMemFree(block);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
    uint64_t calls = Kernel::PoolLedger().CallCount();
    // Unbound, a null free ends before the pool and prints nothing. Bound, the same call is passed
    // on to the runtime.
    HcMemFree(nullptr);
    EXPECT_EQ(Kernel::PoolLedger().CallCount(), calls);
    EXPECT_EQ(Kernel::DebugOutput(), "");
    EXPECT_EQ(OsMemMaxSize(1), ~0ull);
    // Creating the runtime allocator changes nothing; only a CBindRuntimeAllocator routes calls to
    // it.
    EXPECT_TRUE(runtime.allocateCalls.empty());
}

TEST(OsMemRouting, BoundUsesTheRuntimeAllocatorWithTheArgumentsUnchanged)
{
    CRtAllocator runtime;
    CBindRuntimeAllocator binding(runtime);
    // Wider than 32 bits, so a limit cut on its way back would show.
    runtime.SetMaxSize(0x12345678ABull);
    uint64_t poolCalls = Kernel::PoolLedger().CallCount();

    void* block = HcMemAllocate(24, nullptr, 0);
    ASSERT_TRUE(runtime.Served(block));
    // A zero size with a text goes to the runtime as it is, without an alarm.
    void* empty = HcMemAllocate(0, kSource, 77);
    ASSERT_EQ(runtime.allocateCalls.size(), 2u);
    EXPECT_EQ(runtime.allocateCalls[0].size, 24u);
    EXPECT_EQ(runtime.allocateCalls[0].sourceText, nullptr);
    EXPECT_EQ(runtime.allocateCalls[0].line, 0u);
    EXPECT_EQ(runtime.allocateCalls[1].size, 0u);
    EXPECT_EQ(runtime.allocateCalls[1].sourceText, kSource);
    EXPECT_EQ(runtime.allocateCalls[1].line, 77u);
    EXPECT_FALSE(AlarmPlayed());

    HcMemFree(block);
    HcMemFree(empty);
    HcMemFree(nullptr);
    // The null is part of the list: the bound path filters nothing and keeps the order of the
    // frees.
    EXPECT_EQ(runtime.freeCalls, (std::vector<void*>{block, empty, nullptr}));
    EXPECT_EQ(OsMemMaxSize(1), 0x12345678ABull);
    EXPECT_EQ(runtime.maxSizeKinds, std::vector<uint8_t>{1});
    EXPECT_EQ(Kernel::PoolLedger().CallCount(), poolCalls);
}

TEST(OsMemRouting, UnboundZeroSizeAlarmsOnlyWithASourceText)
{
    void* quiet = HcMemAllocate(0, nullptr, 0);
    ASSERT_NE(quiet, nullptr);
    EXPECT_FALSE(AlarmPlayed());

    void* loud = HcMemAllocate(0, kSource, 12);
    ASSERT_NE(loud, nullptr);
    EXPECT_TRUE(AlarmPlayed());
    // The alarm must leave interrupts enabled when it returns.
    EXPECT_TRUE(Kernel::InterruptsEnabled());
    EXPECT_EQ(OsPoolBlockSize(loud), 0u);

    // A named non-zero request is served quietly.
    Kernel::ClearPortLog();
    void* named = HcMemAllocate(1, kSource, 13);
    EXPECT_FALSE(AlarmPlayed());
    HcMemFree(quiet);
    HcMemFree(loud);
    HcMemFree(named);
}

TEST(OsMemRouting, RegisterRangeForwardsOnlyWhileTheRegistryIsBound)
{
    CMemoryRegistryFake registry;
    int pages[4];
    // Made before the binding, this call is dropped. It is not kept for later, so the registry
    // sees one call and not two.
    OsMemRegisterRange(pages, sizeof pages, HC_MEM_RANGE_COMMITTED_PAGES);
    CBindMemoryRegistry binding(registry);
    OsMemRegisterRange(pages, sizeof pages, HC_MEM_RANGE_COMMITTED_PAGES);
    ASSERT_EQ(registry.calls.size(), 1u);
    EXPECT_EQ(registry.calls[0].address, pages);
    EXPECT_EQ(registry.calls[0].length, sizeof pages);
    EXPECT_EQ(registry.calls[0].kind, 1u);
}

// Unbound reallocation: blocks never shrink; growth copies the old recorded size.
struct GrowCase
{
    const char* name;
    uint64_t oldSize;
    uint64_t newSize;
    // True when the new size is not above the old one; the block then stays where it is with its
    // old recorded size.
    bool samePointer;
};
void PrintTo(const GrowCase& c, std::ostream* os) { *os << c.name; }

class OsMemReallocateUnbound : public testing::TestWithParam<GrowCase>
{
};

TEST_P(OsMemReallocateUnbound, KeepsOrMovesTheBlock)
{
    const GrowCase& c = GetParam();
    uint8_t* old = static_cast<uint8_t*>(OsPoolAllocate(c.oldSize));
    ASSERT_NE(old, nullptr);
    // Counting from 1 gives every byte a value other than zero, so a cleared or shifted copy fails
    // the comparison below.
    for (uint64_t i = 0; i < c.oldSize; ++i)
        old[i] = static_cast<uint8_t>(i + 1);

    uint8_t* now = static_cast<uint8_t*>(OsMemReallocate(old, c.newSize, nullptr, 0));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now == old, c.samePointer);
    // A block of 32 asked down to 16 still records 32, so a later request for 32 would again fit
    // without a move.
    EXPECT_EQ(OsPoolBlockSize(now), c.samePointer ? c.oldSize : c.newSize);
    for (uint64_t i = 0; i < c.oldSize; ++i)
        ASSERT_EQ(now[i], static_cast<uint8_t>(i + 1)) << i;
    // Growing 16 to 64 checks bytes 16 to 63: growth copies only the old size and does not zero
    // the rest. A block that stayed in place has no such bytes.
    for (uint64_t i = c.oldSize; i < OsPoolBlockSize(now); ++i)
        ASSERT_EQ(now[i], 0xAB) << i;
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 1u) << "the old block is given back";
    EXPECT_FALSE(AlarmPlayed());
    OsPoolFree(now);
}

// The names become parts of the gtest test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, OsMemReallocateUnbound,
                         testing::Values(GrowCase{"Shrink", 32, 16, true}, GrowCase{"Same", 32, 32, true},
                                         GrowCase{"ToZero", 8, 0, true}, GrowCase{"Grow", 16, 64, false},
                                         GrowCase{"FromEmpty", 0, 5, false}),
                         [](const testing::TestParamInfo<GrowCase>& info) { return std::string(info.param.name); });

TEST(OsMemReallocate, UnboundNullAllocatesAfresh)
{
    void* block = OsMemReallocate(nullptr, 10, nullptr, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(OsPoolBlockSize(block), 10u);
    HcMemFree(block);
}

TEST(OsMemReallocate, UnboundFailedGrowthKeepsTheOldBlock)
{
    uint8_t* old = static_cast<uint8_t*>(OsPoolAllocate(4));
    std::memcpy(old, "abcd", 4);
    // Armed after the old block exists, so the failure meets the allocation of the new one. The
    // old block may be given up only once its successor is there.
    Kernel::FailNthMdlAllocation(1);
    EXPECT_EQ(OsMemReallocate(old, 100, nullptr, 0), nullptr);
    EXPECT_EQ(std::memcmp(old, "abcd", 4), 0);
    EXPECT_EQ(OsPoolBlockSize(old), 4u);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 1u);
    OsPoolFree(old);
}

TEST(OsMemReallocate, UnboundZeroSizeWithATextAlarms)
{
    void* block = OsPoolAllocate(8);
    // The alarm does not change the answer: zero is not above 8, so the same block comes back.
    EXPECT_EQ(OsMemReallocate(block, 0, kSource, 5), block);
    EXPECT_TRUE(AlarmPlayed());
    Kernel::ClearPortLog();
    // The pool's own reallocation never alarms.
    EXPECT_EQ(OsPoolGrow(block, 0), block);
    void* fresh = OsPoolGrow(nullptr, 0);
    EXPECT_FALSE(AlarmPlayed());
    OsPoolFree(block);
    OsPoolFree(fresh);
}

TEST(OsMemReallocate, BoundUsesTheSecondInterfaceOrAnswersNull)
{
    CRtAllocator runtime;
    // Declared outside the inner scope because the block outlives the first binding. Both bindings
    // use the same runtime, which therefore still knows the block in the second half.
    uint8_t* block;
    {
        // With false the runtime is bound without its second interface, the one that reallocates.
        CBindRuntimeAllocator binding(runtime, false);
        block = static_cast<uint8_t*>(HcMemAllocate(4, nullptr, 0));
        std::memcpy(block, "wxyz", 4);
        EXPECT_EQ(OsMemReallocate(block, 64, kSource, 9), nullptr);
        EXPECT_TRUE(runtime.Served(block)) << "the old block stays valid";
        // The one call is the allocation above. There is no fallback that allocates, copies and
        // frees through the first interface.
        EXPECT_EQ(runtime.allocateCalls.size(), 1u);
    }
    CBindRuntimeAllocator binding(runtime, true);
    uint8_t* moved = static_cast<uint8_t*>(OsMemReallocate(block, 64, kSource, 9));
    ASSERT_TRUE(runtime.Served(moved));
    // The runtime has taken the old block back, so only the moved pointer may be freed.
    EXPECT_FALSE(runtime.Served(block));
    EXPECT_EQ(std::memcmp(moved, "wxyz", 4), 0);
    EXPECT_EQ(runtime.allocateCalls.back().sourceText, kSource);
    EXPECT_EQ(runtime.allocateCalls.back().line, 9u);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
    HcMemFree(moved);
}

TEST(OsMemReallocate, PoolGrowServesTheOwnPoolWhileBound)
{
    CRtAllocator runtime;
    CBindRuntimeAllocator binding(runtime);
    void* block = OsPoolGrow(nullptr, 8);
    // Both steps stay in the own pool, so block is given back there and grown must be freed with
    // OsPoolFree.
    void* grown = OsPoolGrow(block, 80);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(OsPoolBlockSize(grown), 80u);
    EXPECT_TRUE(runtime.allocateCalls.empty());
    OsPoolFree(grown);
}

TEST(OsOperatorNew, FormsPassTheirTextAndDeletesGoToTheBoundAllocator)
{
    CRtAllocator runtime;
    CBindRuntimeAllocator binding(runtime);
    // Each form gets its own size and line, so a swapped argument or a mixed-up form shows in the
    // table below.
    void* blocks[] = {HcOperatorNew(1), HcOperatorNew(2, kSource, 3), HcOperatorNewArray(4),
                      HcOperatorNewArray(5, kSource, 6)};
    ASSERT_EQ(runtime.allocateCalls.size(), 4u);
    const CRtAllocator::AllocateCall expected[] = {{1, nullptr, 0}, {2, kSource, 3}, {4, nullptr, 0}, {5, kSource, 6}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(runtime.allocateCalls[i].size, expected[i].size) << i;
        EXPECT_EQ(runtime.allocateCalls[i].sourceText, expected[i].sourceText) << i;
        EXPECT_EQ(runtime.allocateCalls[i].line, expected[i].line) << i;
    }
    HcOperatorDelete(blocks[0]);
    HcOperatorDelete(blocks[1], 2);
    HcOperatorDeleteArray(blocks[2]);
    HcOperatorDeleteArray(blocks[3], 5);
    HcOperatorDelete(nullptr);
    // The sized deletes pass on the pointer alone, and a null delete still reaches the runtime
    // while it is bound.
    EXPECT_EQ(runtime.freeCalls, (std::vector<void*>{blocks[0], blocks[1], blocks[2], blocks[3], nullptr}));
}

TEST(OsOperatorNew, UnboundZeroSizeAlarmsOnlyInTheFormsWithAText)
{
    void* quiet[] = {HcOperatorNew(0), HcOperatorNewArray(0)};
    EXPECT_FALSE(AlarmPlayed());
    void* loud = HcOperatorNewArray(0, kSource, 1);
    EXPECT_TRUE(AlarmPlayed());
    HcOperatorDelete(quiet[0]);
    HcOperatorDeleteArray(quiet[1], 0);
    HcOperatorDelete(loud, 0);
    HcOperatorDelete(nullptr);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
}

// Counts destructor runs in a static member, since the object itself may be gone by the time the
// test looks.
struct Tracked
{
    static int destroyed;
    uint64_t payload[3];
    ~Tracked() { ++destroyed; }
};
int Tracked::destroyed = 0;

TEST(OsDeleteObject, FlagBitsChooseBetweenDestroyFreeAndKeep)
{
    struct Case
    {
        uint32_t flags;
        bool freed;
    };
    // All four combinations of the two bits: the destructor runs in each, and the memory goes back
    // only when the free bit is set without the keep bit.
    for (Case c : {Case{0, false}, Case{OS_DELETE_FREE, true}, Case{OS_DELETE_FREE | OS_DELETE_KEEP_MEMORY, false},
                   Case{OS_DELETE_KEEP_MEMORY, false}})
    {
        Tracked::destroyed = 0;
        void* memory = HcMemAllocate(sizeof(Tracked), nullptr, 0);
        Tracked* object = new (memory) Tracked();
        OsDeleteObject(object, c.flags);
        EXPECT_EQ(Tracked::destroyed, 1) << c.flags;
        EXPECT_EQ(Kernel::PoolLedger().LiveCount(), c.freed ? 0u : 1u) << c.flags;
        // Kept memory is still the caller's. Without this free the next case would start with a
        // live block and its count would be wrong.
        if (!c.freed)
            HcMemFree(memory);
    }
}

TEST(OsRaiseException, RaisesTheKernelCodeWithItsThreeArgumentsInOrder)
{
    int anchor = 0;
    try
    {
        // The second argument uses all 64 bits, so a cut shows. The third has bit 31 set, so it
        // would change if it were widened with its sign.
        OsRaiseException(&anchor, 0xFEDCBA9876543210ull, 0x89ABCDEFu);
        // Reached only if the call returns. It records the failure, since no handler would then
        // run to check anything.
        FAIL() << "no raise";
    }
    catch (const HcRuntimeException& e)
    {
        EXPECT_EQ(e.code, 0xE8918400u);
        EXPECT_EQ(e.argumentCount, 3u);
        EXPECT_EQ(e.arguments[0], reinterpret_cast<uintptr_t>(&anchor));
        EXPECT_EQ(e.arguments[1], 0xFEDCBA9876543210ull);
        EXPECT_EQ(e.arguments[2], 0x89ABCDEFu);
    }
}

}  // namespace
