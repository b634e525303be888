// Path splitting and directory creation of the CE layer.
#include <gtest/gtest.h>

#include <string>

#include "HcCeControl.h"
#include "OsFiles.h"

namespace Ce = HcPlatform::Ce;

namespace
{
// A path and the three parts expected from it. The drive has no field because it must come out
// empty for every path.
struct SplitCase
{
    const char16_t* path;
    std::u16string dir;
    std::u16string name;
    std::u16string extension;
};

TEST(OsSplitPath, DirectoryFromTheFirstToTheLastSeparatorThenNameAndExtension)
{
    // In "/a\b/c.d.e" the directory runs from the first separator to the last, giving "/a\b/". The
    // name ends at the first dot after it, giving "c", and "d.e" is the extension. Text before the
    // first separator is lost, as with the x of "x\y". A path without a separator gives nothing,
    // not even a name.
    const SplitCase cases[] = {
        {u"\\Windows\\Data\\file.ext", u"\\Windows\\Data\\", u"file", u"ext"},
        {u"\\Windows\\Data\\file", u"\\Windows\\Data\\", u"file", u""},
        {u"file.ext", u"", u"", u""},
        {u"/a\\b/c.d.e", u"/a\\b/", u"c", u"d.e"},
        {u"x\\y", u"\\", u"y", u""},
        {u"\\dir\\", u"\\dir\\", u"", u""},
        {u"\\.hidden", u"\\", u"", u"hidden"},
        {u"", u"", u"", u""},
    };
    for (const SplitCase& c : cases)
    {
        // Each buffer starts with '#', so an output the call never wrote would read "#" and not
        // empty.
        WCHAR drive[256] = {u'#'}, dir[256] = {u'#'}, name[256] = {u'#'}, extension[256] = {u'#'};
        OsSplitPath(c.path, drive, dir, name, extension);
        std::u16string path = c.path;
        EXPECT_EQ(std::u16string(drive), u"") << std::string(path.begin(), path.end());
        EXPECT_EQ(std::u16string(dir), c.dir) << std::string(path.begin(), path.end());
        EXPECT_EQ(std::u16string(name), c.name) << std::string(path.begin(), path.end());
        EXPECT_EQ(std::u16string(extension), c.extension) << std::string(path.begin(), path.end());
    }
}

TEST(OsSplitPath, OutputsAreOptionalButTheDirectoryAndAreCutAt255)
{
    WCHAR dir[256] = {u'#'};
    WCHAR name[256] = {u'#'};
    OsSplitPath(nullptr, nullptr, dir, name, nullptr);
    EXPECT_EQ(dir[0], 0) << "emptied before the null path ends the call";
    EXPECT_EQ(name[0], 0);
    // The marker is set again because the call above emptied the name.
    name[0] = u'#';
    OsSplitPath(u"\\a\\b.c", nullptr, nullptr, name, nullptr);
    EXPECT_EQ(name[0], u'#') << "no directory output, no call";

    // The directory is 302 units long: a separator, 300 letters and a separator. All three parts
    // exceed the 255 units that fit beside the terminator.
    std::u16string longDir = u"\\" + std::u16string(300, u'd') + u"\\";
    std::u16string path = longDir + std::u16string(300, u'n') + u"." + std::u16string(300, u'e');
    WCHAR extension[256];
    OsSplitPath(path.c_str(), nullptr, dir, name, extension);
    // The cut drops the end of the directory, so its closing separator is lost.
    EXPECT_EQ(std::u16string(dir), longDir.substr(0, 255));
    EXPECT_EQ(std::u16string(name), std::u16string(255, u'n'));
    EXPECT_EQ(std::u16string(extension), std::u16string(255, u'e'));
}

// The directory calls expected for a path, in order, and the error code answered.
struct CreateCase
{
    const char16_t* path;
    std::vector<std::u16string> calls;
    uint32_t answer;
};

TEST(OsCreateDirectoryPath, EachLevelThenTheWholePathAnsweringTheLastError)
{
    // Every separator ends a level, so "\A\B\C" first asks for the root "\". The root exists
    // already, and that error stays the answer even though the deeper levels are new. Without a
    // leading separator the earlier 55 survives, and "A" alone makes no call at all.
    const CreateCase cases[] = {
        {u"\\A\\B\\C", {u"\\", u"\\A\\", u"\\A\\B\\", u"\\A\\B\\C"}, ERROR_ALREADY_EXISTS},
        {u"\\A/B", {u"\\", u"\\A/", u"\\A/B"}, ERROR_ALREADY_EXISTS},
        {u"\\D\\E\\", {u"\\", u"\\D\\", u"\\D\\E\\"}, ERROR_ALREADY_EXISTS},
        {u"A", {}, 55},
        {u"A\\B", {u"A\\", u"A\\B"}, 55},
    };
    for (const CreateCase& c : cases)
    {
        // Directories made by one row would change the errors of the next.
        Ce::Reset();
        SetLastError(55);
        EXPECT_EQ(OsCreateDirectoryPath(c.path), c.answer);
        EXPECT_EQ(Ce::DirectoryCalls(), c.calls);
    }
    // The last row created "A\B" without a leading separator, and it is found under the root, as
    // CE has no current directory.
    EXPECT_TRUE(Ce::DirectoryExists(u"\\A\\B"));
    Ce::Reset();
    SetLastError(0);
    OsCreateDirectoryPath(u"\\A\\B\\C");
    EXPECT_TRUE(Ce::DirectoryExists(u"\\A\\B\\C"));
    EXPECT_EQ(OsCreateDirectoryPath(u"\\A\\B\\C"), ERROR_ALREADY_EXISTS) << "the last level was there";
}

TEST(OsCreateDirectoryPath, PathsLongerThan259CharactersCreateNothing)
{
    // The separator and 258 letters make 259 units, the longest path accepted.
    std::u16string longest = u"\\" + std::u16string(258, u'x');
    std::u16string tooLong = longest + u"x";
    EXPECT_EQ(OsCreateDirectoryPath(tooLong.c_str()), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_TRUE(Ce::DirectoryCalls().empty());
    SetLastError(0);
    EXPECT_NE(OsCreateDirectoryPath(longest.c_str()), ERROR_FILENAME_EXCED_RANGE);
    // The root and the whole path are the two calls.
    EXPECT_EQ(Ce::DirectoryCalls().size(), 2u);
}

}  // namespace
