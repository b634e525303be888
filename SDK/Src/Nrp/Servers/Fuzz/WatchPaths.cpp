// Symbol paths from outside, over one fixed table with every kind of element: whatever the text,
// the parse ends, restores the text, makes no chain longer than a table can move, and a released
// handle gives back every entry it took.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFuzzCheck.h"
#include "NrpFuzzServer.h"
#include "NrpTableWriter.h"

using namespace NrpTest;

namespace
{
TableImage FuzzTable()
{
    TypeSpec point = Struct("ST_Point", 8, {Member("x", "DINT", 0, 4, 3), Member("y", "DINT", 4, 4, 3)});
    TypeSpec own = Member("own", "INT", 18, 4, 2);
    // A dimension is a lower bound and an element count, as {0, 10} for [0..9] below shows. So {1,
    // 2} means [1..2]: two INTs of 2 bytes, which gives the member its size of 4.
    own.dims = {{1, 2}};
    TypeSpec length = Member("data", "POINTER TO ANYARR", 24, 8, 65, 0x100000);
    // The value is the name of a sibling, the DINT declared first in ST_Data. Rename that member
    // and this text must follow.
    length.attributes = {{"HcArrayLengthIs", "n"}};
    TypeSpec staticMember = Member("S", "ST_Point", 0, 8, 65, 0x20000);
    staticMember.attributes = {{"HcDataItemOwner", "MAIN.pt"}};
    // Offsets are in bytes except for b3, which counts bits: 23 * 8 + 3 = 187 is bit 3 of byte 23.
    TypeSpec data = Struct("ST_Data", 64,
                           {Member("n", "DINT", 0, 4, 3), Member("pt", "ST_Point", 4, 8), own,
                            Member("b3", "BOOL", 23 * 8 + 3, 1, 33, 0x20), length,
                            Member("p", "POINTER TO ST_Point", 32, 8), Member("r", "REFERENCE TO ST_Point", 40, 8, 65, 0x4),
                            Member("rows", "ARRAY [0..2] OF ARRAY [0..3] OF INT", 48, 24), staticMember,
                            Member("P", "DINT", 56, 4, 3, 0x40), Member("next", "POINTER TO ST_Data", 8, 8)});
    data.methods = {Method("M", 3, 4, "DINT", {Param("a", "INT", 2)}), Method("N", 4, 0, ""),
                    Method("__getP", 5, 4, "DINT"), Method("__setP", 6, 0, "", {Param("v", "DINT", 4)})};
    TypeSpec itf = Struct("I_Itf", 8, {Member("Q", "DINT", 0, 4, 3, 0x40)});
    itf.word8 = 0x10000;
    itf.methods = {Method("__getQ", 3, 4, "DINT"), Method("Go", 4, 0, "")};
    return WriteTable(
        {Symbol("MAIN.data", "ST_Data", 0, 64), Symbol("MAIN.pt", "ST_Point", 100, 8),
         Symbol("MAIN.arr", "ARRAY [0..9] OF INT", 112, 20), Symbol("MAIN.ref", "REFERENCE TO ST_Point", 136, 8, 0x4040, 0x4),
         Symbol("MAIN.ptr", "POINTER TO ST_Data", 144, 8), Symbol("MAIN.obj", "I_Itf", 152, 8, 0x4040, 0x80 | 0x10)},
        {point, data, itf, Array("ARRAY [0..9] OF INT", "INT", 20, {{0, 10}}),
         Array("ARRAY [0..2] OF ARRAY [0..3] OF INT", "INT", 24, {{0, 3}, {0, 4}}), Array("ARRAY [0..3] OF INT", "INT", 8, {{0, 4}}),
         Array("ANYARR", "INT", 0, {{0, 0}}), Alias("POINTER TO ST_Point", "ST_Point", 8, 0),
         Alias("REFERENCE TO ST_Point", "ST_Point", 8, 0), Alias("POINTER TO ST_Data", "ST_Data", 8, 0),
         Alias("POINTER TO ANYARR", "ANYARR", 8, 0)});
}

// Built on the first call and kept for the life of the process, so all inputs share one table.
// Whatever one input leaves taken would still be there for the next, which is why each parse ends
// with a check of takenCount.
CNrpFuzzServer* Server()
{
    static CNrpFuzzServer* server = [] {
        CNrpFuzzAllocator::Bind();
        auto* s = new CNrpFuzzServer;
        HeaderSpec header;
        header.dynamicHandles = 4000;
        std::vector<uint8_t> write = SymbolDataWrite(FuzzTable(), header);
        NrpSymbolDataHeader h{};
        std::memcpy(&h, write.data(), sizeof h);
        // The symbol area starts right behind the 64-byte header and the data type area right
        // behind that. The write buffer lives only until the lambda returns, while the installed
        // table stays.
        NrpSymbolData* table = s->AllocSymbolData(&h, write.data() + 64, write.data() + 64 + h.symbolAreaLength);
        HcFuzzCheck(table != nullptr);
        s->NrpSymbolDownload2(table);
        return s;
    }();
    return server;
}

// A path that yields no dynamic handle is a normal outcome and skips the block. The chain is
// walked before the release, while the handle still owns its entries.
void ParseAndRelease(CNrpFuzzServer* server, const char* path, uint32_t length)
{
    uint32_t code = 0;
    uint32_t handle = server->NrpGetHandleByName(path, length, &code, nullptr, nullptr, 0, 0xFFFFFFFF);
    if (handle != 0 && NrpIsDynamicHandle(handle))
    {
        uint32_t levels = 0;
        for (NrpHandleEntry* e = server->NrpGetDynSymbolArrayEntry(handle, nullptr); e != nullptr; e = e->next)
            ++levels;
        HcFuzzCheck(levels >= 1 && levels <= NRP_MAX_CHAIN);
        HcFuzzCheck(server->NrpReleaseHandle(handle, nullptr) == 0);
    }
    // Outside the block on purpose: a parse that fails halfway must also have given back what it
    // took.
    HcFuzzCheck(server->CurrentTable()->takenCount == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CNrpFuzzServer* server = Server();
    // As sent, without a terminator: copied by the server.
    if (size > 0)
        ParseAndRelease(server, reinterpret_cast<const char*>(data), uint32_t(size));
    // Terminated: parsed in place, and every cut character restored.
    std::vector<char> text(data, data + size);
    // The terminator counts in the length: "MAIN.pt" goes in as 7 bytes above and as 8 here. Empty
    // input skips the first parse but still runs this one, with a lone zero byte.
    text.push_back('\0');
    // Copied after the terminator is added, so the comparison covers it too, and any bytes behind
    // a zero inside the input.
    const std::vector<char> before = text;
    ParseAndRelease(server, text.data(), uint32_t(text.size()));
    HcFuzzCheck(text == before);
    return 0;
}
