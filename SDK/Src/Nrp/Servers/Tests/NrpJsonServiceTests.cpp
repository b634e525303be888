/*
 * Sends JSON requests to a test server and compares the answers as parsed JSON. ExampleTable
 * describes the symbols, and the fixture fills its memory at the same offsets and registers an
 * object there, so a changed offset has to be changed in both places. Both sends a request through
 * the two entry forms and demands equal answers, while the method call that is counted goes
 * through one form alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "NrpDeclaredTable.h"
#include "NrpJsonTestServer.h"

using namespace NrpTest;

namespace
{
// The layout has to agree with FB_Axis in ExampleTable: the function table pointer takes bytes 0
// to 7, pos lies at offset 8, and 8 + 8 + 48 gives the declared size of 64.
struct Axis
{
    void* const* functions;
    double pos;
    uint8_t rest[48];
};

int moveCalls = 0;
double moveTarget = 0;
extern "C" __attribute__((ms_abi)) bool JsonAxisMoveTo(Axis* self, double target)
{
    ++moveCalls;
    moveTarget = target;
    self->pos = target;
    return true;
}
extern "C" __attribute__((ms_abi)) void JsonAxisUnused(Axis*) {}

// MoveTo stands at index 3, the number ExampleTable gives the method; the other places hold a
// function that does nothing.
void* const AxisFunctions[4] = {reinterpret_cast<void*>(&JsonAxisUnused), reinterpret_cast<void*>(&JsonAxisUnused),
                                reinterpret_cast<void*>(&JsonAxisUnused), reinterpret_cast<void*>(&JsonAxisMoveTo)};

SymbolSpec Typed(const std::string& name, const std::string& type, uint32_t offset, uint32_t size, uint32_t dataType)
{
    SymbolSpec symbol = Symbol(name, type, offset, size);
    symbol.dataType = dataType;
    return symbol;
}

TypeSpec WithEnums(TypeSpec type, std::vector<EnumSpec> enums)
{
    type.enums = std::move(enums);
    return type;
}

// The program of the service's worked examples.
TableImage ExampleTable()
{
    TypeSpec point = Struct("ST_Point", 16, {Member("x", "LREAL", 0, 8, 5), Member("y", "LREAL", 8, 8, 5)});
    TypeSpec axis = Struct("FB_Axis", 64, {Member("pos", "LREAL", 8, 8, 5)});
    MethodSpec move = Method("MoveTo", 3, 1, "BOOL", {Param("target", "LREAL", 8, 0x1, 5)});
    move.returnTypeId = 33;
    axis.methods = {move};
    return WriteTable({Typed("Prog.counter", "INT", 0, 2, 2), Typed("Prog.mode", "E_Mode", 2, 2, 2),
                       Symbol("Prog.pt", "ST_Point", 8, 16), Typed("Prog.a", "INT", 24, 2, 2),
                       Typed("Prog.b", "INT", 26, 2, 2), Symbol("Prog.axis", "FB_Axis", 64, 64)},
                      {point, axis, Alias("INT", "", 2, 2), Alias("LREAL", "", 8, 5), Alias("BOOL", "", 1, 33),
                       WithEnums(Alias("E_Mode", "INT", 2, 2), {{"Idle", 0}, {"Running", 2}})});
}

class JsonExamples : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Install(ExampleTable()));
        server.AddArea(0x4040, memory, sizeof memory);
        Set<int16_t>(0, 42);
        Set<int16_t>(2, 2);
        Set<int16_t>(24, 1);
        Set<int16_t>(26, 2);
        axis = reinterpret_cast<Axis*>(memory + 64);
        axis->functions = AxisFunctions;
        server.RegisterObject(axis, 4);
        moveCalls = 0;
    }

    template <typename T>
    void Set(size_t offset, T value)
    {
        PutValue(memory, offset, value);
    }
    template <typename T>
    T Get(size_t offset) const
    {
        return GetValue<T>(memory, offset);
    }

    // In place and by copying: the same answer.
    std::string Both(const std::string& request)
    {
        // The in-place form gets its own copy of the text, so the request is still whole for the
        // copying form. That form runs it twice, once for the length and once for the text, so a
        // request given here is carried out three times and must bear repeating.
        JsonReply inPlace = AskInPlace(server, request);
        JsonReply copying = AskCopying(server, request);
        EXPECT_EQ(inPlace.result, 0u) << request;
        EXPECT_EQ(copying.result, 0u) << request;
        EXPECT_EQ(inPlace.json, copying.json) << request;
        return inPlace.json;
    }

    // Declared before server, so that the server is destroyed while the memory it was given still
    // exists.
    alignas(16) uint8_t memory[256] = {};
    Axis* axis = nullptr;
    CJsonTestServer server;
};

TEST_F(JsonExamples, TheWorkedExamples)
{
    struct Case
    {
        const char* request;
        const char* answer;
    };
    // An unknown symbol or a wrong parameter is reported inside the answer while the result stays
    // 0, which Both checks.
    const Case cases[] = {
        {R"({"symbol":"Prog.counter"})", R"({"symbol":"Prog.counter","value":42})"},
        {R"({"symbol":"Prog.mode"})", R"({"symbol":"Prog.mode","value":2,"enum":"Running"})"},
        {R"({"symbol":"Prog.counter","datatype":null,"info":null})",
         R"({"symbol":"Prog.counter","value":42,"datatype":"INT","info":{"size":2}})"},
        {R"({"symbol":"Prog.nothing"})", R"({"symbol":"Prog.nothing","error":{"Prog.nothing":"unknown"}})"},
        {R"({"datatype":"ST_Point"})",
         R"({"datatype":{"name":"ST_Point","items":[{"name":"x","type":"LREAL","offs":0,"size":8},)"
         R"({"name":"y","type":"LREAL","offs":8,"size":8}],"size":16}})"},
        {R"([{"symbol":"Prog.a"},{"symbol":"Prog.b"}])",
         R"([{"symbol":"Prog.a","value":1},{"symbol":"Prog.b","value":2}])"},
        {R"({"note":"x","symbol":"Prog.a"})", R"({"note":"x","symbol":"Prog.a","value":1})"},
        {R"({"symbol":"Prog.axis#MoveTo","parameter":{}})",
         R"({"symbol":"Prog.axis#MoveTo","error":{"target":"missing"}})"},
        {R"({"symbol":"Prog.axis#MoveTo","parameter":{"speed":1}})",
         R"({"symbol":"Prog.axis#MoveTo","error":{"speed":"unknown"}})"},
    };
    for (const Case& c : cases)
        EXPECT_JSON(c.answer, Both(c.request)) << c.request;
    // Neither the missing nor the unknown parameter let the call through.
    EXPECT_EQ(moveCalls, 0);
}

TEST_F(JsonExamples, StoresComeBeforeTheValueIsRead)
{
    EXPECT_JSON(R"({"symbol":"Prog.counter","value":7})", Both(R"({"symbol":"Prog.counter","value":7})"));
    EXPECT_EQ(Get<int16_t>(0), 7);
    // y of Prog.pt lies at 8 + 8 = 16. The request below names x alone, so y must keep its 3.25
    // and still appear in the answer.
    Set<double>(16, 3.25);
    EXPECT_JSON(R"({"symbol":"Prog.pt","value":{"x":1.5,"y":3.25}})", Both(R"({"symbol":"Prog.pt","value":{"x":1.5}})"));
    EXPECT_EQ(Get<double>(8), 1.5);
    EXPECT_EQ(Get<double>(16), 3.25);
}

TEST_F(JsonExamples, AMethodIsCalledWithItsParameters)
{
    // Asked once and in place, because the copying form would send the request twice and spoil the
    // count.
    JsonReply reply = AskInPlace(server, R"({"symbol":"Prog.axis#MoveTo","parameter":{"target":100.0}})");
    ASSERT_EQ(reply.result, 0u);
    EXPECT_JSON(R"({"symbol":"Prog.axis#MoveTo","value":true})", reply.json);
    EXPECT_EQ(moveCalls, 1);
    EXPECT_EQ(moveTarget, 100.0);
    EXPECT_EQ(axis->pos, 100.0);
    EXPECT_EQ(server.lockCalls, 1u);
}

TEST_F(JsonExamples, AnArrayThatIsNoValueFails)
{
    // A plain text under an unknown key is echoed in the worked examples; an array there fails the
    // whole request, and AskInPlace checks that nothing was sent.
    EXPECT_EQ(AskInPlace(server, R"({"hello":[1,2],"symbol":"Prog.a"})").result, 0x700u);
    EXPECT_EQ(AskCopying(server, R"({"hello":[1,2],"symbol":"Prog.a"})").result, 0x700u);
}

TEST(JsonService, TheSymbolList)
{
    CJsonTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({Symbol("Prog.mode", "E_Mode", 2, 2), Symbol("Prog.counter", "INT", 0, 2)},
                                          {Alias("INT", "", 2, 2), Alias("E_Mode", "INT", 2, 2)})));
    EXPECT_JSON(R"({"symbols":[{"symbol":"Prog.counter","datatype":"INT"},{"symbol":"Prog.mode","datatype":"E_Mode"}]})",
                AskInPlace(server, R"({"symbols":null})").json);
    // Without a table the list is empty, not an error.
    CJsonTestServer empty;
    EXPECT_JSON(R"({"symbols":[]})", AskInPlace(empty, R"({"symbols":null})").json);
}
}  // namespace
