/*
 * Drives path texts through a test server's parser and checks the handles, codes, entry chains and
 * log lines that come back. A path that needs parsing yields a chain of entries, one per level:
 * the first describes the variable in the table, and each dereference or reference adds one below
 * it. The tests build a small symbol and type table, install it, and then resolve paths against
 * it, so the install has to succeed before anything else means something. Records and taken
 * entries pile up in a server, which is why exact log comparisons follow a clear or a fresh
 * server, and why several tests end on the count of taken entries. The later tests cover the
 * lookup by name that comes before parsing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NrpHandleTree.h"
#include "NrpTestServer.h"
#include "NrpTestTables.h"

using namespace NrpTest;

namespace
{
constexpr uint32_t PRESET = 0xABCD;  // the caller's code, left when the parser sets none

// The entry is null both when there is no handle and when the handle is a static one, so a null
// entry alone does not mean the path was refused.
struct Parsed
{
    uint32_t handle;
    uint32_t code;
    NrpHandleEntry* entry;
};

// The code starts at PRESET so that a refusal which sets no code can be told from one that does.
// The handle is not released here; a caller that counts taken entries has to release it.
Parsed Parse(CNrpTestServer& server, const std::string& path)
{
    uint32_t code = PRESET;
    uint32_t handle = server.HandleOf(path, &code);
    return Parsed{handle, code, handle != 0 && NrpIsDynamicHandle(handle) ? server.Entry(handle) : nullptr};
}

// Needs a non-null chain, as it reads the first entry before any check.
const NrpHandleEntry* Last(const NrpHandleEntry* e)
{
    while (e->next != nullptr)
        e = e->next;
    return e;
}

// Counts the first entry too, so a path without any dereference has one level; a null chain gives
// 0.
uint32_t Levels(const NrpHandleEntry* e)
{
    uint32_t n = 0;
    for (; e != nullptr; e = e->next)
        ++n;
    return n;
}

// The dash stands for an entry that carries no type, which lets the tables expect that case as
// plain text.
std::string TypeName(const NrpHandleEntry* e) { return e->type != nullptr ? NrpTypeName(e->type) : "-"; }

// One row of a path table. With levels at 0 just the code is compared, and otherwise the code is
// ignored; group, offset, size and type are those of the last entry in the chain, not the first.
struct Expect
{
    const char* path;
    uint32_t levels;  // 0: no handle
    uint32_t group;   // of the last level
    uint32_t offset;
    uint32_t size;
    const char* type;
    uint32_t code;  // when no handle
};

// Runs the rows in order on one server without releasing their handles, so the entries of earlier
// rows are still held while later rows parse.
void CheckTable(CNrpTestServer& server, const std::vector<Expect>& cases)
{
    for (const Expect& c : cases)
    {
        Parsed p = Parse(server, c.path);
        if (c.levels == 0)
        {
            EXPECT_EQ(p.handle, 0u) << c.path;
            EXPECT_EQ(p.code, c.code) << c.path;
            continue;
        }
        // Rows with levels need a path that gives a dynamic handle, since a static one has no
        // entry either. A failure here leaves this function, so the remaining rows go unchecked
        // while the calling test goes on.
        ASSERT_NE(p.entry, nullptr) << c.path << " code " << std::hex << p.code;
        EXPECT_EQ(Levels(p.entry), c.levels) << c.path;
        const NrpHandleEntry* last = Last(p.entry);
        EXPECT_EQ(last->group, c.group) << c.path;
        EXPECT_EQ(last->offset, c.offset) << c.path;
        EXPECT_EQ(last->size, c.size) << c.path;
        EXPECT_EQ(TypeName(last), c.type) << c.path;
        // The first entry keeps the length of the whole path as given, including index text and a
        // type in angle brackets.
        EXPECT_EQ(p.entry->pathLength, std::strlen(c.path)) << c.path;
    }
}

// Type names in angle brackets replace the type reached so far: "MAIN.ptr^<ST_Data>.a" finds a
// member of ST_Data although the pointer is declared for ST_Point. A reference gets its second
// level without a caret, while a caret after the plain structure "MAIN.data.pt" is accepted and
// adds no level.
TEST(PathParser, MembersIndicesRangesAndDereferences)
{
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    const uint32_t G = PLC_GROUP;
    // A well-formed index outside its bounds gives this code, as does a range that runs backwards.
    // Text that does not read as an index, or a member that does not exist in the table's own
    // data, leaves PRESET.
    const uint32_t BAD = NRPERR_INVALID_ARRAY_INDEX;
    // Offsets count from the lower bound: "MAIN.data.arr" starts at 12 with bounds 1..3, so [3] is
    // at 12 + (3 - 1) * 2 = 16. For "MAIN.rows[1,2]" a row is 4 * 2 = 8 bytes, giving 152 + 1 * 8
    // + 2 * 2 = 164. The range "MAIN.arr[2-4]" includes both ends: it starts at 112 + 2 * 2 = 116
    // and covers 3 * 2 = 6 bytes.
    CheckTable(server, {
        {"MAIN.data.a", 1, G, 0, 2, "a", 0},
        {"main.DATA.PT.y", 1, G, 8, 4, "y", 0},
        {"MAIN.data.zz", 0, 0, 0, 0, "", PRESET},
        {"MAIN.data.a.b", 0, 0, 0, 0, "", PRESET},
        {"MAIN.data.arr[1]", 1, G, 12, 2, "ARRAY [1..3] OF INT", 0},
        {"MAIN.data.arr[3]", 1, G, 16, 2, "ARRAY [1..3] OF INT", 0},
        {"MAIN.data.arr[0]", 0, 0, 0, 0, "", BAD},
        {"MAIN.data.arr[4]", 0, 0, 0, 0, "", BAD},
        {"MAIN.data.arr[-1]", 0, 0, 0, 0, "", BAD},
        {"MAIN.data.own[2]", 1, G, 20, 2, "own", 0},
        {"MAIN.data.own[3]", 0, 0, 0, 0, "", BAD},
        {"MAIN.data.own[1,1]", 0, 0, 0, 0, "", PRESET},
        {"MAIN.one[1]", 1, G, 176, 2, "ARRAY [1..3] OF INT", 0},
        {"MAIN.one[0]", 0, 0, 0, 0, "", BAD},
        {"MAIN.one[4]", 0, 0, 0, 0, "", BAD},
        // Indices as "%d" prints them; one blank after a comma.
        {"MAIN.arr[01]", 0, 0, 0, 0, "", PRESET},
        {"MAIN.arr[+1]", 0, 0, 0, 0, "", PRESET},
        {"MAIN.arr[ 1]", 0, 0, 0, 0, "", PRESET},
        {"MAIN.arr[1", 0, 0, 0, 0, "", PRESET},
        {"MAIN.arr[]", 0, 0, 0, 0, "", PRESET},
        {"MAIN.arr[99999999999]", 0, 0, 0, 0, "", PRESET},
        {"MAIN.rows[1,2]", 1, G, 152 + 12, 2, "ARRAY [0..2] OF ARRAY [0..3] OF INT", 0},
        {"MAIN.rows[1, 2]", 1, G, 152 + 12, 2, "ARRAY [0..2] OF ARRAY [0..3] OF INT", 0},
        {"MAIN.rows[1 ,2]", 0, 0, 0, 0, "", PRESET},
        {"MAIN.rows[1,  2]", 0, 0, 0, 0, "", PRESET},
        {"MAIN.rows[1][2]", 0, 0, 0, 0, "", PRESET},
        {"MAIN.rows[1]", 1, G, 152 + 8, 8, "ARRAY [0..3] OF INT", 0},
        {"MAIN.rows[3]", 0, 0, 0, 0, "", BAD},
        {"MAIN.rows[2,4]", 0, 0, 0, 0, "", BAD},
        {"MAIN.data.rows[2,3]", 1, G, 40 + 22, 2, "ARRAY [0..2] OF ARRAY [0..3] OF INT", 0},
        // Ranges on the last dimension, at the end.
        {"MAIN.arr[2-4]", 1, G, 116, 6, "ARRAY [0..9] OF INT", 0},
        {"MAIN.arr[9-9]", 1, G, 130, 2, "ARRAY [0..9] OF INT", 0},
        {"MAIN.arr[8-10]", 0, 0, 0, 0, "", BAD},
        {"MAIN.arr[4-2]", 0, 0, 0, 0, "", BAD},
        {"MAIN.arr[2-4].x", 0, 0, 0, 0, "", PRESET},
        {"MAIN.rows[1,0-3]", 1, G, 152 + 8, 8, "ARRAY [0..2] OF ARRAY [0..3] OF INT", 0},
        // All elements.
        {"MAIN.arr[T]", 1, G, 112, 2, "ARRAY [0..9] OF INT", 0},
        {"MAIN.arr[tAll]", 1, G, 112, 2, "ARRAY [0..9] OF INT", 0},
        {"MAIN.arr[T", 0, 0, 0, 0, "", PRESET},
        // Pointers and references.
        {"MAIN.ptr^", 2, NRP_IG_POINTEE, 0, 8, "ST_Point", 0},
        {"MAIN.ptr^.y", 2, NRP_IG_POINTEE, 4, 4, "y", 0},
        {"MAIN.ptr^.q", 0, 0, 0, 0, "", NRPERR_SYMBOL_NOT_FOUND},
        {"MAIN.x^", 0, 0, 0, 0, "", PRESET},
        {"MAIN.data.p^", 2, NRP_IG_POINTEE, 0, 8, "-", 0},
        {"MAIN.data.p^.x", 2, NRP_IG_POINTEE, 0, 4, "x", 0},
        {"MAIN.data.r", 2, NRP_IG_REFERENCED, 0, 8, "-", 0},
        {"MAIN.data.r.y", 2, NRP_IG_REFERENCED, 4, 4, "y", 0},
        {"MAIN.ref", 2, NRP_IG_REFERENCED, 0, 8, "-", 0},
        {"MAIN.ref.x", 2, NRP_IG_REFERENCED, 0, 4, "x", 0},
        {"MAIN.ref<ST_Point>.y", 2, NRP_IG_REFERENCED, 4, 4, "y", 0},
        {"MAIN.ptr^<ST_Data>.a", 2, NRP_IG_POINTEE, 0, 2, "a", 0},
        {"MAIN.data.pt^", 1, G, 4, 8, "pt", 0},
    });
    // The reference variable itself: its own group, offset and size, typed by what it refers to.
    Parsed ref = Parse(server, "MAIN.ref");
    EXPECT_EQ(ref.entry->group, G);
    EXPECT_EQ(ref.entry->offset, 136u);
    EXPECT_EQ(TypeName(ref.entry), "ST_Point");
    Parsed deref = Parse(server, "MAIN.ptr^.y");
    // The first entry describes the pointer variable itself, 8 bytes at 144. The offset 4 of y,
    // checked in the table above, lives in the second entry and counts from the address the
    // pointer holds.
    EXPECT_EQ(deref.entry->offset, 144u);
    EXPECT_EQ(deref.entry->size, 8u);
    EXPECT_EQ(TypeName(deref.entry), "POINTER TO ST_Point");
    EXPECT_EQ(deref.entry->next->symbol, nullptr);  // below a dereference: no symbol
    Parsed list = Parse(server, "MAIN.arr[T]");
    // The last entry's offset and size describe just the first element, so the number of elements
    // has to be kept separately.
    EXPECT_EQ(list.entry->second.elements.count, 10u);
    EXPECT_EQ(list.entry->second.elements.size, 2u);
}

// The log text is compared as a whole vector, so an extra message fails the test as surely as a
// missing one.
TEST(PathParser, MessagesOfTheArrayRules)
{
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    Parse(server, "MAIN.arr[10]");
    EXPECT_EQ(server.LogTexts(), std::vector<std::string>{"CNrpWatchServerR0::NrpParseSymbol('MAIN.arr[10]') invalid array index!"});
    EXPECT_EQ(server.logs[0].severity, 20u);
    // The message names the path as it came, whatever a level had cut.
    server.ClearRecords();
    Parse(server, "MAIN.ptr^<ST_Data>.rows[9,9]");
    EXPECT_EQ(server.LogTexts(), std::vector<std::string>{
                                     "CNrpWatchServerR0::NrpParseSymbol('MAIN.ptr^<ST_Data>.rows[9,9]') invalid array index!"});
    server.ClearRecords();
    // Suppressing affects the message alone: the caller still gets the code. The same holds below
    // when there is no logger at all, which is tested with messages allowed again so that the two
    // causes stay apart.
    server.SuppressParseMessages();
    EXPECT_EQ(Parse(server, "MAIN.arr[10]").code, uint32_t(NRPERR_INVALID_ARRAY_INDEX));
    EXPECT_TRUE(server.logs.empty());
    server.AllowParseMessages();
    server.hasLogger = false;
    EXPECT_EQ(Parse(server, "MAIN.arr[10]").code, uint32_t(NRPERR_INVALID_ARRAY_INDEX));
    EXPECT_TRUE(server.logs.empty());
}

// Paths that succeed, fail, get rewritten by a type in brackets or need no parsing are all tried,
// because an early return is as able to leave the text changed as a full parse.
TEST(PathParser, ThePathTextIsRestoredAfterEveryParse)
{
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    for (const char* path : {"MAIN.ptr^<ST_Data>.a", "MAIN.ref<ST_Point>.y", "MAIN.rows[1, 2]", "MAIN.arr[2-4]",
                             "MAIN.data.r.y", "MAIN.data.zz", "MAIN.arr[T]", "MAIN.x", "MAIN.arr[4-2]"})
    {
        // The copy is writable and includes the terminator, so the length passed on counts the
        // NUL, and the comparison afterwards would notice a changed terminator as well.
        std::vector<char> text(path, path + std::strlen(path) + 1);
        const std::vector<char> before = text;
        uint32_t code = 0;
        server.NrpGetHandleByName(text.data(), uint32_t(text.size()), &code, nullptr, nullptr, 0, 0xFFFFFFFF);
        EXPECT_EQ(text, before) << path;
    }
}

// A bit member's address depends on the group its owner lives in, so the same member b, at bit 3,
// is reached through seven differently placed owners.
TEST(PathParser, BitMembersByIndexGroup)
{
    // For b both numbers count bits: offset 3, size 1. The structure around it keeps its size in
    // bytes.
    TypeSpec bits = Struct("ST_Bits", 4, {Member("b", "BOOL", 3, 1, 33, 0x20)});
    TableImage image = WriteTable(
        {Symbol("G.bytes", "ST_Bits", 10, 4, 0x4020), Symbol("G.bitwise", "ST_Bits", 10, 4, 0xF021),
         Symbol("G.object", "ST_Bits", 0x80000010, 4, 0x100000), Symbol("G.other", "ST_Bits", 10, 4, 0xF005),
         Symbol("G.far", "ST_Bits", 0x20000000, 4, 0x4040), Symbol("G.p", "POINTER TO ST_Bits", 0, 8, 0x4040),
         Symbol("G.r", "REFERENCE TO ST_Bits", 8, 8, 0x4040, 0x4)},
        {bits, Alias("POINTER TO ST_Bits", "ST_Bits", 8, 0), Alias("REFERENCE TO ST_Bits", "ST_Bits", 8, 0)});
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(image));
    // From byte group 0x4020 the offset becomes bits, 10 * 8 + 3 = 83, in group 0x4021; group
    // 0xF021 counts bits already, so 10 + 3 = 13. For the object, 0x10 * 8 + 3 = 0x83 sits below
    // the top bits 0xC0000000. G.far cannot be converted, as 0x20000000 * 8 is 2^32 and overflows
    // 32 bits, so it keeps its offset and gets another group.
    struct
    {
        const char* path;
        uint32_t group;
        uint32_t offset;
        bool bit;
    } cases[] = {
        {"G.bytes.b", 0x4021, 83, true},      {"G.bitwise.b", 0xF021, 13, true},
        {"G.object.b", 0x100000, 0xC0000083u, true}, {"G.other.b", 0xF019, 0, false},
        {"G.far.b", 0x404B, 0x20000000, true}, {"G.p^.b", 0xF01A, 3, true},
        {"G.r.b", 0xF01B, 3, true},
    };
    for (const auto& c : cases)
    {
        Parsed p = Parse(server, c.path);
        ASSERT_NE(p.entry, nullptr) << c.path;
        const NrpHandleEntry* last = Last(p.entry);
        EXPECT_EQ(last->group, c.group) << c.path;
        EXPECT_EQ(last->offset, c.offset) << c.path;
        // Only the owner in group 0xF005 ends without the bit flag; there the expected offset is 0
        // in group 0xF019.
        EXPECT_EQ((last->flags & NRP_ENTRY_BITADDRESS) != 0, c.bit) << c.path;
    }
}

TEST(PathParser, BitArraysCountTheirElementsInBits)
{
    // The size of 16 is in bits here, matching the flag set on the next line, while the symbols of
    // this type give their size as 2 bytes.
    TypeSpec flags = Array("ARRAY [0..15] OF BIT", "BIT", 16, {{0, 16}});
    flags.flags = 0x20;
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({Symbol("G.f", "ARRAY [0..15] OF BIT", 4, 2, 0xF020),
                                           Symbol("G.o", "ARRAY [0..15] OF BIT", 4, 2, 0xF005)},
                                          {flags})));
    Parsed p = Parse(server, "G.f[11]");
    ASSERT_NE(p.entry, nullptr);
    EXPECT_EQ(p.entry->group, 0xF021u);
    // The symbol's byte offset is turned into bits before the index is added: 4 * 8 + 11 = 43.
    EXPECT_EQ(p.entry->offset, 4u * 8 + 11);
    EXPECT_EQ(p.entry->size, 1u);
    EXPECT_NE(p.entry->flags & NRP_ENTRY_BITADDRESS, 0u);
    // An element of a bit array has no fallback for group 0xF005: it is refused with a code and a
    // message, unlike the single bit member in that group, which still gets a handle.
    EXPECT_EQ(Parse(server, "G.o[1]").code, uint32_t(NRPERR_INVALID_GROUP));
    EXPECT_TRUE(server.Logged("CNrpWatchServerR0::NrpParseSymbol('G.o[1]') invalid index!"));
}

// A member flagged 0x20000 has no place in the instance that names it. Its path is rebuilt as
// owner, member name and the rest, then parsed from the start, so the resulting entry belongs to
// the owner's symbol.
TEST(PathParser, AStaticMemberIsParsedAgainFromItsOwner)
{
    TypeSpec s = Struct("ST_S", 4, {Member("x", "INT", 0, 2), Member("y", "INT", 2, 2)});
    TypeSpec staticMember = Member("S", "ST_S", 0, 4, 65, 0x20000);
    staticMember.attributes = {{"HcDataItemOwner", "GVL.inst"}};
    TypeSpec wrongCase = Member("W", "ST_S", 0, 4, 65, 0x20000);
    wrongCase.attributes = {{"hcdataitemowner", "GVL.inst"}};
    TypeSpec longOwner = Member("L", "ST_S", 0, 4, 65, 0x20000);
    // 253 characters of owner plus the 4 of ".L.y" make 257, just over the limit of 255.
    longOwner.attributes = {{"HcDataItemOwner", std::string(253, 'g')}};
    TypeSpec t = Struct("T_Static", 8, {Member("v", "INT", 0, 2), staticMember, wrongCase, longOwner});
    // W also exists here, at 12, so that a wrongly accepted lower-case attribute would show up as
    // offset 100 + 12 = 112 instead of the 200 of the symbol "T_Static.W".
    TypeSpec owner = Struct("T_Owner", 16, {Member("pad", "DINT", 0, 4), Member("S", "ST_S", 8, 4), Member("W", "ST_S", 12, 4)});
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({Symbol("MAIN.t", "T_Static", 0, 8), Symbol("GVL.inst", "T_Owner", 100, 16),
                                           Symbol("T_Static.W", "ST_S", 200, 4)},
                                          {s, t, owner})));
    Parsed p = Parse(server, "MAIN.t.S.y");
    ASSERT_NE(p.entry, nullptr);
    // The owner symbol is at 100, S at 8 within it and y at 2 within S, which makes 110.
    EXPECT_EQ(p.entry->offset, 100u + 8 + 2);
    // The length kept is that of the rewritten path, 12 characters, and not of the 10 that were
    // passed in.
    EXPECT_EQ(p.entry->pathLength, std::strlen("GVL.inst.S.y"));
    // Both spellings share one entry, since the static path has become the owner's path by the
    // time a handle is looked for.
    EXPECT_EQ(p.handle, Parse(server, "GVL.inst.S.y").handle);
    // The owner attribute's name compares with its case: otherwise the current type owns it.
    Parsed w = Parse(server, "MAIN.t.W.x");
    ASSERT_NE(w.entry, nullptr);
    EXPECT_EQ(w.entry->offset, 200u);
    // A rewritten path over 255 characters is refused, not cut.
    Parsed l = Parse(server, "MAIN.t.L.y");
    EXPECT_EQ(l.handle, 0u);
    EXPECT_EQ(l.code, PRESET);
    EXPECT_TRUE(server.logs.empty());
}

// A dimension with a count of 0 is open: its length is read from another member, named by an
// attribute on the pointer. The parser keeps a second entry for that length member and records
// which open dimensions the path has indexed.
TEST(PathParser, OpenLengthArrays)
{
    TypeSpec data = Member("data", "POINTER TO ANYARR", 8, 8, 65, 0x100000);
    data.attributes = {{"HcArrayLengthIs", "n"}};
    TypeSpec noAttribute = Member("bare", "POINTER TO ANYARR", 16, 8, 65, 0x100000);
    // Three open dimensions, with n3 as the member that holds three lengths.
    TypeSpec wide = Member("wide", "POINTER TO ANY3", 24, 8, 65, 0x100000);
    wide.attributes = {{"HcArrayLengthIs", "n3"}};
    // The fourth open dimension is one more than n3 has lengths for.
    TypeSpec deep = Member("deep", "POINTER TO ANY4", 32, 8, 65, 0x100000);
    deep.attributes = {{"HcArrayLengthIs", "n3"}};
    // Just the first dimension is open here, followed by four fixed ones, so this type tests the
    // total number of dimensions and not the number of open ones.
    TypeSpec high = Member("high", "POINTER TO ANY5", 40, 8, 65, 0x100000);
    high.attributes = {{"HcArrayLengthIs", "n3"}};
    TypeSpec dyn = Struct("ST_Dyn", 64, {Member("n", "DINT", 0, 4, 3), data, noAttribute, wide, deep, high,
                                         Member("n3", "ARRAY [0..2] OF DINT", 48, 12)});
    // Elements of this open array are ST_Dyn, which has open arrays of its own, so a path can run
    // through two of them.
    TypeSpec nested = Member("inner", "POINTER TO DYNS", 8, 8, 65, 0x100000);
    nested.attributes = {{"HcArrayLengthIs", "n"}};
    TypeSpec outer = Struct("ST_Outer", 16, {Member("n", "DINT", 0, 4, 3), nested});
    std::vector<TypeSpec> types = {dyn, outer, Array("ANYARR", "INT", 0, {{0, 0}}),
                                   Array("ANY3", "INT", 0, {{0, 0}, {0, 0}, {0, 0}}),
                                   Array("ANY4", "INT", 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}),
                                   Array("ANY5", "INT", 0, {{0, 0}, {0, 2}, {0, 2}, {0, 2}, {0, 2}}),
                                   Array("DYNS", "ST_Dyn", 0, {{0, 0}}),
                                   Array("ARRAY [0..2] OF DINT", "DINT", 12, {{0, 3}})};
    // Adding 11 skips the text "POINTER TO ", which leaves the name of the type the pointer refers
    // to.
    for (const char* p : {"POINTER TO ANYARR", "POINTER TO ANY3", "POINTER TO ANY4", "POINTER TO ANY5", "POINTER TO DYNS"})
        types.push_back(Alias(p, p + 11, 8, 0));
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({Symbol("G.d", "ST_Dyn", 0, 64), Symbol("G.o", "ST_Outer", 100, 16)}, types)));

    Parsed whole = Parse(server, "G.d.data^");
    ASSERT_NE(whole.entry, nullptr);
    // The first entry is the pointer member, so the open array data sits in the second.
    const NrpHandleEntry* d = whole.entry->next;
    // Without an index the size is that of a single element, as the real length is known only from
    // the length member.
    EXPECT_EQ(d->size, 2u);
    EXPECT_EQ(d->stride, 2u);
    EXPECT_EQ(NrpEntryOpenDims(d), 1u);
    // UINT32_MAX marks an open dimension for which the path gave no index.
    EXPECT_EQ(d->second.openIndices[0], UINT32_MAX);
    ASSERT_NE(d->lengthEntry, nullptr);
    // The length entry points at n, the 4 bytes at offset 0 of the structure that also holds the
    // pointer.
    EXPECT_EQ(d->lengthEntry->offset, 0u);
    EXPECT_EQ(d->lengthEntry->size, 4u);
    EXPECT_EQ(d->lengthEntry->next, nullptr);

    Parsed one = Parse(server, "G.d.data^[3]");
    ASSERT_NE(one.entry, nullptr);
    EXPECT_EQ(one.entry->next->second.openIndices[0], 3u);
    EXPECT_NE(one.entry->next->lengthEntry, nullptr);
    // Open dimensions take their indices in separate brackets, whereas "MAIN.rows[1][2]" on an
    // ordinary array is refused. Two of the three are given, so one stays open.
    Parsed two = Parse(server, "G.d.wide^[1][2]");
    ASSERT_NE(two.entry, nullptr) << std::hex << two.code;
    EXPECT_EQ(NrpEntryOpenDims(two.entry->next), 3u);
    EXPECT_EQ(two.entry->next->second.openIndices[0], 1u);
    EXPECT_EQ(two.entry->next->second.openIndices[1], 2u);
    EXPECT_EQ(two.entry->next->second.openIndices[2], UINT32_MAX);

    // Without its length attribute the whole array has no size; with more text no handle.
    Parsed bare = Parse(server, "G.d.bare^");
    ASSERT_NE(bare.entry, nullptr);
    EXPECT_EQ(bare.entry->next->size, 0u);
    EXPECT_EQ(bare.entry->next->lengthEntry, nullptr);
    // This refusal carries the same code and message as a handle table with no entry left.
    EXPECT_EQ(Parse(server, "G.d.bare^[1]").code, uint32_t(NRPERR_NO_MORE_HANDLES));
    EXPECT_TRUE(server.Logged("CNrpWatchServerR0::NrpParseSymbol no more unused handles!"));

    // Drops the message of the refusal above, so the list compared below holds exactly the four
    // that follow.
    server.ClearRecords();
    // With no index all three dimensions of wide would stay open, which is refused, while two
    // indices on the same array were accepted above.
    EXPECT_EQ(Parse(server, "G.d.wide^").code, uint32_t(NRPERR_INVALID_ARRAY_INDEX));
    EXPECT_EQ(Parse(server, "G.d.deep^[1]").code, uint32_t(NRPERR_INVALID_ARRAY_INDEX));
    EXPECT_EQ(Parse(server, "G.d.high^[1]").code, uint32_t(NRPERR_INVALID_ARRAY_INDEX));
    // The chain passes through the open array inner and then the open array data, and a second one
    // in the same path is refused.
    EXPECT_EQ(Parse(server, "G.o.inner^[1].data^[2]").code, uint32_t(NRPERR_OUT_OF_RANGE));
    EXPECT_EQ(server.LogTexts(),
              (std::vector<std::string>{
                  "CNrpWatchServerR0::NrpParseSymbol('G.d.wide^') anysize array to much dimensions!",
                  "CNrpWatchServerR0::NrpParseSymbol('G.d.deep^[1]') anysize array to much dimensions!",
                  "CNrpWatchServerR0::NrpParseSymbol('G.d.high^[1]') array dimensions to high!",
                  "CNrpWatchServerR0::NrpParseSymbol('G.o.inner^[1].data^[2]') double anysize array detected!"}));
    // The released chains left no entry taken.
    server.NrpReleaseHandle(whole.handle, nullptr);
    server.NrpReleaseHandle(one.handle, nullptr);
    server.NrpReleaseHandle(two.handle, nullptr);
    server.NrpReleaseHandle(bare.handle, nullptr);
    // Zero also shows that the length entries went back with their chains, and that the refused
    // parses kept nothing they had taken.
    EXPECT_EQ(server.CurrentTable()->takenCount, 0u);
}

// Each way of naming an element is tried on a dimension without elements, because each does its
// own arithmetic with the element count.
TEST(PathParser, AZeroElementCountIsNeverADivisor)
{
    // Outside the open-length rules a dimension of no elements is an index that cannot be.
    TypeSpec own = Member("own", "INT", 0, 2, 2);
    own.dims = {{0, 0}};
    TypeSpec holder = Struct("ST_Z", 4, {own, Member("ok", "INT", 2, 2, 2)});
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({Symbol("G.z", "ZERO", 0, 0), Symbol("G.rows", "ZROWS", 8, 0),
                                           Symbol("G.s", "ST_Z", 16, 4)},
                                          {Array("ZERO", "INT", 0, {{0, 0}}),
                                           Array("ZROWS", "INT", 0, {{0, 2}, {0, 0}}), holder})));
    // In "G.rows[1,0]" the first index is valid, as that dimension has two elements; the refusal
    // comes from the second, which has none.
    for (const char* path : {"G.z[0]", "G.z[0-1]", "G.z[T]", "G.rows[1,0]", "G.s.own[0]"})
    {
        server.ClearRecords();
        Parsed p = Parse(server, path);
        EXPECT_EQ(p.handle, 0u) << path;
        EXPECT_EQ(p.code, uint32_t(NRPERR_INVALID_ARRAY_INDEX)) << path;
        EXPECT_EQ(server.LogTexts(), std::vector<std::string>{"CNrpWatchServerR0::NrpParseSymbol('" + std::string(path) +
                                                              "') invalid array index!"})
            << path;
    }
    EXPECT_NE(Parse(server, "G.s.ok").handle, 0u);
    // The one entry taken is that of "G.s.ok", so the five refusals left none behind.
    EXPECT_EQ(server.CurrentTable()->takenCount, 1u);
}

// A type that points to itself lets a path grow without end, so the limit on the chain is what
// stops it.
TEST(PathParser, ChainsLongerThanEighteenEntriesAreRefused)
{
    TypeSpec node = Struct("NODE", 16, {Member("value", "DINT", 0, 4, 3), Member("next", "POINTER TO NODE", 8, 8)});
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({Symbol("G.n", "NODE", 0, 16)}, {node, Alias("POINTER TO NODE", "NODE", 8, 0)})));
    std::string path = "G.n";
    // The variable itself is the first entry and each of the 17 dereferences adds one: 1 + 17 =
    // 18, exactly the limit.
    for (int i = 0; i < 17; ++i)
        path += ".next^";
    Parsed ok = Parse(server, path + ".value");
    ASSERT_NE(ok.entry, nullptr);
    EXPECT_EQ(Levels(ok.entry), 18u);
    Parsed tooLong = Parse(server, path + ".next^.value");
    EXPECT_EQ(tooLong.handle, 0u);
    EXPECT_EQ(tooLong.code, uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    server.NrpReleaseHandle(ok.handle, nullptr);
    // The refused chain had entries built before it hit the limit; a count of zero shows they were
    // given back.
    EXPECT_EQ(server.CurrentTable()->takenCount, 0u);
}

// Three kinds of path are tried, as a member, an array element and a dereference can each run out
// at a different step. The code is the same for all three, but the array element has its own
// wording in the log.
TEST(PathParser, NoEntryLeftGivesItsMessage)
{
    CNrpTestServer server;
    HeaderSpec none;
    none.dynamicHandles = 0;
    ASSERT_TRUE(server.Install(PlantTable(), none));
    EXPECT_EQ(Parse(server, "MAIN.data.a").code, uint32_t(NRPERR_NO_MORE_HANDLES));
    EXPECT_EQ(Parse(server, "MAIN.arr[1]").code, uint32_t(NRPERR_NO_MORE_HANDLES));
    EXPECT_EQ(Parse(server, "MAIN.ptr^").code, uint32_t(NRPERR_NO_MORE_HANDLES));
    EXPECT_EQ(server.LogTexts(), (std::vector<std::string>{"CNrpWatchServerR0::NrpParseSymbol no more unused handles!",
                                                           "CNrpWatchServerR0::NrpParseSymbol no more handles!",
                                                           "CNrpWatchServerR0::NrpParseSymbol no more unused handles!"}));
    EXPECT_EQ(server.HandleOf("MAIN.x") >> 24, 1u);  // static handles need no entry
}

// A property is reached by calling methods and has no data to address further, so it must be the
// last item in a path.
TEST(PathParser, PropertyMembersEndThePath)
{
    // Q carries the same property flag as P but gets no methods, which makes it the case without
    // getter and setter.
    TypeSpec fb = Struct("FB", 8, {Member("P", "DINT", 0, 4, 3, 0x40), Member("Q", "DINT", 4, 4, 3, 0x40)});
    // The accessors are found by name, "__get" or "__set" followed by the property's name.
    fb.methods = {Method("__getP", 3, 4, "DINT"), Method("__setP", 4, 0, "", {Param("v", "DINT", 4)})};
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({Symbol("G.fb", "FB", 0, 8)}, {fb})));
    Parsed p = Parse(server, "G.fb.P");
    ASSERT_NE(p.entry, nullptr);
    // The mask keeps the four lowest flags and compares for equality, so any other flag among them
    // fails the test.
    EXPECT_EQ(p.entry->flags & 0xF, NRP_ENTRY_CALLS | NRP_ENTRY_PROPERTY);
    EXPECT_STREQ(NrpMethodName(p.entry->method), "__getP");
    EXPECT_STREQ(NrpMethodName(p.entry->second.setter), "__setP");
    EXPECT_EQ(p.entry->size, 4u);
    EXPECT_EQ(Parse(server, "G.fb.P.x").code, uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    EXPECT_EQ(Parse(server, "G.fb.Q").code, uint32_t(NRPERR_SERVICE_NOT_SUPPORTED));
    EXPECT_EQ(server.LogTexts(),
              (std::vector<std::string>{"CNrpWatchServerR0::NrpParseSymbol('G.fb.P.x') property has to be last subitem!",
                                        "CNrpWatchServerR0::NrpParseSymbol no getter or setter found!"}));
}

// The member index packs the position at each level into one number. The radix is the product of
// the sub-item counts above the leaf, and the leaf's own position is multiplied by it, so
// different members get different numbers.
TEST(PathParser, MemberIndexAndRadixAlongThePath)
{
    TypeSpec inner = Struct("IN", 8, {Member("p", "INT", 0, 2), Member("q", "INT", 2, 2), Member("r", "INT", 4, 4)});
    TypeSpec outer = Struct("OUT", 16, {Member("a", "INT", 0, 2), Member("b", "IN", 8, 8)});
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({Symbol("G.o", "OUT", 0, 16)}, {inner, outer})));
    Parsed p = Parse(server, "G.o.b.r");
    ASSERT_NE(p.entry, nullptr);
    EXPECT_EQ(p.entry->memberRadix, 2u);  // one level above the leaf, with two sub-items
    // r is at position 2 in IN, times the radix 2, plus position 1 of b in OUT, gives 5.
    EXPECT_EQ(p.entry->memberIndex, 2u * 2 + 1);
    Parsed a = Parse(server, "G.o.a");
    // Nothing lies between the symbol and its direct member, so the radix is the empty product 1.
    EXPECT_EQ(a.entry->memberRadix, 1u);
    EXPECT_EQ(a.entry->memberIndex, 0u);
}

TEST(PathParser, AMemberRadixThatWouldPassSixtyFourBitsNamesByOffset)
{
    // Five levels of 65535 sub-items each: the product of the counts passes 2^64 at the fifth.
    auto wide = [](const std::string& name, const std::string& next) {
        // Starts from a normally written type with two members and appends copies of x up to
        // 65535, the largest count that 16 bits hold. The length and the count written for two
        // members are then patched, since walking the table relies on both.
        std::vector<uint8_t> e = WriteTypeEntry(Struct(name, 4, {Member("m", next, 0, 2), Member("x", "INT", 2, 2, 2)}));
        std::vector<uint8_t> x = WriteTypeEntry(Member("x", "INT", 2, 2, 2));
        for (int i = 2; i < 65535; ++i)
            e.insert(e.end(), x.begin(), x.end());
        uint32_t length = uint32_t(e.size());
        std::memcpy(&e[0], &length, 4);
        uint16_t count = 65535;
        std::memcpy(&e[40], &count, 2);
        return e;
    };
    TableImage image;
    for (int level = 0; level < 5; ++level)
    {
        // Member m of each type has the next type, so every ".m" goes one level deeper, from T0
        // down to the leaf type T5.
        std::vector<uint8_t> t = wide("T" + std::to_string(level), "T" + std::to_string(level + 1));
        image.types.insert(image.types.end(), t.begin(), t.end());
    }
    std::vector<uint8_t> leaf = WriteTypeEntry(Struct("T5", 4, {Member("m", "INT", 0, 2, 2), Member("n", "INT", 2, 2, 2)}));
    image.types.insert(image.types.end(), leaf.begin(), leaf.end());
    image.typeCount = 6;
    image.symbols = WriteSymbolEntry(Symbol("G.s", "T0", 0, 4));
    image.symbolCount = 1;
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(image));
    Parsed four = Parse(server, "G.s.m.m.m.m.x");  // four levels above the leaf: 65535^4 still fits
    ASSERT_NE(four.entry, nullptr);
    // 65535^4 is just below 2^64, which is 65536^4, so this is the deepest path here whose radix
    // is still kept.
    EXPECT_EQ(four.entry->memberRadix, 65535ull * 65535 * 65535 * 65535);
    Parsed five = Parse(server, "G.s.m.m.m.m.m.n");
    ASSERT_NE(five.entry, nullptr);
    // One level more would overflow, and both fields become 0 instead of a wrapped product. A real
    // radix is at least 1, so 0 cannot be mistaken for one.
    EXPECT_EQ(five.entry->memberRadix, 0u);
    EXPECT_EQ(five.entry->memberIndex, 0u);
}

// ---- Handle by name ---------------------------------------------------------------------------

TEST(HandleByName, PathLengthsAndTerminators)
{
    // The length stays 499 after the replacement, because two characters take the place of two.
    std::string name499(499, 'n');
    name499.replace(0, 2, "G.");
    std::string name500 = name499 + "n";
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({Symbol(name499, "INT", 0, 2), Symbol(name500, "INT", 2, 2),
                                           Symbol("G.x", "INT", 4, 2)},
                                          {})));
    uint32_t code = 0;
    // The length passed leaves out the terminator, so the path counts as unterminated: 499
    // characters are accepted and 500 are refused, although both names exist in the table.
    EXPECT_NE(server.NrpGetHandleByName(name499.data(), 499, &code, nullptr, nullptr, 0, 0xFFFFFFFF), 0u);
    EXPECT_EQ(server.NrpGetHandleByName(name500.data(), 500, &code, nullptr, nullptr, 0, 0xFFFFFFFF), 0u);
    // A terminated path is used as it is, whatever its length; trailing zeros come off.
    std::vector<char> terminated(name500.begin(), name500.end());
    terminated.push_back(0);
    // The same 500 characters are found once the length of 501 includes the NUL.
    EXPECT_NE(server.NrpGetHandleByName(terminated.data(), 501, &code, nullptr, nullptr, 0, 0xFFFFFFFF), 0u);
    char x[] = {'G', '.', 'x', 0, 0, 0};
    EXPECT_EQ(server.NrpGetHandleByName(x, 6, &code, nullptr, nullptr, 0, 0xFFFFFFFF), server.HandleOf("G.x"));
    // A length of zero and a null path both give no handle.
    EXPECT_EQ(server.NrpGetHandleByName(x, 0, &code, nullptr, nullptr, 0, 0xFFFFFFFF), 0u);
    EXPECT_EQ(server.NrpGetHandleByName(nullptr, 3, &code, nullptr, nullptr, 0, 0xFFFFFFFF), 0u);
    // The handle entry keeps the length without the zeros.
    char arr[] = {'G', '.', 'x', '^', 0, 0};
    EXPECT_EQ(server.NrpGetHandleByName(arr, 6, &code, nullptr, nullptr, 0, 0xFFFFFFFF), 0u);
}

// A symbol whose full name equals the path wins over a member of a shorter symbol. With both
// present the answer is the static handle of "MAIN.fb.x" at 100, not the member x at 0.
TEST(HandleByName, TheWholeNameBeforeThePrefix)
{
    TypeSpec fb = Struct("FB", 8, {Member("x", "DINT", 0, 4, 3), Member("y", "DINT", 4, 4, 3)});
    CNrpTestServer both;
    ASSERT_TRUE(both.Install(WriteTable({Symbol("MAIN.fb", "FB", 0, 8), Symbol("MAIN.fb.x", "DINT", 100, 4)}, {fb})));
    uint32_t h = both.HandleOf("MAIN.fb.x");
    EXPECT_FALSE(NrpIsDynamicHandle(h));
    EXPECT_EQ(both.StaticHandleSymbol(h, nullptr)->symbol, both.NrpFindSymbol("MAIN.fb.x", nullptr, 0));
    // Without such a symbol the path is split at "MAIN.fb" and the rest is parsed as a member.
    CNrpTestServer one;
    ASSERT_TRUE(one.Install(WriteTable({Symbol("MAIN.fb", "FB", 0, 8)}, {fb})));
    Parsed p = Parse(one, "MAIN.fb.y");
    ASSERT_NE(p.entry, nullptr);
    EXPECT_EQ(p.entry->offset, 4u);
}

TEST(HandleByName, FindSymbolTakesTheShortestPrefix)
{
    // The stated return type copies the name into a string before the local server is destroyed.
    auto find = [](std::vector<std::string> names, const char* path, uint32_t prefix) -> std::string {
        std::vector<SymbolSpec> symbols;
        for (const std::string& n : names)
            symbols.push_back(Symbol(n, "INT", 0, 2));
        CNrpTestServer server;
        EXPECT_TRUE(server.Install(WriteTable(symbols, {})));
        const NrpSymbolEntry* s = server.NrpFindSymbol(path, nullptr, prefix);
        return s != nullptr ? NrpSymName(s) : "";
    };
    EXPECT_EQ(find({"main.x"}, "MAIN.x.y", 1), "main.x");
    // The last argument 1 allows a symbol that covers just the start of the path, and then the
    // shortest one wins even if a longer one also fits. With 0 the whole path has to match. Letter
    // case is ignored in both.
    EXPECT_EQ(find({"MAIN", "main.x"}, "MAIN.x.y", 1), "MAIN");
    // A symbol longer than the path is no prefix, and in the next line the text differs at the
    // dot, so neither matches.
    EXPECT_EQ(find({"abcd"}, "abc", 1), "");
    EXPECT_EQ(find({"abcd"}, "abc.d", 1), "");
    EXPECT_EQ(find({"main.x"}, "MAIN.x.y", 0), "");
    EXPECT_EQ(find({"main.x"}, "MAIN.X", 0), "main.x");
    EXPECT_EQ(find({"a", "a.b"}, "a.b[1]", 1), "a");
    // Besides the dot, the characters '#', '<' and '^' may follow a prefix.
    EXPECT_EQ(find({"a.b"}, "a.b#M", 1), "a.b");
    EXPECT_EQ(find({"a.b"}, "a.b<T>", 1), "a.b");
    EXPECT_EQ(find({"a.b"}, "a.b^", 1), "a.b");
}

// The sixth argument set to 1 asks for an entry of one's own, so two equal paths give two entries;
// a plain request afterwards joins one of them.
TEST(HandleByName, SharingAndNoSharing)
{
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    uint32_t code = 0;
    const char* path = "MAIN.data.pt.x";
    uint32_t a = server.NrpGetHandleByName(path, 14, &code, nullptr, nullptr, 1, 0xFFFFFFFF);
    uint32_t b = server.NrpGetHandleByName(path, 14, &code, nullptr, nullptr, 1, 0xFFFFFFFF);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    uint32_t c = server.HandleOf(path);
    EXPECT_TRUE(c == a || c == b);
    // Whichever entry was joined now has two holders, so it takes two releases to free it.
    EXPECT_EQ(server.Entry(c)->count, 2u);
    // Entries hang in a tree at the symbol the path starts from, here "MAIN.data", and the tree
    // has to cope with two entries for the same path.
    NrpSymbolIndexEntry* symbol = NrpSearchSymbols(server.CurrentTable(), "MAIN.data");
    EXPECT_TRUE(NrpTreeIsBalanced(symbol->tree));
    EXPECT_EQ(server.NrpReleaseHandle(a, nullptr), 0u);
    EXPECT_EQ(server.NrpReleaseHandle(b, nullptr), 0u);
    // c has the same value as a or b, so this is the second release of that entry and still has to
    // succeed.
    EXPECT_EQ(server.NrpReleaseHandle(c, nullptr), 0u);
    EXPECT_EQ(symbol->tree, nullptr);
    EXPECT_EQ(server.CurrentTable()->takenCount, 0u);
}

// A record's name serves selectors below its number, and the first such record wins. With records
// 3 and 7, selector 2 reads "MAIN.older", 3 to 6 read "MAIN.old", and from 7 on the symbol's own
// name counts.
TEST(HandleByName, NameSelectorsPickVersionedNames)
{
    SymbolSpec renamed = Symbol("MAIN.new", "ST", 0, 4);
    renamed.nameList = {{3, "MAIN.older"}, {7, "MAIN.old"}};
    TypeSpec member = Member("value", "INT", 2, 2);
    member.nameList = {{1, "val"}};
    TypeSpec st = Struct("ST", 4, {Member("pad", "INT", 0, 2), member});
    auto table = [&](uint32_t valueB) {
        auto server = std::make_unique<CNrpTestServer>();
        HeaderSpec h;
        h.valueB = valueB;
        // ASSERT_TRUE returns without a value, so it cannot be used in a lambda that returns the
        // server.
        EXPECT_TRUE(server->Install(WriteTable({renamed, Symbol("MAIN.other", "INT", 8, 2)}, {st}), h));
        return server;
    };
    auto handle = [](CNrpTestServer& s, const char* path, uint32_t selector) {
        uint32_t code = 0;
        return s.NrpGetHandleByName(path, uint32_t(std::strlen(path)), &code, nullptr, nullptr, 0, selector);
    };
    auto server = table(9);
    // "MAIN.other" has no records and so answers to its own name under any selector.
    struct
    {
        const char* path;
        uint32_t selector;
        const char* symbol;  // whose handle comes back; "" none
    } cases[] = {
        {"MAIN.new", 9, "MAIN.new"},      {"MAIN.new", 0xFFFFFFFF, "MAIN.new"}, {"MAIN.older", 2, "MAIN.new"},
        {"MAIN.new", 2, ""},              {"MAIN.old", 3, "MAIN.new"},          {"MAIN.old", 6, "MAIN.new"},
        {"MAIN.new", 7, "MAIN.new"},      {"MAIN.old", 7, ""},                  {"MAIN.other", 2, "MAIN.other"},
        {"MAIN.older", 9, ""},
    };
    for (const auto& c : cases)
    {
        uint32_t expected = c.symbol[0] != 0 ? server->HandleOf(c.symbol) : 0;
        EXPECT_EQ(handle(*server, c.path, c.selector), expected) << c.path << " " << c.selector;
    }
    // Sub-items: selector 0 takes the first record at once.
    EXPECT_NE(handle(*server, "MAIN.older.val", 0), 0u);
    EXPECT_EQ(handle(*server, "MAIN.older.value", 0), 0u);
    // The symbol and its member are judged separately: for selector 1 the symbol still has its old
    // name, as 1 is below 3, while the member already has its current one, as 1 is not below 1.
    EXPECT_NE(handle(*server, "MAIN.older.value", 1), 0u);
    EXPECT_EQ(handle(*server, "MAIN.older.val", 1), 0u);
    // Without a table value B every selector reads the current names.
    auto plain = table(0);
    EXPECT_NE(handle(*plain, "MAIN.new", 2), 0u);
    EXPECT_EQ(handle(*plain, "MAIN.older", 2), 0u);
}

TEST(HandleByName, ANameRecordPastItsEntryEndsTheList)
{
    SymbolSpec renamed = Symbol("MAIN.new", "ST", 0, 4);
    renamed.nameList = {{3, "MAIN.older"}};
    TypeSpec member = Member("value", "INT", 2, 2);
    member.nameList = {{1, "val"}};
    TableImage image = WriteTable({renamed}, {Struct("ST", 4, {Member("pad", "INT", 0, 2), member})});
    // Each list's only record is the last thing of its entry: its text length is 2 + text + NUL
    // bytes before the entry's end. One more reaches past the entry.
    auto lengthBefore = [](std::vector<uint8_t>& area, size_t entryEnd, const std::string& text) {
        // Counts back from the end of the entry over the NUL, the text and the two length bytes,
        // which leaves the position of the record's text length.
        size_t at = entryEnd - text.size() - 1 - 2;
        // Confirms that the position really holds the text length before it is changed, so a
        // different record layout fails here and not in some later check.
        EXPECT_EQ(area[at], text.size());
        area[at] = uint8_t(text.size() + 1);
    };
    // The first entry starts at offset 0 of its area, so its length is also the offset of its end.
    lengthBefore(image.symbols, image.Get(image.Find("symbol[0] length")), "MAIN.older");
    lengthBefore(image.types, image.Get(image.Find("type[0] length")), "val");
    CNrpTestServer server;
    HeaderSpec h;
    h.valueB = 9;
    ASSERT_TRUE(server.Install(image, h));
    auto handle = [&](const char* path, uint32_t selector) {
        uint32_t code = 0;
        return server.NrpGetHandleByName(path, uint32_t(std::strlen(path)), &code, nullptr, nullptr, 0, selector);
    };
    // The own names serve every selector.
    EXPECT_EQ(handle("MAIN.older", 2), 0u);
    // Selector 2 would pick "MAIN.older" from an intact list; with the list ended early the
    // current name answers instead.
    EXPECT_EQ(handle("MAIN.new", 2), server.HandleOf("MAIN.new"));
    EXPECT_EQ(handle("MAIN.new.val", 0), 0u);
    EXPECT_NE(handle("MAIN.new.value", 0), 0u);
}

// The check is that both calls return at all, since following A and B blindly would never end. C
// leads into the loop from outside, so remembering just the starting name would not be enough to
// stop.
TEST(HandleByName, AliasWalksAreBoundedWithoutTheInstallCheck)
{
    // Built by hand, as a table the install check would refuse: A -> B -> A.
    TableImage image = WriteTable({}, {Alias("A", "B", 4, 65), Alias("B", "A", 4, 65), Alias("C", "A", 4, 65)});
    std::vector<NrpDataTypeIndexEntry> index(image.typeCount);
    size_t at = 0;
    // Entries vary in length and lie one after another, so each one is found by adding the length
    // of the one before.
    for (uint32_t i = 0; i < image.typeCount; ++i)
    {
        index[i].type = reinterpret_cast<const NrpDataTypeEntry*>(&image.types[at]);
        at += NrpTypeLength(index[i].type);
    }
    // Only the type index and its count are filled in and the rest is zero. The table points into
    // the vector above, which therefore has to stay alive and unchanged during the calls.
    NrpSymbolData table{};
    table.typeIndex = index.data();
    table.dataTypeCount = image.typeCount;
    CNrpTestServer server;
    NrpDataTypeIndexEntry* found = server.NrpFindDataTypeAlias("C", &table, 1);
    ASSERT_NE(found, nullptr);
    const char* name = "C";
    // No name in the loop begins with this prefix, so the walk can end only by its own limit.
    server.NrpFollowAliasesToPrefix(&table, "POINTER TO ", name);
    EXPECT_NE(name, nullptr);
}
}  // namespace
