// Online change: a table that replaces the current one keeps the handles of what survives, makes
// the rest inactive, and symbol data added, removed and replaced at run time do the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NrpTestServer.h"

using namespace NrpTest;

namespace
{
constexpr uint32_t PLC = 0x4040;

TypeSpec PairType(uint32_t ySize)
{
    return Struct("ST_S", 4 + ySize, {Member("x", "DINT", 0, 4, 3), Member("y", ySize == 4 ? "DINT" : "LINT", 4, ySize)});
}

// The program before the change.
TableImage Before()
{
    return WriteTable({Symbol("MAIN.a", "INT", 0, 2), Symbol("MAIN.st", "ST_S", 8, 8),
                       Symbol("MAIN.arr", "ARRAY [0..9] OF INT", 16, 20), Symbol("MAIN.old", "ST_S", 40, 8),
                       Symbol("MAIN.q", "ST_Q", 48, 2), Symbol("MAIN.ptr", "POINTER TO ST_S", 56, 8)},
                      {PairType(4), Struct("ST_Q", 2, {Member("z", "INT", 0, 2, 2)}),
                       Array("ARRAY [0..9] OF INT", "INT", 20, {{0, 10}}), Alias("POINTER TO ST_S", "ST_S", 8, 0)});
}

// After it: ST_S.y grew, MAIN.old is now MAIN.renamed, MAIN.q.z is a symbol of its own, MAIN.b is new.
TableImage After()
{
    return WriteTable({Symbol("MAIN.a", "INT", 0, 2), Symbol("MAIN.st", "ST_S", 8, 12),
                       Symbol("MAIN.arr", "ARRAY [0..9] OF INT", 20, 20), Symbol("MAIN.renamed", "ST_S", 40, 12),
                       Symbol("MAIN.q.z", "INT", 52, 2), Symbol("MAIN.ptr", "POINTER TO ST_S", 56, 8),
                       Symbol("MAIN.b", "DINT", 64, 4)},
                      {PairType(8), Array("ARRAY [0..9] OF INT", "INT", 20, {{0, 10}}),
                       Alias("POINTER TO ST_S", "ST_S", 8, 0)});
}

HeaderSpec OnlineChange()
{
    HeaderSpec h;
    h.flags = NRP_HEADER_ONLINE_CHANGE;
    return h;
}

// Symbol data as a component adds it: the head, then both areas.
std::vector<uint8_t> Added(const TableImage& image)
{
    NrpAddedSymbolData head{image.symbolCount, uint32_t(image.symbols.size()), image.typeCount,
                            uint32_t(image.types.size()), {}};
    std::vector<uint8_t> data(sizeof head);
    std::memcpy(data.data(), &head, sizeof head);
    data.insert(data.end(), image.symbols.begin(), image.symbols.end());
    data.insert(data.end(), image.types.begin(), image.types.end());
    return data;
}
const NrpAddedSymbolData* AsAdded(const std::vector<uint8_t>& data)
{
    return reinterpret_cast<const NrpAddedSymbolData*>(data.data());
}

class OnlineChangeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        server.AddArea(PLC, memory, sizeof memory);
        ASSERT_TRUE(server.Install(Before()));
    }
    uint32_t ReadDint(uint32_t handle, int32_t& value)
    {
        uint32_t length = 4;
        return server.NrpReadValue(0xF005, handle, &length, &value);
    }
    uint32_t Handle(const std::string& path)
    {
        uint32_t code = 0;
        const uint32_t h = server.HandleOf(path, &code);
        EXPECT_NE(h, 0u) << path << " " << std::hex << code;
        return h;
    }

    alignas(8) uint8_t memory[256] = {};
    CNrpTestServer server;
};

TEST_F(OnlineChangeTest, SurvivingHandlesKeepTheirValuesAndTheRestTurnInactive)
{
    const uint32_t a = Handle("MAIN.a");
    const uint32_t st = Handle("MAIN.st");
    const uint32_t old = Handle("MAIN.old");
    const uint32_t x = Handle("MAIN.st.x");
    const uint32_t y = Handle("MAIN.st.y");
    const uint32_t element = Handle("MAIN.arr[3]");
    ASSERT_EQ(Handle("MAIN.arr[3]"), element);  // shared: count 2
    const uint32_t oldX = Handle("MAIN.old.x");
    const uint32_t z = Handle("MAIN.q.z");
    const uint32_t deref = Handle("MAIN.ptr^.x");
    const uint32_t statics = server.StaticHandleCount();
    server.ClearRecords();

    ASSERT_TRUE(server.Install(After(), OnlineChange()));
    EXPECT_EQ(server.SymbolVersion(), 1u);
    // Static handles follow the names: MAIN.renamed, MAIN.q.z and MAIN.b are new ones.
    EXPECT_EQ(server.HandleOf("MAIN.a"), a);
    EXPECT_EQ(server.HandleOf("MAIN.st"), st);
    EXPECT_EQ(server.HandleOf("MAIN.b") & NRP_HANDLE_STATIC_MASK, statics);  // new ones in index order
    EXPECT_EQ(server.HandleOf("MAIN.renamed") & NRP_HANDLE_STATIC_MASK, statics + 2);
    EXPECT_EQ(server.StaticHandleCount(), statics + 3);
    int32_t value = 0;
    EXPECT_EQ(ReadDint(old, value), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    // Dynamic handles whose item survived with its size: same value, same count, new address.
    std::memcpy(memory + 8, "\x11\x22\x33\x44", 4);
    EXPECT_EQ(ReadDint(x, value), 0u);
    EXPECT_EQ(value, 0x44332211);
    ASSERT_NE(server.Entry(element), nullptr);
    EXPECT_EQ(server.Entry(element)->count, 2u);
    EXPECT_EQ(server.Entry(element)->offset, 26u);  // MAIN.arr moved to 20
    EXPECT_EQ(ReadDint(deref, value), 0u + uint32_t(NRPERR_NOT_PERMITTED));  // a null pointer, but resolved
    // The member whose size changed, the member of the renamed symbol, the one now static.
    for (uint32_t h : {y, oldX, z})
    {
        EXPECT_EQ(ReadDint(h, value), uint32_t(NRPERR_SYMBOL_NOT_ACTIVE)) << std::hex << h;
        EXPECT_EQ(server.NrpWriteByHandle(0xF005, h, 4, &value), uint32_t(NRPERR_SYMBOL_NOT_ACTIVE));
    }
    EXPECT_EQ(server.InactiveHandleCount(), 3u);
    EXPECT_EQ(server.LogTexts(),
              (std::vector<std::string>{
                  "CNrpWatchServerR0::NrpSymbolDownload2 (Online Change) Symbol 'MAIN.old.x' removed",
                  "CNrpWatchServerR0::NrpSymbolDownload2 (Online Change) Symbol 'MAIN.q.z' changed from dynamic to static"}));
    for (const LogLine& line : server.logs)
        EXPECT_EQ(line.severity, 18u);
    // A new handle of the grown member is a new one.
    EXPECT_NE(Handle("MAIN.st.y"), y);

    // Another online change carries the inactive handles again; releasing one ends it.
    EXPECT_EQ(server.NrpReleaseHandle(y, nullptr), 0u);
    EXPECT_EQ(server.InactiveHandleCount(), 2u);
    ASSERT_TRUE(server.Install(After(), OnlineChange()));
    EXPECT_EQ(server.InactiveHandleCount(), 2u);
    EXPECT_EQ(ReadDint(oldX, value), uint32_t(NRPERR_SYMBOL_NOT_ACTIVE));
    EXPECT_EQ(ReadDint(x, value), 0u);
    EXPECT_EQ(server.NrpReleaseHandle(oldX, nullptr), 0u);
    EXPECT_EQ(server.NrpReleaseHandle(oldX, nullptr), uint32_t(NRPERR_INVALID_OFFSET));
    EXPECT_EQ(server.InactiveHandleCount(), 1u);

    // A full download drops them all.
    ASSERT_TRUE(server.Install(After()));
    EXPECT_EQ(server.SymbolVersion(), 2u);
    EXPECT_EQ(server.InactiveHandleCount(), 0u);
    EXPECT_EQ(ReadDint(x, value), uint32_t(NRPERR_SYMBOL_VERSION_INVALID));
}

TEST_F(OnlineChangeTest, WithoutALoggerTheHandlesGoTheSameWay)
{
    const uint32_t oldX = Handle("MAIN.old.x");
    const uint32_t x = Handle("MAIN.st.x");
    server.hasLogger = false;
    ASSERT_TRUE(server.Install(After(), OnlineChange()));
    int32_t value = 0;
    EXPECT_EQ(ReadDint(oldX, value), uint32_t(NRPERR_SYMBOL_NOT_ACTIVE));
    EXPECT_EQ(ReadDint(x, value), 0u);
    EXPECT_TRUE(server.logs.empty());
}

// ---- Symbol data added at run time ----------------------------------------------------------------

TableImage AddedProgram(uint32_t pointSize)
{
    return WriteTable({Symbol("ADD.p", "ST_P", 128, pointSize), Symbol("ADD.v", "DINT", 144, 4)},
                      {Struct("ST_P", pointSize, {Member("u", "DINT", 0, 4, 3), Member("w", "DINT", 4, pointSize - 4, 3)})});
}

TEST(AddedSymbolData, AddedSymbolsJoinAndLeaveWithTheirHandles)
{
    alignas(8) uint8_t memory[256] = {};
    CNrpTestServer server;
    server.AddArea(PLC, memory, sizeof memory);
    // Nothing installed: Perform refuses, Add first installs an empty table.
    const std::vector<uint8_t> added = Added(AddedProgram(8));
    EXPECT_EQ(uint32_t(server.PerformSymbolOnlineChange(AsAdded(added), nullptr)), 0x98110718u);
    ASSERT_EQ(server.AddSymbolData(AsAdded(added)), 0u);
    EXPECT_EQ(server.SymbolVersion(), 1u);
    EXPECT_EQ(server.CurrentTable()->addedCount, 1u);
    EXPECT_EQ(server.CurrentTable()->dynHandleTotal, 2048u);
    const uint32_t v = server.HandleOf("ADD.v");
    const uint32_t u = server.HandleOf("ADD.p.u");
    ASSERT_NE(v, 0u);
    ASSERT_NE(u, 0u);
    std::memcpy(memory + 128, "\x05\x00\x00\x00", 4);
    int32_t value = 0;
    uint32_t length = 4;
    EXPECT_EQ(server.NrpReadValue(0xF005, u, &length, &value), 0u);
    EXPECT_EQ(value, 5);

    // Data that are not part of the table, and a type that differs from one of the same name.
    const std::vector<uint8_t> stranger = Added(AddedProgram(8));
    EXPECT_EQ(server.RemoveSymbolData(AsAdded(stranger)), 0x9811070Cu);
    NrpSymbolData* table = server.CurrentTable();
    const std::vector<uint8_t> clash = Added(WriteTable({Symbol("ADD.c", "ST_P", 160, 12)},
                                                        {Struct("ST_P", 12, {Member("u", "DINT", 0, 4, 3), Member("w", "DINT", 4, 8, 3)})}));
    server.ClearRecords();
    EXPECT_EQ(server.AddSymbolData(AsAdded(clash)), uint32_t(E_FAIL));
    EXPECT_EQ(server.LogTexts(), std::vector<std::string>{
                                     "CNrpWatchServerR0::PerformSymbolOnlineChange, different data type with same name 'ST_P'"});
    EXPECT_EQ(server.logs.back().severity, 20u);
    EXPECT_EQ(server.CurrentTable(), table);
    EXPECT_EQ(server.NrpReadValue(0xF005, u, &length, &value), 0u);

    // The same type again is dropped as a duplicate.
    const TypeSpec point8 = Struct("ST_P", 8, {Member("u", "DINT", 0, 4, 3), Member("w", "DINT", 4, 4, 3)});
    const std::vector<uint8_t> same = Added(WriteTable({Symbol("ADD.d", "ST_P", 176, 8)}, {point8}));
    ASSERT_EQ(server.AddSymbolData(AsAdded(same)), 0u);
    EXPECT_EQ(server.CurrentTable()->duplicateTypesDropped, 1u);
    EXPECT_EQ(server.CurrentTable()->dataTypeCount, 1u);
    EXPECT_EQ(server.NrpReadValue(0xF005, u, &length, &value), 0u);
    EXPECT_NE(server.HandleOf("ADD.d.w"), 0u);
    ASSERT_EQ(server.RemoveSymbolData(AsAdded(same)), 0u);
    EXPECT_EQ(server.NrpFindSymbol("ADD.d", nullptr, 0), nullptr);

    // Replaced by a program whose ST_P grew: what kept its size keeps its handle, the rest turns
    // inactive, the symbols keep their static handles.
    const uint32_t w = server.HandleOf("ADD.p.w");
    const std::vector<uint8_t> grown = Added(AddedProgram(12));
    ASSERT_EQ(server.ReplaceSymbolData(AsAdded(added), AsAdded(grown)), 0u);
    EXPECT_EQ(server.CurrentTable()->addedCount, 1u);
    EXPECT_EQ(server.HandleOf("ADD.v"), v);
    EXPECT_EQ(server.NrpReadValue(0xF005, u, &length, &value), 0u);
    EXPECT_EQ(server.NrpReadValue(0xF005, w, &length, &value), uint32_t(NRPERR_SYMBOL_NOT_ACTIVE));

    // Removed: its symbols and the handles into them go; once no symbol is left, every handle.
    const std::vector<uint8_t> other = Added(WriteTable({Symbol("OTHER.k", "DINT", 200, 4)}, {}));
    ASSERT_EQ(server.AddSymbolData(AsAdded(other)), 0u);
    server.ClearRecords();
    ASSERT_EQ(server.RemoveSymbolData(AsAdded(grown)), 0u);
    EXPECT_EQ(server.CurrentTable()->addedCount, 1u);
    EXPECT_EQ(server.NrpReadValue(0xF005, u, &length, &value), uint32_t(NRPERR_SYMBOL_NOT_ACTIVE));
    EXPECT_EQ(server.NrpFindSymbol("ADD.v", nullptr, 0), nullptr);
    EXPECT_TRUE(server.Logged("CNrpWatchServerR0::NrpSymbolDownload2 (Online Change) Symbol 'ADD.p.u' removed"));
    ASSERT_EQ(server.RemoveSymbolData(AsAdded(other)), 0u);
    EXPECT_EQ(server.NrpReadValue(0xF005, u, &length, &value), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    EXPECT_EQ(server.InactiveHandleCount(), 0u);
}
}  // namespace
