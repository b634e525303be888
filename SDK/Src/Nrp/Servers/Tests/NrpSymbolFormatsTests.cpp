/*
 * Checks the low-level readers of symbol and type entries: name comparison, the position of each
 * optional part, and binary search in an index. Entries come from the independent test writer, and
 * the expected offsets are added up by hand from its layout, so reader and writer cannot share a
 * mistake unnoticed. Readers that take an index are also asked for one past the end, and readers
 * of optional parts for a part that is absent; both must answer null.
 */
#include <gtest/gtest.h>

#include <vector>

#include "NrpSymbolFormats.h"
#include "NrpSymbolTable.h"
#include "NrpTableWriter.h"

using namespace NrpTest;

namespace
{
// Reduces a comparison result to -1, 0 or 1, because the tests rely on its sign and not on its
// size.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(SymbolNames, CompareFoldsOnlyAToZAndComparesUnsignedBytes)
{
    // The sign is that of key against record: -1 means the key sorts first. The pairs fix the
    // order on which the binary search depends; an index sorted by another rule would hide names
    // from it.
    struct
    {
        const char* key;
        const char* record;
        int sign;
    } cases[] = {
        {"MAIN.x", "main.X", 0},
        {"abc", "ABC", 0},
        {"a_b", "aab", -1},  // '_' (0x5F) below 'a' (0x61); folding to upper case would reverse this
        {"A_B", "AAB", -1},
        {"abc", "abcd", -1},
        {"abd", "abc", 1},
        {"\xC4x", "\xE4x", -1},  // bytes above 0x7F are not folded
        {"\x80", "z", 1},        // and compare unsigned
        {"", "", 0},
        {"[", "a", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sign(NrpCompareNames(c.key, c.record)), c.sign) << c.key << " / " << c.record;
}

TEST(SymbolNames, PrefixNeedsTheWholeRecordName)
{
    // Here n is the number of key bytes that take part, and what follows them is ignored.
    // "MAIN.x.y" with n = 4 equals "MAIN", which lets a path be matched against a symbol name
    // without copying it.
    struct
    {
        const char* key;
        uint64_t n;
        const char* record;
        int sign;
    } cases[] = {
        {"MAIN.x.y", 6, "main.x", 0},
        {"MAIN.x.y", 4, "MAIN", 0},
        {"abc", 3, "abcd", -1},  // a longer record sorts after the prefix: no match
        {"abcd", 3, "ab", 1},
        {"abc.d", 3, "ABC", 0},
        {"abc.d", 3, "abd", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sign(NrpComparePrefix(c.key, c.n, c.record)), c.sign) << c.key << " / " << c.record;
}

TEST(SymbolFormats, TrailingPartsFollowEachOtherInTheirOrder)
{
    // The type carries each part whose position is checked, so a reader that skips one wrongly
    // lands at a wrong offset for those behind it. The copy mask has 6 bytes because the writer
    // throws unless it matches the type's size.
    TypeSpec t = Struct("FB", 6, {Member("a", "INT", 0, 2, 2), Member("b", "DINT", 2, 4, 3)});
    t.dims = {{0, 2}};
    t.guid = Guid16{1, 2, 3};
    t.copyMask = std::vector<uint8_t>(6, 0xFF);
    t.methods = {Method("M1", 0), Method("M2", 1)};
    t.attributes = {{"k", "v"}, {"key2", "value2"}};
    t.enums = {{"E1", 1}};
    std::vector<uint8_t> bytes = WriteTypeEntry(t);
    auto* e = reinterpret_cast<const NrpDataTypeEntry*>(bytes.data());

    // 42 fixed bytes, "FB" with its terminator, and the terminators of the empty type name and
    // comment make 47.
    uint64_t afterTexts = 42 + 3 + 2 + 0 + 0;
    // Each sub-item has 42 fixed bytes, three terminators and its texts: 49 for a/INT and 50 for
    // b/DINT. With 8 bytes for the one dimension, the GUID is at 47 + 8 + 99 = 154, the copy mask
    // at 170 and the methods at 176.
    uint64_t subItems = (42 + 3 + 1 + 3) + (42 + 3 + 1 + 4);
    uint64_t guidAt = afterTexts + 8 + subItems;
    EXPECT_EQ(NrpTypeGuid(e) - bytes.data(), int64_t(guidAt));
    EXPECT_EQ(NrpTypePartStart(e, NrpTypePart::CopyMask) - bytes.data(), int64_t(guidAt + 16));
    const uint8_t* methods = DataTypeMethods(e);
    ASSERT_NE(methods, nullptr);
    EXPECT_EQ(methods - bytes.data(), int64_t(guidAt + 16 + 6));
    EXPECT_EQ(NrpGetU16(methods, 0), 2);
    EXPECT_STREQ(NrpMethodName(DataTypeMethod(e, 1)), "M2");
    EXPECT_EQ(DataTypeMethod(e, 2), nullptr);
    EXPECT_STREQ(NrpAttrValue(DataTypeAttribute(e, 1)), "value2");
    EXPECT_EQ(DataTypeAttribute(e, 2), nullptr);
    // The last argument asks for an exact match. With false "KEY2" finds the attribute "key2",
    // with true it does not.
    EXPECT_STREQ(NrpTypeAttributeValue(e, "KEY2", false), "value2");
    EXPECT_EQ(NrpTypeAttributeValue(e, "KEY2", true), nullptr);
    const uint8_t* enums = DataTypeEnumInfos(e);
    ASSERT_NE(enums, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(enums + 3), "E1");
    EXPECT_STREQ(NrpTypeName(DataTypeSubItem(e, 1)), "b");
    EXPECT_EQ(DataTypeSubItem(e, 2), nullptr);
    EXPECT_EQ(NrpTypeArrayInfo(e, 0).count, 2u);

    TypeSpec plain = Struct("P", 2, {Member("a", "INT", 0, 2, 2)});
    std::vector<uint8_t> plainBytes = WriteTypeEntry(plain);
    auto* p = reinterpret_cast<const NrpDataTypeEntry*>(plainBytes.data());
    EXPECT_EQ(DataTypeMethods(p), nullptr);
    EXPECT_EQ(DataTypeAttributes(p), nullptr);
    EXPECT_EQ(DataTypeEnumInfos(p), nullptr);
    EXPECT_EQ(NrpTypeGuid(p), nullptr);
}

TEST(SymbolFormats, SymbolAttributesFollowTheTextsAndTheGuid)
{
    SymbolSpec s = Symbol("MAIN.x", "INT", 0, 2);
    s.attributes = {{"a", "b"}};
    std::vector<uint8_t> plain = WriteSymbolEntry(s);
    auto* e = reinterpret_cast<const NrpSymbolEntry*>(plain.data());
    // 30 fixed bytes and three terminators make 33, then come 6 for "MAIN.x" and 3 for "INT". The
    // attributes start at 42, or at 58 once a GUID stands in between.
    EXPECT_EQ(SymbolAttributes(e) - plain.data(), 33 + 6 + 3);
    s.guid = Guid16{};
    std::vector<uint8_t> withGuid = WriteSymbolEntry(s);
    e = reinterpret_cast<const NrpSymbolEntry*>(withGuid.data());
    EXPECT_EQ(SymbolAttributes(e) - withGuid.data(), 33 + 6 + 3 + 16);
    EXPECT_EQ(NrpSymGuid(e) - withGuid.data(), 33 + 6 + 3);
    s.attributes.clear();
    std::vector<uint8_t> none = WriteSymbolEntry(s);
    EXPECT_EQ(SymbolAttributes(reinterpret_cast<const NrpSymbolEntry*>(none.data())), nullptr);
}

TEST(SymbolFormats, MethodParametersFollowTheMethodTexts)
{
    // The second parameter is the one read in detail, because reaching it requires stepping over
    // the first by its length.
    MethodSpec m = Method("Go", 7, 4, "DINT", {Param("a", "INT", 2), Param("bb", "LREAL", 8, 0x1, 5)});
    TypeSpec t = Struct("FB", 0, {});
    t.methods = {m};
    std::vector<uint8_t> bytes = WriteTypeEntry(t);
    const NrpMethodEntry* method = DataTypeMethod(reinterpret_cast<const NrpDataTypeEntry*>(bytes.data()), 0);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(NrpMethodSlot(method), 7u);
    EXPECT_EQ(NrpMethodReturnSize(method), 4u);
    EXPECT_EQ(NrpMethodParamCount(method), 2);
    const NrpParameterEntry* second = NrpMethodParameter(method, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(NrpParamName(second), "bb");
    EXPECT_EQ(NrpParamDataType(second), 5u);
    EXPECT_EQ(NrpMethodParameter(method, 2), nullptr);
}

TEST(SymbolIndex, BinarySearchFindsOneOfOneAndNothingInNone)
{
    std::vector<uint8_t> entry = WriteSymbolEntry(Symbol("Only", "INT", 0, 2));
    NrpSymbolIndexEntry index[1] = {};
    index[0].symbol = reinterpret_cast<const NrpSymbolEntry*>(entry.data());
    // The search works on a bare table on the stack: index and count are set, the rest stays zero.
    // The index points into the entry's bytes, so the vector must outlive the searches.
    NrpSymbolData table{};
    table.symbolIndex = index;
    table.symbolCount = 1;
    EXPECT_EQ(NrpSearchSymbols(&table, "ONLY"), &index[0]);
    EXPECT_EQ(NrpSearchSymbols(&table, "Onl"), nullptr);
    EXPECT_EQ(NrpSearchSymbolPrefix(&table, "only.x", 4), &index[0]);
    // The index pointer stays set, so the count alone has to keep the search from reading the
    // first element.
    table.symbolCount = 0;
    EXPECT_EQ(NrpSearchSymbols(&table, "Only"), nullptr);
}
}  // namespace
