// Network ids, port addresses, port records and port names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "OvmAddr.h"

namespace
{
// These tests call free functions that parse, resolve, compare and hash network ids, and others
// that fill addresses, port records and port names. Id builds an input, Text turns a result back
// into dotted numbers, and the result is compared as text, as fields or as raw bytes copied out
// with memcpy. Tables of rows carry most of the edge cases, with the input printed on failure.
// Buffers are often filled with a marker before the call, so that a byte the function skipped or
// wrote by mistake shows up. The tests share no state and can run in any order.
OvmNetId Id(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5)
{
    return OvmNetId{{b0, b1, b2, b3, b4, b5}};
}

std::string Text(const OvmNetId& id)
{
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += (i != 0 ? "." : "") + std::to_string(id.b[i]);
    return text;
}

// The local id's first four bytes as the router keeps them: one u32 in memory order.
uint32_t FirstFour(const OvmNetId& id)
{
    uint32_t word;
    std::memcpy(&word, id.b, sizeof word);
    return word;
}

// One text with the id it must parse to, written as Text prints it, and whether that parsed id
// counts as relative.
struct ParseCase
{
    const char* text;
    const char* id;
    bool relative;
};

// A text that fails to parse gives the zero id as a whole, never the numbers read before the
// failure: 1.2.3.4.5 does not leave 1.2.3.4.5.0. The two bracketed rows that parse differ in
// relative because 0.0.0.0.1.1 has both last bytes set while 0.0.0.0.0.1 has a zero in byte 4.
const ParseCase kParseCases[] = {
    {"5.23.116.40.1.1", "5.23.116.40.1.1", false},
    {"127.0.0.1.1.1", "127.0.0.1.1.1", false},
    {"300.1.1.1.1.1", "44.1.1.1.1.1", false},       // the low 8 bits of each number
    {"-1.0.0.0.0.1", "255.0.0.0.0.1", false},
    {"4294967297.0.0.0.0.1", "1.0.0.0.0.1", false},  // a number past 32 bits wraps
    {"1.2.3.4.5.6:851", "1.2.3.4.5.6", false},      // text after the sixth number is ignored
    {" 1.2.\t3.4.5.6", "1.2.3.4.5.6", false},        // a number may follow white space
    {"1 .2.3.4.5.6", "0.0.0.0.0.0", false},          // a dot may not
    {"+1.2.3.4.5.6", "1.2.3.4.5.6", false},
    {"[10.1.2.3].1.1", "0.0.0.0.1.1", true},         // the bracketed part is read and dropped
    {"[1.2.3.4].0.1", "0.0.0.0.0.1", false},
    {"[1.2.3.4].7", "0.0.0.0.0.0", false},
    {"1.2.3.4.5", "0.0.0.0.0.0", false},
    {"1.2.3.4.5.", "0.0.0.0.0.0", false},
    {"1.2.3.4.5.-", "0.0.0.0.0.0", false},
    {"", "0.0.0.0.0.0", false},
    {"a.b", "0.0.0.0.0.0", false},
    {"1..2.3.4.5", "0.0.0.0.0.0", false},
};

// Widens one char to one char16_t, which is correct for these rows because their texts are plain
// ASCII.
std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

TEST(OvmNetIdParse, NarrowAndWideTextsGiveTheSameIds)
{
    for (const ParseCase& row : kParseCases)
    {
        // Starting from nines makes a byte that the parser leaves unwritten visible, above all in
        // the rows that expect zeros.
        OvmNetId narrow = Id(9, 9, 9, 9, 9, 9);
        OvmNetIdParse(&narrow, row.text);
        EXPECT_EQ(Text(narrow), row.id) << row.text;
        EXPECT_EQ(OvmNetIdIsRelative(&narrow), row.relative) << row.text;

        OvmNetId wide = Id(9, 9, 9, 9, 9, 9);
        // The temporary wide string lives until the end of this statement, so its pointer stays
        // valid for the whole call.
        OvmNetIdParse(&wide, Wide(row.text).c_str());
        EXPECT_EQ(Text(wide), row.id) << "wide " << row.text;
    }
}

TEST(OvmNetIdParse, NullTextGivesTheZeroIdAndNullIdIsLeftAlone)
{
    OvmNetId id = Id(1, 2, 3, 4, 5, 6);
    // The cast selects the narrow overload; a bare nullptr would fit the narrow and the wide one
    // equally and not compile.
    OvmNetIdParse(&id, static_cast<const char*>(nullptr));
    EXPECT_EQ(Text(id), "0.0.0.0.0.0");
    id = Id(1, 2, 3, 4, 5, 6);
    OvmNetIdParse(&id, static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(Text(id), "0.0.0.0.0.0");
    // There is no result to compare with a null id; returning without a crash is the whole check.
    OvmNetIdParse(nullptr, "1.2.3.4.5.6");
    OvmNetIdParse(nullptr, u"1.2.3.4.5.6");
}

TEST(OvmNetId, RelativeIdsResolveAgainstTheLocalId)
{
    OvmNetId local = Id(5, 23, 116, 40, 1, 1);
    // Resolving takes just these four bytes of the local id, so its last two, 1.1 here, can never
    // reach a result.
    uint32_t firstFour = FirstFour(local);

    OvmNetId id;
    OvmNetIdParse(&id, "[10.1.2.3].1.1");
    OvmNetId copy = Id(0, 0, 0, 0, 0, 0);
    OvmNetIdResolved(&id, &copy, &firstFour);
    EXPECT_EQ(Text(copy), "5.23.116.40.1.1");
    EXPECT_EQ(Text(id), "0.0.0.0.1.1");  // Resolved leaves the id
    OvmNetIdResolve(&id, &firstFour);
    EXPECT_EQ(Text(id), "5.23.116.40.1.1");

    struct Row
    {
        OvmNetId id;
        bool relative;
        bool lastBytes;
        const char* resolved;
    };
    // An id is relative when its first four bytes are zero and both last bytes are nonzero, and
    // nothing else is changed by resolving. Thus 0.0.0.0.3.4 becomes 5.23.116.40.3.4, while
    // 0.0.0.1.3.4 has its last bytes but stays as it is because byte 3 is set.
    const Row rows[] = {
        {Id(0, 0, 0, 0, 3, 4), true, true, "5.23.116.40.3.4"},
        {Id(0, 0, 0, 0, 0, 1), false, false, "0.0.0.0.0.1"},
        {Id(0, 0, 0, 0, 1, 0), false, false, "0.0.0.0.1.0"},
        {Id(0, 0, 0, 1, 3, 4), false, true, "0.0.0.1.3.4"},
        {Id(10, 1, 2, 3, 1, 1), false, true, "10.1.2.3.1.1"},
        {Id(0, 0, 0, 0, 0, 0), false, false, "0.0.0.0.0.0"},
    };
    for (const Row& row : rows)
    {
        // Resolve works in place, so it gets a copy and the row keeps the original id.
        OvmNetId resolved = row.id;
        EXPECT_EQ(OvmNetIdIsRelative(&row.id), row.relative) << Text(row.id);
        EXPECT_EQ(OvmNetIdHasLastBytes(&row.id), row.lastBytes) << Text(row.id);
        OvmNetIdResolve(&resolved, &firstFour);
        EXPECT_EQ(Text(resolved), row.resolved);
    }
}

TEST(OvmNetId, ComparisonsTakeTheBytesUnsignedFromTheFirst)
{
    struct Row
    {
        OvmNetId a;
        OvmNetId b;
        bool equal;
        bool less;
        bool greater;
    };
    const Row rows[] = {
        {Id(1, 2, 3, 4, 5, 6), Id(1, 2, 3, 4, 5, 7), false, true, false},
        {Id(1, 2, 3, 4, 5, 7), Id(1, 2, 3, 4, 5, 6), false, false, true},
        {Id(2, 0, 0, 0, 0, 0), Id(1, 255, 255, 255, 255, 255), false, false, true},  // byte 0 decides
        {Id(128, 0, 0, 0, 0, 0), Id(127, 0, 0, 0, 0, 0), false, false, true},       // unsigned bytes
        {Id(1, 2, 3, 4, 5, 6), Id(1, 2, 3, 4, 5, 6), true, false, false},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(OvmNetIdEqual(&row.a, &row.b), row.equal) << Text(row.a) << " " << Text(row.b);
        EXPECT_EQ(OvmNetIdNotEqual(&row.a, &row.b), !row.equal);
        EXPECT_EQ(OvmNetIdLess(&row.a, &row.b), row.less);
        EXPECT_EQ(OvmNetIdGreater(&row.a, &row.b), row.greater);
    }
    OvmNetId id = Id(1, 2, 3, 4, 5, 6);
    EXPECT_FALSE(OvmNetIdEqual(&id, nullptr));
    // With a null argument NotEqual answers false just as Equal does, so one is the negation of
    // the other only for two real ids.
    EXPECT_FALSE(OvmNetIdNotEqual(nullptr, &id));
    EXPECT_FALSE(OvmNetIdLess(nullptr, &id));
    EXPECT_FALSE(OvmNetIdGreater(&id, nullptr));
}

TEST(OvmNetId, HashIsByteTwoModuloTheBuckets)
{
    // The nines around byte 2 would give 9 for 97 buckets, whereas 200 gives 200 - 2 * 97 = 6, so
    // a hash over the wrong byte is noticed.
    OvmNetId id = Id(9, 9, 200, 9, 9, 9);
    EXPECT_EQ(OvmNetIdHash(&id, 97), 200u % 97u);
    EXPECT_EQ(OvmNetIdHash(&id, 256), 200u);
    EXPECT_EQ(OvmNetIdHash(&id, 1), 0u);
    // Zero buckets must be caught before the modulo, which would otherwise divide by zero.
    EXPECT_EQ(OvmNetIdHash(&id, 0), 0u);
    EXPECT_EQ(OvmNetIdHash(nullptr, 97), 0u);
    OvmNetIdClear(&id);
    EXPECT_EQ(Text(id), "0.0.0.0.0.0");
}

TEST(OvmAddr, AddressesCompareAsSignedLittleEndianWords)
{
    OvmNetId low = Id(1, 0, 0, 0, 0, 0);
    OvmNetId high = Id(2, 0, 0, 0, 0, 0);
    struct Row
    {
        OvmNetId aId;
        uint16_t aPort;
        OvmNetId bId;
        uint16_t bPort;
        bool less;
    };
    // The eight bytes are read as one signed 64-bit number with the port in the top 16 bits: id
    // 2.0.0.0.0.0 with port 1 is 0x0001000000000002. Port 0x8000 sets bit 63 and makes the number
    // negative, hence less than port 1. This order differs from that of OvmNetIdLess, where byte 0
    // weighs most, so the two cannot be swapped in a sorted container.
    const Row rows[] = {
        {high, 1, high, 2, true},      // the port decides first
        {high, 2, low, 1, false},
        {high, 1, low, 2, true},
        {high, 0x8000, low, 1, true},  // the sign bit is the port's top bit
        {low, 0xFFFF, low, 0, true},
        {low, 7, high, 7, true},       // same port: byte 0 is the least significant
    };
    for (const Row& row : rows)
    {
        OvmAddr a;
        OvmAddr b;
        OvmAddrMake(&a, &row.aId, row.aPort);
        OvmAddrMake(&b, &row.bId, row.bPort);
        EXPECT_EQ(OvmAddrLess(&a, &b), row.less) << row.aPort << " " << row.bPort;
        // Swapping the arguments must turn less into greater; since no row holds two equal
        // addresses, this is valid for the false rows too.
        EXPECT_EQ(OvmAddrGreater(&b, &a), row.less);
        EXPECT_FALSE(OvmAddrEqual(&a, &b));
        EXPECT_TRUE(OvmAddrNotEqual(&a, &b));
    }

    OvmAddr a;
    OvmAddr b;
    EXPECT_EQ(OvmAddrMake(&a, &high, 851), &a);
    OvmAddrMake(&b, &high, 851);
    EXPECT_TRUE(OvmAddrEqual(&a, &b));
    EXPECT_FALSE(OvmAddrLess(&a, &b));
    EXPECT_FALSE(OvmAddrGreater(&a, &b));
    uint8_t bytes[8];
    std::memcpy(bytes, &a, sizeof bytes);
    // The id fills bytes 0 to 5 and the port follows low byte first: 851 is 0x0353, so byte 6 is
    // 0x53 and byte 7 is 0x03.
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[6], 851 & 0xFF);
    EXPECT_EQ(bytes[7], 851 >> 8);
    EXPECT_EQ(OvmAddrClear(&a), &a);
    std::memcpy(bytes, &a, sizeof bytes);
    for (uint8_t byte : bytes)
        EXPECT_EQ(byte, 0);
    EXPECT_FALSE(OvmAddrEqual(&a, nullptr));
}

TEST(OvmPortInfo, RecordsHoldTheirFieldsAtTheirBytes)
{
    OvmReceiveRecord receive{};
    OvmPortInfo info;
    // The 0xEE fill exposes a field that Make leaves unwritten.
    std::memset(&info, 0xEE, sizeof info);
    const char* longName = "a-port-name-of-forty-characters-length!!";
    OvmPortInfoMake(&info, OVM_PORT_KIND_REGISTRATION, 851, OVM_PORT_SETTING_DEFAULT, 2, 0x6, longName, &receive);
    uint8_t bytes[sizeof info];
    std::memcpy(bytes, &info, sizeof bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 851);
    EXPECT_EQ(bytes[6], 80);
    EXPECT_EQ(bytes[8], 2);
    EXPECT_EQ(bytes[12], 6);
    // The record's name field takes 31 characters at bytes 16 to 46 and a zero at 47, one
    // character more than OvmPortNameSet keeps.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 16)), std::string(longName, 31));
    EXPECT_EQ(bytes[47], 0);
    EXPECT_EQ(info.receive, &receive);

    // Makes the record again over the long name; the zeros expected from byte 17 on prove that its
    // tail is cleared and not merely cut off by a terminator. The setting 77 must be stored as
    // given, not replaced by the default 80.
    OvmPortInfoMake(&info, OVM_PORT_KIND_REGISTRATION, 0, 77, 3, 2, "q", nullptr);
    std::memcpy(bytes, &info, sizeof bytes);
    EXPECT_EQ(bytes[6], 77);
    for (int i = 17; i < 48; ++i)
        EXPECT_EQ(bytes[i], 0) << i;

    OvmPortInfoMakeUnset(&info);
    EXPECT_EQ(info.kind, 0u);
    EXPECT_EQ(info.port, 0);
    EXPECT_EQ(info.setting, 80);
    EXPECT_EQ(info.type, 0xFFFFFFFFu);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_STREQ(info.name, "INVALID_PORT");
}

TEST(OvmPortInfo, RouteRecordIs58BytesWithTheTargetAtByte52)
{
    // Two bytes longer than the record, so that a write past byte 57 would destroy the marker.
    uint8_t bytes[60];
    std::memset(bytes, 0xEE, sizeof bytes);
    OvmNetId target = Id(10, 1, 2, 3, 3, 4);
    OvmRouteInfoMake(reinterpret_cast<OvmRouteInfo*>(bytes), 851, "route", &target);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 851);
    EXPECT_EQ(bytes[6], 80);
    // The caller passes no type, flags or setting: 5, 2 and 80 come from the make function itself.
    EXPECT_EQ(bytes[8], 5);
    EXPECT_EQ(bytes[12], 2);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes + 16), "route");
    for (int i = 48; i < 52; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bytes[52 + i], target.b[i]) << i;
    EXPECT_EQ(bytes[58], 0xEE);  // nothing past the record
}

TEST(OvmPortInfo, TypeMapOfTheWideRecord)
{
    // Types 1 to 5 and 10 are translated and the others here pass through unchanged. The values 6
    // and 11 are also results of the map, and they map to themselves.
    const uint32_t rows[][2] = {{1, 6}, {2, 7}, {3, 8}, {4, 9}, {5, 16}, {10, 11}, {0, 0}, {6, 6}, {11, 11}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const auto& row : rows)
        EXPECT_EQ(OvmPortTypeMapped(row[0]), row[1]) << row[0];
}

std::string Chars(size_t count) { return std::string(count, 'n'); }

TEST(OvmPortName, SetAndAppendKeepThirtyCharacters)
{
    struct Row
    {
        std::string name;
        const char* part;
        std::string result;
    };
    // Kept in a named string because a row stores just the pointer; the characters of a temporary
    // would be gone before the loop runs.
    const std::string fortyCharacters = Chars(40);
    // The dot counts toward the thirty: 28 characters plus the dot leave room for one, so abc adds
    // .a. With 29 the dot would fit but no character after it, so the name is left alone. An empty
    // part still adds its dot when there is room.
    const Row rows[] = {
        {Chars(28), "abc", Chars(28) + ".a"},
        {Chars(27), "abc", Chars(27) + ".ab"},
        {Chars(29), "x", Chars(29)},  // would need the dot: nothing
        {Chars(30), "x", Chars(30)},
        {"", "abc", "abc"},          // no dot before the first part
        {"", fortyCharacters.c_str(), Chars(30)},
        {"port", "sub", "port.sub"},
        {"port", "", "port."},
    };
    for (const Row& row : rows)
    {
        // The extra byte stands guard behind the field and must keep its 0x7F.
        char name[OVM_PORT_NAME_SIZE + 1];
        std::memset(name, 0x7F, sizeof name);
        // This compares pointers, not texts: the function returns the buffer it was given. A
        // failure ends the test, as the append needs a terminated name to start from.
        ASSERT_EQ(OvmPortNameSet(name, row.name.c_str()), name);
        EXPECT_EQ(OvmPortNameAppend(name, row.part), name);
        EXPECT_EQ(std::string(name), row.result) << row.name << " + " << row.part;
        EXPECT_EQ(name[OVM_PORT_NAME_SIZE], 0x7F);  // the field is 31 bytes
    }

    char name[OVM_PORT_NAME_SIZE];
    OvmPortNameSet(name, Chars(40).c_str());
    EXPECT_EQ(std::string(name), Chars(30));
    // A null source returns null and leaves the old name in place, as the next check shows.
    EXPECT_EQ(OvmPortNameSet(name, nullptr), nullptr);
    EXPECT_EQ(std::string(name), Chars(30));
    OvmPortNameSet(name, "port");
    EXPECT_EQ(OvmPortNameAppend(name, nullptr), nullptr);
    EXPECT_STREQ(name, "port");
}

TEST(OvmPortName, DefaultRouteNameIsTwentySixCharactersAndTP)
{
    char route[OVM_PORT_NAME_SIZE];
    // The first 26 characters, a to z, are kept and 0123 is dropped; with _TP that makes 29, which
    // fits the field without cutting the suffix.
    OvmRouteNameDefault(route, "abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_STREQ(route, "abcdefghijklmnopqrstuvwxyz_TP");
    OvmRouteNameDefault(route, "srv");
    EXPECT_STREQ(route, "srv_TP");
    // A null name counts as empty here, unlike in OvmPortNameSet, so the suffix is still written.
    OvmRouteNameDefault(route, nullptr);
    EXPECT_STREQ(route, "_TP");
}

TEST(OvmWord, ClearAndClearIfEqual)
{
    uint32_t word = 7;
    // The return value tells whether the word was cleared, so a mismatch must give 0 and leave the
    // 7.
    EXPECT_EQ(OvmWordClearIfEqual(&word, 6), 0u);
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(OvmWordClearIfEqual(&word, 7), 1u);
    EXPECT_EQ(word, 0u);
    word = 9;
    OvmWordClear(&word);
    EXPECT_EQ(word, 0u);
    // A null word never counts as equal, even when the value asked for is 0.
    EXPECT_EQ(OvmWordClearIfEqual(nullptr, 0), 0u);
    OvmWordClear(nullptr);
}
}  // namespace
