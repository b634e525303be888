// A persistent data stream from outside (a retain file) restored into a fixed program: records
// of any length, level, name and GUID, converted through the program's own types. Nothing is
// written outside the program's memory, and the restore leaves no handle taken.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFuzzCheck.h"
#include "NrpFuzzServer.h"
#include "NrpMemoryStream.h"
#include "NrpTableWriter.h"

using namespace NrpTest;

namespace
{
constexpr uint32_t PLC = 0x4040;

// The program's memory behind index group 0x4040, bounded as a runtime's is.
class CProgramServer : public CNrpFuzzServer
{
public:
    uint8_t memory[128] = {};
    void* NrpGetDataAddress(uint32_t group, uint32_t offset, uint32_t* length) override
    {
        if (group != PLC || length == nullptr || uint64_t{offset} + *length > sizeof memory)
            return nullptr;
        return memory + offset;
    }
};

TableImage Program()
{
    TypeSpec inner = Struct("ST_A", 4, {Member("b", "DINT", 0, 4, 3, 0x100)});
    inner.flags = 0x100;
    inner.guid = Guid16{0xA1};
    TypeSpec c = Member("c", "DINT", 4, 4, 3, 0x100);
    c.guid = Guid16{0xC1};
    TypeSpec s = Struct("ST_S", 12, {Member("a", "ST_A", 0, 4), c, Member("d", "DINT", 8, 4, 3)});
    s.flags = 0x100;
    s.guid = Guid16{0x51};
    TypeSpec pm = Struct("ST_Pm", 8, {Member("p", "DINT", 0, 4, 3, 0x100), Member("q", "DINT", 4, 4, 3)});
    pm.flags = 0x100;
    TypeSpec arr = Array("ARRAY [1..2] OF ST_Pm", "ST_Pm", 16, {{1, 2}});
    arr.flags = 0x100;
    SymbolSpec v = Symbol("MAIN.v", "ST_S", 64, 12, PLC, 0x1);
    v.guid = Guid16{0x52};
    return WriteTable({Symbol("MAIN.p", "DINT", 0, 4, PLC, 0x1), Symbol("MAIN.s", "ST_S", 8, 12),
                       Symbol("MAIN.arr", "ARRAY [1..2] OF ST_Pm", 24, 16), v},
                      {inner, s, pm, arr, Alias("DINT", "", 4, 3)});
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TableImage image = Program();
    CNrpFuzzAllocator::Bind();
    CProgramServer server;
    std::vector<uint8_t> write = SymbolDataWrite(image);
    NrpSymbolDataHeader header{};
    std::memcpy(&header, write.data(), sizeof header);
    NrpSymbolData* table = server.AllocSymbolData(&header, write.data() + header.headerLength,
                                                  write.data() + header.headerLength + header.symbolAreaLength);
    HcFuzzCheck(table != nullptr);
    server.NrpSymbolDownload2(table);
    CNrpMemoryStream stream(data, size);
    uint8_t result = 0;
    HcFuzzCheck(server.RestorePersistentData(&stream, result, server.CurrentTable()) == 0);
    HcFuzzCheck(result <= 2);
    HcFuzzCheck(server.CurrentTable()->takenCount == 0);
    return 0;
}
