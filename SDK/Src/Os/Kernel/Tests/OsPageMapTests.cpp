// Page-level memory: reservations, commits written into the page tables through the self-map,
// protections and entry changes, and their refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "HcNtKernelControl.h"
#include "KernelTestSupport.h"
#include "OsPageMap.h"
#include "OsServices.h"

namespace Kernel = HcPlatform::Kernel;
using KernelTest::CBindMemoryRegistry;
using KernelTest::CMemoryRegistryFake;

namespace
{
// The page size behind the 12-bit shifts below: an entry holds the page number from bit 12 up.
constexpr uint64_t kPage = 0x1000;

// What the registry was told of committed pages (pool blocks are told too).
std::vector<KernelTest::RangeCall> Commits(const CMemoryRegistryFake& registry)
{
    std::vector<KernelTest::RangeCall> commits;
    for (const KernelTest::RangeCall& call : registry.calls)
        if (call.kind == HC_MEM_RANGE_COMMITTED_PAGES)
            commits.push_back(call);
    return commits;
}
// Bits of an x64 page table entry. The tests build and check entries with these values of their
// own, apart from the code under test.
constexpr uint64_t kPresent = 0x1;
constexpr uint64_t kWritable = 0x2;
constexpr uint64_t kCacheDisable = 0x10;
constexpr uint64_t kNoExecute = 1ull << 63;
constexpr uint64_t kHighBits = 0xFFF0000000000000ull;  // bits 52 to 63

uint64_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
void* At(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

// Reads the entry through the kernel control and not through OsGetPteAddress, so a wrong entry
// address in the code under test cannot hide itself.
uint64_t Entry(uint64_t address) { return Kernel::PageTableEntry(At(address)); }
void SetEntry(uint64_t address, uint64_t entry) { Kernel::SetPageTableEntry(At(address), entry); }
uint64_t FirstPageNumber(PMDL pages) { return MmGetMdlPfnArray(pages)[0]; }

// The page tables of the kernel stand-in, bound as a runtime would report them.
class OsPageMapTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Set again before each test, so a test may clear or replace the table without harm to the
        // next one in this fixture. While base and mask are zero, entry addresses are null and
        // commits fail.
        OsPageTable = OsPageTableInfo{Kernel::PageTableSelfMapBase(), Kernel::PageTableAddressMask(), 9, 4};
    }

    // A reservation through the reserve type; its start.
    static uint64_t Reserve(uint64_t size)
    {
        void* start = OsVirtualAlloc(nullptr, size, OS_MEM_RESERVE, OS_PAGE_READWRITE);
        // An EXPECT and not an ASSERT, because a fatal gtest check returns without a value and
        // this function has one to return.
        EXPECT_NE(start, nullptr);
        return Address(start);
    }

    // A release takes the start and a size of 0 and gives back the whole reservation with its
    // commits.
    static void Release(uint64_t start) { EXPECT_EQ(OsVirtualFree(At(start), 0, OS_MEM_RELEASE, 0), 1u); }

    // The newest page allocation. After a combined call this is the commit's, because the header
    // page is allocated first. At least one allocation must have been made.
    static PMDL LastPages() { return Kernel::PageAllocations().back().mdl; }

    // Nothing of any reservation is left.
    static void ExpectNothingHeld()
    {
        // Checks every kind of resource a reservation takes: address range, pages, page lists,
        // MDLs, pool blocks and the list node. Call it once all reservations of the test are
        // released.
        EXPECT_TRUE(Kernel::MappingAddresses().empty());
        EXPECT_EQ(Kernel::LivePageCount(), 0u);
        EXPECT_EQ(Kernel::LivePageListCount(), 0u);
        EXPECT_EQ(Kernel::LiveMdlCount(), 0u);
        EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 0u);
        EXPECT_EQ(OsReservationList, nullptr);
    }
};

TEST(OsPageMapEntries, EntryAddressesThroughTheSelfMap)
{
    struct Row
    {
        uint64_t base;
        uint64_t mask;
        uint64_t address;
        uint64_t entry;
    };
    // The address is masked, its page number is multiplied by 8 and added to the start of the
    // entry region. In the first row 0xF80000001000 gives page number 0xF80000001 and offset
    // 0x7C00000008, and with 0xFFFFF68000000000 that makes 0xFFFFF6FC00000008. The second row
    // drops the offset within the page. A zero base or mask gives null.
    const Row rows[] = {
        {0xFFFFF6FB7DBED000ull, 0xFFFFFFFFF000ull, 0xFFFFF80000001000ull, 0xFFFFF6FC00000008ull},
        {0xFFFFF6FB7DBED000ull, 0xFFFFFFFFF000ull, 0xFFFFF80000001FFFull, 0xFFFFF6FC00000008ull},
        {0xFFFFF6FB7DBED000ull, 0xFFFFFFFFF000ull, 0, 0xFFFFF68000000000ull},
        {0, 0xFFFFFFFFF000ull, 0xFFFFF80000001000ull, 0},
        {0xFFFFF6FB7DBED000ull, 0, 0xFFFFF80000001000ull, 0},
    };
    for (const Row& row : rows)
    {
        OsPageTable = OsPageTableInfo{row.base, row.mask, 9, 4};
        EXPECT_EQ(Address(OsGetPteAddress(At(row.address))), row.entry) << std::hex << row.address;
    }
}

TEST_F(OsPageMapTest, AReservationIsAHeaderPageAndAnMdlOfTheRangeAfterIt)
{
    uint64_t start = Reserve(0x3000);
    auto ranges = Kernel::MappingAddresses();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(Address(ranges[0].base), start - kPage) << "the answer starts after the header page";
    // 0x3000 asked for and 0x1000 for the header page.
    EXPECT_EQ(ranges[0].size, 0x4000u);
    EXPECT_EQ(ranges[0].tag, OS_POOL_TAG);
    EXPECT_EQ(ranges[0].cacheType, MmCached);
    auto allocations = Kernel::PageAllocations();
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].lowAddress, 0u);
    EXPECT_EQ(allocations[0].highAddress, ~0ull);
    EXPECT_EQ(allocations[0].skipBytes, 0u);
    EXPECT_EQ(allocations[0].totalBytes, kPage);
    PMDL header = allocations[0].mdl;
    EXPECT_EQ(ranges[0].mapped, header);
    EXPECT_EQ(Entry(start - kPage), Kernel::RESERVED_MAPPING_ENTRY_BITS | FirstPageNumber(header) << 12);

    ASSERT_NE(OsReservationList, nullptr);
    OsReservationNode* node = OsReservationList;
    EXPECT_EQ(node->next, nullptr);
    PMDL reservation = node->reservation;
    EXPECT_EQ(Address(MmGetMdlVirtualAddress(reservation)), start);
    EXPECT_EQ(MmGetMdlByteCount(reservation), 0x3000u);
    // No pages stand behind the range yet; its MDL only records the start and the length.
    EXPECT_FALSE(Kernel::IsMdlLocked(reservation));
    // The MDLs form a chain through Next: first the reservation, then the header page, then a
    // commit if there is one. Release and decommit depend on this order.
    EXPECT_EQ(reservation->Next, header);
    EXPECT_EQ(header->Next, nullptr);
    EXPECT_EQ(OsFindReservation(At(start)), node);
    EXPECT_EQ(OsFindReservation(At(start + 0x2FFF)), node);
    // The end is exclusive: 0x2FFF is the last byte that belongs to the reservation.
    EXPECT_EQ(OsFindReservation(At(start + 0x3000)), nullptr);
    EXPECT_EQ(OsFindReservation(At(start - 1)), nullptr) << "the header page is not in the range";

    uint64_t second = Reserve(0x1000);
    ASSERT_NE(node->next, nullptr);
    EXPECT_EQ(Address(MmGetMdlVirtualAddress(node->next->reservation)), second) << "kept in the order made";
    // Releasing the first of two unlinks the list head, so the second node must take its place.
    Release(start);
    EXPECT_EQ(Address(MmGetMdlVirtualAddress(OsReservationList->reservation)), second);
    EXPECT_EQ(Entry(start - kPage), 0u) << "the header page is unmapped";
    Release(second);
    ExpectNothingHeld();

    // Called directly, because the range's MDL is then the last one requested and LastMdlRequest
    // describes it. It is given back with OsReleaseReservation, which takes the MDL and not the
    // start address.
    PMDL alone = OsReserveMapping(0x1000);
    ASSERT_NE(alone, nullptr);
    Kernel::MdlRequest request = Kernel::LastMdlRequest();
    EXPECT_EQ(request.address, MmGetMdlVirtualAddress(alone));
    EXPECT_EQ(request.length, 0x1000u);
    EXPECT_EQ(request.secondaryBuffer, 0);
    EXPECT_EQ(request.chargeQuota, 0) << "no quota charged";
    OsReleaseReservation(alone);
    ExpectNothingHeld();
}

TEST_F(OsPageMapTest, ACommitWritesThePageNumberUnderTheHeaderTemplate)
{
    CMemoryRegistryFake registry;
    CBindMemoryRegistry binding(registry);
    uint64_t start = Reserve(0x3000);
    OsReservationNode* node = OsReservationList;
    PMDL header = node->reservation->Next;
    // The header's no-execute bit is no part of the template; bits 52 to 63 are never written.
    SetEntry(start, kHighBits);

    // Read-only is asked for, yet the entry gets 0x063, which has the writable bit. The low bits
    // of a commit come from the header page's entry; the protection argument does not change them.
    ASSERT_EQ(Address(OsVirtualAlloc(At(start), 0x1000, OS_MEM_COMMIT, OS_PAGE_READONLY)), start);
    PMDL commit = LastPages();
    uint64_t pageNumber = FirstPageNumber(commit);
    // Makes sure that the check below covers the upper half of the entry. With a smaller page
    // number a 32-bit write would pass unnoticed.
    EXPECT_GE(pageNumber << 12, 1ull << 32) << "the page number reaches past the low word";
    EXPECT_EQ(Entry(start), kHighBits | pageNumber << 12 | 0x063);
    EXPECT_EQ(Kernel::InvalidatedPages(), std::vector<const void*>{At(start)});
    // The commit is linked behind the header page, where decommit and release look for it.
    EXPECT_EQ(header->Next, commit);
    auto commits = Commits(registry);
    EXPECT_EQ(commits.size(), 1u);
    if (!commits.empty())
    {
        EXPECT_EQ(Address(commits[0].address), start);
        EXPECT_EQ(commits[0].length, 0x1000u);
    }

    // The size is 0: a decommit finds the commit by its start and undoes all of it.
    EXPECT_EQ(OsVirtualFree(At(start), 0, OS_MEM_DECOMMIT, 0), 1u);
    // Only the bits the commit wrote are cleared; the high bits set by the test remain.
    EXPECT_EQ(Entry(start), kHighBits);
    EXPECT_EQ(Kernel::InvalidatedPages().size(), 2u);
    EXPECT_EQ(header->Next, nullptr);
    EXPECT_EQ(Kernel::LivePageCount(), 1u) << "the header page alone";

    // Two pages from the second page: only the commit's start decommits it.
    ASSERT_EQ(Address(OsVirtualAlloc(At(start + kPage), 0x2000, OS_MEM_COMMIT, OS_PAGE_READWRITE)), start + kPage);
    commit = LastPages();
    EXPECT_EQ(Entry(start + 2 * kPage), MmGetMdlPfnArray(commit)[1] << 12 | 0x063);
    // An address inside a commit, but not its start, matches nothing and leaves the pages in
    // place.
    EXPECT_EQ(OsDecommitPages(node, At(start + 2 * kPage)), 0u);
    EXPECT_EQ(OsVirtualFree(At(start + 2 * kPage), 0, OS_MEM_DECOMMIT, 0), 1u) << "1 whatever was found";
    EXPECT_NE(Entry(start + 2 * kPage), 0u);
    size_t invalidated = Kernel::InvalidatedPages().size();

    Release(start);
    EXPECT_EQ(Entry(start + kPage), 0u);
    EXPECT_EQ(Entry(start + 2 * kPage), 0u);
    // This page was decommitted before, and its seeded high bits are still there until the
    // release. Unlike a decommit, a release clears the whole range without regard to what was
    // committed.
    EXPECT_EQ(Entry(start), 0u) << "whole entries are zeroed";
    EXPECT_EQ(Kernel::InvalidatedPages().size(), invalidated) << "the release invalidates nothing";
    ExpectNothingHeld();
    EXPECT_EQ(OsVirtualAlloc(At(start), 0x1000, OS_MEM_COMMIT, OS_PAGE_READWRITE), nullptr)
        << "a released range takes no commit";
}

TEST_F(OsPageMapTest, ReserveAndCommitInOne)
{
    CMemoryRegistryFake registry;
    CBindMemoryRegistry binding(registry);
    // One call returns the start of the range with its pages already entered, so no second call
    // for the commit is needed.
    uint64_t start = Address(OsVirtualAlloc(nullptr, 0x2000, OS_MEM_RESERVE_AND_COMMIT, OS_PAGE_READWRITE));
    ASSERT_NE(start, 0u);
    PMDL commit = LastPages();
    EXPECT_EQ(Entry(start), MmGetMdlPfnArray(commit)[0] << 12 | 0x063);
    EXPECT_EQ(Entry(start + kPage), MmGetMdlPfnArray(commit)[1] << 12 | 0x063);
    auto commits = Commits(registry);
    EXPECT_EQ(commits.size(), 1u);
    if (!commits.empty())
    {
        EXPECT_EQ(Address(commits[0].address), start);
        EXPECT_EQ(commits[0].length, 0x2000u);
    }
    Release(start);
    ExpectNothingHeld();
}

// A commit writes nothing unless every page it needs lies in the reservation.
TEST_F(OsPageMapTest, ACommitStaysInsideItsReservation)
{
    uint64_t start = Reserve(0x3000);
    OsReservationNode* node = OsReservationList;
    struct Row
    {
        int64_t offset;
        uint64_t size;
        bool commits;
    };
    // The second row takes one byte in the last page. 0x2FFF with 0x1001 ends at 0x4000 and would
    // need a fourth page. An offset of -0x1000 is the header page. A size of 1 << 32 would be zero
    // if cut to 32 bits, and ~0 would wrap the end to start + 0xFFF, which looks as if it were
    // inside.
    const Row rows[] = {
        {0, 0x3000, true},           {0x2FFF, 1, true},          {0x2000, 0x2000, false},
        {-0x1000, 0x1000, false},    {0x2FFF, 0x1001, false},    {0x3000, 0x1000, false},
        {0x1000, 1ull << 32, false}, {0x1000, ~0ull, false},     {0, 0, false},
    };
    for (const Row& row : rows)
    {
        // The cast makes a negative offset wrap, so the sum lands below the start.
        uint64_t address = start + static_cast<uint64_t>(row.offset);
        size_t allocations = Kernel::PageAllocations().size();
        // A marker and not zero, so that a refused call which still writes its count is noticed.
        uint32_t committed = 0xA5A5A5A5u;
        void* answer = OsCommitPages(node, At(address), row.size, 0, &committed);
        if (row.commits)
        {
            EXPECT_EQ(Address(answer), address);
            EXPECT_EQ(committed, row.size);
            // Undone at once, so the next row meets an empty reservation and the entry checks
            // below can expect zeros.
            EXPECT_EQ(OsDecommitPages(node, At(address)), 1u);
            continue;
        }
        EXPECT_EQ(answer, nullptr) << row.offset << " + " << row.size;
        EXPECT_EQ(committed, 0xA5A5A5A5u);
        EXPECT_EQ(Kernel::PageAllocations().size(), allocations) << "no page was asked for";
        // Looks at the three reserved pages and the two after them, where a commit that ran too
        // far would have written.
        for (uint64_t page = start; page <= start + 0x4000; page += kPage)
            EXPECT_EQ(Entry(page), 0u);
    }
    Release(start);

    // Sizes are never cut: beyond an MDL's byte count nothing is reserved.
    EXPECT_EQ(OsReserveMapping(1ull << 32), nullptr);
    // The largest multiple of a page: adding the header page would wrap the size to 0.
    EXPECT_EQ(OsReserveMapping(~0ull - 0xFFF), nullptr);
    EXPECT_EQ(OsVirtualAlloc(nullptr, 1ull << 32, OS_MEM_RESERVE, OS_PAGE_READWRITE), nullptr);
    EXPECT_TRUE(Kernel::MappingAddresses().empty());
    // The largest size a 32-bit byte count can hold. With the header page the mapping needs
    // 0x100000FFF bytes, so that sum must be kept in 64 bits.
    uint64_t largest = Reserve(0xFFFFFFFFull);
    EXPECT_EQ(Kernel::MappingAddresses()[0].size, 0x100000FFFull);
    Release(largest);
    ExpectNothingHeld();
}

TEST_F(OsPageMapTest, WithoutPageTablesNothingIsCommitted)
{
    uint64_t start = Reserve(0x1000);
    // Cleared only after the reservation is made. The release below must work without the tables
    // too.
    OsPageTable = OsPageTableInfo{0, 0, 0, 0};
    uint32_t committed = 0;
    EXPECT_EQ(OsCommitPages(OsReservationList, At(start), 0x1000, 0, &committed), nullptr);
    EXPECT_EQ(OsVirtualAlloc(At(start), 0x1000, OS_MEM_COMMIT, OS_PAGE_READWRITE), nullptr);
    EXPECT_EQ(OsDecommitPages(OsReservationList, At(start)), 0u);
    EXPECT_EQ(OsGetPteAddress(At(start)), nullptr);
    Release(start);
    ExpectNothingHeld();
}

TEST_F(OsPageMapTest, EveryFailureOnTheWayLeavesNothing)
{
    // One failure for each step of a reservation, in the order of the steps from the address range
    // to the list node. Whatever the earlier steps took must be given back.
    const std::function<void()> failures[] = {
        [] { Kernel::FailNthMappingAddress(1); },
        [] { Kernel::FailNthPageAllocation(1); },
        [] { Kernel::LimitPageAllocations(0x800); },  // a header page short of a page
        [] { Kernel::FailNthReservedMapping(1); },
        [] { Kernel::FailNthMdlAllocation(1); },
        [] { Kernel::FailNthPoolAllocation(1); },     // the node, after the reservation
    };
    for (uint32_t type : {OS_MEM_RESERVE, OS_MEM_RESERVE_AND_COMMIT})
    {
        for (const auto& fail : failures)
        {
            fail();
            EXPECT_EQ(OsVirtualAlloc(nullptr, 0x2000, type, OS_PAGE_READWRITE), nullptr);
            // The page limit stays in force until it is reset, unlike the failures that hit one
            // numbered call.
            Kernel::LimitPageAllocations(0);
            ExpectNothingHeld();
        }
    }

    // The commit of a combined call: no pages, or fewer than the range.
    Kernel::FailNthPageAllocation(2);
    EXPECT_EQ(OsVirtualAlloc(nullptr, 0x2000, OS_MEM_RESERVE_AND_COMMIT, OS_PAGE_READWRITE), nullptr);
    ExpectNothingHeld();
    // 0x1800 is enough for the header page of 0x1000 but not for the commit of 0x2000.
    Kernel::LimitPageAllocations(0x1800);
    EXPECT_EQ(OsVirtualAlloc(nullptr, 0x2000, OS_MEM_RESERVE_AND_COMMIT, OS_PAGE_READWRITE), nullptr);
    Kernel::LimitPageAllocations(0);
    ExpectNothingHeld();

    // A short commit into a reservation gives its pages back and leaves the entries clear.
    CMemoryRegistryFake registry;
    CBindMemoryRegistry binding(registry);
    uint64_t start = Reserve(0x3000);
    // Set after the reservation, so that only the commit runs short: it gets one page of the two
    // it needs.
    Kernel::LimitPageAllocations(0x1000);
    EXPECT_EQ(OsVirtualAlloc(At(start), 0x2000, OS_MEM_COMMIT, OS_PAGE_READWRITE), nullptr);
    Kernel::LimitPageAllocations(0);
    EXPECT_EQ(Entry(start), 0u);
    EXPECT_EQ(Kernel::LivePageCount(), 1u);
    // The failed commit is not left in the chain, where the release would meet pages that were
    // already given back.
    EXPECT_EQ(OsReservationList->reservation->Next->Next, nullptr);
    EXPECT_TRUE(Commits(registry).empty());
    Release(start);
    ExpectNothingHeld();
}

TEST_F(OsPageMapTest, TypesAndAddressesOutsideEveryReservation)
{
    uint64_t start = Reserve(0x2000);
    // The first address past the range belongs to no reservation, so there is no node to commit
    // into.
    EXPECT_EQ(OsVirtualAlloc(At(start + 0x2000), 0x1000, OS_MEM_COMMIT, OS_PAGE_READWRITE), nullptr);
    EXPECT_EQ(OsVirtualAlloc(At(start), 0x1000, 0, OS_PAGE_READWRITE), nullptr);
    EXPECT_EQ(OsVirtualAlloc(At(start), 0x1000, OS_MEM_DECOMMIT, OS_PAGE_READWRITE), nullptr);
    EXPECT_EQ(Kernel::PageAllocations().size(), 1u) << "the header page alone";
    // A release needs an address inside a reservation and answers 0 otherwise, whereas a decommit
    // inside one answers 1 even if it found nothing.
    EXPECT_EQ(OsVirtualFree(At(start + 0x2000), 0, OS_MEM_RELEASE, 0), 0u);
    EXPECT_EQ(OsVirtualFree(At(start), 0, OS_MEM_COMMIT, 0), 0u);
    EXPECT_NE(OsReservationList, nullptr) << "a free of another type keeps the reservation";
    Release(start);
    ExpectNothingHeld();
}

TEST_F(OsPageMapTest, OldProtectionOfAnEntry)
{
    constexpr uint64_t kPageBits = 0x123456ull << 12;
    struct Row
    {
        uint64_t entry;
        uint32_t protection;
    };
    // A present entry gives 0x04 or 0x02 for writable or not, and 0x40 or 0x20 when no-execute is
    // clear. Without the present bit it is 0x01 whatever the other bits say. Cache-disable adds
    // 0x200, so present, writable and cache-disabled together give 0x240.
    const Row rows[] = {
        {kPageBits | kPresent | kWritable, 0x40},
        {kPageBits | kPresent, 0x20},
        {kPageBits | kPresent | kWritable | kNoExecute, 0x04},
        {kPageBits | kPresent | kNoExecute, 0x02},
        {kPageBits | kPresent | kWritable | kCacheDisable, 0x240},
        {kPageBits | kPresent | kNoExecute | kCacheDisable, 0x202},
        {kPageBits | kWritable | kNoExecute, 0x01},
        {kPageBits | kCacheDisable, 0x201},
        {0, 0x01},
    };
    // No reservation covers this address. The protection calls work on the entry alone and do not
    // look at the reservation list.
    constexpr uint64_t kAddress = 0xFFFFF98000100000ull;
    for (const Row& row : rows)
    {
        SetEntry(kAddress, row.entry);
        uint32_t old = 0;
        EXPECT_TRUE(OsSetPageProtection(At(kAddress), 0, &old));
        EXPECT_EQ(old, row.protection) << std::hex << row.entry;
        EXPECT_EQ(Entry(kAddress), row.entry) << "protection 0 only reports";
    }
    // An entry of exactly this value is refused although its present bit is set, and the caller's
    // old value stays as it was.
    SetEntry(kAddress, 0xFFFFFFFFull);
    uint32_t old = 7;
    EXPECT_FALSE(OsSetPageProtection(At(kAddress), 0, &old));
    EXPECT_EQ(old, 7u);
    // The old protection must have a place to go, even in a call that only reports.
    EXPECT_FALSE(OsSetPageProtection(At(kAddress), 0, nullptr));
    EXPECT_TRUE(Kernel::InvalidatedPages().empty());
}

TEST_F(OsPageMapTest, NewProtectionOfAnEntry)
{
    constexpr uint64_t kAddress = 0xFFFFF98000200000ull;
    // Bits that no protection touches: accessed, dirty, bit 62 and the page number.
    constexpr uint64_t kKept = 0x060 | 1ull << 62 | 0x123456ull << 12;
    struct Row
    {
        uint32_t protection;
        bool present;
        bool writable;
        bool cacheDisabled;
        int noExecute;  // -1: as it was
    };
    // No access clears the present, writable and cache-disable bits but leaves no-execute alone,
    // hence the -1. The other rows set no-execute for 0x02 and 0x04 and clear it for 0x20 and
    // 0x40.
    const Row rows[] = {
        {0x01, false, false, false, -1}, {0x02, true, false, false, 1},  {0x04, true, true, false, 1},
        {0x20, true, false, false, 0},   {0x40, true, true, false, 0},   {0x204, true, true, true, 1},
        {0x240, true, true, true, 0},
    };
    // The two starting entries are opposites in all four tested bits, so over the rows each bit is
    // seen both set and cleared.
    for (uint64_t before : {kKept | kPresent | kNoExecute | kCacheDisable, kKept | kWritable})
    {
        for (const Row& row : rows)
        {
            SetEntry(kAddress, before);
            uint32_t old = 0;
            size_t invalidated = Kernel::InvalidatedPages().size();
            ASSERT_TRUE(OsSetPageProtection(At(kAddress), row.protection, &old));
            uint64_t after = Entry(kAddress);
            EXPECT_EQ((after & kPresent) != 0, row.present) << std::hex << row.protection;
            EXPECT_EQ((after & kWritable) != 0, row.writable) << std::hex << row.protection;
            EXPECT_EQ((after & kCacheDisable) != 0, row.cacheDisabled) << std::hex << row.protection;
            bool noExecute = row.noExecute < 0 ? (before & kNoExecute) != 0 : row.noExecute == 1;
            EXPECT_EQ((after & kNoExecute) != 0, noExecute) << std::hex << row.protection;
            EXPECT_EQ(after & kKept, kKept);
            // Each change invalidates the page once. Without that the processor could go on using
            // the old protection.
            EXPECT_EQ(Kernel::InvalidatedPages().size(), invalidated + 1);
        }
    }

    // An entry without a page is never made present.
    SetEntry(kAddress, 0);
    uint32_t old = 0;
    EXPECT_FALSE(OsSetPageProtection(At(kAddress), OS_PAGE_READWRITE, &old));
    EXPECT_EQ(Entry(kAddress), 0u);
    // Reporting still works on an empty entry; only a change is refused.
    EXPECT_TRUE(OsSetPageProtection(At(kAddress), 0, &old));
    EXPECT_EQ(old, OS_PAGE_NOACCESS);
}

TEST_F(OsPageMapTest, ARangeChangesOnlyWhenEveryPageAgrees)
{
    constexpr uint64_t kAddress = 0xFFFFF98000300000ull;
    const uint64_t readOnly = 0x200000ull << 12 | kPresent | kNoExecute;
    const uint64_t readWrite = 0x200001ull << 12 | kPresent | kWritable | kNoExecute;

    SetEntry(kAddress, readOnly);
    SetEntry(kAddress + kPage, readWrite);
    uint32_t old = 0;
    // One page long but starting 0x10 into the page, so it reaches the second page, whose
    // protection differs.
    EXPECT_FALSE(OsProtectRange(At(kAddress + 0x10), kPage, OS_PAGE_EXECUTE_READWRITE, &old));
    EXPECT_EQ(Entry(kAddress), readOnly);
    EXPECT_EQ(Entry(kAddress + kPage), readWrite);
    // Asking with protection 0 needs agreement as well, since there is only one old value to
    // return.
    EXPECT_FALSE(OsProtectRange(At(kAddress), 2 * kPage, 0, &old));
    EXPECT_EQ(Entry(kAddress), readOnly);

    // A page without a page number disagrees with every page.
    SetEntry(kAddress + kPage, 0);
    EXPECT_FALSE(OsProtectRange(At(kAddress), 2 * kPage, OS_PAGE_READWRITE, &old));
    EXPECT_EQ(Entry(kAddress), readOnly);
    EXPECT_EQ(Entry(kAddress + kPage), 0u);

    // The page numbers differ on purpose: pages agree when their protections do, wherever they are
    // in memory.
    for (uint64_t page = 0; page < 3; ++page)
        SetEntry(kAddress + page * kPage, readOnly + (page << 12));
    old = 0;
    // The length is 0x1002. From offset 0xFFF it ends at 0x2001, so it takes one byte of the first
    // page, all of the second and one byte of the third, and all three change.
    EXPECT_TRUE(OsProtectRange(At(kAddress + 0xFFF), 2 * kPage - 0xFFE, OS_PAGE_EXECUTE_READWRITE, &old));
    EXPECT_EQ(old, OS_PAGE_READONLY);
    for (uint64_t page = 0; page < 3; ++page)
        EXPECT_EQ(Entry(kAddress + page * kPage), ((readOnly + (page << 12)) | kWritable) & ~kNoExecute);

    EXPECT_FALSE(OsProtectRange(At(kAddress), 0, OS_PAGE_READWRITE, &old));
    // Starts at the last page of the address space, and adding 0x2000 would bring the end round to
    // 0x1000.
    EXPECT_FALSE(OsProtectRange(At(~0ull - 0xFFF), 0x2000, OS_PAGE_READWRITE, &old)) << "a range that wraps";
    EXPECT_FALSE(OsProtectRange(At(kAddress), kPage, OS_PAGE_READWRITE, nullptr));
}

TEST_F(OsPageMapTest, EntryExchangesAndLowWords)
{
    constexpr uint64_t kAddress = 0xFFFFF98000400000ull;
    SetEntry(kAddress, 0xABCD000000123063ull);
    uint64_t old = 0;
    // All 64 bits are replaced, including the high bits that a commit would leave alone.
    EXPECT_TRUE(OsExchangePte(At(kAddress), &old, 0x8000000000456063ull));
    EXPECT_EQ(old, 0xABCD000000123063ull);
    EXPECT_EQ(Entry(kAddress), 0x8000000000456063ull);
    EXPECT_EQ(Kernel::InvalidatedPages(), std::vector<const void*>{At(kAddress)});
    // Refused before the entry is touched, because the old value would be lost.
    EXPECT_FALSE(OsExchangePte(At(kAddress), nullptr, 0));
    EXPECT_EQ(Entry(kAddress), 0x8000000000456063ull);

    uint32_t low = 0x55;
    // Only the lower 32 bits are stored, so the no-execute bit in the upper half survives.
    EXPECT_TRUE(OsSetPteLow(At(kAddress), &low));
    EXPECT_EQ(Entry(kAddress), 0x8000000000000055ull);
    EXPECT_FALSE(OsSetPteLow(At(kAddress), nullptr));
    EXPECT_EQ(Kernel::InvalidatedPages().size(), 1u) << "a low word is stored without an invalidation";

    OsPageTable = OsPageTableInfo{0, 0, 0, 0};
    EXPECT_FALSE(OsExchangePte(At(kAddress), &old, 0));
    EXPECT_FALSE(OsSetPteLow(At(kAddress), &low));
    uint32_t protection = 0;
    EXPECT_FALSE(OsSetPageProtection(At(kAddress), 0, &protection));
    EXPECT_FALSE(OsMapPhysicalPage(At(kAddress), 1, 0, &old));
}

TEST_F(OsPageMapTest, APhysicalPageGoesOnlyIntoAnEntryWithoutOne)
{
    constexpr uint64_t kAddress = 0xFFFFF98000500000ull;
    // The template: the stack's low word without its cache-disable bit.
    Kernel::SetStackPageEntries(0x8000000012345073ull);
    // Bit 0 is set here but the page number is zero, and the call below still succeeds. The page
    // number and not the present bit decides whether the entry holds a page.
    SetEntry(kAddress, 0xFEDC000000000123ull);
    uint64_t old = 0;
    EXPECT_TRUE(OsMapPhysicalPage(At(kAddress), 0xABCDE, 0x5A, &old));
    EXPECT_EQ(old, 0xFEDC000000000123ull);
    // 0xABCDE moves up to 0xABCDE000 and 0x5A to 0x5A0; the stack's 0x073 without bit 4 is 0x063.
    // Together they give 0xABCDE5E3, under the entry's own high bits.
    EXPECT_EQ(Entry(kAddress), 0xFEDC0000ABCDE5E3ull) << "page number, attributes at bit 4, the stack's bits";
    EXPECT_TRUE(Kernel::InvalidatedPages().empty());

    old = 0;
    EXPECT_FALSE(OsMapPhysicalPage(At(kAddress), 0x1111, 0, &old)) << "the entry holds a page";
    EXPECT_EQ(old, 0xFEDC0000ABCDE5E3ull) << "the old entry is written all the same";
    EXPECT_EQ(Entry(kAddress), 0xFEDC0000ABCDE5E3ull);

    SetEntry(kAddress, 0);
    // The low 20 bits of 0x1ABCDE are 0xABCDE. A null old value is accepted here, unlike in
    // OsExchangePte.
    EXPECT_TRUE(OsMapPhysicalPage(At(kAddress), 0x1ABCDE, 0, nullptr)) << "a 21-bit page number is cut";
    EXPECT_EQ(Entry(kAddress), 0xABCDE063ull);
}

TEST_F(OsPageMapTest, NothingRunsOnARealTimeStack)
{
    // All of this is set up on the normal stack, with one page committed and one free, so each
    // call below would have something to work on if it ran.
    uint64_t start = Reserve(0x2000);
    OsReservationNode* node = OsReservationList;
    ASSERT_NE(OsVirtualAlloc(At(start), 0x1000, OS_MEM_COMMIT, OS_PAGE_READWRITE), nullptr);
    uint64_t committedEntry = Entry(start);
    size_t allocations = Kernel::PageAllocations().size();
    size_t invalidated = Kernel::InvalidatedPages().size();
    size_t tested = Kernel::AddressesTested().size();

    // The lambda only collects answers. The gtest checks run after it has returned to the normal
    // stack.
    struct Answers
    {
        std::vector<bool> refused;
    } answers;
    KernelTest::RunOnRtStack([&] {
        uint32_t committed = 0;
        uint32_t protection = 0;
        uint32_t low = 0x55;
        uint64_t old = 0;
        std::vector<bool>& refused = answers.refused;
        refused.push_back(OsVirtualAlloc(nullptr, 0x1000, OS_MEM_RESERVE, 4) == nullptr);
        refused.push_back(OsVirtualAlloc(nullptr, 0x1000, OS_MEM_RESERVE_AND_COMMIT, 4) == nullptr);
        refused.push_back(OsVirtualAlloc(At(start + kPage), 0x1000, OS_MEM_COMMIT, 4) == nullptr);
        refused.push_back(OsVirtualFree(At(start), 0, OS_MEM_DECOMMIT, 0) == 0);
        refused.push_back(OsVirtualFree(At(start), 0, OS_MEM_RELEASE, 0) == 0);
        refused.push_back(OsReserveMapping(0x1000) == nullptr);
        // Returns nothing, so its refusal shows only in the checks below, where the mapping and
        // the list node are still there.
        OsReleaseReservation(node->reservation);
        refused.push_back(OsFindReservation(At(start)) == nullptr);
        refused.push_back(OsCommitPages(node, At(start + kPage), 0x1000, 0, &committed) == nullptr);
        refused.push_back(OsDecommitPages(node, At(start)) == 0);
        refused.push_back(OsGetPteAddress(At(start)) == nullptr);
        refused.push_back(!OsSetPageProtection(At(start), OS_PAGE_READONLY, &protection));
        refused.push_back(!OsProtectRange(At(start), kPage, OS_PAGE_READONLY, &protection));
        refused.push_back(!OsExchangePte(At(start), &old, 0));
        refused.push_back(!OsSetPteLow(At(start), &low));
        refused.push_back(!OsMapPhysicalPage(At(start + kPage), 1, 0, &old));
        refused.push_back(OsIsAddressValid(&low) == 0);
    });
    // One entry for each push_back above; a call added there needs this count raised.
    EXPECT_EQ(answers.refused, std::vector<bool>(16, true));
    EXPECT_EQ(Entry(start), committedEntry);
    EXPECT_EQ(Entry(start + kPage), 0u);
    EXPECT_EQ(Kernel::PageAllocations().size(), allocations);
    EXPECT_EQ(Kernel::InvalidatedPages().size(), invalidated);
    // The validity test must refuse before it asks the kernel, so no further address is recorded.
    EXPECT_EQ(Kernel::AddressesTested().size(), tested);
    EXPECT_EQ(Kernel::MappingAddresses().size(), 1u);
    EXPECT_EQ(OsReservationList, node);
    // Back on the normal stack the same reservation is released as usual, which shows that the
    // refused calls left it whole.
    Release(start);
    ExpectNothingHeld();
}

}  // namespace
