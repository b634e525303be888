/*
 * Checks how the server hands out, shares, releases and resolves symbol handles. A test installs a
 * small symbol table in a test server, turns paths into handles, and then looks at the entries,
 * counters, log lines and outgoing messages that result. Paths that need more than a plain symbol
 * take entries from pool 0, whose size comes from the table header; when it runs low, the server
 * asks a provider for further pools, which the fake provider answers when Serve is called. The
 * later tests follow an entry, or a chain of entries, to a memory address through plain areas,
 * pointers, open-length arrays, getters and the object broker. Entries belong to the installed
 * table, so the order install, take handle, add memory, resolve runs through those tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "NrpHandleTree.h"
#include "NrpTestServer.h"
#include "NrpTestTables.h"

using namespace NrpTest;

// Matches the layout of ST_Point in the getter test: x at byte 0 and y at byte 4, so a resolved
// "y" must equal the address of the field y here.
struct PointValue
{
    int32_t x;
    int32_t y;
};
// Has static storage because MsPointGetter hands out its address and the resolver uses that
// address after the call has returned.
PointValue PointForGetter{5, 6};

namespace
{
// Compared byte by byte with the target of pool messages, so the whole address including the port
// has to match.
const OvmAddr Provider{{{127, 0, 0, 1, 1, 1}}, 1};
// Serves as a marker in the confirmation table and is not compared as it stands: the logged line
// has a number in place of %d. Rows that carry it expect the request line to be still the last one
// logged.
const char* REQUEST_LOG = "CNrpWatchServerR0::NrpIncreaseDynSymPool Req nNewDynSymbols(%d)";

// One array of 1000 two-byte elements, with G.x directly behind it at byte 2000. An element path
// takes one dynamic entry, so a test can use up an exact number of entries by asking for that many
// different elements.
TableImage BigArrayTable()
{
    return WriteTable({Symbol("G.big", "ARRAY [0..999] OF INT", 0, 2000), Symbol("G.x", "INT", 2000, 2)},
                      {Array("ARRAY [0..999] OF INT", "INT", 2000, {{0, 1000}})});
}

// Builds a header whose dynamic handle count becomes the size of pool 0.
HeaderSpec Handles(uint32_t n)
{
    HeaderSpec h;
    h.dynamicHandles = n;
    return h;
}

std::string Element(int i) { return "G.big[" + std::to_string(i) + "]"; }

// Tests the command as well as the invoke id, because giving a pool back is sent with the same
// invoke id but as a write.
size_t PoolRequests(const CNrpTestServer& server)
{
    size_t n = 0;
    for (const SentMessage& m : server.sends)
    {
        if (m.command == NRP_CMD_READ && m.invokeId == NRP_POOL_INVOKE_ID)
            ++n;
    }
    return n;
}

// A path into a structure gets a dynamic handle and a symbol named directly gets a static one.
// Both carry the table version, which is 1 after the first install.
TEST(Handles, HandleBitsCarryVersionKindAndIndex)
{
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    uint32_t dynamic = server.HandleOf("MAIN.data.pt");
    uint32_t fixed = server.HandleOf("MAIN.x");
    EXPECT_EQ(NrpHandleVersion(dynamic), 1u);
    EXPECT_TRUE(NrpIsDynamicHandle(dynamic));
    // Entries are numbered from 0, so the first dynamic handle of a fresh table has index 0.
    EXPECT_EQ(dynamic & NRP_HANDLE_INDEX_MASK, 0u);
    EXPECT_EQ(NrpHandleVersion(fixed), 1u);
    EXPECT_FALSE(NrpIsDynamicHandle(fixed));
    EXPECT_EQ(server.StaticHandleSymbol(fixed, nullptr)->symbol, server.NrpFindSymbol("MAIN.x", nullptr, 0));
}

TEST(Handles, APoolIsAskedForWhenOneHundredEntriesAreLeft)
{
    CNrpTestServer server;
    // With 105 entries, four handles leave 101 and the fifth leaves 100, which is where the
    // request is due.
    ASSERT_TRUE(server.Install(BigArrayTable(), Handles(105)));
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(server.HandleOf(Element(i)), 0u);
    EXPECT_EQ(PoolRequests(server), 0u);  // 101 left
    ASSERT_NE(server.HandleOf(Element(4)), 0u);
    ASSERT_EQ(PoolRequests(server), 1u);  // 100 left
    const SentMessage& request = server.sends.back();
    EXPECT_EQ(std::memcmp(&request.target, &Provider, sizeof Provider), 0);
    EXPECT_EQ(request.U32(0), 4u);
    // The request is for four times the present total: 4 * 105 = 420 entries of 160 bytes, 67200
    // bytes in all. The log line below gives the same 420.
    EXPECT_EQ(request.U32(4), 4u * 105 * 160);
    EXPECT_EQ(request.U32(8), 12u);
    EXPECT_TRUE(server.IsPoolRequestPending());
    EXPECT_EQ(server.logs.back().severity, 17u);
    EXPECT_EQ(server.logs.back().text, "CNrpWatchServerR0::NrpIncreaseDynSymPool Req nNewDynSymbols(420)");
    // Nothing more while the answer is outstanding.
    ASSERT_NE(server.HandleOf(Element(5)), 0u);
    EXPECT_EQ(PoolRequests(server), 1u);
}

// A request is four times the total, cut so that the sum stays within the 0x800000 indices a
// handle can express. For 0x300000, four times would be 0xC00000, but 0x800000 - 0x300000 leaves
// 0x500000. For 0x100000 the full 0x400000 still fits. At 0x7FFFFF one index is left, and at
// 0x800000 nothing is sent.
TEST(Handles, RequestsNeverPassTheHandleSpace)
{
    struct
    {
        uint32_t total;
        uint32_t asked;
    } cases[] = {{0x300000, 0x500000}, {0x100000, 0x400000}, {0x7FFFFF, 1}, {0x800000, 0}};
    for (const auto& c : cases)
    {
        CNrpTestServer server;
        ASSERT_TRUE(server.Install(BigArrayTable(), Handles(200)));
        // Only the count of the pools matters here: no memory behind it.
        server.CurrentTable()->dynHandleTotal = c.total;
        // Leaves 101 entries nominally free. The function is called directly here, so no handle
        // has to be taken from entries that do not exist.
        server.CurrentTable()->takenCount = c.total - 101;
        server.NrpIncreaseDynSymPool();
        if (c.asked == 0)
        {
            EXPECT_EQ(PoolRequests(server), 0u);
            EXPECT_FALSE(server.IsPoolRequestPending());
        }
        else
        {
            ASSERT_EQ(PoolRequests(server), 1u) << c.total;
            EXPECT_EQ(uint64_t{server.sends.back().U32(4)}, uint64_t{c.asked} * 160) << c.total;
        }
        // The real counts must be back before the server goes out of scope: pool 0 has memory for
        // 200 entries, and work on the table with the larger count would run past them.
        server.CurrentTable()->dynHandleTotal = 200;
        server.CurrentTable()->takenCount = 0;
    }
}

TEST(Handles, ARequestThatDidNotGoOutIsAskedAgain)
{
    CNrpTestServer server;
    // Of 101 entries the first handle leaves 100, so one HandleOf is enough to cause a request.
    ASSERT_TRUE(server.Install(BigArrayTable(), Handles(101)));
    server.sendResult = 0x70A;
    ASSERT_NE(server.HandleOf(Element(0)), 0u);
    // The test server records a message even when it reports a send error, so the failed attempt
    // is counted as well.
    EXPECT_EQ(PoolRequests(server), 1u);
    // The pending mark must not survive a failed send. No answer would come to clear it, and the
    // pool could not grow again.
    EXPECT_FALSE(server.IsPoolRequestPending());
    server.sendResult = 0;
    ASSERT_NE(server.HandleOf(Element(1)), 0u);
    EXPECT_EQ(PoolRequests(server), 2u);
    EXPECT_TRUE(server.IsPoolRequestPending());
}

// Runs one request against different provider answers. With 101 entries the request is for 404. An
// answer of 160 * 7 + 80 = 1200 bytes gives 7 whole entries, the remaining 80 bytes being unused,
// and an answer of 500 entries is cut to the 404 asked for. A confirmation from another sender
// leaves the request pending, and a second answer adds nothing.
TEST(Handles, PoolConfirmations)
{
    struct
    {
        const char* name;
        CPoolProviderFake::Mode mode;
        uint64_t bytes;          // 0: as asked
        uint32_t added;          // handles of the new pool
        bool pendingAfter;
        const char* log;
    } cases[] = {
        {"as asked", CPoolProviderFake::Mode::Answer, 0, 404, false, "CNrpWatchServerR0::NrpIncreaseDynSymPool Con"},
        {"160n + 80 bytes", CPoolProviderFake::Mode::Answer, 160 * 7 + 80, 7, false,
         "CNrpWatchServerR0::NrpIncreaseDynSymPool Con"},
        {"more than asked", CPoolProviderFake::Mode::Answer, 160 * 500, 404, false,
         "CNrpWatchServerR0::NrpIncreaseDynSymPool Con"},
        {"12 bytes", CPoolProviderFake::Mode::Short, 0, 0, false,
         "CNrpWatchServerR0::NrpIncreaseDynSymPool Con Failed! Result(0), cbLength(12)"},
        {"an error", CPoolProviderFake::Mode::Error, 0, 0, false,
         "CNrpWatchServerR0::NrpIncreaseDynSymPool Con Failed! Result(1802), cbLength(0)"},
        {"another sender", CPoolProviderFake::Mode::OtherSource, 0, 0, true, REQUEST_LOG},
        {"answered twice", CPoolProviderFake::Mode::Twice, 0, 404, false, "CNrpWatchServerR0::NrpIncreaseDynSymPool Con"},
        {"silent", CPoolProviderFake::Mode::Silent, 0, 0, true, REQUEST_LOG},
    };
    for (const auto& c : cases)
    {
        CPoolProviderFake provider;  // outlives the server, which gives its blocks back
        CNrpTestServer server;
        provider.mode = c.mode;
        provider.answerBytes = c.bytes;
        ASSERT_TRUE(server.Install(BigArrayTable(), Handles(101)));
        ASSERT_NE(server.HandleOf(Element(0)), 0u);
        provider.Serve(server);
        NrpSymbolData* t = server.CurrentTable();
        EXPECT_EQ(t->dynHandleTotal, 101 + c.added) << c.name;
        // Pool 0 comes with the table, so the first pool from the provider is number 1.
        EXPECT_EQ(t->poolSizes[1], c.added) << c.name;
        EXPECT_EQ(server.IsPoolRequestPending(), c.pendingAfter) << c.name;
        std::string last = server.logs.back().text;
        if (std::string(c.log) == REQUEST_LOG)
            EXPECT_NE(last.find("Req nNewDynSymbols"), std::string::npos) << c.name;
        else
            EXPECT_EQ(last, c.log) << c.name;
        // Failed confirmations are logged with severity 20, while requests and successful
        // confirmations use 17.
        EXPECT_EQ(server.logs.back().severity, std::string(c.log).find("Failed") != std::string::npos ? 20u : 17u)
            << c.name;
        if (c.added != 0)
        {
            // The new handles follow pool 0's.
            EXPECT_EQ(server.Entry(0x01800000 | 101)->handle, 0x01800000u | 101) << c.name;
            // Pool 0 has the indices 0 to 100, so 404 new entries run from 101 to 504, and index
            // 505 has no entry.
            EXPECT_EQ(server.Entry(0x01800000 | (100 + c.added))->handle, 0x01800000u | (100 + c.added)) << c.name;
            EXPECT_EQ(server.Entry(0x01800000 | (101 + c.added)), nullptr) << c.name;
        }
        // Clearing the table sends the give-backs, and the Serve that follows lets the provider
        // take them. Counting blocks before that would still show the pool as live.
        server.ClearSymbols();
        provider.Serve(server);
        // After a short answer, an error or an answer from another sender the provider still
        // counts its one block, since the server accepted no pool and so has none to give back.
        // The silent provider handed out no block.
        EXPECT_EQ(provider.LiveBlocks(), size_t(c.added == 0 && c.mode != CPoolProviderFake::Mode::Silent ? 1 : 0))
            << c.name;
    }
}

TEST(Handles, PoolsContinueTheNumberingAndAreGivenBack)
{
    CPoolProviderFake provider;
    CNrpTestServer server;
    // Limits an answer to 100 entries. Requests then fall due after 1, 101, 201 and so on up to
    // 601 handles, which fills the seven pools.
    provider.answerBytes = 160 * 100;
    ASSERT_TRUE(server.Install(BigArrayTable(), Handles(101)));
    std::vector<uint32_t> handles;
    for (int i = 0; i < 700; ++i)
    {
        handles.push_back(server.HandleOf(Element(i)));
        ASSERT_NE(handles.back(), 0u) << i;
        // Has to run after each handle, so that the pending request is answered before the next
        // hundred entries are used up.
        provider.Serve(server);
    }
    NrpSymbolData* t = server.CurrentTable();
    for (int p = 1; p <= 7; ++p)
        EXPECT_EQ(t->poolSizes[p], 100u);
    // 101 + 7 * 100 = 801. With 700 taken, 101 are left, one more than the level at which an
    // eighth pool would be tried.
    EXPECT_EQ(t->dynHandleTotal, 801u);
    for (int i = 0; i < 700; ++i)
        EXPECT_EQ(handles[i], 0x01800000u + i);
    // Every pool block goes back, with the address of its entries.
    const size_t before = server.sends.size();
    server.ClearSymbols();
    size_t giveBacks = 0;
    for (size_t i = before; i < server.sends.size(); ++i)
    {
        const SentMessage& m = server.sends[i];
        EXPECT_EQ(m.command, NRP_CMD_WRITE);
        EXPECT_EQ(m.invokeId, NRP_POOL_INVOKE_ID);
        EXPECT_EQ(std::memcmp(&m.target, &Provider, sizeof Provider), 0);
        EXPECT_EQ(m.U32(0), 4u);
        EXPECT_EQ(m.U32(4), 0u);
        EXPECT_EQ(m.U32(8), 8u);
        ++giveBacks;
    }
    // Seven messages for eight pools: pool 0 belongs to the table and is not the provider's to
    // take back.
    EXPECT_EQ(giveBacks, 7u);
    provider.Serve(server);
    EXPECT_EQ(provider.LiveBlocks(), 0u);
}

TEST(Handles, WithSevenPoolsNoneIsAskedFor)
{
    CPoolProviderFake provider;
    CNrpTestServer server;
    // With 10 entries to a pool, the requests come at 1, 11, 21 up to 61 handles. The total is
    // then 171, so the 71st handle again leaves 100 and finds no pool slot free.
    provider.answerBytes = 160 * 10;
    ASSERT_TRUE(server.Install(BigArrayTable(), Handles(101)));
    for (int i = 0; i < 75; ++i)
    {
        ASSERT_NE(server.HandleOf(Element(i)), 0u) << i;
        provider.Serve(server);
    }
    EXPECT_EQ(server.CurrentTable()->poolSizes[7], 10u);
    // The attempts after the seventh pool end in the log line and send no message.
    EXPECT_EQ(provider.Requests(), 7u);
    EXPECT_EQ(server.logs.back().text, "CNrpWatchServerR0::NrpIncreaseDynSymPool no pool available");
    EXPECT_EQ(server.logs.back().severity, 18u);
}

TEST(Handles, Release)
{
    CNrpTestServer server;
    // Without a table a dynamic handle is refused, while releasing a static one succeeds, as there
    // is no entry whose count would have to change.
    EXPECT_EQ(server.NrpReleaseHandle(0x01800000, nullptr), uint32_t(NRPERR_SYMBOL_NOT_ACTIVE));
    EXPECT_EQ(server.NrpReleaseHandle(0x01000000, nullptr), 0u);
    ASSERT_TRUE(server.Install(PlantTable()));
    uint32_t fixed = server.HandleOf("MAIN.x");
    EXPECT_EQ(server.NrpReleaseHandle(fixed, nullptr), 0u);
    // Releasing a static handle changes nothing; the same path gives the same handle afterwards.
    EXPECT_EQ(server.HandleOf("MAIN.x"), fixed);
    uint32_t handle = server.HandleOf("MAIN.ptr^.y");
    ASSERT_NE(handle, 0u);
    // One handle, two entries: the path goes through a pointer, so a second entry is chained
    // behind the first for the part after "^". A single release has to free both.
    EXPECT_EQ(server.CurrentTable()->takenCount, 2u);
    EXPECT_EQ(server.NrpReleaseHandle(handle, nullptr), 0u);
    EXPECT_EQ(server.CurrentTable()->takenCount, 0u);
    // The entry is already free, so a second release is refused and cannot lower the count below
    // zero.
    EXPECT_EQ(server.NrpReleaseHandle(handle, nullptr), uint32_t(NRPERR_INVALID_OFFSET));
    EXPECT_EQ(server.NrpReleaseHandle(0x01FFFFFF, nullptr), uint32_t(NRPERR_INVALID_OFFSET));
    EXPECT_EQ(server.logs.back().text,
              "CNrpWatchServerR0::NrpGetDynSymbolArrayEntry, Handle(0x1ffffff), m_nDynSymbolPools(1000)\n");
    // Released entries go to the end of the free list.
    EXPECT_EQ(server.CurrentTable()->freeList.last->handle, handle);
}

TEST(Handles, EqualPathsShareOneHandle)
{
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    uint32_t first = server.HandleOf("MAIN.arr[1]");
    // Paths are matched without regard to case, so this finds the existing entry and raises its
    // count. One entry stays taken for two holders, and it takes two releases to free it.
    uint32_t second = server.HandleOf("main.ARR[1]");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(server.Entry(first)->count, 2u);
    EXPECT_EQ(server.CurrentTable()->takenCount, 1u);
    EXPECT_EQ(server.NrpReleaseHandle(first, nullptr), 0u);
    EXPECT_EQ(server.Entry(first)->count, 1u);
    // The first handle is still held once here, so another element must get an entry of its own.
    EXPECT_NE(server.HandleOf("MAIN.arr[2]"), first);
    // The path length is part of the handle: the same member by a longer text ("^" on no pointer).
    uint32_t plain = server.HandleOf("MAIN.data.pt");
    uint32_t longer = server.HandleOf("MAIN.data.pt^");
    ASSERT_NE(longer, 0u);
    EXPECT_NE(longer, plain);
    EXPECT_EQ(server.Entry(longer)->offset, server.Entry(plain)->offset);
}

// Checks the order that the handle trees are sorted by. The result must be strict and symmetric,
// -1 one way and 1 the other, and 0 for an entry against itself; otherwise a lookup in the tree
// could miss an entry and create a duplicate.
TEST(Handles, CompareOrdersByEachRuleInTurn)
{
    auto entry = []() {
        NrpHandleEntry e{};
        e.group = 0x4040;
        e.offset = 8;
        e.size = 4;
        return e;
    };
    struct Case
    {
        const char* rule;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*greater)(NrpHandleEntry&);
    };
    // Static, so that the lambda without captures can take its address.
    static NrpHandleEntry lengthA{};
    static NrpHandleEntry lengthB{};
    lengthB.offset = 1;
    // Each row raises exactly one field of an otherwise equal entry. The pointer rows use made-up
    // values such as 16, so these fields must be compared as addresses and not followed.
    const Case cases[] = {
        {"offset", [](NrpHandleEntry& e) { e.offset = 9; }},
        {"size", [](NrpHandleEntry& e) { e.size = 5; }},
        {"group", [](NrpHandleEntry& e) { e.group = 0x4041; }},
        {"member offset", [](NrpHandleEntry& e) { e.memberOffset = 1; }},
        {"path length", [](NrpHandleEntry& e) { e.pathLength = 1; }},
        {"calls", [](NrpHandleEntry& e) { e.flags |= NRP_ENTRY_CALLS; }},
        {"object pointer", [](NrpHandleEntry& e) { e.flags |= NRP_ENTRY_OBJECTPTR; }},
        {"property", [](NrpHandleEntry& e) { e.flags |= NRP_ENTRY_PROPERTY; }},
        {"pair record", [](NrpHandleEntry& e) { e.flags |= NRP_ENTRY_NOTIFYMETHODS; }},
        {"type", [](NrpHandleEntry& e) { e.type = reinterpret_cast<const NrpDataTypeEntry*>(16); }},
        {"length entry", [](NrpHandleEntry& e) { e.lengthEntry = &lengthA; }},
        {"method", [](NrpHandleEntry& e) { e.method = reinterpret_cast<const NrpMethodEntry*>(16); }},
        {"element count", [](NrpHandleEntry& e) { e.second.elements.count = 1; }},
        {"element size", [](NrpHandleEntry& e) { e.second.elements.size = 1; }},
    };
    for (const Case& c : cases)
    {
        NrpHandleEntry a = entry();
        NrpHandleEntry b = entry();
        c.greater(b);
        EXPECT_EQ(CNrpWatchServerR0::NrpCompareHandles(&a, &b), -1) << c.rule;
        EXPECT_EQ(CNrpWatchServerR0::NrpCompareHandles(&b, &a), 1) << c.rule;
        EXPECT_EQ(CNrpWatchServerR0::NrpCompareHandles(&b, &b), 0) << c.rule;
    }
    // Rule 1 decides before the flags, the flags before the type.
    NrpHandleEntry a = entry();
    NrpHandleEntry b = entry();
    // The offset makes a the greater one, the flags make b the greater one; the result 1 shows
    // that the offset is looked at first.
    a.offset = 9;
    b.flags = NRP_ENTRY_CALLS;
    EXPECT_EQ(CNrpWatchServerR0::NrpCompareHandles(&a, &b), 1);
    // With length entries on both sides: the length entries, then stride, then open indices.
    a = entry();
    b = entry();
    a.lengthEntry = &lengthA;
    // The two length entries differ in their offsets, 0 and 1, and that decides. Once both sides
    // share lengthA, the open index set below decides instead.
    b.lengthEntry = &lengthB;
    EXPECT_EQ(CNrpWatchServerR0::NrpCompareHandles(&a, &b), -1);
    b.lengthEntry = &lengthA;
    b.second.openIndices[2] = 1;
    EXPECT_EQ(CNrpWatchServerR0::NrpCompareHandles(&a, &b), -1);
    // A method-calling entry compares its setter; the element words do not count for it.
    a = entry();
    b = entry();
    a.flags = b.flags = NRP_ENTRY_CALLS;
    // Which part of "second" counts depends on the kind of entry: element words for data, open
    // indices with a length entry, the setter for a calling entry.
    b.second.setter = reinterpret_cast<const NrpMethodEntry*>(8);
    EXPECT_EQ(CNrpWatchServerR0::NrpCompareHandles(&a, &b), -1);
    // Chains compare level by level; the shorter is smaller.
    a = entry();
    b = entry();
    NrpHandleEntry below = entry();
    b.next = &below;
    EXPECT_EQ(CNrpWatchServerR0::NrpCompareHandles(&a, &b), -1);
    NrpHandleEntry belowA = entry();
    // Both chains now have two levels and equal heads, so the second level decides: size 9 against
    // size 4 makes a the greater.
    belowA.size = 9;
    a.next = &belowA;
    EXPECT_EQ(CNrpWatchServerR0::NrpCompareHandles(&a, &b), 1);
}

TEST(Handles, TreesStayBalanced)
{
    CNrpTestServer server;
    // 2000 entries for 1000 handles keep well over 100 free, so no pool request comes into this
    // test.
    ASSERT_TRUE(server.Install(BigArrayTable(), Handles(2000)));
    NrpSymbolIndexEntry* symbol = NrpSearchSymbols(server.CurrentTable(), "G.big");
    // A fixed seed repeats the same random sequence on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::vector<int> order(1000);
    for (int i = 0; i < 1000; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<uint32_t> handles(1000);
    for (int i : order)
    {
        handles[i] = server.HandleOf(Element(i));
        ASSERT_NE(handles[i], 0u);
    }
    ASSERT_TRUE(NrpTreeIsBalanced(symbol->tree));
    // If the heights of two siblings differ by at most one and a leaf counts as 1, a tree of
    // height 15 needs at least 1596 nodes, so 1000 nodes allow 14 at the most.
    EXPECT_LE(symbol->tree->height, 14u);
    std::shuffle(order.begin(), order.end(), random);
    for (size_t k = 0; k < order.size(); ++k)
    {
        ASSERT_EQ(server.NrpReleaseHandle(handles[order[k]], nullptr), 0u);
        if (k % 50 == 0)
        {
            ASSERT_TRUE(NrpTreeIsBalanced(symbol->tree)) << k;
            // Every handle still held is found again by its path.
            for (size_t j = k + 1; j < order.size(); j += 97)
            {
                uint32_t again = server.HandleOf(Element(order[j]));
                ASSERT_EQ(again, handles[order[j]]);
                // The lookup raised the count. Without this release the later release of the same
                // handle would not free its entry, and the tree would not be empty at the end.
                server.NrpReleaseHandle(again, nullptr);
            }
        }
    }
    // The root is reset when the last handle goes, so the symbol is left with no pointer to a
    // freed entry.
    EXPECT_EQ(symbol->tree, nullptr);
    EXPECT_EQ(server.CurrentTable()->takenCount, 0u);
}

// Sets an entry's address from a group and offset. For the symbol's own object group, the part
// beyond the symbol's start becomes the member offset: 0x108 with the symbol at 0x100 gives offset
// 0x100 and member offset 8, while 0xFF lies before the symbol and is refused. Offsets with the
// top bit set, such as 0x80000010, are kept whole. A refused address leaves the entry at group
// 0xF019, offset 0.
TEST(Handles, AddressForms)
{
    NrpSymbolIndexEntry symbol{};
    // Must stay alive through the loop, because the symbol entry points into these bytes.
    std::vector<uint8_t> bytes = WriteSymbolEntry(Symbol("O.s", "ST", 0x100, 16, 0x123456));
    symbol.symbol = reinterpret_cast<const NrpSymbolEntry*>(bytes.data());
    struct
    {
        uint32_t group;
        uint32_t offset;
        bool served;
        uint32_t outGroup;
        uint32_t outOffset;
        uint32_t memberOffset;
    } cases[] = {
        {0xF014, 5, true, 0xF014, 5, 0},          {0xF016, 5, true, 0xF016, 5, 0},
        {0x4040, 7, true, 0x4040, 7, 0},          {0x402B, 7, true, 0x402B, 7, 0},
        {0xF03F, 7, true, 0xF03F, 7, 0},          {0xF040, 7, false, 0xF019, 0, 0},
        {0xF005, 7, false, 0xF019, 0, 0},         {0x123456, 0x80000010, true, 0x123456, 0x80000010, 0},
        {0x123456, 0x108, true, 0x123456, 0x100, 8}, {0x123456, 0x40000000, false, 0xF019, 0, 0},
        {0x123457, 0x108, false, 0xF019, 0, 0},   {0x123456, 0xFF, false, 0xF019, 0, 0},
    };
    for (const auto& c : cases)
    {
        NrpHandleEntry e{};
        e.symbol = &symbol;
        EXPECT_EQ(CNrpWatchServerR0::NrpSetEntryAddress(&e, c.group, c.offset), c.served) << std::hex << c.group;
        EXPECT_EQ(e.group, c.outGroup) << std::hex << c.group;
        EXPECT_EQ(e.offset, c.outOffset) << std::hex << c.group;
        EXPECT_EQ(e.memberOffset, c.memberOffset) << std::hex << c.group;
    }
}

TEST(Handles, HandleAddresses)
{
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    NrpHandleAddress a{};
    EXPECT_EQ(server.NrpGetHandleAddress(0, &a), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    EXPECT_EQ(server.NrpGetHandleAddress(server.HandleOf("MAIN.x"), nullptr), uint32_t(E_POINTER));
    ASSERT_EQ(server.NrpGetHandleAddress(server.HandleOf("MAIN.x"), &a), 0u);
    EXPECT_EQ(a.group, PLC_GROUP);
    EXPECT_EQ(a.offset, 100u);
    EXPECT_EQ(a.size, 2u);
    ASSERT_EQ(server.NrpGetHandleAddress(server.HandleOf("MAIN.data.pt.y"), &a), 0u);
    EXPECT_EQ(a.offset, 8u);
    EXPECT_EQ(a.size, 4u);
    ASSERT_EQ(server.NrpGetHandleAddress(server.HandleOf("MAIN.ptr^.y"), &a), 0u);
    // The target of a pointer has no fixed address, so the answer names the pointee group and the
    // offset of y within the point, which is 4.
    EXPECT_EQ(a.group, NRP_IG_POINTEE);
    EXPECT_EQ(a.offset, 4u);
    // Index 90 lies inside pool 0 but was not handed out, so being within the pool is not enough
    // for a handle to be valid.
    EXPECT_EQ(server.NrpGetHandleAddress(0x01800000 | 90, &a), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    EXPECT_EQ(server.NrpGetHandleAddress(0x01000000 | 90, &a), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
}

TEST(Handles, ResolvingSingleEntriesAndDereferences)
{
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    uint8_t plc[200] = {};
    int32_t point[2] = {11, 22};
    void* pointer = point;
    // MAIN.ptr lies at byte 144 of the PLC area; its 8 bytes now hold the address of a local
    // array.
    std::memcpy(plc + 144, &pointer, 8);
    server.AddArea(PLC_GROUP, plc, sizeof plc);

    NrpHandleEntry* e = server.Entry(server.HandleOf("MAIN.data.pt.y"));
    void* address = nullptr;
    uint32_t length = 4;
    uint32_t size = e->size;
    ASSERT_EQ(server.NrpResolveHandleData(e, address, length, size), 0u);
    EXPECT_EQ(address, plc + 8);
    // The found address is kept in the entry. The last part of this test has to reset it to null
    // to force a new lookup.
    EXPECT_EQ(e->dataAddress, plc + 8);

    e = server.Entry(server.HandleOf("MAIN.ptr^.y"));
    address = nullptr;
    size = e->size;
    ASSERT_EQ(server.NrpResolveHandleData(e, address, length, size), 0u);
    EXPECT_EQ(address, &point[1]);
    EXPECT_EQ(size, 4u);
    // The resolver moves e along the chain, so afterwards it no longer is the entry of the handle
    // and has to be fetched again before the next use.
    EXPECT_EQ(e->next, nullptr);  // the chain's last entry comes back

    std::memset(plc + 144, 0, 8);
    e = server.Entry(server.HandleOf("MAIN.ptr^"));
    address = nullptr;
    EXPECT_EQ(server.NrpResolveHandleData(e, address, length, size), uint32_t(NRPERR_NOT_PERMITTED));
    // No memory at the address: a null address and no failure.
    e = server.Entry(server.HandleOf("MAIN.data.pt.y"));
    e->dataAddress = nullptr;
    // The area now ends after 8 bytes, so y at offset 8 is the first byte outside it.
    server.AddArea(PLC_GROUP, plc, 8);
    address = nullptr;
    EXPECT_EQ(server.NrpResolveHandleData(e, address, length, size), 0u);
    EXPECT_EQ(address, nullptr);
}

// In an object group the offset of a member is kept apart from the symbol's offset, so a length is
// added to it when the entry is used. 0x20 + 0xFFFFFFF0 is 0x10 in 32 bits, which would pass a
// check done in that width.
TEST(Handles, AMemberOffsetAndALengthThatWrapIn32BitsAreRefused)
{
    CNrpTestServer server;
    TypeSpec st = Struct("ST", 64, {Member("a", "DINT", 0, 4, 3), Member("b", "DINT", 0x20, 4, 3)});
    ASSERT_TRUE(server.Install(WriteTable({Symbol("O.s", "ST", 0x10, 64, 0x100000)}, {st})));
    NrpHandleEntry* e = server.Entry(server.HandleOf("O.s.b"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->memberOffset, 0x20u);
    EXPECT_EQ(e->offset, 0x10u);
    uint8_t object[0x60] = {};
    server.AddArea(0x100000, object, sizeof object);
    void* address = nullptr;
    uint32_t length = 0xFFFFFFF0;
    uint32_t size = 4;
    EXPECT_EQ(server.NrpResolveHandleData(e, address, length, size), uint32_t(NRPERR_SIZE));
    length = 4;
    ASSERT_EQ(server.NrpResolveHandleData(e, address, length, size), 0u);
    // Symbol offset 0x10 plus member offset 0x20.
    EXPECT_EQ(address, object + 0x30);
    EXPECT_EQ(length, 4u);
    NrpHandleAddress a{};
    // An entry with a member offset can be resolved to memory but is not described as group and
    // offset.
    EXPECT_EQ(server.NrpGetHandleAddress(e->handle, &a), uint32_t(NRPERR_INCOMPATIBLE));
}

// The length of the array behind the pointer stands in the member n of the same structure, named
// by an attribute. Such an index cannot be checked when the handle is made, so the check happens
// at each resolve with the value n has then.
TEST(Handles, OpenLengthArraysAreCheckedWhenUsed)
{
    CNrpTestServer server;
    TypeSpec data = Member("data", "POINTER TO ANYARR", 8, 8, 65, 0x100000);
    data.attributes = {{"hcarraylengthis", "n"}};
    TypeSpec dyn = Struct("ST_Dyn", 16, {Member("n", "DINT", 0, 4, 3), data});
    ASSERT_TRUE(server.Install(WriteTable({Symbol("G.d", "ST_Dyn", 0, 16)},
                                          {dyn, Array("ANYARR", "INT", 0, {{0, 0}}), Alias("POINTER TO ANYARR", "ANYARR", 8, 0)})));
    int16_t values[5] = {10, 11, 12, 13, 14};
    uint8_t plc[16] = {};
    int32_t n = 5;
    std::memcpy(plc, &n, 4);
    void* p = values;
    std::memcpy(plc + 8, &p, 8);
    server.AddArea(PLC_GROUP, plc, sizeof plc);

    uint32_t whole = server.HandleOf("G.d.data^");
    ASSERT_NE(whole, 0u);
    NrpHandleEntry* e = server.Entry(whole);
    // The pointer member and the array behind it are two entries, and the second one holds the
    // open dimension.
    ASSERT_NE(e->next, nullptr);
    EXPECT_EQ(NrpEntryOpenDims(e->next), 1u);
    void* address = nullptr;
    uint32_t length = 8;
    uint32_t size = e->size;
    ASSERT_EQ(server.NrpResolveHandleData(e, address, length, size), 0u);
    EXPECT_EQ(address, values);
    EXPECT_EQ(size, 10u);  // 5 elements of 2 bytes

    e = server.Entry(server.HandleOf("G.d.data^[3]"));
    address = nullptr;
    ASSERT_EQ(server.NrpResolveHandleData(e, address, length, size), 0u);
    EXPECT_EQ(address, &values[3]);
    EXPECT_EQ(size, 2u);

    e = server.Entry(server.HandleOf("G.d.data^[5]"));
    address = nullptr;
    EXPECT_EQ(server.NrpResolveHandleData(e, address, length, size), uint32_t(NRPERR_INVALID_ARRAY_INDEX));
    // The same handle that was refused with n = 5 resolves with n = 6, so the length is read again
    // from memory and not kept from the first use.
    n = 6;
    std::memcpy(plc, &n, 4);
    address = nullptr;
    EXPECT_EQ(server.NrpResolveHandleData(e, address, length, size), 0u);
    // Lengths whose bytes do not fit 32 bits.
    n = -1;
    // As a 32-bit word, -1 is 4294967295, and that many two-byte elements would need 8589934590
    // bytes.
    std::memcpy(plc, &n, 4);
    e = server.Entry(whole);
    address = nullptr;
    EXPECT_EQ(server.NrpResolveHandleData(e, address, length, size), uint32_t(NRPERR_INVALID_ARRAY_INDEX));
}

// Uses the Microsoft calling convention, as the functions in the object's table are called that
// way. The object pointer passed in is ignored.
extern "C" __attribute__((ms_abi)) void* MsPointGetter(void*) { return &PointForGetter; }

TEST(Handles, ResolvingThroughAGetterThatAnswersAPointer)
{
    TypeSpec fb = Struct("FB", 8, {Member("R", "REFERENCE TO ST_Point", 0, 8, 65, 0x40 | 0x4)});
    // The number 3 is the place in the object's function table, which is why the getter stands at
    // functions[3] below.
    fb.methods = {Method("__getR", 3, 8, "REFERENCE TO ST_Point")};
    TypeSpec point = Struct("ST_Point", 8, {Member("x", "DINT", 0, 4, 3), Member("y", "DINT", 4, 4, 3)});
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({Symbol("G.obj", "FB", 16, 8, PLC_GROUP, 0x80)},
                                          {fb, point, Alias("REFERENCE TO ST_Point", "ST_Point", 8, 0)})));
    void* functions[4] = {nullptr, nullptr, nullptr, reinterpret_cast<void*>(MsPointGetter)};
    uint8_t plc[32] = {};
    void* table = functions;
    std::memcpy(plc + 16, &table, 8);  // the object itself lies at the symbol
    server.AddArea(PLC_GROUP, plc, sizeof plc);
    // Registers the object with four callable functions, so slot 3 is just inside. Registering it
    // again with 3 below puts the getter out of reach, and resolving is refused.
    server.RegisterObject(plc + 16, 4);
    NrpHandleEntry* e = server.Entry(server.HandleOf("G.obj.R.y"));
    ASSERT_NE(e, nullptr);
    void* address = nullptr;
    uint32_t length = 4;
    uint32_t size = e->size;
    ASSERT_EQ(server.NrpResolveHandleData(e, address, length, size), 0u);
    // The getter's answer is the start of the point, and the chained entry for y adds 4 bytes to
    // it.
    EXPECT_EQ(address, &PointForGetter.y);
    EXPECT_EQ(size, 4u);
    // One call through the getter takes the lock once and gives it back once.
    EXPECT_EQ(server.lockCalls, 1u);
    EXPECT_EQ(server.unlockCalls, 1u);
    // A getter that cannot be called gives no address.
    server.RegisterObject(plc + 16, 3);
    e = server.Entry(server.HandleOf("G.obj.R.y"));
    address = nullptr;
    EXPECT_EQ(server.NrpResolveHandleData(e, address, length, size), uint32_t(NRPERR_NOT_PERMITTED));
}

// No memory area is added for group 0x200000, so the resolver turns to the broker with the group
// as object id and the symbol's GUID as interface id. The broker here gives the object out only
// for that GUID.
TEST(Handles, AnObjectGroupWithoutMemoryAsksTheObjectBroker)
{
    SymbolSpec s = Symbol("O.motor", "FB", 0x10, 8, 0x200000, 0x40);
    s.guid = Guid16{0x66};
    TypeSpec fb = Struct("FB", 8, {});
    fb.methods = {Method("Go", 3)};
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(WriteTable({s}, {fb})));
    uint8_t object[8] = {};
    uint32_t asked = 0;
    server.objectBroker = [&](uint32_t id, const HcGuid& iid, void** out) -> HRESULT {
        asked = id;
        *out = reinterpret_cast<const uint8_t*>(&iid)[0] == 0x66 ? object : nullptr;
        return 0;
    };
    NrpHandleEntry* e = server.Entry(server.HandleOf("O.motor#Go"));
    ASSERT_NE(e, nullptr);
    void* address = nullptr;
    // A method entry has no data of its own, so both sizes are zero and the address found is that
    // of the object itself.
    uint32_t length = 0;
    uint32_t size = 0;
    ASSERT_EQ(server.NrpResolveHandleData(e, address, length, size), 0u);
    EXPECT_EQ(address, object);
    EXPECT_EQ(asked, 0x200000u);
}
}  // namespace
