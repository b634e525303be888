// Reading the symbol table back: the upload information and the entries, byte for byte against
// what the writer built.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "NrpTestServer.h"

using namespace NrpTest;

namespace
{
// This is not the in-process address, so responses to it go out through the router and show up in
// the server's sends.
const OvmAddr Client{{{10, 9, 8, 7, 1, 1}}, 30000};

// Three symbols whose entries are 100, 120 and 90 bytes long.
TableImage ThreeSymbols()
{
    auto symbol = [](const char* name, uint32_t offset, uint32_t length) {
        SymbolSpec s = Symbol(name, "INT", offset, 2);
        // Name, type, terminators and fixed part take 38 bytes as long as the name has two
        // characters and the type is INT; for an entry of 100 the comment gets the other 62.
        s.comment = std::string(length - 38, 'c');
        return s;
    };
    // ST_Point comes before T_Speed in the table, so the types are already in name order, which
    // the online change test relies on.
    TypeSpec point = Struct("ST_Point", 8, {Member("x", "DINT", 0, 4, 3), Member("y", "DINT", 4, 4, 3)});
    return WriteTable({symbol("S1", 0, 100), symbol("S2", 2, 120), symbol("S3", 4, 90)},
                      {point, Alias("T_Speed", "DINT", 4, 3)});
}

struct Answer
{
    uint32_t result;
    std::vector<uint8_t> data;
};

// Takes the one response sent since the last call and empties the list, so call it after each
// request or the count of one fails. A missing response gives 0xFFFFFFFF, which matches none of
// the expected results.
Answer Last(CNrpTestServer& server)
{
    EXPECT_EQ(server.sends.size(), 1u);
    if (server.sends.empty())
        return Answer{0xFFFFFFFF, {}};
    const SentMessage& m = server.sends.back();
    EXPECT_EQ(m.command, NRP_CMD_READ);
    // The body is a 4-byte result, a 4-byte data length, then the data. The data are copied
    // because m refers into the list that is cleared below.
    Answer a{m.U32(0), std::vector<uint8_t>(m.body.begin() + 8, m.body.end())};
    EXPECT_EQ(m.U32(4), a.data.size());
    server.sends.clear();
    return a;
}

// The range is half open, so equal bounds give the empty data expected of a refused request.
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& area, size_t from, size_t to)
{
    return std::vector<uint8_t>(area.begin() + from, area.begin() + to);
}

TEST(Upload, SymbolEntriesInPiecesThatFit)
{
    CNrpTestServer server;
    const TableImage image = ThreeSymbols();
    ASSERT_TRUE(server.Install(image));
    server.ClearRecords();
    struct
    {
        uint32_t offset, length, result;
        // Entries end at bytes 100, 220 and 310. With the top bit set, the rest of the offset is
        // how many entries to skip, and as many whole entries as fit are answered: skipping 1 with
        // room for 250 gives 120 + 90 bytes, from 100 to 310. Without it, 1 to 3 name a single
        // entry and 0 asks for the whole area, which must fit completely, so 309 is refused.
        size_t from, to;  // bytes of the symbol area answered
    } cases[] = {
        {0x80000001, 250, 0, 100, 310},     {0x80000001, 100, NRPERR_SIZE, 0, 0}, {0x80000003, 500, NRPERR_SIZE, 0, 0},
        {0x80000004, 500, 0, 0, 0},         {4, 500, 0, 0, 0},                     {2, 119, NRPERR_SIZE, 0, 0},
        {2, 120, 0, 100, 220},              {1, 100, 0, 0, 100},                   {3, 90, 0, 220, 310},
        {0x80000000, 220, 0, 0, 220},       {0x80000000, 99, NRPERR_SIZE, 0, 0},   {0, 309, NRPERR_SIZE, 0, 0},
        {0, 310, 0, 0, 310},                {0, 4000, 0, 0, 310},
    };
    for (const auto& c : cases)
    {
        server.SymbolUpload(&Client, 7, c.offset, c.length);
        Answer a = Last(server);
        EXPECT_EQ(a.result, c.result) << std::hex << c.offset << " " << std::dec << c.length;
        EXPECT_EQ(a.data, Bytes(image.symbols, c.from, c.to)) << std::hex << c.offset << " " << std::dec << c.length;
    }
}

TEST(Upload, DataTypeEntriesAndTheInformation)
{
    CNrpTestServer server;
    const TableImage image = ThreeSymbols();
    HeaderSpec header;
    header.valueA = 0xA1A2A3A4;
    // Table flags are these bits shifted right by one. Flag 8 is set as well, so that v[8] below
    // shows it is left out of the answer.
    header.flags = 0x2 | 0x4 | 0x10;  // table flags 1, 2 and 8
    ASSERT_TRUE(server.Install(image, header));
    server.ClearRecords();
    server.DataTypeUpload(&Client, 7, 0, 1000);
    EXPECT_EQ(Last(server).data, image.types);
    // The count is exact, so it is checked before the second upload takes the lock again.
    EXPECT_EQ(server.lockCalls, 1u);  // data types are copied under the lock
    // Offset 2 names the second type, which starts where the first entry ends; being the last, it
    // runs to the end of the area.
    const size_t first = NrpTypeLength(server.NrpFindDataType("ST_Point", nullptr));
    server.DataTypeUpload(&Client, 7, 2, 1000);
    EXPECT_EQ(Last(server).data, Bytes(image.types, first, image.types.size()));

    // The short and long forms; the long one answers 24 or 64 bytes.
    server.sends.clear();
    // The short form is two 32-bit values, the number of symbols and their bytes: 100 + 120 + 90 =
    // 310. One byte less room is refused.
    server.NrpUploadInformation(&Client, 7, 0xF00C, 8);
    Answer s = Last(server);
    ASSERT_EQ(s.data.size(), 8u);
    uint32_t v[16] = {};
    std::memcpy(v, s.data.data(), 8);
    EXPECT_EQ(v[0], 3u);
    EXPECT_EQ(v[1], 310u);
    server.NrpUploadInformation(&Client, 7, 0xF00C, 7);
    EXPECT_EQ(Last(server).result, uint32_t(NRPERR_SIZE));
    // Room between the two sizes gets the smaller form: 40 answers 24 bytes, 100 answers 64, and
    // 23 is too short for either.
    server.NrpUploadInformation(&Client, 7, 0xF00F, 40);
    EXPECT_EQ(Last(server).data.size(), 24u);
    server.NrpUploadInformation(&Client, 7, 0xF00F, 23);
    EXPECT_EQ(Last(server).result, uint32_t(NRPERR_SIZE));
    server.NrpUploadInformation(&Client, 7, 0xF00F, 100);
    Answer l = Last(server);
    ASSERT_EQ(l.data.size(), 64u);
    // All 16 values are overwritten here, so the zeros checked below come from the answer and not
    // from the initialiser.
    std::memcpy(v, l.data.data(), 64);
    EXPECT_EQ(v[0], 3u);
    EXPECT_EQ(v[1], 310u);
    EXPECT_EQ(v[2], 2u);
    EXPECT_EQ(v[3], image.types.size());
    EXPECT_EQ(v[4], 1000u);
    EXPECT_EQ(v[5], 0u);
    EXPECT_EQ(v[6], 0u);
    EXPECT_EQ(v[7], 0xA1A2A3A4u);
    EXPECT_EQ(v[8], 3u);  // table flags 1 and 2 only
    for (int i = 9; i < 16; ++i)
        EXPECT_EQ(v[i], 0u);
    // This group answers the symbol version as one byte: 1 after the first install, 0 on a server
    // without a table.
    server.NrpUploadInformation(&Client, 7, 0xF008, 4);
    EXPECT_EQ(Last(server).data, std::vector<uint8_t>{1});

    // No response block: 0x70A without data.
    HcPlatform::Kernel::FailNthPoolAllocation(1);
    // A length of 1000 holds all 310 bytes, so only the failed allocation can cause the error.
    server.SymbolUpload(&Client, 7, 0, 1000);
    HcPlatform::Kernel::FailNthPoolAllocation(0);
    EXPECT_EQ(Last(server).result, uint32_t(NRPERR_NO_MEMORY));
}

TEST(Upload, WithoutATable)
{
    CNrpTestServer server;
    server.SymbolUpload(&Client, 7, 0, 100);
    EXPECT_EQ(Last(server).result, uint32_t(NRPERR_INVALID_OFFSET));
    server.DataTypeUpload(&Client, 7, 0, 100);
    EXPECT_EQ(Last(server).result, uint32_t(NRPERR_INVALID_OFFSET));
    server.NrpUploadInformation(&Client, 7, 0xF00F, 64);
    EXPECT_EQ(Last(server).result, uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    server.NrpUploadInformation(&Client, 7, 0xF008, 64);
    EXPECT_EQ(Last(server).data, std::vector<uint8_t>{0});
}

TEST(Upload, AfterAnOnlineChangeTheEntriesComeInNameOrder)
{
    CNrpTestServer server;
    const TableImage image = ThreeSymbols();
    ASSERT_TRUE(server.Install(image));
    // Added data with a symbol that sorts first and a type equal to one already there.
    const TableImage more = WriteTable({Symbol("A0", "ST_Point", 16, 8)},
                                       {Struct("ST_Point", 8, {Member("x", "DINT", 0, 4, 3), Member("y", "DINT", 4, 4, 3)})});
    // The added data are one contiguous block: this head, then the symbol entries, then the type
    // entries. The byte sizes in the head must match what is appended below.
    NrpAddedSymbolData head{more.symbolCount, uint32_t(more.symbols.size()), more.typeCount, uint32_t(more.types.size()), {}};
    std::vector<uint8_t> added(sizeof head);
    std::memcpy(added.data(), &head, sizeof head);
    added.insert(added.end(), more.symbols.begin(), more.symbols.end());
    added.insert(added.end(), more.types.begin(), more.types.end());
    ASSERT_EQ(server.AddSymbolData(reinterpret_cast<const NrpAddedSymbolData*>(added.data())), 0u);
    server.ClearRecords();

    // A0 sorts before S1, so the added entry leads and the three old ones follow in their old
    // order.
    std::vector<uint8_t> expected = more.symbols;
    expected.insert(expected.end(), image.symbols.begin(), image.symbols.end());
    server.SymbolUpload(&Client, 7, 0, 1000);
    EXPECT_EQ(Last(server).data, expected);
    // The duplicate was dropped: the types are counted from the index.
    server.NrpUploadInformation(&Client, 7, 0xF00F, 24);
    uint32_t v[6] = {};
    std::memcpy(v, Last(server).data.data(), 24);
    EXPECT_EQ(v[0], 4u);
    EXPECT_EQ(v[1], expected.size());
    // Three type entries were handed over in all, but the second ST_Point counts neither here nor
    // in the byte size that follows.
    EXPECT_EQ(v[2], 2u);
    EXPECT_EQ(v[3], image.types.size());
    server.DataTypeUpload(&Client, 7, 0, 1000);
    EXPECT_EQ(Last(server).data, image.types);  // in name order, which is the writer's
}
}  // namespace
