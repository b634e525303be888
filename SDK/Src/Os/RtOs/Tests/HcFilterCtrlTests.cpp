// The runtime-OS host: its entry points, the control object and the OS layer it carries.
#include <gtest/gtest.h>

#include "HcFilterCtrl.h"
#include "HcOsSysControl.h"
#include "HcSimRuntime.h"
#include "HcStaticList.h"
#include "HcTestSupport.h"
#include "OsRtOs.h"

namespace
{
// The table is emptied before the run, so no initialiser is called and the run only starts the
// exit list afresh. Destructors registered by one test therefore do not reach the next.
void ResetHostValues()
{
    ModuleAttachCount = 0;
    StaticInitializerTable = nullptr;
    StaticInitializerCount = 0;
    RunStaticInitializers();
    OsRtOsReset();
    HcPlatform::OsSysReset();
}
HcPlatform::CProcessResetRegistrar registrar(ResetHostValues);

// A value that is neither null nor a real result, so a test can tell an out pointer left alone
// from one that was cleared.
void* const kSentinel = reinterpret_cast<void*>(0x5A5A5A5A);
constexpr HcGuid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Each test starts with one control object holding the single reference that DllGetHcCtrl gave it.
// The simulated runtime is a member, so it is still there when TearDown detaches and releases.
class ControlObjectTest : public testing::Test
{
protected:
    HcPlatform::CSimRuntime runtime;
    IHcCtrl* ctrl = nullptr;

    void SetUp() override
    {
        // ControlCallsReachTheModule expects this name and size back from the module's image info.
        HcPlatform::OsSysSetImage("HcFilter.hmx", reinterpret_cast<void*>(0x7F0000200000ull), 0x50000,
                                  "/opt/halcyra/HcFilter.hmx");
        void* out = nullptr;
        ASSERT_EQ(DllGetHcCtrl(&out), S_OK);
        ctrl = static_cast<IHcCtrl*>(out);
    }

    void TearDown() override
    {
        // A test that drops the last reference itself must set ctrl to null, or this would call
        // into freed memory. The expected 0 also checks that the test left exactly one reference
        // behind.
        if (ctrl != nullptr)
        {
            ctrl->UnbindOsServices();
            ctrl->DetachFromRuntime();
            EXPECT_EQ(ctrl->Release(), 0u);
        }
    }

    // As the runtime finds it: the word after the control pointer.
    IHcCtrlVersion* VersionTable() { return reinterpret_cast<IHcCtrlVersion*>(reinterpret_cast<void**>(ctrl) + 1); }
};

TEST_F(ControlObjectTest, TheVersionTableFollowsTheControlTable)
{
    CHcFilterCtrl* object = static_cast<CHcFilterCtrl*>(ctrl);
    // The cast gives the address the class layout assigns, VersionTable the raw next word. They
    // part as soon as a base or field comes between the two tables.
    EXPECT_EQ(static_cast<void*>(static_cast<IHcCtrlVersion*>(object)), static_cast<void*>(VersionTable()));
    uint32_t version = 0;
    EXPECT_EQ(VersionTable()->GetVersion(0, &version), S_OK);
    EXPECT_EQ(version, 0x00060103u);
    EXPECT_EQ(VersionTable()->GetVersion(0, nullptr), E_POINTER);
}

TEST_F(ControlObjectTest, BothTablesShareOnePlainCount)
{
    // The count starts at 1 and goes 2, 3, 2, 1 while the calls switch between the tables. With a
    // count per table the second AddRef could not answer 3.
    EXPECT_EQ(ctrl->AddRef(), 2u);
    EXPECT_EQ(VersionTable()->AddRef(), 3u);
    EXPECT_EQ(VersionTable()->Release(), 2u);
    EXPECT_EQ(ctrl->Release(), 1u);
    EXPECT_EQ(static_cast<CHcFilterCtrl*>(ctrl)->CtrlRefCount(), 1u);
}

TEST_F(ControlObjectTest, TheLastReleaseFreesTheWholeObjectOnce)
{
    // Address and live count are taken now because the release below frees the object.
    void* start = ctrl;
    size_t live = HcPlatform::OsSysLedger().LiveCount();
    EXPECT_EQ(ctrl->Release(), 0u);
    ctrl = nullptr;
    // The object and its module's path buffer.
    EXPECT_EQ(HcPlatform::OsSysLedger().LiveCount(), live - 2);
    auto frees = HcPlatform::OsSysFreeCalls();
    ASSERT_FALSE(frees.empty());
    // The control block is freed last: DeletingDestructor runs the destructor, which ends the
    // module part, before it frees the memory. The address is the control pointer itself because
    // the IHcCtrl table comes first in the object.
    EXPECT_EQ(frees.back(), start);
    EXPECT_EQ(HcLiveModuleObjectCount(), 0u);
}

TEST_F(ControlObjectTest, QueryInterfaceAnswersNothingAndWritesNothing)
{
    const HcGuid ids[] = {IID_IHcCtrl, IID_IHcCtrlVersion, IID_IUnknown, IID_IHcUnknown,
                          {0x8E2C11B7, 0x44A0, 0x4F19, {0x9D, 0x02, 0x6B, 0x3E, 0x7A, 0x15, 0xC8, 0x41}}};
    for (const HcGuid& iid : ids)
    {
        void* out = kSentinel;
        EXPECT_EQ(ctrl->QueryInterface(iid, &out), E_NOINTERFACE) << HcPlatform::GuidText(iid);
        EXPECT_EQ(out, kSentinel);
        EXPECT_EQ(VersionTable()->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, kSentinel);
    }
    // Still the first reference only, so none of the refused queries took one.
    EXPECT_EQ(static_cast<CHcFilterCtrl*>(ctrl)->CtrlRefCount(), 1u);
}

TEST_F(ControlObjectTest, ReservedOperationsAnswerAsFixed)
{
    EXPECT_EQ(ctrl->Reserved1(), S_OK);
    EXPECT_EQ(ctrl->Reserved2(5), S_OK);
    EXPECT_EQ(ctrl->Reserved3(5, 6), E_NOTIMPL);
}

TEST_F(ControlObjectTest, ControlCallsReachTheModule)
{
    // The same call answers 1 before the attach and S_OK after it, and the two together leave a
    // bind count of 1.
    EXPECT_EQ(ctrl->BindOsServices(0), 1);
    // Two different arguments, so that swapping them on the way to the module would show.
    EXPECT_EQ(ctrl->AttachToRuntime(runtime.CallRecord().Record(), 0x5, 0x6), S_OK);
    ASSERT_EQ(runtime.CallRecord().QueryCalls().size(), 1u);
    EXPECT_EQ(runtime.CallRecord().QueryCalls()[0].a, 0x5u);
    EXPECT_EQ(runtime.CallRecord().QueryCalls()[0].b, 0x6u);
    EXPECT_EQ(ModuleAttachCount, 1u);
    EXPECT_EQ(runtime.Broker().ClassIds().size(), HC_FILTER_CLASS_COUNT);

    // The module inside is the runtime-OS image's.
    ASSERT_EQ(runtime.Broker().ModuleInfos().size(), 1u);
    const char* name = nullptr;
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(runtime.Broker().ModuleInfos()[0]->GetImageInfo(&name, &base, &size), S_OK);
    EXPECT_STREQ(name, "HcFilter.hmx");
    EXPECT_EQ(size, 0x50000u);

    EXPECT_EQ(ctrl->BindOsServices(0), S_OK);
    EXPECT_EQ(OsRtOsBindCount(), 1u);
    EXPECT_EQ(ctrl->UnbindOsServices(), S_OK);
    EXPECT_EQ(OsRtOsBindCount(), 0u);
    EXPECT_EQ(ctrl->DetachFromRuntime(), S_OK);
    EXPECT_EQ(ModuleAttachCount, 0u);
    EXPECT_TRUE(runtime.IsBalanced());
    // A failed attach is not reported.
    EXPECT_EQ(ctrl->AttachToRuntime(nullptr, 0, 0), S_OK);
    // The count is what shows the failure: AttachFromHost returns nothing, so the control call has
    // no error to pass on.
    EXPECT_EQ(ModuleAttachCount, 0u);
}

TEST_F(ControlObjectTest, EveryCallMakesAnIndependentObject)
{
    void* out = nullptr;
    ASSERT_EQ(DllGetHcCtrl(&out), S_OK);
    IHcCtrl* second = static_cast<IHcCtrl*>(out);
    EXPECT_NE(second, ctrl);
    // Making a second object does not replace the current module object. The casts go down to the
    // control object and up again because its bases lie at different addresses.
    EXPECT_EQ(CurrentModuleObject, static_cast<CHcModuleBase*>(static_cast<CHcFilterCtrl*>(ctrl)));
    EXPECT_EQ(second->AttachToRuntime(runtime.CallRecord().Record(), 0, 0), S_OK);
    EXPECT_EQ(ModuleAttachCount, 1u);
    // The first object was never attached, so its detach must not take away the second one's
    // attach; the count stays at 1.
    EXPECT_EQ(ctrl->DetachFromRuntime(), S_OK);
    EXPECT_EQ(ModuleAttachCount, 1u);
    EXPECT_EQ(second->DetachFromRuntime(), S_OK);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(ModuleAttachCount, 0u);
}

TEST(DllGetHcCtrl, RefusesANullOutAndAMissingBlock)
{
    EXPECT_EQ(DllGetHcCtrl(nullptr), E_POINTER);
    EXPECT_TRUE(HcPlatform::OsSysAllocateCalls().empty());

    // With the allocation refused, Create returns null before any constructor runs. That is why
    // the out pointer keeps its sentinel, no module object is live and only one request is
    // recorded: the path buffer is never asked for.
    HcPlatform::OsSysLedger().FailNthCall(1);
    void* out = kSentinel;
    EXPECT_EQ(DllGetHcCtrl(&out), E_OUTOFMEMORY);
    EXPECT_EQ(out, kSentinel);
    auto calls = HcPlatform::OsSysAllocateCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].size, sizeof(CHcFilterCtrl));
    EXPECT_EQ(calls[0].sourceText, nullptr);
    EXPECT_EQ(calls[0].line, 0u);
    EXPECT_EQ(HcLiveModuleObjectCount(), 0u);
}

// The registered lambdas capture nothing, so their counter has to live outside the test, which
// sets it back to 0 itself.
int destructorCalls = 0;

TEST(DllMain, AnswersOneForEveryReasonAndRunsTheListsOnAttachAndDetach)
{
    destructorCalls = 0;
    for (uint32_t reason = 0; reason <= 3; ++reason)
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << reason;

    // Process attach starts the exit list afresh; detach runs what is on it.
    RegisterStaticDestructor([] { ++destructorCalls; });
    EXPECT_EQ(DllMain(nullptr, HC_DLL_PROCESS_ATTACH, nullptr), 1);
    // The attach dropped the first registration without running it. The single call counted after
    // the detach is therefore the second one's.
    EXPECT_EQ(GetStaticDestructorCount(), 0);
    RegisterStaticDestructor([] { ++destructorCalls; });
    EXPECT_EQ(DllMain(nullptr, 2, nullptr), 1);
    EXPECT_EQ(destructorCalls, 0);
    EXPECT_EQ(DllMain(nullptr, HC_DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(destructorCalls, 1);
    EXPECT_EQ(GetStaticDestructorCount(), 0);
}

TEST(RuntimeOsLayer, BindsAreCountedAndMemoryIsUnlimited)
{
    EXPECT_EQ(OsMemMaxSize(1), ~0ull);
    HcPlatform::CSimRuntime runtime;
    IHcOsServices* services = &runtime.OsServices();
    EXPECT_EQ(OsBindServices(services), 0u);
    EXPECT_EQ(OsBindServices(services), 0u);
    EXPECT_EQ(OsRtOsBindCount(), 2u);
    EXPECT_EQ(OsBindServices(nullptr), 0u);
    EXPECT_EQ(OsBindServices(nullptr), 0u);
    // One unbind more than there were binds: the count goes 2, 1, 0 and then stays at 0 instead of
    // wrapping round to 0xFFFFFFFF.
    EXPECT_EQ(OsBindServices(nullptr), 0u);
    EXPECT_EQ(OsRtOsBindCount(), 0u);
    // Nothing is taken from the services object.
    EXPECT_EQ(runtime.OsServices().RefCount(), 1u);
    OsDebugOutput("dropped");
}

}  // namespace

// The runtime OS switches threads with xsave over what it enables: module code may use all of it.
TEST(OsRtOsFpu, TheHostKeepsEveryVectorRegisterSetItEnables)
{
    // The mask is compared as a whole, so a flag added to it fails here just as a missing one
    // does.
    EXPECT_EQ(OsFpuSavedState(), HC_OS_FP_STATE_AVX | HC_OS_FP_STATE_AVX512);
}
