// The kernel image HcFilter.sys driven by the router driver as the runtime drives it: loaded,
// connected, bound, asked its version, unbound, disconnected and unloaded, with nothing left.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "HcRtRouterDriver.h"

namespace Kernel = HcPlatform::Kernel;
using HcPlatform::CRtRouterDriver;

namespace
{
// A callback of the test program, outside the router's image.
uintptr_t OutsideTheRouter(void*, uintptr_t, uintptr_t, uintptr_t) { return 0; }

// Each test here runs against a runtime of its own with the image already loaded, and ends in the
// checks of TearDown. A test therefore has to give back what it took, for instance release an
// object it created, or it fails after its own body has passed.
class RouterDriverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure here skips the test body, but the test framework still runs TearDown, so
        // Unload must also cope with a router whose Load failed.
        ASSERT_TRUE(router.Load(HC_KERNEL_IMAGE_PATH, error)) << error;
    }
    void TearDown() override
    {
        // Unload comes first because the device and its link exist as long as the driver is
        // loaded; the checks below look at what outlives it.
        router.Unload();
        EXPECT_TRUE(runtime.IsBalanced());
        EXPECT_TRUE(Kernel::Devices().empty());
        EXPECT_TRUE(Kernel::SymbolicLinks().empty());
        EXPECT_EQ(runtime.Allocator().LiveCount(), 0u);
    }

    // Counts objects, class providers, static objects and module infos together; the runtime's own
    // objects are not part of the sum.
    size_t Registrations() { return runtime.Broker().RegistrationCount(); }

    // Declared before the router, which is constructed from it and must be destroyed before it.
    HcPlatform::CSimRuntime runtime;
    CRtRouterDriver router{runtime};
};

TEST_F(RouterDriverTest, TheImageMakesItsSecureDeviceAndLink)
{
    std::vector<Kernel::DeviceRecord> devices = Kernel::Devices();
    // Fatal, because the lines below index the first device.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, u"\\Device\\HCFILTER");
    // In SDDL this is a protected access list, which inherits nothing, with full access for the
    // local system and the built-in administrators.
    EXPECT_EQ(devices[0].sddl, u"D:P(A;;GA;;;SY)(A;;GA;;;BA)");
    EXPECT_EQ(devices[0].characteristics, FILE_DEVICE_SECURE_OPEN);
    // Masked, so that other flags of the device object do not matter to the check.
    EXPECT_EQ(devices[0].object->Flags & DO_DIRECT_IO, DO_DIRECT_IO) << "opened: direct I/O";
    ASSERT_EQ(Kernel::SymbolicLinks().size(), 1u);
    EXPECT_EQ(Kernel::SymbolicLinks()[0].first, u"\\DosDevices\\HCFILTER");
    EXPECT_EQ(Kernel::SymbolicLinks()[0].second, u"\\Device\\HCFILTER");
    EXPECT_TRUE(Kernel::IsShutdownRegistered(devices[0].object));
    EXPECT_EQ(Registrations(), 0u) << "nothing reaches the runtime before a connect";
}

TEST_F(RouterDriverTest, ConnectBindVersionUnbindDisconnect)
{
    ASSERT_EQ(router.Connect(), STATUS_SUCCESS);
    // One class provider for each class the module offers; the broker lists them in registration
    // order.
    EXPECT_EQ(runtime.Broker().ClassIds().size(), 15u);
    ASSERT_EQ(runtime.Broker().ModuleInfos().size(), 1u);
    const char* name = nullptr;
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(runtime.Broker().ModuleInfos()[0]->GetImageInfo(&name, &base, &size), S_OK);
    EXPECT_STREQ(name, "HcFilter.sys");
    EXPECT_EQ(base, router.ImageBase()) << "the module finds its own image through the driver's records";
    EXPECT_EQ(size, router.ImageSize());
    // Zeroed, so that the text below ends inside the buffer even if the call writes nothing.
    char path[260] = {};
    EXPECT_EQ(runtime.Broker().ModuleInfos()[0]->GetImagePath(path, sizeof path), S_OK);
    std::string text = path;
    // "HcFilter.sys" has 12 characters. A shorter text would make size() - 12 wrap around and
    // substr throw, hence the fatal check.
    ASSERT_GE(text.size(), 12u);
    EXPECT_EQ(text.substr(text.size() - 12), "HcFilter.sys");

    // Preset to a value that is not expected back, so that the 0 checked below must have been
    // written by the bind.
    uint32_t status = 0xFFFFFFFF;
    EXPECT_EQ(router.BindOsServices(&status), STATUS_SUCCESS);
    EXPECT_EQ(status, 0u);
    uint32_t version = 0;
    EXPECT_EQ(router.GetVersion(&version), STATUS_SUCCESS);
    EXPECT_EQ(version, 0x00060103u);
    uint32_t result = 0xFFFFFFFF;
    EXPECT_EQ(router.UnbindOsServices(&result), STATUS_SUCCESS);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(router.Disconnect(), STATUS_SUCCESS);
    // The disconnect has to take back what the connect registered, the 15 class providers and the
    // module info included.
    EXPECT_EQ(Registrations(), 0u);
    // Count compares prefixes, so anything logged after the id does not matter. The whole cycle
    // may ask for this service once, not once per control code.
    EXPECT_EQ(runtime.Log().Count("record.ServiceQuery 0x0000BF0B"), 1u);
}

TEST_F(RouterDriverTest, TheLinkKeepsItsOrder)
{
    uint32_t status = 0xFFFFFFFF;
    // Two results are in play: the control code itself succeeds, while the module's own answer
    // comes back in status.
    EXPECT_EQ(router.BindOsServices(&status), STATUS_SUCCESS);
    EXPECT_EQ(status, 2u) << "no OS services before a connect";
    EXPECT_EQ(router.Disconnect(), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(router.Connect(), STATUS_SUCCESS);
    // The second connect is refused without disturbing the first, which is why the disconnect
    // after it still succeeds.
    EXPECT_EQ(router.Connect(), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(router.Disconnect(), STATUS_SUCCESS);
    ASSERT_EQ(router.Connect(), STATUS_SUCCESS) << "connect and disconnect follow each other";
    EXPECT_EQ(router.Disconnect(), STATUS_SUCCESS);
}

TEST_F(RouterDriverTest, UserModeRequestorsAreRefused)
{
    // The input buffer holds the address of the record, not the record itself, so the size passed
    // below is that of a pointer.
    OvmRouterCallbacks* record = &router.CallRecord();
    // A pattern the driver would hardly answer with, so that a write to the output of a refused
    // request shows.
    uint8_t output[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(router.Control(CRtRouterDriver::kConnect, &record, sizeof record, output, 2, UserMode),
              STATUS_ACCESS_DENIED);
    uint32_t argument = 0;
    // The version query changes nothing in the driver and is refused all the same: the requestor
    // mode decides, not the control code.
    EXPECT_EQ(router.Control(CRtRouterDriver::kGetVersion, &argument, 4, output, 4, UserMode), STATUS_ACCESS_DENIED);
    EXPECT_EQ(output[0], 0xAA);
    EXPECT_EQ(Registrations(), 0u);
    // Without an id the prefix matches a query for any service, so this shows that the refused
    // requests did not reach the runtime.
    EXPECT_EQ(runtime.Log().Count("record.ServiceQuery"), 0u);
    EXPECT_EQ(router.Disconnect(), STATUS_INVALID_DEVICE_STATE) << "the refused connect changed nothing";
}

TEST_F(RouterDriverTest, ARecordWithCallbacksOutsideTheRouterIsRefused)
{
    // The other callbacks stay as the router set them; a single one outside its image is enough
    // for the refusal.
    router.CallRecord().send = OutsideTheRouter;
    EXPECT_EQ(router.Connect(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Registrations(), 0u);
    // The refusal must leave the driver unconnected, not halfway, so there is nothing to
    // disconnect.
    EXPECT_EQ(router.Disconnect(), STATUS_INVALID_DEVICE_STATE);
}

// A connect whose attach finds no runtime leaves the driver connected but counts no attach, so
// the disconnect after it takes nothing away and a later connect attaches fully.
TEST_F(RouterDriverTest, ADisconnectAfterAFailedAttachChangesNothing)
{
    // With a count of 1 the script drops the entry after its first answer: the first connect gets
    // null, the second one a real service.
    runtime.Script().AnswerNull("record.ServiceQuery", 1);
    ASSERT_EQ(router.Connect(), STATUS_SUCCESS);
    EXPECT_EQ(Registrations(), 0u);
    EXPECT_EQ(router.Disconnect(), STATUS_SUCCESS);

    ASSERT_EQ(router.Connect(), STATUS_SUCCESS);
    EXPECT_EQ(runtime.Broker().ClassIds().size(), 15u);
    // ClassProvider hands out the broker's pointer without adding a reference, so the test does
    // not release it.
    IHcClassProvider* provider = runtime.Broker().ClassProvider(HcFilterClassId(0x05320101));
    ASSERT_NE(provider, nullptr);
    // The creation must add to the allocator's call records, which shows that the second attach
    // bound it after the first had failed.
    size_t before = runtime.Allocator().allocateCalls.size();
    IHcObject* object = nullptr;
    const HcGuid classId = HcFilterClassId(0x05320101);
    ASSERT_EQ(provider->CreateInstance(&classId, &IID_IHcObject, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_GT(runtime.Allocator().allocateCalls.size(), before) << "the runtime allocator is bound";
    // The instance lives in the runtime allocator, where TearDown expects no live block.
    object->Release();
    EXPECT_EQ(router.Disconnect(), STATUS_SUCCESS);
}

TEST_F(RouterDriverTest, ABindAfterTheDisconnectFindsNoServices)
{
    ASSERT_EQ(router.Connect(), STATUS_SUCCESS);
    uint32_t status = 0xFFFFFFFF;
    EXPECT_EQ(router.BindOsServices(&status), STATUS_SUCCESS);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(router.Disconnect(), STATUS_SUCCESS);
    // status still holds 0 from the first bind, so the 2 below can only come from this call.
    EXPECT_EQ(router.BindOsServices(&status), STATUS_SUCCESS);
    EXPECT_EQ(status, 2u) << "a detached module binds nothing";
    uint32_t result = 0xFFFFFFFF;
    EXPECT_EQ(router.UnbindOsServices(&result), STATUS_SUCCESS);
    EXPECT_EQ(result, 0u);
}

// Works without the fixture, whose SetUp demands a successful load. The link creation is made to
// fail, and the empty device list afterwards shows that the entry leaves no device behind.
TEST(RouterDriverLoad, AFailingEntryIsReportedAndNothingStaysLoaded)
{
    HcPlatform::CSimRuntime runtime;
    CRtRouterDriver router(runtime);
    Kernel::FailNthSymbolicLinkCreation(1, STATUS_OBJECT_NAME_COLLISION);
    std::string error;
    EXPECT_FALSE(router.Load(HC_KERNEL_IMAGE_PATH, error));
    EXPECT_NE(error.find("DriverEntry of"), std::string::npos) << error;
    // The value of STATUS_OBJECT_NAME_COLLISION, so the entry's own status has to reach the error
    // text.
    EXPECT_NE(error.find("0xC0000035"), std::string::npos) << error;
    EXPECT_FALSE(router.IsLoaded());
    EXPECT_TRUE(Kernel::Devices().empty());

    EXPECT_FALSE(router.Load("/nonexistent/HcFilter.sys", error));
    // rfind from position 0 can only match at the start, which makes this a test for the beginning
    // of the text.
    EXPECT_EQ(error.rfind("cannot load the image /nonexistent/HcFilter.sys", 0), 0u) << error;
}

// Whichever allocation of the kernel fails while the image starts, the entry fails with
// nothing left, or the driver starts (perhaps without its module object, then serving no
// control code) and unloads with nothing left.
TEST(RouterDriverLoad, EveryAllocationFailureOfTheEntryLeavesNothingBehind)
{
    int refused = 0;
    int withoutModule = 0;
    // Has no upper bound of its own: the round in which the failure is no longer reached ends it.
    for (uint64_t nth = 1;; ++nth)
    {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        HcPlatform::CSimRuntime runtime;
        CRtRouterDriver router(runtime);
        // The ledger keeps counting across rounds, so the entry's share is the difference of two
        // readings.
        uint64_t before = Kernel::PoolLedger().CallCount();
        Kernel::FailNthPoolAllocation(nth);
        std::string error;
        bool loaded = router.Load(HC_KERNEL_IMAGE_PATH, error);
        uint64_t entryCalls = Kernel::PoolLedger().CallCount() - before;
        if (!loaded)
        {
            ++refused;
            // The value of STATUS_INSUFFICIENT_RESOURCES: the refusal must name the lack of memory
            // and no later consequence of it.
            EXPECT_NE(error.find("0xC000009A"), std::string::npos) << error;
        }
        else
        {
            // Disarms the failure. In the last round it is still pending and would otherwise
            // strike during the connect.
            Kernel::FailNthPoolAllocation(0);
            NTSTATUS connected = router.Connect();
            // This status marks a driver that started without its module object; it is counted,
            // not treated as an error.
            if (connected == STATUS_UNSUCCESSFUL)
                ++withoutModule;
            else
            {
                EXPECT_EQ(connected, STATUS_SUCCESS);
                EXPECT_EQ(router.Disconnect(), STATUS_SUCCESS);
            }
            router.Unload();
        }
        EXPECT_TRUE(Kernel::Devices().empty());
        EXPECT_TRUE(Kernel::SymbolicLinks().empty());
        EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
        EXPECT_EQ(runtime.Broker().RegistrationCount(), 0u);
        // A failure that strikes means at least nth calls were made. If the entry makes 8 calls,
        // rounds 1 to 8 each hit one, and round 9 loads undisturbed and ends the loop.
        if (nth > entryCalls)
            break;
    }
    EXPECT_EQ(refused, 7) << "the three name texts, the driver object, the name copy, the path and the lock";
    EXPECT_EQ(withoutModule, 1) << "the module object's own memory";
}

// The counterpart to the refused record: the driver accepts callbacks only from the router's
// image, so the record the router builds must pass that test. No kernel image is loaded for it.
TEST(RouterDriverLoad, TheRouterImageHoldsItsCallbacks)
{
    HcPlatform::CSimRuntime runtime;
    CRtRouterDriver router(runtime);
    uintptr_t base = reinterpret_cast<uintptr_t>(CRtRouterDriver::RouterImageBase());
    EXPECT_GT(CRtRouterDriver::RouterImageSize(), 0u);
    // Every callback the ports call (bytes 16 to 80 and 112) lies in the router's image.
    const OvmRouterCallbacks& record = router.CallRecord();
    // With pointers of 8 bytes, offsets 16 to 80 hold nine callbacks and offset 112 the tenth.
    const void* callbacks[] = {
        reinterpret_cast<const void*>(record.announcePort), reinterpret_cast<const void*>(record.withdrawPort),
        reinterpret_cast<const void*>(record.openPort),     reinterpret_cast<const void*>(record.closePort),
        reinterpret_cast<const void*>(record.send),         reinterpret_cast<const void*>(record.allocateMessage),
        reinterpret_cast<const void*>(record.freeMessage),  reinterpret_cast<const void*>(record.passB),
        reinterpret_cast<const void*>(record.serviceQuery), reinterpret_cast<const void*>(record.passA),
    };
    for (const void* callback : callbacks)
    {
        uintptr_t at = reinterpret_cast<uintptr_t>(callback);
        EXPECT_GE(at, base);
        // The end is exclusive: base plus size is the first address behind the image.
        EXPECT_LT(at, base + CRtRouterDriver::RouterImageSize());
    }
    const uint8_t* netId = record.netId.b;
    OvmNetId local = runtime.Router().LocalNetId();
    EXPECT_EQ(std::memcmp(netId, local.b, 6), 0) << "the router's own network id";
}

}  // namespace
