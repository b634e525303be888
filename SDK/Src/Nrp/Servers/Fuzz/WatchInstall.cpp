// Symbol data from outside, as a symbol-data Write (an input whose first byte is a header
// version, 3 or 4) or else in the older download form with its extension: the header's counts and
// lengths as they come, the areas cut to what the input holds. A table the install check refuses
// is not built; one it takes can be installed, looked up, parsed into and freed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HcFuzzCheck.h"
#include "NrpFuzzServer.h"

namespace
{
// The index-group services check that the areas fit the Write: here they are cut to fit.
NrpSymbolData* SymbolDataWrite(CNrpFuzzServer& server, const uint8_t* data, size_t size, std::vector<uint8_t>& areas)
{
    if (size < sizeof(NrpSymbolDataHeader))
        return nullptr;
    NrpSymbolDataHeader header{};
    std::memcpy(&header, data, sizeof header);
    const uint32_t rest = uint32_t(size - sizeof header);
    header.headerLength = sizeof header;
    header.symbolAreaLength = header.symbolAreaLength % (rest + 1);
    header.dataTypeAreaLength = rest - header.symbolAreaLength;
    areas.assign(data + sizeof header, data + size);
    NrpSymbolData* table = server.AllocSymbolData(&header, areas.data(), areas.data() + header.symbolAreaLength);
    HcFuzzCheck(table == nullptr ||
                (table->symbolCount == header.symbolCount && table->dataTypeCount == header.dataTypeCount));
    return table;
}

// The download form: its header, both areas, and what follows as the extension.
NrpSymbolData* DownloadWrite(CNrpFuzzServer& server, const uint8_t* data, size_t size, std::vector<uint8_t>& areas)
{
    if (size < sizeof(NrpSymbolDownloadHeader))
        return nullptr;
    NrpSymbolDownloadHeader header{};
    std::memcpy(&header, data, sizeof header);
    const uint32_t rest = uint32_t(size - sizeof header);
    header.symbolAreaLength = header.symbolAreaLength % (rest + 1);
    header.dataTypeAreaLength = header.dataTypeAreaLength % (rest - header.symbolAreaLength + 1);
    const uint32_t extension = rest - header.symbolAreaLength - header.dataTypeAreaLength;
    areas.assign(data + sizeof header, data + size);
    const uint8_t* types = areas.data() + header.symbolAreaLength;
    NrpSymbolData* table = server.AllocSymbolDataFromDownload(&header, areas.data(), types, extension,
                                                              types + header.dataTypeAreaLength);
    HcFuzzCheck(table == nullptr ||
                (table->symbolCount == header.symbolCount && table->dataTypeCount == header.dataTypeCount));
    return table;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    CNrpFuzzAllocator::Bind();
    CNrpFuzzServer server;
    std::vector<uint8_t> areas;
    NrpSymbolData* table = data[0] == 3 || data[0] == 4 ? SymbolDataWrite(server, data, size, areas)
                                                        : DownloadWrite(server, data, size, areas);
    if (table == nullptr)
        return 0;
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
