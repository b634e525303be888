// Path texts written back from handles: every form of path a handle can be parsed from comes back
// as the same text; the texts of addresses; array index arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NrpTestServer.h"
#include "NrpTestTables.h"

using namespace NrpTest;

namespace
{
// PlantTable, and beside it a union, a range, methods, a property and notification pairs.
TableImage TextTable()
{
    TypeSpec point = Struct("ST_Point", 8, {Member("x", "DINT", 0, 4, 3), Member("y", "DINT", 4, 4, 3)});
    TypeSpec own = Member("own", "INT", 18, 4, 2);
    own.dims = {{1, 2}};
    TypeSpec bit = Member("b3", "BOOL", 23 * 8 + 3, 1, 33, 0x20);
    TypeSpec ref = Member("r", "REFERENCE TO ST_Point", 32, 8, 65, 0x4);
    TypeSpec data = Struct("ST_Data", 64,
                           {Member("a", "INT", 0, 2, 2), Member("pt", "ST_Point", 4, 8), Member("arr", "ARRAY [1..3] OF INT", 12, 6),
                            own, Member("flags", "BYTE", 22, 1, 17), bit, Member("p", "POINTER TO ST_Point", 24, 8), ref,
                            Member("rows", "ARRAY [0..2] OF ARRAY [0..3] OF INT", 40, 24)});
    TypeSpec onion = Struct("U_Value", 4, {Member("i", "DINT", 0, 4, 3), Member("r", "REAL", 0, 4, 4),
                                           Member("w", "WORD", 0, 2, 18)});
    TypeSpec fb = Struct("FB_T", 16, {Member("v", "DINT", 0, 4, 3), Member("P", "DINT", 0, 4, 3, 0x40),
                                      Member("inner", "FB_In", 8, 8)});
    fb.methods = {Method("M", 3), Method("A", 4, 0, "", {Param("a", "INT", 2)}),
                  Method("B", 5, 4, "DINT", {Param("out", "DINT", 4, 0x2)}), Method("__getP", 6, 4, "DINT")};
    TypeSpec in = Struct("FB_In", 8, {Member("k", "DINT", 0, 4, 3), Member("m", "DINT", 4, 4, 3)});
    in.methods = {Method("Go", 3)};
    std::vector<TypeSpec> types = {
        point,
        data,
        onion,
        fb,
        in,
        Array("ARRAY [1..3] OF INT", "INT", 6, {{1, 3}}),
        Array("ARRAY [0..9] OF INT", "INT", 20, {{0, 10}}),
        Array("ARRAY [0..2] OF ARRAY [0..3] OF INT", "INT", 24, {{0, 3}, {0, 4}}),
        Array("ARRAY [0..3] OF INT", "INT", 8, {{0, 4}}),
        Array("ARRAY [-2..2] OF ST_Point", "ST_Point", 40, {{-2, 5}}),
        Alias("POINTER TO ST_Point", "ST_Point", 8, 0),
        Alias("REFERENCE TO ST_Point", "ST_Point", 8, 0),
    };
    std::vector<SymbolSpec> symbols = {
        Symbol("MAIN.data", "ST_Data", 0, 64),
        Symbol("MAIN.x", "INT", 100, 2),
        Symbol("MAIN.pt", "ST_Point", 104, 8),
        Symbol("MAIN.arr", "ARRAY [0..9] OF INT", 112, 20),
        Symbol("MAIN.ref", "REFERENCE TO ST_Point", 136, 8, 0x4040, 0x4),
        Symbol("MAIN.ptr", "POINTER TO ST_Point", 144, 8),
        Symbol("MAIN.rows", "ARRAY [0..2] OF ARRAY [0..3] OF INT", 152, 24),
        Symbol("MAIN.one", "ARRAY [1..3] OF INT", 176, 6),
        Symbol("MAIN.u", "U_Value", 184, 4),
        Symbol("MAIN.fb", "FB_T", 192, 16),
        Symbol("MAIN.pts", "ARRAY [-2..2] OF ST_Point", 208, 40),
        Symbol("G.bytes", "ST_Data", 0, 64, 0x4020),
    };
    return WriteTable(symbols, types);
}

class PathTexts : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.Install(TextTable())); }

    // The text written back with a buffer one longer than the path, as the online change asks.
    std::string Text(uint32_t handle, uint32_t capacity = 0)
    {
        NrpHandleEntry* e = server.Entry(handle);
        if (e == nullptr)
            return "<no entry>";
        std::vector<char> buffer(capacity != 0 ? capacity : e->pathLength + 1, '#');
        const uint32_t n = server.NrpHandleToName(e, buffer.data(), uint32_t(buffer.size()), nullptr);
        if (capacity == 512)
        {
            EXPECT_EQ(n, server.NrpHandleToName(e, nullptr, 0, nullptr)) << "the length alone";
        }
        return std::string(buffer.data(), n);
    }

    CNrpTestServer server;
};

TEST_F(PathTexts, EveryDynamicHandleGivesItsPathBack)
{
    const char* paths[] = {
        "MAIN.data.a",       "MAIN.data.pt",       "MAIN.data.pt.y",     "MAIN.data.arr[2]",  "MAIN.data.arr",
        "MAIN.data.own[2]",  "MAIN.data.b3",       "MAIN.data.p^",       "MAIN.data.p^.y",    "MAIN.data.r.x",
        "MAIN.data.rows[1,2]", "MAIN.data.rows[2]", "MAIN.pt.x",         "MAIN.arr[0]",       "MAIN.arr[9]",
        "MAIN.arr[2-4]",     "MAIN.arr[0-9]",      "MAIN.ref.y",         "MAIN.ptr^",         "MAIN.ptr^.x",
        "MAIN.rows[1]",      "MAIN.rows[2,3]",     "MAIN.one[1]",        "MAIN.one[3]",       "MAIN.u.i",
        "MAIN.u.r",          "MAIN.u.w",           "MAIN.fb.v",          "MAIN.fb.P",         "MAIN.fb#M",
        "MAIN.fb.inner#Go",  "MAIN.fb.inner.m",    "MAIN.fb#A(0102)",    "MAIN.fb#A(0102)#B", "MAIN.pts[-2].y",
        "MAIN.pts[2]",       "MAIN.pts[-1-1]",     "G.bytes.b3",         "G.bytes.pt.x",
    };
    for (const char* path : paths)
    {
        uint32_t code = 0;
        const uint32_t h = server.HandleOf(path, &code);
        ASSERT_NE(h, 0u) << path << " " << std::hex << code;
        ASSERT_TRUE(NrpIsDynamicHandle(h)) << path;
        EXPECT_EQ(Text(h), path);
        if (std::string(path) != "MAIN.rows[1]" && std::string(path) != "MAIN.data.rows[2]")
        {
            EXPECT_EQ(Text(h, 512), path) << "with room to spare";
        }
    }
}

TEST_F(PathTexts, PartialIndicesRangesAndCuts)
{
    // A partial index is closed only where the buffer says the path ends; with more room the
    // row reads as the range of its elements, cut to the path's length.
    const uint32_t row = server.HandleOf("MAIN.rows[1]");
    EXPECT_EQ(Text(row), "MAIN.rows[1]");
    EXPECT_EQ(Text(row, 512), "MAIN.rows[1,");
    // A range of one element is a single index.
    EXPECT_EQ(Text(server.HandleOf("MAIN.arr[3-3]")), "MAIN.arr[3]");
    // A pair's suffix that does not fit is left out; the text before it stays.
    const uint32_t pair = server.HandleOf("MAIN.fb#A(0102)#B");
    EXPECT_EQ(Text(pair, 15), "MAIN.fb");
    // A buffer shorter than the symbol name gives nothing.
    EXPECT_EQ(Text(pair, 7), "");
    // Letter case of the path is the table's.
    const uint32_t lower = server.HandleOf("main.PT.X");
    EXPECT_EQ(Text(lower), "MAIN.pt.x");
}

TEST_F(PathTexts, AddressesAreNamedByTheSymbolThatHoldsThem)
{
    char buffer[64] = {};
    struct
    {
        uint32_t group, offset, size;
        const char* name;
    } cases[] = {
        {0x4040, 100, 2, "MAIN.x"},       {0, 104, 8, "MAIN.pt"},           {0x4040, 108, 4, "MAIN.pt.y"},
        {0x4040, 116, 2, "MAIN.arr[2]"},  {0x4040, 16, 2, "MAIN.data.arr[3]"}, {0x4040, 214, 2, "MAIN.pts[-2].y"},
        {0x4020, 4, 4, "G.bytes.pt.x"},   {0x4040, 5000, 1, ""},
    };
    for (const auto& c : cases)
    {
        const uint32_t n = server.NrpNameByAddress(c.group, c.offset, c.size, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n), c.name) << c.offset;
    }
}

TEST(PathTextIndices, LinearPositionsAndIndicesConvertBothWays)
{
    CNrpTestServer server;
    const NrpArrayInfo dims[2] = {{1, 3}, {-1, 4}};
    uint32_t indices[2] = {};
    EXPECT_EQ(server.NrpIndicesFromLinear(6, 2, 12, dims, indices), 1u);
    EXPECT_EQ(indices[0], 2u);
    EXPECT_EQ(int32_t(indices[1]), 1);
    EXPECT_EQ(server.NrpIndicesFromLinear(12, 2, 12, dims, indices), 0u);
    const uint32_t zeroBased[2] = {1, 2};
    uint32_t step = 2;
    uint32_t offset = 0;
    EXPECT_EQ(server.NrpLinearFromIndices(2, step, dims, zeroBased, offset), 1u);
    EXPECT_EQ(offset, 12u);
    EXPECT_EQ(step, 24u);
    const uint32_t outside[2] = {3, 0};
    EXPECT_EQ(server.NrpLinearFromIndices(2, step, dims, outside, offset), 0u);
    // A zero count is never a divisor.
    const NrpArrayInfo open[1] = {{0, 0}};
    EXPECT_EQ(server.NrpIndicesFromLinear(0, 1, 4, open, indices), 0u);
}
}  // namespace
