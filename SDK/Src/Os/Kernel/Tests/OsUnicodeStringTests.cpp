// Owned and borrowed kernel texts, and UTF-8 into UTF-16.
#include <gtest/gtest.h>

#include <string>

#include "HcNtKernelControl.h"
#include "HcOs.h"
#include "OsMem.h"
#include "OsUnicodeString.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
// Length counts bytes, so half of it is the number of UTF-16 units. The length is passed
// explicitly because a full buffer may hold no terminator. A string without a buffer reads as
// empty.
std::u16string TextOf(const COsUnicodeString& string)
{
    return string.Buffer() == nullptr ? std::u16string() : std::u16string(string.Buffer(), string.Length() / 2);
}

TEST(COsUnicodeString, CapacityConstructorOwnsAZeroedPagedBuffer)
{
    // The cast selects the capacity constructor over the integer one. The capacity is in bytes, so
    // 520 means the 260 units checked below.
    COsUnicodeString string(static_cast<USHORT>(520));
    ASSERT_NE(string.Buffer(), nullptr);
    EXPECT_TRUE(string.OwnsBuffer());
    EXPECT_EQ(string.Length(), 0);
    EXPECT_EQ(string.Capacity(), 520);
    EXPECT_EQ(string.Status(), STATUS_SUCCESS);
    EXPECT_EQ(Kernel::PoolTypeOf(string.Buffer()), PagedPool);
    for (int i = 0; i < 260; ++i)
        ASSERT_EQ(string.Buffer()[i], 0) << i;
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 1u);
}

TEST(COsUnicodeString, CapacityConstructorWithoutMemory)
{
    Kernel::FailNthPoolAllocation(1);
    COsUnicodeString string(static_cast<USHORT>(520));
    EXPECT_EQ(string.Buffer(), nullptr);
    EXPECT_FALSE(string.OwnsBuffer());
    EXPECT_EQ(string.Status(), STATUS_INSUFFICIENT_RESOURCES);
    // Appending to a string without a buffer must leave it empty and not write through the null
    // pointer.
    string.Append(u"x");
    EXPECT_EQ(string.Length(), 0);
}

// The capacity is two bytes for each digit and two for the terminator: 12345 has five digits, so
// (5 + 1) * 2 = 12. The sizing comes before the conversion, so 42 in base 7, written 60, still
// gets 6 bytes although that base is then refused.
TEST(COsUnicodeString, IntegerConstructorSizesItsBufferByTheDigits)
{
    struct Case
    {
        int32_t value;
        uint32_t base;
        std::u16string text;
        USHORT capacity;
        NTSTATUS status;
    };
    const Case cases[] = {
        {0, 10, u"0", 4, STATUS_SUCCESS},
        {12345, 10, u"12345", 12, STATUS_SUCCESS},
        {255, 16, u"FF", 6, STATUS_SUCCESS},
        {256, 16, u"100", 8, STATUS_SUCCESS},
        {5, 2, u"101", 8, STATUS_SUCCESS},
        {8, 8, u"10", 6, STATUS_SUCCESS},
        {2147483647, 10, u"2147483647", 22, STATUS_SUCCESS},
        {-5, 10, u"", 2, STATUS_BUFFER_OVERFLOW},  // room for the terminator only
        {42, 7, u"", 6, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
    {
        COsUnicodeString string(c.value, c.base);
        EXPECT_EQ(TextOf(string), c.text) << c.value << " base " << c.base;
        EXPECT_EQ(string.Capacity(), c.capacity) << c.value << " base " << c.base;
        EXPECT_EQ(string.Status(), c.status) << c.value << " base " << c.base;
        // The buffer is owned even in the rows whose conversion fails, so it still has to be
        // freed.
        EXPECT_TRUE(string.OwnsBuffer());
    }
    Kernel::FailNthPoolAllocation(1);
    COsUnicodeString failed(7, 10);
    EXPECT_EQ(failed.Status(), STATUS_INSUFFICIENT_RESOURCES);
}

// The string only points at the caller's text, which must outlive it. The 16 characters make a
// length of 32 bytes, and the capacity adds 2 for the terminator.
TEST(COsUnicodeString, TextConstructorBorrows)
{
    const char16_t* text = u"\\Device\\HCFILTER";
    COsUnicodeString string(text);
    EXPECT_EQ(string.Buffer(), text);
    EXPECT_FALSE(string.OwnsBuffer());
    EXPECT_EQ(string.Length(), 32);
    EXPECT_EQ(string.Capacity(), 34);
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 0u);
}

// Size, text and status come from the source, but the buffer is always a new one.
TEST(COsUnicodeString, CopyOwnsABufferOfTheSourceCapacity)
{
    COsUnicodeString borrowed(u"HcFilter");
    COsUnicodeString copy(borrowed);
    EXPECT_NE(copy.Buffer(), borrowed.Buffer());
    EXPECT_TRUE(copy.OwnsBuffer()) << "a copy of a borrowed text still frees what it took";
    EXPECT_EQ(copy.Capacity(), borrowed.Capacity());
    EXPECT_EQ(TextOf(copy), u"HcFilter");

    // A negative value gives a string with a failure status. The copy's own allocation succeeds,
    // so its status can only come from the source.
    COsUnicodeString failing(-1, 10);
    COsUnicodeString failingCopy(failing);
    EXPECT_EQ(failingCopy.Status(), STATUS_BUFFER_OVERFLOW) << "the status comes along";

    Kernel::FailNthPoolAllocation(1);
    COsUnicodeString noMemory(borrowed);
    // With no memory the copy must not fall back to sharing the source's buffer.
    EXPECT_EQ(noMemory.Buffer(), nullptr);
    EXPECT_EQ(noMemory.Status(), STATUS_INSUFFICIENT_RESOURCES);
}

TEST(COsUnicodeString, AppendKeepsTheLastFailure)
{
    // 12 bytes are 6 units. An append that does not fit is refused whole, so the text stays at 4
    // units.
    COsUnicodeString string(static_cast<USHORT>(12));
    string.Append(u"\\Dev");
    EXPECT_EQ(TextOf(string), u"\\Dev");
    EXPECT_EQ(string.Status(), STATUS_SUCCESS);
    string.Append(u"ice\\X");  // 4 + 5 units do not fit 6
    EXPECT_EQ(TextOf(string), u"\\Dev");
    EXPECT_EQ(string.Status(), STATUS_BUFFER_TOO_SMALL);
    COsUnicodeString tail(u"ic");
    // 4 + 2 units fill the buffer exactly. Append needs no room for a terminator, unlike Assign.
    string.Append(tail);
    EXPECT_EQ(TextOf(string), u"\\Devic");
    EXPECT_EQ(string.Status(), STATUS_BUFFER_TOO_SMALL) << "a later success keeps the failure";
}

TEST(COsUnicodeString, AssignConvertsIntoTheExistingBuffer)
{
    // 18 bytes are 9 units: the 8 characters of the first text and its terminator. Nine characters
    // would need 10.
    COsUnicodeString string(static_cast<USHORT>(18));
    PWCH buffer = string.Buffer();
    EXPECT_EQ(string.Assign("HCFILTER"), STATUS_SUCCESS);
    EXPECT_EQ(TextOf(string), u"HCFILTER");
    EXPECT_EQ(string.Buffer(), buffer);
    EXPECT_EQ(string.Buffer()[8], 0);
    EXPECT_EQ(string.Assign("HCFILTER9"), STATUS_BUFFER_OVERFLOW) << "no room for the terminator";
    EXPECT_EQ(string.Status(), STATUS_SUCCESS) << "answered, not kept";
    // 0x8000 characters take 65536 bytes as UTF-16, one more than the 65535 that a USHORT length
    // can express.
    std::string huge(0x8000, 'a');
    EXPECT_EQ(string.Assign(huge.c_str()), STATUS_BUFFER_OVERFLOW) << "longer than a counted text holds";
}

// CopyTo cuts the text to the target's capacity and does not refuse it as Append does. 16 bytes
// take 8 of the 12 units, with no terminator.
TEST(COsUnicodeString, CopyToAndEquals)
{
    COsUnicodeString source(u"HcFilter.sys");
    COsUnicodeString target(static_cast<USHORT>(16));
    source.CopyTo(target);
    EXPECT_EQ(TextOf(target), u"HcFilter") << "cut to the target's 8 units";
    COsUnicodeString roomy(static_cast<USHORT>(64));
    source.CopyTo(roomy);
    // The capacities differ, 64 against 26 bytes, so Equals compares only length and content.
    EXPECT_TRUE(roomy.Equals(source));
    EXPECT_FALSE(COsUnicodeString(u"hcfilter.sys").Equals(source)) << "case counts";
    EXPECT_FALSE(COsUnicodeString(u"HcFilter.sy").Equals(source));
}

TEST(OsUtf8ToWide, ConvertsIntoAModuleBlock)
{
    WCHAR* wide = nullptr;
    uint32_t size = 0;
    // The literal is split before the e because a hex escape takes every hex digit that follows,
    // and \x9Fe would be a single escape.
    ASSERT_TRUE(OsUtf8ToWide("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9D\x84\x9E", &wide, &size));
    EXPECT_EQ(std::u16string(wide), u"Grüße €\U0001D11E");
    EXPECT_EQ(size, (9u + 1u) * 2u) << "8 characters, one a surrogate pair, and the terminator";
    HcMemFree(wide);

    // An empty text is a success and still yields a block, holding only the terminator, which the
    // caller has to free.
    ASSERT_TRUE(OsUtf8ToWide("", &wide, &size));
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(size, 2u);
    HcMemFree(wide);
}

// Both outputs start with recognisable values. They must survive a null argument and also a failed
// allocation, where the arguments themselves are valid.
TEST(OsUtf8ToWide, RefusesWithoutWritingAnything)
{
    WCHAR sentinel = 0;
    WCHAR* wide = &sentinel;
    uint32_t size = 77;
    EXPECT_FALSE(OsUtf8ToWide(nullptr, &wide, &size));
    EXPECT_FALSE(OsUtf8ToWide("a", nullptr, &size));
    EXPECT_FALSE(OsUtf8ToWide("a", &wide, nullptr));
    Kernel::FailNthPoolAllocation(1);
    EXPECT_FALSE(OsUtf8ToWide("a", &wide, &size));
    EXPECT_EQ(wide, &sentinel);
    EXPECT_EQ(size, 77u);
}

}  // namespace
