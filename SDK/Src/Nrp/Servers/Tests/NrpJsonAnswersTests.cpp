// What a request object resolves to and answers: methods with their parameters, properties with
// getter and setter, property members inside a value, the cases that do not resolve, read-only
// symbols and the information object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "NrpJsonTestServer.h"

using namespace NrpTest;

namespace
{
struct Motor
{
    void* const* functions;
    int32_t v;
    int32_t x;
    int32_t s;
    uint8_t rest[44];
};
static_assert(sizeof(Motor) == 64, "a motor fills its variable");

struct Big16
{
    int64_t a;
    int64_t b;
};

struct Calls
{
    int inc = 0, add = 0, split = 0, getX = 0, setX = 0, setS = 0, getBig = 0;
} calls;

extern "C"
{
__attribute__((ms_abi)) void JsonMotorInc(Motor*, int32_t* v)
{
    ++calls.inc;
    *v += 1;
}
__attribute__((ms_abi)) int32_t JsonMotorAdd(Motor* self, int32_t a, int32_t b)
{
    ++calls.add;
    return a + b + self->v;
}
__attribute__((ms_abi)) void JsonMotorSplit(Motor*, int32_t* out)
{
    ++calls.split;
    *out = -9;
}
__attribute__((ms_abi)) int32_t JsonMotorGetX(Motor* self)
{
    ++calls.getX;
    return self->x;
}
__attribute__((ms_abi)) void JsonMotorSetX(Motor* self, int32_t v)
{
    ++calls.setX;
    self->x = v;
}
__attribute__((ms_abi)) void JsonMotorSetS(Motor* self, int32_t v)
{
    ++calls.setS;
    self->s = v;
}
__attribute__((ms_abi)) Big16 JsonMotorGetBig(Motor* self)
{
    ++calls.getBig;
    return Big16{self->x, -1};
}
__attribute__((ms_abi)) void JsonMotorNothing(Motor*) {}
}

void* const MotorFunctions[11] = {
    reinterpret_cast<void*>(&JsonMotorNothing), reinterpret_cast<void*>(&JsonMotorNothing), reinterpret_cast<void*>(&JsonMotorNothing),
    reinterpret_cast<void*>(&JsonMotorInc),     reinterpret_cast<void*>(&JsonMotorAdd),     reinterpret_cast<void*>(&JsonMotorSplit),
    reinterpret_cast<void*>(&JsonMotorNothing), reinterpret_cast<void*>(&JsonMotorGetX),    reinterpret_cast<void*>(&JsonMotorSetX),
    reinterpret_cast<void*>(&JsonMotorSetS),    reinterpret_cast<void*>(&JsonMotorGetBig),
};

TableImage MotorTable()
{
    TypeSpec motor = Struct("FB_Motor", 64,
                            {Member("v", "DINT", 8, 4, 3), Member("X", "T_Speed", 0, 4, 3, 0x40),
                             Member("Big", "T_Big16", 0, 16, 65, 0x40), Member("Nope", "DINT", 0, 4, 3, 0x40),
                             Member("OnlyS", "DINT", 0, 4, 3, 0x40)});
    MethodSpec add = Method("Add", 4, 4, "DINT", {Param("a", "DINT", 4, 0x1, 3), Param("b", "DINT", 4, 0x1, 3)});
    add.returnTypeId = 3;
    MethodSpec getX = Method("__getX", 7, 4, "T_Speed");
    getX.returnTypeId = 3;
    MethodSpec getBig = Method("__getBig", 10, 16, "T_Big16", {}, 0x2);
    motor.methods = {Method("Inc", 3, 0, "", {Param("v", "DINT", 4, 0x1 | 0x2 | 0x4, 3)}),
                     add,
                     Method("Split", 5, 0, "", {Param("out", "DINT", 4, 0x2 | 0x4, 3)}),
                     Method("Huge", 6, 0, "", {Param("p1", "DINT", 0xFFFFFFFF, 0x1, 3), Param("p2", "DINT", 2, 0x1)}),
                     getX,
                     Method("__setX", 8, 0, "", {Param("v", "DINT", 4, 0x1, 3)}),
                     Method("__setOnlyS", 9, 0, "", {Param("v", "DINT", 4, 0x1, 3)}),
                     getBig,
                     Method("Far", 11, 0, "")};
    SymbolSpec readOnly = Symbol("MAIN.ro", "FB_Motor", 64, 64, 0x4040, NRP_SYMF_READONLY);
    return WriteTable({Symbol("MAIN.fb", "FB_Motor", 0, 64), readOnly, Symbol("MAIN.pp", "POINTER TO DINT", 128, 8),
                       Symbol("MAIN.target", "DINT", 136, 4)},
                      {motor, Alias("DINT", "", 4, 3), Alias("T_Speed", "DINT", 4, 3), Alias("T_Big16", "", 16, 65),
                       Alias("POINTER TO DINT", "DINT", 8, 3)});
}

// A server that can be made to hand out a chosen handle for any path.
class CHandleServer : public CJsonTestServer
{
public:
    uint32_t craftedHandle = 0;
    uint32_t NrpGetHandleByName(const char* path, uint32_t length, uint32_t* result, NrpSymbolData* table,
                                NrpHandleEntry* reuse, uint32_t noSharing, uint32_t selector) override
    {
        if (craftedHandle != 0)
            return craftedHandle;
        return CJsonTestServer::NrpGetHandleByName(path, length, result, table, reuse, noSharing, selector);
    }
};

class JsonAnswers : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Install(MotorTable()));
        server.AddArea(0x4040, memory, sizeof memory);
        for (Motor* m : {Fb(), Ro()})
        {
            m->functions = MotorFunctions;
            m->v = 5;
            m->x = 12;
            server.RegisterObject(m, 11);
        }
        calls = Calls{};
        server.ClearRecords();
        server.lockCalls = server.unlockCalls = 0;
    }

    Motor* Fb() { return reinterpret_cast<Motor*>(memory); }
    Motor* Ro() { return reinterpret_cast<Motor*>(memory + 64); }
    JsonReply Ask(const std::string& request) { return AskInPlace(server, request); }

    alignas(16) uint8_t memory[160] = {};
    CHandleServer server;
};

TEST_F(JsonAnswers, MethodsAnswerTheirReturnValueAndOutputs)
{
    // The request's parameters are not echoed; inputs only answer no parameter object.
    EXPECT_JSON(R"({"symbol":"MAIN.fb#Add","value":8})", Ask(R"({"symbol":"MAIN.fb#Add","parameter":{"a":1,"b":2}})").json);
    EXPECT_EQ(calls.add, 1);
    // An in-out parameter answers from its input place; an output-only one from its output.
    EXPECT_JSON(R"({"symbol":"MAIN.fb#Inc","parameter":{"v":42}})",
                Ask(R"({"symbol":"MAIN.fb#Inc","parameter":{"v":41}})").json);
    EXPECT_JSON(R"({"symbol":"MAIN.fb#Split","parameter":{"out":-9}})", Ask(R"({"symbol":"MAIN.fb#Split"})").json);
    // One input missing: no call.
    EXPECT_JSON(R"({"symbol":"MAIN.fb#Add","error":{"b":"missing"}})",
                Ask(R"({"symbol":"MAIN.fb#Add","parameter":{"a":1}})").json);
    EXPECT_EQ(calls.add, 1);
    // Parameter names are exact; a value for an output-only parameter ends the request.
    EXPECT_JSON(R"({"symbol":"MAIN.fb#Add","error":{"A":"unknown"}})",
                Ask(R"({"symbol":"MAIN.fb#Add","parameter":{"A":1,"b":2}})").json);
    EXPECT_EQ(Ask(R"({"symbol":"MAIN.fb#Split","parameter":{"out":1}})").result, 0x700u);
    EXPECT_EQ(calls.split, 1);
    // Every call under the lock.
    EXPECT_EQ(server.lockCalls, 3u);
    EXPECT_EQ(server.unlockCalls, 3u);
}

TEST_F(JsonAnswers, NoCallWithoutAFunction)
{
    // A slot past the table's size and an object without a table.
    EXPECT_JSON(R"({"symbol":"MAIN.fb#Far"})", Ask(R"({"symbol":"MAIN.fb#Far"})").json);
    server.RegisterObject(Fb(), 4);
    EXPECT_JSON(R"({"symbol":"MAIN.fb#Add"})", Ask(R"({"symbol":"MAIN.fb#Add","parameter":{"a":1,"b":2}})").json);
    EXPECT_EQ(calls.add, 0);
    server.RegisterObject(Fb(), 11);
    Fb()->functions = nullptr;
    EXPECT_JSON(R"({"symbol":"MAIN.fb#Inc"})", Ask(R"({"symbol":"MAIN.fb#Inc","parameter":{"v":1}})").json);
    EXPECT_EQ(calls.inc, 0);
    EXPECT_EQ(server.lockCalls, 0u);
}

TEST_F(JsonAnswers, AFailingCallAnswersNoValue)
{
    // The register call's value array cannot be had: the call fails and answers nothing.
    const std::string request = R"({"symbol":"MAIN.fb#Add","parameter":{"a":1,"b":2}})";
    HcPlatform::CBlockLedger& ledger = HcPlatform::Kernel::PoolLedger();
    const uint64_t first = ledger.CallCount();
    ASSERT_EQ(Ask(request).result, 0u);
    const uint64_t count = ledger.CallCount() - first;
    int answeredWithout = 0;
    for (uint64_t nth = 1; nth <= count; ++nth)
    {
        calls = Calls{};
        HcPlatform::Kernel::FailNthPoolAllocation(nth);
        JsonReply reply = Ask(request);
        HcPlatform::Kernel::FailNthPoolAllocation(0);
        if (reply.result == 0 && reply.json == R"({"symbol":"MAIN.fb#Add"})")
        {
            EXPECT_EQ(calls.add, 0);
            ++answeredWithout;
        }
    }
    EXPECT_GE(answeredWithout, 1);
}

TEST_F(JsonAnswers, ArgumentBytesPast32BitsEndTheRequest)
{
    EXPECT_EQ(Ask(R"({"symbol":"MAIN.fb#Huge"})").result, 0x700u);
}

TEST_F(JsonAnswers, PropertiesGoThroughGetterAndSetter)
{
    EXPECT_JSON(R"({"symbol":"MAIN.fb.X","value":12})", Ask(R"({"symbol":"MAIN.fb.X"})").json);
    EXPECT_JSON(R"({"symbol":"MAIN.fb.X","value":30})", Ask(R"({"symbol":"MAIN.fb.X","value":30})").json);
    EXPECT_EQ(calls.setX, 1);
    EXPECT_EQ(Fb()->x, 30);
    // A write-only property takes the number and answers no value.
    EXPECT_JSON(R"({"symbol":"MAIN.fb.OnlyS"})", Ask(R"({"symbol":"MAIN.fb.OnlyS","value":-4})").json);
    EXPECT_EQ(calls.setS, 1);
    EXPECT_EQ(Fb()->s, -4);
    // Neither getter nor setter: not resolved.
    EXPECT_JSON(R"({"symbol":"MAIN.fb.Nope","error":{"MAIN.fb.Nope":"unknown"}})",
                Ask(R"({"symbol":"MAIN.fb.Nope"})").json);
    // A number that is no integer does not reach the setter.
    EXPECT_EQ(Ask(R"({"symbol":"MAIN.fb.OnlyS","value":1.5})").result, 0u);
    EXPECT_EQ(calls.setS, 1);
}

TEST_F(JsonAnswers, PropertyMembersOfAValue)
{
    // v plainly, X through its getter (under the lock), Big through its unlocked getter into body
    // memory; Nope has no getter, so it is null and the object ends there.
    EXPECT_JSON(R"({"symbol":"MAIN.fb","value":{"v":5,"X":12,"Big":"DAAAAAAAAAD//////////w==","Nope":null}})",
                Ask(R"({"symbol":"MAIN.fb"})").json);
    EXPECT_EQ(calls.getX, 1);
    EXPECT_EQ(calls.getBig, 1);
    EXPECT_EQ(server.lockCalls, 2u);  // the value read and the getter of X
    // No body memory for the large result.
    HcPlatform::CBlockLedger& ledger = HcPlatform::Kernel::PoolLedger();
    bool seen = false;
    for (uint64_t nth = 1; nth < 12 && !seen; ++nth)
    {
        calls = Calls{};
        HcPlatform::Kernel::FailNthPoolAllocation(nth);
        JsonReply reply = Ask(R"({"symbol":"MAIN.fb"})");
        HcPlatform::Kernel::FailNthPoolAllocation(0);
        if (reply.result == 0 && calls.getBig == 0 && calls.getX == 1)
        {
            EXPECT_JSON(R"({"symbol":"MAIN.fb","value":{"v":5,"X":12,"Big":null}})", reply.json);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    (void)ledger;
}

TEST_F(JsonAnswers, AReadOnlySymbolRefusesCallsAndSetters)
{
    EXPECT_EQ(Ask(R"({"symbol":"MAIN.ro#Add","parameter":{"a":1,"b":2}})").result, 0x723u);
    EXPECT_EQ(Ask(R"({"symbol":"MAIN.ro#Inc","parameter":{"v":1}})").result, 0x723u);
    EXPECT_EQ(Ask(R"({"symbol":"MAIN.ro.X","value":1})").result, 0x723u);
    EXPECT_EQ(Ask(R"({"symbol":"MAIN.ro.OnlyS","value":1})").result, 0x723u);
    EXPECT_EQ(calls.add + calls.inc + calls.setX + calls.setS, 0);
    EXPECT_EQ(Ro()->x, 12);
    // Getters and reads stay.
    EXPECT_JSON(R"({"symbol":"MAIN.ro.X","value":12})", Ask(R"({"symbol":"MAIN.ro.X"})").json);
    EXPECT_EQ(Ask(R"({"symbol":"MAIN.ro"})").result, 0u);
    EXPECT_EQ(server.lockDepth, 0);
}

TEST_F(JsonAnswers, PathsThatDoNotResolve)
{
    // A chain through a null pointer, then through one that points somewhere.
    EXPECT_JSON(R"({"symbol":"MAIN.pp^","error":{"MAIN.pp^":"unknown"}})", Ask(R"({"symbol":"MAIN.pp^"})").json);
    int32_t* target = reinterpret_cast<int32_t*>(memory + 136);
    *target = 77;
    std::memcpy(memory + 128, &target, sizeof target);
    EXPECT_JSON(R"({"symbol":"MAIN.pp^","value":77})", Ask(R"({"symbol":"MAIN.pp^"})").json);
    EXPECT_JSON(R"({"symbol":"MAIN.pp^","value":-1})", Ask(R"({"symbol":"MAIN.pp^","value":-1})").json);
    EXPECT_EQ(*target, -1);
    // Handles no path gives: a static index at the count, a dynamic entry no one holds.
    const uint32_t version = uint32_t{server.SymbolVersion()} << 24;
    server.craftedHandle = version | server.StaticHandleCount();
    EXPECT_JSON(R"({"symbol":"x","error":{"x":"unknown"}})", Ask(R"({"symbol":"x"})").json);
    server.craftedHandle = version | NRP_HANDLE_DYNAMIC | 3;
    ASSERT_NE(server.Entry(server.craftedHandle), nullptr);
    EXPECT_EQ(server.Entry(server.craftedHandle)->count, 0u);
    EXPECT_JSON(R"({"symbol":"x","error":{"x":"unknown"}})", Ask(R"({"symbol":"x"})").json);
    server.craftedHandle = version | 1;  // a valid static handle answers
    EXPECT_EQ(Ask(R"({"symbol":"x"})").result, 0u);
}

TEST_F(JsonAnswers, ResolvedHandlesAreGivenBack)
{
    NrpSymbolData* table = server.CurrentTable();
    const uint32_t taken = table->takenCount;
    for (const char* request : {R"({"symbol":"MAIN.fb.v"})", R"({"symbol":"MAIN.fb#Add","parameter":{"a":1,"b":2}})",
                                R"({"symbol":"MAIN.fb.X","value":3})", R"({"symbol":"MAIN.pp^"})",
                                R"({"symbol":"MAIN.fb.none"})"})
    {
        Ask(request);
        EXPECT_EQ(table->takenCount, taken) << request;
    }
    // A handle a client holds is shared and keeps its count.
    const uint32_t held = server.HandleOf("MAIN.fb.v");
    ASSERT_NE(held, 0u);
    EXPECT_EQ(server.Entry(held)->count, 1u);
    Ask(R"({"symbol":"MAIN.fb.v","value":6})");
    EXPECT_EQ(server.Entry(held)->count, 1u);
    EXPECT_EQ(Fb()->v, 6);
    server.NrpReleaseHandle(held, nullptr);
}

TEST_F(JsonAnswers, TheInformationObject)
{
    EXPECT_JSON(R"({"symbol":"MAIN.fb.v","value":5,"info":{"size":4}})",
                Ask(R"({"symbol":"MAIN.fb.v","info":null})").json);
    // A call item has no information of its own; its answer (here: a missing input) comes first.
    EXPECT_JSON(R"({"symbol":"MAIN.fb#Add","error":{"a":"missing"},"info":null})",
                Ask(R"({"symbol":"MAIN.fb#Add","info":null})").json);
    EXPECT_JSON(R"({"info":null})", Ask(R"({"info":null})").json);
}
}  // namespace
