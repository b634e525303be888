// Base64 and hex codecs: RFC 4648 vectors, buffer limits with a guard byte behind the buffer,
// and the character classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OsCodec.h"

namespace
{
// Fills the usable bytes as well, so a test can also see that a call wrote nothing at all.
constexpr char kGuard = '#';

// A buffer of `length` bytes with guard bytes behind it.
struct CGuardedBuffer
{
    // The 8 extra bytes let a short overrun land in memory the test owns, and they give Data() a
    // real address even for a length of 0.
    explicit CGuardedBuffer(size_t length) : bytes(length + 8, kGuard), length(length) {}
    char* Data() { return bytes.data(); }
    bool GuardIntact() const
    {
        for (size_t i = length; i < bytes.size(); ++i)
            if (bytes[i] != kGuard)
                return false;
        return true;
    }
    std::vector<char> bytes;
    size_t length;
};

// One input with its Base64 text in both forms. The tests measure data with strlen, so it must not
// contain a zero byte.
struct Vector
{
    const char* data;
    const char* padded;
    const char* unpadded;
};

// RFC 4648, section 10.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

// Takes each vector through sizing, encoding, decoding, counting and validation, with and without
// padding. The decoder has no padding parameter, so both forms must give the same bytes.
TEST(Base64, RfcVectorsBothWays)
{
    for (const Vector& row : kVectors)
    {
        size_t length = std::strlen(row.data);
        for (bool noPadding : {false, true})
        {
            std::string expected = noPadding ? row.unpadded : row.padded;
            EXPECT_EQ(Base64EncodedSize(length, noPadding), expected.size() + 1) << row.data;
            EXPECT_EQ(Base64EncodedSizeOfText(row.data, noPadding), expected.size() + 1) << row.data;
            // Has exactly the size that Base64EncodedSize answers, so a single character too many
            // changes the guard.
            CGuardedBuffer text(expected.size() + 1);
            EXPECT_EQ(Base64Encode(row.data, length, text.Data(), text.length, noPadding, false), expected.size());
            EXPECT_STREQ(text.Data(), expected.c_str());
            EXPECT_TRUE(text.GuardIntact());

            // One byte more than the data, because the decoder adds its zero only when there is
            // room left.
            CGuardedBuffer bytes(length + 1);
            EXPECT_EQ(Base64Decode(expected.c_str(), bytes.Data(), bytes.length, false), length) << expected;
            EXPECT_EQ(std::string(bytes.Data(), length), row.data);
            EXPECT_EQ(bytes.Data()[length], 0);  // room for the zero behind the data
            EXPECT_TRUE(bytes.GuardIntact());
            // The null buffer makes the call count only, and the buffer length of 0 must not
            // matter then.
            EXPECT_EQ(Base64Decode(expected.c_str(), nullptr, 0, false), length);
            EXPECT_TRUE(Base64IsValid(expected.c_str(), false));
        }
    }
}

TEST(Base64, UrlSafeAlphabet)
{
    // These 16 bits split into 111110, 111111 and 1111 filled up with 00, which are 62, 63 and 60.
    // The first two are the values on which the alphabets differ; 60 is '8' in both.
    const unsigned char bytes[] = {0xFB, 0xFF};
    char text[8];
    EXPECT_EQ(Base64Encode(bytes, 2, text, sizeof text, false, false), 4u);
    EXPECT_STREQ(text, "+/8=");
    EXPECT_EQ(Base64Encode(bytes, 2, text, sizeof text, true, true), 3u);
    EXPECT_STREQ(text, "-_8");
    unsigned char back[4] = {};
    EXPECT_EQ(Base64Decode("-_8", back, sizeof back, true), 2u);
    EXPECT_EQ(back[0], 0xFB);
    EXPECT_EQ(back[1], 0xFF);
    // Each alphabet stops at the other's two characters.
    EXPECT_EQ(Base64Decode("YW+J", nullptr, 0, true), 1u);
    // Only "YW" is read before the foreign character, and two characters give one byte.
    EXPECT_EQ(Base64Decode("YW-J", nullptr, 0, false), 1u);
    EXPECT_EQ(Base64Decode("YW_J", nullptr, 0, false), 1u);
    EXPECT_EQ(Base64Decode("YW/J", nullptr, 0, true), 1u);
}

TEST(Base64, SizesWithoutWrapping)
{
    // Each row holds the byte count, the size with padding and the size without, terminator
    // included.
    const uint64_t rows[][3] = {{0, 1, 1}, {1, 5, 3}, {2, 5, 4}, {3, 5, 5}, {4, 9, 7}, {5, 9, 8}, {6, 9, 9}};
    for (const auto& row : rows)
    {
        EXPECT_EQ(Base64EncodedSize(row[0], false), row[1]) << row[0];
        EXPECT_EQ(Base64EncodedSize(row[0], true), row[2]) << row[0];
    }
    // UINT64_MAX / 3 groups are far above the limit of (UINT64_MAX - 5) / 4.
    EXPECT_EQ(Base64EncodedSize(UINT64_MAX, false), 0u);
    // This count makes UINT64_MAX / 4 groups, just one above the limit, and is refused even
    // without padding.
    EXPECT_EQ(Base64EncodedSize(UINT64_MAX / 4 * 3, true), 0u);
    // The largest accepted number of full groups, which must still give an exact size.
    EXPECT_EQ(Base64EncodedSize((UINT64_MAX - 5) / 4 * 3, false), (UINT64_MAX - 5) / 4 * 4 + 1);
    EXPECT_EQ(Base64EncodedSizeOfText(nullptr, false), 0u);
}

TEST(Base64, EncodeNeedsRoomForTheTerminator)
{
    // "abc" is "YWJj": 4 characters and the zero.
    struct Row
    {
        size_t length;
        uint64_t answer;
    };
    // With a length of 4 all characters fit but the terminator does not, so the answer is 0. From
    // 5 on the call succeeds, and a larger buffer does not change the answer.
    const Row rows[] = {{0, 0}, {1, 0}, {3, 0}, {4, 0}, {5, 4}, {6, 4}};
    for (const Row& row : rows)
    {
        CGuardedBuffer text(row.length);
        EXPECT_EQ(Base64Encode("abc", 3, text.Data(), row.length, false, false), row.answer) << row.length;
        EXPECT_TRUE(text.GuardIntact()) << row.length;
    }
    CGuardedBuffer empty(0);
    EXPECT_EQ(Base64Encode("", 0, empty.Data(), 0, false, false), 0u);
    EXPECT_EQ(empty.Data()[0], kGuard);  // nothing written into no room
    // Encoding nothing into one byte also answers 0, but it succeeds: the terminator in the buffer
    // is what tells it from a refusal.
    CGuardedBuffer one(1);
    EXPECT_EQ(Base64Encode("", 0, one.Data(), 1, false, false), 0u);
    EXPECT_EQ(one.Data()[0], '\0');
    EXPECT_EQ(Base64Encode(nullptr, 1, one.Data(), 1, false, false), 0u);
    EXPECT_EQ(Base64Encode("abc", 3, nullptr, 8, false, false), 0u);
}

TEST(Base64, DecodeStopsWhereTheBufferEnds)
{
    struct Row
    {
        size_t length;
        uint64_t answer;
        bool terminated;
    };
    // With 2 bytes the third one finds no room and the whole answer becomes 0, although two bytes
    // were written. With 3 the data fits without a zero behind it, and only 4 leaves room for that
    // zero.
    const Row rows[] = {{0, 0, false}, {2, 0, false}, {3, 3, false}, {4, 3, true}};
    for (const Row& row : rows)
    {
        CGuardedBuffer bytes(row.length);
        EXPECT_EQ(Base64Decode("YWJj", bytes.Data(), row.length, false), row.answer) << row.length;
        EXPECT_TRUE(bytes.GuardIntact()) << row.length;
        if (row.answer != 0)
        {
            EXPECT_EQ(std::string(bytes.Data(), 3), "abc");
        }
        if (row.terminated)
        {
            EXPECT_EQ(bytes.Data()[3], '\0');
        }
    }
    // An empty text must not bring a terminator into a buffer of length 0.
    CGuardedBuffer empty(0);
    EXPECT_EQ(Base64Decode("", empty.Data(), 0, false), 0u);
    EXPECT_TRUE(empty.GuardIntact());
    EXPECT_EQ(Base64Decode(nullptr, nullptr, 0, false), 0u);
}

TEST(Base64, DecodeStopsAtPaddingOrAForeignCharacter)
{
    struct Row
    {
        const char* text;
        const char* bytes;
    };
    const Row rows[] = {
        {"YWI=", "ab"},
        {"YWI=YWJj", "ab"},  // nothing after the first '='
        {"YWJjZA", "abcd"},  // missing padding is fine
        {"YWJjZ", "abc"},    // a single final character gives nothing
        {"YW Jj", "a"},
        {"YW.Jj", "a"},
        {"Y", ""},
        {"=", ""},
        {"\xC3\xA9YWJj", ""},
    };
    for (const Row& row : rows)
    {
        // Starts zeroed and is larger than any result here, so the decoded bytes can be compared
        // as a terminated text.
        char bytes[16] = {};
        EXPECT_EQ(Base64Decode(row.text, bytes, sizeof bytes, false), std::strlen(row.bytes)) << row.text;
        EXPECT_STREQ(bytes, row.bytes) << row.text;
    }
}

TEST(Base64, CharacterValues)
{
    struct Row
    {
        char c;
        uint32_t standard;
        uint32_t urlSafe;
    };
    // Columns are the character, its value in the standard alphabet and its value in the URL-safe
    // one. '+' has code 43, so it is 62 in the first and 43 + 4 = 47 in the second; '_' lies above
    // '9' and gives 64 where it is foreign.
    const Row rows[] = {
        {'A', 0, 0},     {'Z', 25, 25},   {'a', 26, 26},    {'z', 51, 51}, {'0', 52, 52},  {'9', 61, 61},
        {'+', 62, 47},   {'/', 63, 51},   {'-', 49, 62},    {'_', 64, 63}, {'=', 64, 64},  {'~', 64, 64},
        {' ', 36, 36},   {'.', 50, 50},   {'\0', 4, 4},     {'\x7F', 64, 64}, {static_cast<char>(0x80), 64, 64},
        {static_cast<char>(0xFF), 64, 64},
    };
    // Characters below '0' outside the alphabet come out as their code plus 4.
    for (const Row& row : rows)
    {
        EXPECT_EQ(Base64CharValue(row.c, false), row.standard) << int(row.c);
        EXPECT_EQ(Base64CharValue(row.c, true), row.urlSafe) << int(row.c);
    }
}

TEST(Base64, Validity)
{
    struct Row
    {
        const char* text;
        bool valid;
    };
    // The count of '=' is free, so "Y===" and "====" are valid, but anything behind the padding,
    // even a line feed, is not.
    const Row rows[] = {{"", true},      {"YQ==", true},  {"YQ", true},   {"Y===", true}, {"====", true},
                        {"YQ=a", false}, {"Y Q", false},  {"YQ==\n", false}, {"YW-J", false}, {"\xC3\xA9", false}};
    for (const Row& row : rows)
        EXPECT_EQ(Base64IsValid(row.text, false), row.valid) << row.text;
    EXPECT_TRUE(Base64IsValid("-_8", true));
    EXPECT_FALSE(Base64IsValid("+/8=", true));
    EXPECT_FALSE(Base64IsValid(nullptr, false));
}

TEST(Hex, EncodeNeedsTwoDigitsPerByteAndTheTerminator)
{
    const unsigned char bytes[] = {0x0A, 0xBC, 0xFF};
    // Three bytes need 6 digits and the terminator; a length of 6 would hold the digits alone and
    // is refused.
    for (size_t length : {0, 5, 6})
    {
        CGuardedBuffer text(length);
        EXPECT_EQ(HexEncode(bytes, 3, text.Data(), length), 0u) << length;
        EXPECT_TRUE(text.GuardIntact());
    }
    CGuardedBuffer text(7);
    EXPECT_EQ(HexEncode(bytes, 3, text.Data(), 7), 6u);
    EXPECT_STREQ(text.Data(), "0abcff");
    EXPECT_TRUE(text.GuardIntact());
    // As with Base64, the answer for no bytes is 0 with or without room, and only the stored
    // terminator shows the success.
    CGuardedBuffer empty(1);
    EXPECT_EQ(HexEncode(bytes, 0, empty.Data(), 1), 0u);
    EXPECT_EQ(empty.Data()[0], '\0');
    EXPECT_EQ(HexEncode(bytes, 0, empty.Data(), 0), 0u);
    // 2 x length would wrap.
    EXPECT_EQ(HexEncode(bytes, uint64_t{1} << 63, text.Data(), UINT64_MAX), 0u);
    EXPECT_EQ(HexEncode(nullptr, 1, text.Data(), 7), 0u);
}

TEST(Hex, Decode)
{
    struct Row
    {
        const char* text;
        size_t buffer;
        uint64_t answer;
        std::vector<unsigned char> bytes;  // as written, also on a failure
    };
    // In "0g" the bad digit is in the first pair, so nothing is written, while "41zz" fails on its
    // second pair after 0x41 is stored.
    const Row rows[] = {
        {"0A", 1, 1, {0x0A}},
        {"0a", 1, 1, {0x0A}},
        {"fF00", 2, 2, {0xFF, 0x00}},
        {"abc", 8, 0, {}},     // odd length
        {"0g", 8, 0, {}},
        {"41zz", 8, 0, {0x41}},  // the bytes before the bad digit stay
        {"4142", 1, 0, {}},    // buffer shorter than length / 2
        {"", 0, 0, {}},
    };
    for (const Row& row : rows)
    {
        CGuardedBuffer bytes(row.buffer);
        EXPECT_EQ(HexDecode(row.text, bytes.Data(), row.buffer), row.answer) << row.text;
        for (size_t i = 0; i < row.bytes.size(); ++i)
            EXPECT_EQ(static_cast<unsigned char>(bytes.Data()[i]), row.bytes[i]) << row.text << " " << i;
        // A row without expected bytes must leave the buffer as it was, so its first byte still
        // has the fill value.
        if (row.bytes.empty() && row.buffer > 0)
        {
            EXPECT_EQ(bytes.Data()[0], kGuard) << row.text;
        }
        EXPECT_TRUE(bytes.GuardIntact()) << row.text;
    }
    char buffer[4];
    EXPECT_EQ(HexDecode(nullptr, buffer, 4), 0u);
    EXPECT_EQ(HexDecode("00", nullptr, 4), 0u);
}

TEST(Hex, ValidityAndDecodedSize)
{
    EXPECT_TRUE(HexIsValid(""));
    EXPECT_TRUE(HexIsValid("0aF9"));
    EXPECT_FALSE(HexIsValid("0aF"));
    // A "0x" prefix is not skipped: 'x' counts as a bad digit.
    EXPECT_FALSE(HexIsValid("0x"));
    EXPECT_FALSE(HexIsValid("\xC3\xA9"));
    EXPECT_FALSE(HexIsValid(nullptr));
    // The size is half the length rounded down, so an odd text still gets an answer here.
    EXPECT_EQ(HexDecodedSize("abcde"), 2u);
    EXPECT_EQ(HexDecodedSize(""), 0u);
    EXPECT_EQ(HexDecodedSize(nullptr), 0u);
}
}  // namespace
