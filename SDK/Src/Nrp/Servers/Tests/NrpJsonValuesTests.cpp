// Between JSON and raw values: a text into a value, a value as text through the writer interface,
// round trips of every kind of value, and the readers' rules by data type id.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "NrpDeclaredTable.h"
#include "NrpJsonTestServer.h"
#include "NrpJsonWriter.h"

using namespace NrpTest;

namespace
{
// Each test runs on a fresh fixture object, so it may change the server and the program memory
// without disturbing another. Convert goes from text to bytes, Text from bytes to text, and the
// round trips chain the two.
class JsonValues : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(InstallDeclared(server, program)); }

    // The value after the text, from a start of `fill` bytes.
    std::vector<uint8_t> Convert(const char* text, const char* type, uint32_t size, uint32_t* result,
                                 uint8_t fill = 0x5A)
    {
        // The start pattern makes a partial store visible: a byte the conversion left alone still
        // holds `fill`, while a stored zero does not. The size must be that of the type, since
        // another one is answered with 0x717 and nothing is stored.
        std::vector<uint8_t> value(size, fill);
        *result = server.JsonToValue(text, type, size, value.data());
        return value;
    }

    // Two calls make the text: the first passes no buffer and learns the length with the final
    // zero, the second fills a buffer of exactly that size. If the first call fails the answer is
    // an empty text, and its code reaches only a caller that passes `result`.
    std::string Text(const char* type, const void* value, uint32_t size, uint32_t* result = nullptr)
    {
        uint32_t length = 0;
        uint32_t code = server.GetValueJson(type, size, value, &length, nullptr);
        if (result != nullptr)
            *result = code;
        if (code != 0)
            return "";
        std::vector<char> text(length);
        EXPECT_EQ(server.GetValueJson(type, size, value, &length, text.data()), 0u);
        return std::string(text.data());
    }

    DeclaredProgram program;
    CJsonTestServer server;
};

template <typename T>
std::vector<uint8_t> Bytes(T value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

TEST_F(JsonValues, ATextIntoAValue)
{
    struct Case
    {
        const char* text;
        const char* type;
        uint32_t result;
        std::vector<uint8_t> value;  // empty: unchanged
    };
    // Stands for the untouched start pattern. Together with result 0 it marks a text that is
    // accepted but stores nothing, such as null or base64 of another length; together with 0x700
    // it marks a refused one.
    const std::vector<uint8_t> same;
    // The rows show where the line between converting and refusing runs. 70000 is 0x11170, and its
    // low 16 bits, 0x1170, are 4464; yet 2^40 is refused for a DINT instead of being cut. A
    // fraction rules a number out for an INT even when it is whole, as in 1.0. A short array
    // leaves the remaining elements alone, as does a null element, but an array with one element
    // too many stores none.
    const Case cases[] = {
        {"5", "INT", 0, Bytes<int16_t>(5)},
        {" -5 ", "INT", 0, Bytes<int16_t>(-5)},
        {"5.5", "INT", 0x700, same},
        {"1.0", "INT", 0x700, same},
        {"5.5", "REAL", 0, Bytes<float>(5.5f)},
        {"5", "REAL", 0, Bytes<float>(5.0f)},
        {"0.25", "LREAL", 0, Bytes<double>(0.25)},
        {"18446744073709551615", "LREAL", 0, Bytes<double>(18446744073709551615.0)},
        {"70000", "INT", 0, Bytes<int16_t>(4464)},          // the low bits, as the program's own stores
        {"1099511627776", "DINT", 0x700, same},              // 2^40: a number no DINT takes
        {"-1", "UDINT", 0, Bytes<uint32_t>(0xFFFFFFFF)},
        {"4294967295", "UDINT", 0, Bytes<uint32_t>(0xFFFFFFFF)},
        {"18446744073709551615", "ULINT", 0, Bytes<uint64_t>(~0ull)},
        {"-9223372036854775808", "LINT", 0, Bytes<int64_t>(INT64_MIN)},
        {"true", "BOOL", 0, {1}},
        {"false", "BOOL", 0, {0}},
        {"-1", "SINT", 0, {0xFF}},
        {"\"AQI=\"", "INT", 0, {1, 2}},
        {"\"AQIDBA==\"", "ARRAY [0..3] OF BYTE", 0, {1, 2, 3, 4}},
        {"\"AQID\"", "ARRAY [0..3] OF BYTE", 0, same},       // another length is dropped
        {"\"not base64!\"", "INT", 0x700, same},
        {"\"1970-01-01T00:00:00\"", "DT", 0, Bytes<uint32_t>(0)},
        {"\"2024-05-01T12:30:00\"", "DT", 0, Bytes<uint32_t>(1714566600)},
        {"\"2000-01-01T00:00:01.5\"", "LDT", 0, Bytes<int64_t>(1500000000)},
        {"\"1601-01-01T00:00:00.0000001\"", "FILETIME", 0, Bytes<int64_t>(1)},
        {"\"2024-05-01T12:30:00\"", "INT", 0x700, same},     // a date into a type of no date
        {"[1,2]", "ARRAY [0..1] OF INT", 0, {1, 0, 2, 0}},
        {"[1,2,3]", "ARRAY [0..1] OF INT", 0x700, same},
        {"[1]", "ARRAY [0..1] OF INT", 0, {1, 0, 0x5A, 0x5A}},
        {"[1,null]", "ARRAY [0..1] OF INT", 0, {1, 0, 0x5A, 0x5A}},
        {"[[1]]", "ARRAY [0..1] OF INT", 0x700, same},
        {"{\"x\":1}", "INT", 0x700, same},
        {"null", "INT", 0, same},
        {"", "INT", 0x700, same},
        {" \n", "INT", 0x700, same},
        {"5 6", "INT", 0x700, same},
        {"{\"y\":2,\"x\":0.5}", "ST_Point", 0, []{
             std::vector<uint8_t> v = Bytes<double>(0.5);
             std::vector<uint8_t> y = Bytes<double>(2);
             v.insert(v.end(), y.begin(), y.end());
             return v;
         }()},
        {"{\"Y\":2}", "ST_Point", 0, []{
             // The key Y finds the member y, so the letter case of a key does not matter here, and
             // the absent x keeps its eight start bytes.
             std::vector<uint8_t> v(8, 0x5A);
             std::vector<uint8_t> y = Bytes<double>(2);
             v.insert(v.end(), y.begin(), y.end());
             return v;
         }()},
        {"{\"z\":2}", "ST_Point", 0x700, same},
        {"[{\"x\":1}]", "ARRAY [0..1] OF ST_Point", 0, []{
             // One element of two, with one member of two: 8 bytes are stored and the other 24 of
             // the 32 keep the start pattern.
             std::vector<uint8_t> v = Bytes<double>(1);
             v.resize(32, 0x5A);
             return v;
         }()},
    };
    for (const Case& c : cases)
    {
        const NrpDataTypeEntry* type = server.NrpFindDataType(c.type, nullptr);
        ASSERT_NE(type, nullptr) << c.type;
        const uint32_t size = NrpTypeItemSize(type);
        uint32_t result = 0;
        std::vector<uint8_t> value = Convert(c.text, c.type, size, &result);
        EXPECT_EQ(result, c.result) << c.text << " into " << c.type;
        // The whole field is compared, so a refused text must not leave a trace: [1,2,3] for two
        // INTs answers 0x700 without storing the 1 and the 2 that would have fitted.
        EXPECT_EQ(value, c.value.empty() ? std::vector<uint8_t>(size, 0x5A) : c.value) << c.text << " into " << c.type;
    }
}

TEST_F(JsonValues, StringsWithinTheirField)
{
    // STRING(10) has 11 bytes: ten characters and the zero.
    uint32_t result = 0;
    // Nine characters and the zero take bytes 0 to 9, so byte 10 is the one left to show whether
    // the tail is touched.
    std::vector<uint8_t> nine = Convert("\"123456789\"", "STRING(10)", 11, &result, 'x');
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(nine.data())), "123456789");
    EXPECT_EQ(nine[10], 'x');  // the rest of the field as it was
    std::vector<uint8_t> ten = Convert("\"0123456789\"", "STRING(10)", 11, &result, 'x');
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ten.data())), "0123456789");
    // Eleven characters and the zero would need 12 bytes. The text is dropped whole, not
    // shortened, and the call still answers 0, so the caller gets no sign of it from the result.
    std::vector<uint8_t> eleven = Convert("\"0123456789A\"", "STRING(10)", 11, &result, 'x');
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(eleven, std::vector<uint8_t>(11, 'x'));
    // A text too long for its member is dropped; the rest still converts.
    std::vector<uint8_t> data(56, 0);
    ASSERT_EQ(server.JsonToValue(R"({"text":"0123456789ab","d":7,"a":-2})", "ST_Data", 56, data.data()), 0u);
    EXPECT_EQ(data[28], 0);
    int32_t d = 0;
    std::memcpy(&d, data.data() + 40, 4);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(int8_t(data[0]), -2);
}

// A caller names the type and states its size, and both must agree with the table or the value
// stays as it was. The codes tell the two cases apart: 0x70C for a name that is not there, 0x717
// for a size that differs, here 4 bytes for a 2-byte INT.
TEST_F(JsonValues, TheTypeAndTheSizeMustBeTheTables)
{
    int16_t value = 3;
    EXPECT_EQ(server.JsonToValue("5", "T_Missing", 2, &value), 0x70Cu);
    EXPECT_EQ(server.JsonToValue("5", "INT", 4, &value), 0x717u);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(server.JsonToValue(nullptr, "INT", 2, &value), uint32_t(E_POINTER));
    CJsonTestServer empty;
    EXPECT_EQ(empty.JsonToValue("5", "INT", 2, &value), 0x70Cu);
}

TEST_F(JsonValues, AWorkingCopyForLargeValues)
{
    std::vector<uint8_t> data(56, 0);
    // Makes the next pool allocation fail, which here is the one for the working copy of the
    // 56-byte value. The failure is spent by that call; the later one gets its memory and reaches
    // the conversion.
    HcPlatform::Kernel::FailNthPoolAllocation(1);
    EXPECT_EQ(server.JsonToValue(R"({"a":1})", "ST_Data", 56, data.data()), 0x70Au);
    EXPECT_EQ(data[0], 0);
    // A failure after the first stores leaves the value as it was.
    EXPECT_EQ(server.JsonToValue(R"({"a":1,"d":1.5})", "ST_Data", 56, data.data()), 0x700u);
    // The 1 for a came before the refused 1.5 for the DINT d, but it went into the working copy,
    // which does not replace the value after a failure.
    EXPECT_EQ(data[0], 0);
}

TEST(JsonValueBounds, NoStoreReachesPastItsPlace)
{
    CJsonTestServer server;
    // A 9-byte structure whose last member claims 8 bytes from its last byte, and one whose
    // 1-byte member has the id of an 8-byte value.
    TypeSpec over = Struct("ST_Over", 9, {Member("b", "BYTE", 0, 1, 17), Member("d", "LREAL", 8, 8, 5)});
    TypeSpec wide = Struct("ST_Wide", 9, {Member("b", "BYTE", 0, 1, 17), Member("d", "T_Narrow", 8, 1, 5)});
    ASSERT_TRUE(server.Install(WriteTable({Symbol("MAIN.o", "ST_Over", 0, 9)},
                                          {over, wide, Alias("BYTE", "", 1, 17), Alias("LREAL", "", 8, 5),
                                           Alias("T_Narrow", "", 1, 5)})));
    // The value sits at guarded + 8 with 8 guard bytes before it and 15 behind. An 8-byte store
    // from its last byte would cover guarded[16] to guarded[23], still inside the array, so the
    // loop below finds it as changed bytes. Member b must stay as well, although its own store
    // would have fitted.
    uint8_t guarded[32];
    for (const char* type : {"ST_Over", "ST_Wide"})
    {
        std::memset(guarded, 0xEE, sizeof guarded);
        EXPECT_EQ(server.JsonToValue(R"({"b":1,"d":2.5})", type, 9, guarded + 8), 0x700u) << type;
        for (uint8_t byte : guarded)
            EXPECT_EQ(byte, 0xEE) << type;
    }
    // A bit member changes its bit; a wider bit field takes its value and keeps none.
    TypeSpec bits = Struct("ST_Bits", 2, {Member("b3", "BOOL", 11, 1, 33, 0x20), Member("w", "BYTE", 0, 4, 17, 0x20)});
    ASSERT_TRUE(server.Install(WriteTable({Symbol("MAIN.b", "ST_Bits", 0, 2)},
                                          {bits, Alias("BOOL", "", 1, 33), Alias("BYTE", "", 1, 17)})));
    uint8_t value[2] = {0x00, 0xF0};
    EXPECT_EQ(server.JsonToValue(R"({"b3":true,"w":5})", "ST_Bits", 2, value), 0u);
    EXPECT_EQ(value[0], 0x00);
    EXPECT_EQ(value[1], 0xF8);
    uint32_t length = 64;
    char text[64];
    ASSERT_EQ(server.GetValueJson("ST_Bits", 2, value, &length, text), 0u);
    EXPECT_JSON(R"({"b3":true,"w":null})", text);
}

// ---- Reading -------------------------------------------------------------------------------------

TEST_F(JsonValues, ReadingByTheDataTypeId)
{
    uint32_t zero = 0;
    EXPECT_EQ(Text("DT", &zero, 4), "\"1970-01-01T00:00:00\"");
    int64_t ns = 1500000000;
    EXPECT_EQ(Text("LDT", &ns, 8), "\"2000-01-01T00:00:01.5\"");
    int64_t fileTime = 116444736000000000;
    EXPECT_EQ(Text("FILETIME", &fileTime, 8), "\"1970-01-01T00:00:00\"");
    int64_t negative = -1;
    EXPECT_EQ(Text("FILETIME", &negative, 8), "null");  // no text for it
    // JSON has no form for NaN or the infinities, so they read as null; such a value cannot make a
    // round trip.
    float nan = std::nanf("");
    EXPECT_EQ(Text("REAL", &nan, 4), "null");
    double inf = INFINITY;
    EXPECT_EQ(Text("LREAL", &inf, 8), "null");
    // The REAL is widened to a double before it is written, so the digits show the value the float
    // really holds instead of 1.1.
    float tenth = 1.1f;
    EXPECT_EQ(Text("REAL", &tenth, 4), "1.100000023841858");
    const char full[11] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'X'};  // no zero in the field
    EXPECT_EQ(Text("STRING(10)", full, 11), "\"0123456789X\"");
    const uint8_t raw[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Text("T_Raw", raw, 6), "\"AQIDBAUG\"");
    uint8_t flag = 7;
    EXPECT_EQ(Text("BOOL", &flag, 1), "true");
    int16_t mode = 2;
    EXPECT_EQ(Text("E_Mode", &mode, 2), "2");
    const int32_t grid[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Text("ARRAY [1..2, 0..2] OF DINT", grid, 24), "[[1,2,3],[4,5,6]]");
}

TEST(JsonValueReading, IdZeroLongBase64AndTheTypeNamedBool)
{
    CJsonTestServer server;
    TypeSpec none = Alias("T_None", "", 4, 0);
    TypeSpec big = Alias("T_Big", "", 40, 65);
    TypeSpec flag = Alias("BOOL", "BYTE", 1, 33);  // a BOOL named after another type keeps its id
    TypeSpec holder = Struct("ST_Holder", 4, {Member("n", "T_None", 0, 4, 0)});
    SymbolSpec flagSymbol = Symbol("MAIN.flag", "BOOL", 48, 1);
    flagSymbol.dataType = 33;
    ASSERT_TRUE(server.Install(WriteTable({Symbol("MAIN.n", "T_None", 0, 4, 0x4040), Symbol("MAIN.big", "T_Big", 8, 40),
                                           flagSymbol, Symbol("MAIN.h", "ST_Holder", 52, 4)},
                                          {none, big, flag, holder, Alias("BYTE", "", 1, 17)})));
    uint8_t memory[64];
    // Each byte holds its own index, so an expected text can be worked out from the offset: MAIN.h
    // at 52 covers the bytes 52 to 55, the characters 4567, whose base64 is NDU2Nw==. MAIN.big
    // begins at 8, so its text begins with the bytes 8, 9 and 10 as CAkK.
    for (int i = 0; i < 64; ++i)
        memory[i] = uint8_t(i);
    memory[48] = 2;
    server.AddArea(0x4040, memory, sizeof memory);
    uint32_t length = 256;
    char text[256];
    ASSERT_EQ(server.GetValueJson("T_None", 4, memory, &length, text), 0u);
    EXPECT_STREQ(text, "null");
    // 40 bytes encode into 56 characters: more than the small buffer holds.
    length = sizeof text;
    ASSERT_EQ(server.GetValueJson("T_Big", 40, memory + 8, &length, text), 0u);
    EXPECT_STREQ(text, "\"CAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLw==\"");
    length = sizeof text;
    ASSERT_EQ(server.GetValueJson("BOOL", 1, memory + 48, &length, text), 0u);
    EXPECT_STREQ(text, "true");
    // The symbol service reads id 0 as base64; no memory for a long text gives null.
    EXPECT_JSON(R"({"symbol":"MAIN.h","value":{"n":"NDU2Nw=="}})", AskInPlace(server, R"({"symbol":"MAIN.h"})").json);
    EXPECT_JSON(R"({"symbol":"MAIN.flag","value":true})", AskInPlace(server, R"({"symbol":"MAIN.flag"})").json);
    EXPECT_JSON(R"({"symbol":"MAIN.big","value":"CAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLw=="})",
                AskInPlace(server, R"({"symbol":"MAIN.big"})").json);
}

TEST_F(JsonValues, TheWriterInterfaceResults)
{
    CNrpJsonWriter writer;
    int16_t value = 1;
    EXPECT_EQ(server.WriteValueJson(nullptr, "INT", 2, &value), 0x70Bu);
    EXPECT_EQ(server.WriteValueJson(&writer, "T_Missing", 2, &value), 0x70Cu);
    EXPECT_EQ(std::string(writer.Text()), "null");
    // The null written for the unknown type is already a complete document, and the writer takes
    // only one root value, so without the reset the next call could not write its own.
    writer.Reset();
    EXPECT_EQ(server.WriteValueJson(&writer, "INT", 4, &value), 0x717u);
    EXPECT_EQ(std::string(writer.Text()), "null");
    writer.Reset();
    EXPECT_EQ(server.WriteValueJson(&writer, "INT", 2, nullptr), 0u);
    EXPECT_EQ(std::string(writer.Text()), "null");
    // A member whose type the table does not hold.
    CJsonTestServer other;
    // The gap shows only when the members are walked: ST_S itself is found with the right size, so
    // the code is 0x706 and not 0x70C.
    ASSERT_TRUE(other.Install(WriteTable({Symbol("MAIN.s", "ST_S", 0, 4)},
                                         {Struct("ST_S", 4, {Member("m", "T_Gone", 0, 4, 3)})})));
    writer.Reset();
    int32_t s = 0;
    EXPECT_EQ(other.WriteValueJson(&writer, "ST_S", 4, &s), 0x706u);
    uint32_t length = 0;
    EXPECT_EQ(other.GetValueJson("ST_S", 4, &s, &length, nullptr), 0x706u);
}

TEST_F(JsonValues, GetValueJsonTakesTheTextAndItsZero)
{
    int16_t value = -123;  // "-123": 4 characters
    uint32_t length = 0;
    ASSERT_EQ(server.GetValueJson("INT", 2, &value, &length, nullptr), 0u);
    EXPECT_EQ(length, 5u);
    char text[8];
    std::memset(text, 'x', sizeof text);
    // One byte short: the four characters would fit but not the zero. The call leaves both the
    // buffer and the length as they were, so a caller must ask with a null buffer to learn the
    // size needed. The writer's own GetText differs in this and reports the length.
    length = 4;
    EXPECT_EQ(server.GetValueJson("INT", 2, &value, &length, text), 0x705u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(text[0], 'x');
    length = 5;
    EXPECT_EQ(server.GetValueJson("INT", 2, &value, &length, text), 0u);
    EXPECT_EQ(length, 5u);
    EXPECT_STREQ(text, "-123");
    EXPECT_EQ(server.GetValueJson("INT", 2, &value, nullptr, text), uint32_t(E_POINTER));
}

// ---- Round trips ----------------------------------------------------------------------------------

TEST_F(JsonValues, EveryValueComesBackBitForBit)
{
    struct Case
    {
        const char* type;
        std::vector<uint8_t> value;
    };
    auto concat = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Starts as zeros because the comparison covers all 56 bytes, including the gaps between
    // members at 4 to 7, 39 and 44 to 47. The text does not carry the gaps, and the buffer for the
    // way back starts as zeros too.
    std::vector<uint8_t> data(56, 0);
    {
        const int16_t a = -7, mode = 3;
        const double x = -1.5e10, y = 0.1;
        const int16_t pair[2] = {32767, -32768};
        const int32_t d = -2147483647 - 1;
        std::memcpy(data.data(), &a, 2);
        std::memcpy(data.data() + 2, &mode, 2);
        std::memcpy(data.data() + 8, &x, 8);
        std::memcpy(data.data() + 16, &y, 8);
        std::memcpy(data.data() + 24, pair, 4);
        std::memcpy(data.data() + 28, "0123456789", 11);  // a STRING at its size limit
        std::memcpy(data.data() + 40, &d, 4);
        const uint64_t pointer = 0x0000123456789ABCull;
        std::memcpy(data.data() + 48, &pointer, 8);
    }
    // Several rows hold values that a loose text form would lose: -0.0 differs from 0.0 only in
    // its sign bit, 133000000000000005 needs the 100 ns digit, and an LDT of -1 lies one
    // nanosecond before 2000. Comparing bytes finds a loss that == on the numbers can miss, as
    // with the two zeros. The short string has zeros behind its text, since bytes after the first
    // zero do not get into the text.
    const Case cases[] = {
        {"BOOL", {1}},
        {"BYTE", {0xFE}},
        {"SINT", {0x80}},
        {"INT", Bytes<int16_t>(-12345)},
        {"UINT", Bytes<uint16_t>(65535)},
        {"DINT", Bytes<int32_t>(INT32_MIN)},
        {"UDINT", Bytes<uint32_t>(4000000000u)},
        {"REAL", Bytes<float>(1.1f)},
        {"REAL", Bytes<float>(-3.4028235e38f)},
        {"LREAL", Bytes<double>(123.456)},
        {"LREAL", Bytes<double>(-2.5e-5)},
        {"LINT", Bytes<int64_t>(INT64_MIN)},
        {"ULINT", Bytes<uint64_t>(~0ull)},
        {"STRING(10)", concat({{'a', 'b', 'c', 0}, std::vector<uint8_t>(7, 0)})},
        {"STRING(10)", concat({{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0}})},
        {"DT", Bytes<uint32_t>(1714566600)},
        {"LDT", Bytes<int64_t>(768123456789012345)},
        {"LDT", Bytes<int64_t>(-1)},
        {"FILETIME", Bytes<int64_t>(133000000000000005)},
        {"E_Mode", Bytes<int16_t>(2)},
        {"T_Raw", {0, 0xFF, 0x80, 1, 2, 3}},
        {"ST_Point", concat({Bytes<double>(1.25), Bytes<double>(-0.0)})},
        {"ARRAY [0..1] OF INT", concat({Bytes<int16_t>(1), Bytes<int16_t>(-1)})},
        {"ARRAY [0..3] OF BYTE", {9, 8, 7, 6}},
        {"ARRAY [1..2, 0..2] OF DINT", concat({Bytes<int32_t>(1), Bytes<int32_t>(2), Bytes<int32_t>(3),
                                               Bytes<int32_t>(4), Bytes<int32_t>(5), Bytes<int32_t>(6)})},
        {"ARRAY [0..1] OF ST_Point",
         concat({Bytes<double>(1), Bytes<double>(2), Bytes<double>(3), Bytes<double>(4)})},
        {"ST_Data", data},
    };
    for (const Case& c : cases)
    {
        uint32_t result = 0;
        const std::string text = Text(c.type, c.value.data(), uint32_t(c.value.size()), &result);
        ASSERT_EQ(result, 0u) << c.type;
        std::vector<uint8_t> back(c.value.size(), 0);
        EXPECT_EQ(server.JsonToValue(text.c_str(), c.type, uint32_t(back.size()), back.data()), 0u)
            << c.type << " " << text;
        EXPECT_EQ(back, c.value) << c.type << " " << text;
        // The symbol service reads the same text for a variable of the type.
    }
}

TEST_F(JsonValues, TheServiceReadsAndWritesTheSameTexts)
{
    server.AddArea(PROGRAM_GROUP, program.memory, sizeof program.memory);
    const struct
    {
        const char* symbol;
        const char* type;
        uint32_t offset;
        uint32_t size;
    } variables[] = {
        {"Prog.counter", "INT", 0, 2},   {"Prog.mode", "E_Mode", 2, 2},     {"Prog.flag", "BOOL", 4, 1},
        {"Prog.sint", "SINT", 5, 1},     {"Prog.uint", "UINT", 6, 2},       {"Prog.dint", "DINT", 8, 4},
        {"Prog.udint", "UDINT", 12, 4},  {"Prog.real", "REAL", 16, 4},      {"Prog.lreal", "LREAL", 24, 8},
        {"Prog.lint", "LINT", 32, 8},    {"Prog.ulint", "ULINT", 40, 8},    {"Prog.byte", "BYTE", 48, 1},
        {"Prog.text", "STRING(10)", 49, 11}, {"Prog.when", "DT", 60, 4},    {"Prog.stamp", "LDT", 64, 8},
        {"Prog.ft", "FILETIME", 72, 8},  {"Prog.pt", "ST_Point", 80, 16},   {"Prog.pair", "ARRAY [0..1] OF INT", 96, 4},
        {"Prog.bytes", "ARRAY [0..3] OF BYTE", 100, 4}, {"Prog.grid", "ARRAY [1..2, 0..2] OF DINT", 104, 24},
        {"Prog.points", "ARRAY [0..1] OF ST_Point", 192, 32}, {"Prog.raw", "T_Raw", 224, 6},
    };
    // Gives neighbouring bytes different values, so that a wrong offset or width shows. Some
    // variables whose text could not restore an arbitrary pattern are overwritten below.
    for (uint32_t i = 0; i < sizeof program.memory; ++i)
        program.memory[i] = uint8_t(i * 37 + 11);
    // The pattern leaves 4 * 37 + 11 = 159 here, which would read as true and come back as 1, and
    // the byte comparison would fail.
    program.memory[4] = 1;
    program.Set<int16_t>(2, 7);
    // Five letters, five zeros and the literal's own zero make the 11 bytes of the field. Leftover
    // pattern after the zero would be lost on the way through the text.
    std::memcpy(program.memory + 49, "hello\0\0\0\0\0", 11);
    program.Set<int64_t>(64, 768123456789012345);
    program.Set<int64_t>(72, 133000000000000005);
    const double lreal = 2.5, x = -4.75, y = 1e20;
    const float real = 0.5f;
    std::memcpy(program.memory + 24, &lreal, 8);
    std::memcpy(program.memory + 16, &real, 4);
    std::memcpy(program.memory + 80, &x, 8);
    std::memcpy(program.memory + 88, &y, 8);
    for (uint32_t k = 0; k < 4; ++k)
    {
        const double v = 0.5 * k;
        std::memcpy(program.memory + 192 + 8 * k, &v, 8);
    }
    for (const auto& v : variables)
    {
        const std::string text = Text(v.type, program.memory + v.offset, v.size);
        JsonReply reply = AskInPlace(server, std::string("{\"symbol\":\"") + v.symbol + "\"}");
        ASSERT_EQ(reply.result, 0u) << v.symbol;
        EXPECT_JSON(std::string("{\"symbol\":\"") + v.symbol + "\",\"value\":" + text + "}", reply.json) << v.symbol;
        // Written back through the service: the same bytes.
        const std::vector<uint8_t> before(program.memory + v.offset, program.memory + v.offset + v.size);
        // With the old bytes cleared, the comparison below cannot pass on what was there before;
        // the service has to store the value from its text.
        std::memset(program.memory + v.offset, 0, v.size);
        reply = AskInPlace(server, std::string("{\"symbol\":\"") + v.symbol + "\",\"value\":" + text + "}");
        ASSERT_EQ(reply.result, 0u) << v.symbol;
        EXPECT_EQ(std::vector<uint8_t>(program.memory + v.offset, program.memory + v.offset + v.size), before)
            << v.symbol << " " << text;
    }
}
}  // namespace
