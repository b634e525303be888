// The own pool: block layout, failures, size limits, the registry and the guarded free.
#include <gtest/gtest.h>

#include <string>

#include "HcNtKernelControl.h"
#include "KernelTestSupport.h"
#include "OsMem.h"

namespace Kernel = HcPlatform::Kernel;
using KernelTest::Bytes;
using KernelTest::CBindMemoryRegistry;
using KernelTest::CMemoryRegistryFake;
using KernelTest::HeaderOf;
using KernelTest::ReadAt;
using KernelTest::WriteAt;

namespace
{
// Bytes of a 5-byte block from the header to the trailer's zero word.
std::vector<uint8_t> ExpectedFront(uint8_t fill, uint8_t trailerByte)
{
    // The header takes the first 16 bytes: the requested size, 5, as a little-endian 64-bit
    // number, then the 8-byte guard. Only the payload and the trailer guard come from the
    // arguments, so one helper describes both a live and a freed block. 16 + 5 + 4 + 4 gives the
    // 29 bytes the test compares.
    std::vector<uint8_t> bytes = {0x05, 0, 0, 0, 0, 0, 0, 0, 0xCC, 0xCC, 0xFE, 0xFF, 0xCC, 0xCC, 0xCC, 0xCC};
    bytes.insert(bytes.end(), 5, fill);
    bytes.insert(bytes.end(), 4, trailerByte);
    bytes.insert(bytes.end(), 4, 0x00);
    return bytes;
}

// Counts newline characters, so a report is counted only if it ends its line.
size_t LinesOf(const std::string& text)
{
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// A 5-byte request takes 45 bytes: 16 of header, the payload, a 4-byte guard, a 4-byte zero, the
// MDL pointer at 29 and the free routine at 37. The trailer follows the payload without padding,
// so both pointers lie at odd offsets and are fetched through ReadAt.
TEST(OsPool, NewBlockLayoutAndWhatItHolds)
{
    void* block = OsPoolAllocate(5);
    ASSERT_NE(block, nullptr);
    uint8_t* header = HeaderOf(block);

    EXPECT_EQ(Bytes(header, 29), ExpectedFront(0xAB, 0xAB));
    PMDL mdl = ReadAt<PMDL>(header + 29);
    EXPECT_EQ(ReadAt<void (*)(void*)>(header + 37), &OsPoolFree);
    EXPECT_EQ(Kernel::PoolLedger().LiveBytes(), 45u);
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 1u);
    EXPECT_EQ(Kernel::PoolTypeOf(header), NonPagedPool);
    EXPECT_EQ(OsPoolBlockSize(block), 5u);

    // The MDL covers the whole block and its pages are locked for writing.
    ASSERT_TRUE(Kernel::IsMdlLocked(mdl));
    EXPECT_EQ(mdl->StartVa, header);
    EXPECT_EQ(mdl->ByteCount, 45u);
    Kernel::MdlRequest request = Kernel::LastMdlRequest();
    EXPECT_EQ(request.secondaryBuffer, 0);
    EXPECT_EQ(request.chargeQuota, 1);
    EXPECT_EQ(request.irp, nullptr);
    Kernel::ProbeRequest probe = Kernel::LastProbeRequest();
    EXPECT_EQ(probe.mdl, mdl);
    EXPECT_EQ(probe.accessMode, KernelMode);
    EXPECT_EQ(probe.operation, IoWriteAccess);

    OsPoolFree(block);
    // The pool keeps freed blocks readable for a while.
    EXPECT_EQ(Bytes(header, 29), ExpectedFront(0xBB, 0xBB));
    // The header and the MDL pointer keep their values after the free, so the stale pointer can
    // still be compared although its MDL is gone.
    EXPECT_EQ(ReadAt<PMDL>(header + 29), mdl);
    EXPECT_FALSE(Kernel::IsMdlLive(mdl));
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
    EXPECT_EQ(Kernel::DebugOutput(), "");
}

TEST(OsPool, ZeroSizeGivesAnEmptyGuardedBlock)
{
    void* block = OsPoolAllocate(0);
    ASSERT_NE(block, nullptr);
    uint8_t* header = HeaderOf(block);
    EXPECT_EQ(ReadAt<uint64_t>(header), 0u);
    // With no payload the trailer starts right behind the header, at offset 16, and the total is
    // the bare overhead of 40 bytes.
    EXPECT_EQ(ReadAt<uint32_t>(header + 16), OS_POOL_TRAILER_GUARD);
    EXPECT_EQ(Kernel::PoolLedger().LiveBytes(), 40u);
    OsPoolFree(block);
    EXPECT_EQ(ReadAt<uint32_t>(header + 16), OS_POOL_TRAILER_FREED);
}

struct FailureCase
{
    const char* name;
    // Arms the failure of one step; the test calls it after binding the registry and just before
    // the allocation.
    void (*inject)();
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the structure.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OsPoolFailure : public testing::TestWithParam<FailureCase>
{
};

// A failure at a later step has to undo the earlier ones: when the probe fails, both the MDL and
// the pool block go back. The registry must hear of a block only once every step has succeeded, or
// it would keep an entry for memory the caller never received.
TEST_P(OsPoolFailure, LeavesNothingAllocatedAndNothingReported)
{
    CMemoryRegistryFake registry;
    CBindMemoryRegistry binding(registry);
    GetParam().inject();
    EXPECT_EQ(OsPoolAllocate(64), nullptr);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
    EXPECT_EQ(Kernel::LiveMdlCount(), 0u);
    EXPECT_EQ(Kernel::LockedMdlCount(), 0u);
    EXPECT_TRUE(registry.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OsPoolFailure,
    testing::Values(FailureCase{"Pool", [] { Kernel::FailNthPoolAllocation(1); }},
                    FailureCase{"Mdl", [] { Kernel::FailNthMdlAllocation(1); }},
                    FailureCase{"Probe", [] { Kernel::FailNthProbe(1); }}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Adding the 40 bytes of overhead turns ~0 - 39 into 0, while ~0 - 40 becomes the largest 64-bit
// value, which does not wrap but is far too long for an MDL. 2^32 - 40 gives exactly 2^32, one
// more than 32 bits hold; 2^32 - 41 is therefore the last size that passes the check.
TEST(OsPool, SizesBeyondTheMdlLengthGiveNullWithoutAskingThePool)
{
    // size + 40 would wrap, or would not fit the MDL's 32-bit length.
    for (uint64_t size : {~0ull, ~0ull - 39, ~0ull - 40, (1ull << 32) - 40, 1ull << 32})
    {
        // The call count is taken anew for each size, and its staying equal shows that the refusal
        // comes before the pool is asked, not from the pool.
        uint64_t calls = Kernel::PoolLedger().CallCount();
        EXPECT_EQ(OsPoolAllocate(size), nullptr) << size;
        EXPECT_EQ(HcMemAllocate(size, nullptr, 0), nullptr) << size;
        EXPECT_EQ(Kernel::PoolLedger().CallCount(), calls) << size;
    }
    // The largest size that fits still reaches the pool (which refuses it here).
    uint64_t calls = Kernel::PoolLedger().CallCount();
    Kernel::FailNthPoolAllocation(1);
    EXPECT_EQ(OsPoolAllocate((1ull << 32) - 41), nullptr);
    EXPECT_EQ(Kernel::PoolLedger().CallCount(), calls + 1);
}

// The registry is given the whole block, so the address is the header's and the length includes
// the overhead: 3 + 40 = 43 and 100 + 40 = 140. HcMemAllocate reports the same way, as its block
// comes from the same pool here.
TEST(OsPool, BoundRegistryLearnsOfEachBlockButNotOfItsRelease)
{
    CMemoryRegistryFake registry;
    void* unreported = OsPoolAllocate(8);
    {
        CBindMemoryRegistry binding(registry);
        void* first = OsPoolAllocate(3);
        void* second = HcMemAllocate(100, nullptr, 0);
        ASSERT_EQ(registry.calls.size(), 2u);
        EXPECT_EQ(registry.calls[0].address, HeaderOf(first));
        EXPECT_EQ(registry.calls[0].length, 43u);
        EXPECT_EQ(registry.calls[0].kind, 0u);
        EXPECT_EQ(registry.calls[1].address, HeaderOf(second));
        EXPECT_EQ(registry.calls[1].length, 140u);
        OsPoolFree(first);
        HcMemFree(second);
        // This block was allocated before the binding, so the registry has no entry for it; its
        // release is silent too.
        OsPoolFree(unreported);
        EXPECT_EQ(registry.calls.size(), 2u);
    }
    EXPECT_EQ(registry.calls.size(), 2u);
}

// What OsPoolFree does with a block whose guards were changed after allocation.
struct FreeCase
{
    const char* name;
    void (*damage)(void* block);
    void (*repair)(void* block);  // makes a refused block freeable again
    bool freed;
    bool reported;
    // Kept apart from freed because a cleared header gives the memory back but leaves the MDL
    // locked.
    bool pagesUnlocked;
};
void PrintTo(const FreeCase& c, std::ostream* os) { *os << c.name; }

void NoChange(void*) {}
void BreakHeader(void* block) { WriteAt<uint64_t>(HeaderOf(block) + 8, 0x0123456789ABCDEFull); }
void MendHeader(void* block) { WriteAt<uint64_t>(HeaderOf(block) + 8, OS_POOL_HEADER_GUARD); }
// The offset 12 is the payload size the test allocates, so this works for 12-byte blocks only. The
// value differs from the guard in its low byte, which comes first in memory: the smallest overrun,
// one byte past the payload.
void BreakTrailer(void* block) { WriteAt<uint32_t>(static_cast<uint8_t*>(block) + 12, 0xABABAB00u); }
void MendTrailer(void* block) { WriteAt<uint32_t>(static_cast<uint8_t*>(block) + 12, OS_POOL_TRAILER_GUARD); }
void ClearHeader(void* block) { WriteAt<uint64_t>(HeaderOf(block) + 8, OS_POOL_HEADER_CLEARED); }

class OsPoolFreeGuards : public testing::TestWithParam<FreeCase>
{
};

// Each case changes a guard, frees the block and compares three outcomes: the memory, the MDL and
// the debug output. A refused block must stay untouched, so that mending the guard is enough to
// free it afterwards.
TEST_P(OsPoolFreeGuards, FreesOnlySoundBlocksAndReportsTheRest)
{
    const FreeCase& c = GetParam();
    void* block = OsPoolAllocate(12);
    ASSERT_NE(block, nullptr);
    uint8_t* header = HeaderOf(block);
    // The MDL pointer lies behind the header, the 12-byte payload and the 8 bytes of guard and
    // zero. It is read before the damage and the free, since the later checks need it in every
    // case.
    PMDL mdl = ReadAt<PMDL>(header + 16 + 12 + 8);
    c.damage(block);

    OsPoolFree(block);

    EXPECT_EQ(!Kernel::PoolLedger().IsLive(header), c.freed);
    EXPECT_EQ(!Kernel::IsMdlLive(mdl), c.pagesUnlocked);
    std::string output = Kernel::DebugOutput();
    if (c.reported)
    {
        EXPECT_EQ(LinesOf(output), 1u) << output;
        EXPECT_NE(output.find("not freed"), std::string::npos) << output;
    }
    else
    {
        EXPECT_EQ(output, "");
    }
    // The 16 bytes are the payload and the trailer guard behind it, both overwritten with 0xBB by
    // the free.
    if (c.freed)
        EXPECT_EQ(Bytes(block, 16), std::vector<uint8_t>(16, 0xBB));
    else
        EXPECT_EQ(ReadAt<uint8_t>(block), 0xAB) << "a refused block is left as it was";

    if (!c.freed)
    {
        c.repair(block);
        OsPoolFree(block);
    }
    else if (!c.pagesUnlocked)
    {
        // With a cleared header the free skips the MDL, so the test releases it itself. The pages
        // have to be unlocked before the MDL that describes them is freed.
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OsPoolFreeGuards,
                         testing::Values(FreeCase{"Sound", NoChange, NoChange, true, false, true},
                                         FreeCase{"BadHeader", BreakHeader, MendHeader, false, true, false},
                                         FreeCase{"BadTrailer", BreakTrailer, MendTrailer, false, true, false},
                                         // A cleared header still frees the memory, without an MDL.
                                         FreeCase{"ClearedHeader", ClearHeader, NoChange, true, false, false}),
                         [](const testing::TestParamInfo<FreeCase>& info) { return std::string(info.param.name); });

// The second call reads the block after its release, which works only because the test pool keeps
// freed memory readable. The trailer then holds the freed mark instead of the guard, and the call
// ends in one line of output.
TEST(OsPool, SecondFreeIsRefusedAndReported)
{
    void* block = OsPoolAllocate(4);
    ASSERT_NE(block, nullptr);
    OsPoolFree(block);
    ASSERT_EQ(Kernel::DebugOutput(), "");
    // A second pool free would be a ledger fault; the trailer tells the block was freed.
    OsPoolFree(block);
    EXPECT_EQ(LinesOf(Kernel::DebugOutput()), 1u);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
}

// The block comes straight from the pool and has no header or trailer, so it must not go through
// OsPoolFree. The function takes the address of the pointer in order to clear it, and accepts a
// null address.
TEST(OsPool, FreePoolAndClearFreesARawBlockAndClearsThePointer)
{
    void* pool = ExAllocatePoolWithTag(NonPagedPool, 32, OS_POOL_TAG);
    ASSERT_NE(pool, nullptr);
    OsFreePoolAndClear(&pool);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
    OsFreePoolAndClear(nullptr);
}

// The limit 0xFFFFFFFF is the last byte address below 4 GB. The ledger shows exactly 8192 bytes,
// so contiguous blocks carry no header or trailer, unlike those of OsPoolAllocate.
TEST(OsContiguous, AllocatesBelowFourGigabytesAndFrees)
{
    void* block = OsAllocateContiguous(8192);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Kernel::LastContiguousHighestAddress(), 0xFFFFFFFFll);
    EXPECT_EQ(Kernel::ContiguousLedger().LiveBytes(), 8192u);
    OsFreeContiguous(block);
    EXPECT_EQ(Kernel::ContiguousLedger().LiveCount(), 0u);

    Kernel::ContiguousLedger().FailNthCall(1);
    EXPECT_EQ(OsAllocateContiguous(16), nullptr);
}

}  // namespace
