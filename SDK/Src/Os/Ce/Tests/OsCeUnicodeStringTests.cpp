// Counted texts of the CE layer: every form keeps its text terminated inside its buffer, sizes
// that do not fit the 16-bit fields and failed allocations leave a string as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HcCeControl.h"
#include "HcOs.h"
#include "OsUnicodeString.h"

namespace Ce = HcPlatform::Ce;

namespace
{
// Checks that counted UTF-16 strings keep length, capacity and heap block in step through
// allocation, assignment, append, truncation, copying and conversion. Lengths and capacities are
// in bytes without the terminator, while Allocate and Truncate take characters. After a change the
// tests compare the text through TextOf and the buffer's shape through ExpectSound, which needs a
// string that has a buffer. The heap ledger makes allocations fail on demand and shows how many
// blocks are left.
std::u16string TextOf(const COsUnicodeString& string) { return std::u16string(string.Buffer(), string.Length() / 2); }

// The terminator sits right behind the text, and the text inside the capacity.
void ExpectSound(const COsUnicodeString& string, const char* what)
{
    ASSERT_NE(string.Buffer(), nullptr) << what;
    EXPECT_LE(string.Length(), string.Capacity()) << what;
    EXPECT_EQ(string.Buffer()[string.Length() / 2], 0) << what;
    // The block holds one character more than the capacity: a capacity of 18 bytes means (9 + 1) *
    // 2 = 20.
    EXPECT_EQ(Ce::HeapBlockSize(string.Buffer()), (string.Capacity() / 2 + 1) * 2u) << what;
}

TEST(OsCeUnicodeString, AllocateAssignAndTruncateShapeTheBuffer)
{
    COsUnicodeString string;
    EXPECT_EQ(string.Buffer(), nullptr);
    ASSERT_TRUE(string.Allocate(5));
    EXPECT_EQ(string.Capacity(), 10u);
    EXPECT_EQ(string.Length(), 0u);
    EXPECT_TRUE(string.OwnsBuffer());
    ExpectSound(string, "allocated");
    // Nine characters need 18 bytes, more than the 10 allocated, so the wide form replaces the
    // buffer.
    ASSERT_TRUE(string.Assign(u"wide text"));
    EXPECT_EQ(string.Length(), 18u);
    EXPECT_EQ(string.Capacity(), 18u);
    ExpectSound(string, "assigned");
    // Truncate sets the capacity as well as cutting the text: 4 characters leave 8 bytes.
    string.Truncate(4);
    EXPECT_EQ(TextOf(string), u"wide");
    EXPECT_EQ(string.Capacity(), 8u);
    ExpectSound(string, "truncated");
    string.Truncate(6);
    EXPECT_EQ(TextOf(string), u"wide") << "a longer capacity keeps the text";
    EXPECT_EQ(string.Capacity(), 12u);
    string.Free();
    EXPECT_EQ(string.Buffer(), nullptr);
    EXPECT_EQ(string.Capacity(), 0u);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 0u);
}

// A narrow text and what a string with room for four characters keeps of it.
struct MultibyteCase
{
    const char* text;
    std::u16string stored;
};

TEST(OsCeUnicodeString, FromMultibyteIsCutToTheCapacityAndTerminatedInside)
{
    const MultibyteCase cases[] = {{"abc", u"abc"}, {"abcd", u"abcd"}, {"abcde", u"abcd"}, {"", u""},
                                   {"caf\xE9", u"caf\u00e9"}};
    for (const MultibyteCase& c : cases)
    {
        COsUnicodeString string;
        ASSERT_TRUE(string.Allocate(4));
        // Cutting is no error: "abcde" loses its last character and the status is still 0.
        EXPECT_EQ(string.Assign(c.text), 0u) << c.text;
        EXPECT_EQ(TextOf(string), c.stored) << c.text;
        ExpectSound(string, c.text);
    }
    COsUnicodeString none;
    // The narrow form converts into the existing buffer and does not allocate one.
    EXPECT_EQ(none.Assign("text"), OS_STATUS_UNSUCCESSFUL) << "no buffer to convert into";
}

TEST(OsCeUnicodeString, AppendStaysInPlaceWhileItFitsAndGrowsOtherwise)
{
    COsUnicodeString string;
    // Room for 8 characters, which SOFT and WARE fill exactly; the two characters after them force
    // a new buffer.
    string.Allocate(8);
    string.Append(u"SOFT");
    const WCHAR* first = string.Buffer();
    string.Append(COsUnicodeString(u"WARE"));
    EXPECT_EQ(string.Buffer(), first) << "in place";
    EXPECT_EQ(string.Capacity(), 16u);
    string.Append(u"\\Q");
    // The old pointer is only compared, never read, as its block has been freed.
    EXPECT_NE(string.Buffer(), first);
    EXPECT_EQ(TextOf(string), u"SOFTWARE\\Q");
    EXPECT_EQ(string.Capacity(), 20u) << "the combined length";
    ExpectSound(string, "grown");
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 1u) << "the old buffer went";

    COsUnicodeString empty;
    empty.Append(u"x");
    EXPECT_EQ(TextOf(empty), u"x");
    ExpectSound(empty, "appended to nothing");
}

TEST(OsCeUnicodeString, SizesBeyondTheCountedFieldsAndFailedAllocationsChangeNothing)
{
    COsUnicodeString string(u"keep");
    const WCHAR* buffer = string.Buffer();
    // 4 + 0x7FFC characters are 0x8000, or 0x10000 bytes, which a 16-bit length would store as 0.
    std::u16string huge(0x7FFC, u'h');
    string.Append(huge.c_str());
    EXPECT_EQ(TextOf(string), u"keep") << "past 0xFFFF bytes";
    EXPECT_FALSE(string.Allocate(0x8000));
    EXPECT_FALSE(string.Assign(std::u16string(0x8000, u'a').c_str()));
    // 0x8000 characters are again 0x10000 bytes; Truncate returns nothing, so the unchanged buffer
    // is the proof.
    string.Truncate(0x8000);
    EXPECT_EQ(string.Buffer(), buffer);

    // Every allocation fails from here until the call with 0. Even the smaller sizes below need a
    // new block, so they fail as well and must leave the old one in place.
    Ce::HeapLedger().FailFromNthCall(1);
    string.Append(u"more than fits");
    EXPECT_FALSE(string.Allocate(2));
    string.Truncate(2);
    COsUnicodeString copy(string);
    Ce::HeapLedger().FailFromNthCall(0);
    EXPECT_EQ(string.Buffer(), buffer);
    EXPECT_EQ(TextOf(string), u"keep");
    // A copy that gets no memory is a string without a buffer, not one that shares the source's.
    EXPECT_EQ(copy.Buffer(), nullptr);

    // The longest text that fits: 0x7FFF characters are 0xFFFE bytes. Its terminator brings the
    // block to 0x10000, so the block size must not be computed in 16 bits.
    std::u16string longest(0x7FFF, u'l');
    COsUnicodeString full(longest.c_str());
    EXPECT_EQ(full.Length(), 0xFFFEu);
    ExpectSound(full, "longest");
}

TEST(OsCeUnicodeString, ACopyHasRoomForTheCapacityAndItsTerminator)
{
    COsUnicodeString source;
    source.Allocate(6);
    source.Append(u"abc");
    COsUnicodeString copy(source);
    EXPECT_EQ(TextOf(copy), u"abc");
    // The copy takes over the source's capacity of 12 bytes, not just the 6 bytes of text.
    EXPECT_EQ(copy.Capacity(), 12u);
    EXPECT_NE(copy.Buffer(), source.Buffer());
    ExpectSound(copy, "copy");
    COsUnicodeString full(u"full");
    COsUnicodeString fullCopy(full);
    EXPECT_EQ(TextOf(fullCopy), u"full");
    ExpectSound(fullCopy, "full copy");
    COsUnicodeString empty;
    // Zero characters still give a buffer, which holds only the terminator; a string never
    // allocated has none, and neither does its copy.
    empty.Allocate(0);
    COsUnicodeString emptyCopy(empty);
    ExpectSound(emptyCopy, "empty copy");
    COsUnicodeString none;
    COsUnicodeString noneCopy(none);
    EXPECT_EQ(noneCopy.Buffer(), nullptr);
    EXPECT_EQ(noneCopy.Capacity(), 0u);
}

TEST(OsCeUnicodeString, NarrowConversionNeedsRoomForTheTerminator)
{
    COsUnicodeString source(u"ab\u00e9\u20ac");
    char room[8];
    // The filler shows which bytes a conversion has touched.
    std::memset(room, '#', sizeof room);
    // Four characters need five bytes with the terminator, so a maximum of 4 is refused before
    // anything is written.
    OsNarrowString narrow{0, 4, room};
    EXPECT_EQ(OsUnicodeStringToNarrow(&narrow, source, 0), OS_STATUS_UNSUCCESSFUL) << "length / 2 is too small";
    EXPECT_EQ(room[0], '#');
    narrow.MaximumLength = 5;
    EXPECT_EQ(OsUnicodeStringToNarrow(&narrow, source, 0), 0u);
    EXPECT_EQ(narrow.Length, 4u);
    // The euro sign has no counterpart in this code page and becomes a question mark.
    EXPECT_EQ(std::string(room), "ab\xE9?") << "the system code page";
    EXPECT_EQ(room[5], '#');

    // With 1 as the last argument the conversion allocates the buffer itself, and
    // OsFreeNarrowString gives it back.
    OsNarrowString made{0, 0, nullptr};
    ASSERT_EQ(OsUnicodeStringToNarrow(&made, source, 1), 0u);
    EXPECT_EQ(made.MaximumLength, 5u);
    EXPECT_EQ(Ce::HeapBlockSize(made.Buffer), 5u);
    EXPECT_EQ(std::string(made.Buffer), "ab\xE9?");
    OsFreeNarrowString(&made);
    EXPECT_EQ(made.Buffer, nullptr);
    EXPECT_EQ(made.Length, 0u);
    Ce::HeapLedger().FailNthCall(1);
    EXPECT_EQ(OsUnicodeStringToNarrow(&made, source, 1), OS_STATUS_UNSUCCESSFUL);
}

TEST(OsUtf8ToWide, CountsTheTerminatorAndRefusesWhatItCannotDo)
{
    WCHAR* wide = nullptr;
    uint32_t units = 0;
    ASSERT_TRUE(OsUtf8ToWide("caf\xC3\xA9", &wide, &units));
    // The two bytes C3 A9 become one character: four characters and the terminator.
    EXPECT_EQ(units, 5u);
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
    // The text belongs to the caller, who frees it with HcMemFree.
    HcMemFree(wide);
    wide = nullptr;
    EXPECT_FALSE(OsUtf8ToWide(nullptr, &wide, &units));
    EXPECT_FALSE(OsUtf8ToWide("x", nullptr, &units));
    Ce::HeapLedger().FailNthCall(1);
    // The 9 and the null pointer show that a failed call writes neither output.
    units = 9;
    EXPECT_FALSE(OsUtf8ToWide("x", &wide, &units));
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(units, 9u);
}

}  // namespace
