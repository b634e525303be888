// The layer's wide formatting with the CE conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "OsFormat.h"

namespace
{
// Formats into a local buffer and checks that the answer counts the units without the terminator.
// The capacity must be 1 to 256: a larger one would overrun the buffer, and with 0 nothing is
// written and the buffer would be read uninitialized.
template <class... Args>
std::u16string Format(size_t capacity, const WCHAR* format, Args... args)
{
    WCHAR buffer[256];
    size_t written = OsFormatWide(buffer, capacity, format, args...);
    std::u16string text(buffer);
    EXPECT_EQ(written, text.size());
    return text;
}

TEST(OsCeFormat, IntegersFollowTheCeLengths)
{
    EXPECT_EQ(Format(256, u"%d|%i|%u", -5, 7, 4000000000u), u"-5|7|4000000000");
    EXPECT_EQ(Format(256, u"%x|%X|%08x|%#x|%o", 0xBEEFu, 0xBEEFu, 0x2Au, 255u, 8u), u"beef|BEEF|0000002a|0xff|10");
    // 'l' is 32-bit as on CE; ll and I64 are 64-bit.
    EXPECT_EQ(Format(256, u"%lx %lu", 0xFFFFFFFFu, 3u), u"ffffffff 3");
    EXPECT_EQ(Format(256, u"%llx %I64d %I64u", 0x123456789ABCull, -2ll, 18446744073709551615ull),
              u"123456789abc -2 18446744073709551615");
    // The values are cut to 16 and 8 bits: 70000 - 65536 = 4464 and 300 - 256 = 44.
    EXPECT_EQ(Format(256, u"%hd %hhu", 70000, 300), u"4464 44");
    // A negative width passed for the star means left alignment, so -4 pads the 3 on the right to
    // four places.
    EXPECT_EQ(Format(256, u"[%-5d][%5d][%+d][% d][%*d]", 12, 12, 12, 12, -4, 3), u"[12   ][   12][+12][ 12][3   ]");
}

TEST(OsCeFormat, TextsAndCharactersTakeTheirWidthFromTheConversion)
{
    EXPECT_EQ(Format(256, u"%s|%ls|%ws", u"wide", u"also", u"too"), u"wide|also|too");
    EXPECT_EQ(Format(256, u"%S|%hs", "narrow", "short"), u"narrow|short");
    // Narrow texts are in the system code page, Latin-1 here.
    EXPECT_EQ(Format(256, u"%hs", "caf\xE9"), u"caf\u00E9");
    // The precision limits how much text is taken: two units of "wxyz" and three of "abcdef".
    EXPECT_EQ(Format(256, u"[%6s][%-6S][%.2s][%.3hs]", u"ab", "cd", u"wxyz", "abcdef"), u"[    ab][cd    ][wx][abc]");
    // The plain conversions take wide characters and the capital ones narrow. The h and l prefixes
    // fix the width whatever the letter.
    EXPECT_EQ(Format(256, u"%c%C%hc%lc", u'W', 'n', 'h', u'L'), u"WnhL");
    EXPECT_EQ(Format(256, u"%s %hs", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr)),
              u"(null) (null)");
}

TEST(OsCeFormat, FloatingPointPointersPercentAndUnknownConversions)
{
    EXPECT_EQ(Format(256, u"%.3f|%e|%g", 3.14159, 1500.0, 0.5), u"3.142|1.500000e+03|0.5");
    // Pointers are printed in capital hex, zero-filled to the pointer's size, without a 0x prefix.
    EXPECT_EQ(Format(256, u"%p", reinterpret_cast<void*>(0xABCDull)),
              sizeof(void*) == 8 ? u"000000000000ABCD" : u"0000ABCD");
    // An unknown conversion is copied to the output as it stands.
    EXPECT_EQ(Format(256, u"100%% %q"), u"100% %q");
    int count = 0;
    EXPECT_EQ(Format(256, u"a%nb", &count), u"ab");
    // The %n conversion prints nothing and stores nothing through its pointer.
    EXPECT_EQ(count, 0);
}

TEST(OsCeFormat, OutputIsCutAtTheCapacity)
{
    // The capacity includes the terminator, so 6 leaves room for five units.
    EXPECT_EQ(Format(6, u"%s-%d", u"abc", 12345), u"abc-1");
    EXPECT_EQ(Format(4, u"%hs", "caf\xC3\xA9"), u"caf");
    EXPECT_EQ(Format(1, u"anything"), u"");
    WCHAR untouched = u'x';
    // With no capacity not even a terminator is written. The call bypasses the helper, which would
    // read its buffer.
    EXPECT_EQ(OsFormatWide(&untouched, 0, u"abc"), 0u);
    EXPECT_EQ(untouched, u'x');
}
}  // namespace
