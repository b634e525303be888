// The control object: its interfaces, count, forwarding to the module object and the two ways
// to make one.
#include <gtest/gtest.h>

#include "CeHostTestSupport.h"
#include "OsServices.h"
#include "OsSync.h"
#include "OsUtility.h"

namespace Ce = HcPlatform::Ce;
using CeHostTest::CeHost;

namespace
{
// Ids the control must refuse. The first one also drives the class object's failed query further
// down.
constexpr HcGuid kOtherIid = {0xDD2975A6, 0xA124, 0x4507, {0x85, 0x90, 0x8B, 0x2B, 0x50, 0x24, 0x8E, 0x63}};
constexpr HcGuid kOneByteOff = {0xDD2974A6, 0xA124, 0x4507, {0x85, 0x90, 0x8B, 0x2B, 0x50, 0x24, 0x8E, 0x62}};

// Steps back one table pointer, since IHcCtrl is the second table of the object.
uint8_t* Start(IHcCtrl* control) { return reinterpret_cast<uint8_t*>(control) - sizeof(void*); }

TEST_F(CeHost, TheControlObjectAnswersItsFourIdsAtItsThreeTables)
{
    IHcCtrl* control = NewControl();
    ASSERT_NE(control, nullptr);
    // The control object is one heap block; IHcCtrl is its second table.
    EXPECT_TRUE(Ce::HeapLedger().IsLive(Start(control)));
    struct Row
    {
        HcGuid iid;
        HRESULT result;
        ptrdiff_t offset;  // of the answer from the object's start, -1 for null
    } const rows[] = {
        {IID_IHcFilterCtrl, S_OK, 0},
        {IID_IUnknown, S_OK, 0},
        {IID_IHcCtrl, S_OK, static_cast<ptrdiff_t>(sizeof(void*))},
        {IID_IHcCtrlVersion, S_OK, static_cast<ptrdiff_t>(2 * sizeof(void*))},
        {kOtherIid, E_NOINTERFACE, -1},
        {kOneByteOff, E_NOINTERFACE, -1},
        {IID_IHcUnknown, E_NOINTERFACE, -1},
        {IID_IClassFactory, E_NOINTERFACE, -1},
    };
    // Starts at the reference from NewControl; the four rows that succeed bring it to 5.
    uint32_t count = 1;
    for (const Row& row : rows)
    {
        // A non-null start value makes the null check below prove that a refused query writes its
        // output.
        void* answer = reinterpret_cast<void*>(1);
        EXPECT_EQ(control->QueryInterface(row.iid, &answer), row.result) << row.iid.Data1;
        if (row.offset < 0)
        {
            EXPECT_EQ(answer, nullptr);
            continue;
        }
        ++count;
        EXPECT_EQ(static_cast<uint8_t*>(answer), Start(control) + row.offset) << row.iid.Data1;
    }
    EXPECT_EQ(control->QueryInterface(IID_IHcCtrl, nullptr), E_POINTER);
    // Every answer added to the one count; each table releases it.
    void* version = nullptr;
    control->QueryInterface(IID_IHcCtrlVersion, &version);
    // The query just before made the count 6, so this AddRef answers 7, which is count + 2. The
    // refused queries and the null output have therefore added nothing.
    EXPECT_EQ(static_cast<IHcCtrlVersion*>(version)->AddRef(), count + 2);
    // Six releases through the version table take the count from 7 to 1, including references
    // obtained through the other tables. The last one is given back through IHcCtrl.
    for (uint32_t i = count + 2; i > 1; --i)
        EXPECT_EQ(static_cast<IHcCtrlVersion*>(version)->Release(), i - 1);
    EXPECT_EQ(control->Release(), 0u);
}

TEST_F(CeHost, TheLastReleaseFreesTheWholeObjectAndUnlocksTheModule)
{
    IHcCtrl* control = NewControl();
    // One live control object is enough to keep the module loaded.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    IHcCtrl* second = NewControl();
    EXPECT_NE(second, control);
    EXPECT_EQ(control->AddRef(), 2u);
    EXPECT_EQ(control->Release(), 1u);
    EXPECT_EQ(second->Release(), 0u);
    // The second object is gone, but the first still holds the module.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 0u);
}

TEST_F(CeHost, DeletingTheModulePartDeletesTheWholeControlObject)
{
    IHcCtrl* control = NewControl();
    CHcModuleBase* module = CurrentModuleObject;
    ASSERT_NE(module, nullptr);
    // The module part does not sit at the start of the heap block, so deleting through it has to
    // find its way back to the whole object.
    EXPECT_NE(static_cast<void*>(module), static_cast<void*>(Start(control)));
    // This replaces the final Release: `control` dangles from here on and must not be used.
    module->DeletingDestructor(1);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(CurrentModuleObject, nullptr);
}

TEST_F(CeHost, DllGetHcCtrlRefusesANullOutAndReportsMissingMemory)
{
    // An unchanged call count shows that the null output is refused before any allocation is
    // tried.
    uint64_t before = Ce::HeapLedger().CallCount();
    EXPECT_EQ(DllGetHcCtrl(nullptr), E_POINTER);
    EXPECT_EQ(Ce::HeapLedger().CallCount(), before);
    // Makes the next heap call fail, which is the allocation of the control object.
    Ce::HeapLedger().FailNthCall(1);
    void* control = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetHcCtrl(&control), E_OUTOFMEMORY);
    // The failed creation must leave neither a module lock nor a block behind.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 0u);
}

TEST_F(CeHost, ReservedAndVersionOperations)
{
    IHcCtrl* control = NewControl();
    EXPECT_EQ(control->Reserved1(), S_OK);
    EXPECT_EQ(control->Reserved2(7), S_OK);
    EXPECT_EQ(control->Reserved3(7, 8), E_NOTIMPL);
    void* version = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IHcCtrlVersion, &version), S_OK);
    uint32_t word = 0;
    // The first argument does not matter to the result here: 99 gives the same word that the
    // class-object test gets with 0.
    EXPECT_EQ(static_cast<IHcCtrlVersion*>(version)->GetVersion(99, &word), S_OK);
    EXPECT_EQ(word, 0x00060103u);
    EXPECT_EQ(static_cast<IHcCtrlVersion*>(version)->GetVersion(0, nullptr), E_POINTER);
    // The version query added a reference, so two releases are needed before the fixture checks
    // that the module can unload.
    static_cast<IHcCtrlVersion*>(version)->Release();
    control->Release();
}

TEST_F(CeHost, ControlCallsReachTheModuleInTheHostsOrder)
{
    IHcCtrl* control = NewControl();
    // Not attached: no OS services to bind.
    EXPECT_EQ(control->BindOsServices(0), 1);
    // A null record attaches nothing.
    EXPECT_EQ(control->AttachToRuntime(nullptr, 0, 0), S_OK);
    // Attaching with a null record also answers S_OK, so only the counter and the empty broker
    // show that nothing happened.
    EXPECT_EQ(ModuleAttachCount, 0u);
    EXPECT_TRUE(runtime.Broker().ClassIds().empty());

    // 5 and 6 are arbitrary non-zero values, so that the zeros checked in the callback below show
    // they were not passed on.
    EXPECT_EQ(control->AttachToRuntime(runtime.CallRecord().Record(), 5, 6), S_OK);
    EXPECT_EQ(runtime.Broker().ClassIds().size(), 15u);
    // Attaching also publishes the runtime's allocator in the global that detaching clears again.
    EXPECT_EQ(RuntimeAllocator, static_cast<IHcAllocator*>(&runtime.Allocator()));
    // The record's service callback hears none of the unused arguments.
    ASSERT_EQ(runtime.CallRecord().QueryCalls().size(), 1u);
    EXPECT_EQ(runtime.CallRecord().QueryCalls()[0].a, 0u);
    EXPECT_EQ(runtime.CallRecord().QueryCalls()[0].b, 0u);
    ASSERT_EQ(runtime.Broker().ModuleInfos().size(), 1u);
    const char* name = nullptr;
    void* base = nullptr;
    uint32_t size = 0;
    // The name, base and size are those the fixture gave to SetImage, with the wide file name now
    // narrow.
    EXPECT_EQ(runtime.Broker().ModuleInfos()[0]->GetImageInfo(&name, &base, &size), S_OK);
    EXPECT_STREQ(name, "HcFilterW32.dll");
    EXPECT_EQ(base, CeHostTest::Instance());
    EXPECT_EQ(size, CeHostTest::kImageSize);

    // The same call answered 1 before the attach; now there are services to bind.
    EXPECT_EQ(control->BindOsServices(0), 0);
    EXPECT_EQ(OsBindCount, 1);
    // Teardown runs in reverse: unbind, detach, then release. Each step is checked to undo its
    // counterpart before the runtime's balance is tested.
    EXPECT_EQ(control->UnbindOsServices(), S_OK);
    EXPECT_EQ(OsBindCount, 0);
    EXPECT_EQ(control->DetachFromRuntime(), S_OK);
    EXPECT_EQ(RuntimeAllocator, nullptr);
    EXPECT_TRUE(runtime.Broker().ClassIds().empty());
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_TRUE(runtime.IsBalanced());
}

TEST_F(CeHost, TheClassObjectMakesControlObjectsWithTheWrapperLock)
{
    void* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_HcFilterCtrl, IID_IClassFactory, &factory), S_OK);
    IClassFactory* classObject = static_cast<IClassFactory*>(factory);
    void* second = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_HcFilterCtrl, IID_IUnknown, &second), S_OK);
    // Both ids lead to the same class object, and the second query holds its own reference,
    // released on the next line.
    EXPECT_EQ(second, factory);
    static_cast<IUnknown*>(second)->Release();

    void* made = nullptr;
    ASSERT_EQ(classObject->CreateInstance(nullptr, IID_IHcCtrlVersion, &made), S_OK);
    IHcCtrlVersion* version = static_cast<IHcCtrlVersion*>(made);
    // IHcCtrlVersion is the third table, so the object starts two pointers earlier.
    CHcFilterCtrl* object = reinterpret_cast<CHcFilterCtrl*>(reinterpret_cast<uint8_t*>(made) - 2 * sizeof(void*));
    EXPECT_TRUE(Ce::HeapLedger().IsLive(object));
    // CreateInstance leaves just the caller's reference, so the single Release below ends the
    // object.
    EXPECT_EQ(object->CtrlRefCount(), 1);
    EXPECT_TRUE(object->HasWrapperLock());
    uint32_t word = 0;
    EXPECT_EQ(version->GetVersion(0, &word), S_OK);
    EXPECT_EQ(word, 0x00060103u);
    EXPECT_EQ(version->Release(), 0u);

    // Aggregation is refused; a failed query deletes the new object.
    void* refused = reinterpret_cast<void*>(1);
    // The class object merely serves as a non-null outer object.
    EXPECT_EQ(classObject->CreateInstance(classObject, IID_IHcCtrl, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    // With both an outer object and a null output the answer is E_POINTER, so the output is
    // checked before aggregation.
    EXPECT_EQ(classObject->CreateInstance(classObject, IID_IHcCtrl, nullptr), E_POINTER);
    // The class object itself is still on the heap, so the count is compared with this baseline
    // and not with 0.
    size_t live = Ce::HeapLedger().LiveCount();
    EXPECT_EQ(classObject->CreateInstance(nullptr, kOtherIid, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), live);
    Ce::HeapLedger().FailNthCall(1);
    EXPECT_EQ(classObject->CreateInstance(nullptr, IID_IHcCtrl, &refused), E_OUTOFMEMORY);
    EXPECT_EQ(HcCeComModule.GetLockCount(), 1);  // the factory reference held here
    classObject->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(CeHost, DllGetClassObjectKnowsOnlyItsOneClass)
{
    void* object = reinterpret_cast<void*>(1);
    // An interface id stands in for an unknown class id; the output must be cleared on refusal.
    EXPECT_EQ(DllGetClassObject(IID_IHcFilterCtrl, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(DllGetClassObject(CLSID_HcFilterCtrl, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(CeHost, RegistrationFailsAtTheMissingScriptAndUnregistrationAnswersZero)
{
    HRESULT registered = DllRegisterServer();
    EXPECT_TRUE(HcFailed(registered));
    // This is Win32 error 1813 (0x715), resource type not found, in HRESULT form: the simulated
    // image has no registry script.
    EXPECT_EQ(registered, static_cast<HRESULT>(0x80070715u));
    std::vector<Ce::ResourceLookup> lookups = Ce::ResourceLookups();
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].module, CeHostTest::Instance());
    EXPECT_EQ(lookups[0].type, u"REGISTRY");
    EXPECT_EQ(lookups[0].nameId, HC_FILTER_CTRL_REGISTRY_RESOURCE);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    // Unregistration looks the script up as well, making two lookups in all, yet it answers S_OK.
    EXPECT_EQ(Ce::ResourceLookups().size(), 2u);
}

TEST_F(CeHost, DllMainAnswersOneForEveryReasonAndKeepsTheInstance)
{
    void* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_HcFilterCtrl, IID_IClassFactory, &factory), S_OK);
    static_cast<IUnknown*>(factory)->Release();
    // Releasing the caller's reference does not free the class object, because the module keeps
    // one of its own until process detach.
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 1u);  // the kept class object
    // 7 is not a defined reason; it must be answered like the thread notifications, without
    // touching the kept instance.
    for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, 7u})
        EXPECT_EQ(DllMain(CeHostTest::Instance(), reason, nullptr), TRUE);
    EXPECT_EQ(HcCeInstance, CeHostTest::Instance());
    // Detach releases the kept class object; attach comes again for the fixture's detach.
    EXPECT_EQ(DllMain(CeHostTest::Instance(), DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 0u);
    EXPECT_EQ(DllMain(CeHostTest::Instance(), DLL_PROCESS_ATTACH, nullptr), TRUE);
}

// The OS flag comes from the module object: 1 while it has no OS services, else what the
// runtime's OS services report.
TEST_F(CeHost, TheOsFlagFollowsTheModulesOsServices)
{
    IHcCtrl* control = NewControl();
    // The cast to the module base adjusts the pointer, so this compares the module part inside the
    // control with the global.
    EXPECT_EQ(CurrentModuleObject, static_cast<CHcModuleBase*>(reinterpret_cast<CHcFilterCtrl*>(Start(control))));
    EXPECT_EQ(OsServicesFlag(), 1u);
    control->AttachToRuntime(runtime.CallRecord().Record(), 0, 0);
    // Set before binding so that the first answer after it is already 0, distinct from the unbound
    // 1.
    runtime.OsServices().SetOsFlag(0);
    ASSERT_EQ(control->BindOsServices(0), 0);

    EXPECT_EQ(OsServicesFlag(), 0u);
    EXPECT_EQ(OsIsRealTimeContext(), 1u);
    HcGuid guid{};
    // Comparing the creation count shows that flag 0 makes OsCreateGuid give up without trying to
    // create a GUID.
    uint64_t calls = Ce::GuidCreationCount();
    EXPECT_EQ(OsCreateGuid(&guid), 0u);
    EXPECT_EQ(Ce::GuidCreationCount(), calls);
    OsDebugPrint(u"%s", u"cycle");
    runtime.OsServices().SetOsFlag(7);
    // The flag changed after the bind and is seen at once, so it is not a value remembered from
    // binding.
    EXPECT_EQ(OsServicesFlag(), 7u);
    EXPECT_EQ(OsCreateGuid(&guid), 1u);
    Ce::SetSystemValue(8, 0xBEE);
    OsDebugPrint(u"%s", u"os");
    // The prefix follows the flag: "RT:" was printed under flag 0, and under flag 7 the system
    // value set above appears in hexadecimal.
    EXPECT_EQ(Ce::DebugOutput(), (std::vector<std::u16string>{u"RT:cycle", u"0xbee:os"}));

    control->UnbindOsServices();
    control->DetachFromRuntime();
    control->Release();
    // The last release also clears the global, so later calls do not reach a deleted module
    // object.
    EXPECT_EQ(CurrentModuleObject, nullptr);
}
}  // namespace
