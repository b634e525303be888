// Binding to the runtime's OS services: what the first bind takes, what nested binds leave
// alone, what the last unbind releases, the real-time stack slots, the page-table record and
// the interrupt guard.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "KernelTestSupport.h"
#include "OsMem.h"
#include "OsServices.h"

namespace Kernel = HcPlatform::Kernel;
using KernelTest::CMemoryRegistryFake;

namespace
{
// The hooks are plain function pointers with no context argument, so they record here. The vector
// outlives a single test, which is why the interrupt guard test clears it before its first step.
std::vector<std::string> GuardLog;

bool InterruptsEnabled() { return Kernel::InterruptsEnabled(); }

// Recording the interrupt state at the moment of the call lets the log show that the guard
// disabled interrupts before it called the hook, not after.
void EnterHook() { GuardLog.push_back(InterruptsEnabled() ? "enter, enabled" : "enter, disabled"); }
// The answer decides what OsIrqGuardLeave does next: after 0 it enables interrupts again, after 1
// it leaves them disabled.
uint32_t LeaveAnswering0()
{
    GuardLog.push_back("leave 0");
    return 0;
}
uint32_t LeaveAnswering1()
{
    GuardLog.push_back("leave 1");
    return 1;
}

// The real-time services with both forms of the stack query.
class CRtServicesFake final : public KernelTest::CCountedFake<IHcRtServicesEx>
{
public:
    // The numbers run on across the named methods: GetIrqHooks takes place 17, GetRtStackBase
    // place 21 and GetRtStackInfo place 28. Keep the gaps in step with the interface.
    void RtReserved3() override {}
    void RtReserved4() override {}
    void RtReserved5() override {}
    void RtReserved6() override {}
    void RtReserved7() override {}
    void RtReserved8() override {}
    void RtReserved9() override {}
    void RtReserved10() override {}
    void RtReserved11() override {}
    void RtReserved12() override {}
    void RtReserved13() override {}
    void RtReserved14() override {}
    void RtReserved15() override {}
    void RtReserved16() override {}
    HRESULT GetIrqHooks(OsIrqEnterRoutine* enter, OsIrqLeaveRoutine* leave) override
    {
        // Counted so that a test can tell a bind that asked for the hooks again from a nested one
        // that did not.
        ++hookQueries;
        *enter = enterHook;
        *leave = leaveHook;
        return S_OK;
    }
    void RtReserved18() override {}
    void RtReserved19() override {}
    void RtReserved20() override {}
    // The value is written even when baseResult is a failure. A caller that looked at the value
    // instead of the result would then take a base it must not take.
    HRESULT GetRtStackBase(uint64_t* value) override
    {
        *value = base;
        return baseResult;
    }
    void RtReserved22() override {}
    void RtReserved23() override {}
    void RtReserved24() override {}
    void RtReserved25() override {}
    void RtReserved26() override {}
    void RtReserved27() override {}
    // Like the base query, this fills its outputs before it answers infoResult, so the failing
    // rows show that the result alone decides.
    HRESULT GetRtStackInfo(uint64_t* valueBase, uint64_t* valueTop, uint32_t* valuePages) override
    {
        *valueBase = base;
        *valueTop = top;
        *valuePages = pages;
        return infoResult;
    }

    int hookQueries = 0;
    OsIrqEnterRoutine enterHook = EnterHook;
    OsIrqLeaveRoutine leaveHook = LeaveAnswering0;
    uint64_t base = 0x10000000;
    // The top is the last byte, not one past it: 0x10000000 to 0x1007FFFF is 0x80000 bytes. With 4
    // pages, or 0x4000 bytes, to a block, that makes 32 blocks.
    uint64_t top = 0x1007FFFF;
    uint32_t pages = 4;
    // The two forms fail independently, so a test can let the extended query fail while the plain
    // one would still succeed.
    HRESULT baseResult = S_OK;
    HRESULT infoResult = S_OK;
};

// The services object's own parameters: only the page-table record is read.
class CParameterObjectFake final : public KernelTest::CCountedFake<IHcObject>
{
public:
    HRESULT HcGetClassId(HcGuid*) override { return E_NOTIMPL; }
    HRESULT HcGetObjectId(uint32_t*) override { return E_NOTIMPL; }
    HRESULT HcGetObjectName(char*, uint32_t) override { return E_NOTIMPL; }
    HRESULT HcSetObjectId(uint32_t) override { return E_NOTIMPL; }
    HRESULT HcSetObjectName(const char*) override { return E_NOTIMPL; }
    HRESULT HcSetObjState(ObjectState, IHcObjectBroker*, const void*) override { return E_NOTIMPL; }
    HRESULT HcGetObjState(ObjectState*) override { return E_NOTIMPL; }
    // data is a reference to the caller's pointer. The callee may fill the buffer it points to or
    // redirect the pointer to storage of its own, and a caller has to cope with both.
    HRESULT HcGetObjPara(uint32_t pid, uint32_t* size, void*& data, uint32_t flags) override
    {
        // Logged before the result is looked at and before *size is overwritten, so refused reads
        // are recorded too, with the size the caller asked for.
        reads.push_back({pid, *size, flags});
        if (HcFailed(result))
            return result;
        // Here the caller's buffer stays untouched, so the values arrive only if the caller copies
        // them from where data points afterwards.
        if (answerOwnCopy)
            data = &record;
        else
            std::memcpy(data, &record, sizeof record);
        *size = sizeof record;
        return result;
    }
    HRESULT HcSetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return E_NOTIMPL; }
    HRESULT HcGetParentId(uint32_t*) override { return E_NOTIMPL; }
    HRESULT HcSetParentId(uint32_t) override { return E_NOTIMPL; }

    struct Read
    {
        uint32_t pid;
        uint32_t size;
        uint32_t flags;
    };
    HRESULT result = S_OK;
    bool answerOwnCopy = false;
    OsPageTableInfo record{0xFFFF9A0000000000ull, OS_PAGE_MASK_4_LEVELS, 9, 4};
    std::vector<Read> reads;
};

// What the services object answers is chosen per test.
class COsServicesFake final : public KernelTest::CCountedFake<IHcOsServices>
{
public:
    HRESULT QueryInterface(const HcGuid& iid, void** object) override
    {
        // Refused interfaces are logged as well, so the length of this list counts every query
        // made.
        asked.push_back(iid);
        IHcUnknown* found = nullptr;
        if (iid == IID_IHcUnknown || iid == IID_IHcOsServices)
            found = this;
        else if (iid == IID_IHcRtMemoryRegistry)
            found = registry;
        else if (iid == IID_IHcRtServicesEx)
            found = offerExtended ? rt : nullptr;
        else if (iid == IID_IHcRtServices)
            found = offerRt ? rt : nullptr;
        else if (iid == IID_IHcObject)
            found = parameters;
        *object = found;
        if (found == nullptr)
            return HC_E_NRP_QUERY_INTERFACE;
        // The reference is added to the object handed out, not to this one, so a missing Release
        // shows up in the count of the fake concerned.
        found->AddRef();
        return S_OK;
    }
    void OsReserved3() override {}
    void OsReserved4() override {}
    void OsReserved5() override {}
    void OsReserved6() override {}
    void OsReserved7() override {}
    void OsReserved8() override {}
    void OsReserved9() override {}
    void OsReserved10() override {}
    void OsReserved11() override {}
    void OsReserved12() override {}
    void OsReserved13() override {}
    void OsReserved14() override {}
    void OsReserved15() override {}
    void OsReserved16() override {}
    void OsReserved17() override {}
    void OsReserved18() override {}
    void OsReserved19() override {}
    HRESULT GetHoldFlag(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetOsFlag(uint32_t*, uintptr_t, uintptr_t) override { return E_NOTIMPL; }
    uint64_t GetSystemTime(uintptr_t, uintptr_t) override { return 0; }

    std::vector<HcGuid> asked;
    // These pointers are borrowed from the fixture and hold no reference. Null means the interface
    // is not offered.
    IHcRtMemoryRegistry* registry = nullptr;
    CRtServicesFake* rt = nullptr;
    bool offerRt = true;
    bool offerExtended = true;
    IHcObject* parameters = nullptr;
};

// Holds one services object wired to its fakes. The binding itself lives in globals of the
// runtime, so a test has to undo each bind before it ends; otherwise the next test's first bind
// would count as a nested one. The reference counts are compared after each test.
class OsServicesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        services.registry = &registry;
        services.rt = &rt;
        // No self-map is found unless a test provides one.
        Kernel::SetCr3(0x1AD000);
    }
    void TearDown() override
    {
        // A count of 1 is the fake with no borrower, so a higher value means a reference was kept
        // and a lower one that it was released twice.
        EXPECT_EQ(services.references, 1u) << "references to the services object left";
        EXPECT_EQ(registry.references, 1u);
        EXPECT_EQ(rt.references, 1u);
        EXPECT_EQ(parameters.references, 1u);
    }

    CMemoryRegistryFake registry;
    CRtServicesFake rt;
    CParameterObjectFake parameters;
    COsServicesFake services;
};

// One set of offered interfaces with the globals expected after the first bind. A mask of 0 goes
// with no known stacks.
struct BindRow
{
    const char* name;
    bool offerRegistry;
    bool offerRt;
    bool offerExtended;
    // Given to both stack queries, whichever of them the bind ends up using.
    HRESULT stackResult;
    uint64_t base, top, mask;
    bool hooks;
};

// The rows share one fixture and one set of globals, so each row binds and unbinds completely. The
// checks after the unbind also show that the next row starts from nothing.
TEST_F(OsServicesTest, FirstBindTakesWhatTheServicesOffer)
{
    // With the extended services, 4 pages of 4096 bytes give blocks of 0x4000 and the mask
    // ~0x3FFF. With the base alone, the bind supplies the rest itself: a range of 0x400000 bytes,
    // hence the top 0x103FFFFF, and blocks of 0x10000. The hooks follow the plain real-time
    // interface only: a failing stack query does not cost them, while the last row, which lacks
    // that interface, has stack bounds but no hooks.
    const BindRow rows[] = {
        {"extended services", true, true, true, S_OK, 0x10000000, 0x1007FFFF, ~0x3FFFull, true},
        {"stack base only", true, true, false, S_OK, 0x10000000, 0x103FFFFF, ~0xFFFFull, true},
        {"no real-time services", true, false, false, S_OK, 0, 0, 0, false},
        {"stack query failing", true, true, true, E_FAIL, 0, 0, 0, true},
        {"base query failing", true, true, false, E_FAIL, 0, 0, 0, true},
        {"no memory-range registry", false, true, true, S_OK, 0x10000000, 0x1007FFFF, ~0x3FFFull, true},
        {"extended services only", true, false, true, S_OK, 0x10000000, 0x1007FFFF, ~0x3FFFull, false},
    };
    for (const BindRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        services.registry = row.offerRegistry ? &registry : nullptr;
        services.offerRt = row.offerRt;
        services.offerExtended = row.offerExtended;
        rt.infoResult = row.stackResult;
        rt.baseResult = row.stackResult;

        EXPECT_EQ(OsBindServices(&services), 0u);
        EXPECT_EQ(OsBindCount.load(), 1u);
        EXPECT_EQ(OsMemoryRegistry(), row.offerRegistry ? &registry : nullptr);
        EXPECT_EQ(OsRtStackBase, row.base);
        EXPECT_EQ(OsRtStackTop, row.top);
        EXPECT_EQ(OsRtStackMask, row.mask);
        EXPECT_EQ(OsIrqEnterHook, row.hooks ? EnterHook : nullptr);
        EXPECT_EQ(OsIrqLeaveHook, row.hooks ? LeaveAnswering0 : nullptr);
        EXPECT_EQ(OsBoundServices, static_cast<IHcUnknown*>(&services));
        EXPECT_EQ(rt.references, 1u) << "the real-time services are not kept";

        // A null pointer is the request to unbind. It also answers 0, and as the count falls from
        // 1 to 0 everything taken is dropped.
        EXPECT_EQ(OsBindServices(nullptr), 0u);
        EXPECT_EQ(OsBindCount.load(), 0u);
        EXPECT_EQ(OsMemoryRegistry(), nullptr);
        // The combined value is 0 only if all three are 0.
        EXPECT_EQ(OsRtStackBase | OsRtStackTop | OsRtStackMask, 0u);
        EXPECT_EQ(OsIrqEnterHook, nullptr);
        EXPECT_EQ(OsIrqLeaveHook, nullptr);
        EXPECT_EQ(OsBoundServices, nullptr);
    }
}

// Walks the count through 1, 2, 1, 0 and 1 again. Only the steps from 0 to 1 and from 1 to 0 may
// touch the bound state.
TEST_F(OsServicesTest, NestedBindsChangeOnlyTheCount)
{
    OsBindServices(&services);
    // Both figures are taken after the first bind, so any later difference comes from the nested
    // bind or its unbind.
    size_t queries = services.asked.size();
    uint32_t references = services.references;

    OsBindServices(&services);
    EXPECT_EQ(OsBindCount.load(), 2u);
    EXPECT_EQ(services.asked.size(), queries) << "a nested bind asks nothing";
    OsBindServices(nullptr);
    EXPECT_EQ(OsBindCount.load(), 1u);
    EXPECT_EQ(OsMemoryRegistry(), &registry);
    EXPECT_EQ(OsIrqEnterHook, EnterHook);
    EXPECT_EQ(OsRtStackBase, 0x10000000u);
    EXPECT_EQ(services.references, references);

    OsBindServices(nullptr);
    EXPECT_EQ(OsMemoryRegistry(), nullptr);
    EXPECT_EQ(OsIrqEnterHook, nullptr);

    OsBindServices(&services);
    EXPECT_EQ(OsMemoryRegistry(), &registry) << "a later first bind takes everything again";
    // Two first binds make two hook queries; the nested bind between them added none.
    EXPECT_EQ(rt.hookQueries, 2);
    OsBindServices(nullptr);
}

// Allocates one block before, one during and one after the binding, and only the middle one may
// reach the registry. The calls are examined before anything is freed.
TEST_F(OsServicesTest, OwnPoolBlocksAreReportedOnlyWhileBound)
{
    void* before = OsPoolAllocate(8);
    OsBindServices(&services);
    void* during = OsPoolAllocate(8);
    OsBindServices(nullptr);
    void* after = OsPoolAllocate(8);
    ASSERT_EQ(registry.calls.size(), 1u);
    // The registry is told of the whole block: its start is the header in front of the pointer
    // handed out, and its length is the 8 bytes asked for plus the overhead.
    EXPECT_EQ(registry.calls[0].address, KernelTest::HeaderOf(during));
    EXPECT_EQ(registry.calls[0].length, 8u + OS_POOL_OVERHEAD);
    EXPECT_EQ(registry.calls[0].kind, HC_MEM_RANGE_POOL_BLOCK);
    OsPoolFree(before);
    OsPoolFree(during);
    OsPoolFree(after);
}

// Calls the stack bounds routine without a bind, so its own status can be seen; OsBindServices
// answers 0 even when the stack query fails.
TEST_F(OsServicesTest, StackBoundsAloneAndTheirFailures)
{
    EXPECT_EQ(OsInitRtStackBounds(&services), S_OK);
    EXPECT_EQ(OsRtStackMask, ~0x3FFFull);

    // baseResult is still S_OK here, so the E_FAIL below also shows that a failing extended query
    // is not followed by an attempt with the base query.
    rt.infoResult = E_FAIL;
    rt.base = 0x50000000;
    EXPECT_EQ(OsInitRtStackBounds(&services), E_FAIL);
    EXPECT_EQ(OsRtStackBase, 0x10000000u) << "a failing query changes nothing";

    services.offerRt = false;
    services.offerExtended = false;
    // With neither interface offered the status differs, but the earlier bounds stay as they were,
    // just as after a failing query.
    EXPECT_EQ(OsInitRtStackBounds(&services), E_NOINTERFACE);
    EXPECT_EQ(OsRtStackBase, 0x10000000u);

    // Null clears the bounds and counts as success. This is the one case here in which earlier
    // values are dropped without new ones.
    EXPECT_EQ(OsInitRtStackBounds(nullptr), S_OK);
    EXPECT_EQ(OsRtStackBase | OsRtStackTop | OsRtStackMask, 0u);

    // Pages 0 leaves no block bits.
    services.offerExtended = true;
    rt.infoResult = S_OK;
    rt.pages = 0;
    EXPECT_EQ(OsInitRtStackBounds(&services), S_OK);
    // A mask of the form ~(pages * 4096 - 1) gives ~0x3FFF for 4 pages; for 0 pages the
    // subtraction wraps to all ones and the complement is 0.
    EXPECT_EQ(OsRtStackMask, 0u);
}

// A thread whose stack lies in a buffer the fake services report as the real-time stacks.
struct RtThreadResult
{
    // Each default is the opposite of what the test expects, or a value it cannot accept, so a
    // thread that skipped a step would not pass by accident.
    bool onStack = false;
    bool stored = false;
    void* read = nullptr;
    bool reservedStored = true;
    void* reservedRead = reinterpret_cast<void*>(1);
    uintptr_t frame = 0;
};

// Only collects; the checks are made by the creating thread after the join. The stored value is
// the address of the result itself, which both threads know.
void* RunOnRtStack(void* argument)
{
    RtThreadResult* result = static_cast<RtThreadResult*>(argument);
    // An address inside the running stack, from which the test works out the block that holds the
    // slots.
    result->frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    result->onStack = OsIsOnRtStack();
    result->stored = OsRtTlsSetValue(3, result);
    result->read = OsRtTlsGetValue(3);
    // The reserved index must be refused for writing and read as null, even on a real-time stack
    // where slot 3 works.
    result->reservedStored = OsRtTlsSetValue(OS_RT_TLS_INVALID_INDEX, result);
    result->reservedRead = OsRtTlsGetValue(OS_RT_TLS_INVALID_INDEX);
    return nullptr;
}

// Runs a thread on a buffer that the fake services report as real-time stacks, then looks for the
// stored pointer in that memory directly. The order matters: bind before the thread starts, join
// before reading, unbind before the buffer is freed.
TEST_F(OsServicesTest, ThreadLocalSlotsLieAtTheStartOfTheStackBlock)
{
    EXPECT_FALSE(OsIsOnRtStack());
    EXPECT_EQ(OsRtTlsGetValue(0), nullptr) << "nothing before a bind";
    EXPECT_FALSE(OsRtTlsSetValue(0, this));

    constexpr size_t kBlock = 0x40000;  // 64 pages, room for a sanitised thread
    constexpr size_t kStack = 2 * kBlock;
    // The block start is found by masking low bits off a stack address, so the buffer has to begin
    // on a multiple of kBlock.
    void* stack = std::aligned_alloc(kBlock, kStack);
    ASSERT_NE(stack, nullptr);
    rt.base = reinterpret_cast<uintptr_t>(stack);
    // Inclusive again: the last byte of the second block.
    rt.top = rt.base + kStack - 1;
    // 0x40000 / 4096 is 64 pages, which gives the mask ~0x3FFFF.
    rt.pages = kBlock / 4096;
    OsBindServices(&services);

    RtThreadResult result;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, RunOnRtStack, &result), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);

    EXPECT_TRUE(result.onStack);
    EXPECT_TRUE(result.stored);
    EXPECT_EQ(result.read, &result);
    EXPECT_FALSE(result.reservedStored);
    EXPECT_EQ(result.reservedRead, nullptr);
    // A frame at stack + 0x7F000, for example, rounds down to stack + 0x40000, the start of the
    // second block.
    uintptr_t block = result.frame & ~(kBlock - 1);
    void* slot = nullptr;
    // Slot n lies at block + 8 + 8 * n, behind one leading word. The buffer belongs to the test,
    // so it can still be read after the thread has ended.
    std::memcpy(&slot, reinterpret_cast<void*>(block + 8 + 8 * 3), sizeof slot);
    EXPECT_EQ(slot, &result) << "slot 3 is the word at the block + 32";

    EXPECT_FALSE(OsIsOnRtStack()) << "the test's own thread is no real-time thread";
    // Slot 3 has just been filled on the other stack, yet off the real-time stacks the same index
    // reads as null.
    EXPECT_EQ(OsRtTlsGetValue(3), nullptr);
    OsBindServices(nullptr);
    std::free(stack);
}

// When the services' object answers the parameter, its record is used and no address is probed.
// Both ways in which the object may deliver the data are tried.
TEST_F(OsServicesTest, PageTableRecordFromTheRuntimeParameter)
{
    services.parameters = &parameters;
    for (bool ownCopy : {false, true})
    {
        SCOPED_TRACE(ownCopy ? "the object's own copy" : "into the record");
        // Cleared for each pass; otherwise the second pass could succeed on the values the first
        // one left.
        OsPageTable = OsPageTableInfo{0, 0, 0, 0};
        parameters.answerOwnCopy = ownCopy;
        EXPECT_TRUE(OsInitPageTableInfo(&services));
        EXPECT_EQ(OsPageTable.selfMapBase, 0xFFFF9A0000000000ull);
        EXPECT_EQ(OsPageTable.levels, 4u);
        ASSERT_FALSE(parameters.reads.empty());
        EXPECT_EQ(parameters.reads.back().pid, PID_RtPagingInfo);
        EXPECT_EQ(parameters.reads.back().size, 24u);
        EXPECT_EQ(parameters.reads.back().flags, 0u);
    }
    EXPECT_TRUE(Kernel::AddressesTested().empty()) << "no search";
    // The record still holds the base from the loop, yet a null services pointer answers false.
    EXPECT_FALSE(OsInitPageTableInfo(nullptr));
}

// One processor and system version with the record expected from them. cpuLa57 is what the
// processor can do and cr4La57 what is switched on; the second decides the number of levels.
struct PagingRow
{
    const char* name;
    bool cpuLa57;
    bool cr4La57;
    ULONG major, build;
    uint64_t mapped;  // the address given CR3's physical address; 0 none
    uint64_t expectedBase;
    uint32_t levels;
    bool searched;
};

TEST_F(OsServicesTest, PageTableRecordFromTheProcessor)
{
    // The same 9-bit index stands at each level: 0x1ED shifted by 39, 30, 21 and 12, with the sign
    // bits above. Five levels add 0x1ED shifted by 48, which turns the top 16 bits into 0xFFED.
    const uint64_t k4 = 0xFFFFF6FB7DBED000ull;  // index 0x1ED on four levels
    const uint64_t k5 = 0xFFEDF6FB7DBED000ull;  // index 0x1ED on five levels
    // Version 6.3 and build 14315 get the fixed base k4 without a probe; 14316 is the first build
    // listed that searches. If the search finds nothing, the base stays 0 and the call answers
    // false, but the levels, bits and mask are filled in all the same.
    const PagingRow rows[] = {
        {"five levels", true, true, 10, 19045, k5, k5, 5, true},
        {"five-level processor, four levels on", true, false, 10, 19045, k4, k4, 4, true},
        {"version 6.3", false, false, 6, 9600, 0, k4, 4, false},
        {"build 14315", false, false, 10, 14315, 0, k4, 4, false},
        {"build 14316", false, false, 10, 14316, k4, k4, 4, true},
        {"nothing found", false, false, 10, 19045, 0, 0, 4, true},
    };
    // The object exists but its read fails, which sends the routine on to the processor.
    parameters.result = HC_E_NRP_NOT_FOUND;
    services.parameters = &parameters;
    for (const PagingRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Drops the mapping and the list of probed addresses from the row before; a row without a
        // search expects that list to be empty.
        Kernel::Reset();
        // The low 12 bits are set on purpose. The mapping below uses 0x1AD000, so the search
        // succeeds only if it compares without them.
        Kernel::SetCr3(0x1AD123);
        OsPageTable = OsPageTableInfo{0, 0, 0, 0};
        Kernel::SetCpuIdLeaf(7, 0, 0, 0, row.cpuLa57 ? OS_CPUID7_ECX_LA57 : 0, 0);
        Kernel::SetCr4(row.cr4La57 ? OS_CR4_LA57 : 0);
        Kernel::SetOsVersion(row.major, 0, row.build, 2, u"");
        if (row.mapped != 0)
            Kernel::SetPhysicalAddress(reinterpret_cast<void*>(row.mapped), 0x1AD000);

        EXPECT_EQ(OsInitPageTableInfo(&services), row.expectedBase != 0);
        EXPECT_EQ(OsPageTable.selfMapBase, row.expectedBase);
        EXPECT_EQ(OsPageTable.levels, row.levels);
        EXPECT_EQ(OsPageTable.bitsPerLevel, 9u);
        EXPECT_EQ(OsPageTable.addressMask, row.levels == 5 ? OS_PAGE_MASK_5_LEVELS : OS_PAGE_MASK_4_LEVELS);
        std::vector<const void*> tested = Kernel::AddressesTested();
        EXPECT_EQ(!tested.empty(), row.searched);
        if (row.searched)
        {
            // 256 is the first index of the upper half of the address space. Repeated at shifts
            // 39, 30, 21 and 12 it gives 0x804020100000 below the sign bits; the fifth level adds
            // bit 56.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(tested.front()),
                      row.levels == 5 ? 0xFF00804020100000ull : 0xFFFF804020100000ull)
                << "the search begins at index 256";
        }
    }
    // Each row queried the parameter object and had its read refused, so the count also shows that
    // the failing path releases it.
    EXPECT_EQ(parameters.references, 1u);
}

// Covers the search as part of a bind, with no parameter object offered, and then a second bind
// that finds the base already known.
TEST_F(OsServicesTest, TheSearchWantsTheTableItselfAndAKnownBaseStays)
{
    const uint64_t k4 = 0xFFFFF6FB7DBED000ull;
    Kernel::SetCr3(0x1AD000);
    // A valid candidate that maps elsewhere is passed over.
    Kernel::SetPhysicalAddress(reinterpret_cast<void*>(0xFFFF804020100000ull), 0x2000);
    Kernel::SetPhysicalAddress(reinterpret_cast<void*>(k4), 0x1AD000);
    OsBindServices(&services);
    EXPECT_EQ(OsPageTable.selfMapBase, k4);
    OsBindServices(nullptr);
    EXPECT_EQ(OsPageTable.selfMapBase, k4) << "the record outlives the binding";

    // This also removes the mapping of k4. A new search could not find it, so the value checked
    // below can only be the one kept in the record.
    Kernel::Reset();
    Kernel::SetCr3(0x1AD000);
    OsBindServices(&services);
    EXPECT_EQ(OsPageTable.selfMapBase, k4);
    EXPECT_TRUE(Kernel::AddressesTested().empty()) << "a known base is not searched again";
    OsBindServices(nullptr);
}

// Three rounds: no hooks, a leave hook answering 0, and one answering 1. The log is compared once
// at the end and covers all of them.
TEST_F(OsServicesTest, InterruptGuardCallsTheHooksWithInterruptsDisabled)
{
    GuardLog.clear();
    OsIrqGuardEnter();
    EXPECT_FALSE(InterruptsEnabled());
    OsIrqGuardLeave();
    EXPECT_TRUE(InterruptsEnabled()) << "without hooks the guard only disables and enables";
    EXPECT_TRUE(GuardLog.empty());

    OsBindServices(&services);
    OsIrqGuardEnter();
    OsIrqGuardLeave();
    EXPECT_TRUE(InterruptsEnabled());
    OsBindServices(nullptr);

    // Set while nothing is bound, because the hooks are read only by a first bind.
    rt.leaveHook = LeaveAnswering1;
    OsBindServices(&services);
    OsIrqGuardEnter();
    OsIrqGuardLeave();
    EXPECT_FALSE(InterruptsEnabled()) << "a leave hook answering 1 keeps interrupts disabled";
    // Nothing else turns them on again after a leave hook that answered 1, so the test does it by
    // hand.
    Kernel::SetInterruptsEnabled(true);
    OsBindServices(nullptr);
    // Four entries for two bound rounds; the unbound round left none. Each enter entry was written
    // with interrupts already disabled.
    EXPECT_EQ(GuardLog, (std::vector<std::string>{"enter, disabled", "leave 0", "enter, disabled", "leave 1"}));
}

}  // namespace
