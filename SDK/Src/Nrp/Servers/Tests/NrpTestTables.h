// Symbol tables the tests share, written with the table writer.
#pragma once

#include <vector>

#include "NrpTableWriter.h"

namespace NrpTest
{
constexpr uint32_t PLC_GROUP = 0x4040;

// A program with structures, arrays of arrays, a member array, a bit member, a pointer and a
// reference, at index group 0x4040:
//   MAIN.data : ST_Data at 0 (64 bytes)   MAIN.x : INT at 100        MAIN.pt : ST_Point at 104
//   MAIN.arr : ARRAY [0..9] OF INT at 112 MAIN.ref : REFERENCE TO ST_Point at 136 (reference variable)
//   MAIN.ptr : POINTER TO ST_Point at 144 MAIN.rows : ARRAY [0..2] OF ARRAY [0..3] OF INT at 152
//   MAIN.one : ARRAY [1..3] OF INT at 176
// ST_Data: a INT 0, pt ST_Point 4, arr ARRAY [1..3] OF INT 12, own INT[1..2] 18 (own dims),
//          flags BYTE 22, b3 bit 3 of byte 23, p POINTER TO ST_Point 24, r REFERENCE TO ST_Point 32,
//          rows ARRAY [0..2] OF ARRAY [0..3] OF INT 40
inline std::vector<TypeSpec> PlantTypes()
{
    TypeSpec point = Struct("ST_Point", 8, {Member("x", "DINT", 0, 4, 3), Member("y", "DINT", 4, 4, 3)});
    TypeSpec own = Member("own", "INT", 18, 4, 2);
    own.dims = {{1, 2}};
    TypeSpec bit = Member("b3", "BOOL", 23 * 8 + 3, 1, 33, 0x20);
    TypeSpec ref = Member("r", "REFERENCE TO ST_Point", 32, 8, 65, 0x4);
    TypeSpec data = Struct("ST_Data", 64,
                           {Member("a", "INT", 0, 2, 2), Member("pt", "ST_Point", 4, 8), Member("arr", "ARRAY [1..3] OF INT", 12, 6),
                            own, Member("flags", "BYTE", 22, 1, 17), bit, Member("p", "POINTER TO ST_Point", 24, 8), ref,
                            Member("rows", "ARRAY [0..2] OF ARRAY [0..3] OF INT", 40, 24)});
    std::vector<TypeSpec> types = {
        point,
        data,
        Array("ARRAY [1..3] OF INT", "INT", 6, {{1, 3}}),
        Array("ARRAY [0..9] OF INT", "INT", 20, {{0, 10}}),
        Array("ARRAY [0..2] OF ARRAY [0..3] OF INT", "INT", 24, {{0, 3}, {0, 4}}),
        Array("ARRAY [0..3] OF INT", "INT", 8, {{0, 4}}),
        Alias("POINTER TO ST_Point", "ST_Point", 8, 0),
        Alias("REFERENCE TO ST_Point", "ST_Point", 8, 0),
    };
    return types;
}

inline std::vector<SymbolSpec> PlantSymbols()
{
    return {
        Symbol("MAIN.data", "ST_Data", 0, 64),
        Symbol("MAIN.x", "INT", 100, 2),
        Symbol("MAIN.pt", "ST_Point", 104, 8),
        Symbol("MAIN.arr", "ARRAY [0..9] OF INT", 112, 20),
        Symbol("MAIN.ref", "REFERENCE TO ST_Point", 136, 8, PLC_GROUP, 0x4),
        Symbol("MAIN.ptr", "POINTER TO ST_Point", 144, 8),
        Symbol("MAIN.rows", "ARRAY [0..2] OF ARRAY [0..3] OF INT", 152, 24),
        Symbol("MAIN.one", "ARRAY [1..3] OF INT", 176, 6),
    };
}

inline TableImage PlantTable() { return WriteTable(PlantSymbols(), PlantTypes()); }

// Every kind of record and part that the check looks at, each with non-empty texts so that a
// length one off always misses its terminator.
inline TableImage EveryPartTable()
{
    TypeSpec color = Alias("E_Color", "INT", 2, 2);
    color.enums = {{"Red", 0}, {"Green", 1}};
    color.comment = "colours";

    TypeSpec inner = Struct("inner", 4, {Member("lo", "INT", 0, 2, 2), Member("hi", "INT", 2, 2, 2)});
    inner.typeName = "";
    inner.offset = 8;
    inner.attributes = {{"pack", "1"}};

    TypeSpec arrMember = Member("arr", "ARRAY [1..3] OF INT", 12, 6);
    arrMember.dims = {{1, 3}};

    TypeSpec motor = Struct("FB_Motor", 24, {Member("speed", "LREAL", 0, 8, 5), inner, arrMember});
    motor.guid = Guid16{0x11, 0x22, 0x33, 0x44};
    motor.methods = {Method("Start", 3, 4, "DINT", {Param("ramp", "LREAL", 8, 0x1, 5), Param("out", "DINT", 4, 0x2)}),
                     Method("Stop", 4, 0, "")};
    motor.methods[0].comment = "starts";
    motor.attributes = {{"monitoring", "call"}};
    motor.comment = "a motor";

    TypeSpec array = Array("ARRAY [1..3] OF INT", "INT", 6, {{1, 3}});

    SymbolSpec fb = Symbol("MAIN.fb", "FB_Motor", 0, 24);
    fb.guid = Guid16{0x11, 0x22, 0x33, 0x44};
    fb.attributes = {{"a", "b"}, {"cc", "dd"}};
    fb.comment = "the motor";
    SymbolSpec arr = Symbol("MAIN.arr", "ARRAY [1..3] OF INT", 24, 6);
    arr.comment = "three";
    return WriteTable({fb, arr}, {color, motor, array});
}

// Values that put a recorded field out of step with what it measures: one off either way, zero,
// the widest value, a terminator overwritten.
inline std::vector<uint64_t> CorruptedValues(const Field& field, uint64_t value)
{
    switch (field.kind)
    {
    case FieldKind::EntryLength:
        return {value - 1, value + 1, 0, 0xFFFFFFFF};
    case FieldKind::TextLength:
        return value > 0 ? std::vector<uint64_t>{value - 1, value + 1, 0xFFFF} : std::vector<uint64_t>{1, 0xFFFF};
    case FieldKind::Count:
        return {value + 1, 0xFFFF};
    case FieldKind::ByteLength:
        return value > 0 ? std::vector<uint64_t>{value - 1, value + 1, 0xFF} : std::vector<uint64_t>{1, 0xFF};
    case FieldKind::Terminator:
        return {'X'};
    }
    return {};
}
}  // namespace NrpTest
