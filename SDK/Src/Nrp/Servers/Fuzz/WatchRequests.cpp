// Read, Write and ReadWrite requests from outside, with any group, offset, lengths and data, to a
// server with a fixed table and memory behind its group: each request is answered exactly once,
// and nothing is read or written outside the data present.
//
// Input: command byte, group selector byte, u32 offset, u32 read length, the data. A selector
// below the count of served groups picks one of them, any other takes the next four bytes as
// the group. Command bit 2 makes the offset pick one of the table's handles. The table holds no
// pointer: a request may write any value into the memory, and a pointer there would send a
// later write anywhere, as the program's own pointers may.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFuzzCheck.h"
#include "NrpFuzzServer.h"
#include "NrpIndexGroups.h"
#include "NrpTableWriter.h"

using namespace NrpTest;

namespace
{
constexpr uint32_t PLC = 0x4040;

class CRequestServer : public CNrpFuzzServer
{
public:
    uint8_t memory[256] = {};
    uint32_t answers = 0;
    uint32_t SendResponse(const OvmAddr*, uint32_t, uint16_t, uint32_t, const void*) override
    {
        ++answers;
        return 0;
    }
    void* NrpGetDataAddress(uint32_t group, uint32_t offset, uint32_t* length) override
    {
        if (group != PLC || length == nullptr || uint64_t{offset} + *length > sizeof memory)
            return nullptr;
        return memory + offset;
    }
    uint32_t NrpReadValue(uint32_t group, uint32_t offset, uint32_t* length, void* buffer) override
    {
        if (group != PLC)
            return CNrpFuzzServer::NrpReadValue(group, offset, length, buffer);
        if (uint64_t{offset} + *length > sizeof memory)
            return NRPERR_SIZE;
        std::memcpy(buffer, memory + offset, *length);
        return 0;
    }
};

TableImage Table()
{
    TypeSpec point = Struct("ST_Point", 8, {Member("x", "DINT", 0, 4, 3), Member("y", "DINT", 4, 4, 3)});
    point.comment = "point";
    point.attributes = {{"unit", "mm"}};
    return WriteTable({Symbol("MAIN.x", "INT", 100, 2), Symbol("MAIN.pt", "ST_Point", 104, 8),
                       Symbol("MAIN.link", "DINT", 0, 4, NRP_IG_LINK_SYMBOL), Symbol("MAIN.ro", "INT", 120, 2, PLC, 0x20)},
                      {point});
}

struct Fixture
{
    CRequestServer* server;
    std::vector<uint32_t> handles;
};

Fixture& Get()
{
    static Fixture fixture = [] {
        CNrpFuzzAllocator::Bind();
        Fixture f{new CRequestServer, {}};
        std::vector<uint8_t> write = SymbolDataWrite(Table());
        NrpSymbolDataHeader h{};
        std::memcpy(&h, write.data(), sizeof h);
        NrpSymbolData* table = f.server->AllocSymbolData(&h, write.data() + 64, write.data() + 64 + h.symbolAreaLength);
        HcFuzzCheck(table != nullptr);
        f.server->NrpSymbolDownload2(table);
        HcFuzzCheck(f.server->CreateNotificationContexts(0, 1) == 0);
        for (const char* path : {"MAIN.x", "MAIN.pt", "MAIN.link", "MAIN.ro", "MAIN.pt.y"})
        {
            uint32_t code = 0;
            f.handles.push_back(f.server->NrpGetHandleByName(path, uint32_t(std::strlen(path)), &code, nullptr,
                                                             nullptr, 0, 0xFFFFFFFF));
        }
        return f;
    }();
    return fixture;
}

const uint32_t GROUPS[] = {
    NRP_IG_HANDLE_BY_NAME, NRP_IG_VALUE_BY_NAME, NRP_IG_VALUE_BY_HANDLE, NRP_IG_RELEASE_HANDLE, NRP_IG_INFO_BY_NAME,
    NRP_IG_SYMBOL_VERSION, NRP_IG_ENTRY_BY_NAME, NRP_IG_SYMBOL_UPLOAD, NRP_IG_UPLOAD_INFO, NRP_IG_SYMBOL_DOWNLOAD,
    NRP_IG_TYPE_UPLOAD, NRP_IG_UPLOAD_INFO2, NRP_IG_TYPE_BY_NAME, NRP_IG_ADDRESS_BY_HANDLE, 0xF013, 0xF014, 0xF015,
    0xF016, NRP_IG_VALUE_BY_HANDLE_LAYOUT, NRP_IG_PROPERTY, 0xF01A, 0xF01B, NRP_IG_SYMBOL_DATA, NRP_IG_LINK_HANDLE,
    NRP_IG_JSON, NRP_IG_SUM_READ, NRP_IG_SUM_READ_LEN, NRP_IG_TIME_MODE, NRP_IG_CLIENT_HAS_WATCH, NRP_IG_WATCH_TABLE};

uint32_t U32(const uint8_t* p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 10)
        return 0;
    Fixture& f = Get();
    CRequestServer& server = *f.server;
    const uint8_t command = data[0];
    size_t at = 2;
    uint32_t group = 0;
    if (data[1] < sizeof GROUPS / sizeof GROUPS[0])
        group = GROUPS[data[1]];
    else
    {
        if (size < 14)
            return 0;
        group = U32(data + at);
        at += 4;
    }
    uint32_t offset = U32(data + at);
    const uint32_t readLength = U32(data + at + 4);
    at += 8;
    if ((command & 0x4) != 0)
        offset = f.handles[offset % f.handles.size()];
    // The request data as a message carries it: its own block, so that reading past it is seen.
    std::vector<uint8_t> body(data + at, data + size);
    const void* bytes = body.empty() ? nullptr : body.data();
    const uint32_t length = uint32_t(body.size());
    const OvmAddr client{{{10, 0, 0, 7, 1, 1}}, 32905};

    server.answers = 0;
    switch (command % 3)
    {
    case 0:
        server.ReadIndication(&client, 1, group, offset, readLength);
        break;
    case 1:
        server.WriteIndication(&client, 1, group, offset, length, bytes);
        break;
    default:
        server.ReadWriteIndication(&client, 1, group, offset, readLength, length, bytes);
        break;
    }
    HcFuzzCheck(server.answers == 1);
    return 0;
}
