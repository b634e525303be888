// Test side: a controller program declared in code with the declaration classes, its variables in
// one memory area of index group 0x4040, and its table installed through the full download.
//
//   Prog.counter INT 0          Prog.mode E_Mode 2        Prog.flag BOOL 4     Prog.sint SINT 5
//   Prog.uint UINT 6            Prog.dint DINT 8          Prog.udint UDINT 12  Prog.real REAL 16
//   Prog.lreal LREAL 24         Prog.lint LINT 32         Prog.ulint ULINT 40  Prog.byte BYTE 48
//   Prog.text STRING(10) 49     Prog.when DT 60           Prog.stamp LDT 64    Prog.ft FILETIME 72
//   Prog.pt ST_Point 80         Prog.pair ARRAY [0..1] OF INT 96               Prog.bytes ARRAY [0..3] OF BYTE 100
//   Prog.grid ARRAY [1..2, 0..2] OF DINT 104                                   Prog.ro INT 128 (read-only)
//   Prog.data ST_Data 136       Prog.points ARRAY [0..1] OF ST_Point 192       Prog.raw T_Raw 224
//   ST_Point {x LREAL 0, y LREAL 8} 16      ST_Data {a INT 0, mode E_Mode 2, pt ST_Point 8, pair ARRAY [0..1] OF INT 24,
//   text STRING(10) 28, d DINT 40, p POINTER TO ST_Point 48} 56 (a and d with the attribute unit)
//   T_Raw 6 bytes of id 65
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "NrpSymbolDesc.h"
#include "NrpWatchServer.h"

namespace NrpTest
{
constexpr uint32_t PROGRAM_GROUP = 0x4040;

// Values at any place of a memory area.
template <typename T>
void PutValue(uint8_t* memory, size_t offset, T value)
{
    std::memcpy(memory + offset, &value, sizeof value);
}
template <typename T>
T GetValue(const uint8_t* memory, size_t offset)
{
    T value;
    std::memcpy(&value, memory + offset, sizeof value);
    return value;
}

inline HcGuid TestGuid(uint8_t n) { return HcGuid{0xABCD0000u + n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, n}}; }

struct DeclaredProgram
{
    alignas(8) uint8_t memory[256] = {};

    CNrpBaseTypeDesc tBool{"BOOL", 1, 33, 0x30};
    CNrpBaseTypeDesc tByte{"BYTE", 1, 17, 0x01};
    CNrpBaseTypeDesc tSint{"SINT", 1, 16, 0x02};
    CNrpBaseTypeDesc tInt{"INT", 2, 2, 0x06};
    CNrpBaseTypeDesc tUint{"UINT", 2, 18, 0x05};
    CNrpBaseTypeDesc tDint{"DINT", 4, 3, 0x07};
    CNrpBaseTypeDesc tUdint{"UDINT", 4, 19, 0x09};
    CNrpBaseTypeDesc tReal{"REAL", 4, 4, 0x0D};
    CNrpBaseTypeDesc tLreal{"LREAL", 8, 5, 0x0E};
    CNrpBaseTypeDesc tLint{"LINT", 8, 20, 0x0A};
    CNrpBaseTypeDesc tUlint{"ULINT", 8, 21, 0x0B};
    CNrpBaseTypeDesc tString{"STRING(10)", 11, 30, 0x1A};
    CNrpBaseTypeDesc tDt{"DT", 4, 19, 0x4C};
    CNrpBaseTypeDesc tLdt{"LDT", 8, 20, 0x47};
    CNrpBaseTypeDesc tFileTime{"FILETIME", 8, 20, 0x46};
    CNrpBaseTypeDesc tRaw{"T_Raw", 6, 65, 0, TestGuid(9)};

    const int16_t idle = 0, running = 2, stopped = 3;
    const NrpEnumDesc modes[3] = {{"Idle", &idle}, {"Running", &running}, {"Stopped", &stopped}};
    CNrpDataTypeDesc tMode{"E_Mode", "INT", 2, TestGuid(1), 2, 0, nullptr, 0, nullptr, 3, modes};

    CNrpMemberDesc pointMembers[2] = {{"x", &tLreal, 0}, {"y", &tLreal, 8}};
    CNrpStructTypeDesc tPoint{"ST_Point", TestGuid(2), 2, pointMembers};
    CNrpArrayTypeDesc tPair{&tInt, 2, 0};
    CNrpArrayTypeDesc tBytes{&tByte, 4, 0};
    CNrpArray2TypeDesc tGrid{&tDint, 2, 1, 3, 0, TestGuid(3)};
    CNrpArrayTypeDesc tPoints{&tPoint, 2, 0, TestGuid(4)};
    CNrpPointerTypeDesc tPointer{&tPoint, TestGuid(6)};
    const NrpAttributeDesc unitRpm[1] = {{"unit", "rpm"}};
    const NrpAttributeDesc unitA[1] = {{"unit", "A"}};
    CNrpMemberDesc dataMembers[7] = {{"a", &tInt, 0, nullptr, 1, unitRpm},
                                     {"mode", &tMode, 2},
                                     {"pt", &tPoint, 8},
                                     {"pair", &tPair, 24},
                                     {"text", &tString, 28},
                                     {"d", &tDint, 40, nullptr, 1, unitA},
                                     {"p", &tPointer, 48}};
    CNrpStructTypeDesc tData{"ST_Data", TestGuid(5), 7, dataMembers, 56};

    const NrpAttributeDesc roAttributes[2] = {{"unit", "mm"}, {"note", ""}};
    CNrpSymbolDesc symbols[25] = {
        {"counter", "Prog.", &tInt, PROGRAM_GROUP, 0},
        {"mode", "Prog.", &tMode, PROGRAM_GROUP, 2},
        {"flag", "Prog.", &tBool, PROGRAM_GROUP, 4},
        {"sint", "Prog.", &tSint, PROGRAM_GROUP, 5},
        {"uint", "Prog.", &tUint, PROGRAM_GROUP, 6},
        {"dint", "Prog.", &tDint, PROGRAM_GROUP, 8},
        {"udint", "Prog.", &tUdint, PROGRAM_GROUP, 12},
        {"real", "Prog.", &tReal, PROGRAM_GROUP, 16},
        {"lreal", "Prog.", &tLreal, PROGRAM_GROUP, 24},
        {"lint", "Prog.", &tLint, PROGRAM_GROUP, 32},
        {"ulint", "Prog.", &tUlint, PROGRAM_GROUP, 40},
        {"byte", "Prog.", &tByte, PROGRAM_GROUP, 48},
        {"text", "Prog.", &tString, PROGRAM_GROUP, 49},
        {"when", "Prog.", &tDt, PROGRAM_GROUP, 60},
        {"stamp", "Prog.", &tLdt, PROGRAM_GROUP, 64},
        {"ft", "Prog.", &tFileTime, PROGRAM_GROUP, 72},
        {"pt", "Prog.", &tPoint, PROGRAM_GROUP, 80},
        {"pair", "Prog.", &tPair, PROGRAM_GROUP, 96},
        {"bytes", "Prog.", &tBytes, PROGRAM_GROUP, 100},
        {"grid", "Prog.", &tGrid, PROGRAM_GROUP, 104},
        {"ro", "Prog.", &tInt, PROGRAM_GROUP, 128, NRP_SYMF_READONLY, "read only", 2, roAttributes},
        {"data", "Prog.", &tData, PROGRAM_GROUP, 136},
        {"points", "Prog.", &tPoints, PROGRAM_GROUP, 192},
        {"raw", "Prog.", &tRaw, PROGRAM_GROUP, 224},
        {"nothing2", "Prog.", nullptr, PROGRAM_GROUP, 240},
    };

    template <typename T>
    void Set(uint32_t offset, T value)
    {
        PutValue(memory, offset, value);
    }
    template <typename T>
    T Get(uint32_t offset) const
    {
        return GetValue<T>(memory, offset);
    }
};

// The download block of the declarations (from HcMemAllocate), or null.
inline void* BuildDeclaredDownload(DeclaredProgram& program)
{
    CNrpSymbolDesc* list[sizeof program.symbols / sizeof program.symbols[0]];
    for (size_t i = 0; i < sizeof list / sizeof list[0]; ++i)
        list[i] = &program.symbols[i];
    void* block = nullptr;
    if (BuildSymbolDownload(uint32_t(sizeof list / sizeof list[0]), list, &block) != S_OK)
        return nullptr;
    return block;
}

// A download block installed as symbol data with the sort flag (the download form keeps the
// order of its writer, and BuildSymbolDownload writes the types in the order of its type set).
inline bool InstallDownloadBlock(CNrpWatchServerR0& server, const void* block)
{
    NrpSymbolDownloadHeader download;
    std::memcpy(&download, block, sizeof download);
    NrpSymbolDataHeader header{};
    header.version = 3;
    header.headerLength = sizeof header;
    header.symbolCount = download.symbolCount;
    header.symbolAreaLength = download.symbolAreaLength;
    header.dataTypeCount = download.dataTypeCount;
    header.dataTypeAreaLength = download.dataTypeAreaLength;
    header.dynamicHandles = 200;
    header.flags = NRP_HEADER_SORT;
    const uint8_t* symbols = static_cast<const uint8_t*>(block) + sizeof download;
    NrpSymbolData* table = server.AllocSymbolData(&header, symbols, symbols + download.symbolAreaLength);
    if (table == nullptr)
        return false;
    server.NrpSymbolDownload2(table);
    server.FreeSymbolData(table);
    return true;
}

inline bool InstallDeclared(CNrpWatchServerR0& server, DeclaredProgram& program)
{
    void* block = BuildDeclaredDownload(program);
    if (block == nullptr)
        return false;
    const bool installed = InstallDownloadBlock(server, block);
    HcMemFree(block);
    return installed;
}
}  // namespace NrpTest
