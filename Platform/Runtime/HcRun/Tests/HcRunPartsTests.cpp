// hcrun's own parts: result-code names, the CSV signal format and parameter values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "HcRunClasses.h"
#include "HcRunCodes.h"
#include "HcRunCsv.h"

using namespace HcRun;

namespace
{
TEST(HcRunCodes, CodesAreShownWithTheirNames)
{
    EXPECT_EQ(ResultText(FTR_E_TIME_CONSTANT), "0xA5322003 FTR_E_TIME_CONSTANT");
    EXPECT_EQ(ResultText(HC_E_NRP_INVALID_CLASS_ID), "0x9811071C HC_E_NRP_INVALID_CLASS_ID");
    EXPECT_EQ(ResultText(E_NOTIMPL), "0x80004001 E_NOTIMPL");
    EXPECT_EQ(ResultText(static_cast<HRESULT>(0x12345678)), "0x12345678");
    // A parameter list folds the failing record's number into a device-protocol code.
    EXPECT_EQ(ResultText(static_cast<HRESULT>(0x98113705u)), "0x98113705 HC_E_NRP_SIZE (record 3)");
    EXPECT_EQ(FoldedRecordNumber(static_cast<HRESULT>(0x98113705u)), 3u);
    EXPECT_EQ(FoldedRecordNumber(FTR_E_GAIN), 0u);
    EXPECT_EQ(FoldedRecordNumber(HC_E_NRP_SIZE), 0u);
}

TEST(HcRunCsv, RowsOfNumbersWithAnOptionalHeader)
{
    CSignal signal;
    std::string error;
    ASSERT_TRUE(ParseCsv("a, b\n1, 2.5\r\n\n-3,4e-3\n", signal, error)) << error;
    EXPECT_EQ(signal.header, "a, b");
    ASSERT_EQ(signal.rows.size(), 2u);
    EXPECT_EQ(signal.Channels(), 2u);
    EXPECT_EQ(signal.rows[1][0], -3.0);
    EXPECT_EQ(signal.rows[1][1], 4e-3);

    ASSERT_TRUE(ParseCsv("0.5\n1\n", signal, error));
    EXPECT_TRUE(signal.header.empty());
    EXPECT_EQ(FormatCsv(signal), "0.5\n1\n");
}

TEST(HcRunCsv, MalformedTablesNameTheirLine)
{
    struct Row
    {
        const char* text;
        const char* message;
    };
    const Row rows[] = {
        {"x\n1\ny\n", "line 3: not a row of numbers: 'y'"},
        {"1,2\n3\n", "line 2: 1 columns, the rows before have 2"},
        {"1,2\n1,,2\n", "line 2: not a row of numbers: '1,,2'"},
        {"a\n", "no samples"},
        {"", "no samples"},
        {"a,b\n1\n", "the header names 2 columns, the rows have 1"},
        {"1\n2x\n", "line 2: not a row of numbers: '2x'"},
    };
    for (const Row& row : rows)
    {
        CSignal signal;
        std::string error;
        EXPECT_FALSE(ParseCsv(row.text, signal, error)) << row.text;
        EXPECT_EQ(error, row.message);
    }
}

TEST(HcRunCsv, NumbersAreWrittenShortestAndReadBackExactly)
{
    const double values[] = {0.1, 1.0 / 3.0, -2.5e-300, 1e22, 0.0, 0.006366, std::nextafter(1.0, 2.0)};
    for (double value : values)
    {
        double back = 0.0;
        ASSERT_TRUE(ParseNumber(FormatNumber(value), back));
        EXPECT_EQ(back, value) << FormatNumber(value);
    }
    EXPECT_EQ(FormatNumber(0.1), "0.1");
    EXPECT_EQ(FormatNumber(0.006366), "0.006366");
    double value = 0.0;
    EXPECT_FALSE(ParseNumber("1.5 ", value));
    EXPECT_FALSE(ParseNumber("", value));
    EXPECT_FALSE(ParseNumber("1e999", value));
}

TEST(HcRunValues, TheParametersSizeDecidesTheType)
{
    struct Row
    {
        const char* text;
        uint32_t size;
        bool accepted;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"true", 1, true, {1}},
        {"FALSE", 1, true, {0}},
        {"1", 1, true, {1}},
        {"255", 1, true, {255}},
        {"256", 1, false, {}},
        {"yes", 1, false, {}},
        {"-2", 2, true, {0xFE, 0xFF}},
        {"40000", 2, false, {}},
        {"0x10", 4, true, {0x10, 0, 0, 0}},
        {"4294967295", 4, true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"-1", 4, false, {}},
        {"1.5", 4, false, {}},
        {"3", 3, false, {}},
    };
    for (const Row& row : rows)
    {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_EQ(EncodeValue(row.text, row.size, bytes, error), row.accepted) << row.text << " size " << row.size;
        if (row.accepted)
            EXPECT_EQ(bytes, row.bytes) << row.text;
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(HcRunValues, ArraysOfDoublesTakeAsManyValuesAsGiven)
{
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodeValue("1,2,-0.5", 8, bytes, error));
    ASSERT_EQ(bytes.size(), 24u);
    double values[3];
    std::memcpy(values, bytes.data(), 24);
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(values[2], -0.5);
    EXPECT_EQ(DecodeValue(bytes.data(), 24), "1,2,-0.5");
    EXPECT_FALSE(EncodeValue("1,,2", 16, bytes, error));
    EXPECT_EQ(error, "'' is not a number");
    ASSERT_TRUE(EncodeValue("7", 0, bytes, error));
    EXPECT_EQ(bytes.size(), 8u);

    const uint8_t word[2] = {0xFF, 0xFF};
    EXPECT_EQ(DecodeValue(word, 2), "-1");
    const uint8_t odd[3] = {0xAB, 0x01, 0x20};
    EXPECT_EQ(DecodeValue(odd, 3), "AB0120");
}

TEST(HcRunValues, CommonParametersAreKnownByNameInAnyCase)
{
    CParameter parameter{};
    EXPECT_TRUE(FindParameter("PT1", "oversamples", parameter));
    EXPECT_STREQ(parameter.name, "Oversamples");
    EXPECT_EQ(parameter.pid, 0x05320041u);
    EXPECT_TRUE(FindParameter("Unknown", "CallerOid", parameter));
    EXPECT_EQ(parameter.pid, 0x03002060u);
    EXPECT_FALSE(FindParameter("PT1", "Oversample", parameter));
}

}  // namespace
