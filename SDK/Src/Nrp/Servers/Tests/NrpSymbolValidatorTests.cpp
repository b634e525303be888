#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NrpSymbolValidator.h"
#include "NrpTableWriter.h"

using namespace NrpTest;

namespace
{
// Every kind of record and part that the check looks at, each with non-empty texts so that a
// length one off always misses its terminator.
TableImage RichTable()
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

bool Accepted(const TableImage& image)
{
    return NrpCheckSymbolArea(image.symbols.data(), image.symbols.size(), image.symbolCount) == NrpAreaCheck::Ok &&
           NrpCheckDataTypeArea(image.types.data(), image.types.size(), image.typeCount) == NrpAreaCheck::Ok;
}

std::vector<uint64_t> Variants(const Field& field, uint64_t value)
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

TEST(SymbolValidator, TheWrittenTableIsAccepted) { EXPECT_TRUE(Accepted(RichTable())); }

TEST(SymbolValidator, EveryFieldCorruptedInTurnIsRefused)
{
    const TableImage clean = RichTable();
    size_t tried = 0;
    for (const Field& field : clean.fields)
    {
        for (uint64_t variant : Variants(field, clean.Get(field)))
        {
            TableImage image = clean;
            image.Set(field, variant);
            EXPECT_FALSE(Accepted(image)) << field.label << " = " << variant;
            ++tried;
        }
    }
    EXPECT_GT(tried, 200u);
}

TEST(SymbolValidator, AreaEndsAreToldApart)
{
    TableImage image = RichTable();
    std::vector<uint8_t> longer = image.symbols;
    longer.push_back(0);
    EXPECT_EQ(NrpCheckSymbolArea(longer.data(), longer.size(), image.symbolCount), NrpAreaCheck::NotAtEnd);
    EXPECT_EQ(NrpCheckSymbolArea(image.symbols.data(), image.symbols.size() - 1, image.symbolCount),
              NrpAreaCheck::PassedEnd);
    EXPECT_EQ(NrpCheckSymbolArea(image.symbols.data(), image.symbols.size(), image.symbolCount + 1),
              NrpAreaCheck::PassedEnd);
    EXPECT_EQ(NrpCheckDataTypeArea(image.types.data(), image.types.size(), image.typeCount - 1),
              NrpAreaCheck::NotAtEnd);
    EXPECT_EQ(NrpCheckSymbolArea(nullptr, 0, 0), NrpAreaCheck::Ok);
}

TEST(SymbolValidator, NestingIsBoundedWhereItIsWritten)
{
    auto nested = [](int depth) {
        TypeSpec t = Member("leaf", "INT", 0, 2, 2);
        for (int i = 1; i < depth; ++i)
            t = Struct("level" + std::to_string(i), 2, {t});
        return WriteTypeEntry(t);
    };
    std::vector<uint8_t> deepest = nested(NRP_MAX_TYPE_DEPTH);
    EXPECT_TRUE(NrpCheckDataTypeEntry(deepest.data(), deepest.size()));
    std::vector<uint8_t> tooDeep = nested(NRP_MAX_TYPE_DEPTH + 1);
    EXPECT_FALSE(NrpCheckDataTypeEntry(tooDeep.data(), tooDeep.size()));
}

TEST(SymbolValidator, ElementCountsWhoseProductWrapsAreRefused)
{
    std::vector<uint8_t> fits = WriteTypeEntry(Array("A", "BYTE", 0, {{0, 0x10000}, {0, 0xFFFF}, {0, 0}}));
    EXPECT_TRUE(NrpCheckDataTypeEntry(fits.data(), fits.size()));
    // 0x10000 * 0x10000 is 2^32: it wraps to 0 in 32 bits.
    std::vector<uint8_t> wraps = WriteTypeEntry(Array("A", "BYTE", 0, {{0, 0x10000}, {0, 0x10000}}));
    EXPECT_FALSE(NrpCheckDataTypeEntry(wraps.data(), wraps.size()));
}
}  // namespace
