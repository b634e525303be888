// Registry access of the CE layer: typed reads with the texts measured before they are written,
// writes that never create keys, the counted-text forms and the install directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "HcCeControl.h"
#include "OsRegistry.h"

namespace Ce = HcPlatform::Ce;

namespace
{
// Plants values in a simulated registry, calls the layer's functions and compares their answers,
// the buffers they fill and the recorded key opens and flushes. The first functions take char
// names and convert them, the counted forms take COsUnicodeString, and the directory getters build
// paths from values below a version subkey. Lengths of the typed reads and of the getters go in as
// capacity and come back as the size delivered or needed. Ce::Reset empties the registry and the
// records, which the table-driven tests rely on between rows.
const std::u16string kSystem = u"SOFTWARE\\Quorvel\\Halcyra3\\System";
const char* const kSystemKey = "SOFTWARE\\Quorvel\\Halcyra3\\System";

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }

class OsCeRegistry : public testing::Test
{
protected:
    // Runs after each test, also when a failed ASSERT leaves the body early, and so catches a path
    // that forgets to close its key.
    void TearDown() override { EXPECT_EQ(Ce::OpenKeyCount(), 0u); }
};

// One read of a value stored with one type and asked for with another or the same. For texts,
// length and lengthAfter count UTF-8 bytes with the terminator, not the UTF-16 bytes in the
// registry.
struct ReadCase
{
    const char* what;
    uint32_t expected;
    DWORD stored;
    std::vector<uint8_t> data;
    uint32_t length;
    bool answer;
    uint32_t lengthAfter;
    std::string delivered;  // what lies at the start of the buffer afterwards (sentinels '#')
};

// 10 units of UTF-16 text with its terminator, "0123456789".
std::vector<uint8_t> Text(const std::u16string& text)
{
    // The terminator is copied along, which c_str() guarantees to be there. Ten characters give
    // (10 + 1) * 2 = 22 bytes, and an empty text gives 2.
    std::vector<uint8_t> data((text.size() + 1) * 2);
    std::memcpy(data.data(), text.c_str(), data.size());
    return data;
}

TEST_F(OsCeRegistry, ReadValueDeliversByTypeAndMeasuresATextThatDoesNotFit)
{
    // A false answer does not mean an untouched buffer: a dword stored as binary is delivered and
    // then refused for its type. A text that does not fit writes nothing but reports its need, 300
    // + 1 = 301 for the long one, while a binary that does not fit leaves the length at 2. The
    // non-ASCII text needs 3 + 2 + 3 bytes and a terminator, which makes 9.
    const ReadCase cases[] = {
        {"dword", REG_DWORD, REG_DWORD, Bytes({1, 2, 3, 4}), 4, true, 4, "\x01\x02\x03\x04"},
        {"dword stored as binary", REG_DWORD, REG_BINARY, Bytes({1, 2, 3, 4}), 4, false, 4, "\x01\x02\x03\x04"},
        {"binary", REG_BINARY, REG_BINARY, Bytes({9, 8, 7}), 8, true, 3, "\x09\x08\x07#"},
        {"binary too long", REG_BINARY, REG_BINARY, Bytes({9, 8, 7}), 2, false, 2, "##"},
        {"text that fits exactly", REG_SZ, REG_SZ, Text(u"0123456789"), 11, true, 11, std::string("0123456789\0#", 12)},
        {"text one byte short", REG_SZ, REG_SZ, Text(u"0123456789"), 10, false, 11, "##########"},
        {"long text", REG_SZ, REG_SZ, Text(std::u16string(300, u'x')), 100, false, 301, "####"},
        {"non-ASCII text", REG_SZ, REG_SZ, Text(u"caf\u00e9\u20ac"), 16, true, 9,
         std::string("caf\xC3\xA9\xE2\x82\xAC\0#", 10)},
        {"text stored as dword", REG_SZ, REG_DWORD, Bytes({1, 0, 0, 0}), 8, false, 8, "########"},
        {"empty text", REG_SZ, REG_SZ, Text(u""), 4, true, 1, std::string("\0#", 2)},
    };
    for (const ReadCase& c : cases)
    {
        Ce::Reset();
        Ce::SetRegistryValue(kSystem, u"Value", c.stored, c.data);
        // At 512 bytes the buffer is larger than the longest delivery, so a write beyond the
        // stated length lands on sentinels and not outside the vector.
        std::vector<char> buffer(512, '#');
        uint32_t length = c.length;
        EXPECT_EQ(OsRegReadValue(kSystemKey, "Value", c.expected, buffer.data(), &length), c.answer) << c.what;
        EXPECT_EQ(length, c.lengthAfter) << c.what;
        // Built with an explicit size, the string keeps embedded terminators and the sentinel
        // after them, where a plain text comparison would stop.
        EXPECT_EQ(std::string(buffer.data(), c.delivered.size()), c.delivered) << c.what;
        std::vector<Ce::KeyOpenRecord> opens = Ce::KeyOpens();
        // One open per row: measuring a text and reading it share the same open key.
        ASSERT_EQ(opens.size(), 1u) << c.what;
        EXPECT_EQ(opens[0].path, kSystem);
        EXPECT_EQ(opens[0].access, 0x20019u) << "KEY_READ";
    }
}

TEST_F(OsCeRegistry, MissingKeysValuesAndTextsThatDoNotConvertAnswerFalse)
{
    Ce::SetRegistryDword(kSystem, u"RunAsDevice", 1);
    // The value must survive the failing reads, so it starts with a number that is not in the
    // registry.
    uint32_t value = 77;
    EXPECT_FALSE(OsRegReadDword("SOFTWARE\\Missing", "RunAsDevice", &value));
    EXPECT_FALSE(OsRegReadDword(kSystemKey, "Missing", &value));
    EXPECT_FALSE(OsRegReadDword(kSystemKey, "Run\xFF", &value)) << "not UTF-8: no such name";
    EXPECT_EQ(value, 77u);
    EXPECT_FALSE(OsRegReadDword(nullptr, "RunAsDevice", &value));
    EXPECT_FALSE(OsRegReadDword(kSystemKey, "RunAsDevice", nullptr));
    // Value names are matched without regard to case.
    EXPECT_TRUE(OsRegReadDword(kSystemKey, "runasdevice", &value));
    EXPECT_EQ(value, 1u);
    // A key name that the conversion refuses goes nowhere.
    Ce::HeapLedger().FailNthCall(1);
    EXPECT_FALSE(OsRegReadDword(kSystemKey, "RunAsDevice", &value));
    // Seven reads were made, but four of them got as far as asking for a key. The one with the
    // failed conversion must not be among them.
    EXPECT_EQ(Ce::KeyOpens().size(), 4u);
}

TEST_F(OsCeRegistry, DwordsAndBinariesAreWrittenIntoExistingKeysOnlyAndNotFlushed)
{
    EXPECT_FALSE(OsRegWriteDword(kSystemKey, "SymbolVersion851", 7));
    EXPECT_FALSE(Ce::RegistryKeyExists(kSystem)) << "a write never creates its key";
    Ce::CreateRegistryKey(kSystem);
    EXPECT_TRUE(OsRegWriteDword(kSystemKey, "SymbolVersion851", 0x01020304));
    EXPECT_TRUE(OsRegWriteBinary(kSystemKey, "Blob", "\x05\x06", 2));
    // The size counts bytes and includes the terminator: three units of 2 bytes are 6.
    EXPECT_TRUE(OsRegWriteValue(kSystemKey, "Text", REG_SZ, u"ab", 6));
    Ce::RegistryValue written;
    ASSERT_TRUE(Ce::ReadRegistryValue(kSystem, u"SymbolVersion851", &written));
    EXPECT_EQ(written.type, REG_DWORD);
    // The dword lies in memory with its low byte first, so 0x01020304 reads back as 4, 3, 2, 1.
    EXPECT_EQ(written.data, Bytes({4, 3, 2, 1}));
    ASSERT_TRUE(Ce::ReadRegistryValue(kSystem, u"Blob", &written));
    EXPECT_EQ(written.type, REG_BINARY);
    uint32_t value = 0;
    EXPECT_TRUE(OsRegReadDword(kSystemKey, "SymbolVersion851", &value));
    EXPECT_EQ(value, 0x01020304u);
    for (const Ce::KeyOpenRecord& open : Ce::KeyOpens())
    {
        // Creations by the set-up and opens for reading are passed over; what remains are the
        // opens made by the writes.
        if (!open.create && open.path == kSystem && open.access != 0x20019u)
        {
            EXPECT_EQ(open.access, 0x20006u) << "KEY_WRITE";
        }
    }
    EXPECT_TRUE(Ce::FlushedKeys().empty());
}

// The five bytes in after are the four of the value and a guard byte behind them, which has to
// stay 0xEE.
struct QueryCase
{
    const char* what;
    bool present;
    bool withDefault;
    uint32_t size;
    uint32_t answer;
    std::vector<uint8_t> after;
};

TEST_F(OsCeRegistry, QueryValueFallsBackToADefaultOnlyWithANonZeroSize)
{
    // A size of 0 works in two ways. For a value that is present it stands for 4 bytes, but for a
    // missing value it means that the default is not used, so the answer is 0 and the buffer stays
    // as it was.
    const QueryCase cases[] = {
        {"present", true, false, 4, 1, Bytes({1, 0, 0, 0, 0xEE})},
        {"present with size 0 reads 4", true, false, 0, 1, Bytes({1, 0, 0, 0, 0xEE})},
        {"missing with a 4-byte default", false, true, 4, 1, Bytes({0xAA, 0xBB, 0xCC, 0xDD, 0xEE})},
        {"missing with a default and size 0", false, true, 0, 0, Bytes({0xEE, 0xEE, 0xEE, 0xEE, 0xEE})},
        {"missing without a default", false, false, 4, 0, Bytes({0xEE, 0xEE, 0xEE, 0xEE, 0xEE})},
    };
    const uint8_t fallback[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    COsUnicodeString key(kSystem.c_str());
    COsUnicodeString name(u"LogMessageType");
    for (const QueryCase& c : cases)
    {
        Ce::Reset();
        if (c.present)
            Ce::SetRegistryDword(kSystem, u"LogMessageType", 1);
        std::vector<uint8_t> buffer(5, 0xEE);
        // The function takes the address of the buffer pointer, so the pointer needs a variable of
        // its own.
        void* data = buffer.data();
        EXPECT_EQ(OsRegQueryValue(0, key, name, &data, REG_DWORD, c.withDefault ? fallback : nullptr, c.size),
                  c.answer)
            << c.what;
        EXPECT_EQ(buffer, c.after) << c.what;
    }
    // The default would apply here, but there is no place to copy it to, whether the inner or the
    // outer pointer is null.
    void* none = nullptr;
    EXPECT_EQ(OsRegQueryValue(0, key, name, &none, REG_DWORD, fallback, 4), 0u);
    EXPECT_EQ(OsRegQueryValue(0, key, name, nullptr, REG_DWORD, fallback, 4), 0u);
}

TEST_F(OsCeRegistry, KeysAreEnsuredTestedAndEnumeratedWithinTheBuffer)
{
    COsUnicodeString key(u"SOFTWARE\\Quorvel\\Halcyra3\\System\\SymbolVersions");
    EXPECT_FALSE(OsRegKeyExists(key));
    EXPECT_TRUE(OsRegEnsureKey(key));
    EXPECT_TRUE(OsRegKeyExists(key));
    EXPECT_TRUE(OsRegEnsureKey(key)) << "an existing key";
    COsUnicodeString none;
    // The answer is 1 even for a name that was never set, so a caller who must know whether the
    // key is there has to ask OsRegKeyExists.
    EXPECT_TRUE(OsRegEnsureKey(none)) << "whatever happened";

    Ce::CreateRegistryKey(u"SOFTWARE\\Quorvel\\Halcyra3\\System\\SymbolVersions\\ABCDEFGHIJ");
    WCHAR name[11];
    // The sentinels show that the refused call below writes nothing, not even a shortened name.
    std::fill(std::begin(name), std::end(name), u'#');
    EXPECT_FALSE(OsRegEnumSubKey(key, 0, name, 10)) << "10 characters need 11 units";
    EXPECT_EQ(name[0], u'#');
    EXPECT_TRUE(OsRegEnumSubKey(key, 0, name, 11));
    EXPECT_EQ(std::u16string(name), u"ABCDEFGHIJ");
    // Index 1 lies behind the only subkey, and false is what ends an enumeration.
    EXPECT_FALSE(OsRegEnumSubKey(key, 1, name, 11));
}

TEST_F(OsCeRegistry, TheCountedFormsSetIntoExistingKeysAndOnlyTheFlushFormFlushes)
{
    COsUnicodeString key(kSystem.c_str());
    COsUnicodeString name(u"SymbolVersion7");
    uint32_t value = 5;
    EXPECT_EQ(OsRegSetDwordValue(1, 2, &value, key, name), 0u) << "no key yet";
    EXPECT_FALSE(Ce::RegistryKeyExists(kSystem));
    Ce::CreateRegistryKey(kSystem);
    EXPECT_EQ(OsRegSetDwordValue(1, 2, &value, key, name), 1u);
    EXPECT_EQ(OsRegSetDwordValue(1, 2, nullptr, key, name), 0u);
    EXPECT_EQ(OsRegSetBinaryValue(1, 2, "\x01\x02\x03", 3, key, COsUnicodeString(u"Blob")), 1u);
    // Checked before the flush form runs, since that one works on the same key and would hide a
    // flush made by the plain forms.
    EXPECT_TRUE(Ce::FlushedKeys().empty());
    EXPECT_EQ(OsRegSetDwordFlush(9, key, name), 1u);
    EXPECT_EQ(Ce::FlushedKeys(), std::vector<std::u16string>{kSystem});
    Ce::RegistryValue written;
    ASSERT_TRUE(Ce::ReadRegistryValue(kSystem, u"SymbolVersion7", &written));
    // The flush form takes the number itself and not a pointer, and its 9 replaces the 5 written
    // before.
    EXPECT_EQ(written.data, Bytes({9, 0, 0, 0}));
    ASSERT_TRUE(Ce::ReadRegistryValue(kSystem, u"Blob", &written));
    EXPECT_EQ(written.type, REG_BINARY);
    EXPECT_EQ(written.data, Bytes({1, 2, 3}));
}

// A directory is found in two steps: CurrentVersion names a subkey, here 3.1, and the directory
// values are read from there. SetUp plants just the first step, and each test adds the values it
// needs with Set.
class OsCeInstallPath : public OsCeRegistry
{
protected:
    void SetUp() override { Ce::SetRegistryString(u"SOFTWARE\\Quorvel\\Halcyra3", u"CurrentVersion", u"3.1"); }
    static void Set(const char16_t* name, const std::u16string& value)
    {
        Ce::SetRegistryString(u"SOFTWARE\\Quorvel\\Halcyra3\\3.1", name, value);
    }
    // Gives the path a getter delivers, or "-" when it answers false. On success the length must
    // have become the size of the text with its terminator.
    static std::string Answer(bool (*getter)(char*, uint32_t*), uint32_t capacity = 260)
    {
        std::vector<char> buffer(capacity + 1, 'x');
        uint32_t length = capacity;
        if (!getter(buffer.data(), &length))
            return "-";
        EXPECT_EQ(length, std::strlen(buffer.data()) + 1);
        return buffer.data();
    }
};

TEST_F(OsCeInstallPath, ThePairsOfTheVersionSubkeyInOrder)
{
    EXPECT_EQ(Answer(OsGetInstallDir), "-");
    Set(u"InstallDir", u"\\Hard Disk\\Halcyra\\");
    // None of these three has a value of its own yet, so each path is InstallDir with a fixed
    // tail.
    EXPECT_EQ(Answer(OsGetDriverAutoLoadDir), "\\Hard Disk\\Halcyra\\Driver\\AutoLoad\\");
    EXPECT_EQ(Answer(OsGetBootRepositoryDir), "\\Hard Disk\\Halcyra\\Boot\\Repository\\");
    EXPECT_EQ(Answer(OsGetTargetDir), "\\Hard Disk\\Halcyra\\Target\\");
    Set(u"BootDir", u"\\Flash\\Boot\\");
    EXPECT_EQ(Answer(OsGetBootDir), "\\Flash\\Boot\\");
    // The repository now follows BootDir, which comes before InstallDir in its order.
    EXPECT_EQ(Answer(OsGetBootRepositoryDir), "\\Flash\\Boot\\Repository\\");
    // Too long for the caller: the next pair; too long for the 260-byte read: the next pair too.
    EXPECT_EQ(Answer(OsGetBootDir, 12), "-");
    // These 204 characters would fit the caller's 260 bytes as UTF-8, but as stored they take 205
    // * 2 = 410 bytes, more than the read allows.
    Set(u"DriverAutoLoadDir", u"\\D\\" + std::u16string(200, u'd') + u"\\");
    EXPECT_EQ(Answer(OsGetDriverAutoLoadDir), "\\Hard Disk\\Halcyra\\Driver\\AutoLoad\\");
    Set(u"InstallDir", u"\\Caf\u00e9\\");
    // The accented letter takes two bytes, so the length checked in Answer is 7 + 1 = 8 for a path
    // of 6 characters.
    EXPECT_EQ(Answer(OsGetInstallDir), "\\Caf\xC3\xA9\\") << "UTF-8";
}

TEST_F(OsCeInstallPath, WithoutAVersionThereIsNoDirectory)
{
    // The reset removes the CurrentVersion planted by SetUp. InstallDir exists afterwards, but
    // nothing leads to its subkey.
    Ce::Reset();
    Set(u"InstallDir", u"\\H\\");
    EXPECT_EQ(Answer(OsGetInstallDir), "-");
}

}  // namespace
