/*
 * Reserves system address space, backs it with physical pages by writing page-table entries
 * directly, and reads or changes single entries. A reservation begins with a mapped header page,
 * whose entry supplies the low attribute bits for the pages committed behind it. OsVirtualAlloc
 * and OsVirtualFree drive the lower functions and keep the nodes in a list under OsPageMapLock.
 * Decommit finds its page list through the page number in the entry, so entries and chain must
 * stay in step. OsPageTable must be filled in before pages can be committed.
 */
#include "OsPageMap.h"

#include <cstring>

#include "OsMem.h"
#include "OsServices.h"

COsRecursiveSpinLock OsPageMapLock;
OsReservationNode* OsReservationList = nullptr;

void OsInitPageMapLock() { OsPageMapLock.Init(); }

void OsDeletePageMapLock() {}

namespace
{
constexpr uint64_t kPage = 4096;
constexpr uint64_t kPageOffset = kPage - 1;
constexpr uint64_t kLowWord = 0xFFFFFFFFull;
constexpr uint64_t kPageNumberBits = 0x000FFFFFFFFFF000ull;  // bits 12 to 51
constexpr uint64_t kPresent = 0x1;
constexpr uint64_t kWritable = 0x2;
constexpr uint64_t kCacheDisable = 0x10;
constexpr uint64_t kNoExecute = 1ull << 63;
constexpr uint64_t kTemplateBits = 0xFFF;
// What a page-list MDL can describe.
constexpr uint64_t kLargestMdl = 0xFFFFFFFFull;

uint64_t AddressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
void* PointerOf(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }
// Rounds up without adding to the byte count first, so a size near the 64-bit limit cannot wrap:
// 4097 bytes give 1 + 1 = 2 pages.
uint64_t PagesOf(uint64_t bytes) { return bytes / kPage + ((bytes & kPageOffset) != 0 ? 1 : 0); }

bool WideEntries() { return OsPageTable.levels >= 3; }

bool HasPageTables()
{
    return OsPageTable.selfMapBase != 0 && OsPageTable.addressMask != 0 && OsPageTable.bitsPerLevel < 64;
}

// Through the self-map; 0 while the record has no base or no mask.
uint64_t EntryAddress(uint64_t address)
{
    const OsPageTableInfo& table = OsPageTable;
    if (!HasPageTables())
        return 0;
    // The first part is the self-map base with its variable bits cleared, the second the entry's
    // offset. With bitsPerLevel 9 and a mask that drops the low 12 bits, address bits 0x3000
    // become 0x18, the fourth 8-byte entry.
    return (table.selfMapBase & ~(table.addressMask >> table.bitsPerLevel)) +
           ((address & table.addressMask) >> table.bitsPerLevel);
}

uint64_t ReadEntry(uint64_t entry)
{
    if (WideEntries())
        return *static_cast<volatile uint64_t*>(PointerOf(entry));
    return *static_cast<volatile uint32_t*>(PointerOf(entry));
}

void WriteEntry(uint64_t entry, uint64_t value)
{
    if (WideEntries())
        *static_cast<volatile uint64_t*>(PointerOf(entry)) = value;
    else
        *static_cast<volatile uint32_t*>(PointerOf(entry)) = static_cast<uint32_t>(value);
}

// The low word alone, in either entry size (the low word comes first).
void WriteLowWord(uint64_t entry, uint32_t value) { *static_cast<volatile uint32_t*>(PointerOf(entry)) = value; }

uint64_t PageNumberBits() { return WideEntries() ? kPageNumberBits : (kLowWord & ~kTemplateBits); }
uint64_t PageNumberOf(uint64_t value) { return (value & PageNumberBits()) >> 12; }

// What the virtual-memory API would call the entry's protection.
uint32_t ProtectionOf(uint64_t value)
{
    uint32_t protection = OS_PAGE_NOACCESS;
    if ((value & kPresent) != 0)
    {
        protection = (value & kWritable) != 0 ? OS_PAGE_EXECUTE_READWRITE : OS_PAGE_EXECUTE_READ;
        // The execute values sit four bits above their non-execute counterparts: 0x40 >> 4 is
        // 0x04, read-write, and 0x20 >> 4 is 0x02, read-only. Narrow entries have no no-execute
        // bit, so a present one reports an execute value.
        if (WideEntries() && (value & kNoExecute) != 0)
            protection >>= 4;
    }
    if ((value & kCacheDisable) != 0)
        protection += OS_PAGE_NOCACHE;
    return protection;
}

// Changes only the bits that express protection, so the page number survives. That lets a page set
// to no access, which merely loses its present bit, be made accessible again later.
uint64_t WithProtection(uint64_t value, uint32_t protection)
{
    uint32_t access = protection & ~OS_PAGE_NOCACHE;
    value = access == OS_PAGE_NOACCESS ? value & ~kPresent : value | kPresent;
    bool writable = access == OS_PAGE_READWRITE || access == OS_PAGE_EXECUTE_READWRITE;
    value = writable ? value | kWritable : value & ~kWritable;
    if (WideEntries())
    {
        if (access == OS_PAGE_READONLY || access == OS_PAGE_READWRITE)
            value |= kNoExecute;
        else if (access == OS_PAGE_EXECUTE_READ || access == OS_PAGE_EXECUTE_READWRITE)
            value &= ~kNoExecute;
    }
    return (protection & OS_PAGE_NOCACHE) != 0 ? value | kCacheDisable : value & ~kCacheDisable;
}

uint64_t RangeStart(PMDL reservation) { return AddressOf(MmGetMdlVirtualAddress(reservation)); }

PHYSICAL_ADDRESS Physical(int64_t value)
{
    PHYSICAL_ADDRESS address;
    address.QuadPart = value;
    return address;
}

// Pages anywhere in physical memory.
PMDL AllocatePages(uint64_t size) { return MmAllocatePagesForMdl(Physical(0), Physical(-1), Physical(0), size); }

// MmFreePagesFromMdl gives back the pages but not the MDL that lists them, which needs its own
// ExFreePool.
void FreePages(PMDL pages)
{
    MmFreePagesFromMdl(pages);
    ExFreePool(pages);
}

// Caller holds the page-map lock.
OsReservationNode* FindLocked(uint64_t address)
{
    for (OsReservationNode* node = OsReservationList; node != nullptr; node = node->next)
    {
        uint64_t start = RangeStart(node->reservation);
        if (address >= start && address - start < MmGetMdlByteCount(node->reservation))
            return node;
    }
    return nullptr;
}

void Append(OsReservationNode* node)
{
    OsPageMapLock.Acquire();
    OsReservationNode** link = &OsReservationList;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = node;
    OsPageMapLock.Release();
}

// A node for a fresh reservation of the size, not yet in the list.
OsReservationNode* Reserve(uint64_t size)
{
    PMDL reservation = OsReserveMapping(size);
    if (reservation == nullptr)
        return nullptr;
    OsReservationNode* node = static_cast<OsReservationNode*>(OsPoolAllocate(sizeof(OsReservationNode)));
    if (node == nullptr)
    {
        OsReleaseReservation(reservation);
        return nullptr;
    }
    // Zero is the initialised state of the node's lock, so it needs no Init, and next is already
    // null for Append.
    std::memset(static_cast<void*>(node), 0, sizeof *node);
    node->reservation = reservation;
    return node;
}

void Discard(OsReservationNode* node)
{
    OsReleaseReservation(node->reservation);
    OsPoolFree(node);
}

// The whole size committed at the address, else nothing kept.
bool CommitWhole(OsReservationNode* node, void* address, uint64_t size)
{
    uint32_t committed = 0;
    if (OsCommitPages(node, address, size, 0, &committed) == nullptr)
        return false;
    // MmAllocatePagesForMdl may deliver fewer pages than asked, and OsCommitPages still succeeds
    // then. The shortfall shows only in the byte count, so the part that was mapped is taken back
    // here.
    if (committed < size)
    {
        OsDecommitPages(node, address);
        return false;
    }
    return true;
}
}  // namespace

void* OsVirtualAlloc(void* address, uint64_t size, uint32_t allocationType, uint32_t)
{
    if (OsIsOnRtStack())
        return nullptr;
    switch (allocationType)
    {
    case OS_MEM_COMMIT:
    {
        OsReservationNode* node = OsFindReservation(address);
        if (node == nullptr || !CommitWhole(node, address, size))
            return nullptr;
        OsMemRegisterRange(address, size, HC_MEM_RANGE_COMMITTED_PAGES);
        return address;
    }
    case OS_MEM_RESERVE:
    {
        OsReservationNode* node = Reserve(size);
        if (node == nullptr)
            return nullptr;
        Append(node);
        return MmGetMdlVirtualAddress(node->reservation);
    }
    case OS_MEM_RESERVE_AND_COMMIT:
    {
        OsReservationNode* node = Reserve(size);
        if (node == nullptr)
            return nullptr;
        void* start = MmGetMdlVirtualAddress(node->reservation);
        // The node joins the list only after the commit worked, so no other thread can find it
        // half made and the failure path has nothing to unlink.
        if (!CommitWhole(node, start, size))
        {
            Discard(node);
            return nullptr;
        }
        Append(node);
        OsMemRegisterRange(start, size, HC_MEM_RANGE_COMMITTED_PAGES);
        return start;
    }
    default:
        return nullptr;
    }
}

uint32_t OsVirtualFree(void* address, uint64_t, uint32_t freeType, uint32_t)
{
    if (OsIsOnRtStack())
        return 0;
    OsPageMapLock.Acquire();
    OsReservationNode* node = FindLocked(AddressOf(address));
    if (node != nullptr && freeType == OS_MEM_RELEASE)
    {
        // The search ran under this same hold of the lock, so the node is still in the list and
        // the walk ends at it. Once it is unlinked, the teardown can run outside the lock.
        OsReservationNode** link = &OsReservationList;
        while (*link != node)
            link = &(*link)->next;
        *link = node->next;
    }
    OsPageMapLock.Release();
    if (node == nullptr)
        return 0;
    if (freeType == OS_MEM_DECOMMIT)
    {
        OsDecommitPages(node, address);
        return 1;
    }
    if (freeType == OS_MEM_RELEASE)
    {
        Discard(node);
        return 1;
    }
    return 0;
}

PMDL OsReserveMapping(uint64_t size)
{
    // The reservation MDL's byte count is 32-bit; the header page comes on top.
    if (OsIsOnRtStack() || size > kLargestMdl)
        return nullptr;
    // One address range covers the header page and the reserved pages behind it: size 0x3000 takes
    // 0x4000 bytes. Each failure below undoes the steps already taken, last one first.
    void* base = MmAllocateMappingAddress(size + kPage, OS_POOL_TAG);
    if (base == nullptr)
        return nullptr;
    PMDL header = AllocatePages(kPage);
    if (header != nullptr && MmGetMdlByteCount(header) < kPage)
    {
        FreePages(header);
        header = nullptr;
    }
    if (header == nullptr)
    {
        MmFreeMappingAddress(base, OS_POOL_TAG);
        return nullptr;
    }
    // Mapping the header page lets the system fill in a valid entry, whose low 12 bits
    // OsCommitPages copies for its own pages.
    if (MmMapLockedPagesWithReservedMapping(base, OS_POOL_TAG, header, MmCached) == nullptr)
    {
        FreePages(header);
        MmFreeMappingAddress(base, OS_POOL_TAG);
        return nullptr;
    }
    // This MDL only describes the address range behind the header page and owns no physical pages,
    // which is why OsReleaseReservation passes it to IoFreeMdl rather than FreePages.
    PMDL reservation = IoAllocateMdl(static_cast<uint8_t*>(base) + kPage, static_cast<ULONG>(size), 0, 0, nullptr);
    if (reservation == nullptr)
    {
        MmUnmapReservedMapping(base, OS_POOL_TAG, header);
        FreePages(header);
        MmFreeMappingAddress(base, OS_POOL_TAG);
        return nullptr;
    }
    header->Next = nullptr;
    reservation->Next = header;
    return reservation;
}

void OsReleaseReservation(PMDL reservation)
{
    if (OsIsOnRtStack() || reservation == nullptr)
        return;
    uint64_t start = RangeStart(reservation);
    if (HasPageTables())
    {
        // MmFreeMappingAddress requires the range to be unmapped, and the system knows nothing of
        // entries written by hand, so they are cleared first. Without page tables OsCommitPages
        // refuses, so it has left none to clear.
        for (uint64_t page = 0; page < PagesOf(MmGetMdlByteCount(reservation)); ++page)
            WriteEntry(EntryAddress(start + page * kPage), 0);
    }
    PMDL header = reservation->Next;
    PMDL commit = header->Next;
    header->Next = nullptr;
    void* base = PointerOf(start - kPage);
    MmUnmapReservedMapping(base, OS_POOL_TAG, header);
    FreePages(header);
    while (commit != nullptr)
    {
        PMDL next = commit->Next;
        FreePages(commit);
        commit = next;
    }
    IoFreeMdl(reservation);
    MmFreeMappingAddress(base, OS_POOL_TAG);
}

OsReservationNode* OsFindReservation(void* address)
{
    if (OsIsOnRtStack())
        return nullptr;
    OsPageMapLock.Acquire();
    OsReservationNode* node = FindLocked(AddressOf(address));
    OsPageMapLock.Release();
    return node;
}

void* OsCommitPages(OsReservationNode* node, void* address, uint64_t size, uint32_t, uint32_t* committed)
{
    if (OsIsOnRtStack() || !HasPageTables() || node == nullptr || committed == nullptr)
        return nullptr;
    // Every page the commit writes lies in the reservation, counted in 64 bits; a size is
    // never cut to an MDL's 32 bits.
    uint64_t start = RangeStart(node->reservation);
    uint64_t first = AddressOf(address) & ~kPageOffset;
    uint64_t reserved = PagesOf(MmGetMdlByteCount(node->reservation));
    uint64_t wanted = PagesOf(size);
    // The checks count in pages and subtract rather than add, so nothing wraps. With 5 pages
    // reserved and an address 2 pages in, up to 3 pages may be wanted; 4 fail because 4 > 5 - 2.
    if (size == 0 || size > kLargestMdl || first < start || (first - start) / kPage >= reserved ||
        wanted > reserved - (first - start) / kPage)
        return nullptr;

    PMDL pages = AllocatePages(size);
    if (pages == nullptr)
        return nullptr;
    uint64_t templateBits = ReadEntry(EntryAddress(start - kPage)) & kTemplateBits;
    for (uint64_t i = 0; i < PagesOf(MmGetMdlByteCount(pages)); ++i)
    {
        uint64_t pageNumber = MmGetMdlPfnArray(pages)[i];
        uint64_t page = AddressOf(address) + i * kPage;
        uint64_t entry = EntryAddress(page);
        // The low word takes the page number in 32 bits, the wide entry all of it; bits 52 to 63
        // stay as they were.
        uint64_t value = (ReadEntry(entry) & ~kLowWord) | ((templateBits | pageNumber << 12) & kLowWord);
        // Page number 0x123456 shifted by 12 is 0x123456000, of which the low word keeps
        // 0x23456000. Wide entries need this second step to get the digit above bit 31 back.
        if (WideEntries())
            value = (value & ~kPageNumberBits) | ((pageNumber << 12) & kPageNumberBits);
        WriteEntry(entry, value);
        __invlpg(PointerOf(page));
    }
    // Appending at the tail keeps the header page's MDL first, where OsReleaseReservation and
    // OsDecommitPages expect it.
    node->lock.Acquire();
    PMDL* link = &node->reservation->Next;
    while (*link != nullptr)
        link = &(*link)->Next;
    pages->Next = nullptr;
    *link = pages;
    node->lock.Release();
    *committed = MmGetMdlByteCount(pages);
    return address;
}

uint32_t OsDecommitPages(OsReservationNode* node, void* address)
{
    if (OsIsOnRtStack() || !HasPageTables() || node == nullptr)
        return 0;
    // The entry tells which physical page is mapped at the address, and the commit whose list
    // begins with that page is undone. For a commit of pages 7, 8 and 9, the address of page 8
    // matches no list start and the answer is 0.
    uint64_t pageNumber = PageNumberOf(ReadEntry(EntryAddress(AddressOf(address))));
    node->lock.Acquire();
    // The commits follow the header page's MDL.
    PMDL* link = &node->reservation->Next->Next;
    while (*link != nullptr && MmGetMdlPfnArray(*link)[0] != pageNumber)
        link = &(*link)->Next;
    PMDL pages = *link;
    if (pages == nullptr)
    {
        node->lock.Release();
        return 0;
    }
    for (uint64_t i = 0; i < PagesOf(MmGetMdlByteCount(pages)); ++i)
    {
        uint64_t page = AddressOf(address) + i * kPage;
        uint64_t entry = EntryAddress(page);
        WriteEntry(entry, ReadEntry(entry) & ~kLowWord & ~PageNumberBits());
        __invlpg(PointerOf(page));
    }
    *link = pages->Next;
    node->lock.Release();
    // The pages go back only after their entries are cleared and the list is unlinked, otherwise
    // the address could still reach memory given to someone else.
    FreePages(pages);
    return 1;
}

void* OsGetPteAddress(void* address)
{
    if (OsIsOnRtStack())
        return nullptr;
    return PointerOf(EntryAddress(AddressOf(address)));
}

bool OsSetPageProtection(void* page, uint32_t protection, uint32_t* oldProtection)
{
    if (OsIsOnRtStack() || oldProtection == nullptr)
        return false;
    uint64_t entry = EntryAddress(AddressOf(page));
    if (entry == 0)
        return false;
    uint64_t value = ReadEntry(entry);
    // An entry whose low word is all ones is refused even for a mere query, and oldProtection
    // stays untouched.
    if ((value & kLowWord) == kLowWord)
        return false;
    if (protection != 0)
    {
        // An entry without a page number would become a present mapping of physical page 0.
        if ((value & PageNumberBits()) == 0)
            return false;
        WriteEntry(entry, WithProtection(value, protection));
        __invlpg(page);
    }
    *oldProtection = ProtectionOf(value);
    return true;
}

bool OsProtectRange(void* address, uint64_t size, uint32_t protection, uint32_t* oldProtection)
{
    if (OsIsOnRtStack() || oldProtection == nullptr || size == 0)
        return false;
    // The last byte, not the end, is computed, so a range may reach the top of the address space.
    // Address 0x1FFF with size 2 has last 0x2000, so further is 1 and two pages are changed.
    uint64_t last = AddressOf(address) + (size - 1);
    if (last < AddressOf(address))
        return false;
    uint64_t first = AddressOf(address) & ~kPageOffset;
    uint64_t further = ((last & ~kPageOffset) - first) / kPage;
    uint32_t firstOld = 0;
    if (!OsSetPageProtection(PointerOf(first), protection, &firstOld))
        return false;
    for (uint64_t i = 1; i <= further; ++i)
    {
        uint32_t pageOld = 0;
        bool changed = OsSetPageProtection(PointerOf(first + i * kPage), protection, &pageOld);
        if (changed && pageOld == firstOld)
            continue;
        if (protection != 0)
        {
            // This page goes back to its own old protection, and only if it was changed at all.
            // The pages before it all had firstOld, or the loop would have stopped earlier.
            uint32_t ignored = 0;
            if (changed)
                OsSetPageProtection(PointerOf(first + i * kPage), pageOld, &ignored);
            for (uint64_t back = 0; back < i; ++back)
                OsSetPageProtection(PointerOf(first + back * kPage), firstOld, &ignored);
        }
        return false;
    }
    *oldProtection = firstOld;
    return true;
}

bool OsExchangePte(void* page, uint64_t* oldEntry, uint64_t newEntry)
{
    if (OsIsOnRtStack() || oldEntry == nullptr)
        return false;
    uint64_t entry = EntryAddress(AddressOf(page));
    if (entry == 0)
        return false;
    uint64_t value = ReadEntry(entry);
    // With narrow entries only the first 4 bytes of oldEntry are written; the caller's upper half
    // stays.
    std::memcpy(oldEntry, &value, WideEntries() ? 8 : 4);
    WriteEntry(entry, newEntry);
    __invlpg(page);
    return true;
}

bool OsSetPteLow(void* page, const uint32_t* lowWord)
{
    if (OsIsOnRtStack() || lowWord == nullptr)
        return false;
    uint64_t entry = EntryAddress(AddressOf(page));
    if (entry == 0)
        return false;
    WriteLowWord(entry, *lowWord);
    return true;
}

bool OsMapPhysicalPage(void* page, uint32_t pageNumber, uint8_t attributes, uint64_t* oldEntry)
{
    if (OsIsOnRtStack())
        return false;
    uint64_t entry = EntryAddress(AddressOf(page));
    if (entry == 0)
        return false;
    // The frame of this call lies on the caller's stack, wherever instrumentation keeps locals.
    uint64_t stackEntry = EntryAddress(AddressOf(__builtin_frame_address(0)));
    // The stack page in use is mapped and writable, so its low bits serve as a working template.
    uint32_t templateWord = static_cast<uint32_t>(ReadEntry(stackEntry));
    uint64_t value = ReadEntry(entry);
    if (oldEntry != nullptr)
        *oldEntry = value;
    // Any bit from 12 to 31 means that the low word already holds a page number. The old entry has
    // been reported by then, also on this refusal.
    if ((value & kLowWord) >= 0x1000)
        return false;
    // The mask 0xFEF drops the template's cache-disable bit so that the lowest attribute bit
    // decides it. Page 0x12345, attributes 1 and template bits 0x063 give 0x12345000 | 0x10 |
    // 0x063 = 0x12345073.
    WriteLowWord(entry, pageNumber << 12 | static_cast<uint32_t>(attributes) << 4 | (templateWord & 0xFEF));
    return true;
}

BOOLEAN OsIsAddressValid(void* address)
{
    if (OsIsOnRtStack())
        return 0;
    return MmIsAddressValid(address);
}
