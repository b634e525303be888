// Memory manager of the kernel stand-in: page tables the caller writes through a self-map,
// reserved system address space, page lists and their mapping into a reservation, and the
// translation cache's invalidations.
//
// The page tables are one window of real memory in the process: 8 bytes per 4 KB page for
// 2^20 pages, so every 4 GB of addresses shares it. Reserved ranges are system addresses of
// their own (never dereferenced) whose entries fall at the start of the window.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
// Four constants fix the window's shape: 2^20 entries of 8 bytes make 8 MB, which covers 2^20
// pages of 4 KB, or 4 GB of addresses.
constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kWindowEntries = 1ull << 20;
constexpr uint64_t kWindowBytes = kWindowEntries * 8;
// The value is 0xFFFFF000, so bits 12 to 31 of an address pick its entry and the higher bits are
// ignored. Two addresses exactly 4 GB apart therefore share one entry.
constexpr uint64_t kAddressMask = (kWindowEntries - 1) << 12;
// Low 32 bits zero: the first reserved range's entries open the window.
constexpr uint64_t kFirstMappingAddress = 0xFFFFF98000000000ull;
// Serves both as the rounding unit of a reservation and as the unused space left after it, so the
// entries of neighbouring ranges do not touch.
constexpr uint64_t kMappingGap = 0x10000;
constexpr PFN_NUMBER kFirstPageNumber = 0x123450;
// Consecutive pages of a list are not consecutive in physical memory.
constexpr PFN_NUMBER kPageNumberStride = 3;

// One reserved range, stored under its start address. The tag given at reservation must be
// repeated on map, unmap and free.
struct MappingAddress
{
    SIZE_T size;
    ULONG tag;
    PMDL mapped;  // the MDL mapped at the start, null when none
    MEMORY_CACHING_TYPE cacheType;
};

struct PageList
{
    // True from allocation until MmFreePagesFromMdl. The MDL block outlives its pages and stays in
    // the table until ExFreePool or a reset, so the two releases are tracked apart.
    bool pagesHeld;
};

// Everything here is read and written under the lock. The page-table window is separate:
// PageTableEntry, SetPageTableEntry and SetStackPageEntries access it without the lock.
struct State
{
    std::mutex lock;
    uint64_t nextMappingAddress = kFirstMappingAddress;
    std::map<uint64_t, MappingAddress> mappingAddresses;
    CCallFailure mappingAddressFailure;
    CCallFailure pageFailure;
    uint64_t pageLimit = 0;  // 0: none
    CCallFailure reservedMappingFailure;
    PFN_NUMBER nextPage = kFirstPageNumber;
    // Page numbers handed out and not yet freed. MmAllocatePagesForMdl inserts them and
    // MmFreePagesFromMdl erases them, so whatever remains at a reset is reported as left
    // allocated.
    std::set<PFN_NUMBER> pages;
    std::map<const void*, PageList> pageLists;
    std::vector<PageAllocationRecord> pageAllocations;
    std::vector<const void*> invalidated;
};

State& S()
{
    // Allocated once and not deleted, so the state is still usable while other static objects are
    // destroyed at process exit.
    static State* state = new State();
    return *state;
}

// Aligned to its own size, so that the self-map base is the window itself.
uint8_t* Window()
{
    static uint8_t* window = [] {
        // Twice the window's size is mapped because mmap aligns to pages only. Wherever the block
        // starts, an aligned 8 MB stretch fits inside it. The initialiser of a static runs once,
        // even with several threads calling.
        void* reserved =
            mmap(nullptr, 2 * kWindowBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved == MAP_FAILED)
        {
            ReportFault("the page-table window cannot be mapped");
            return static_cast<uint8_t*>(nullptr);
        }
        // Rounds up to the next multiple of 8 MB. A block at 0x7F0000100000 gives a window at
        // 0x7F0000800000, and a block that is already aligned is used from its start.
        uintptr_t start = (reinterpret_cast<uintptr_t>(reserved) + kWindowBytes - 1) & ~(kWindowBytes - 1);
        return reinterpret_cast<uint8_t*>(start);
    }();
    return window;
}

volatile uint64_t* EntryOf(uint64_t address)
{
    // Shifting right by 9 is dividing by 4096 and multiplying by 8. For 0xFFFFF98000003000 the
    // mask leaves 0x3000, which becomes byte offset 0x18, the fourth entry. Offsets within the
    // page are dropped by the mask.
    return reinterpret_cast<volatile uint64_t*>(Window() + ((address & kAddressMask) >> 9));
}

uint64_t AddressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// Rounds up: 4096 bytes are 1 page, 4097 bytes are 2 and 0 bytes are none.
uint64_t PageCount(uint64_t bytes) { return (bytes + kPageSize - 1) / kPageSize; }

// Caller holds the lock.
MappingAddress* FindMappingAddress(PVOID base, ULONG tag, const char* routine)
{
    // The lookup needs the exact start of a reservation; an address inside a range is reported as
    // unknown.
    auto known = S().mappingAddresses.find(AddressOf(base));
    if (known == S().mappingAddresses.end())
    {
        ReportFault(std::string(routine) + " of an address that is not a reserved mapping address");
        return nullptr;
    }
    if (known->second.tag != tag)
    {
        ReportFault(std::string(routine) + " with a tag that is not the reservation's");
        return nullptr;
    }
    // The pointer refers to the map's own element, which std::map does not move when others are
    // added or removed. It is valid until this range is erased, so use it under the same lock.
    return &known->second;
}

// Caller holds the lock.
bool IsPageList(PMDL mdl) { return S().pageLists.count(mdl) != 0; }

std::string Described(const char* format, const void* pointer)
{
    // A longer message would be cut to fit, not overrun the buffer.
    char text[128];
    std::snprintf(text, sizeof text, format, pointer);
    return text;
}
}  // namespace

// Because the window is aligned to its own size, a caller can combine this base with an entry
// offset by OR as well as by addition.
uint64_t PageTableSelfMapBase() { return AddressOf(Window()); }
uint64_t PageTableAddressMask() { return kAddressMask; }
uint64_t PageTableEntry(const void* address) { return *EntryOf(AddressOf(address)); }
void SetPageTableEntry(const void* address, uint64_t entry) { *EntryOf(AddressOf(address)) = entry; }

void SetStackPageEntries(uint64_t entry)
{
    // The start of the page holding this function's own frame. The entries written belong to the
    // calling thread's stack as it is at this moment.
    uint64_t frame = AddressOf(__builtin_frame_address(0)) & ~(kPageSize - 1);
    // Stacks grow downwards, so the loop covers the current page and those below it, which deeper
    // calls will use. The write after the loop adds the one page above, where the callers' frames
    // may lie.
    for (uint64_t page = 0; page < kStackPagesWithEntries; ++page)
        *EntryOf(frame - page * kPageSize) = entry;
    *EntryOf(frame + kPageSize) = entry;
}

// The lambda returns by value, so the caller receives a snapshot that later invalidations do not
// change.
std::vector<const void*> InvalidatedPages() { return Detail::UnderLock(S(), [&] { return S().invalidated; }); }

std::vector<MappingAddressRecord> MappingAddresses()
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::vector<MappingAddressRecord> records;
    for (const auto& range : S().mappingAddresses)
        records.push_back(MappingAddressRecord{reinterpret_cast<PVOID>(range.first), range.second.size,
                                               range.second.tag, range.second.mapped, range.second.cacheType});
    return records;
}

// Arms the failure consulted by MmAllocateMappingAddress. A request for zero bytes returns before
// the counter is asked, so it does not use up a call.
void FailNthMappingAddress(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().mappingAddressFailure.FailNth(nth);
}

// Unlike the mapping-address counter, this one also counts requests that come to zero pages, since
// MmAllocatePagesForMdl asks it first.
void FailNthPageAllocation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().pageFailure.FailNth(nth);
}

// The limit applies to each allocation separately and shortens it instead of failing it: with 8192
// set, a request for 16384 bytes gets two pages. Zero removes the limit.
void LimitPageAllocations(uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().pageLimit = bytes;
}

// Only mappings that have passed the range, tag and page-list checks are counted.
void FailNthReservedMapping(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().reservedMappingFailure.FailNth(nth);
}

// Holds failed allocations too, recognisable by their null MDL.
std::vector<PageAllocationRecord> PageAllocations()
{
    return Detail::UnderLock(S(), [&] { return S().pageAllocations; });
}
size_t LivePageCount() { return Detail::UnderLock(S(), [&] { return S().pages.size(); }); }
size_t LivePageListCount() { return Detail::UnderLock(S(), [&] { return S().pageLists.size(); }); }

namespace Detail
{
// Tells ExFreePool whether the block was a page-list MDL. False means it is not one and nothing
// was touched, so the block can go on to the ordinary pool.
bool FreePageListMdl(void* block)
{
    // The message is gathered under the lock and reported after the lock is released.
    std::string fault;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto known = S().pageLists.find(block);
        if (known == S().pageLists.end())
            return false;
        if (known->second.pagesHeld)
            fault = Described("page-list MDL %p freed while it still holds its pages", block);
        // The entry goes before the memory does. Otherwise a new allocation at the same address
        // could meet the stale entry.
        S().pageLists.erase(known);
    }
    if (!fault.empty())
        ReportFault(fault);
    delete[] static_cast<uint8_t*>(block);
    return true;
}

// Reports what was left behind, then returns to the initial state so the next run starts with the
// same addresses and page numbers. A range that is still mapped yields two messages, one for the
// reservation and one for its pages.
void ResetMemoryManager()
{
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& range : S().mappingAddresses)
        {
            const void* base = reinterpret_cast<const void*>(range.first);
            faults.push_back(Described("reserved mapping address %p left allocated", base));
            if (range.second.mapped != nullptr)
                faults.push_back(Described("pages left mapped in the reserved range at %p", base));
        }
        for (const auto& list : S().pageLists)
            faults.push_back(Described("page-list MDL %p left allocated", list.first));
        if (!S().pages.empty())
            faults.push_back(std::to_string(S().pages.size()) + " physical pages left allocated");
        // The blocks came from new uint8_t[] in MmAllocatePagesForMdl and must be released as that
        // type. This has to precede the clear, which drops the last pointers to them.
        for (const auto& list : S().pageLists)
            delete[] static_cast<const uint8_t*>(list.first);
        S().pageLists.clear();
        S().pages.clear();
        S().mappingAddresses.clear();
        S().nextMappingAddress = kFirstMappingAddress;
        // Passing 0 sets the counter back to having no failure planned.
        S().mappingAddressFailure.FailNth(0);
        S().pageFailure.FailNth(0);
        S().pageLimit = 0;
        S().reservedMappingFailure.FailNth(0);
        S().nextPage = kFirstPageNumber;
        S().pageAllocations.clear();
        S().invalidated.clear();
    }
    // Clears all 8 MB, including entries set directly through SetPageTableEntry or
    // SetStackPageEntries, so none carries over.
    std::memset(Window(), 0, kWindowBytes);
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

PVOID MmAllocateMappingAddress(SIZE_T numberOfBytes, ULONG poolTag)
{
    Detail::RequireIrqlAtMost(APC_LEVEL, "MmAllocateMappingAddress");
    if (poolTag == 0)
        HcPlatform::ReportFault("MmAllocateMappingAddress with the tag 0");
    std::lock_guard<std::mutex> guard(S().lock);
    // The zero test comes first, so an empty request fails without advancing the failure counter.
    if (numberOfBytes == 0 || S().mappingAddressFailure.CountCall())
        return nullptr;
    uint64_t base = S().nextMappingAddress;
    // Rounds the size up to 64 KB units and adds one more unit as the gap. For 0x11000 bytes the
    // next address moves by 0x20000 + 0x10000 = 0x30000. Addresses of freed ranges are not handed
    // out again before a reset.
    S().nextMappingAddress += (numberOfBytes + kMappingGap - 1) / kMappingGap * kMappingGap + kMappingGap;
    // A new range has no MDL. The cache type here is only a starting value, which the first
    // mapping replaces.
    S().mappingAddresses[base] = MappingAddress{numberOfBytes, poolTag, nullptr, MmNonCached};
    return reinterpret_cast<PVOID>(base);
}

void MmFreeMappingAddress(PVOID baseAddress, ULONG poolTag)
{
    Detail::RequireIrqlAtMost(APC_LEVEL, "MmFreeMappingAddress");
    std::lock_guard<std::mutex> guard(S().lock);
    MappingAddress* range = FindMappingAddress(baseAddress, poolTag, "MmFreeMappingAddress");
    if (range == nullptr)
        return;
    // This is reported, but the reservation is still dropped below. The page-table entries keep
    // their contents, as only MmUnmapReservedMapping and a reset clear them.
    if (range->mapped != nullptr)
        HcPlatform::ReportFault("MmFreeMappingAddress of a range whose pages are still mapped");
    S().mappingAddresses.erase(AddressOf(baseAddress));
}

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress, PHYSICAL_ADDRESS skipBytes,
                           SIZE_T totalBytes)
{
    Detail::RequireIrqlAtMost(APC_LEVEL, "MmAllocatePagesForMdl");
    std::lock_guard<std::mutex> guard(S().lock);
    // Filled before any shortening, so the record shows the size the caller asked for and not what
    // it received.
    PageAllocationRecord record{static_cast<uint64_t>(lowAddress.QuadPart), static_cast<uint64_t>(highAddress.QuadPart),
                                static_cast<uint64_t>(skipBytes.QuadPart), totalBytes, nullptr};
    // Without a limit the largest 64-bit value stands in, which lets one comparison serve both
    // cases.
    uint64_t limit = S().pageLimit != 0 ? S().pageLimit : UINT64_MAX;
    uint64_t bytes = totalBytes < limit ? totalBytes : limit;
    // An MDL's byte count is 32-bit: the kernel gives at most that much.
    bytes = bytes < 0xFFFFF000ull ? bytes : 0xFFFFF000ull;
    uint64_t pages = PageCount(bytes);
    // The counter must be asked first: with the operands swapped, a zero-page request would skip
    // the count.
    if (S().pageFailure.CountCall() || pages == 0)
    {
        S().pageAllocations.push_back(record);
        return nullptr;
    }
    // The MDL header and its page-number array share one block, as MmGetMdlPfnArray expects the
    // array behind the header. The trailing parentheses zero it, so header fields not set below
    // read as 0.
    uint8_t* block = new uint8_t[sizeof(MDL) + pages * sizeof(PFN_NUMBER)]();
    PMDL mdl = reinterpret_cast<PMDL>(block);
    // May be smaller than the requested total, so a caller has to check it. The free, map and
    // unmap routines derive their page count from it, which means it must not change while the
    // list is in use.
    mdl->ByteCount = static_cast<ULONG>(bytes);
    for (uint64_t i = 0; i < pages; ++i)
    {
        // The first list after a reset gets 0x123450, 0x123453, 0x123456 and so on, so code that
        // assumes contiguous pages computes wrong addresses.
        MmGetMdlPfnArray(mdl)[i] = S().nextPage;
        S().pages.insert(S().nextPage);
        S().nextPage += kPageNumberStride;
    }
    S().pageLists[mdl] = PageList{true};
    record.mdl = mdl;
    S().pageAllocations.push_back(record);
    return mdl;
}

// Releases the pages but not the MDL, which the caller must still pass to ExFreePool. Freeing the
// MDL first is reported there, because the pages would then still be held.
void MmFreePagesFromMdl(PMDL memoryDescriptorList)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "MmFreePagesFromMdl");
    std::lock_guard<std::mutex> guard(S().lock);
    auto known = S().pageLists.find(memoryDescriptorList);
    // Both misuses end here: an MDL that is not in the table, and a second free of the same pages.
    if (known == S().pageLists.end() || !known->second.pagesHeld)
    {
        HcPlatform::ReportFault(known == S().pageLists.end() ? "MmFreePagesFromMdl of an MDL that is no page list"
                                                             : "MmFreePagesFromMdl of pages already freed");
        return;
    }
    for (uint64_t i = 0; i < PageCount(memoryDescriptorList->ByteCount); ++i)
        S().pages.erase(MmGetMdlPfnArray(memoryDescriptorList)[i]);
    known->second.pagesHeld = false;
}

PVOID MmMapLockedPagesWithReservedMapping(PVOID mappingAddress, ULONG poolTag, PMDL memoryDescriptorList,
                                          MEMORY_CACHING_TYPE cacheType)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "MmMapLockedPagesWithReservedMapping");
    std::lock_guard<std::mutex> guard(S().lock);
    MappingAddress* range = FindMappingAddress(mappingAddress, poolTag, "MmMapLockedPagesWithReservedMapping");
    if (range == nullptr)
        return nullptr;
    // IsPageList must stay first, since ByteCount may only be read once the pointer is known to be
    // a live page list. A range takes one MDL at a time, so it must be unmapped before it is
    // mapped again.
    if (!IsPageList(memoryDescriptorList) || memoryDescriptorList->ByteCount > range->size || range->mapped != nullptr)
    {
        HcPlatform::ReportFault("MmMapLockedPagesWithReservedMapping of pages that do not fit the range");
        return nullptr;
    }
    if (S().reservedMappingFailure.CountCall())
        return nullptr;
    uint64_t base = AddressOf(mappingAddress);
    // Every type other than MmCached gets the cache-disable bit.
    uint64_t cacheBits = cacheType == MmCached ? 0 : PTE_CACHE_DISABLE;
    // Writes one entry per page, with the page number above the low 12 flag bits: page 0x123453
    // contributes 0x123453000. The range's addresses are contiguous although the pages behind them
    // are not.
    for (uint64_t i = 0; i < PageCount(memoryDescriptorList->ByteCount); ++i)
        *EntryOf(base + i * kPageSize) =
            RESERVED_MAPPING_ENTRY_BITS | cacheBits | MmGetMdlPfnArray(memoryDescriptorList)[i] << 12;
    range->mapped = memoryDescriptorList;
    range->cacheType = cacheType;
    return mappingAddress;
}

void MmUnmapReservedMapping(PVOID baseAddress, ULONG poolTag, PMDL memoryDescriptorList)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnmapReservedMapping");
    std::lock_guard<std::mutex> guard(S().lock);
    MappingAddress* range = FindMappingAddress(baseAddress, poolTag, "MmUnmapReservedMapping");
    if (range == nullptr)
        return;
    // The MDL must be the very one mapped here. A range with nothing mapped holds null, so a
    // second unmap with the same MDL is caught as well.
    if (range->mapped != memoryDescriptorList)
    {
        HcPlatform::ReportFault("MmUnmapReservedMapping of an MDL that is not mapped there");
        return;
    }
    // Only the entries are cleared. No invalidation is recorded, because that list grows through
    // __invlpg alone.
    for (uint64_t i = 0; i < PageCount(memoryDescriptorList->ByteCount); ++i)
        *EntryOf(AddressOf(baseAddress) + i * kPageSize) = 0;
    // From here the range can take another MDL or be freed without a report.
    range->mapped = nullptr;
}

void ExFreePool(PVOID block)
{
    // Page-list MDLs come from a different allocator than pool blocks, so they are tried first.
    // Whatever is not in the page-list table goes to the pool with tag 0.
    if (!Detail::FreePageListMdl(block))
        ExFreePoolWithTag(block, 0);
}

void __invlpg(PVOID address)
{
    // No processor instruction is executed; the address is noted, in call order and with repeats,
    // for InvalidatedPages.
    std::lock_guard<std::mutex> guard(S().lock);
    S().invalidated.push_back(address);
}
