/*
 * Builds type descriptions from small specs and checks what the JSON code makes of them, then
 * checks the name map, key texts and value texts that this code works with. WriteTypeEntry gives
 * the bytes of one entry, which is enough for Describe; layouts and used types need names looked
 * up, so those tests install a whole table in a server first. EXPECT_JSON ignores white space,
 * while EXPECT_EQ on a text pins each byte. A failing allocation is armed for the process, so the
 * arming comes right before the call that has to meet it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "NrpJsonTestSupport.h"
#include "NrpJsonTypes.h"
#include "NrpJsonWriter.h"
#include "NrpTestServer.h"

using namespace NrpTest;

namespace
{
std::string Describe(const std::vector<uint8_t>& entry)
{
    NrpJsonBuffer buffer(NrpJsonAllocator());
    CNrpJsonTextWriter writer(buffer);
    EXPECT_TRUE(WriteDataTypeJson(writer, reinterpret_cast<const NrpDataTypeEntry*>(entry.data())));
    EXPECT_TRUE(writer.IsComplete());
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The entry with an enumeration list of no values.
std::vector<uint8_t> WithEmptyEnumList(std::vector<uint8_t> entry)
{
    // Two zero bytes are the whole list, put at the end of the entry. The length is taken after
    // they are added, so N bytes become N + 2, and the flag is joined to the old ones to keep the
    // entry's other parts announced.
    entry.push_back(0);
    entry.push_back(0);
    NrpPutU32(entry.data(), NrpTypeField::Length, uint32_t(entry.size()));
    NrpPutU32(entry.data(), NrpTypeField::Flags, NrpGetU32(entry.data(), NrpTypeField::Flags) | NRP_TYPEF_ENUMINFOS);
    return entry;
}

TEST(JsonTypes, AStructureDescription)
{
    TypeSpec point = Struct("ST_Point", 16, {Member("x", "LREAL", 0, 8, 5), Member("y", "LREAL", 8, 8, 5)});
    EXPECT_JSON(R"({"name":"ST_Point","items":[{"name":"x","type":"LREAL","offs":0,"size":8},)"
                R"({"name":"y","type":"LREAL","offs":8,"size":8}],"size":16})",
                Describe(WriteTypeEntry(point)));
}

TEST(JsonTypes, EveryKeyInItsOrder)
{
    // Each pair is a lower bound and a number of elements: {-1, 2} covers the indexes -1 and 0.
    // Two by two INT of 2 bytes give the size of 8.
    TypeSpec all = Array("T_All", "INT", 8, {{-1, 2}, {0, 2}});
    all.comment = "all parts";
    all.dataType = 2;
    all.subItems = {Member("m", "", 0, 2, 2)};
    // 0xFFFE read as a signed 16-bit value is 65534 - 65536 = -2.
    all.enums = {{"Neg", 0xFFFE}, {"Pos", 3}};
    // An attribute with an empty value is written by its name alone, whereas the empty member type
    // above still gets its key.
    all.attributes = {{"unit", "mm"}, {"flag", ""}};
    // The identifier is set but has no key in the answer.
    all.guid = Guid16{0x11};
    EXPECT_EQ(Describe(WriteTypeEntry(all)),
              R"({"name":"T_All","type":"INT","comment":"all parts","array":[{"lBound":-1,"elements":2},)"
              R"({"lBound":0,"elements":2}],"items":[{"name":"m","type":"","offs":0,"size":2}],)"
              R"("enums":{"Neg":-2,"Pos":3},"size":8,"attributes":[{"name":"unit","value":"mm"},{"name":"flag"}]})");
}

TEST(JsonTypes, EnumerationValuesByTheTypesId)
{
    struct Case
    {
        uint32_t dataType;
        uint32_t size;
        uint64_t value;
        const char* json;
    };
    // The id decides how the same bits read: 0xFFFF in two bytes is -1 for id 2 and 65535 for id
    // 18. For id 33 a value of 2 is true as well. Where no integer can be given the value is null,
    // but its name stays.
    const Case cases[] = {
        {2, 2, 0xFFFF, "-1"},          {3, 4, 0xFFFFFFFF, "-1"},       {16, 1, 0x80, "-128"},
        {17, 1, 0xFF, "255"},          {18, 2, 0xFFFF, "65535"},       {19, 4, 0xFFFFFFFF, "4294967295"},
        {20, 8, ~0ull, "-1"},          {21, 8, ~0ull, "18446744073709551615"}, {33, 1, 2, "true"},
        {33, 1, 0, "false"},           {4, 4, 0x3F800000, "null"},     {5, 8, 0, "null"},
        {65, 2, 1, "null"},            {3, 2, 1, "null"},  // an id wider than the value
    };
    for (const Case& c : cases)
    {
        TypeSpec type = Alias("E", "X", c.size, c.dataType);
        type.enums = {{"v", c.value}};
        EXPECT_JSON(std::string(R"({"name":"E","type":"X","enums":{"v":)") + c.json + R"(},"size":)" +
                        std::to_string(c.size) + "}",
                    Describe(WriteTypeEntry(type)))
            << c.dataType;
    }
    // A list that is present but empty gives {}, unlike a type without the flag, which has no
    // "enums" key at all.
    EXPECT_JSON(R"({"name":"E","type":"INT","enums":{},"size":2})",
                Describe(WithEmptyEnumList(WriteTypeEntry(Alias("E", "INT", 2, 2)))));
}

// ---- Layouts ----------------------------------------------------------------------------------------

class LayoutTest : public testing::Test
{
protected:
    // With a REAL of the table's own, which the members use.
    void Install(std::vector<TypeSpec> types)
    {
        // A layout fails when a member's type is not in the table, so REAL is added unless a test
        // brings its own. The first type gets the only symbol, so types must not be empty.
        if (std::none_of(types.begin(), types.end(), [](const TypeSpec& t) { return t.name == "REAL"; }))
            types.push_back(Alias("REAL", "", 4, 4));
        ASSERT_TRUE(server.Install(WriteTable({Symbol("MAIN.x", types[0].name, 0, types[0].size)}, types)));
    }

    // The layout text, or the result when it is not 0.
    std::string Layout(const char* type, const char* filter, uint32_t* result = nullptr)
    {
        // The first call has no buffer and asks for the length, which counts the closing zero; the
        // second fills a buffer of just that size. On a failure the text is empty and the code is
        // handed out through result.
        uint32_t length = 0;
        uint32_t code = server.GetDataTypeLayoutJson(type, filter, &length, nullptr);
        if (result != nullptr)
            *result = code;
        if (code != 0)
            return "";
        std::vector<char> text(length);
        EXPECT_EQ(server.GetDataTypeLayoutJson(type, filter, &length, text.data()), 0u);
        EXPECT_EQ(length, text.size());
        return std::string(text.data());
    }

    static TypeSpec With(TypeSpec spec, std::vector<AttrSpec> attributes)
    {
        spec.attributes = std::move(attributes);
        return spec;
    }

    CNrpTestServer server;
};

TEST_F(LayoutTest, MembersArrayRangesAndFilters)
{
    TypeSpec limit = Struct("ST_Limit", 8, {With(Member("max", "REAL", 0, 4, 4), {{"unit", "A"}, {"min", "0"}}),
                                            Member("plain", "REAL", 4, 4, 4)});
    // The members fill the 88 bytes: speed at 0, limits with 2 x 8 bytes from 8, m with 2 x 4 x 8
    // bytes from 24. speed carries unit twice, and a member answers with its first match alone.
    TypeSpec drive = Struct(
        "ST_Drive", 88,
        {With(Member("speed", "REAL", 0, 4, 4), {{"min", "1"}, {"unit", "rpm"}, {"unit", "second"}}),
         Member("limits", "ARRAY [1..2] OF ST_Limit", 8, 16),
         Member("m", "ARRAY [0..1, 0..3] OF ST_Limit", 24, 64)});
    Install({drive, limit, Array("ARRAY [1..2] OF ST_Limit", "ST_Limit", 16, {{1, 2}}),
             Array("ARRAY [0..1, 0..3] OF ST_Limit", "ST_Limit", 64, {{0, 2}, {0, 4}}),
             Array("ARRAY [0..9] OF ST_Limit", "ST_Limit", 80, {{0, 10}}),
             With(Alias("T_Simple", "REAL", 4, 4), {{"unit", "V"}, {"unit", "kV"}, {"min", "2"}})});
    // An array gives one path for its whole range, not one per element. The upper bound is lower +
    // elements - 1, so {0, 4} prints as 0..3. The member plain has no attributes and gives no
    // path.
    EXPECT_JSON(R"({"speed":{"unit":"rpm"},"limits[1..2].max":{"unit":"A"},"m[0..1,0..3].max":{"unit":"A"}})",
                Layout("ST_Drive", "unit"));
    // Filter names in their order, whatever the order of the attributes.
    EXPECT_JSON(R"({"speed":{"unit":"rpm","min":"1"},"limits[1..2].max":{"unit":"A","min":"0"},)"
                R"("m[0..1,0..3].max":{"unit":"A","min":"0"}})",
                Layout("ST_Drive", "unit|min"));
    EXPECT_JSON(R"({"[0..9].max":{"min":"0"}})", Layout("ARRAY [0..9] OF ST_Limit", "min"));
    EXPECT_JSON(R"({"[0..1,0..3].max":{"unit":"A"}})", Layout("ARRAY [0..1, 0..3] OF ST_Limit", "unit"));
    // A type's own attributes: every match of each filter name.
    EXPECT_JSON(R"({"unit":"V","unit":"kV","min":"2"})", Layout("T_Simple", "unit|min"));
    // Nothing matches: null.
    EXPECT_JSON("null", Layout("ST_Drive", "colour"));
    EXPECT_JSON("null", Layout("ST_Drive", nullptr));
    EXPECT_JSON("null", Layout("ST_Drive", "Unit"));  // the exact characters
    EXPECT_JSON("null", Layout("ST_Drive", "uni"));   // and the length
    EXPECT_JSON("null", Layout("ST_Limit", ""));
}

TEST_F(LayoutTest, TheResultsOfTheLayout)
{
    // T_Unknown, T_Real and T_None have no entry in the table, so the lookup fails once at a
    // member and twice at the element of an array.
    TypeSpec outer = Struct("ST_Outer", 8, {Member("lost", "T_Unknown", 0, 4, 3)});
    Install({outer, Array("T_Wide", "T_Real", 0, {{INT32_MIN, 0xFFFFFFFFu}}),
             Array("T_NoElement", "T_None", 4, {{0, 1}})});
    CNrpJsonWriter writer;
    EXPECT_EQ(server.WriteDataTypeLayoutJson(nullptr, "ST_Outer", "unit"), 0x70Bu);
    // The failure leaves "null" in the writer, which is also the text of a layout without matches,
    // so a caller must go by the result.
    EXPECT_EQ(server.WriteDataTypeLayoutJson(&writer, "T_Missing", "unit"), 0x70Cu);
    EXPECT_EQ(std::string(writer.Text()), "null");
    writer.Reset();
    EXPECT_EQ(server.WriteDataTypeLayoutJson(&writer, "ST_Outer", "unit"), 0x706u);
    EXPECT_EQ(std::string(writer.Text()), "null");
    writer.Reset();
    // The array is found and its element type is not: the same result as for a missing type, but
    // with no text written.
    EXPECT_EQ(server.WriteDataTypeLayoutJson(&writer, "T_NoElement", "unit"), 0x70Cu);
    EXPECT_EQ(std::string(writer.Text()), "");
    // The element type is not in the table.
    writer.Reset();
    EXPECT_EQ(server.WriteDataTypeLayoutJson(&writer, "T_Wide", "unit"), 0x70Cu);
    uint32_t result = 0;
    Layout("T_Missing", "unit", &result);
    EXPECT_EQ(result, 0x70Cu);
}

TEST_F(LayoutTest, PathsUpTo254Characters)
{
    // "a" x n . "b" x m: the path of the deeper member is n + 1 + m characters.
    auto install = [&](size_t outerName, size_t innerName) {
        server.ClearSymbols();
        TypeSpec inner = Struct("ST_In", 4, {With(Member(std::string(innerName, 'b'), "REAL", 0, 4, 4), {{"u", "1"}})});
        TypeSpec outer = Struct("ST_Out", 4, {Member(std::string(outerName, 'a'), "ST_In", 0, 4)});
        Install({outer, inner});
    };
    install(200, 53);  // 254 characters
    EXPECT_EQ(Layout("ST_Out", "u"), "{\"" + std::string(200, 'a') + "." + std::string(53, 'b') + "\":{\"u\":\"1\"}}");
    // One more character makes 200 + 1 + 54 = 255, and the whole layout fails instead of the path
    // being cut short.
    install(200, 54);
    uint32_t result = 0;
    Layout("ST_Out", "u", &result);
    EXPECT_EQ(result, 0x706u);
    // A first-level name alone.
    auto first = [&](size_t length) {
        server.ClearSymbols();
        Install({Struct("ST_One", 4, {With(Member(std::string(length, 'c'), "REAL", 0, 4, 4), {{"u", "1"}})})});
    };
    first(254);
    EXPECT_EQ(Layout("ST_One", "u"), "{\"" + std::string(254, 'c') + "\":{\"u\":\"1\"}}");
    first(255);
    Layout("ST_One", "u", &result);
    EXPECT_EQ(result, 0x706u);
}

TEST_F(LayoutTest, ARangeWithTheExtremeBounds)
{
    TypeSpec element = Struct("ST_E", 4, {With(Member("v", "REAL", 0, 4, 4), {{"u", "x"}})});
    // The upper bound is -2147483648 + 4294967295 - 1 = 2147483646. The number of elements does
    // not fit a signed 32-bit value, though both bounds do.
    Install({Array("T_Big", "ST_E", 0, {{INT32_MIN, 0xFFFFFFFFu}}), element});
    EXPECT_JSON(R"({"[-2147483648..2147483646].v":{"u":"x"}})", Layout("T_Big", "u"));
}

TEST_F(LayoutTest, TheCallersBuffer)
{
    Install({With(Alias("T_A", "REAL", 4, 4), {{"u", "1"}})});
    const std::string text = R"({"u":"1"})";
    uint32_t length = 0;
    ASSERT_EQ(server.GetDataTypeLayoutJson("T_A", "u", &length, nullptr), 0u);
    EXPECT_EQ(length, text.size() + 1);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // The text has 9 characters and needs 10 bytes with its zero. Given 9, the call fails, leaves
    // length as it was and writes nothing, which the x in the first byte shows.
    length = uint32_t(text.size());
    EXPECT_EQ(server.GetDataTypeLayoutJson("T_A", "u", &length, buffer), 0x705u);
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(buffer[0], 'x');
    length = uint32_t(text.size() + 1);
    EXPECT_EQ(server.GetDataTypeLayoutJson("T_A", "u", &length, buffer), 0u);
    EXPECT_EQ(std::string(buffer), text);
    EXPECT_EQ(server.GetDataTypeLayoutJson("T_A", "u", nullptr, buffer), uint32_t(E_POINTER));
}

// ---- Types a type uses -----------------------------------------------------------------------------

TEST(JsonTypes, CollectUsedTypesEndsAtATypeThatReachesItself)
{
    CNrpTestServer server;
    // The pointer type leads back to ST_Node, so a walk that did not remember the names it has met
    // would not end. T_Count is reached only through ST_Pair.
    TypeSpec node = Struct("ST_Node", 16, {Member("next", "POINTER TO ST_Node", 0, 8), Member("v", "INT", 8, 2, 2),
                                           Member("p", "ST_Pair", 10, 4)});
    TypeSpec pair = Struct("ST_Pair", 4, {Member("a", "INT", 0, 2, 2), Member("b", "T_Count", 2, 2, 2)});
    ASSERT_TRUE(server.Install(WriteTable({Symbol("MAIN.n", "ST_Node", 0, 16)},
                                          {node, pair, Alias("POINTER TO ST_Node", "ST_Node", 8, 0),
                                           Alias("T_Count", "INT", 2, 2), Alias("INT", "", 2, 2)})));
    const NrpDataTypeEntry* top = server.NrpFindDataType("ST_Node", nullptr);
    auto names = [](const NrpTypeNameMap& map) {
        std::vector<std::string> list;
        map.ForEach([&](const NrpTypeNameMap::Node& n) { list.push_back(n.key.Text()); });
        return list;
    };
    NrpTypeNameMap some;
    EXPECT_TRUE(CollectUsedTypes(server.CurrentTable(), 0, some, top));
    // With 0 the basic type INT is left out, while its alias T_Count is listed; with 1 below INT
    // is there too. The starting type ST_Node is in neither list, although the pointer leads to
    // it.
    EXPECT_EQ(names(some), (std::vector<std::string>{"POINTER TO ST_Node", "ST_Pair", "T_Count"}));
    EXPECT_EQ(some.Find("ST_Pair", 7)->value, server.NrpFindDataType("ST_Pair", nullptr));
    NrpTypeNameMap all;
    EXPECT_TRUE(CollectUsedTypes(server.CurrentTable(), 1, all, top));
    EXPECT_EQ(names(all), (std::vector<std::string>{"INT", "POINTER TO ST_Node", "ST_Pair", "T_Count"}));
    // A type that uses none.
    NrpTypeNameMap none;
    EXPECT_FALSE(CollectUsedTypes(server.CurrentTable(), 1, none, server.NrpFindDataType("INT", nullptr)));
    EXPECT_EQ(none.Count(), 0u);
}

TEST(JsonTypes, CollectUsedTypesRaisesWithoutMemory)
{
    CNrpTestServer server;
    // The name has 14 characters, too many to be held inside the key text, so adding it takes a
    // second allocation after the node's.
    TypeSpec pair = Struct("ST_Pair", 4, {Member("a", "T_LongTypeName", 0, 2, 2)});
    ASSERT_TRUE(server.Install(
        WriteTable({Symbol("MAIN.p", "ST_Pair", 0, 4)}, {pair, Alias("T_LongTypeName", "", 2, 2)})));
    for (uint64_t nth = 1; nth <= 2; ++nth)  // the node, then its key text
    {
        NrpTypeNameMap map;
        // Armed after the table is installed, so that the allocations of the installation are not
        // counted.
        HcPlatform::Kernel::FailNthPoolAllocation(nth);
        try
        {
            CollectUsedTypes(server.CurrentTable(), 1, map, server.NrpFindDataType("ST_Pair", nullptr));
            ADD_FAILURE() << "no exception at allocation " << nth;
        }
        catch (const HcRuntimeException& exception)
        {
            EXPECT_EQ(exception.code, HC_EXC_OUT_OF_MEMORY);
        }
        // An insertion that failed halfway leaves no node behind, whichever of the two allocations
        // was refused.
        EXPECT_EQ(map.Count(), 0u);
    }
}

// ---- The name map ----------------------------------------------------------------------------------

// Black root, no red right child, no two reds in a row, the same number of blacks on every path;
// answers the black height, -1 when broken.
int BlackHeight(const NrpTypeNameMap::Node* node)
{
    // An empty branch counts as 1 and a red node adds nothing, so a black root with one red left
    // leaf answers 2. A broken right side needs no test of its own: its -1 differs from a valid
    // left height. The root's colour is left to the caller.
    if (node == nullptr)
        return 1;
    if (node->right != nullptr && node->right->red)
        return -1;
    if (node->red && node->left != nullptr && node->left->red)
        return -1;
    int left = BlackHeight(node->left);
    int right = BlackHeight(node->right);
    if (left < 0 || left != right)
        return -1;
    return left + (node->red ? 0 : 1);
}

std::vector<std::string> InOrder(const NrpTypeNameMap& map)
{
    std::vector<std::string> keys;
    map.ForEach([&](const NrpTypeNameMap::Node& node) {
        keys.emplace_back(node.key.Text(), node.key.Length());
    });
    return keys;
}

TEST(JsonTypes, TheNameMapStaysBalancedAndInByteOrder)
{
    std::vector<std::string> keys;
    // The keys T1000 to T1299 all have five characters, so their byte order is their number order
    // and this list is the expected result for each order of insertion.
    for (int i = 0; i < 300; ++i)
        keys.push_back("T" + std::to_string(1000 + i));
    std::vector<std::vector<std::string>> orders = {keys, keys, keys};
    std::reverse(orders[1].begin(), orders[1].end());
    std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(7));
    for (const auto& order : orders)
    {
        NrpTypeNameMap map;
        for (const std::string& key : order)
        {
            // Insert answers a reference to the value's place in the node. The pointer stored here
            // is only a mark; the test does not read an entry through it.
            map.Insert(key.data(), key.size()) = reinterpret_cast<const NrpDataTypeEntry*>(key.data());
            // Checked after each insertion, because a tree broken for a moment could look right
            // again at the end.
            ASSERT_FALSE(map.Root()->red);
            ASSERT_GT(BlackHeight(map.Root()), 0);
        }
        EXPECT_EQ(map.Count(), 300u);
        EXPECT_EQ(InOrder(map), keys);
        // A key that is there again: its value place, no new node.
        map.Insert("T1100", 5) = nullptr;
        EXPECT_EQ(map.Count(), 300u);
        EXPECT_EQ(map.Find("T1100", 5)->value, nullptr);
        EXPECT_EQ(map.Find("T1", 2), nullptr);
    }
    NrpTypeNameMap bytes;
    // Bytes compare as unsigned: \x80 comes after \x7F, where a signed char would put it first. A
    // prefix comes before the longer key, and B (0x42) before a (0x61).
    for (const char* key : {"b", "abc", "\x80", "ab", "\x7F", "B"})
        bytes.Insert(key, std::strlen(key));
    EXPECT_EQ(InOrder(bytes), (std::vector<std::string>{"B", "ab", "abc", "b", "\x7F", "\x80"}));
}

TEST(JsonTypes, KeyTextsLiveInsideUpToSevenCharacters)
{
    NrpSmallText shortText("ABCDEFG", 7);
    EXPECT_EQ(shortText.Capacity(), 8u);
    EXPECT_EQ(shortText.UsedSize(), 8u);
    EXPECT_STREQ(shortText.Text(), "ABCDEFG");
    const size_t before = HcPlatform::Kernel::PoolLedger().LiveCount();
    {
        // Eight characters and the zero need 9 bytes, one more than fits inside, so the text takes
        // exactly one pool allocation.
        NrpSmallText longText("ABCDEFGH", 8);
        EXPECT_EQ(longText.Capacity(), 9u);
        EXPECT_EQ(longText.UsedSize(), 9u);
        EXPECT_EQ(HcPlatform::Kernel::PoolLedger().LiveCount(), before + 1);
        NrpSmallText copy(longText);
        EXPECT_STREQ(copy.Text(), "ABCDEFGH");
        EXPECT_NE(copy.Text(), longText.Text());
        // The copy goes from a pool text to one held inside. Its allocation has to be released on
        // the way, or the count after this block would not be back at its start.
        copy = shortText;
        EXPECT_STREQ(copy.Text(), "ABCDEFG");
    }
    EXPECT_EQ(HcPlatform::Kernel::PoolLedger().LiveCount(), before);
    HcPlatform::Kernel::FailNthPoolAllocation(1);
    EXPECT_THROW(NrpSmallText("ABCDEFGHI", 9), HcRuntimeException);
    // The length plus one for the zero would wrap around to 0. Such a length gives an empty text
    // of one byte instead of a read past "x".
    NrpSmallText huge("x", UINT64_MAX);
    EXPECT_STREQ(huge.Text(), "");
    EXPECT_EQ(huge.UsedSize(), 1u);
}

// ---- Value texts -----------------------------------------------------------------------------------

TEST(JsonTypes, ValueTextsReadBackWhatTheyWrite)
{
    char text[32];
    // Mode 0 prints decimal; a mode n from 1 up prints hexadecimal with n - 1 zeros in front, so
    // mode 3 turns 255 into 00ff. Negative values print as their 32-bit pattern, so -1 is
    // ffffffff.
    EXPECT_EQ(FormatValueText(text, 5, 0), 3u);
    EXPECT_STREQ(text, "{5}");
    FormatValueText(text, 255, 1);
    EXPECT_STREQ(text, "{16#ff}");
    FormatValueText(text, 255, 3);
    EXPECT_STREQ(text, "{16#00ff}");
    FormatValueText(text, -1, 2);
    EXPECT_STREQ(text, "{16#0ffffffff}");
    for (int32_t value : {0, 1, 255, -7, 0x7FFFFFFF, INT32_MIN})
    {
        for (uint32_t mode = 0; mode <= 4; ++mode)
        {
            const uint32_t length = FormatValueText(text, value, mode);
            const char* at = text;
            // Neither start value occurs among the cases, so a parser that left them untouched
            // would be noticed.
            int32_t read = 12345;
            uint32_t zeros = 99;
            ASSERT_TRUE(ParseValueText(at, read, zeros)) << text;
            EXPECT_EQ(read, value) << text;
            EXPECT_EQ(zeros, mode) << text;
            EXPECT_EQ(at, text + length) << text;
        }
    }
    const char* decimal = "{-42}";
    int32_t value = 0;
    ASSERT_TRUE(ParseDecimalValueText(decimal, value));
    EXPECT_EQ(value, -42);
    EXPECT_EQ(*decimal, 0);
    const char* neither = "{16#zz}";
    uint32_t zeros = 0;
    EXPECT_FALSE(ParseValueText(neither, value, zeros));
    const char* word = "abc";
    EXPECT_FALSE(ParseValueText(word, value, zeros));
    // A form the formatter does not write is read and the text moved by the printed length.
    const char* padded = "007x";
    // 7 prints as one character, so the text moves by one and stands at the second 0, not at the x
    // after the three digits.
    ASSERT_TRUE(ParseDecimalValueText(padded, value));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(*padded, '0');
}

TEST(JsonTypes, IntegerValuesBySize)
{
    // The lowest byte comes first. With the sign asked for, one byte 0xFE is -2, otherwise 254;
    // two bytes give -2 or 65534. The four-byte checks expect the same for both settings, and a
    // size of 3 answers 0.
    const uint8_t bytes[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ReadIntegerValue(bytes, 1, true), -2);
    EXPECT_EQ(ReadIntegerValue(bytes, 1, false), 0xFE);
    EXPECT_EQ(ReadIntegerValue(bytes, 2, true), -2);
    EXPECT_EQ(ReadIntegerValue(bytes, 2, false), 0xFFFE);
    EXPECT_EQ(ReadIntegerValue(bytes, 4, true), 0xFFFFFFFE);
    EXPECT_EQ(ReadIntegerValue(bytes, 4, false), 0xFFFFFFFE);
    EXPECT_EQ(ReadIntegerValue(bytes, 8, false), -2);
    EXPECT_EQ(ReadIntegerValue(bytes, 3, true), 0);
}
}  // namespace
