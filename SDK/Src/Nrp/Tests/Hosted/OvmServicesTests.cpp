// The framework's memory and time through whatever is published: nothing, the module object
// (unattached, attached, with OS services), a driver-wide server, and nothing again after it.
#include <gtest/gtest.h>

#include <memory>

#include "HcSimRuntime.h"
#include "NrpHostedTestSupport.h"
#include "NrpHostTestSupport.h"
#include "OvmServices.h"

namespace
{
// 2024-05-01T12:30:00: whole milliseconds, as every host's clock keeps them.
constexpr uint64_t kHostTime = 133590402000000000ull;
// One unit above kHostTime and so no whole millisecond: a host clock cannot give this value, so
// reading it back proves that the time came from the OS services.
constexpr uint64_t kRuntimeTime = 133590402000000001ull;

class CTestModule final : public CHcModuleBase
{
};

class OvmServices : public testing::Test
{
protected:
    // The clock is set before each test, so the fallback time can be compared for equality and not
    // just for being close.
    void SetUp() override { NrpTest::SetHostSystemTime(kHostTime); }
};

// What every function answers with nothing published.
void ExpectFallbacks()
{
    EXPECT_EQ(DriverServices, nullptr);
    EXPECT_EQ(OvmMemAllocate(16), nullptr);
    int block = 0;
    OvmMemFree(&block);  // nothing to give it to: left alone
    OvmMemFree(nullptr);
    EXPECT_EQ(OvmQueryTime(), kHostTime);
    EXPECT_EQ(OvmServicePassA(7), 0u);
    EXPECT_EQ(OvmServicePassB(8), 0u);
    // With nothing published the answer is 1; 0 has to come from a published object, as the
    // attached module and the server show further down.
    EXPECT_EQ(OvmServicesAvailable(), 1u);
}

TEST_F(OvmServices, NothingPublished) { ExpectFallbacks(); }

TEST_F(OvmServices, UnattachedModuleHasNoMemoryAndTheHostsTime)
{
    auto module = std::make_unique<CTestModule>();
    // Constructing the module is enough to publish it. The cast picks out its INrpDriverServices
    // part, which is the address that gets published.
    EXPECT_EQ(DriverServices, static_cast<INrpDriverServices*>(module.get()));
    EXPECT_EQ(OvmMemAllocate(16), nullptr);
    OvmMemFree(nullptr);
    EXPECT_EQ(OvmQueryTime(), kHostTime);
    EXPECT_EQ(OvmServicePassA(7), 0u);
    EXPECT_EQ(OvmServicePassB(8), 0u);
    EXPECT_EQ(OvmServicesAvailable(), 1u);
    module.reset();
    ExpectFallbacks();
}

TEST_F(OvmServices, AttachedModulePassesToTheRouterAndTheOsServices)
{
    HcPlatform::CSimRuntime runtime;
    auto module = std::make_unique<CTestModule>();
    module->AttachToRuntime(runtime.CallRecord().Record(), 0, 0);
    ASSERT_TRUE(module->IsAttached());

    void* block = OvmMemAllocate(40);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(runtime.Router().MessageLedger().IsLive(block));
    OvmMemFree(block);
    EXPECT_FALSE(runtime.Router().MessageLedger().IsLive(block));

    // The two slots get different results, so a mix-up of the two passes would show. The second
    // has its top bit set and must come back with the same bits as an unsigned value.
    runtime.Router().SetPassResult(15, 0x1234);
    runtime.Router().SetPassResult(18, static_cast<HRESULT>(0x98110718));
    EXPECT_EQ(OvmServicePassA(7), 0x1234u);
    EXPECT_EQ(OvmServicePassB(8), 0x98110718u);
    const auto& calls = runtime.Router().PassCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, 15);
    EXPECT_EQ(calls[0].a, 7u);
    EXPECT_EQ(calls[1].slot, 18);
    EXPECT_EQ(calls[1].a, 8u);

    // Attached but not yet bound to the OS services: memory already comes from the router, while
    // time and availability still have their fallback values.
    EXPECT_EQ(OvmQueryTime(), kHostTime);
    EXPECT_EQ(OvmServicesAvailable(), 1u);
    // Starts at 2 so that the 0 checked below must have been written by BindOsServices.
    uint32_t status = 2;
    runtime.OsServices().SetOsFlag(0);
    runtime.OsServices().SetSystemTime(kRuntimeTime);
    module->BindOsServices(0, &status, 0);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(OvmServicesAvailable(), 0u);
    EXPECT_EQ(OvmQueryTime(), kRuntimeTime);

    module->UnbindOsServices();
    module->DetachFromRuntime();
    // The module is still published here, but once detached it has no memory to give.
    EXPECT_EQ(OvmMemAllocate(16), nullptr);
    module.reset();
    ExpectFallbacks();
}

TEST_F(OvmServices, ServerReplacesTheModuleAndLeavesNothingPublished)
{
    // Made first, so that the server below has a published module to replace.
    auto module = std::make_unique<CTestModule>();
    {
        NrpTest::CTestDriverServices server;
        EXPECT_EQ(DriverServices, &server);
        void* block = OvmMemAllocate(24);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(server.heap.Served(block));
        OvmMemFree(block);
        EXPECT_FALSE(server.heap.Served(block));
        // A failed allocation reaches the caller as null; no other source is tried in its place.
        server.heap.Ledger().FailNthCall(1);
        EXPECT_EQ(OvmMemAllocate(24), nullptr);

        EXPECT_EQ(OvmServicePassA(7), 0xA007u);
        EXPECT_EQ(OvmServicePassB(8), 0xB008u);
        EXPECT_EQ(server.passA, std::vector<uintptr_t>{7});
        EXPECT_EQ(server.passB, std::vector<uintptr_t>{8});
        EXPECT_EQ(OvmQueryTime(), server.time);
        server.available = 0;
        EXPECT_EQ(OvmServicesAvailable(), 0u);
    }
    // The server's destruction does not give the pointer back to the module.
    ExpectFallbacks();
}

TEST_F(OvmServices, OnlyTheFirstLiveModuleIsPublished)
{
    auto first = std::make_unique<CTestModule>();
    // A second module leaves the published pointer as it is, and so does its destruction; the
    // pointer is cleared when the first one goes.
    auto second = std::make_unique<CTestModule>();
    EXPECT_EQ(DriverServices, static_cast<INrpDriverServices*>(first.get()));
    second.reset();
    EXPECT_EQ(DriverServices, static_cast<INrpDriverServices*>(first.get()));
    first.reset();
    EXPECT_EQ(DriverServices, nullptr);
}
}  // namespace
