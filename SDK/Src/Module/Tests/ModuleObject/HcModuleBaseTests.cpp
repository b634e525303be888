// Attach, detach, bind and unbind against the simulated runtime, the module's interfaces and
// its pass-through operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModuleTestSupport.h"

using namespace ModuleTest;

namespace
{
// A recognisable non-null value: an output that still holds it was not written.
void* const kSentinel = reinterpret_cast<void*>(0x5A5A5A5A);

TEST(ModuleImageName, EachImageHasItsName)
{
    EXPECT_STREQ(HcModuleImageName(HcImageFlavour::Kernel), "HcFilter.sys");
    EXPECT_STREQ(HcModuleImageName(HcImageFlavour::Ce), "HcFilterW32.dll");
    EXPECT_STREQ(HcModuleImageName(HcImageFlavour::RuntimeOs), "HcFilter.hmx");
    // A flavour outside the three known ones gets null, not a default name.
    EXPECT_EQ(HcModuleImageName(static_cast<HcImageFlavour>(7)), nullptr);
}

// Works on a module that is built but not attached, so that a test decides itself when to attach,
// bind and detach. The simulated runtime records calls and references, which lets a test check
// both what the module asked for and that it gave everything back.
class ModuleObjectTest : public ModuleTest::ModuleTest
{
protected:
    std::vector<std::string> ClassIdsText()
    {
        std::vector<std::string> ids;
        for (const HcGuid& id : runtime.Broker().ClassIds())
            ids.push_back(HcPlatform::GuidText(id));
        return ids;
    }
};

TEST_F(ModuleObjectTest, TheModuleNamesItsImageAndVersionWhenBuilt)
{
    IHcModuleVersion* version = nullptr;
    ASSERT_EQ(module->QueryInterface(IID_IHcModuleVersion, reinterpret_cast<void**>(&version)), S_OK);
    // The module does not answer with itself: it passes the query on to its information object,
    // which has its own reference count.
    EXPECT_EQ(version, static_cast<IHcModuleVersion*>(&module->ModuleInfo()));
    uint32_t words[4] = {};
    EXPECT_EQ(version->GetVersion(words), S_OK);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], 7u);
    EXPECT_EQ(words[3], 0u);
    // The reference went to the information, not to the module.
    EXPECT_EQ(module->ModuleInfo().RefCount(), 1u);
    EXPECT_EQ(module->RefCount(), 0u);
    version->Release();

    const char* name = nullptr;
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(module->ModuleInfo().GetImageInfo(&name, &base, &size), S_OK);
    EXPECT_STREQ(name, "HcFilter.hmx");
    EXPECT_EQ(base, ImageBase());
    EXPECT_EQ(size, kImageSize);

    uint32_t word = 0;
    module->GetVersion(0, &word);
    EXPECT_EQ(word, 0x00060103u);
    // A null output is accepted and simply gets no word; the test is that the call returns.
    module->GetVersion(0, nullptr);
}

TEST_F(ModuleObjectTest, AKernelModuleLooksUpItsOwnImage)
{
    // The kernel flavour goes by another image name, so an image of that name is put in place
    // before the module is made. The size 0x20000 read back below comes from this entry.
    HcPlatform::OsSysSetImage("HcFilter.sys", reinterpret_cast<void*>(0xFFFFF80000400000ull), 0x20000,
                              "C:\\Halcyra\\HcFilter.sys");
    CHcModuleBase* kernel = NewModule(HcImageFlavour::Kernel);
    const char* name = nullptr;
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(kernel->ModuleInfo().GetImageInfo(&name, &base, &size), S_OK);
    EXPECT_STREQ(name, "HcFilter.sys");
    EXPECT_EQ(size, 0x20000u);
    DeleteModule(kernel);
}

TEST_F(ModuleObjectTest, QueryInterfaceAnswersTheModulesInterfaces)
{
    struct Row
    {
        HcGuid iid;
        void* expected;
    };
    // The module has several interface bases, so a pointer to it differs by the base asked for,
    // and a caller has to get the address of exactly that base. IID_IHcUnknown has one fixed
    // answer, the IHcClassProvider part. IID_IHcModuleInfo is refused because that interface
    // belongs to the separate information object.
    const Row rows[] = {
        {IID_IHcUnknown, static_cast<IHcClassProvider*>(module)},
        {IID_IHcClassProvider, static_cast<IHcClassProvider*>(module)},
        {IID_IHcInstanceCreator, static_cast<IHcInstanceCreator*>(module)},
        {IID_IHcStaticObjectProvider, static_cast<IHcStaticObjectProvider*>(module)},
        {IID_IHcModuleUse, static_cast<IHcModuleUse*>(module)},
        {IID_IHcModuleInfo, nullptr},
        {IID_IHcModuleFlags, nullptr},
        {IID_IHcObject, nullptr},
    };
    uint32_t count = 0;
    for (const Row& row : rows)
    {
        // Starting from the sentinel shows that a refused query overwrites the output with null.
        void* out = kSentinel;
        HRESULT result = module->QueryInterface(row.iid, &out);
        EXPECT_EQ(out, row.expected) << HcPlatform::GuidText(row.iid);
        EXPECT_EQ(result, row.expected != nullptr ? S_OK : HC_E_NRP_QUERY_INTERFACE);
        // A successful query takes one reference and a refused one none, so five of the eight rows
        // leave a count of 5.
        count += row.expected != nullptr;
    }
    EXPECT_EQ(module->RefCount(), count);
    EXPECT_EQ(module->QueryInterface(IID_IHcUnknown, nullptr), E_POINTER);
    // The count reaching 0 deletes nothing: the host owns the module.
    for (uint32_t i = 0; i < count; ++i)
        static_cast<IHcModuleUse*>(module)->Release();
    EXPECT_EQ(module->RefCount(), 0u);
    EXPECT_EQ(static_cast<IHcModuleUse*>(module)->OnFirstUse(1, 2, 3), S_FALSE);
    EXPECT_EQ(static_cast<IHcModuleUse*>(module)->OnLastUse(1, 2, 3), S_FALSE);
}

TEST_F(ModuleObjectTest, TheModuleHasNoStaticObjects)
{
    IHcStaticObjectProvider* provider = static_cast<IHcStaticObjectProvider*>(module);
    HcGuid id = HcFilterClassId(0x05320101);
    uintptr_t out = 0;
    // The pointer is checked before the class: a null id gives E_POINTER, while a valid id of an
    // unknown object gives the class error.
    EXPECT_EQ(provider->CreateStaticObject(nullptr, 1, 2, 3), E_POINTER);
    EXPECT_EQ(provider->CreateStaticObject(&id, 1, 2, 3), HC_E_NRP_INVALID_CLASS_ID);
    EXPECT_EQ(provider->StaticObjectReserved(), S_OK);
    // The last argument is an address passed as an integer, so 0 counts as a null pointer and is
    // refused before the id is looked at.
    EXPECT_EQ(provider->IsOwnStaticObject(&id, 0), E_POINTER);
    EXPECT_EQ(provider->IsOwnStaticObject(&id, reinterpret_cast<uintptr_t>(&out)), HC_E_NRP_INVALID_CLASS_ID);
    // The operation number decides what is checked. Operation 0 has nothing to do and answers
    // S_FALSE, 2 to 5 need the output pointer that is null here, and 6 does without it and gets as
    // far as the unknown id.
    EXPECT_EQ(module->StaticObjectFactory(0, 0, &id, 0, 0, 0, nullptr), S_FALSE);
    for (uint32_t operation = 2; operation <= 5; ++operation)
        EXPECT_EQ(module->StaticObjectFactory(operation, 0, &id, 0, 0, 0, nullptr), E_POINTER) << operation;
    EXPECT_EQ(module->StaticObjectFactory(6, 0, &id, 0, 0, 0, nullptr), HC_E_NRP_INVALID_CLASS_ID);
    uint32_t index = 0;
    const char* name = nullptr;
    // With no objects to list, the walk ends at once and leaves the index where it was.
    EXPECT_FALSE(module->GetNextStaticObject(&index, &id, &name));
    EXPECT_EQ(index, 0u);
}

TEST(StaticObjectId, ANameOtherThanMainIsFoldedIntoTheId)
{
    // On a little-endian machine these fields lie in memory as the bytes 1 to 16, so byte n holds
    // n + 1 and the expected values below can be read off directly.
    const HcGuid start = {0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}};
    HcGuid id = start;
    HcFoldStaticObjectId(id, "MAIN");
    EXPECT_EQ(id, start);
    // Only the exact name MAIN leaves the id alone. A longer name is folded in from its first
    // letter, one XOR per byte: M goes into byte 0, S into byte 4, and byte 5 stays 6 because the
    // name has ended.
    HcFoldStaticObjectId(id, "MAINS");
    uint8_t bytes[16];
    std::memcpy(bytes, &id, sizeof bytes);
    EXPECT_EQ(bytes[0], 1 ^ 'M');
    EXPECT_EQ(bytes[4], 5 ^ 'S');
    EXPECT_EQ(bytes[5], 6);

    // Character 16 comes back to byte 0.
    id = start;
    // 17 letters: P, at index 15, goes into the last byte, and Q, at index 16, wraps round to byte
    // 0, which already holds A.
    HcFoldStaticObjectId(id, "ABCDEFGHIJKLMNOPQ");
    std::memcpy(bytes, &id, sizeof bytes);
    EXPECT_EQ(bytes[0], 1 ^ 'A' ^ 'Q');
    EXPECT_EQ(bytes[15], 16 ^ 'P');
}

TEST_F(ModuleObjectTest, AttachRegistersTheClassesAndTheInformationAndBindsTheAllocator)
{
    std::vector<std::pair<IHcObjectBroker*, bool>> support;
    // The hook's lambda captures nothing, so it reaches the local vector through this static
    // pointer, which has to be set before the first attach.
    static std::vector<std::pair<IHcObjectBroker*, bool>>* seen;
    seen = &support;
    HcExceptionSupportHook = [](IHcObjectBroker* broker, bool bind) { seen->emplace_back(broker, bind); };

    Attach(nullptr, 0x11, 0x22);
    const auto& queries = runtime.CallRecord().QueryCalls();
    // One query is enough for an attach, and it hands on the context and the two words unchanged.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].context, runtime.CallRecord().ContextPointer());
    EXPECT_EQ(queries[0].code, HC_SERVICE_CODE_RUNTIME);
    EXPECT_EQ(queries[0].a, 0x11u);
    EXPECT_EQ(queries[0].b, 0x22u);

    EXPECT_EQ(ModuleAttachCount, 1u);
    // Both pointers lead to the same allocator object, seen through two interfaces.
    EXPECT_EQ(RuntimeAllocator, static_cast<IHcAllocator*>(&runtime.Allocator()));
    EXPECT_EQ(RuntimeAllocator2, static_cast<IHcAllocator2*>(&runtime.Allocator()));
    ASSERT_EQ(runtime.Broker().ClassIds().size(), HC_FILTER_CLASS_COUNT);
    // Classes are registered in table order, with the module itself as the provider of each.
    for (size_t i = 0; i < HC_FILTER_CLASS_COUNT; ++i)
    {
        EXPECT_EQ(runtime.Broker().ClassIds()[i], HcFilterClassTable[i].classId);
        EXPECT_EQ(runtime.Broker().ClassProvider(HcFilterClassTable[i].classId), static_cast<IHcClassProvider*>(module));
    }
    ASSERT_EQ(runtime.Broker().ModuleInfos().size(), 1u);
    EXPECT_EQ(runtime.Broker().ModuleInfos()[0], static_cast<IHcModuleInfo*>(&module->ModuleInfo()));
    EXPECT_TRUE(runtime.Broker().StaticObjects().empty());
    // The broker comes first, because the router is found through it. Classes and module
    // information are registered before the allocators are taken from the router.
    EXPECT_TRUE(runtime.Log().InOrder({"record.ServiceQuery", "broker.QueryInterface", "broker.GetObjectInterface",
                                       "broker.RegisterClassProvider", "broker.QueryInterface",
                                       "broker.QueryInterface", "broker.AddModuleInfo", "router.QueryInterface",
                                       "router.GetAllocator", "router.GetAllocator2"}));
    ASSERT_EQ(support.size(), 1u);
    EXPECT_EQ(support[0].first, static_cast<IHcObjectBroker*>(&runtime.Broker()));
    EXPECT_TRUE(support[0].second);

    // A single detach has to undo all of the attach: the count, both allocator pointers, the
    // registrations, the references taken and the exception support.
    module->DetachFromRuntime();
    EXPECT_EQ(ModuleAttachCount, 0u);
    EXPECT_EQ(RuntimeAllocator, nullptr);
    EXPECT_EQ(RuntimeAllocator2, nullptr);
    EXPECT_EQ(runtime.Broker().RegistrationCount(), 0u);
    EXPECT_TRUE(runtime.IsBalanced());
    EXPECT_EQ(module->RefCount(), 0u);
    EXPECT_EQ(module->ModuleInfo().RefCount(), 0u);
    ASSERT_EQ(support.size(), 2u);
    EXPECT_FALSE(support[1].second);
    // The allocators go before the broker is let go.
    EXPECT_TRUE(runtime.Log().InOrder({"broker.UnregisterClassProvider", "broker.RemoveModuleInfo", "broker.Release"}));
}

TEST_F(ModuleObjectTest, AttachesThatEndEarlyChangeNothing)
{
    // One way for an attach to fail. The text names the row in a failure message, and the script
    // arranges the fault; the lambdas capture nothing, so they fit a plain function pointer.
    struct Row
    {
        const char* what;
        void (*script)(HcPlatform::CSimRuntime&);
    };
    const Row rows[] = {
        {"no entry record", [](HcPlatform::CSimRuntime& r) { r.Script().AnswerNull("record.ServiceQuery", 1); }},
        {"no entry interface", [](HcPlatform::CSimRuntime& r) { r.CallRecord().SetEntryInterface(nullptr); }},
        {"broker refused", [](HcPlatform::CSimRuntime& r) { r.Script().Fail("broker.QueryInterface", E_NOINTERFACE, 1); }},
    };
    for (const Row& row : rows)
    {
        // The two scripted faults last for one call and are used up by this attach. The entry
        // interface stays null until it is set again at the end of the loop.
        row.script(runtime);
        Attach();
        EXPECT_EQ(ModuleAttachCount, 0u) << row.what;
        EXPECT_FALSE(module->IsAttached()) << row.what;
        EXPECT_EQ(RuntimeAllocator, nullptr) << row.what;
        EXPECT_EQ(runtime.Broker().RegistrationCount(), 0u) << row.what;
        // The detach that follows is not counted either.
        module->DetachFromRuntime();
        EXPECT_EQ(ModuleAttachCount, 0u) << row.what;
        runtime.CallRecord().SetEntryInterface(static_cast<IHcObjectBroker*>(&runtime.Broker()));
    }
    module->AttachToRuntime(nullptr, 0, 0);
    // A table whose entries are all null is treated like no table: the attach returns without
    // being counted.
    OvmRouterCallbacks empty{};
    module->AttachToRuntime(&empty, 0, 0);
    EXPECT_EQ(ModuleAttachCount, 0u);
    EXPECT_TRUE(runtime.IsBalanced());
}

TEST_F(ModuleObjectTest, WithoutARouterTheAttachCountsButRegistersAndBindsNothing)
{
    // The router is looked up before anything is registered, so a missing one leaves the broker
    // empty and the allocator unbound. The attach still counts, since the broker was found.
    runtime.Withdraw(HC_OID_ROUTER);
    int supportCalls = 0;
    static int* calls;
    calls = &supportCalls;
    // The hook has no captures, so it counts through the static pointer set above.
    HcExceptionSupportHook = [](IHcObjectBroker*, bool) { ++*calls; };
    Attach();
    EXPECT_EQ(ModuleAttachCount, 1u);
    EXPECT_TRUE(module->IsAttached());
    EXPECT_EQ(RuntimeAllocator, nullptr);
    EXPECT_EQ(runtime.Broker().RegistrationCount(), 0u);
    EXPECT_EQ(supportCalls, 1);
    // Message memory comes from the router, so without one the answer is null.
    EXPECT_EQ(module->AllocMemory(16, 0, 0), nullptr);

    // The allocator is bound only by the attach that makes the count 1.
    CHcModuleBase* second = NewModule();
    runtime.Broker().AddRuntimeObject(HC_OID_ROUTER, static_cast<IOvmRouter*>(&runtime.Router()));
    Attach(second);
    EXPECT_EQ(ModuleAttachCount, 2u);
    EXPECT_EQ(RuntimeAllocator, nullptr);
    second->DetachFromRuntime();
    DeleteModule(second);
    module->DetachFromRuntime();
    EXPECT_EQ(ModuleAttachCount, 0u);
    // The hook ran for two attaches and two detaches. It follows the attach count and does not
    // depend on the router.
    EXPECT_EQ(supportCalls, 4);
}

TEST_F(ModuleObjectTest, OnlyMemoryServicesGiveTheFirstAllocatorAlone)
{
    // The first argument offers the basic memory services and the second the extended ones.
    // Without the latter, the router is not even asked for a second allocator.
    runtime.Router().OfferMemoryServices(true, false);
    Attach();
    EXPECT_EQ(RuntimeAllocator, static_cast<IHcAllocator*>(&runtime.Allocator()));
    EXPECT_EQ(RuntimeAllocator2, nullptr);
    EXPECT_EQ(runtime.Log().Count("router.GetAllocator2"), 0u);
    module->DetachFromRuntime();

    // An attach without any memory services still counts, and leaves the allocator pointer null.
    runtime.Router().OfferMemoryServices(false, false);
    Attach();
    EXPECT_EQ(ModuleAttachCount, 1u);
    EXPECT_EQ(RuntimeAllocator, nullptr);
    module->DetachFromRuntime();
}

TEST_F(ModuleObjectTest, TheLastDetachClearsTheAllocator)
{
    Attach();
    Attach();
    EXPECT_EQ(ModuleAttachCount, 2u);
    // The second attach raises the count from 1 to 2 and does not fetch the allocators again.
    EXPECT_EQ(runtime.Log().Count("router.GetAllocator2"), 1u);
    module->DetachFromRuntime();
    EXPECT_EQ(ModuleAttachCount, 1u);
    // The allocator has to survive while the count is above 0, as an attached user may still need
    // it to free its blocks.
    EXPECT_NE(RuntimeAllocator, nullptr);
    module->DetachFromRuntime();
    EXPECT_EQ(ModuleAttachCount, 0u);
    EXPECT_EQ(RuntimeAllocator, nullptr);
    // The second attach's registrations met the first ones still in place.
    runtime.Broker().ReleaseRegistrations();
    EXPECT_TRUE(runtime.IsBalanced());
}

TEST_F(ModuleObjectTest, ADetachWithoutACountedAttachLeavesAnotherModuleAttached)
{
    Attach();
    CHcModuleBase* other = NewModule();
    // This makes the other module's attach end early, so it holds no share of the count.
    runtime.Script().AnswerNull("record.ServiceQuery", 1);
    Attach(other);
    // The module remembers whether its own attach was counted. If it did not, the first of these
    // detaches would take the count from 1 to 0 and clear the allocator under the module that is
    // still attached.
    other->DetachFromRuntime();
    other->DetachFromRuntime();
    EXPECT_EQ(ModuleAttachCount, 1u);
    EXPECT_EQ(RuntimeAllocator, static_cast<IHcAllocator*>(&runtime.Allocator()));
    EXPECT_EQ(runtime.Broker().ClassIds().size(), HC_FILTER_CLASS_COUNT);
    DeleteModule(other);
    module->DetachFromRuntime();
    EXPECT_EQ(ModuleAttachCount, 0u);
}

TEST_F(ModuleObjectTest, BindNeedsAnAttachedModuleAndBindsTheOsLayerOnce)
{
    // 7 is neither of the answers expected here, so a status that was not written would show.
    uint32_t status = 7;
    module->BindOsServices(0, &status, 0);
    EXPECT_EQ(status, 2u);
    EXPECT_EQ(OsRtOsBindCount(), 0u);

    Attach();
    // The OS services are looked up at bind time and not at attach, so withdrawing them now is
    // enough to give status 2, the same answer as for a module that is not attached.
    runtime.Withdraw(HC_OID_OS_SERVICES);
    module->BindOsServices(0, &status, 0);
    EXPECT_EQ(status, 2u);
    runtime.Broker().AddRuntimeObject(HC_OID_OS_SERVICES, static_cast<IHcOsServices*>(&runtime.OsServices()));

    status = 7;
    module->BindOsServices(0, &status, 0);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(OsRtOsBindCount(), 1u);
    EXPECT_TRUE(module->IsOsBound());
    // One reference is the runtime's own and one the module's.
    EXPECT_EQ(runtime.OsServices().RefCount(), 2u);
    // A second bind swaps the held object but keeps the one binding of the OS layer.
    module->BindOsServices(0, nullptr, 0);
    EXPECT_EQ(OsRtOsBindCount(), 1u);
    // Still 2: the reference from the first bind was released when the second took its place. The
    // null status pointer is accepted as well.
    EXPECT_EQ(runtime.OsServices().RefCount(), 2u);

    EXPECT_EQ(module->UnbindOsServices(), S_OK);
    EXPECT_EQ(OsRtOsBindCount(), 0u);
    EXPECT_FALSE(module->IsOsBound());
    EXPECT_EQ(runtime.OsServices().RefCount(), 1u);
    // Unbinding twice is allowed: the second call finds nothing held, answers S_OK and does not
    // take the count below 0.
    EXPECT_EQ(module->UnbindOsServices(), S_OK);
    EXPECT_EQ(OsRtOsBindCount(), 0u);
    module->DetachFromRuntime();
}

TEST_F(ModuleObjectTest, OsFlagAndSystemTimeComeFromTheOsServicesWhileBound)
{
    HcPlatform::OsSysSetSystemTime(0x01D9000000000000ull);
    // While nothing is bound, the flag falls back to 1 and the time comes from the system clock
    // set above.
    EXPECT_EQ(module->GetOsFlag(1, 2), 1u);
    EXPECT_EQ(module->GetSystemTime(1, 2), 0x01D9000000000000ull);

    Attach();
    uint32_t status = 0;
    module->BindOsServices(0, &status, 0);
    // Both values differ from the fallbacks, so the answers show which source was used.
    runtime.OsServices().SetOsFlag(0);
    runtime.OsServices().SetSystemTime(0x01DA000000000001ull);
    EXPECT_EQ(module->GetOsFlag(0x31, 0x32), 0u);
    ASSERT_EQ(runtime.OsServices().OsFlagWordsOnEntry().size(), 1u);
    // The module sets the flag word to 1 before the call, so a service that leaves the word alone
    // gives the same answer as no service.
    EXPECT_EQ(runtime.OsServices().OsFlagWordsOnEntry()[0], 1u);
    EXPECT_TRUE(runtime.Log().InOrder({"os.GetOsFlag 0x31 0x32"}));
    EXPECT_EQ(module->GetSystemTime(0x41, 0x42), 0x01DA000000000001ull);
    ASSERT_EQ(runtime.OsServices().TimeCalls().size(), 1u);
    EXPECT_EQ(runtime.OsServices().TimeCalls()[0].a, 0x41u);
    EXPECT_EQ(runtime.OsServices().TimeCalls()[0].b, 0x42u);

    module->UnbindOsServices();
    // After the unbind both calls go back to the fallbacks, although the module is still attached.
    EXPECT_EQ(module->GetOsFlag(1, 2), 1u);
    EXPECT_EQ(module->GetSystemTime(1, 2), 0x01D9000000000000ull);
    module->DetachFromRuntime();
}

TEST_F(ModuleObjectTest, RouterOperationsPassThroughToTheirTablePositions)
{
    // Without an attach these calls answer S_OK and do nothing; the empty call list below shows
    // that the router was not reached.
    EXPECT_EQ(module->RouterPass15(1, 2, 3), S_OK);
    EXPECT_EQ(module->RouterPass18(1, 2, 3), S_OK);
    EXPECT_EQ(module->RouterPass10(1, 2, 3), S_OK);
    module->FreeMemory(1, 2, 3);
    EXPECT_TRUE(runtime.Router().PassCalls().empty());

    Attach();
    // A different result for each position would reveal a call that went to the wrong one.
    runtime.Router().SetPassResult(15, 0x15);
    runtime.Router().SetPassResult(18, 0x18);
    runtime.Router().SetPassResult(10, 0x10);
    EXPECT_EQ(module->RouterPass15(0xA1, 0xA2, 0xA3), 0x15);
    EXPECT_EQ(module->RouterPass18(0xB1, 0xB2, 0xB3), 0x18);
    EXPECT_EQ(module->RouterPass10(0xC1, 0xC2, 0xC3), 0x10);
    const auto& calls = runtime.Router().PassCalls();
    ASSERT_EQ(calls.size(), 3u);
    // Together the three records check all three arguments, by their first, second and third
    // places.
    EXPECT_EQ(calls[0].slot, 15);
    EXPECT_EQ(calls[0].a, 0xA1u);
    EXPECT_EQ(calls[0].c, 0xA3u);
    EXPECT_EQ(calls[1].slot, 18);
    EXPECT_EQ(calls[1].b, 0xB2u);
    EXPECT_EQ(calls[2].slot, 10);
    EXPECT_EQ(calls[2].a, 0xC1u);

    void* message = module->AllocMemory(64, 0x7, 0x8);
    ASSERT_NE(message, nullptr);
    // The log writes numbers in hex, so the 64 bytes appear as 0x40.
    EXPECT_TRUE(runtime.Log().InOrder({"router.AllocateMessage 0x40 0x7 0x8"}));
    // A message block has to go back through the router that gave it, which keeps its own ledger
    // of live messages.
    module->FreeMemory(reinterpret_cast<uintptr_t>(message), 0x7, 0x8);
    EXPECT_EQ(runtime.Router().MessageLedger().LiveCount(), 0u);
    module->DetachFromRuntime();
}

TEST_F(ModuleObjectTest, StaticObjectsBeyondTheListAreReportedOnAttachAndDetach)
{
    // Empties the list first, so that exactly the last two registrations below find no room.
    // Entries left from elsewhere would raise the number in the texts.
    RunStaticInitializers();
    for (int i = 0; i < HC_STATIC_LIST_SIZE + 2; ++i)
        RegisterStaticDestructor([] {});
    ASSERT_EQ(GetStaticOverflowCount(), 2u);
    Attach();
    module->DetachFromRuntime();
    const auto& texts = runtime.Broker().LogTexts();
    // One text comes from the attach and one from the detach. The overflow count is not reset in
    // between, so both report 2.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].level, 2u);
    EXPECT_EQ(texts[0].text, "Too many static objects detected on startup. Max Number of static objects exceeded by 2 "
                             "item(s). This may result in a memory leak.");
    EXPECT_EQ(texts[1].level, 2u);
    EXPECT_EQ(texts[1].text, "Too many static objects detected on shutdown. Max Number of static objects exceeded by "
                             "2 item(s). This may result in a memory leak.");
    // Resets the list and its overflow count, which are global and would otherwise reach the next
    // test.
    RunStaticDestructors();
}

TEST_F(ModuleObjectTest, TheFirstLiveModuleIsTheCurrentOne)
{
    EXPECT_EQ(CurrentModuleObject, module);
    // A later module does not take the place of a current one that is still alive.
    CHcModuleBase* second = NewModule();
    EXPECT_EQ(CurrentModuleObject, module);
    EXPECT_EQ(HcLiveModuleObjectCount(), 2u);
    CHcModuleBase* first = module;
    // The fixture's pointer is cleared before the delete, so that nothing goes on using the
    // destroyed module.
    module = nullptr;
    DeleteModule(first);
    // Never left pointing at a destroyed object.
    EXPECT_EQ(CurrentModuleObject, nullptr);
    EXPECT_EQ(HcLiveModuleObjectCount(), 1u);
    // The surviving second module was not moved up when the first went. The place stays empty
    // until another module is built, and that one takes it.
    CHcModuleBase* third = NewModule();
    EXPECT_EQ(CurrentModuleObject, third);
    DeleteModule(third);
    DeleteModule(second);
    EXPECT_EQ(CurrentModuleObject, nullptr);
    EXPECT_EQ(HcLiveModuleObjectCount(), 0u);
}

TEST_F(ModuleObjectTest, RoutingPortIsStoredOnly)
{
    // The value is kept in the module and read back; the empty log shows that setting it calls
    // nothing in the runtime.
    module->SetRoutingPort(0x1234);
    EXPECT_EQ(module->RoutingPort(), 0x1234u);
    EXPECT_TRUE(runtime.Log().Entries().empty());
}

}  // namespace
