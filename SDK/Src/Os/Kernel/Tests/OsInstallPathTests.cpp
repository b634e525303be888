// The platform's install directories: the version subkey of the platform key, then the first
// pair whose value is present and fits.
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
const std::u16string kPlatform = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Quorvel\\Halcyra3";
// Built from kPlatform at start-up, so it has to stay below it: objects of one file are
// initialised in the order of their definition.
const std::u16string kVersionKey = kPlatform + u"\\3.1";

// On entry length holds the buffer's capacity, on success the bytes written with the terminating
// zero.
typedef bool (*Getter)(char* buffer, uint32_t* length);
typedef bool (*WideGetter)(COsUnicodeString& path);

class OsInstallPathTest : public testing::Test
{
protected:
    // Supplies the version but no directory, so a test sees only the directories it sets itself.
    void SetUp() override { Kernel::SetRegistryString(kPlatform, u"CurrentVersion", u"3.1"); }
    void TearDown() override { EXPECT_EQ(Kernel::OpenKeyHandleCount(), 0u); }

    static void Set(const char16_t* name, const char16_t* value) { Kernel::SetRegistryString(kVersionKey, name, value); }

    // The directory a getter answers, or "-" when it answers false.
    static std::string Answer(Getter getter, uint32_t capacity = 260)
    {
        // One byte more than the getter is told about keeps the pointer usable for a capacity of
        // 0. The 'x' filling means that the terminator must come from the getter.
        std::vector<char> buffer(capacity + 1, 'x');
        uint32_t length = capacity;
        if (!getter(buffer.data(), &length))
            return "-";
        std::string text(buffer.data());
        EXPECT_EQ(length, text.size() + 1);
        return text;
    }
};

TEST_F(OsInstallPathTest, EachGetterTakesItsPairsInOrder)
{
    struct Case
    {
        Getter getter;
        std::vector<std::pair<const char16_t*, const char16_t*>> values;
        std::string answer;
    };
    // A pair is a value name and a suffix, tried from the most specific to InstallDir. For the
    // auto-load directory these are DriverAutoLoadDir as it stands, DriverDir with "AutoLoad\",
    // then InstallDir with "Driver\AutoLoad\". Each added value in the first three cases takes
    // over from the one before.
    const Case cases[] = {
        {OsGetDriverAutoLoadDir, {{u"InstallDir", u"C:\\H\\"}}, "C:\\H\\Driver\\AutoLoad\\"},
        {OsGetDriverAutoLoadDir, {{u"InstallDir", u"C:\\H\\"}, {u"DriverDir", u"C:\\D\\"}}, "C:\\D\\AutoLoad\\"},
        {OsGetDriverAutoLoadDir,
         {{u"InstallDir", u"C:\\H\\"}, {u"DriverDir", u"C:\\D\\"}, {u"DriverAutoLoadDir", u"E:\\A\\"}},
         "E:\\A\\"},
        {OsGetBootDir, {{u"InstallDir", u"C:\\H\\"}}, "C:\\H\\Boot\\"},
        {OsGetBootDir, {{u"InstallDir", u"C:\\H\\"}, {u"BootDir", u"C:\\B\\"}}, "C:\\B\\"},
        {OsGetBootRepositoryDir, {{u"InstallDir", u"C:\\H\\"}}, "C:\\H\\Boot\\Repository\\"},
        {OsGetBootRepositoryDir, {{u"BootDir", u"C:\\B\\"}}, "C:\\B\\Repository\\"},
        {OsGetInstallDir, {{u"InstallDir", u"C:\\H\\"}}, "C:\\H\\"},
        {OsGetInstallDir, {{u"BootDir", u"C:\\B\\"}}, "-"},
        {OsGetTargetDir, {{u"InstallDir", u"C:\\H\\"}}, "C:\\H\\Target\\"},
        {OsGetTargetDir, {{u"InstallDir", u"C:\\H\\"}, {u"TargetDir", u"T:\\"}}, "T:\\"},
        {OsGetTargetDir, {}, "-"},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        // Drops the values of the previous case, which could otherwise win over the new ones. It
        // drops CurrentVersion too, so SetUp is called again.
        Kernel::Reset();
        SetUp();
        for (const auto& value : c.values)
            Set(value.first, value.second);
        EXPECT_EQ(Answer(c.getter), c.answer) << "case " << index++;
    }
}

TEST_F(OsInstallPathTest, APairThatDoesNotFitPassesToTheNext)
{
    Set(u"DriverAutoLoadDir", u"C:\\A\\Rather\\Long\\Directory\\");  // 27 characters
    Set(u"InstallDir", u"C:\\H\\");                                // 5 + 16
    // The terminator counts: 27 characters need 28 bytes. With 27 the first pair is passed over
    // although present, and the last one needs 21 + 1 = 22, so at 21 none is left.
    EXPECT_EQ(Answer(OsGetDriverAutoLoadDir, 28), "C:\\A\\Rather\\Long\\Directory\\") << "27 + 1 fits 28";
    EXPECT_EQ(Answer(OsGetDriverAutoLoadDir, 27), "C:\\H\\Driver\\AutoLoad\\");
    EXPECT_EQ(Answer(OsGetDriverAutoLoadDir, 22), "C:\\H\\Driver\\AutoLoad\\");
    EXPECT_EQ(Answer(OsGetDriverAutoLoadDir, 21), "-");
    EXPECT_EQ(Answer(OsGetDriverAutoLoadDir, 0), "-");
}

TEST_F(OsInstallPathTest, DirectoriesComeAsUtf8)
{
    Set(u"InstallDir", u"C:\\Ähnlich\\");
    // One character becomes two bytes, so lengths count bytes: 11 characters here take 12 bytes
    // and a zero.
    EXPECT_EQ(Answer(OsGetInstallDir), "C:\\\xC3\x84hnlich\\");
}

TEST_F(OsInstallPathTest, NoVersionNoDirectory)
{
    Set(u"InstallDir", u"C:\\H\\");
    // Now names a subkey without values. The directory stored under 3.1 is not used as a fallback.
    Kernel::SetRegistryString(kPlatform, u"CurrentVersion", u"9.9");
    EXPECT_EQ(Answer(OsGetInstallDir), "-");
    Kernel::Reset();
    Set(u"InstallDir", u"C:\\H\\");
    EXPECT_EQ(Answer(OsGetInstallDir), "-") << "no CurrentVersion";
    char buffer[8];
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(OsGetInstallDir(nullptr, &length));
    EXPECT_FALSE(OsGetInstallDir(buffer, nullptr));
}

TEST_F(OsInstallPathTest, ReadsTheValuesOfTheVersionSubkey)
{
    Set(u"InstallDir", u"C:\\H\\");
    HcPlatform::CRtAllocator allocator;
    // Declared after the allocator so that it is destroyed first and the binding never outlives
    // its target.
    HcPlatform::CBindRuntimeAllocator bind(allocator);
    EXPECT_EQ(Answer(OsGetInstallDir), "C:\\H\\");
    std::vector<Kernel::RegistryQueryRecord> queries = Kernel::RegistryQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].path, kPlatform);
    EXPECT_EQ(queries[0].entries.at(0).name, u"CurrentVersion");
    EXPECT_EQ(queries[1].path, kVersionKey);
    EXPECT_EQ(queries[1].entries.at(0).name, u"InstallDir");
    // The key text is reserved for 260 characters up front.
    ASSERT_FALSE(allocator.allocateCalls.empty());
    EXPECT_EQ(allocator.allocateCalls[0].size, 260u);
    // The getter's temporary strings are all released by the time it returns.
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

TEST_F(OsInstallPathTest, ValuesAreReadWith260Bytes)
{
    // 129 characters and a zero are 130 units of two bytes, exactly 260. One more makes 262, so
    // TargetDir counts as unusable and InstallDir steps in. Its value has no closing backslash,
    // and the suffix is joined without adding one.
    std::u16string longest(129, u'd');  // 260 bytes with its terminator
    Set(u"TargetDir", (longest + u"d").c_str());
    Set(u"InstallDir", longest.c_str());
    EXPECT_EQ(Answer(OsGetTargetDir, 400), std::string(129, 'd') + "Target\\") << "130 characters do not fit";
}

TEST_F(OsInstallPathTest, NoReservationWhenTheAllocatorCannotGiveIt)
{
    Set(u"InstallDir", u"C:\\H\\");
    HcPlatform::CRtAllocator allocator;
    // Below the 260 wanted up front. The reservation is then not even requested, and the key text
    // gets by with smaller blocks.
    allocator.SetMaxSize(100);
    HcPlatform::CBindRuntimeAllocator bind(allocator);
    EXPECT_EQ(Answer(OsGetInstallDir), "C:\\H\\");
    ASSERT_FALSE(allocator.allocateCalls.empty());
    EXPECT_NE(allocator.allocateCalls[0].size, 260u);
}

TEST_F(OsInstallPathTest, NoMemoryForTheKeyTextAnswersFalse)
{
    Set(u"InstallDir", u"C:\\H\\");
    // The failure comes before the registry is read, hence the empty query record below.
    Kernel::FailNthPoolAllocation(1);
    EXPECT_EQ(Answer(OsGetInstallDir), "-");
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 0u);
    EXPECT_TRUE(Kernel::RegistryQueries().empty());
}

TEST_F(OsInstallPathTest, WideFormsAppendTheDirectory)
{
    struct Case
    {
        WideGetter getter;
        std::u16string answer;
    };
    Set(u"InstallDir", u"C:\\H\\");
    Set(u"BootDir", u"C:\\B\\");
    const Case cases[] = {
        {OsGetDriverAutoLoadDirW, u"X:C:\\H\\Driver\\AutoLoad\\"},
        {OsGetBootDirW, u"X:C:\\B\\"},
        {OsGetTargetDirW, u"X:C:\\H\\Target\\"},
    };
    for (const Case& c : cases)
    {
        COsUnicodeString path(static_cast<USHORT>(520));
        // Text already in the string shows that the getters append and do not overwrite.
        path.Append(u"X:");
        EXPECT_TRUE(c.getter(path));
        // Length counts bytes, so half of it is the number of characters; the text is taken by
        // length, not up to a zero.
        EXPECT_EQ(std::u16string(path.Buffer(), path.Length() / 2), c.answer);
    }
    for (const Kernel::RegistryQueryRecord& query : Kernel::RegistryQueries())
        EXPECT_EQ(query.entries.at(0).flags, 0x24u);

    Kernel::Reset();
    COsUnicodeString path(static_cast<USHORT>(520));
    path.Append(u"X:");
    // With no values at all the getter fails and leaves the caller's text unchanged.
    EXPECT_FALSE(OsGetBootDirW(path));
    EXPECT_EQ(std::u16string(path.Buffer(), path.Length() / 2), u"X:");
}

}  // namespace
