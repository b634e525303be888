/*
 * Feeds written tables to the area and entry checks and expects a refusal for each damaged one.
 * The writer returns a list of its length, count and terminator fields with the bytes, and the
 * central test damages these one at a time. The remaining tests fix the limits: where an area must
 * end, how deep types may nest and how large a product of dimensions may be.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NrpSymbolValidator.h"
#include "NrpTestTables.h"

using namespace NrpTest;

namespace
{
// Both areas must pass, since a damaged field may lie in either. The symbol area is checked first,
// and the type area only if that succeeds.
bool Accepted(const TableImage& image)
{
    return NrpCheckSymbolArea(image.symbols.data(), image.symbols.size(), image.symbolCount) == NrpAreaCheck::Ok &&
           NrpCheckDataTypeArea(image.types.data(), image.types.size(), image.typeCount) == NrpAreaCheck::Ok;
}

TEST(SymbolValidator, TheWrittenTableIsAccepted) { EXPECT_TRUE(Accepted(EveryPartTable())); }

TEST(SymbolValidator, EveryFieldCorruptedInTurnIsRefused)
{
    const TableImage clean = EveryPartTable();
    size_t tried = 0;
    for (const Field& field : clean.fields)
    {
        for (uint64_t variant : CorruptedValues(field, clean.Get(field)))
        {
            // Each value goes into a fresh copy, so exactly one field is wrong at a time and a
            // refusal can be put down to it.
            TableImage image = clean;
            image.Set(field, variant);
            EXPECT_FALSE(Accepted(image)) << field.label << " = " << variant;
            ++tried;
        }
    }
    // Without this lower limit an empty field list would let the test pass with nothing tried.
    EXPECT_GT(tried, 200u);
}

TEST(SymbolValidator, AreaEndsAreToldApart)
{
    TableImage image = EveryPartTable();
    // Bytes left after the counted entries give NotAtEnd, and entries that need more bytes than
    // there are give PassedEnd. A count that is one too low or too high has the same effect as an
    // area too long or too short. A null area with size and count 0 is in order.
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
    // The leaf is level 1 and each pass wraps one more structure around it, so the entry has
    // exactly depth levels. Trying the limit and one more catches a comparison that is off by one.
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
    // 0x10000 * 0xFFFF is 0xFFFF0000, which still fits in 32 bits, and the last dimension makes
    // the product 0. A dimension without elements is therefore no reason for refusal.
    std::vector<uint8_t> fits = WriteTypeEntry(Array("A", "BYTE", 0, {{0, 0x10000}, {0, 0xFFFF}, {0, 0}}));
    EXPECT_TRUE(NrpCheckDataTypeEntry(fits.data(), fits.size()));
    // 0x10000 * 0x10000 is 2^32: it wraps to 0 in 32 bits.
    std::vector<uint8_t> wraps = WriteTypeEntry(Array("A", "BYTE", 0, {{0, 0x10000}, {0, 0x10000}}));
    EXPECT_FALSE(NrpCheckDataTypeEntry(wraps.data(), wraps.size()));
}
}  // namespace
