// The kernel stand-in's memory manager: page lists go back only the way they came, reserved
// ranges only with their own tag, and whatever a test leaves is reported.
#include <gtest/gtest.h>

#include <string>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcTestSupport.h"
#include "StandInTestSupport.h"

namespace Kernel = HcPlatform::Kernel;
using StandInTest::CCaptureFaults;

namespace
{
// Checks page lists, reserved mapping ranges, the simulated page tables and stack page entries. A
// page list comes from MmAllocatePagesForMdl and goes back in two steps: first its pages, then the
// MDL as a pool block. A reserved range is allocated with a tag, has a page list mapped into it
// and is freed with the same tag. Calls made out of order are reported as faults, and
// Kernel::Reset reports what is left.
HcPlatform::CProcessResetRegistrar resetKernel(Kernel::Reset);

constexpr ULONG kTag = 0x434C4148u;

// Asks for pages anywhere in physical memory: the upper bound of -1 has each bit set. The result
// can be null or describe fewer bytes than asked for, so callers have to check both.
PMDL Pages(SIZE_T bytes)
{
    PHYSICAL_ADDRESS low{}, high{}, skip{};
    high.QuadPart = -1;
    return MmAllocatePagesForMdl(low, high, skip, bytes);
}

TEST(KernelStandInMemory, PageListsHandOutNumberedPagesWithinTheLimit)
{
    PMDL pages = Pages(0x2800);
    // 0x2800 bytes take three pages, though the byte count stays as requested. The third frame
    // number is 6 above the first instead of 2, so code that assumes contiguous pages shows up.
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(pages), 0x2800u);
    EXPECT_EQ(MmGetMdlPfnArray(pages)[0], 0x123450u);
    EXPECT_EQ(MmGetMdlPfnArray(pages)[2], 0x123456u);
    EXPECT_EQ(Kernel::LivePageCount(), 3u);
    // Under a limit the call still succeeds but returns a shorter list, here one page instead of
    // three. An injected failure gives null.
    Kernel::LimitPageAllocations(0x1000);
    PMDL limited = Pages(0x3000);
    EXPECT_EQ(MmGetMdlByteCount(limited), 0x1000u);
    Kernel::FailNthPageAllocation(1);
    EXPECT_EQ(Pages(0x1000), nullptr);
    for (PMDL list : {pages, limited})
    {
        MmFreePagesFromMdl(list);
        ExFreePool(list);
    }
    EXPECT_EQ(Kernel::LivePageCount(), 0u);
    EXPECT_EQ(Kernel::LivePageListCount(), 0u);
}

TEST(KernelStandInMemory, APageListGoesBackOnlyTheWayItCame)
{
    CCaptureFaults capture;
    PMDL pages = Pages(0x1000);
    IoFreeMdl(pages);
    EXPECT_EQ(capture.faults.size(), 1u) << "a page list is no I/O manager MDL";
    // Frees the MDL while it still holds its page. That page is never given back, and it is what
    // the reset at the end reports.
    ExFreePool(pages);
    EXPECT_TRUE(capture.Mentions("still holds its pages"));
    capture.faults.clear();
    pages = Pages(0x1000);
    MmFreePagesFromMdl(pages);
    MmFreePagesFromMdl(pages);
    EXPECT_TRUE(capture.Mentions("already freed"));
    ExFreePool(pages);

    PMDL io = IoAllocateMdl(&capture, 16, 0, 0, nullptr);
    capture.faults.clear();
    ExFreePool(io);
    EXPECT_EQ(capture.faults.size(), 1u) << "an I/O manager MDL is no pool block";
    IoFreeMdl(io);
    Kernel::Reset();
    EXPECT_TRUE(capture.Mentions("physical pages left allocated"));
}

TEST(KernelStandInMemory, AReservedRangeMapsItsPagesIntoThePageTables)
{
    EXPECT_EQ(Kernel::PageTableSelfMapBase() & 0x7FFFFF, 0u) << "aligned as a self-map base must be";
    PVOID base = MmAllocateMappingAddress(0x3000, kTag);
    ASSERT_NE(base, nullptr);
    PMDL pages = Pages(0x2000);
    EXPECT_EQ(MmMapLockedPagesWithReservedMapping(base, kTag, pages, MmNonCached), base);
    uint8_t* address = static_cast<uint8_t*>(base);
    // The entry holds the frame number shifted left by 12, so frame 0x123450 would give
    // 0x123450000, with the fixed bits added. The cache-disable bit follows from MmNonCached.
    EXPECT_EQ(Kernel::PageTableEntry(address + 0x1000),
              Kernel::RESERVED_MAPPING_ENTRY_BITS | Kernel::PTE_CACHE_DISABLE | MmGetMdlPfnArray(pages)[1] << 12);
    EXPECT_EQ(Kernel::PageTableEntry(address + 0x1000 + (1ull << 32)), Kernel::PageTableEntry(address + 0x1000))
        << "the window repeats every 4 GB";
    EXPECT_EQ(Kernel::MappingAddresses()[0].mapped, pages);

    CCaptureFaults capture;
    // A wrong tag is reported and the range stays reserved. The next call has the right tag and
    // does release it, although it also reports the pages still mapped.
    MmFreeMappingAddress(base, kTag + 1);
    EXPECT_TRUE(capture.Mentions("tag"));
    MmFreeMappingAddress(base, kTag);
    EXPECT_TRUE(capture.Mentions("still mapped"));
    EXPECT_TRUE(Kernel::MappingAddresses().empty());

    // This second range is left on purpose, and the page list was never freed, so the reset has
    // one of each to report.
    base = MmAllocateMappingAddress(0x1000, kTag);
    capture.faults.clear();
    Kernel::Reset();
    EXPECT_TRUE(capture.Mentions("reserved mapping address"));
    EXPECT_TRUE(capture.Mentions("page-list MDL"));
    EXPECT_EQ(Kernel::PageTableEntry(address + 0x1000), 0u) << "the reset clears the page tables";
}

TEST(KernelStandInMemory, StackEntriesCoverTheCallersFrames)
{
    void* frame = __builtin_frame_address(0);
    Kernel::SetStackPageEntries(0x8000000000000063ull);
    EXPECT_EQ(Kernel::PageTableEntry(frame), 0x8000000000000063ull);
    __invlpg(frame);
    // The address is recorded just as it was passed, without rounding down to its page.
    EXPECT_EQ(Kernel::InvalidatedPages(), std::vector<const void*>{frame});
}

}  // namespace
