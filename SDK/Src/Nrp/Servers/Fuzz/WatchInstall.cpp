// Symbol data from outside as a symbol-data Write: the header's counts and lengths as they come,
// the areas cut to what the input holds. A table the install check refuses is not built; one it
// takes can be installed, looked up, parsed into and freed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HcFuzzCheck.h"
#include "NrpFuzzServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(NrpSymbolDataHeader))
        return 0;
    NrpSymbolDataHeader header{};
    std::memcpy(&header, data, sizeof header);
    // The index-group service checks that the areas fit the Write.
    const uint32_t rest = uint32_t(size - sizeof header);
    header.headerLength = sizeof header;
    header.symbolAreaLength = rest == 0 ? 0 : header.symbolAreaLength % (rest + 1);
    header.dataTypeAreaLength = rest - header.symbolAreaLength;
    const std::vector<uint8_t> areas(data + sizeof header, data + size);

    CNrpFuzzAllocator::Bind();
    CNrpFuzzServer server;
    NrpSymbolData* table =
        server.AllocSymbolData(&header, areas.data(), areas.data() + header.symbolAreaLength);
    if (table == nullptr)
        return 0;
    HcFuzzCheck(table->symbolCount == header.symbolCount && table->dataTypeCount == header.dataTypeCount);
    server.NrpSymbolDownload2(table);
    HcFuzzCheck(table == nullptr);
    NrpSymbolData* t = server.CurrentTable();
    for (uint32_t i = 0; i < t->symbolCount && i < 64; ++i)
    {
        const NrpSymbolEntry* symbol = t->symbolIndex[i].symbol;
        std::string name = NrpSymName(symbol);
        uint32_t code = 0;
        // Into the symbol's type: its first members and elements.
        for (const char* rest : {".", "[0]", "[1,1]", "^", "#"})
        {
            std::string path = name + rest;
            if (const NrpDataTypeEntry* type = t->symbolIndex[i].type)
            {
                if (NrpTypeSubItemCount(type) != 0)
                    path = name + "." + NrpTypeName(NrpTypeFirstSubItem(type));
            }
            uint32_t handle = server.NrpGetHandleByName(path.c_str(), uint32_t(path.size()), &code, nullptr, nullptr, 0,
                                                        0xFFFFFFFF);
            if (NrpIsDynamicHandle(handle))
                server.NrpReleaseHandle(handle, nullptr);
        }
    }
    HcFuzzCheck(server.CurrentTable()->takenCount == 0);
    return 0;
}
