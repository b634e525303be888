// Registry reads and writes of the OS layer over the stand-in's hive: the delivery callback,
// the tables the layer hands the kernel, and the keys it opens and leaves closed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "HcRtAllocator.h"
#include "OsMem.h"
#include "OsRegistry.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
// The same key in two encodings: the layer's narrow functions take the first, the hive's controls
// and the wide functions the second. They have to be changed together, or the tests would prepare
// one key and read another.
const char* const kKey = "\\REGISTRY\\MACHINE\\SOFTWARE\\HcTest";
const std::u16string kKeyW = u"\\REGISTRY\\MACHINE\\SOFTWARE\\HcTest";

// The length is in bytes and counts the terminator by default, as REG_SZ data is stored:
// "0123456789" gives (10 + 1) * 2 = 22. Reading the terminator is allowed because c_str()
// guarantees one behind the text.
std::vector<uint8_t> BytesOf(const std::u16string& text, bool terminated = true)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
    return std::vector<uint8_t>(bytes, bytes + (text.size() + (terminated ? 1 : 0)) * 2);
}

// Gives the value in the machine's own byte order, which is how the tests expect REG_DWORD and
// REG_QWORD data to be stored.
template <class T>
std::vector<uint8_t> BytesOfValue(T value)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(bytes, bytes + sizeof value);
}

// A counted string's Length() is in bytes, hence the division by 2; building the text from a
// length avoids relying on a terminator.
std::u16string TextOf(const COsUnicodeString& string)
{
    return std::u16string(string.Buffer(), string.Length() / 2);
}

// Every layer call leaves no key open behind it.
class OsRegistryTest : public testing::Test
{
protected:
    // This runs after the body of every test in the fixture, even one that stopped at a failed
    // ASSERT, so a handle leaked on a failure path shows up as well.
    void TearDown() override { EXPECT_EQ(Kernel::OpenKeyHandleCount(), 0u); }
};

// Calls the callback directly, without the kernel, so that single arguments can be made wrong.
// Each refusing row breaks one condition and names the status it must give. Text and binary data
// may be shorter than the capacity, but a DWORD has to match it exactly: 4 bytes are refused with
// a capacity of 8.
TEST_F(OsRegistryTest, CallbackChecksInOrderAndDelivers)
{
    const std::vector<uint8_t> tenCharacters = BytesOf(u"0123456789");
    const std::vector<uint8_t> dword = BytesOfValue<uint32_t>(0x11223344);
    const std::vector<uint8_t> qword = BytesOfValue<uint64_t>(0x1122334455667788ull);
    struct Case
    {
        const char* what;
        bool withContext;
        uint32_t expected;
        ULONG type;
        const std::vector<uint8_t>* data;
        ULONG length;
        // The capacity goes in and the delivered length comes out through the same context field.
        // For "text at capacity" it enters as 22 bytes of UTF-16 and leaves as 11 bytes of UTF-8,
        // terminator included; on a failure it keeps the capacity.
        uint32_t capacity;
        NTSTATUS status;
        uint32_t lengthAfter;
    };
    const Case cases[] = {
        {"no context", false, REG_SZ, REG_SZ, &tenCharacters, 22, 22, STATUS_INVALID_PARAMETER, 22},
        {"other type", true, REG_DWORD, REG_SZ, &tenCharacters, 22, 22, STATUS_OBJECT_TYPE_MISMATCH, 22},
        {"no length", true, REG_SZ, REG_SZ, &tenCharacters, 0, 22, STATUS_OBJECT_NAME_NOT_FOUND, 22},
        {"no data", true, REG_SZ, REG_SZ, nullptr, 22, 22, STATUS_OBJECT_NAME_NOT_FOUND, 22},
        {"text above capacity", true, REG_SZ, REG_SZ, &tenCharacters, 22, 21, STATUS_INVALID_BUFFER_SIZE, 21},
        {"text at capacity", true, REG_SZ, REG_SZ, &tenCharacters, 22, 22, STATUS_SUCCESS, 11},
        {"binary", true, REG_BINARY, REG_BINARY, &tenCharacters, 5, 8, STATUS_SUCCESS, 5},
        {"dword in 8", true, REG_DWORD, REG_DWORD, &dword, 4, 8, STATUS_INVALID_BUFFER_SIZE, 8},
        {"dword in 4", true, REG_DWORD, REG_DWORD, &dword, 4, 4, STATUS_SUCCESS, 4},
        {"qword in 8", true, REG_QWORD, REG_QWORD, &qword, 8, 8, STATUS_SUCCESS, 8},
        {"multi-string", true, REG_MULTI_SZ, REG_MULTI_SZ, &tenCharacters, 22, 22, STATUS_NOT_SUPPORTED, 22},
    };
    for (const Case& c : cases)
    {
        uint8_t buffer[32];
        // The fill makes a missing terminator or an unwanted write visible; zeros would hide both.
        std::memset(buffer, 0xEE, sizeof buffer);
        OsRegQueryContext context{c.expected, c.capacity};
        // The callback takes its data as a non-const pointer, so it gets a copy and the shared
        // test data stays const.
        std::vector<uint8_t> data = c.data != nullptr ? *c.data : std::vector<uint8_t>();
        NTSTATUS status = OsRegQueryCallback(const_cast<PWSTR>(u"Value"), c.type, c.data ? data.data() : nullptr,
                                             c.length, c.withContext ? &context : nullptr, buffer);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(context.capacity, c.lengthAfter) << c.what;
        if (status == STATUS_SUCCESS && c.type == REG_SZ)
            EXPECT_STREQ(reinterpret_cast<char*>(buffer), "0123456789") << c.what;
        else if (status == STATUS_SUCCESS)
            EXPECT_EQ(std::memcmp(buffer, data.data(), c.length), 0) << c.what;
        else
            EXPECT_EQ(buffer[0], 0xEE) << c.what << ": nothing delivered";
    }
}

// The capacity is checked against the UTF-16 bytes, the text delivered as UTF-8: a text whose
// UTF-8 is longer is cut at a character with no terminator.
TEST_F(OsRegistryTest, CallbackCutsALongerUtf8TextWithoutTerminator)
{
    std::u16string euros(10, u'\u20AC');  // 22 bytes stored, 31 as UTF-8
    std::vector<uint8_t> data = BytesOf(euros);
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    OsRegQueryContext context{REG_SZ, 22};
    EXPECT_EQ(OsRegQueryCallback(const_cast<PWSTR>(u"Value"), REG_SZ, data.data(), 22, &context, buffer),
              STATUS_SUCCESS);
    // Each euro sign takes 3 bytes in UTF-8, so seven fill 21 of the 22 bytes and an eighth would
    // need 24. The last byte stays unused rather than holding a part of a character.
    EXPECT_EQ(context.capacity, 21u) << "seven whole characters";
    std::string sevenEuros;
    for (int i = 0; i < 7; ++i)
        sevenEuros += "\xE2\x82\xAC";
    // The length is given explicitly because the delivered text has no terminator to stop at.
    EXPECT_EQ(std::string(buffer, 21), sevenEuros);
    EXPECT_EQ(buffer[21], 'x');
}

// Follows one read from the narrow call to the table the kernel receives. The value is stored as
// "Name" and asked for as "name", so the match ignores case.
TEST_F(OsRegistryTest, ReadsThroughTheKernelWithOneRequiredEntry)
{
    Kernel::SetRegistryString(kKeyW, u"Name", u"0123456789");
    char buffer[32];
    // The capacity has to cover the stored UTF-16 text, 22 bytes, although only 11 bytes arrive in
    // the buffer.
    uint32_t length = 22;
    ASSERT_TRUE(OsRegReadString(kKey, "name", buffer, &length));
    EXPECT_EQ(length, 11u);
    EXPECT_STREQ(buffer, "0123456789");

    std::vector<Kernel::RegistryQueryRecord> queries = Kernel::RegistryQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].relativeTo, RTL_REGISTRY_ABSOLUTE);
    EXPECT_EQ(queries[0].path, kKeyW);
    EXPECT_NE(queries[0].context, nullptr);
    ASSERT_EQ(queries[0].entries.size(), 1u);
    const Kernel::RegistryQueryEntry& entry = queries[0].entries[0];
    EXPECT_TRUE(entry.hasRoutine);
    // The required flag makes the kernel report a missing value as an error; without it the query
    // could succeed with nothing delivered.
    EXPECT_EQ(entry.flags, RTL_QUERY_REGISTRY_REQUIRED);
    EXPECT_EQ(entry.name, u"name");
    // The caller's buffer itself is the entry context, so the callback writes the result there
    // directly. The query context is a separate argument.
    EXPECT_EQ(entry.entryContext, buffer);
    EXPECT_EQ(entry.defaultType, REG_SZ);
    EXPECT_FALSE(entry.hasDefaultData);
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 0u) << "table and texts given back";
}

// The same rules as in the callback test, now through the whole read path. Text is not converted
// to a number: "7" stored as REG_SZ is refused when a REG_DWORD is asked for. A missing value and
// a missing key both end as a plain false.
TEST_F(OsRegistryTest, ReadCapacitiesAndTypes)
{
    Kernel::SetRegistryString(kKeyW, u"Text", u"0123456789");
    Kernel::SetRegistryString(kKeyW, u"Umlauts", u"Grüße");
    Kernel::SetRegistryString(kKeyW, u"DwordAsText", u"7");
    Kernel::SetRegistryDword(kKeyW, u"Dword", 0xCAFE);
    Kernel::SetRegistryValue(kKeyW, u"Qword", REG_QWORD, BytesOfValue<uint64_t>(0x0102030405060708ull));
    Kernel::SetRegistryValue(kKeyW, u"Blob", REG_BINARY, {1, 2, 3});
    struct Case
    {
        const char* key;
        const char* name;
        uint32_t type;
        uint32_t capacity;
        bool read;
        uint32_t lengthAfter;
    };
    const Case cases[] = {
        {kKey, "Text", REG_SZ, 21, false, 21},
        {kKey, "Text", REG_SZ, 22, true, 11},
        {kKey, "Umlauts", REG_SZ, 12, true, 8},  // 5 characters, two of them 2 bytes in UTF-8
        {kKey, "DwordAsText", REG_DWORD, 4, false, 4},
        {kKey, "Dword", REG_DWORD, 8, false, 8},
        {kKey, "Dword", REG_DWORD, 4, true, 4},
        {kKey, "Qword", REG_QWORD, 8, true, 8},
        {kKey, "Blob", REG_BINARY, 16, true, 3},
        {kKey, "Missing", REG_SZ, 16, false, 16},
        {"\\REGISTRY\\MACHINE\\SOFTWARE\\Missing", "Text", REG_SZ, 22, false, 22},
    };
    for (const Case& c : cases)
    {
        // At 32 bytes the buffer is larger than every capacity in the table, so the capacity
        // passed in sets the limit, not the array.
        uint8_t buffer[32] = {};
        uint32_t length = c.capacity;
        EXPECT_EQ(OsRegReadValue(c.key, c.name, c.type, buffer, &length), c.read) << c.name;
        EXPECT_EQ(length, c.lengthAfter) << c.name << ": the length goes back only on success";
    }
    uint8_t umlauts[12];
    // 12 bytes is the exact UTF-16 size of five characters and the terminator. As UTF-8 the text
    // takes 7 bytes and the terminator, 8 in all.
    uint32_t length = sizeof umlauts;
    ASSERT_TRUE(OsRegReadString(kKey, "Umlauts", reinterpret_cast<char*>(umlauts), &length));
    // The literal is split before the "e" because e is a hexadecimal digit and would otherwise be
    // read as part of the \x9F escape.
    EXPECT_STREQ(reinterpret_cast<char*>(umlauts), "Gr\xC3\xBC\xC3\x9F" "e");
}

// The result of OsRegReadDwordDefault tells whether the value was found, not whether the output is
// usable: for "Absent" it returns false and still stores 7. A null output is accepted here and
// also gives false.
TEST_F(OsRegistryTest, DwordReadsAndTheDefault)
{
    Kernel::SetRegistryDword(kKeyW, u"Present", 41);
    uint32_t value = 0;
    EXPECT_TRUE(OsRegReadDword(kKey, "Present", &value));
    EXPECT_EQ(value, 41u);
    EXPECT_TRUE(OsRegReadDwordDefault(kKey, "Present", &value, 7));
    EXPECT_EQ(value, 41u);
    EXPECT_FALSE(OsRegReadDwordDefault(kKey, "Absent", &value, 7));
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(OsRegReadDwordDefault(kKey, "Absent", nullptr, 7));
}

// A read needs three pool blocks, one for the table and two for the converted key and name.
// Failing each in turn shows that those already taken are given back, for example the table and
// the first text when the third allocation fails.
TEST_F(OsRegistryTest, ReadRefusesNullsAndGivesBackWhatItTookOnFailure)
{
    Kernel::SetRegistryString(kKeyW, u"Text", u"abc");
    char buffer[16];
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(OsRegReadString(nullptr, "Text", buffer, &length));
    EXPECT_FALSE(OsRegReadString(kKey, nullptr, buffer, &length));
    EXPECT_FALSE(OsRegReadString(kKey, "Text", nullptr, &length));
    EXPECT_FALSE(OsRegReadString(kKey, "Text", buffer, nullptr));
    // The table, then the two converted texts.
    for (uint64_t nth = 1; nth <= 3; ++nth)
    {
        Kernel::FailNthPoolAllocation(nth);
        length = sizeof buffer;
        EXPECT_FALSE(OsRegReadString(kKey, "Text", buffer, &length)) << nth;
        // The caller's length is untouched by a failed read, so it can still be used as the
        // capacity of another try.
        EXPECT_EQ(length, sizeof buffer);
        EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 0u) << nth;
    }
    // No call in this test got as far as the kernel; null arguments and failed allocations are
    // both caught before the query.
    EXPECT_TRUE(Kernel::RegistryQueries().empty());
}

// A write opens the key, sets the value relative to that handle, flushes the key and closes it.
// Two writes therefore leave two opens and two flushes of the same key.
TEST_F(OsRegistryTest, WritesOpenTheExistingKeyAndFlushIt)
{
    Kernel::CreateRegistryKey(kKeyW);
    EXPECT_TRUE(OsRegWriteDword(kKey, "Setting", 0x1234));
    const uint8_t blob[] = {9, 8, 7};
    EXPECT_TRUE(OsRegWriteBinary(kKey, "Blob", blob, sizeof blob));

    Kernel::RegistryValue value;
    ASSERT_TRUE(Kernel::ReadRegistryValue(kKeyW, u"Setting", &value));
    EXPECT_EQ(value.type, REG_DWORD);
    EXPECT_EQ(value.data, BytesOfValue<uint32_t>(0x1234));
    ASSERT_TRUE(Kernel::ReadRegistryValue(kKeyW, u"Blob", &value));
    EXPECT_EQ(value.type, REG_BINARY);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(value.data, (std::vector<uint8_t>{9, 8, 7}));

    std::vector<Kernel::KeyOpenRecord> opens = Kernel::KeyOpens();
    ASSERT_EQ(opens.size(), 2u);
    // The key is opened, not created, which is why a write to a missing key has to fail.
    EXPECT_FALSE(opens[0].create);
    EXPECT_EQ(opens[0].access, KEY_ALL_ACCESS);
    // A kernel handle is not tied to the handle table of the process that happens to be current
    // and cannot be used from user mode.
    EXPECT_EQ(opens[0].attributes, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE);
    EXPECT_EQ(Kernel::FlushedKeys(), (std::vector<std::u16string>{kKeyW, kKeyW}));
    std::vector<Kernel::RegistryWriteRecord> writes = Kernel::RegistryWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].relativeTo, RTL_REGISTRY_HANDLE) << "relative to the opened key";
}

// Opening the key fails first, so neither a write nor a flush follows. Code that may meet a
// missing key has to call OsRegEnsureKey before it writes.
TEST_F(OsRegistryTest, WriteToAMissingKeyCreatesNothing)
{
    const char* missing = "\\REGISTRY\\MACHINE\\SOFTWARE\\HcTest\\Missing";
    EXPECT_FALSE(OsRegWriteDword(missing, "Setting", 1));
    EXPECT_FALSE(Kernel::RegistryKeyExists(u"\\REGISTRY\\MACHINE\\SOFTWARE\\HcTest\\Missing"));
    EXPECT_TRUE(Kernel::RegistryWrites().empty());
    EXPECT_TRUE(Kernel::FlushedKeys().empty());
    EXPECT_FALSE(OsRegWriteDword(nullptr, "Setting", 1));
}

// Each call opens one key, whether it succeeds or not, which gives the five records: exists,
// ensure, exists, ensure, ensure. The first asks for read access only, while the second goes
// through the creating call.
TEST_F(OsRegistryTest, EnsureAndExists)
{
    Kernel::CreateRegistryKey(kKeyW);
    COsUnicodeString child(u"\\REGISTRY\\MACHINE\\SOFTWARE\\HcTest\\Child");
    COsUnicodeString orphan(u"\\REGISTRY\\MACHINE\\SOFTWARE\\HcTest\\No\\Child");
    EXPECT_FALSE(OsRegKeyExists(child));
    EXPECT_TRUE(OsRegEnsureKey(child));
    EXPECT_TRUE(OsRegKeyExists(child));
    EXPECT_TRUE(OsRegEnsureKey(child)) << "an existing key is fine";
    // The parent "No" does not exist, so the creation fails; a deeper path has to be ensured level
    // by level, starting at the top.
    EXPECT_FALSE(OsRegEnsureKey(orphan)) << "only the last component is created";
    std::vector<Kernel::KeyOpenRecord> opens = Kernel::KeyOpens();
    ASSERT_EQ(opens.size(), 5u);
    EXPECT_EQ(opens[0].access, KEY_READ);
    EXPECT_TRUE(opens[1].create);
}

// The keys are created out of order and with mixed case to show that the order ignores case; by
// character code "alpha" would come last. "Deeper" is not listed, as only direct children count.
TEST_F(OsRegistryTest, EnumeratesSubkeysInNameOrder)
{
    for (const char16_t* name : {u"Beta", u"alpha", u"Gamma"})
        Kernel::CreateRegistryKey(kKeyW + u"\\" + name);
    Kernel::CreateRegistryKey(kKeyW + u"\\Beta\\Deeper");
    COsUnicodeString key(kKeyW.c_str());
    const std::u16string expected[] = {u"alpha", u"Beta", u"Gamma"};
    for (uint32_t index = 0; index < 3; ++index)
    {
        WCHAR buffer[16];
        std::memset(buffer, 0xEE, sizeof buffer);
        // The capacity is in bytes, 32 for these 16 characters. The 0xEE fill before the call
        // means the comparison passes only if the name is terminated.
        ASSERT_TRUE(OsRegEnumSubKey(key, index, buffer, sizeof buffer)) << index;
        EXPECT_EQ(std::u16string(buffer), expected[index]);
    }
    WCHAR buffer[16];
    // An index past the last subkey gives false, which lets a caller count upwards until the first
    // failure.
    EXPECT_FALSE(OsRegEnumSubKey(key, 3, buffer, sizeof buffer));
    EXPECT_FALSE(OsRegEnumSubKey(key, 0, nullptr, sizeof buffer));
    EXPECT_FALSE(OsRegEnumSubKey(COsUnicodeString(u"\\REGISTRY\\MACHINE\\None"), 0, buffer, sizeof buffer));
}

// The name is 52 bytes and follows 16 bytes of fixed fields in the kernel's key information, 68 in
// total. That fits the block of 80 + 24 = 104 bytes but not the one of 20 + 24 = 44.
TEST_F(OsRegistryTest, EnumerationWorksInACapacityPlus24Block)
{
    Kernel::CreateRegistryKey(kKeyW + u"\\ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // 52 bytes
    COsUnicodeString key(kKeyW.c_str());
    HcPlatform::CRtAllocator allocator;
    // While this binding lives, the layer's temporary blocks come from the recording allocator, so
    // their sizes can be checked. The allocator is declared first and so outlives its binding.
    HcPlatform::CBindRuntimeAllocator bind(allocator);
    WCHAR buffer[40];
    EXPECT_TRUE(OsRegEnumSubKey(key, 0, buffer, 80));
    EXPECT_EQ(std::u16string(buffer), u"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_FALSE(OsRegEnumSubKey(key, 0, buffer, 20)) << "a name longer than the block holds";
    ASSERT_EQ(allocator.allocateCalls.size(), 2u);
    EXPECT_EQ(allocator.allocateCalls[0].size, 104u);
    EXPECT_EQ(allocator.allocateCalls[1].size, 44u);
    // The block is given back after the failed call too.
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

// The wide functions take a relative-to argument, and with RTL_REGISTRY_ABSOLUTE the key text is
// the full path. OsRegWriteDwordAndFlush has no such argument and is checked for its flush before
// the other writes run.
TEST_F(OsRegistryTest, WideWritesAndTheFlushedDword)
{
    Kernel::CreateRegistryKey(kKeyW);
    COsUnicodeString key(kKeyW.c_str());
    COsUnicodeString name(u"Counter");
    EXPECT_TRUE(OsRegWriteDwordAndFlush(5, key, name));
    EXPECT_EQ(Kernel::FlushedKeys(), (std::vector<std::u16string>{kKeyW}));
    EXPECT_TRUE(OsRegWriteDwordW(RTL_REGISTRY_ABSOLUTE, 6, key, COsUnicodeString(u"Plain")));
    const uint8_t blob[] = {1, 2};
    EXPECT_TRUE(OsRegWriteBinaryW(RTL_REGISTRY_ABSOLUTE, blob, 2, key, COsUnicodeString(u"Blob")));
    EXPECT_TRUE(OsRegWriteStringW(RTL_REGISTRY_ABSOLUTE, COsUnicodeString(u"C:\\x"), key, COsUnicodeString(u"Dir")));
    // A missing key makes the absolute write fail as well; it is not created on the way.
    EXPECT_FALSE(OsRegWriteDwordW(RTL_REGISTRY_ABSOLUTE, 6, COsUnicodeString(u"\\REGISTRY\\MACHINE\\No"), name));

    Kernel::RegistryValue value;
    // The lower-case name finds the value written as "Counter", since value names ignore case.
    ASSERT_TRUE(Kernel::ReadRegistryValue(kKeyW, u"counter", &value));
    EXPECT_EQ(value.data, BytesOfValue<uint32_t>(5));
    ASSERT_TRUE(Kernel::ReadRegistryValue(kKeyW, u"Plain", &value));
    EXPECT_EQ(value.data, BytesOfValue<uint32_t>(6));
    ASSERT_TRUE(Kernel::ReadRegistryValue(kKeyW, u"Blob", &value));
    EXPECT_EQ(value.data, (std::vector<uint8_t>{1, 2}));
    ASSERT_TRUE(Kernel::ReadRegistryValue(kKeyW, u"Dir", &value));
    EXPECT_EQ(value.type, REG_SZ);
    EXPECT_EQ(value.data, BytesOf(u"C:\\x")) << "the text and its terminator";
}

// The kernel walks a query table until it meets an entry of zeros, so a table for 3 entries needs
// 4. All four are zero at first, which makes an unfilled table an empty one.
TEST_F(OsRegistryTest, QueryTableHasOneEndingEntryMore)
{
    COsRegQueryTable table(3);
    ASSERT_NE(table.Entries(), nullptr);
    EXPECT_EQ(table.Status(), STATUS_SUCCESS);
    EXPECT_EQ(Kernel::PoolTypeOf(table.Entries()), PagedPool);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(table.Entries());
    for (size_t i = 0; i < 4 * sizeof(RTL_QUERY_REGISTRY_TABLE); ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    Kernel::FailNthPoolAllocation(1);
    // A constructor cannot return the failure, so the table keeps it as its status. Both kinds of
    // query then return false without calling the kernel.
    COsRegQueryTable failed;
    EXPECT_EQ(failed.Status(), STATUS_INSUFFICIENT_RESOURCES);
    // The USHORT argument reserves room, 64 here, rather than taking a text.
    COsUnicodeString target(static_cast<USHORT>(64));
    EXPECT_FALSE(failed.QueryDirect(kKeyW.c_str(), u"Text", target.Get(), REG_NONE, nullptr, 0));
    EXPECT_FALSE(failed.QueryWithRoutine(OsRegQueryCallback, RTL_REGISTRY_ABSOLUTE, kKeyW.c_str(), nullptr, nullptr));
    EXPECT_TRUE(Kernel::RegistryQueries().empty());
}

// In a direct query the kernel itself fills the counted string, without a callback. One table
// serves four queries in a row, so each has to set the whole entry anew: the fourth must not keep
// the default of the third.
TEST_F(OsRegistryTest, QueryDirectIntoACountedText)
{
    Kernel::SetRegistryString(kKeyW, u"Dir", u"C:\\Halcyra");
    COsRegQueryTable table;
    COsUnicodeString target(static_cast<USHORT>(520));
    ASSERT_TRUE(table.QueryDirect(kKeyW.c_str(), u"Dir", target.Get(), REG_NONE, nullptr, 0));
    EXPECT_EQ(TextOf(target), u"C:\\Halcyra");
    EXPECT_FALSE(table.QueryDirect(kKeyW.c_str(), u"Missing", target.Get(), REG_NONE, nullptr, 0));
    EXPECT_EQ(table.Status(), STATUS_OBJECT_NAME_NOT_FOUND);
    char16_t fallback[] = u"D:\\";
    // The default's length counts the terminator: 4 characters, 8 bytes. The results of these two
    // calls are not checked, only the tables they hand over.
    table.QueryDirect(kKeyW.c_str(), u"Missing", target.Get(), REG_SZ, fallback, sizeof fallback);
    table.QueryDirect(kKeyW.c_str(), u"Missing", target.Get(), REG_SZ, fallback, 0);

    std::vector<Kernel::RegistryQueryRecord> queries = Kernel::RegistryQueries();
    ASSERT_EQ(queries.size(), 4u);
    const Kernel::RegistryQueryEntry& first = queries[0].entries.at(0);
    EXPECT_FALSE(first.hasRoutine);
    // 0x24 is RTL_QUERY_REGISTRY_DIRECT, 0x20, together with RTL_QUERY_REGISTRY_REQUIRED, 0x04.
    // The second is what turns a missing value into STATUS_OBJECT_NAME_NOT_FOUND.
    EXPECT_EQ(first.flags, 0x24u);
    EXPECT_EQ(first.entryContext, target.Get());
    EXPECT_EQ(queries[2].entries.at(0).defaultType, REG_SZ);
    EXPECT_EQ(queries[2].entries.at(0).defaultLength, sizeof fallback);
    EXPECT_TRUE(queries[2].entries.at(0).hasDefaultData);
    EXPECT_EQ(queries[3].entries.at(0).defaultType, REG_NONE) << "no default without a default length";
    EXPECT_FALSE(queries[3].entries.at(0).hasDefaultData);
}

// Passed as the query context: CollectValue adds what it is shown and returns the answer set here,
// so a test can make the routine refuse.
struct SeenValues
{
    std::vector<std::u16string> names;
    std::vector<ULONG> types;
    NTSTATUS answer = STATUS_SUCCESS;
};

// The signature is the one the kernel requires of a query routine. The data, its length and the
// entry context stay unnamed because only names and types are recorded, and the name is copied
// into the list.
NTSTATUS CollectValue(PWSTR name, ULONG type, PVOID, ULONG, PVOID context, PVOID)
{
    SeenValues* seen = static_cast<SeenValues*>(context);
    seen->names.push_back(name);
    seen->types.push_back(type);
    return seen->answer;
}

TEST_F(OsRegistryTest, QueryWithRoutineSeesEveryValueAndToleratesAMissingKey)
{
    Kernel::SetRegistryString(kKeyW, u"First", u"1");
    Kernel::SetRegistryDword(kKeyW, u"Second", 2);
    COsRegQueryTable table;
    SeenValues seen;
    ASSERT_TRUE(table.QueryWithRoutine(CollectValue, RTL_REGISTRY_ABSOLUTE, kKeyW.c_str(), &seen, nullptr));
    EXPECT_EQ(seen.names, (std::vector<std::u16string>{u"First", u"Second"}));
    EXPECT_EQ(seen.types, (std::vector<ULONG>{REG_SZ, REG_DWORD}));
    std::vector<Kernel::RegistryQueryRecord> queries = Kernel::RegistryQueries();
    // The layer adds the optional flag to the caller's argument; this is why the missing key below
    // counts as success.
    EXPECT_EQ(queries.at(0).relativeTo, RTL_REGISTRY_OPTIONAL | RTL_REGISTRY_ABSOLUTE);
    // An entry without a name makes the kernel call the routine for each value of the key.
    EXPECT_FALSE(queries.at(0).entries.at(0).hasName);

    SeenValues none;
    EXPECT_TRUE(table.QueryWithRoutine(CollectValue, RTL_REGISTRY_ABSOLUTE, u"\\REGISTRY\\MACHINE\\No", &none,
                                       nullptr));
    // Success alone does not tell whether the key existed; here the routine was simply not called.
    EXPECT_TRUE(none.names.empty());

    SeenValues refusing;
    refusing.answer = STATUS_INVALID_PARAMETER;
    EXPECT_FALSE(table.QueryWithRoutine(CollectValue, RTL_REGISTRY_ABSOLUTE, kKeyW.c_str(), &refusing, nullptr));
    EXPECT_EQ(table.Status(), STATUS_INVALID_PARAMETER);
    // The key holds two values, but the routine sees only the first, and its status becomes that
    // of the table.
    EXPECT_EQ(refusing.names.size(), 1u) << "the query stops at the routine's failure";
}

}  // namespace
