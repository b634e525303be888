/*
 * Counts binds to a services object: the first bind queries it for interfaces and fills the
 * globals below, later ones only count, and the unbind that ends the count releases and clears all
 * but the page-table record. While bound, the slot functions call no interface. They check the
 * caller's frame address against the stored stack range and mask it down to the start of its
 * block, where the slots lie.
 */
#include "OsServices.h"

#include <cstring>

#include "OsMem.h"

std::atomic<uint32_t> OsBindCount{0};
uint64_t OsRtStackBase = 0;
uint64_t OsRtStackTop = 0;
uint64_t OsRtStackMask = 0;
OsIrqEnterRoutine OsIrqEnterHook = nullptr;
OsIrqLeaveRoutine OsIrqLeaveHook = nullptr;
IHcUnknown* OsBoundServices = nullptr;
OsPageTableInfo OsPageTable = {0, 0, 0, 0};

namespace
{
constexpr uint32_t kBitsPerLevel = 9;
constexpr uint32_t kFirstKernelIndex = 256;
constexpr uint32_t kIndexCount = 512;
constexpr uint64_t kPageOffsetBits = 0xFFF;
constexpr uint64_t kPageSize = 4096;
constexpr ULONG kFirstBuildWithMovingSelfMap = 14316;

// The caller owns the reference in the answer; a refused interface gives null. The iid must be
// that of T, as the cast from void* adjusts nothing.
template <class T>
T* Query(IHcUnknown* object, const HcGuid& iid)
{
    void* answer = nullptr;
    if (HcFailed(object->QueryInterface(iid, &answer)))
        return nullptr;
    return static_cast<T*>(answer);
}

// The candidate at which index i of the top-level table maps the table itself.
uint64_t SelfMapCandidate(uint64_t index, uint64_t mask)
{
    // The same index at every level makes the walk end at the top-level table. Index 0x1ED under
    // the four-level mask gives 0x0000F6FB7DBED000, and with the high bits set 0xFFFFF6FB7DBED000.
    // Setting them is right only for indexes from 256 on; the shift by 48 counts under the
    // five-level mask alone.
    uint64_t spread = index << 12 | index << 21 | index << 30 | index << 39 | index << 48;
    return (spread & mask) | (~mask & ~kPageOffsetBits);
}

void ChoosePagingLevels()
{
    OsPageTable.bitsPerLevel = kBitsPerLevel;
    int registers[4];
    __cpuidex(registers, 7, 0);
    // A processor may offer five levels while the system runs with four, so both bits must be set.
    if ((static_cast<uint32_t>(registers[2]) & OS_CPUID7_ECX_LA57) != 0 && (__readcr4() & OS_CR4_LA57) != 0)
    {
        OsPageTable.levels = 5;
        OsPageTable.addressMask = OS_PAGE_MASK_5_LEVELS;
        return;
    }
    OsPageTable.levels = 4;
    OsPageTable.addressMask = OS_PAGE_MASK_4_LEVELS;
    ULONG major = 0;
    ULONG build = 0;
    PsGetVersion(&major, nullptr, &build, nullptr);
    // Build 14315 of version 10 still gets the fixed base, build 14316 leaves the base as it is. A
    // lower major version gets it whatever its build.
    if (major < 10 || build < kFirstBuildWithMovingSelfMap)
        OsPageTable.selfMapBase = OS_FIXED_SELF_MAP_BASE;
}

void SearchSelfMap()
{
    uint64_t table = __readcr3() & ~kPageOffsetBits;
    for (uint64_t index = kFirstKernelIndex; index < kIndexCount; ++index)
    {
        uint64_t candidate = SelfMapCandidate(index, OsPageTable.addressMask);
        void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(candidate));
        // Validity is tested first, so only mapped addresses are translated. A candidate that
        // translates to the table in CR3 is the self-map; without one the base stays 0.
        if (MmIsAddressValid(address) && static_cast<uint64_t>(MmGetPhysicalAddress(address).QuadPart) == table)
        {
            OsPageTable.selfMapBase = candidate;
            return;
        }
    }
}

// The stack block of the calling thread when it runs on a real-time stack.
uint8_t* RtStackBlock(uintptr_t stackAddress)
{
    // The top is inclusive. Once the bounds are cleared it is 0, so a real frame address lies
    // above it.
    if (stackAddress < OsRtStackBase || stackAddress > OsRtStackTop)
        return nullptr;
    return reinterpret_cast<uint8_t*>(stackAddress & OsRtStackMask);
}

// Slot 0 is at byte 8 of the block, slot 3 at byte 32.
uint8_t* SlotAddress(uint8_t* block, uint32_t index) { return block + 8 + 8 * static_cast<uint64_t>(index); }

void ClearStackBounds()
{
    OsRtStackBase = 0;
    OsRtStackTop = 0;
    OsRtStackMask = 0;
}
}  // namespace

uint32_t OsBindServices(IHcOsServices* services)
{
    if (services != nullptr)
    {
        if (OsBindCount.fetch_add(1) > 0)
            return 0;
        // The global is emptied before the release, so it does not keep a pointer whose reference
        // is gone.
        IHcRtMemoryRegistry* stale = OsMemoryRegistry();
        OsSetMemoryRegistry(nullptr);
        if (stale != nullptr)
            stale->Release();
        OsSetMemoryRegistry(Query<IHcRtMemoryRegistry>(services, IID_IHcRtMemoryRegistry));
        OsInitRtStackBounds(services);
        IHcRtServices* rtServices = Query<IHcRtServices>(services, IID_IHcRtServices);
        if (rtServices != nullptr)
        {
            OsIrqEnterRoutine enter = nullptr;
            OsIrqLeaveRoutine leave = nullptr;
            rtServices->GetIrqHooks(&enter, &leave);
            OsIrqEnterHook = enter;
            OsIrqLeaveHook = leave;
        }
        OsBoundServices = Query<IHcUnknown>(services, IID_IHcUnknown);
        OsInitPageTableInfo(services);
        if (rtServices != nullptr)
            rtServices->Release();
        return 0;
    }

    // The count before the subtraction decides: 2 ends here, 1 goes on to release.
    if (OsBindCount.fetch_sub(1) != 1)
        return 0;
    IHcRtMemoryRegistry* registry = OsMemoryRegistry();
    OsSetMemoryRegistry(nullptr);
    if (registry != nullptr)
        registry->Release();
    ClearStackBounds();
    OsIrqEnterHook = nullptr;
    OsIrqLeaveHook = nullptr;
    HcReleaseAndClear(OsBoundServices);
    return 0;
}

HRESULT OsInitRtStackBounds(IHcOsServices* services)
{
    if (services == nullptr)
    {
        ClearStackBounds();
        return S_OK;
    }
    uint64_t base = 0;
    uint64_t top = 0;
    uint32_t pages = 0;
    HRESULT result;
    IHcRtServicesEx* extended = Query<IHcRtServicesEx>(services, IID_IHcRtServicesEx);
    if (extended != nullptr)
    {
        result = extended->GetRtStackInfo(&base, &top, &pages);
        extended->Release();
    }
    else
    {
        IHcRtServices* rtServices = Query<IHcRtServices>(services, IID_IHcRtServices);
        if (rtServices == nullptr)
            return E_NOINTERFACE;
        result = rtServices->GetRtStackBase(&base);
        top = base + OS_RT_STACK_RANGE_FROM_BASE;
        pages = OS_RT_STACK_PAGES_FROM_BASE;
        rtServices->Release();
    }
    if (HcFailed(result))
        return result;
    OsRtStackBase = base;
    OsRtStackTop = top;
    // 16 pages make blocks of 0x10000 bytes, so address 0x12345678 belongs to the block at
    // 0x12340000. This needs a power of two as page count and blocks aligned to their size.
    OsRtStackMask = ~(static_cast<uint64_t>(pages) * kPageSize - 1);
    return result;
}

bool OsInitPageTableInfo(IHcOsServices* services)
{
    if (services == nullptr)
        return false;
    IHcObject* object = Query<IHcObject>(services, IID_IHcObject);
    if (object != nullptr)
    {
        OsPageTableInfo record = OsPageTable;
        uint32_t size = sizeof record;
        void* data = &record;
        // A successful answer is final: even when it leaves the base at 0, no search follows and
        // the result is false.
        if (HcSucceeded(object->HcGetObjPara(PID_RtPagingInfo, &size, data, 0)))
        {
            // The object may answer with its own copy of the record.
            if (data != nullptr)
                std::memcpy(&OsPageTable, data, sizeof OsPageTable);
            object->Release();
            return OsPageTable.selfMapBase != 0;
        }
    }
    ChoosePagingLevels();
    if (OsPageTable.selfMapBase == 0)
        SearchSelfMap();
    if (object != nullptr)
        object->Release();
    return OsPageTable.selfMapBase != 0;
}

// The caller's frame: on the thread's own stack, wherever instrumentation keeps its locals.
#define OS_CURRENT_STACK_ADDRESS() reinterpret_cast<uintptr_t>(__builtin_frame_address(0))

bool OsIsOnRtStack() { return RtStackBlock(OS_CURRENT_STACK_ADDRESS()) != nullptr; }

// Null may also be the value stored in the slot; OsIsOnRtStack tells the two cases apart.
void* OsRtTlsGetValue(uint32_t index)
{
    uint8_t* block = RtStackBlock(OS_CURRENT_STACK_ADDRESS());
    if (block == nullptr || index == OS_RT_TLS_INVALID_INDEX)
        return nullptr;
    void* value;
    std::memcpy(&value, SlotAddress(block, index), sizeof value);
    return value;
}

bool OsRtTlsSetValue(uint32_t index, void* value)
{
    uint8_t* block = RtStackBlock(OS_CURRENT_STACK_ADDRESS());
    if (block == nullptr || index == OS_RT_TLS_INVALID_INDEX)
        return false;
    std::memcpy(SlotAddress(block, index), &value, sizeof value);
    return true;
}
