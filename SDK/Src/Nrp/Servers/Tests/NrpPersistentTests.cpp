// Persistent data: the image a table build makes, values saved into it and written out, and
// restored from a stream after the next download, an online change or a type change, with the
// report of what was not restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "NrpMemoryStream.h"
#include "NrpTestServer.h"

using namespace NrpTest;

namespace
{
constexpr uint32_t PLC = 0x4040;
// A symbol carries PERSISTENT, a type or a member carries PART. MAIN.s and MAIN.arr have no flag
// of their own and come into the image through the parts inside their types.
constexpr uint32_t PERSISTENT = NRP_SYMF_PERSISTENT;
constexpr uint32_t PART = NRP_TYPEF_PERSISTENT;

struct Rec
{
    std::string name;
    uint32_t level;
    bool container;
    uint32_t dataSize;
    uint32_t length;
};

// Reads back what WritePersistentImage wrote: a record count and a byte length, then the records
// one after another. The stream must hold at least the 4 bytes of the count; a count larger than
// the records present stops at the end of the bytes.
std::vector<Rec> Records(const std::vector<uint8_t>& stream)
{
    std::vector<Rec> out;
    uint32_t count = 0;
    std::memcpy(&count, stream.data(), 4);
    size_t at = 8;
    for (uint32_t i = 0; i < count && at + 12 <= stream.size(); ++i)
    {
        Rec r{};
        std::memcpy(&r.length, &stream[at], 4);
        std::memcpy(&r.dataSize, &stream[at + 4], 4);
        uint16_t flags = 0;
        std::memcpy(&flags, &stream[at + 8], 2);
        // The low ten bits of the flags are the level, 0x8000 marks a container and 0x4000, set in
        // Record, a GUID at the record's end.
        r.level = flags & 0x3FF;
        r.container = (flags & 0x8000) != 0;
        r.name = reinterpret_cast<const char*>(&stream[at + 12]);
        out.push_back(r);
        at += r.length;
    }
    return out;
}

// A record of a stream as a writer makes it.
std::vector<uint8_t> Record(const std::string& name, uint32_t level, const std::vector<uint8_t>& data,
                            bool container = false, const Guid16* guid = nullptr)
{
    // Room for the name, its zero and padding to a multiple of 4: 6 characters take 8 bytes, 3
    // take 4 and 4 take 8.
    const size_t nameBytes = (name.size() + 4) & ~size_t{3};
    size_t dataBytes = container ? 0 : ((data.size() + 3) & ~size_t{3});
    if (!container && level == 0 && dataBytes < 4)
        dataBytes = 4;
    std::vector<uint8_t> r(12 + nameBytes + dataBytes + (guid != nullptr ? 16 : 0));
    const uint32_t length = uint32_t(r.size());
    const uint32_t size = container ? 0 : uint32_t(data.size());
    const uint16_t flags = uint16_t(level | (container ? 0x8000 : 0) | (guid != nullptr ? 0x4000 : 0));
    const uint16_t nameLength = uint16_t(name.size());
    std::memcpy(&r[0], &length, 4);
    std::memcpy(&r[4], &size, 4);
    std::memcpy(&r[8], &flags, 2);
    std::memcpy(&r[10], &nameLength, 2);
    std::memcpy(&r[12], name.data(), name.size());
    // A container has no data, and without a GUID its record ends right after the name, so
    // indexing there would be out of range.
    if (!data.empty())
        std::memcpy(&r[12 + nameBytes], data.data(), data.size());
    if (guid != nullptr)
        std::memcpy(&r[12 + nameBytes + dataBytes], guid->data(), 16);
    return r;
}

std::vector<uint8_t> Stream(const std::vector<std::vector<uint8_t>>& records)
{
    size_t length = 0;
    for (const auto& r : records)
        length += r.size();
    std::vector<uint8_t> s(8 + length);
    const uint32_t head[2] = {uint32_t(records.size()), uint32_t(length)};
    std::memcpy(s.data(), head, sizeof head);
    size_t at = 8;
    for (const auto& r : records)
    {
        std::copy(r.begin(), r.end(), s.begin() + ptrdiff_t(at));
        at += r.size();
    }
    return s;
}

std::vector<uint8_t> Le(int32_t v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// MAIN.p : DINT at 0 (persistent)       MAIN.s : ST_S at 8 (a.b and c persistent parts)
// MAIN.arr : ARRAY [1..2] OF ST_Pm at 24 MAIN.flag : a persistent bit at 4 (bit 3 of byte 40)
// MAIN.n : DINT at 44, not persistent
TableImage Program(uint32_t pOffset = 0)
{
    TypeSpec inner = Struct("ST_A", 4, {Member("b", "DINT", 0, 4, 3, PART)});
    inner.flags = PART;
    TypeSpec c = Member("c", "DINT", 4, 4, 3, PART);
    c.guid = Guid16{0x33};
    TypeSpec s = Struct("ST_S", 12, {Member("a", "ST_A", 0, 4), c, Member("d", "DINT", 8, 4, 3)});
    s.flags = PART;
    TypeSpec pm = Struct("ST_Pm", 8, {Member("p", "DINT", 0, 4, 3, PART), Member("q", "DINT", 4, 4, 3)});
    pm.flags = PART;
    TypeSpec arr = Array("ARRAY [1..2] OF ST_Pm", "ST_Pm", 16, {{1, 2}});
    arr.flags = PART;
    // pOffset moves MAIN.p alone, for the online change. The bit address of MAIN.flag is 40 * 8 +
    // 3 = 323 in group 0x4041. MAIN.i is an INT at 52, and INT is not among the types listed
    // below.
    return WriteTable({Symbol("MAIN.p", "DINT", pOffset, 4, PLC, PERSISTENT), Symbol("MAIN.s", "ST_S", 8, 12),
                       Symbol("MAIN.arr", "ARRAY [1..2] OF ST_Pm", 24, 16),
                       Symbol("MAIN.flag", "BOOL", 40 * 8 + 3, 1, 0x4041, PERSISTENT | NRP_SYMF_BITVALUE),
                       Symbol("MAIN.n", "DINT", 44, 4), Symbol("MAIN.i", "INT", 52, 2, PLC, PERSISTENT)},
                      {inner, s, pm, arr, Alias("DINT", "", 4, 3)});
}

// Bit addresses of 0x4041 name the bytes of 0x4040.
class CPersistServer : public CNrpTestServer
{
public:
    void* NrpGetDataAddress(uint32_t group, uint32_t offset, uint32_t* length) override
    {
        // 323 / 8 is byte 40; the remainder 3, which tells the bit, is dropped here and left to
        // the caller.
        if (group == 0x4041)
            return CNrpTestServer::NrpGetDataAddress(PLC, offset / 8, length);
        return CNrpTestServer::NrpGetDataAddress(group, offset, length);
    }
};

class PersistentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        server.AddArea(PLC, memory, sizeof memory);
        ASSERT_TRUE(server.Install(Program()));
    }
    void Put(uint32_t at, int32_t v) { std::memcpy(memory + at, &v, 4); }
    int32_t Get(uint32_t at) const
    {
        int32_t v = 0;
        std::memcpy(&v, memory + at, 4);
        return v;
    }
    // Saving copies the variables into the table's image and writing sends that image to a stream,
    // so a write without the save before it would give older values.
    std::vector<uint8_t> Saved()
    {
        EXPECT_EQ(server.SavePersistentImage(0, nullptr, nullptr, nullptr), 0u);
        CNrpMemoryStream out(1 << 16);
        EXPECT_EQ(server.WritePersistentImage(&out, nullptr), 0u);
        return out.Written();
    }
    uint8_t Restore(const std::vector<uint8_t>& bytes, NrpSymbolData* oldTypes = nullptr)
    {
        CNrpMemoryStream in(bytes);
        // 0xEE is none of the results the tests expect, so a call that leaves result unset is
        // noticed. The tests see 1 when all is restored, 2 when a part is and 0 when nothing is;
        // the return value stays 0 in each case.
        uint8_t result = 0xEE;
        EXPECT_EQ(server.RestorePersistentData(&in, result, oldTypes), 0u);
        return result;
    }

    alignas(8) uint8_t memory[128] = {};
    CPersistServer server;
};

TEST_F(PersistentTest, TheImageHoldsARecordPerPersistentValueAndPerLevelOnTheWay)
{
    const std::vector<Rec> records = Records(Saved());
    // Symbols come in name order, each followed by its parts, and a part's name is just its last
    // step: .b at level 2 under .a at level 1 under MAIN.s is MAIN.s.a.b. MAIN.n, MAIN.s.d and the
    // q members are not persistent and have no record.
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"MAIN.arr", 0}, {"[1]", 1}, {".p", 2}, {"[2]", 1}, {".p", 2}, {"MAIN.flag", 0}, {"MAIN.i", 0},
        {"MAIN.p", 0},   {"MAIN.s", 0}, {".a", 1}, {".b", 2}, {".c", 1}};
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ(records[i].name, expected[i].first) << i;
        EXPECT_EQ(records[i].level, expected[i].second) << i;
    }
    EXPECT_TRUE(records[0].container && records[1].container && !records[2].container);
    // Lengths: 12, the name padded to (n + 4) & ~3, data rounded up to 4 (4 at least on top).
    EXPECT_EQ(records[7].length, 12u + 8 + 4);   // "MAIN.p" 6 characters
    EXPECT_EQ(records[5].length, 12u + 12 + 4);  // "MAIN.flag", a bit: 4 bytes of data
    EXPECT_EQ(records[2].length, 12u + 4 + 4);   // ".p"
    EXPECT_EQ(records[1].length, 12u + 4);       // "[1]", a container
    EXPECT_EQ(records[2].dataSize, 4u);
}

TEST_F(PersistentTest, SavedValuesComeBackAfterTheNextDownload)
{
    Put(0, 11);
    Put(8, 22);   // s.a.b
    Put(12, 33);  // s.c
    Put(16, 44);  // s.d, not persistent
    Put(24, 55);  // arr[1].p
    Put(28, 66);  // arr[1].q
    Put(32, 77);  // arr[2].p
    memory[40] = 0x08;
    Put(52, 0x1234);  // a base type the table does not list
    const std::vector<uint8_t> saved = Saved();
    std::memset(memory, 0, sizeof memory);
    ASSERT_TRUE(server.Install(Program()));
    server.ClearRecords();
    EXPECT_EQ(Restore(saved), 1u);
    EXPECT_EQ(Get(0), 11);
    EXPECT_EQ(Get(8), 22);
    EXPECT_EQ(Get(12), 33);
    EXPECT_EQ(Get(16), 0);
    EXPECT_EQ(Get(24), 55);
    EXPECT_EQ(Get(28), 0);
    EXPECT_EQ(Get(32), 77);
    EXPECT_EQ(memory[40], 0x08);
    EXPECT_EQ(Get(52), 0x1234);
    EXPECT_TRUE(server.logs.empty());
    // Restoring holds back the log of failed paths while it works; the counter must be back at 0,
    // or later failures would stay unlogged.
    EXPECT_EQ(server.m_nParseSuppression, 0u);
    // The image the table keeps goes back into the variables too.
    std::memset(memory, 0, sizeof memory);
    server.SavePersistentImage(0, nullptr, nullptr, nullptr);  // saves zeros
    // Set after the save, so the image does not know the 5; reading 0 afterwards shows that the
    // image was copied over the variable.
    Put(0, 5);
    EXPECT_EQ(server.ApplyPersistentImage(), 0u);
    EXPECT_EQ(Get(0), 0);
}

TEST_F(PersistentTest, ValuesFollowTheirSymbolsThroughAnOnlineChange)
{
    Put(0, 11);
    Put(12, 33);
    const std::vector<uint8_t> saved = Saved();
    // MAIN.p moves to 48; the rest stays.
    HeaderSpec online;
    online.flags = NRP_HEADER_ONLINE_CHANGE;
    ASSERT_TRUE(server.Install(Program(48), online));
    // Cleared after the install and not before it, so nothing the install may have carried over
    // can pass for a restored value.
    std::memset(memory, 0, sizeof memory);
    EXPECT_EQ(Restore(saved), 1u);
    EXPECT_EQ(Get(48), 11);
    EXPECT_EQ(Get(0), 0);
    EXPECT_EQ(Get(12), 33);
}

TEST_F(PersistentTest, TheReportNamesTheFirstSymbolAndCountsTheOthers)
{
    server.ClearRecords();
    // One record of the four can be restored, and it stands between the failing ones: the others
    // must not stop it. MAIN.gone is named as the first failure and the other two are counted.
    const std::vector<uint8_t> stream = Stream({Record("MAIN.gone", 0, Le(1)), Record("MAIN.n", 0, Le(2)),
                                                Record("MAIN.p", 0, Le(3)), Record("MAIN.away", 0, Le(4))});
    EXPECT_EQ(Restore(stream), 2u);
    EXPECT_EQ(Get(0), 3);
    EXPECT_EQ(server.LogTexts(), std::vector<std::string>{"Persistent data of symbol 'MAIN.gone' not restored. Symbol "
                                                          "not found. 2 further symbols also not restored."});
    EXPECT_EQ(server.logs.back().severity, 18u);
    server.ClearRecords();
    // The order is turned round: the report gives the name and the reason of whichever fails
    // first, and a single other symbol is put in words, not as a number. Nothing is restored,
    // hence 0.
    EXPECT_EQ(Restore(Stream({Record("MAIN.n", 0, Le(2)), Record("MAIN.gone", 0, Le(1))})), 0u);
    EXPECT_EQ(server.LogTexts(), std::vector<std::string>{"Persistent data of symbol 'MAIN.n' not restored. Symbol "
                                                          "not persistent anymore. Another symbol also not restored."});
    // Nothing in the stream: 1 only when the table's image is empty too.
    EXPECT_EQ(Restore(Stream({})), 0u);
}

TEST_F(PersistentTest, MemberRecordsFollowTheirPathsAndRefuseWhatDoesNotFit)
{
    server.ClearRecords();
    const Guid16 other{0x77};
    // A record's path is made of the latest names at the levels above it with its own name added.
    // .b at level 2 becomes MAIN.s.a.b at 8, and .c at level 1 takes the place of .a and becomes
    // MAIN.s.c at 12.
    const std::vector<uint8_t> stream = Stream({
        Record("MAIN.s", 0, {}, true), Record(".a", 1, {}, true), Record(".b", 2, Le(7)), Record(".c", 1, Le(8)),
        Record(".d", 1, Le(9)),                 // not persistent anymore
        Record(".zz", 1, Le(9)),                // gone
        Record("MAIN.arr", 0, {}, true), Record("[7]", 1, {}, true), Record(".p", 2, Le(1)),  // no such element
        Record("[1]", 1, {}, true), Record(".p", 5, Le(1)),  // a level skipped
        Record("MAIN.s", 0, {}, true), Record(std::string(600, 'x'), 1, Le(1)),  // a path beyond the work area
    });
    Restore(stream);
    EXPECT_EQ(Get(8), 7);
    EXPECT_EQ(Get(12), 8);
    EXPECT_EQ(Get(16), 0);
    // Only the report: parse failures are not logged while restoring.
    ASSERT_EQ(server.logs.size(), 1u);
    // Five failures in all: .d is named, and .zz, the p of element 7, the p at level 5 and the
    // 600-character name are the 4 others. The container [7] and the .p below it count once.
    EXPECT_EQ(server.logs[0].text, "Persistent data of symbol 'MAIN.s.d' not restored. Symbol not persistent anymore. "
                                   "4 further symbols also not restored.");
    // A member whose type GUID differs, and no old types: incompatible; the same GUID is written.
    server.ClearRecords();
    const Guid16 same{0x33};
    Restore(Stream({Record("MAIN.s", 0, {}, true), Record(".c", 1, Le(5), false, &other)}));
    // Still the 8 of the first stream, whose .c record had no GUID and was accepted. Here the
    // record's 0x77 differs from the member's 0x33.
    EXPECT_EQ(Get(12), 8);
    EXPECT_EQ(server.LogTexts(), std::vector<std::string>{"Persistent data of symbol 'MAIN.s.c' not restored. Symbol "
                                                          "type incompatible."});
    Restore(Stream({Record("MAIN.s", 0, {}, true), Record(".c", 1, Le(5), false, &same)}));
    EXPECT_EQ(Get(12), 5);
}

TEST_F(PersistentTest, CorruptStreamsAreSkippedOrRefused)
{
    std::vector<uint8_t> unterminated = Record("MAIN.p", 0, Le(9));
    unterminated[12 + 6] = 'x';
    std::vector<uint8_t> tooShort(8, 0);
    tooShort[0] = 8;
    std::vector<uint8_t> longer = Record("MAIN.p", 0, Le(9));
    longer[0] = 200;  // past the stream
    for (const auto& bad : {unterminated, tooShort, longer})
    {
        Put(0, 1);
        Restore(Stream({bad}));
        EXPECT_EQ(Get(0), 1);
    }
    // Count and length that promise more than there is.
    std::vector<uint8_t> truncated = Stream({Record("MAIN.p", 0, Le(9))});
    // The head still promises 24 bytes and 22 are left. The cut takes the two upper bytes of the
    // value, and the 9 itself is still there, but it must not be used.
    truncated.resize(truncated.size() - 2);
    Restore(truncated);
    EXPECT_EQ(Get(0), 1);
}

TEST_F(PersistentTest, SavingInItsModes)
{
    struct Counter
    {
        int enters = 0, leaves = 0;
    } counter;
    auto enter = [](void* c) { ++static_cast<Counter*>(c)->enters; };
    auto leave = [](void* c) { ++static_cast<Counter*>(c)->leaves; };
    EXPECT_EQ(server.SavePersistentImage(1, nullptr, enter, leave), uint32_t(NRPERR_INCOMPATIBLE));
    EXPECT_EQ(server.SavePersistentImage(2, &counter, nullptr, leave), uint32_t(NRPERR_INCOMPATIBLE));
    EXPECT_EQ(server.SavePersistentImage(1, &counter, enter, leave), 0u);
    // Mode 1 enters and leaves once for the whole save, however many values there are.
    EXPECT_EQ(counter.enters, 1);
    EXPECT_EQ(counter.leaves, 1);
    counter = Counter{};
    EXPECT_EQ(server.SavePersistentImage(2, &counter, enter, leave), 0u);
    EXPECT_EQ(counter.enters, 0);  // every value here is of 1, 2 or 4 bytes
    EXPECT_EQ(counter.leaves, 0);
    // Without memory behind them the values are saved as zeros.
    Put(0, 5);
    server.AddArea(PLC, memory, 0);
    // Addresses found earlier are kept by the server; without this the save could still read
    // through them and find the 5.
    server.ForgetResolvedAddresses();
    const std::vector<uint8_t> saved = Saved();
    server.AddArea(PLC, memory, sizeof memory);
    Put(0, 9);
    Restore(saved);
    EXPECT_EQ(Get(0), 0);
}

TEST_F(PersistentTest, TypesChangedMeanwhileAreConvertedByTheirOldDescription)
{
    // The old program: MAIN.v of ST_V {a, b} with GUID 1; the new one: ST_V {a, c} with GUID 2.
    auto program = [](uint8_t guid, const char* second) {
        TypeSpec v = Struct("ST_V", 8, {Member("a", "DINT", 0, 4, 3), Member(second, "DINT", 4, 4, 3)});
        v.guid = Guid16{guid};
        SymbolSpec one = Symbol("MAIN.v", "ST_V", 64, 8, PLC, PERSISTENT);
        one.guid = Guid16{guid};
        SymbolSpec two = Symbol("MAIN.w", "ST_V", 72, 8, PLC, PERSISTENT);
        two.guid = Guid16{guid};
        return WriteTable({one, two}, {v, Alias("DINT", "", 4, 3)});
    };
    ASSERT_TRUE(server.Install(program(1, "b")));
    Put(64, 1);
    Put(68, 2);
    Put(72, 3);
    Put(76, 4);
    const std::vector<uint8_t> saved = Saved();
    CNrpMemoryStream types(1 << 16);
    // The old types have to be written while the old program is installed, as the next install
    // replaces its table.
    ASSERT_EQ(server.WritePersistentTypes(&types, nullptr), 0u);

    ASSERT_TRUE(server.Install(program(2, "c")));
    std::memset(memory + 64, 0, 16);
    NrpSymbolData* oldTypes = nullptr;
    CNrpMemoryStream typesIn(types.Written());
    // LoadDataTypeTable sets oldTypes to a table that the test has to give back with
    // FreeSymbolData, and not before the restore has used it.
    ASSERT_TRUE(server.LoadDataTypeTable(&typesIn, oldTypes));
    server.ClearRecords();
    EXPECT_EQ(Restore(saved, oldTypes), 2u);
    EXPECT_EQ(Get(64), 1);  // a converted, c has no old value
    // b held 2 at this very offset. Members are matched by name, so the 2 is dropped and not put
    // into c.
    EXPECT_EQ(Get(68), 0);
    EXPECT_EQ(Get(72), 3);
    EXPECT_EQ(server.LogTexts(), std::vector<std::string>{"Persistent data of symbol 'MAIN.v' partly restored. Another "
                                                          "symbol also partly restored."});
    server.FreeSymbolData(oldTypes);
}
}  // namespace
