// Path texts written back from handles: every form of path a handle can be parsed from comes back
// as the same text; the texts of addresses; array index arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "NrpTestServer.h"
#include "NrpTestTables.h"

using namespace NrpTest;

namespace
{
// The plant's program, and beside it a union, methods, a property, notification pairs and an
// array with a negative lower bound.
TableImage TextTable()
{
    std::vector<TypeSpec> types = PlantTypes();
    // point refers into types, so it is written to before the insert further down, which may move
    // the vector's elements and leave the reference dangling.
    TypeSpec& point = types[0];
    point.guid = Guid16{0x50, 0x01};
    point.comment = "a point";
    // The three members all start at offset 0, and i and r also share the size 4, so a member
    // cannot be told from its address and size alone: the text of MAIN.u.r must not come back as
    // MAIN.u.i.
    TypeSpec onion = Struct("U_Value", 4, {Member("i", "DINT", 0, 4, 3), Member("r", "REAL", 0, 4, 4),
                                           Member("w", "WORD", 0, 2, 18)});
    TypeSpec fb = Struct("FB_T", 16, {Member("v", "DINT", 0, 4, 3), Member("P", "DINT", 0, 4, 3, 0x40),
                                      Member("inner", "FB_In", 8, 8)});
    // A takes one INT of 2 bytes, which the four hex digits in MAIN.fb#A(0102) supply; M takes
    // nothing and is written without brackets.
    fb.methods = {Method("M", 3), Method("A", 4, 0, "", {Param("a", "INT", 2)}),
                  Method("B", 5, 4, "DINT", {Param("out", "DINT", 4, 0x2)}), Method("__getP", 6, 4, "DINT")};
    TypeSpec in = Struct("FB_In", 8, {Member("k", "DINT", 0, 4, 3), Member("m", "DINT", 4, 4, 3)});
    in.methods = {Method("Go", 3)};
    types.insert(types.end(), {onion, fb, in, Array("ARRAY [-2..2] OF ST_Point", "ST_Point", 40, {{-2, 5}})});
    std::vector<SymbolSpec> symbols = PlantSymbols();
    // MAIN.pts starts at 208 and its elements have 8 bytes, so pts[-2] is at 208 and pts[-1] at
    // 216, figures that the address tests below rely on. G.bytes has the offsets of MAIN.data but
    // another group, so a lookup that ignored the group could name the wrong symbol.
    symbols.insert(symbols.end(), {Symbol("MAIN.u", "U_Value", 184, 4), Symbol("MAIN.fb", "FB_T", 192, 16),
                                   Symbol("MAIN.pts", "ARRAY [-2..2] OF ST_Point", 208, 40),
                                   Symbol("G.bytes", "ST_Data", 0, 64, 0x4020)});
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
        // Capacity 0 stands for the path's length and one byte more. The '#' fill shows up in the
        // result if the returned length counts characters that were not written.
        std::vector<char> buffer(capacity != 0 ? capacity : e->pathLength + 1, '#');
        const uint32_t n = server.NrpHandleToName(e, buffer.data(), uint32_t(buffer.size()), nullptr);
        // A null buffer of size 0 asks for the length, which must match that of the text written
        // with plenty of room. The check hangs on the exact value 512, the roomy size the tests
        // pass.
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
        // These two give one index of a two-dimensional array, and their text depends on the
        // buffer's size, so the roomy check would fail for them.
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
    // The full text has 17 characters. MAIN.fb#A(0102) alone takes all 15 bytes and leaves none
    // over, so what remains is the 7 characters of MAIN.fb.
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
        // Group 0 finds MAIN.pt although it lies in 0x4040. An empty name stands for an address
        // that no symbol covers.
        uint32_t group, offset, size;
        const char* name;
    } cases[] = {
        {0x4040, 100, 2, "MAIN.x"},       {0, 104, 8, "MAIN.pt"},           {0x4040, 108, 4, "MAIN.pt.y"},
        {0x4040, 116, 2, "MAIN.arr[2]"},  {0x4040, 16, 2, "MAIN.data.arr[3]"}, {0x4040, 214, 2, "MAIN.pts[-2].y"},
        {0x4020, 4, 4, "G.bytes.pt.x"},   {0x4040, 5000, 1, ""},
    };
    // The address need not be the start of an item: pts[-2] begins at 208 and its y at 212, so the
    // two bytes at 214 are the upper half of y and still carry its name.
    for (const auto& c : cases)
    {
        const uint32_t n = server.NrpNameByAddress(c.group, c.offset, c.size, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n), c.name) << c.offset;
    }
}

TEST(PathTextIndices, LinearPositionsAndIndicesConvertBothWays)
{
    CNrpTestServer server;
    // Each pair is a lower bound and a count: indices 1 to 3 and -1 to 2, 3 * 4 = 12 elements in
    // all.
    const NrpArrayInfo dims[2] = {{1, 3}, {-1, 4}};
    uint32_t indices[2] = {};
    // Position 6 is 1 * 4 + 2, so the zero-based indices are 1 and 2; adding the lower bounds 1
    // and -1 gives 2 and 1.
    EXPECT_EQ(server.NrpIndicesFromLinear(6, 2, 12, dims, indices), 1u);
    EXPECT_EQ(indices[0], 2u);
    EXPECT_EQ(int32_t(indices[1]), 1);
    EXPECT_EQ(server.NrpIndicesFromLinear(12, 2, 12, dims, indices), 0u);
    const uint32_t zeroBased[2] = {1, 2};
    // step goes in as the size of one element and comes out as the size of the whole array: 2 * 12
    // = 24. The offset is (1 * 4 + 2) * 2 = 12.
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

TEST_F(PathTexts, SymbolAndTypeEntriesByName)
{
    std::vector<uint8_t> buffer(4096);
    // length is read as the buffer's size and overwritten with the entry's length, so it has to be
    // set again before each call that needs the full size.
    uint32_t length = uint32_t(buffer.size());
    // The whole area, a symbol's own entry, a type's entry.
    ASSERT_EQ(server.NrpGetSymbolEntryByName("", &length, buffer.data()), 0u);
    EXPECT_EQ(length, server.SymbolAreaLength(nullptr));
    EXPECT_EQ(std::memcmp(buffer.data(), server.SymbolArea(nullptr), length), 0);
    length = uint32_t(buffer.size());
    ASSERT_EQ(server.NrpGetSymbolEntryByName("MAIN.x", &length, buffer.data()), 0u);
    const NrpSymbolEntry* x = server.NrpFindSymbol("MAIN.x", nullptr, 0);
    ASSERT_EQ(length, NrpSymLength(x));
    EXPECT_EQ(std::memcmp(buffer.data(), x, length), 0);
    length = uint32_t(buffer.size());
    ASSERT_EQ(server.NrpGetDataTypeEntryByName("st_point", &length, buffer.data()), 0u);
    const NrpDataTypeEntry* point = server.NrpFindDataType("ST_Point", nullptr);
    ASSERT_EQ(length, NrpTypeLength(point));
    EXPECT_EQ(std::memcmp(buffer.data(), point, length), 0);
    length = uint32_t(buffer.size());
    EXPECT_EQ(server.NrpGetDataTypeEntryByName("ST_None", &length, buffer.data()), uint32_t(NRPERR_SYMBOL_NOT_FOUND));

    // An item's entry is made from its handle: address, type, name, comment and GUID.
    const uint32_t taken = server.CurrentTable()->takenCount;
    length = uint32_t(buffer.size());
    ASSERT_EQ(server.NrpGetSymbolEntryByName("MAIN.data.pt", &length, buffer.data()), 0u);
    // made points into buffer and is read again after the second call has written a new entry
    // there; the vector keeps its size, so the pointer stays valid.
    const auto* made = reinterpret_cast<const NrpSymbolEntry*>(buffer.data());
    EXPECT_EQ(NrpSymLength(made), length);
    EXPECT_EQ(NrpSymGroup(made), 0x4040u);
    EXPECT_EQ(NrpSymOffset(made), 4u);
    EXPECT_EQ(NrpSymSize(made), 8u);
    EXPECT_STREQ(NrpSymName(made), "MAIN.data.pt");
    EXPECT_STREQ(NrpSymTypeName(made), "ST_Point");
    EXPECT_EQ(server.CurrentTable()->takenCount, taken);  // the handle was given back
    // The type itself (no sub-item): its own name, its comment and GUID.
    length = uint32_t(buffer.size());
    ASSERT_EQ(server.NrpGetSymbolEntryByName("MAIN.pts[1]", &length, buffer.data()), 0u);
    EXPECT_STREQ(NrpSymTypeName(made), "ST_Point");
    EXPECT_STREQ(NrpSymComment(made), "a point");
    EXPECT_EQ(NrpSymFlags(made) & NRP_SYMF_TYPEGUID, uint32_t(NRP_SYMF_TYPEGUID));
    EXPECT_EQ(NrpSymGuid(made)[0], 0x50);
    // Too small, no buffer, a chain, nothing there.
    const uint32_t needed = length;
    length = needed - 1;
    EXPECT_EQ(server.NrpGetSymbolEntryByName("MAIN.pts[1]", &length, buffer.data()), uint32_t(NRPERR_SIZE));
    EXPECT_EQ(length, needed);
    length = 0;
    EXPECT_EQ(server.NrpGetSymbolEntryByName("MAIN.pts[1]", &length, nullptr), 0u);
    EXPECT_EQ(length, needed);
    length = uint32_t(buffer.size());
    EXPECT_EQ(server.NrpGetSymbolEntryByName("MAIN.ptr^.x", &length, buffer.data()), uint32_t(NRPERR_INCOMPATIBLE));
    EXPECT_EQ(server.NrpGetSymbolEntryByName("MAIN.nothing", &length, buffer.data()), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    EXPECT_EQ(server.CurrentTable()->takenCount, taken);
    CNrpTestServer empty;
    EXPECT_EQ(empty.NrpGetSymbolEntryByName("", &length, buffer.data()), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
}

TEST_F(PathTexts, TypeNamesOfPathsAndAddresses)
{
    char name[64];
    struct
    {
        const char* path;
        const char* type;
    } paths[] = {{"MAIN.x", "INT"}, {"MAIN.pt.y", "DINT"}, {"MAIN.data.pt", "ST_Point"}, {"MAIN.pts[0]", "ST_Point"},
                 {"MAIN.rows[1]", "ARRAY [0..3] OF INT"}};
    for (const auto& p : paths)
    {
        uint32_t length = sizeof name;
        ASSERT_EQ(server.NrpGetTypeNameByPath(p.path, &length, name), 0u) << p.path;
        EXPECT_STREQ(name, p.type);
        EXPECT_EQ(length, std::strlen(p.type) + 1);
    }
    // ST_Point is 8 characters and a zero, so 9 bytes are needed; the 3 given are replaced by that
    // figure.
    uint32_t length = 3;
    EXPECT_EQ(server.NrpGetTypeNameByPath("MAIN.data.pt", &length, name), uint32_t(NRPERR_SIZE));
    EXPECT_EQ(length, 9u);
    // An empty path has no type, unlike in NrpGetSymbolEntryByName, where it asks for the whole
    // area.
    EXPECT_EQ(server.NrpGetTypeNameByPath("", &length, name), uint32_t(NRPERR_SYMBOL_NOT_FOUND));

    struct
    {
        // The size picks the level: 64 bytes at 0 are MAIN.data, 8 bytes at 4 its member pt. The 4
        // bytes at 108 are MAIN.pt.y, which has a name by address but gets no type name here.
        uint32_t group, offset, size;
        const char* type;
    } at[] = {{0x4040, 104, 8, "ST_Point"}, {0x4040, 4, 8, "ST_Point"}, {0, 216, 8, "ST_Point"},
              {0x4040, 0, 64, "ST_Data"},  {0x4040, 108, 4, ""},        {0x4040, 9999, 4, ""}};
    for (const auto& a : at)
    {
        length = sizeof name;
        const uint32_t r = server.NrpGetTypeNameAt(a.group, a.offset, a.size, &length, name);
        if (a.type[0] == 0)
        {
            EXPECT_EQ(r, uint32_t(NRPERR_NOT_FOUND)) << a.offset;
            continue;
        }
        ASSERT_EQ(r, 0u) << a.offset;
        EXPECT_STREQ(name, a.type);
    }
    length = 8;  // not above the name's length
    EXPECT_EQ(server.NrpGetTypeNameAt(0x4040, 104, 8, &length, name), uint32_t(NRPERR_SIZE));
    // This call leaves length as it was when the buffer is too small, where NrpGetTypeNameByPath
    // writes the 9 bytes needed.
    EXPECT_EQ(length, 8u);
}

TEST_F(PathTexts, UsedTypeNamesInNameOrder)
{
    char text[256];
    uint32_t count = 0;
    uint32_t length = sizeof text;
    ASSERT_EQ(server.NrpGetUsedTypeNames("ST_Data", 1, &count, &length, text), 0u);
    ASSERT_GT(count, 1u);
    std::vector<std::string> names;
    // The names follow one another, each with its own zero. The step reads names.back(), which the
    // body has just added; the condition ends the loop whether or not a further zero closes the
    // list.
    for (uint32_t at = 0; at + 1 < length; at += uint32_t(names.back().size()) + 1)
        names.push_back(text + at);
    EXPECT_EQ(names.size(), count);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(text[length - 1], 0);
    EXPECT_NE(std::find(names.begin(), names.end(), "ST_Point"), names.end());
    // Too small: 0x705 without the length; empty: nothing; unknown: 0x710; no memory: 0x70A.
    uint32_t small = length - 1;
    EXPECT_EQ(server.NrpGetUsedTypeNames("ST_Data", 1, &count, &small, text), uint32_t(NRPERR_SIZE));
    EXPECT_EQ(small, length - 1);
    EXPECT_EQ(server.NrpGetUsedTypeNames("", 1, &count, &small, text), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(server.NrpGetUsedTypeNames("ST_None", 1, &count, &small, text), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    // The first pool allocation succeeds and the second fails, so the call is stopped part way.
    HcPlatform::Kernel::FailNthPoolAllocation(2);
    length = sizeof text;
    EXPECT_EQ(server.NrpGetUsedTypeNames("ST_Data", 1, &count, &length, text), uint32_t(NRPERR_NO_MEMORY));
    // The setting is not part of the server, so it must be taken back or it would reach later
    // tests.
    HcPlatform::Kernel::FailNthPoolAllocation(0);
}

TEST_F(PathTexts, HandleTypeInformation)
{
    HcGuid guid{};
    uint32_t size = 0, offset = 0, group = 0;
    auto info = [&](const char* path, uint32_t stop) {
        return server.NrpGetHandleTypeInfo(server.HandleOf(path), &guid, &size, &offset, &group, nullptr, stop);
    };
    ASSERT_EQ(info("MAIN.x", 0), 0u);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(offset, 100u);
    EXPECT_EQ(group, 0x4040u);
    ASSERT_EQ(info("MAIN.pts[-1]", 0), 0u);
    EXPECT_EQ(size, 8u);
    // Element -1 lies (-1 + 2) * 8 = 8 bytes into the array at 208.
    EXPECT_EQ(offset, 216u);
    // The GUID starts with the bytes 0x50 and 0x01 set in TextTable; read as a little-endian
    // number they are 0x0150.
    EXPECT_EQ(guid.Data1 & 0xFFFF, 0x0150u);
    // Followed through a pointer: the pointee's type and no offset.
    ASSERT_EQ(info("MAIN.ptr^", 0), 0u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(offset, 0xFFFFFFFFu);
    EXPECT_EQ(guid.Data1 & 0xFFFF, 0x0150u);
    // A reference's last level without a type, taken or left before it.
    ASSERT_EQ(info("MAIN.ref", 0), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(guid.Data1, 0u);
    ASSERT_EQ(info("MAIN.ref", 1), 0u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(offset, 136u);
    EXPECT_EQ(server.NrpGetHandleTypeInfo(0, &guid, &size, &offset, &group, nullptr, 0), uint32_t(NRPERR_INVALID_CONTEXT));
    const uint32_t h = server.HandleOf("MAIN.x");
    // The two missing outputs are answered differently: no GUID gives the same code as handle 0,
    // no size gives E_POINTER.
    EXPECT_EQ(server.NrpGetHandleTypeInfo(h, nullptr, &size, &offset, &group, nullptr, 0), uint32_t(NRPERR_INVALID_CONTEXT));
    EXPECT_EQ(server.NrpGetHandleTypeInfo(h, &guid, nullptr, &offset, &group, nullptr, 0), uint32_t(E_POINTER));
    EXPECT_EQ(server.NrpGetHandleTypeInfo(h + 0x1000, &guid, &size, &offset, &group, nullptr, 0),
              uint32_t(NRPERR_INVALID_OFFSET));
}
}  // namespace
