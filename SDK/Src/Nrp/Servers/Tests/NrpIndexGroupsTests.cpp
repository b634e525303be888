/*
 * Sends read, write and read-write requests to the server's index groups and checks the one answer
 * that each gets. The fixture installs a table over a block of PLC memory; its Request helper
 * passes a request straight to the indication method and unpacks the recorded response, so
 * requests run without a network. Handles come from requests by name, and the tests follow the
 * reference counts, because links and notifications hold references of their own. Derived fixtures
 * add sum-read lists and objects with callable methods. Notification contexts must be created
 * before a notification can be added, and samples go out when the test runs a cycle.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NrpIndexGroups.h"
#include "NrpNotifyTestServer.h"

using namespace NrpTest;

namespace
{
constexpr uint32_t ANY = 0xFFFFFFFF;  // answered once, with whatever the value services give
constexpr uint32_t PLC = 0x4040;
// Sender of the requests made through the fixture, and so the client that watches and time modes
// are stored under.
const OvmAddr CLIENT = CNotifyTestServer::Client();

// Holds just the commands that Request can send, so its switch covers them in full.
enum Command : uint16_t
{
    READ = NRP_CMD_READ,
    WRITE = NRP_CMD_WRITE,
    READWRITE = NRP_CMD_READ_WRITE,
};

// One unpacked response: the result code, and the data behind the length word. The data stays
// empty for writes, which answer with a result alone.
struct Answer
{
    uint32_t result;
    std::vector<uint8_t> data;
    uint32_t U32(size_t at) const
    {
        uint32_t v = 0;
        std::memcpy(&v, &data.at(at), 4);
        return v;
    }
};

// MAIN.x at 100, MAIN.pt at 104 to 111 and MAIN.y at 120 lie in the PLC area, as does the
// read-only MAIN.ro at 200. MAIN.link has the link group instead of an area and gets its target by
// a link request.
TableImage ServiceTable()
{
    TypeSpec point = Struct("ST_Point", 8, {Member("x", "DINT", 0, 4, 3), Member("y", "DINT", 4, 4, 3)});
    point.comment = "a point";
    point.attributes = {{"unit", "mm"}};
    SymbolSpec link = Symbol("MAIN.link", "DINT", 0, 4, NRP_IG_LINK_SYMBOL);
    SymbolSpec readOnly = Symbol("MAIN.ro", "INT", 200, 2, PLC, NRP_SYMF_READONLY);
    return WriteTable({Symbol("MAIN.x", "INT", 100, 2), Symbol("MAIN.pt", "ST_Point", 104, 8), link, readOnly,
                       Symbol("MAIN.y", "DINT", 120, 4)},
                      {point});
}

struct IndexGroups : ::testing::Test
{
    CNotifyTestServer server;
    // Registered as the PLC group, so a test changes a symbol's value by writing here. The
    // alignment lets the call tests put a pointer at its start.
    alignas(8) uint8_t plc[256] = {};
    void SetUp() override
    {
        server.AddArea(PLC, plc, sizeof plc);
        ASSERT_TRUE(server.Install(ServiceTable()));
        // Drops whatever installing the table sent, so that a test starts with an empty list.
        server.sends.clear();
    }
    // Sends one request and takes its one answer.
    Answer Request(Command command, uint32_t group, uint32_t offset, uint32_t readLength,
                   const std::vector<uint8_t>& write = {})
    {
        // The answer must be the first message in the list, so older ones go. A test that needs an
        // earlier message has to read it before the next Request or Handle.
        server.sends.clear();
        const void* data = write.empty() ? nullptr : write.data();
        switch (command)
        {
        case READ:
            server.ReadIndication(&CLIENT, 42, group, offset, readLength);
            break;
        case WRITE:
            server.WriteIndication(&CLIENT, 42, group, offset, uint32_t(write.size()), data);
            break;
        case READWRITE:
            server.ReadWriteIndication(&CLIENT, 42, group, offset, readLength, uint32_t(write.size()), data);
            break;
        }
        EXPECT_EQ(server.sends.size(), 1u) << "answers to group 0x" << std::hex << group;
        // The failed count above does not stop the test, so this avoids reading a message that is
        // not there. ANY - 1 is used because ANY itself would mean that the result is not
        // compared.
        if (server.sends.empty())
            return {ANY - 1, {}};
        const SentMessage& m = server.sends[0];
        EXPECT_EQ(m.kind, SentMessage::Response);
        EXPECT_EQ(m.command, uint16_t(command));
        EXPECT_EQ(m.invokeId, 42u);
        Answer a{m.U32(0), {}};
        // Read and read-write answers have the result, a length and the data, and the length must
        // be exactly what follows the first 8 bytes.
        if (command != WRITE)
        {
            const uint32_t length = m.U32(4);
            EXPECT_EQ(m.body.size(), 8u + length);
            a.data.assign(m.body.begin() + 8, m.body.end());
        }
        return a;
    }
    // Takes one reference that nothing here gives back, so a path looked up twice counts two.
    // Returns 0 when the request failed, after reporting the failure.
    uint32_t Handle(const std::string& path)
    {
        Answer a = Request(READWRITE, NRP_IG_HANDLE_BY_NAME, 0, 4, Text(path));
        EXPECT_EQ(a.result, 0u) << path;
        return a.data.size() == 4 ? a.U32(0) : 0;
    }
    static std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
    static std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values)
    {
        std::vector<uint8_t> out;
        // Low byte first, whatever the host, as the request data has its words in little-endian
        // order.
        for (uint32_t v : values)
            for (int i = 0; i < 4; ++i)
                out.push_back(uint8_t(v >> (8 * i)));
        return out;
    }
    // Inside the fixture this name hides the function that builds table specs, so in a test body
    // it looks up an installed symbol. The result points into the current table and must be
    // fetched again after another install.
    NrpSymbolIndexEntry* Symbol(const std::string& name)
    {
        return NrpSearchSymbols(server.CurrentTable(), name.c_str());
    }
};

// Every group of every command with a short, an exact and a long request: each is answered
// exactly once, with the code and the length that the group gives it.
TEST_F(IndexGroups, EveryGroupAnswersShortExactAndLongRequestsOnce)
{
    // Without contexts the watch table rows would get NRPERR_NOT_INITIALIZED.
    ASSERT_EQ(server.CreateNotificationContexts(0, 1), 0u);
    const uint32_t x = Handle("MAIN.x");
    const uint32_t link = Handle("MAIN.link");
    // Lengths are taken from the installed entries, so the exact, shorter and longer rows follow
    // the table if it changes.
    const uint32_t typeLength = uint32_t(NrpTypeLength(server.NrpFindDataType("ST_Point", nullptr)));
    const uint32_t entryLength = NrpSymLength(Symbol("MAIN.x")->symbol);
    const std::vector<uint8_t> name = Text("MAIN.x");
    const std::vector<uint8_t> typeName = Text("ST_Point");
    // One sum entry of group, offset and length. Its answer is 4 bytes of result and 4 of data, 8
    // together, or 12 when the length is reported too.
    const std::vector<uint8_t> sum = U32s({CNotifyTestServer::GROUP, 0, 4});
    const std::vector<uint8_t> self(reinterpret_cast<const uint8_t*>(&CLIENT),
                                    reinterpret_cast<const uint8_t*>(&CLIENT) + 8);
    struct Row
    {
        Command command;
        uint32_t group;
        uint32_t offset;
        uint32_t readLength;
        std::vector<uint8_t> write;
        uint32_t result;
        uint32_t answered;  // data bytes; ANY: not compared
    };
    // The rows run in order on one server. The two table writes are a byte short and are refused,
    // so x and link keep their meaning for the rows after them. For a handle by name, 4 bytes ask
    // for the handle alone; more than 4 asks for the type as well and must reach 15 plus the type
    // name, so 17 is refused for INT and 18 or 100 give 18.
    const std::vector<Row> rows = {
        {READ, NRP_IG_VALUE_BY_HANDLE, x, 2, {}, ANY, ANY},
        {READ, NRP_IG_SYMBOL_VERSION, 0, 0, {}, 0, 1},
        {READ, NRP_IG_SYMBOL_VERSION, 0, 1, {}, 0, 1},
        {READ, NRP_IG_SYMBOL_VERSION, 0, 9, {}, 0, 1},
        {READ, NRP_IG_SYMBOL_UPLOAD, 0, 4, {}, ANY, ANY},
        {READ, NRP_IG_UPLOAD_INFO, 0, 8, {}, ANY, ANY},
        {READ, NRP_IG_TYPE_UPLOAD, 0, 4, {}, ANY, ANY},
        {READ, NRP_IG_UPLOAD_INFO2, 0, 24, {}, ANY, ANY},
        {READ, NRP_IG_ADDRESS_BY_HANDLE, x, 4, {}, 0, 8},
        {READ, NRP_IG_ADDRESS_BY_HANDLE, x, 8, {}, 0, 8},
        {READ, NRP_IG_ADDRESS_BY_HANDLE, x, 16, {}, 0, 8},
        {READ, 0xF013, 0, 4, {}, 0, 0},
        {READ, 0xF015, 0, 4, {}, 0, 0},
        {READ, NRP_IG_POINTEE, 0, 4, {}, NRPERR_NOT_PERMITTED, 0},
        {READ, NRP_IG_REFERENCED_BITS, 0, 4, {}, NRPERR_NOT_PERMITTED, 0},
        {READ, NRP_IG_PROPERTY, 0, 4, {}, NRPERR_INCOMPATIBLE, 0},
        {READ, NRP_IG_TIME_MODE, 0, 3, {}, NRPERR_SIZE, 0},
        {READ, NRP_IG_TIME_MODE, 0, 4, {}, 0, 4},
        {READ, NRP_IG_TIME_MODE, 0, 8, {}, 0, 4},
        {READ, NRP_IG_WATCH_TABLE, 0, 4, {}, 0, 4},
        {READ, NRP_IG_WATCH_TABLE, 0, 8, {}, 0, 8},
        {READ, NRP_IG_WATCH_TABLE, 0, 7, {}, NRPERR_SIZE, 0},
        {READ, NRP_IG_WATCH_TABLE, 0, 9, {}, 0, 8},
        {READ, NRP_IG_HANDLE_BY_NAME, 0, 4, {}, NRPERR_SERVICE_NOT_SUPPORTED, 0},
        {READ, 0x4040, 0, 4, {}, NRPERR_SERVICE_NOT_SUPPORTED, 0},
        {WRITE, NRP_IG_VALUE_BY_HANDLE, x, 0, {1, 0}, ANY, ANY},
        {WRITE, NRP_IG_VALUE_BY_HANDLE_LAYOUT, x, 0, {1, 0}, ANY, ANY},
        {WRITE, NRP_IG_RELEASE_HANDLE, 0, 0, {1, 2}, NRPERR_SIZE, ANY},
        {WRITE, NRP_IG_RELEASE_HANDLE, 0, 0, U32s({x, 0}), NRPERR_SIZE, ANY},
        {WRITE, NRP_IG_SYMBOL_DOWNLOAD, 0, 0, std::vector<uint8_t>(23), NRPERR_INVALID_DATA, ANY},
        {WRITE, NRP_IG_SYMBOL_DATA, 0, 0, std::vector<uint8_t>(63), NRPERR_SIZE, ANY},
        {WRITE, NRP_IG_LINK_HANDLE, link, 0, {0, 0, 0}, NRPERR_SIZE, ANY},
        {WRITE, NRP_IG_LINK_HANDLE, link, 0, U32s({0}), 0, ANY},
        {WRITE, NRP_IG_LINK_HANDLE, link, 0, U32s({0, 0}), NRPERR_SIZE, ANY},
        {WRITE, NRP_IG_POINTEE_BITS, 0, 0, {}, NRPERR_NOT_PERMITTED, ANY},
        {WRITE, NRP_IG_PROPERTY, 0, 0, {}, NRPERR_INCOMPATIBLE, ANY},
        {WRITE, NRP_IG_TIME_MODE, 0x0400, 0, {}, 0, ANY},
        {WRITE, NRP_IG_TIME_MODE, 0x0400, 0, {0}, NRPERR_SIZE, ANY},
        {WRITE, NRP_IG_SYMBOL_VERSION, 0, 0, {1}, NRPERR_SERVICE_NOT_SUPPORTED, ANY},
        {READWRITE, NRP_IG_HANDLE_BY_NAME, 0, 3, name, NRPERR_SIZE, 0},
        {READWRITE, NRP_IG_HANDLE_BY_NAME, 0, 4, name, 0, 4},
        {READWRITE, NRP_IG_HANDLE_BY_NAME, 0, 15 + 2, name, NRPERR_SIZE, 0},  // INT: 15 + 3
        {READWRITE, NRP_IG_HANDLE_BY_NAME, 0, 15 + 3, name, 0, 18},
        {READWRITE, NRP_IG_HANDLE_BY_NAME, 0, 100, name, 0, 18},
        {READWRITE, NRP_IG_VALUE_BY_NAME, 0, 2, name, ANY, ANY},
        {READWRITE, NRP_IG_VALUE_BY_HANDLE, x, 2, {}, NRPERR_SYMBOL_NOT_FOUND, 0},
        {READWRITE, NRP_IG_INFO_BY_NAME, 0, 11, name, NRPERR_SIZE, 0},
        {READWRITE, NRP_IG_INFO_BY_NAME, 0, 12, name, 0, 12},
        {READWRITE, NRP_IG_INFO_BY_NAME, 0, 13, name, 0, 12},
        {READWRITE, NRP_IG_ENTRY_BY_NAME, 0, 10, name, 0, 10},
        {READWRITE, NRP_IG_ENTRY_BY_NAME, 0, entryLength, name, 0, entryLength},
        {READWRITE, NRP_IG_ENTRY_BY_NAME, 0, entryLength + 10, name, 0, entryLength},
        {READWRITE, NRP_IG_TYPE_BY_NAME, 0, 4, typeName, 0, 4},
        {READWRITE, NRP_IG_TYPE_BY_NAME, 0, typeLength - 1, typeName, NRPERR_SIZE, 0},
        {READWRITE, NRP_IG_TYPE_BY_NAME, 0, typeLength, typeName, 0, typeLength},
        {READWRITE, NRP_IG_TYPE_BY_NAME, 0, typeLength + 1, typeName, 0, typeLength},
        {READWRITE, NRP_IG_TYPE_BY_NAME, 0, 4, std::vector<uint8_t>(500, 'A'), NRPERR_INVALID_DATA, 0},
        {READWRITE, NRP_IG_REFERENCED, 0, 4, {}, NRPERR_NOT_PERMITTED, 0},
        {READWRITE, NRP_IG_JSON, 0, 1, Text("{}"), NRPERR_INVALID_DATA, 0},
        {READWRITE, NRP_IG_SUM_READ, 1, 3, sum, NRPERR_SIZE, 0},
        {READWRITE, NRP_IG_SUM_READ, 1, 8, sum, 0, 8},
        {READWRITE, NRP_IG_SUM_READ, 1, 9, sum, NRPERR_SIZE, 0},
        {READWRITE, NRP_IG_SUM_READ_LEN, 1, 12, sum, 0, 12},
        {READWRITE, NRP_IG_CLIENT_HAS_WATCH, 0, 4, {1, 2, 3, 4, 5, 6, 7}, NRPERR_SIZE, 0},
        {READWRITE, NRP_IG_CLIENT_HAS_WATCH, 0, 4, self, 0, 4},
        {READWRITE, NRP_IG_CLIENT_HAS_WATCH, 0, 0, self, 0, 4},
        {READWRITE, NRP_IG_SYMBOL_VERSION, 0, 4, {}, NRPERR_SERVICE_NOT_SUPPORTED, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "command " << row.command << " group 0x" << std::hex << row.group
                                        << " read length " << std::dec << row.readLength << " write length "
                                        << row.write.size());
        Answer a = Request(row.command, row.group, row.offset, row.readLength, row.write);
        // A row marked ANY is still tested, since Request itself checks for a single answer and a
        // matching length word.
        if (row.result != ANY)
        {
            EXPECT_EQ(a.result, row.result);
        }
        if (row.answered != ANY)
        {
            EXPECT_EQ(a.data.size(), row.answered);
        }
    }
}

// Sizes that add up to the message length only in 32 bits are refused; nothing is installed.
TEST_F(IndexGroups, SymbolDataWhoseSizesWrapIn32BitsIsRefused)
{
    // Rises with each installed table, so an unchanged value shows that a refused write replaced
    // nothing.
    const uint8_t version = server.SymbolVersion();
    std::vector<uint8_t> write = SymbolDataWrite(ServiceTable());
    const uint32_t length = uint32_t(write.size());
    uint16_t headerLength = 0;
    // The header states its own length at byte 2; what follows it must be the two parts whose
    // sizes stand at bytes 8 and 16.
    std::memcpy(&headerLength, &write[2], 2);
    // S + T = 2^32 + (length - H): the same sum in 32 bits.
    const uint32_t s = 0x80000000u;
    // Cast to 32 bits, 2^32 is 0, and 0 - 0x80000000 wraps to 0x80000000, so t is 0x80000000 +
    // (length - H). Added to s in 32 bits this gives length - H, exactly the bytes that are there.
    // A sum in 64 bits is 2^32 too large and gives the lie away.
    const uint32_t t = uint32_t(uint64_t{1} << 32) - s + (length - headerLength);
    std::memcpy(&write[8], &s, 4);
    std::memcpy(&write[16], &t, 4);
    EXPECT_EQ(Request(WRITE, NRP_IG_SYMBOL_DATA, 0, 0, write).result, NRPERR_SIZE);
    // The download form: A + B past the message in 64 bits.
    std::vector<uint8_t> download = DownloadWrite(ServiceTable(), 100, 0);
    const uint32_t a = 0xFFFFFFF0u;
    std::memcpy(&download[4], &a, 4);
    // In the download form the oversized part is reported as a lack of memory and not as a wrong
    // size.
    EXPECT_EQ(Request(WRITE, NRP_IG_SYMBOL_DOWNLOAD, 0, 0, download).result, NRPERR_NO_MEMORY);
    EXPECT_EQ(server.SymbolVersion(), version);
    // The same writes with their true sizes install.
    EXPECT_EQ(Request(WRITE, NRP_IG_SYMBOL_DATA, 0, 0, SymbolDataWrite(ServiceTable())).result, 0u);
    // The version is one byte, so the sum is cut to a byte before the comparison; after 255 comes
    // 0.
    EXPECT_EQ(server.SymbolVersion(), uint8_t(version + 1));
    EXPECT_EQ(Request(WRITE, NRP_IG_SYMBOL_DOWNLOAD, 0, 0, DownloadWrite(ServiceTable(), 100, 0)).result, 0u);
    EXPECT_EQ(server.SymbolVersion(), uint8_t(version + 2));
}

TEST_F(IndexGroups, SymbolDataHeadersAreChecked)
{
    std::vector<uint8_t> write = SymbolDataWrite(ServiceTable());
    std::vector<uint8_t> longer = write;
    longer.push_back(0);  // 65 bytes where the header sizes say 64 + S + T
    EXPECT_EQ(Request(WRITE, NRP_IG_SYMBOL_DATA, 0, 0, longer).result, NRPERR_SIZE);
    // Breaks the first byte and leaves the sizes right, so the refusal comes from the header's
    // form and not from its length.
    write[0] = 5;
    EXPECT_EQ(Request(WRITE, NRP_IG_SYMBOL_DATA, 0, 0, write).result, NRPERR_INVALID_DATA);
    // A header alone: the form byte 3, the length 64 in the low byte at position 2, and both part
    // sizes zero. That is a complete table without symbols and is accepted.
    std::vector<uint8_t> head(64);
    head[0] = 3;
    head[2] = 64;
    EXPECT_EQ(Request(WRITE, NRP_IG_SYMBOL_DATA, 0, 0, head).result, 0u);  // an empty table
}

TEST_F(IndexGroups, ReleasingAHandleChecksItsVersionByte)
{
    const uint32_t pt = Handle("MAIN.pt.x");
    ASSERT_TRUE(NrpIsDynamicHandle(pt));
    const uint32_t taken = server.CurrentTable()->takenCount;
    // Flips the lowest bit of the version byte and keeps the index, so the entry exists and the
    // version is what gets the handle refused.
    EXPECT_EQ(Request(WRITE, NRP_IG_RELEASE_HANDLE, 0, 0, U32s({pt ^ 0x01000000})).result,
              NRPERR_SYMBOL_VERSION_INVALID);
    EXPECT_EQ(Request(WRITE, NRP_IG_RELEASE_HANDLE, 0, 0, {1, 2}).result, NRPERR_SIZE);
    // Neither refused request may have touched the count.
    EXPECT_EQ(server.CurrentTable()->takenCount, taken);
    // The handle may stand in the offset with no data, or in four data bytes with the offset
    // unused, as in the line after. Other data lengths are refused.
    EXPECT_EQ(Request(WRITE, NRP_IG_RELEASE_HANDLE, pt, 0).result, 0u);
    EXPECT_EQ(server.CurrentTable()->takenCount, taken - 1);
    // The entry was freed by the request before, so its index no longer names a handle in use.
    EXPECT_EQ(Request(WRITE, NRP_IG_RELEASE_HANDLE, 0, 0, U32s({pt})).result, NRPERR_INVALID_OFFSET);
}

TEST_F(IndexGroups, HandleByNameAnswersTheTypeAndReleasesOnFailure)
{
    Answer a = Request(READWRITE, NRP_IG_HANDLE_BY_NAME, 0, 100, Text("MAIN.pt.x"));
    ASSERT_EQ(a.result, 0u);
    // 14 bytes come before the name, then the 8 characters of ST_Point and a closing zero, 23 in
    // all.
    ASSERT_EQ(a.data.size(), 15u + 8);  // the symbol's type ST_Point
    EXPECT_EQ(a.U32(4), 8u);
    EXPECT_EQ(a.U32(8), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a.data[14])), "ST_Point");
    EXPECT_EQ(a.data.back(), 0);
    // MAIN.pt.x stays held from the first request. MAIN.pt.y would need a new entry, so a handle
    // left behind by one of the failing requests would show in this count.
    const uint32_t taken = server.CurrentTable()->takenCount;
    // One byte less than the 23 needed: the answer does not fit, so the client cannot learn the
    // handle and the server has to release it.
    EXPECT_EQ(Request(READWRITE, NRP_IG_HANDLE_BY_NAME, 0, 15 + 7, Text("MAIN.pt.y")).result, NRPERR_SIZE);
    EXPECT_EQ(Request(READWRITE, NRP_IG_HANDLE_BY_NAME, 0, 3, Text("MAIN.pt.y")).result, NRPERR_SIZE);
    EXPECT_EQ(Request(READWRITE, NRP_IG_HANDLE_BY_NAME, 0, 4, Text("MAIN.nothing")).result, NRPERR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(server.CurrentTable()->takenCount, taken);
}

TEST_F(IndexGroups, InfoAndEntryByNameDescribeTheItemAndKeepNoHandle)
{
    const uint32_t taken = server.CurrentTable()->takenCount;
    Answer info = Request(READWRITE, NRP_IG_INFO_BY_NAME, 0, 12, Text("MAIN.pt.y"));
    ASSERT_EQ(info.result, 0u);
    EXPECT_EQ(info.U32(0), PLC);
    // MAIN.pt starts at 104 and y is 4 bytes into it.
    EXPECT_EQ(info.U32(4), 108u);
    EXPECT_EQ(info.U32(8), 4u);
    Answer entry = Request(READWRITE, NRP_IG_ENTRY_BY_NAME, 0, 200, Text("MAIN.pt"));
    ASSERT_EQ(entry.result, 0u);
    // An entry begins with its own length, which here must equal the number of bytes answered
    // although 200 were asked for.
    EXPECT_EQ(entry.U32(0), entry.data.size());
    EXPECT_EQ(entry.U32(4), PLC);
    EXPECT_EQ(entry.U32(8), 104u);
    EXPECT_EQ(entry.U32(12), 8u);
    // These services need a handle for the lookup but give it back before they answer, so the
    // client has nothing to release.
    EXPECT_EQ(server.CurrentTable()->takenCount, taken);
    EXPECT_EQ(Request(READWRITE, NRP_IG_INFO_BY_NAME, 0, 12, Text("MAIN.none")).result, NRPERR_SYMBOL_NOT_FOUND);
}

TEST_F(IndexGroups, TheAddressOfAHandleIsAnsweredWhateverLengthIsAsked)
{
    const uint32_t x = Handle("MAIN.x");
    Answer a = Request(READ, NRP_IG_ADDRESS_BY_HANDLE, x, 1);
    ASSERT_EQ(a.data.size(), 8u);
    uint64_t address = 0;
    std::memcpy(&address, a.data.data(), 8);
    // The answer is an address in this process, here of byte 100 in the fixture's memory, and it
    // is 8 bytes even though 1 was asked for.
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(plc + 100));
    const uint32_t y = Handle("MAIN.pt.y");
    a = Request(READ, NRP_IG_ADDRESS_BY_HANDLE, y, 8);
    ASSERT_EQ(a.result, 0u);
    std::memcpy(&address, a.data.data(), 8);
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(plc + 108));
    EXPECT_EQ(Request(READ, NRP_IG_ADDRESS_BY_HANDLE, x ^ 0x01000000, 8).result, NRPERR_SYMBOL_VERSION_INVALID);
    // Right version, but index 0x7000 lies behind the symbols of this small table.
    EXPECT_EQ(Request(READ, NRP_IG_ADDRESS_BY_HANDLE, (x & 0xFF000000) | 0x7000, 8).result, NRPERR_INVALID_OFFSET);
    // A symbol outside the memory of its group has no address.
    EXPECT_EQ(Request(READ, NRP_IG_ADDRESS_BY_HANDLE, Handle("MAIN.ro") + 0, 8).result, 0u);
}

// A link symbol stands for another handle and holds a reference to it, so the target cannot be
// freed while it is linked. A new target gets a reference and the old one loses its own; writing 0
// removes the link.
TEST_F(IndexGroups, LinkingHoldsOneReferenceAndRelinkingReleasesTheOld)
{
    const uint32_t link = Handle("MAIN.link");
    const uint32_t a = Handle("MAIN.pt.x");
    const uint32_t b = Handle("MAIN.pt.y");
    NrpHandleEntry* ea = server.Entry(a);
    NrpHandleEntry* eb = server.Entry(b);
    ASSERT_EQ(Request(WRITE, NRP_IG_LINK_HANDLE, link, 0, U32s({a})).result, 0u);
    // One reference from the lookup by name and one from the link.
    EXPECT_EQ(ea->count, 2u);
    EXPECT_EQ(Symbol("MAIN.link")->linkedHandle, a);
    ASSERT_EQ(Request(WRITE, NRP_IG_LINK_HANDLE, link, 0, U32s({b})).result, 0u);
    EXPECT_EQ(ea->count, 1u);
    EXPECT_EQ(eb->count, 2u);
    ASSERT_EQ(Request(WRITE, NRP_IG_LINK_HANDLE, link, 0, U32s({0})).result, 0u);
    EXPECT_EQ(eb->count, 1u);
    EXPECT_EQ(Symbol("MAIN.link")->linkedHandle, 0u);
    // Unlinking a symbol that has no link succeeds and must not lower a count again.
    EXPECT_EQ(Request(WRITE, NRP_IG_LINK_HANDLE, link, 0, U32s({0})).result, 0u);
    // A dynamic handle in the offset is answered; other symbols and stale handles are refused.
    EXPECT_EQ(Request(WRITE, NRP_IG_LINK_HANDLE, a, 0, U32s({b})).result, NRPERR_INVALID_GROUP);
    EXPECT_EQ(Request(WRITE, NRP_IG_LINK_HANDLE, Handle("MAIN.x"), 0, U32s({b})).result, NRPERR_INVALID_GROUP);
    EXPECT_EQ(Request(WRITE, NRP_IG_LINK_HANDLE, link, 0, U32s({b ^ 0x01000000})).result,
              NRPERR_SYMBOL_VERSION_INVALID);
    // A dynamic handle of the right version whose entry does not exist. It is reported as not
    // active, unlike a stale version.
    EXPECT_EQ(Request(WRITE, NRP_IG_LINK_HANDLE, link, 0, U32s({(b & 0xFF000000) | 0x800000 | 0x7000})).result,
              NRPERR_SYMBOL_NOT_ACTIVE);
    // The refused links must have left no reference to b behind.
    EXPECT_EQ(eb->count, 1u);
}

TEST_F(IndexGroups, ReadOnlySymbolsRefuseCallsThroughTheValuePath)
{
    // A plain data handle is no call; a static handle has no value path.
    EXPECT_EQ(Request(READWRITE, NRP_IG_VALUE_BY_HANDLE, Handle("MAIN.pt.x"), 4, {1}).result, NRPERR_SYNTAX);
    // MAIN.x, which is not read-only, gets the same code in the table of rows above, so the static
    // handle decides here.
    EXPECT_EQ(Request(READWRITE, NRP_IG_VALUE_BY_HANDLE, Handle("MAIN.ro"), 2, {1}).result, NRPERR_SYMBOL_NOT_FOUND);
}

// A notification by a symbol's handle samples the symbol's memory.
TEST_F(IndexGroups, NotificationsByHandleSampleTheValue)
{
    ASSERT_EQ(server.CreateNotificationContexts(0, 1), 0u);
    // The INT at byte 100 becomes 0x1234, low byte first.
    plc[100] = 0x34;
    plc[101] = 0x12;
    // Samples are 2 bytes long. That is all of MAIN.x but half of the DINT MAIN.pt.y, so its
    // sample below is {7, 0}.
    NrpNotificationAttrib attrib{2, NRP_TRANS_CYCLIC, 0, 10, {}};
    const uint32_t x = Handle("MAIN.x");
    const uint32_t y = Handle("MAIN.pt.y");
    server.sends.clear();
    server.AddDeviceNotificationIndication(&CLIENT, 9, NRP_IG_VALUE_BY_HANDLE, x, &attrib);
    server.AddDeviceNotificationIndication(&CLIENT, 9, NRP_IG_VALUE_BY_HANDLE, y, &attrib);
    // Two handles that must fail: a static index behind the table, then a handle with version 2
    // while the table has version 1.
    server.AddDeviceNotificationIndication(&CLIENT, 9, NRP_IG_VALUE_BY_HANDLE, 0x01007000, &attrib);
    server.AddDeviceNotificationIndication(&CLIENT, 9, NRP_IG_VALUE_BY_HANDLE, 0x02000001, &attrib);
    std::vector<uint32_t> results;
    for (const SentMessage& m : server.sends)
    {
        if (m.command == NRP_CMD_ADD_DEVICE_NOTIFICATION)
            results.push_back(m.U32(0));
    }
    EXPECT_EQ(results, std::vector<uint32_t>({0, 0, NRPERR_INVALID_OFFSET, NRPERR_SYMBOL_VERSION_INVALID}));
    plc[108] = 7;
    server.sends.clear();
    server.CycleNotifications(10, 0);
    auto n = server.Notifications();
    // Both notifications belong to one client and fall due in the same cycle, so they share one
    // message and one time stamp, in the order they were added.
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(n[0].stamps[0].samples.size(), 2u);
    EXPECT_EQ(n[0].stamps[0].samples[0].bytes, std::vector<uint8_t>({0x34, 0x12}));
    EXPECT_EQ(n[0].stamps[0].samples[1].bytes, std::vector<uint8_t>({7, 0}));
}

// ---- Sum reads ----------------------------------------------------------------------------------

struct SumReads : IndexGroups
{
    // Builds 12 bytes for each pair: the test server's own group, the offset and the length.
    std::vector<uint8_t> Entries(std::initializer_list<std::pair<uint32_t, uint32_t>> offsetsAndLengths)
    {
        std::vector<uint8_t> out;
        for (auto [offset, length] : offsetsAndLengths)
        {
            auto e = U32s({CNotifyTestServer::GROUP, offset, length});
            out.insert(out.end(), e.begin(), e.end());
        }
        return out;
    }
};

TEST_F(SumReads, TheReadLengthMustBeTheAnswerLengthExactly)
{
    // Byte i holds i + 1, so a read at offset 8 starts with 9 and the answer shows where a slot
    // came from.
    for (uint32_t i = 0; i < 16; ++i)
        server.memory[i] = uint8_t(i + 1);
    const auto request = Entries({{0, 4}, {4, 2}, {8, 8}});
    EXPECT_EQ(Request(READWRITE, NRP_IG_SUM_READ, 3, 27, request).result, NRPERR_SIZE);
    // Three results of 4 bytes and 4 + 2 + 8 = 14 data bytes make 26. With lengths there are 8
    // bytes per entry before the data, so 24 + 14 = 38. The results and lengths come first as one
    // block, and the data follows without gaps.
    Answer a = Request(READWRITE, NRP_IG_SUM_READ, 3, 26, request);
    ASSERT_EQ(a.result, 0u);
    const std::vector<uint8_t> withResults = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(a.data, withResults);
    a = Request(READWRITE, NRP_IG_SUM_READ_LEN, 3, 38, request);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.U32(0), 0u);
    EXPECT_EQ(a.U32(4), 4u);
    EXPECT_EQ(a.U32(12), 2u);
    EXPECT_EQ(a.U32(20), 8u);
    EXPECT_EQ(a.data[24], 1);
    // Offset 0 asks for the data without results, so the answer is the last 14 bytes of the one
    // above. Otherwise the offset has to be the number of entries.
    a = Request(READWRITE, NRP_IG_SUM_READ, 0, 14, request);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, std::vector<uint8_t>(withResults.begin() + 12, withResults.end()));
}

TEST_F(SumReads, AFailedEntryHasItsCodeAndAZeroSlot)
{
    std::memset(server.memory, 0x77, 16);
    // Makes the read at offset 4 fail, which is the middle entry.
    server.failing = {4};
    const auto request = Entries({{0, 2}, {4, 3}, {8, 1}});
    Answer a = Request(READWRITE, NRP_IG_SUM_READ, 3, 12 + 6, request);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.U32(4), NRPERR_INVALID_DATA);
    // The failed entry keeps its 3 bytes, filled with zeros, so the data behind it stays where the
    // client expects it.
    EXPECT_EQ(std::vector<uint8_t>(a.data.begin() + 12, a.data.end()),
              std::vector<uint8_t>({0x77, 0x77, 0, 0, 0, 0x77}));
    a = Request(READWRITE, NRP_IG_SUM_READ_LEN, 3, 24 + 6, request);
    EXPECT_EQ(a.U32(8), NRPERR_INVALID_DATA);
    // The length of a failed entry is still the one requested, so a client can step over the slot.
    EXPECT_EQ(a.U32(12), 3u);
    a = Request(READWRITE, NRP_IG_SUM_READ, 0, 6, request);
    // Without results there is no place for a single code, so one failed entry fails the whole
    // request and no data is sent.
    EXPECT_EQ(a.result, NRPERR_INVALID_DATA);
    EXPECT_TRUE(a.data.empty());
}

TEST_F(SumReads, CountsOffsetsAndWrappingLengthsAreRefused)
{
    const auto one = Entries({{0, 4}});
    // Entries are 12 bytes, so 13 is no whole number of them.
    std::vector<uint8_t> thirteen = one;
    thirteen.push_back(0);
    EXPECT_EQ(Request(READWRITE, NRP_IG_SUM_READ, 0, 4, thirteen).result, NRPERR_SIZE);
    EXPECT_EQ(Request(READWRITE, NRP_IG_SUM_READ, 0, 0, {}).result, NRPERR_SIZE);
    // The form with lengths does not allow offset 0, as its answer would have no room for the
    // lengths. Below, an offset of 2 is refused because the data holds one entry.
    EXPECT_EQ(Request(READWRITE, NRP_IG_SUM_READ_LEN, 0, 12, one).result, NRPERR_INVALID_OFFSET);
    EXPECT_EQ(Request(READWRITE, NRP_IG_SUM_READ, 2, 8, one).result, NRPERR_INVALID_OFFSET);
    // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits.
    EXPECT_EQ(Request(READWRITE, NRP_IG_SUM_READ, 0, 0x10, Entries({{0, 0xFFFFFFF0u}, {0, 0x20}})).result,
              NRPERR_SIZE);
    // The same wrap with 2 * 8 = 16 header bytes added, so the read length would fit a sum made in
    // 32 bits.
    EXPECT_EQ(Request(READWRITE, NRP_IG_SUM_READ_LEN, 2, 0x10 + 16, Entries({{0, 0xFFFFFFF0u}, {0, 0x20}})).result,
              NRPERR_SIZE);
    // The refusals come before the first read, so no entry has been carried out by then.
    EXPECT_EQ(server.reads, 0u);
}

// ---- Time-stamp modes and watch queries ------------------------------------------------------------

TEST_F(IndexGroups, TimeModeReadsCheckLengthsBeforeModes)
{
    server.clock = 5000;
    // Mode 4 does not exist, which shows only when the length is right. With 4 bytes, the same
    // offset is refused for its length first.
    EXPECT_EQ(Request(READ, NRP_IG_TIME_MODE, 0x0204, 8).result, NRPERR_INVALID_OFFSET);
    EXPECT_EQ(Request(READ, NRP_IG_TIME_MODE, 0x0204, 4).result, NRPERR_SIZE);
    Answer a = Request(READ, NRP_IG_TIME_MODE, 0x0202, 16);
    ASSERT_EQ(a.data.size(), 8u);
    uint64_t time = 0;
    std::memcpy(&time, a.data.data(), 8);
    // The clock is set to 5000 and mode 2 of the test server gives a time 200 later.
    EXPECT_EQ(time, 5200u);
    EXPECT_EQ(Request(READ, NRP_IG_TIME_MODE, 0x0400, 4).U32(0), 0u);
    EXPECT_EQ(Request(READ, NRP_IG_TIME_MODE, 0x0100, 4).result, NRPERR_INVALID_OFFSET);
}

TEST_F(IndexGroups, ClientModesNeedATimeProviderAndHoldItsInterfaceOnce)
{
    // A mode other than 0 needs the conversion interface, and no provider is set yet. The read
    // after it shows that the failed write stored nothing.
    EXPECT_EQ(Request(WRITE, NRP_IG_TIME_MODE, 2, 0).result, NRPERR_NO_INTERFACE);
    EXPECT_EQ(Request(READ, NRP_IG_TIME_MODE, 0, 4).U32(0), 0u);
    // The client has no mode stored, so there is none to remove.
    EXPECT_EQ(Request(WRITE, NRP_IG_TIME_MODE, 0, 0).result, NRPERR_NOT_FOUND);
    CTimeConversionFake fake;
    server.timeProvider = &fake;
    ASSERT_EQ(Request(WRITE, NRP_IG_TIME_MODE, 2, 0).result, 0u);
    // One reference is the fake's own and one is the server's. Changing the client's mode and then
    // setting the server-wide one must not take a second.
    EXPECT_EQ(fake.references, 2u);
    EXPECT_EQ(Request(READ, NRP_IG_TIME_MODE, 0, 4).U32(0), 2u);
    ASSERT_EQ(Request(WRITE, NRP_IG_TIME_MODE, 3, 0).result, 0u);
    ASSERT_EQ(Request(WRITE, NRP_IG_TIME_MODE, 0x0401, 0).result, 0u);
    EXPECT_EQ(fake.references, 2u);
    EXPECT_EQ(Request(WRITE, NRP_IG_TIME_MODE, 4, 0).result, NRPERR_INVALID_OFFSET);
    // The refused mode 4 leaves the mode 3 set before.
    EXPECT_EQ(Request(READ, NRP_IG_TIME_MODE, 0, 4).U32(0), 3u);
    // The notification takes the client's mode, and the conversion rewrites its stamps.
    ASSERT_EQ(server.CreateNotificationContexts(0, 1), 0u);
    uint32_t handle = 0;
    ASSERT_EQ(server.Add(0, 1, NRP_TRANS_CYCLIC, 0, 10, &handle, CLIENT), 0u);
    server.CycleNotifications(10, 0);
    ASSERT_EQ(server.Notifications().size(), 1u);
    // The cycle ran at time 10, and the conversion for mode 3 adds three times its fixed amount.
    EXPECT_EQ(server.Notifications()[0].stamps[0].time, 10 + 3 * fake.add);
    // The notification brings a reference of its own. It is separate from the one held for the
    // modes and goes when the contexts are cleared at the end.
    EXPECT_EQ(fake.references, 3u);
    // While the server-wide mode is set the interface stays; without both it goes.
    EXPECT_EQ(Request(WRITE, NRP_IG_TIME_MODE, 0, 0).result, 0u);
    EXPECT_EQ(fake.references, 3u);
    EXPECT_EQ(Request(WRITE, NRP_IG_TIME_MODE, 0x0400, 0).result, 0u);
    // The client's mode is already gone, so clearing the server-wide mode removes the last need
    // for the modes' reference.
    EXPECT_EQ(fake.references, 2u);
    server.ClearNotificationContexts();
    EXPECT_EQ(fake.references, 1u);
}

// Clients' modes live in nodes taken from a pool that starts with 4. The fifth client finds none
// free, and 20 more bring it to 24, enough for the sixth as well.
TEST_F(IndexGroups, TheFifthClientGrowsTheModePool)
{
    CTimeConversionFake fake;
    server.timeProvider = &fake;
    EXPECT_EQ(server.m_clientModes.NodeCount(), 4u);
    for (uint8_t i = 0; i < 6; ++i)
    {
        // The clients differ in the port alone, so the port has to be part of what identifies a
        // client.
        const OvmAddr client{{{10, 0, 0, 20, 1, 1}}, uint16_t(100 + i)};
        server.WriteIndication(&client, 1, NRP_IG_TIME_MODE, 1, 0, nullptr);
        EXPECT_EQ(server.sends.back().U32(0), 0u);
    }
    EXPECT_EQ(server.m_clientModes.NodeCount(), 24u);
    EXPECT_EQ(server.m_clientModes.EntryCount(), 6u);
    for (uint8_t i = 0; i < 6; ++i)
    {
        const OvmAddr client{{{10, 0, 0, 20, 1, 1}}, uint16_t(100 + i)};
        server.WriteIndication(&client, 1, NRP_IG_TIME_MODE, 0, 0, nullptr);
        EXPECT_EQ(server.sends.back().U32(0), 0u);
    }
    // With no client mode left, the server has let go of the interface and the fake has its own
    // reference again.
    EXPECT_EQ(fake.references, 1u);
}

TEST_F(IndexGroups, TheWatchTableListsEveryWatch)
{
    // Asking for the table before contexts exist is an error, whereas asking whether one client
    // has a watch is answered with 0.
    EXPECT_EQ(Request(READ, NRP_IG_WATCH_TABLE, 0, 8).result, NRPERR_NOT_INITIALIZED);
    const std::vector<uint8_t> other(reinterpret_cast<const uint8_t*>(&CLIENT), reinterpret_cast<const uint8_t*>(&CLIENT) + 8);
    EXPECT_EQ(Request(READWRITE, NRP_IG_CLIENT_HAS_WATCH, 0, 4, other).U32(0), 0u);
    ASSERT_EQ(server.CreateNotificationContexts(0, 1), 0u);
    uint32_t h = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(server.Add(uint32_t(i), 1, NRP_TRANS_CYCLIC, 0, 10, &h, CLIENT), 0u);
    ASSERT_EQ(server.Add(0, 1, NRP_TRANS_CYCLIC, 0, 10, &h, CNotifyTestServer::OtherClient()), 0u);
    Answer a = Request(READ, NRP_IG_WATCH_TABLE, 0, 8);
    // Four notifications, but two watches, as the three of the first client share one.
    EXPECT_EQ(a.U32(0), 4u);
    EXPECT_EQ(a.U32(4), 2u);
    EXPECT_EQ(Request(READ, NRP_IG_WATCH_TABLE, 0, 4).U32(0), 4u);
    EXPECT_EQ(Request(READ, NRP_IG_WATCH_TABLE, 0, 31).result, NRPERR_SIZE);
    a = Request(READ, NRP_IG_WATCH_TABLE, 0, 64);
    // 8 bytes of counts and 12 bytes for each of the two watches. A read of 31 is refused above,
    // since a watch is not cut in the middle.
    ASSERT_EQ(a.data.size(), 32u);
    EXPECT_EQ(std::memcmp(&a.data[8], &CLIENT, 8), 0);
    // Behind the 8 address bytes of the first watch comes a word with its number of notifications
    // above the low byte: 3 for this client and 1 for the other.
    EXPECT_EQ(a.U32(16), 3u << 8 | 1);
    EXPECT_EQ(a.U32(28), 1u << 8 | 1);
    EXPECT_EQ(Request(READWRITE, NRP_IG_CLIENT_HAS_WATCH, 0, 4, other).U32(0), 1u);
    // The last delete drops the watch from the table.
    const OvmAddr otherClient = CNotifyTestServer::OtherClient();
    // Add overwrote h each time, so it holds the handle of the other client's single notification.
    ASSERT_EQ(server.DeleteNotification(&otherClient, h), 0u);
    a = Request(READ, NRP_IG_WATCH_TABLE, 0, 8);
    EXPECT_EQ(a.U32(4), 1u);
}
// ---- Calls through the value path --------------------------------------------------------------

int32_t g_x = 0;
int32_t g_lastA = 0;
// Counts calls of the setter, the getter and method A, so a test can prove that a refused request
// did not reach the object.
uint32_t g_calls = 0;
// The functions are called through a raw table in the Microsoft convention, so they get no fixture
// pointer and share their values with the test through globals.
extern "C" __attribute__((ms_abi)) void MsValueA(void*, int16_t a)
{
    ++g_calls;
    g_lastA = a;
}
extern "C" __attribute__((ms_abi)) int32_t MsValueGetX(void*)
{
    ++g_calls;
    return g_x;
}
extern "C" __attribute__((ms_abi)) void MsValueSetX(void*, int32_t v)
{
    ++g_calls;
    g_x = v;
}
int32_t g_change = 0;
// The result depends on both the argument and g_x, so a sample shows that the argument bytes in
// the path arrived.
extern "C" __attribute__((ms_abi)) int32_t MsValueV(void*, int16_t a) { return g_x + a; }
extern "C" __attribute__((ms_abi)) int32_t MsValueChange(void*) { return g_change; }

TableImage CallTable()
{
    TypeSpec fb = Struct("FB_Motor", 16, {Member("X", "T_Speed", 0, 4, 3, 0x40)});
    // The numbers 4, 5, 6, 8 and 9 are places in the object's function table and must agree with
    // the slots that SetUp fills. __getX and __setX are the accessors of the property X.
    fb.methods = {Method("A", 4, 0, "", {Param("a", "INT", 2)}), Method("V", 5, 4, "DINT", {Param("a", "INT", 2)}),
                  Method("C", 6, 4, "DINT"), Method("__getX", 8, 4, "T_Speed"),
                  Method("__setX", 9, 0, "", {Param("v", "DINT", 4)})};
    return WriteTable({Symbol("MAIN.fb", "FB_Motor", 0, 16), Symbol("MAIN.ro", "FB_Motor", 104, 16, PLC, NRP_SYMF_READONLY)},
                      {fb, Alias("T_Speed", "DINT", 4, 3)});
}

struct ValueCalls : IndexGroups
{
    // A member and not a local of SetUp, because both objects keep its address for the whole test.
    void* functions[16] = {};
    // Replaces the setup of the base fixture, so the area is added and a table installed here
    // again, this time the one with callable objects.
    void SetUp() override
    {
        server.AddArea(PLC, plc, sizeof plc);
        ASSERT_TRUE(server.Install(CallTable()));
        functions[4] = reinterpret_cast<void*>(MsValueA);
        functions[5] = reinterpret_cast<void*>(MsValueV);
        functions[6] = reinterpret_cast<void*>(MsValueChange);
        functions[8] = reinterpret_cast<void*>(MsValueGetX);
        functions[9] = reinterpret_cast<void*>(MsValueSetX);
        void* table = functions;
        // An object starts with the address of its function table. The two objects at 0 and 104
        // share one table and differ in the read-only flag of their symbols.
        std::memcpy(plc, &table, sizeof table);
        std::memcpy(plc + 104, &table, sizeof table);
        server.RegisterObject(plc, 16);
        server.RegisterObject(plc + 104, 16);
        // The globals outlive a fixture, so values from the test before have to be cleared.
        g_x = 0;
        g_lastA = 0;
        g_calls = 0;
        g_change = 0;
    }
};

TEST_F(ValueCalls, MethodsSettersAndGettersByTheLengths)
{
    // The lengths choose the function for a property: write data alone calls the setter, a read
    // length alone calls the getter. A method takes its arguments as write data, here the INT 5.
    ASSERT_EQ(Request(READWRITE, NRP_IG_VALUE_BY_HANDLE, Handle("MAIN.fb#A"), 0, {5, 0}).result, 0u);
    EXPECT_EQ(g_lastA, 5);
    const uint32_t x = Handle("MAIN.fb.X");
    ASSERT_EQ(Request(READWRITE, NRP_IG_VALUE_BY_HANDLE, x, 0, U32s({77})).result, 0u);
    EXPECT_EQ(g_x, 77);
    Answer a = Request(READWRITE, NRP_IG_VALUE_BY_HANDLE, x, 4);
    ASSERT_EQ(a.result, 0u);
    ASSERT_EQ(a.data.size(), 4u);
    EXPECT_EQ(a.U32(0), 77u);
    // Input and output together name no accessor.
    EXPECT_EQ(Request(READWRITE, NRP_IG_VALUE_BY_HANDLE, x, 4, U32s({1})).result, NRPERR_SIZE);
    // Checked after a refused call too, since a lock left behind by an error path would show here.
    EXPECT_EQ(server.lockDepth, 0);
    // By name: the getter, and the name's handle goes again.
    const uint32_t taken = server.CurrentTable()->takenCount;
    a = Request(READWRITE, NRP_IG_VALUE_BY_NAME, 0, 4, Text("MAIN.fb.X"));
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.U32(0), 77u);
    // A value by name takes a handle for the call and must release it, whether or not the call
    // needed it for long.
    EXPECT_EQ(server.CurrentTable()->takenCount, taken);
}

TEST_F(ValueCalls, AReadOnlySymbolTakesNoCallButItsGetter)
{
    g_x = 12;
    // Taken before the refused calls, to compare with the count after them.
    const uint32_t locks = server.lockCalls;
    EXPECT_EQ(Request(READWRITE, NRP_IG_VALUE_BY_HANDLE, Handle("MAIN.ro#A"), 0, {5, 0}).result, NRPERR_ACCESS_DENIED);
    const uint32_t x = Handle("MAIN.ro.X");
    EXPECT_EQ(Request(READWRITE, NRP_IG_VALUE_BY_HANDLE, x, 0, U32s({77})).result, NRPERR_ACCESS_DENIED);
    EXPECT_EQ(g_calls, 0u);
    EXPECT_EQ(server.lockCalls, locks);  // refused before the lock
    // Reading goes through the getter and is allowed, and it returns the 12 that the refused
    // setter left in place.
    Answer a = Request(READWRITE, NRP_IG_VALUE_BY_HANDLE, x, 4);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.U32(0), 12u);
    EXPECT_EQ(g_x, 12);
}

// A notification of a property samples through its getter and holds the handle until deleted.
TEST_F(ValueCalls, NotificationsOfAPropertyCallItsGetter)
{
    ASSERT_EQ(server.CreateNotificationContexts(0, 1), 0u);
    const uint32_t x = Handle("MAIN.fb.X");
    // The pointer may be kept over the requests below, since the handle stays held and the table
    // is not replaced.
    NrpHandleEntry* entry = server.Entry(x);
    ASSERT_EQ(entry->count, 1u);
    NrpNotificationAttrib attrib{4, NRP_TRANS_CYCLIC, 0, 10, {}};
    server.sends.clear();
    server.AddDeviceNotificationIndication(&CLIENT, 9, NRP_IG_VALUE_BY_HANDLE, x, &attrib);
    ASSERT_EQ(server.sends.size(), 1u);
    ASSERT_EQ(server.sends[0].U32(0), 0u);
    // The answer to an add has the result first and the notification's handle behind it.
    const uint32_t notification = server.sends[0].U32(4);
    // The notification has a reference of its own, so the client could release its handle and the
    // entry would stay in use. Deleting the notification gives it back.
    EXPECT_EQ(entry->count, 2u);
    g_x = 0x01020304;
    server.CycleNotifications(10, 0);
    auto n = server.Notifications();
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(n[0].stamps[0].samples.size(), 1u);
    EXPECT_EQ(n[0].stamps[0].samples[0].bytes, std::vector<uint8_t>({4, 3, 2, 1}));
    EXPECT_EQ(server.DeleteNotification(&CLIENT, notification), 0u);
    EXPECT_EQ(entry->count, 1u);
    EXPECT_EQ(server.lockDepth, 0);
}

// A download replaces the table: a notification's held handle names nothing in the new one.
TEST_F(ValueCalls, ANotificationOfAReplacedTableEndsWithoutTouchingTheNewOne)
{
    ASSERT_EQ(server.CreateNotificationContexts(0, 1), 0u);
    const uint32_t x = Handle("MAIN.fb.X");
    NrpNotificationAttrib attrib{4, NRP_TRANS_CYCLIC, 0, 10, {}};
    server.sends.clear();
    server.AddDeviceNotificationIndication(&CLIENT, 9, NRP_IG_VALUE_BY_HANDLE, x, &attrib);
    ASSERT_EQ(server.sends.size(), 1u);
    const uint32_t notification = server.sends[0].U32(4);
    // Installs the same table again. The old entries go with the old table, including the one the
    // notification refers to.
    ASSERT_TRUE(server.Install(CallTable()));
    const uint32_t fresh = Handle("MAIN.fb.X");
    // This makes the test sharp: if the notification released its old handle by index, it would
    // hit the entry just taken, and the count of 1 checked below would drop.
    ASSERT_EQ(fresh & NRP_HANDLE_INDEX_MASK, x & NRP_HANDLE_INDEX_MASK);  // the same place in the new pool
    server.CycleNotifications(10, 0);
    EXPECT_EQ(server.Entry(fresh)->count, 1u);
    // The cycle has already ended the notification, so its handle is unknown by now.
    EXPECT_EQ(server.DeleteNotification(&CLIENT, notification), NRPERR_NOTIFY_HANDLE_INVALID);
    EXPECT_EQ(server.Entry(fresh)->count, 1u);
}
// An on-change notification of a method pair: the second method's output decides, the first one's
// is the sample.
TEST_F(ValueCalls, AMethodPairSamplesWhenItsSecondMethodChanges)
{
    ASSERT_EQ(server.CreateNotificationContexts(0, 1), 0u);
    // The path gives V its argument as hex bytes: 0300 is the INT 3, low byte first. C follows as
    // the second method, whose result is watched for changes.
    const uint32_t pair = Handle("MAIN.fb#V(0300)#C");
    ASSERT_NE(server.Entry(pair)->flags & NRP_ENTRY_NOTIFYMETHODS, 0u);
    NrpNotificationAttrib attrib{4, NRP_TRANS_ONCHANGE, 0, 0, {}};
    server.sends.clear();
    server.AddDeviceNotificationIndication(&CLIENT, 9, NRP_IG_VALUE_BY_HANDLE, pair, &attrib);
    ASSERT_EQ(server.sends.at(0).U32(0), 0u);
    g_x = 10;
    server.CycleNotifications(1, 0);  // the first due sample always goes
    server.CycleNotifications(2, 0);
    g_x = 20;                          // the sample's value alone changes nothing
    server.CycleNotifications(3, 0);
    // Changes the result of C, so the cycle at time 4 sends a sample and the one at time 5, with C
    // unchanged, does not.
    g_change = 1;
    server.CycleNotifications(4, 0);
    server.CycleNotifications(5, 0);
    auto n = server.Notifications();
    ASSERT_EQ(n.size(), 2u);
    ASSERT_EQ(n[0].stamps.size(), 1u);
    EXPECT_EQ(n[0].stamps[0].time, 1u);
    // V returned 10 + 3 = 13 in the first cycle. The later sample is 20 + 3 = 23, so it takes the
    // value g_x has when C changes.
    EXPECT_EQ(n[0].stamps[0].samples.at(0).bytes, std::vector<uint8_t>({13, 0, 0, 0}));
    EXPECT_EQ(n[1].stamps.at(0).time, 4u);
    EXPECT_EQ(n[1].stamps[0].samples.at(0).bytes, std::vector<uint8_t>({23, 0, 0, 0}));
    EXPECT_EQ(server.lockDepth, 0);
    // Ending the notification by clearing the contexts has to leave the lock balanced as well.
    server.ClearNotificationContexts();
    EXPECT_EQ(server.lockDepth, 0);
}
}  // namespace
