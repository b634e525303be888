// Ports bound to the router object, over the simulated runtime's broker and router: opening and
// closing with the references they hold, the registration and route records, the allocation
// rule, and requests and responses between two ports on the router's thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HcSimRuntime.h"
#include "HcTestSupport.h"
#include "NrpTestDevicePort.h"
#include "OvmObjPort.h"

using HcPlatform::CRtRouter;
using HcPlatform::SlotOf;

namespace
{
bool SameNetId(const OvmNetId& a, const OvmNetId& b) { return std::memcmp(a.b, b.b, 6) == 0; }

// Hands every message to the default handling at once; a route target may be set.
class CTestObjPort final : public COvmObjPortR0
{
public:
    using COvmObjPortR0::COvmObjPortR0;
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    // Dispatches on the thread that delivers, with no queue between, so a message is dealt with by
    // the time the router is idle.
    void Receive(OvmHeader* message) override { DispatchMessage(message); }
    // Null means no default route. The pointer is to a member, so it stays good as long as the
    // port; set both fields before Open, which is when the port adds the route.
    const OvmNetId* GetRouteTarget() override { return hasRoute ? &routeTarget : nullptr; }
    void OnRegistered() override { ++registered; }
    void OnUnregistering() override { ++unregistering; }

    bool hasRoute = false;
    OvmNetId routeTarget{};
    int registered = 0;
    int unregistering = 0;
};

class ObjPort : public testing::Test
{
protected:
    HcPlatform::CSimRuntime runtime;
    CRtRouter& router = runtime.Router();
};

TEST_F(ObjPort, TableOfOperationsAfterThePortBase)
{
    // These are positions in the virtual table: adding, removing or reordering a virtual function
    // shifts those after it. The object port's run from 29 to 44, and the queue port goes on at
    // 45.
    EXPECT_EQ(SlotOf(&COvmObjPortR0::DeletingDestructor), 29u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::OpenNamed), 30u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::Open), 31u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::Close), 32u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::DispatchMessage), 33u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::RouterAllocMessage), 34u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::RouterPassA), 35u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::RouterFreeMessage), 36u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::RouterPassB), 37u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::Register), 38u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::Unregister), 39u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::GetRouteTarget), 40u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::OnRegistered), 41u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::OnUnregistering), 42u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::AddRoute), 43u);
    EXPECT_EQ(SlotOf(&COvmObjPortR0::RemoveRoute), 44u);
    EXPECT_EQ(SlotOf(&COvmQueuePortR0::ShouldQueue), 45u);
    EXPECT_EQ(SlotOf(&COvmQueuePortR0::OnCommand500), 46u);
    EXPECT_EQ(SlotOf(&COvmQueuePortR0::OnQueued), 50u);
}

TEST_F(ObjPort, OpenAnswersAndHoldsTheRouterByTheBrokersAndTheRoutersAnswers)
{
    // The order matters, since the value is also the index into expected below.
    enum Case
    {
        kBrokerFails,
        kNoRegister,
        kRefused,
        kRegistered,
    };
    for (Case which : {kBrokerFails, kNoRegister, kRefused, kRegistered})
    {
        // 0xFFFF keeps the constructor's number, 700; 0 lets the router choose; 851 is taken as
        // given.
        for (uint16_t asked : {uint16_t{0xFFFF}, uint16_t{0}, uint16_t{851}})
        {
            SCOPED_TRACE(std::to_string(which) + " port " + std::to_string(asked));
            runtime.Log().Clear();
            router.SetRegisterAnswer(which == kRefused ? 0 : 1);
            if (which == kBrokerFails)
                runtime.Script().Fail("broker.GetObjectInterface", E_FAIL, 1);
            CTestObjPort port(700, "Obj", 4, 1);
            // The last argument set to true stops the open before the registration, yet the port
            // still takes its reference to the router.
            HRESULT answer = port.Open(&runtime.Broker(), asked, OVM_KEEP_TYPE, which == kNoRegister);
            const HRESULT expected[] = {E_FAIL, S_OK, static_cast<HRESULT>(0x98110718), S_OK};
            EXPECT_EQ(answer, expected[which]);
            // The router's own count is 1 and a port that holds it makes 2. A refused registration
            // has to give the reference back, so it ends at 1, as after a broker failure.
            bool holds = which == kNoRegister || which == kRegistered;
            EXPECT_EQ(port.Router() != nullptr, holds);
            EXPECT_EQ(router.RefCount(), holds ? 2u : 1u);
            bool open = which == kRegistered;
            EXPECT_EQ(port.GetOpenResult(), open ? 1u : 0u);
            EXPECT_EQ(port.registered, open ? 1 : 0);
            uint16_t number = asked == 0xFFFF ? 700 : asked;
            // A number is chosen only when 0 was asked and the open gets as far as registering. A
            // failing broker or a skipped registration leaves the port at 0.
            bool chosen = asked == 0 && (which == kRefused || which == kRegistered);
            EXPECT_EQ(runtime.Log().Count("router.AllocatePortNumber"), chosen ? 1u : 0u);
            if (chosen)
                number = port.GetOwnPort();
            else
                EXPECT_EQ(port.GetOwnPort(), number);
            EXPECT_EQ(router.IsRegistered(number), open);
            if (open)
            {
                OvmPortInfo info = router.Registrations().at(number);
                EXPECT_EQ(info.kind, 1u);
                EXPECT_EQ(info.setting, 80);
                EXPECT_EQ(info.type, 4u);
                EXPECT_EQ(info.flags, 3u) << "its flags with 0x2";
                EXPECT_STREQ(info.name, "Obj");
                EXPECT_NE(info.receive, nullptr);
                OvmNetId own;
                port.GetOwnNetId(&own);
                EXPECT_TRUE(SameNetId(own, router.LocalNetId()));
            }
            // Close answers 0 even when the open failed. It undoes only what was done:
            // OnUnregistering runs for a registered port alone, and the count returns to 1 in all
            // twelve runs.
            EXPECT_EQ(port.Close(), 0);
            EXPECT_FALSE(router.IsRegistered(number));
            EXPECT_EQ(router.RefCount(), 1u);
            EXPECT_EQ(port.GetOpenResult(), 0u);
            EXPECT_EQ(port.unregistering, open ? 1 : 0);
        }
    }
}

TEST_F(ObjPort, OpenNamedRenamesAndKeepsOrSetsTheType)
{
    CTestObjPort port;
    EXPECT_EQ(port.GetOwnPort(), 0);
    EXPECT_EQ(port.PortType(), 4u);
    ASSERT_EQ(port.OpenNamed(&runtime.Broker(), "Renamed", 901, 9, false), S_OK);
    EXPECT_STREQ(port.Name(), "Renamed");
    EXPECT_EQ(router.Registrations().at(901).type, 9u);
    EXPECT_STREQ(router.Registrations().at(901).name, "Renamed");
    port.Close();
    EXPECT_EQ(port.Open(nullptr, OVM_KEEP_PORT, OVM_KEEP_TYPE, false), E_POINTER);
}

TEST_F(ObjPort, ANumberTheRouterWritesBackIsTheOneThePortKeeps)
{
    CTestObjPort port(851, "Obj", 4, 0);
    // The port asks for 851 and the router writes back 902. The port must take that over, or Close
    // would unregister 851 and leave 902 behind.
    router.RewriteNextPortNumber(902);
    ASSERT_EQ(port.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    EXPECT_EQ(port.GetOwnPort(), 902);
    EXPECT_TRUE(router.IsRegistered(902));
    port.Close();
    EXPECT_FALSE(router.IsRegistered(902));
}

TEST_F(ObjPort, ARelativeRouteTargetIsResolvedAndNamedAfterThePort)
{
    // Before Open, as the port resolves its route target against this id while opening.
    router.SetLocalNetId(OvmNetId{{10, 1, 2, 3, 1, 1}});
    // The name has 29 characters. The route's name keeps the first 26 and adds the 3 of _TP, so it
    // is again 29 long.
    CTestObjPort port(851, "ABCDEFGHIJKLMNOPQRSTUVWXYZabc", 4, 0);
    port.hasRoute = true;
    port.routeTarget = OvmNetId{{0, 0, 0, 0, 3, 4}};
    ASSERT_EQ(port.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    std::vector<OvmRouteInfo> routes = router.Routes();
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_TRUE(SameNetId(routes[0].target, OvmNetId{{10, 1, 2, 3, 3, 4}}));
    EXPECT_STREQ(routes[0].name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ_TP");
    EXPECT_EQ(routes[0].kind, 0u);
    EXPECT_EQ(routes[0].port, 851);
    EXPECT_EQ(routes[0].setting, 80);
    EXPECT_EQ(routes[0].type, 5u);
    EXPECT_EQ(routes[0].flags, 2u);
    EXPECT_EQ(routes[0].reserved48, 0u);

    // An explicit route: the caller's id is resolved in place.
    OvmNetId target{{0, 0, 0, 0, 7, 8}};
    port.AddRoute(&target, "Named");
    EXPECT_TRUE(SameNetId(target, OvmNetId{{10, 1, 2, 3, 7, 8}}));
    EXPECT_STREQ(router.Routes().at(1).name, "Named");
    // Takes the id that AddRoute resolved in place. The default route stays until Close removes
    // it, which makes the two RemoveRoute calls counted below.
    port.RemoveRoute(&target);
    port.Close();
    EXPECT_TRUE(router.Routes().empty()) << "the default route went with the port";
    EXPECT_EQ(runtime.Log().Count("router.RemoveRoute"), 2u);

    // A closed port resolves the id and adds nothing.
    OvmNetId later{{0, 0, 0, 0, 5, 6}};
    port.AddRoute(&later, nullptr);
    // Close gave up the router, yet the port still fills in the local 10.1.2.3. The null name does
    // not matter, since no route is added.
    EXPECT_TRUE(SameNetId(later, OvmNetId{{10, 1, 2, 3, 5, 6}}));
    EXPECT_TRUE(router.Routes().empty());
}

TEST_F(ObjPort, MessagesFollowTheAllocationRule)
{
    CTestObjPort port(851, "Obj", 4, 0);
    EXPECT_EQ(port.AllocMessage(40), nullptr) << "no router, no runtime allocator";
    ASSERT_EQ(port.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    OvmHeader* fromRouter = port.AllocMessage(40);
    ASSERT_NE(fromRouter, nullptr);
    EXPECT_TRUE(router.MessageLedger().IsLive(fromRouter));
    port.FreeMessage(fromRouter);
    EXPECT_EQ(router.MessageLedger().LiveCount(), 0u);
    {
        // A bound runtime allocator comes before the router, even while the port holds one. The
        // message is freed inside this scope, under the binding it was allocated with.
        HcPlatform::CBindRuntimeAllocator bound(runtime.Allocator());
        OvmHeader* fromRuntime = port.AllocMessage(40);
        ASSERT_NE(fromRuntime, nullptr);
        EXPECT_TRUE(runtime.Allocator().Served(fromRuntime));
        EXPECT_EQ(runtime.Allocator().allocateCalls.back().size, 40u);
        port.FreeMessage(fromRuntime);
        EXPECT_EQ(runtime.Allocator().LiveCount(), 0u);
    }
    port.Close();

    // Without a router a send hands nothing over and the message is freed all the same.
    HcPlatform::CBindRuntimeAllocator bound(runtime.Allocator());
    OvmHeader* orphan = port.AllocMessage(32);
    // Send takes the message over even when nothing is sent, so the caller must not free or use it
    // afterwards.
    EXPECT_EQ(port.Send(orphan), 0u);
    EXPECT_EQ(runtime.Allocator().LiveCount(), 0u);
}

TEST_F(ObjPort, PassThroughsReachTheRouterWhileOneIsHeld)
{
    CTestObjPort port(851, "Obj", 4, 0);
    // With no router both answer 0 and nothing is recorded, which is why PassCalls holds just two
    // entries later.
    EXPECT_EQ(port.RouterPassA(1, 2, 3), 0);
    EXPECT_EQ(port.RouterPassB(1, 2, 3), 0);
    ASSERT_EQ(port.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, true), S_OK);
    // RouterPassA goes to the router's slot 15 and RouterPassB to slot 10. The results differ so
    // that a swap of the two would show.
    router.SetPassResult(15, 0x15);
    router.SetPassResult(10, 0x10);
    EXPECT_EQ(port.RouterPassA(4, 5, 6), 0x15);
    EXPECT_EQ(port.RouterPassB(7, 8, 9), 0x10);
    ASSERT_EQ(router.PassCalls().size(), 2u);
    EXPECT_EQ(router.PassCalls()[0].slot, 15);
    EXPECT_EQ(router.PassCalls()[1].c, 9u);
    port.Close();
}

// Two ports through the router: each message is delivered on the router's thread.
TEST_F(ObjPort, TwoPortsExchangeRequestsAndResponses)
{
    NrpTest::CObjDevicePort<> server(851, "Server");
    NrpTest::CObjDevicePort<NrpTest::CConfirmedDevice> client(0, "Client");
    ASSERT_EQ(server.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    ASSERT_EQ(client.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    OvmAddr to;
    server.GetOwnAddr(&to);
    const uint8_t data[] = {1, 2, 3, 4};
    EXPECT_EQ(client.WriteControlRequest(&to, 1, 15, 0, 0, nullptr), 0u);
    EXPECT_EQ(client.ReadStateRequest(&to, 2), 0u);
    EXPECT_EQ(client.ReadRequest(&to, 3, 0xF005, 0, 4), 0u);
    EXPECT_EQ(client.WriteRequest(&to, 4, 0xF005, 0, 4, data), 0u);
    EXPECT_EQ(client.ReadDeviceInfoRequest(&to, 5), 0u);
    ASSERT_TRUE(client.WaitFor(5));
    // 1793 is 0x701: the default device turns down Read, Write and ReadDeviceInfo, yet each is
    // still confirmed, in the order of the requests.
    std::vector<std::string> expected = {
        "WriteControl 1 0", "ReadState 2 0 15 0", "Read 3 1793 0", "Write 4 1793", "ReadDeviceInfo 5 1793 0 NO_NAME_DEVICE",
    };
    EXPECT_EQ(client.Lines(), expected);
    for (const OvmAddr& source : client.Sources())
        EXPECT_EQ(std::memcmp(&source, &to, sizeof to), 0);
    router.WaitIdle();
    client.Close();
    server.Close();
    EXPECT_EQ(router.MessageLedger().LiveCount(), 0u);
}

// A message nobody takes is freed and recorded; a command nobody handles is answered 11.
TEST_F(ObjPort, UnknownTargetsAndCommands)
{
    NrpTest::CObjDevicePort<NrpTest::CConfirmedDevice> client(0, "Client");
    ASSERT_EQ(client.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    // The net id is the router's own but no port 4444 is registered, so the message is dropped
    // with no answer: the traffic stays at one entry.
    OvmAddr nowhere{router.LocalNetId(), 4444};
    client.ReadStateRequest(&nowhere, 1);
    router.WaitIdle();
    std::vector<CRtRouter::Delivery> traffic = router.Traffic();
    ASSERT_EQ(traffic.size(), 1u);
    EXPECT_FALSE(traffic[0].delivered);

    NrpTest::CObjDevicePort<> server(852, "Server");
    ASSERT_EQ(server.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    OvmHeader* odd = client.AllocMessage(32);
    OvmAddr to;
    server.GetOwnAddr(&to);
    // Header only, so 32 bytes and a data length of 0. The fields after the target are the invoke
    // id 77, the error and the flags.
    client.FillHeader(odd, 999, 0, to, 77, 0, 0);
    client.Send(odd);
    router.WaitIdle();
    traffic = router.Traffic();
    // One entry for the lost request, one for command 999 and one for its answer. A reply to the
    // answer would make a fourth.
    ASSERT_EQ(traffic.size(), 3u);
    EXPECT_TRUE(traffic[1].delivered);
    EXPECT_EQ(traffic[2].header.errorCode, 11u);
    EXPECT_EQ(traffic[2].header.invokeId, 77u);
    EXPECT_EQ(traffic[2].header.target.port, client.GetOwnPort());
    EXPECT_TRUE(traffic[2].delivered) << "and the answer with 11 is not answered again";
    client.Close();
    server.Close();
}
}  // namespace
