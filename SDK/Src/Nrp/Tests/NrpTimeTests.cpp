// Date and time conversion against Python's datetime (Data/make_time_cases.py wrote the table)
// and hand-computed values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NrpTime.h"

namespace
{
// One moment in three forms. The file time counts 100 ns units from 1601 and the text keeps that
// precision, while the calendar stops at milliseconds, so only the text can restore the exact file
// time.
struct FileTimeCase
{
    uint64_t fileTime;
    const char* text;
    NrpSystemTime calendar;
};
// Signed nanoseconds from 2000-01-01T00:00:00; earlier moments are negative.
struct Ns2000Case
{
    int64_t ns;
    const char* text;
};
// Unsigned seconds from 1970, so moments before that year have no row here.
struct UnixTimeCase
{
    uint32_t seconds;
    const char* text;
};
#include "Data/TimeCases.inc"

// File time units of 100 ns in one millisecond.
constexpr uint64_t kUnitsPerMs = 10000;

// Joins the fields into one text, so a single comparison covers the whole calendar and a failure
// shows both dates in full.
std::string Shown(const NrpSystemTime& c)
{
    char text[80];
    std::snprintf(text, sizeof text, "%u-%u-%u dow %u %u:%u:%u.%u", c.wYear, c.wMonth, c.wDay, c.wDayOfWeek, c.wHour,
                  c.wMinute, c.wSecond, c.wMilliseconds);
    return text;
}

TEST(NrpTime, FileTimesAgainstTheReferenceTable)
{
    for (const FileTimeCase& row : kFileTimeCases)
    {
        NrpSystemTime calendar;
        FileTimeToCalendar(row.fileTime, &calendar);
        EXPECT_EQ(Shown(calendar), Shown(row.calendar)) << row.text;
        NrpSystemTime fromWords;
        // The overload for split values takes the low word first, then the high word; swapped
        // arguments would still compile.
        FileTimeToCalendar(static_cast<uint32_t>(row.fileTime), static_cast<uint32_t>(row.fileTime >> 32), &fromWords);
        EXPECT_EQ(Shown(fromWords), Shown(row.calendar)) << row.text;

        // The calendar holds whole milliseconds.
        uint64_t whole = row.fileTime - row.fileTime % kUnitsPerMs;
        int64_t back = 0;
        CalendarToFileTime(&row.calendar, &back);
        EXPECT_EQ(static_cast<uint64_t>(back), whole) << row.text;
        uint32_t low = 0;
        uint32_t high = 0;
        // This overload returns the low word as well as storing both halves, so the return value
        // and the stored pair are checked separately.
        EXPECT_EQ(CalendarToFileTime(&row.calendar, &low, &high), static_cast<uint32_t>(whole));
        EXPECT_EQ(uint64_t{high} << 32 | low, whole) << row.text;

        // Here the full file time must survive, down to 100 ns, unlike the calendar round trip
        // above, which is compared with `whole`.
        char text[NRP_ISO_TEXT_SIZE];
        ASSERT_TRUE(FileTimeToIsoText(static_cast<int64_t>(row.fileTime), text, sizeof text));
        EXPECT_STREQ(text, row.text);
        EXPECT_EQ(IsoTextToFileTime(row.text), static_cast<int64_t>(row.fileTime)) << row.text;
        EXPECT_TRUE(IsIsoDateTimeText(row.text));
    }
}

TEST(NrpTime, NanosecondsSince2000AgainstTheReferenceTable)
{
    for (const Ns2000Case& row : kNs2000Cases)
    {
        char text[NRP_ISO_TEXT_SIZE];
        ASSERT_TRUE(Ns2000ToIsoText(row.ns, text, sizeof text));
        EXPECT_STREQ(text, row.text) << row.ns;
        EXPECT_EQ(IsoTextToNs2000(row.text), row.ns) << row.text;
    }
}

TEST(NrpTime, UnixTimesAgainstTheReferenceTable)
{
    for (const UnixTimeCase& row : kUnixTimeCases)
    {
        char text[NRP_UNIX_ISO_TEXT_SIZE];
        ASSERT_TRUE(UnixTimeToIsoText(row.seconds, text, sizeof text));
        EXPECT_STREQ(text, row.text) << row.seconds;
        // The parser answers in signed 64 bits, because texts before 1970 give negative seconds,
        // so the unsigned row value is widened first.
        EXPECT_EQ(IsoTextToUnixTime(row.text), int64_t{row.seconds}) << row.text;
    }
}

TEST(NrpTime, EncodingConversions)
{
    // 946684800 is the number of seconds from 1970 to 2000. Unix times before 2000 do not go
    // negative but are held at 0, so 0 may mean any of them.
    EXPECT_EQ(UnixTimeToNs2000(0), 0);
    EXPECT_EQ(UnixTimeToNs2000(946684799), 0);
    EXPECT_EQ(UnixTimeToNs2000(946684800), 0);
    EXPECT_EQ(UnixTimeToNs2000(946684801), 1000000000);
    // 4294967295 - 946684800 = 3348282495 seconds, which still fits the signed nanosecond range.
    EXPECT_EQ(UnixTimeToNs2000(0xFFFFFFFF), 3348282495000000000);

    // The offset 116444736000000000 is 1970-01-01 as a file time; each second adds 10000000 units.
    EXPECT_EQ(UnixTimeToFileTime(0), 116444736000000000ull);
    EXPECT_EQ(UnixTimeToFileTime(946684800), 125911584000000000ull);
    EXPECT_EQ(UnixTimeToFileTime(0xFFFFFFFF), 159394408950000000ull);

    EXPECT_EQ(Ns2000ToUnixTime(0), 946684800u);
    EXPECT_EQ(Ns2000ToUnixTime(1999999999), 946684801u);
    // -1999999999 ns becomes -1 second, giving 946684799; rounding down would give 946684798.
    EXPECT_EQ(Ns2000ToUnixTime(-1999999999), 946684799u);  // truncated toward zero
    EXPECT_EQ(Ns2000ToUnixTime(-946684800000000000), 0u);
    EXPECT_EQ(Ns2000ToUnixTime(INT64_MAX), static_cast<uint32_t>(9223372036ll + 946684800));  // modulo 2^32

    EXPECT_EQ(Ns2000ToFileTime(0), 125911584000000000);
    // The last two digits are dropped toward zero on both sides of 2000: 199 ns is one unit after
    // it, -199 ns one unit before it.
    EXPECT_EQ(Ns2000ToFileTime(199), 125911584000000001);
    EXPECT_EQ(Ns2000ToFileTime(-199), 125911583999999999);
    EXPECT_EQ(Ns2000ToFileTime(INT64_MIN), 125911584000000000 - 92233720368547758);

    EXPECT_EQ(FileTimeToUnixTime(116444736000000000ull), 0);
    EXPECT_EQ(FileTimeToUnixTime(116444735999999999ull), 0);  // before 1970
    EXPECT_EQ(FileTimeToUnixTime(0), 0);
    EXPECT_EQ(FileTimeToUnixTime(116444736019999999ull), 1);
    // This result needs more than 32 bits, so callers must not store it in a 32-bit Unix time.
    EXPECT_EQ(FileTimeToUnixTime(UINT64_MAX), 1833029933770);

    EXPECT_EQ(FileTimeToNs2000(125911584000000000ull), 0);
    // Moments before 2000 stay negative here, in contrast to UnixTimeToNs2000. The range is not
    // checked, so a file time too far from 2000 wraps, as the row for 0 shows.
    EXPECT_EQ(FileTimeToNs2000(125911583999999999ull), -100);
    EXPECT_EQ(FileTimeToNs2000(125911584000000001ull), 100);
    EXPECT_EQ(FileTimeToNs2000(0), 5855585673709551616);  // -12591158400000000000 modulo 2^64
}

TEST(NrpTime, LeapYearsAndMonthLengths)
{
    // Years divisible by 400, 0 among them, and ordinary multiples of four. The list below holds
    // the centuries that are not leap years, such as 1900 and 2100, and the largest 16-bit year.
    const uint16_t leap[] = {0, 1600, 1604, 1996, 2000, 2004, 2024, 2400};
    const uint16_t common[] = {1, 1601, 1700, 1800, 1900, 1999, 2100, 2200, 2300, 65535};
    for (uint16_t year : leap)
    {
        EXPECT_EQ(IsLeapYear(year), 1u) << year;
        EXPECT_EQ(DaysInYear(year), 366u) << year;
        EXPECT_EQ(DaysInMonth(year, 2), 29u) << year;
    }
    for (uint16_t year : common)
    {
        EXPECT_EQ(IsLeapYear(year), 0u) << year;
        EXPECT_EQ(DaysInYear(year), 365u) << year;
        EXPECT_EQ(DaysInMonth(year, 2), 28u) << year;
    }
    // Entry 0 is an expected answer and not padding: month 0 gives 30 days, like the numbers past
    // 12.
    const uint32_t lengths[] = {30, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (uint16_t month = 0; month <= 12; ++month)
        EXPECT_EQ(DaysInMonth(2023, month), lengths[month]) << month;
    // Month numbers from a text are not checked: past 12 every month has 30 days.
    for (uint16_t month : {13, 14, 15, 16, 31, 32, 1000, 65535})
        EXPECT_EQ(DaysInMonth(2023, month), 30u) << month;
}

TEST(NrpTime, DayOfWeek)
{
    struct Row
    {
        // Counted from 0, so 28 in February 2024 means the 29th. The expected day runs from 0 for
        // Sunday to 6 for Saturday.
        uint16_t dayIndex;
        uint16_t month;
        uint16_t year;
        uint32_t day;
    };
    const Row rows[] = {
        {0, 1, 2000, 6},   // Saturday
        {0, 1, 1601, 1},   // Monday
        {0, 1, 1970, 4},   // Thursday
        {28, 2, 2024, 4},  // 2024-02-29, Thursday
        {0, 3, 1900, 4},   // Thursday
        {30, 11, 2023, 5}, // 2023-11-31 does not exist: the formula counts on to Friday 2023-12-01
        {0, 1, 0, 6},      // year 0 (1 BC), a Saturday: the year before is counted with floored division
    };
    for (const Row& row : rows)
        EXPECT_EQ(DayOfWeek(row.dayIndex, row.month, row.year), row.day)
            << row.year << "-" << row.month << "-" << row.dayIndex + 1;
}

// Every day from 1601-01-01 to 2400-12-31, each at a different time of day in whole
// milliseconds: the calendar follows the days one by one, counts the week from Monday
// 1601-01-01 and gives back the same file time.
TEST(NrpTime, CalendarSweepOverEightCenturies)
{
    // 86400 seconds of 10000000 units each.
    constexpr uint64_t kDay = 864000000000ull;
    // Indexed by the month from 1, so entry 0 is unused; February's leap day is added below.
    const uint32_t lengths[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t year = 1601;
    uint32_t month = 1;
    uint32_t day = 1;
    uint64_t days = 0;
    for (; year <= 2400; ++days)
    {
        // Moves the time of day on by 7919 ms per day and wraps at midnight: day 1 is at
        // 00:00:07.919, and day 10911 is the first to wrap, to 4209 ms. Hours, minutes, seconds
        // and milliseconds so vary along with the date.
        uint64_t ms = (days * 7919) % 86400000;
        uint64_t t = days * kDay + ms * kUnitsPerMs;
        NrpSystemTime c;
        FileTimeToCalendar(t, &c);
        ASSERT_EQ(c.wYear, year) << days;
        ASSERT_EQ(c.wMonth, month) << days;
        ASSERT_EQ(c.wDay, day) << days;
        // Day 0 is a Monday and must give 1; day 6 gives 7 % 7 = 0, a Sunday.
        ASSERT_EQ(c.wDayOfWeek, (days + 1) % 7) << days;
        ASSERT_EQ(uint64_t{c.wHour} * 3600000 + c.wMinute * 60000 + c.wSecond * 1000 + c.wMilliseconds, ms) << days;
        int64_t back = 0;
        CalendarToFileTime(&c, &back);
        // Exact equality is possible because `t` was built from whole milliseconds.
        ASSERT_EQ(static_cast<uint64_t>(back), t) << days;

        // The rule is written out here instead of calling IsLeapYear, so that a mistake in that
        // function cannot hide itself.
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        uint32_t length = month == 2 && leap ? 29 : lengths[month];
        // The day is raised before the comparison: after December 31 it becomes 32, which resets
        // it to 1, raises the month to 13 and so starts January of the next year.
        if (++day > length)
        {
            day = 1;
            if (++month > 12)
            {
                month = 1;
                ++year;
            }
        }
    }
    // 400 years have 400 * 365 + 97 = 146097 days, and the sweep covers twice that. A wrong count
    // would mean that the loop's own calendar had slipped.
    EXPECT_EQ(days, 2u * 146097u);
}

TEST(NrpTime, CalendarOfTheLargestFileTimes)
{
    // The largest value and both sides of the signed limit: a signed step inside the conversion
    // would show at the last one. The result is signed, so it is cast back before the comparison.
    for (uint64_t t : {UINT64_MAX, uint64_t{INT64_MAX}, uint64_t{INT64_MAX} + 1})
    {
        NrpSystemTime c;
        FileTimeToCalendar(t, &c);
        int64_t back = 0;
        CalendarToFileTime(&c, &back);
        EXPECT_EQ(static_cast<uint64_t>(back), t - t % kUnitsPerMs) << Shown(c);
    }
    char text[NRP_ISO_TEXT_SIZE];
    ASSERT_TRUE(FileTimeToIsoText(INT64_MAX, text, sizeof text));
    // INT64_MAX ends in 4775807, which are the seven digits of the fraction. The year has five
    // digits, so a text can be longer than the usual four-digit form.
    EXPECT_STREQ(text, "30828-09-14T02:48:05.4775807");
    EXPECT_EQ(IsoTextToFileTime(text), INT64_MAX);
}

TEST(NrpTime, FormattersCheckTheBufferFirst)
{
    struct Row
    {
        int which;
        uint32_t size;
        bool fits;
    };
    // Each formatter is tried one byte below its limit and exactly at it. The limit is a fixed
    // size and not the length of the actual text: the Unix text here needs 20 bytes with its
    // terminator, yet 23 are refused.
    const Row rows[] = {{0, 23, false}, {0, 24, true}, {1, 31, false}, {1, 32, true}, {2, 31, false}, {2, 32, true}};
    for (const Row& row : rows)
    {
        char text[40];
        // The marker shows what was written: a refused call must leave the first character alone,
        // and no call may touch bytes from `size` on, although the array itself is larger.
        std::memset(text, '#', sizeof text);
        bool answer = row.which == 0   ? UnixTimeToIsoText(4294967295u, text, row.size)
                      : row.which == 1 ? Ns2000ToIsoText(-1, text, row.size)
                                       : FileTimeToIsoText(INT64_MAX, text, row.size);
        EXPECT_EQ(answer, row.fits) << row.which << " " << row.size;
        if (!row.fits)
        {
            EXPECT_EQ(text[0], '#');
        }
        for (uint32_t i = row.size; i < sizeof text; ++i)
            ASSERT_EQ(text[i], '#') << i;
    }
    char text[NRP_ISO_TEXT_SIZE];
    std::memset(text, '#', sizeof text);
    // A negative file time is refused even with enough room, and the buffer stays as it was.
    EXPECT_FALSE(FileTimeToIsoText(-1, text, sizeof text));
    EXPECT_EQ(text[0], '#');
    // The size is large enough, so only the null pointer can be the reason for the refusal.
    EXPECT_FALSE(UnixTimeToIsoText(0, nullptr, 64));
    EXPECT_FALSE(Ns2000ToIsoText(0, nullptr, 64));
    EXPECT_FALSE(FileTimeToIsoText(0, nullptr, 64));
}

TEST(NrpTime, FractionsAreWrittenWithoutTrailingZeros)
{
    // Leading zeros of the fraction stay and trailing ones go: 120000000 ns becomes .12. A whole
    // second has no point at all.
    const Ns2000Case ns[] = {{500000000, "2000-01-01T00:00:00.5"},
                             {120000000, "2000-01-01T00:00:00.12"},
                             {123456789, "2000-01-01T00:00:00.123456789"},
                             {1000000000, "2000-01-01T00:00:01"}};
    for (const Ns2000Case& row : ns)
    {
        char text[NRP_ISO_TEXT_SIZE];
        Ns2000ToIsoText(row.ns, text, sizeof text);
        EXPECT_STREQ(text, row.text);
    }
    char text[NRP_ISO_TEXT_SIZE];
    // One unit is the smallest step and needs seven digits; 1200000 units are 0.12 seconds.
    FileTimeToIsoText(125911584000000000 + 1, text, sizeof text);
    EXPECT_STREQ(text, "2000-01-01T00:00:00.0000001");
    FileTimeToIsoText(125911584000000000 + 1200000, text, sizeof text);
    EXPECT_STREQ(text, "2000-01-01T00:00:00.12");
}

TEST(NrpTime, IsoTextsToUnixTime)
{
    struct Row
    {
        const char* text;
        int64_t seconds;
    };
    // Unreadable texts give 0, which is also the value of 1970-01-01T00:00:00, so the result alone
    // cannot report a failure. -1 is no error mark either but the last second of 1969. The letter
    // T and the minutes are required.
    const Row rows[] = {
        {"2000-01-01T00:00", 946684800},  // the seconds are optional
        {"2024-05-01T12:30:00", 1714566600},
        {"1969-12-31T23:59:59", -1},
        {"1601-01-01T00:00:00", -11644473600},
        {"2000-01-01T00:00:01Z", 946684801},  // text after the seconds is ignored
        {"2000-01-01T00:00:01.75", 946684801},
        {" 2000-01-01T00:00:02", 946684802},
        {"2024-05-01", 0},
        {"2024-05-01T12", 0},
        {"", 0},
        {"T", 0},
        {"2024-05-01 12:30:00", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsoTextToUnixTime(row.text), row.seconds) << row.text;
    EXPECT_EQ(IsoTextToUnixTime(nullptr), 0);
}

TEST(NrpTime, IsoTextFractionsToNanoseconds)
{
    struct Row
    {
        const char* fraction;
        int64_t ns;
    };
    // The rows keep only pointers into these two strings, so they have to be declared first and
    // outlive the loop.
    const std::string longDigits = "." + std::string(40, '7');
    const std::string longTail = ".5" + std::string(100, 'z');
    const Row rows[] = {
        {"", 0},
        {".25", 250000000},
        {".5", 500000000},
        {".05", 50000000},
        {".123456789", 123456789},
        {".000000001", 1},
        {".0000000015", 1},  // digits past the ninth are dropped
        {".999999999", 999999999},
        {".0", 0},           // all-zero fractions add nothing
        {".00", 0},
        {".000", 0},
        {".000000000", 0},
        {".0000000000000", 0},
        {".x", 0},           // not a number
        {".-5", 0},
        {".5x", 500000000},
        {". 5", 500000000},  // the fraction is read as a word after white space
        {longDigits.c_str(), 777777777},
        {longTail.c_str(), 500000000},
    };
    for (const Row& row : rows)
    {
        // The date is the zero point of the scale, so the result is the fraction alone: .05 has to
        // count its leading zero and give 50000000.
        std::string text = std::string("2000-01-01T00:00:00") + row.fraction;
        EXPECT_EQ(IsoTextToNs2000(text.c_str()), row.ns) << text;
    }
    EXPECT_EQ(IsoTextToNs2000("2000-01-01T00:00"), 0);
    // The fraction counts forward in time before 2000 too: -1 second plus 0.5 seconds is
    // -500000000 ns.
    EXPECT_EQ(IsoTextToNs2000("1999-12-31T23:59:59.5"), -500000000);
    EXPECT_EQ(IsoTextToNs2000("2000-01-01"), 0);
    EXPECT_EQ(IsoTextToNs2000(nullptr), 0);
}

TEST(NrpTime, IsoTextFractionsToFileTime)
{
    struct Row
    {
        const char* text;
        int64_t fileTime;
    };
    const int64_t base = 125911584000000000;
    // The fraction is scaled to seven digits, so .5 adds 5000000 units. The last two rows both
    // give 0, one as the true start of the scale and one because the time is missing.
    const Row rows[] = {
        {"2000-01-01T00:00:00", base},
        {"2000-01-01T00:00", base},
        {"2000-01-01T00:00:00.0000001", base + 1},
        {"2000-01-01T00:00:00.00000015", base + 1},  // digits past the seventh are dropped
        {"2000-01-01T00:00:00.5", base + 5000000},
        {"2000-01-01T00:00:00.0000000", base},
        {"2000-01-01T00:00:00.00", base},
        {"2000-01-01T00:00:00.9999999", base + 9999999},
        {"1601-01-01T00:00:00", 0},
        {"1601-01-01", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsoTextToFileTime(row.text), row.fileTime) << row.text;
    EXPECT_EQ(IsoTextToFileTime(nullptr), 0);
}

TEST(NrpTime, IsIsoDateTimeText)
{
    EXPECT_TRUE(IsIsoDateTimeText("2024-05-01T12:30"));
    EXPECT_TRUE(IsIsoDateTimeText("2024-05-01T12:30:00.5"));
    // The fields need no fixed width, so single digits pass; five numbers with their separators,
    // up to the minutes, are enough.
    EXPECT_TRUE(IsIsoDateTimeText("1-2-3T4:5"));
    // The date-only text for which IsoTextToUnixTime answers 0 is refused here, so this check can
    // tell an unreadable text from a real zero.
    EXPECT_FALSE(IsIsoDateTimeText("2024-05-01"));
    EXPECT_FALSE(IsIsoDateTimeText("2024-05-01T12"));
    EXPECT_FALSE(IsIsoDateTimeText("2024-05-01T12:"));
    EXPECT_FALSE(IsIsoDateTimeText(""));
    EXPECT_FALSE(IsIsoDateTimeText(nullptr));
}
}  // namespace
