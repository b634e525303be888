/*
 * Converts between Unix time, nanoseconds since 2000, file time, calendar fields and ISO text with
 * integer arithmetic. File time is the hub: a formatter turns its input into file time,
 * FileTimeToCalendar splits that into fields, and a fraction is appended last. Parsing runs the
 * other way, from scanned fields through CalendarFileTime to file time and then to the wanted
 * unit. No state is kept between calls, so they need no order. Several differences are taken
 * unsigned and then cast to signed, which turns a time before the epoch into a negative number.
 */
#include "NrpTime.h"

#include <cstdio>
#include <cstring>

#include "NrpScan.h"

namespace
{
constexpr uint64_t kUnitsPerSecond = 10000000ull;
constexpr uint64_t kUnitsPerMillisecond = 10000ull;
constexpr int64_t kNsPerSecond = 1000000000ll;
constexpr uint32_t kSecondsPerDay = 86400u;
// Bit n stands for month n: bits 1, 3, 5, 7, 8, 10 and 12 are set.
constexpr uint32_t kMonthsWith31Days = 0x15AAu;
constexpr uint32_t kDaysPer400Years = 146097u;
constexpr uint16_t kFirstYear = 1601;
constexpr uint16_t kYear2000 = 2000;
// ⌊13 (m + 1) / 5⌋ as a multiplication and a shift.
constexpr uint64_t kThirteenFifths = 44667659881ull;
// The fraction text is read into a buffer behind the character "1"; of it, at most nine
// (nanoseconds) or seven (file time) digits form the number.
constexpr uint32_t kFractionWidth = 22;
// Nine is also the most that fits: with the leading 1 the number is at most 1999999999, still
// inside an int32_t.
constexpr uint32_t kNsFractionDigits = 9;
constexpr uint32_t kFileTimeFractionDigits = 7;

int64_t FloorDivide(int64_t value, int64_t divisor)
{
    int64_t quotient = value / divisor;
    // C++ division truncates toward zero, so an inexact quotient of operands with different signs
    // is one too high: -1 / 4 gives 0 and becomes -1.
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

uint64_t CalendarFileTime(const NrpSystemTime& c)
{
    // Unsigned: a text may bring any u16 in any field, and the sum then wraps instead of
    // overflowing.
    uint64_t seconds = uint64_t{c.wMinute} * 60 + uint64_t{c.wHour} * 3600 + uint64_t{c.wDay} * kSecondsPerDay +
                       c.wSecond;
    // wDay counts from 1 and went into the sum whole, so one day comes off again: 1601-01-01 gives
    // 86400 seconds less a day, which is 0. A day 0 wraps here and wraps back as months and years
    // are added.
    uint64_t t = (seconds * 1000 + c.wMilliseconds) * kUnitsPerMillisecond - NRP_FILE_TIME_DAY;
    // Adds the months before wMonth. A month above 12 runs on with 30 days for each surplus month,
    // so month 14 adds the twelve real months and 30 days.
    for (uint32_t month = 1; month < c.wMonth; ++month)
        t += DaysInMonth(c.wYear, static_cast<uint16_t>(month)) * NRP_FILE_TIME_DAY;
    // Years after 2000 count from 2000 to keep the loop short, and the constant below stands for
    // 1601 to 1999. The year 2000 itself still counts from 1601, so it must not get that constant.
    // A year below 1601 adds no years at all.
    uint32_t firstYear = c.wYear <= kYear2000 ? kFirstYear : kYear2000;
    for (uint32_t year = firstYear; year < c.wYear; ++year)
        t += DaysInYear(static_cast<uint16_t>(year)) * NRP_FILE_TIME_DAY;
    if (c.wYear > kYear2000)
        t += NRP_FILE_TIME_2000;
    return t;
}

// "YYYY-MM-DDThh:mm:ss" of the calendar of the file time; the buffer holds 32 bytes.
void WriteSeconds(uint64_t fileTime, char* text, uint32_t size)
{
    NrpSystemTime c;
    FileTimeToCalendar(fileTime, &c);
    std::snprintf(text, size, "%04d-%02d-%02dT%02d:%02d:%02d", c.wYear, c.wMonth, c.wDay, c.wHour, c.wMinute,
                  c.wSecond);
}

// ".ddd" of a fraction below `one` (a power of ten), trailing zeros left out; nothing for 0.
void AppendFraction(int64_t fraction, int64_t one, char* text, uint32_t size)
{
    if (fraction == 0)
        return;
    char digits[16];
    // Adding `one` puts a 1 in front that keeps the leading zeros: 5000000 ns prints as
    // 1005000000, is trimmed to 1005, and the 1 then becomes the point, giving ".005".
    int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(fraction + one));
    while (length > 1 && digits[length - 1] == '0')
        digits[--length] = '\0';
    digits[0] = '.';
    size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, "%s", digits);
}

// The calendar fields of the text and, when the form reads them, its fraction text. The number
// of fields read: 6 numbers, 7 with the fraction.
int ReadIsoText(const char* text, NrpSystemTime* calendar, char* fraction)
{
    CNrpTextScanner<char> scanner(text);
    int32_t fields[6] = {0, 0, 0, 0, 0, 0};
    int read = scanner.ReadForm("%d-%d-%dT%d:%d:%d", fields);
    calendar->wYear = static_cast<uint16_t>(fields[0]);
    calendar->wMonth = static_cast<uint16_t>(fields[1]);
    calendar->wDayOfWeek = 0;
    calendar->wDay = static_cast<uint16_t>(fields[2]);
    calendar->wHour = static_cast<uint16_t>(fields[3]);
    calendar->wMinute = static_cast<uint16_t>(fields[4]);
    calendar->wSecond = static_cast<uint16_t>(fields[5]);
    calendar->wMilliseconds = 0;
    // The fraction is tried only after all six numbers, since the scanner then stands right behind
    // the seconds. A text without seconds therefore never yields a fraction.
    if (read == 6 && fraction != nullptr && scanner.ReadLiteral('.') && scanner.ReadWord(fraction, kFractionWidth))
        ++read;
    return read;
}

// A time from a text with fraction: `whole` in the fraction's units, plus the fraction read as
// "1" and up to `digits` of its characters (the leading 1 keeps its leading zeros). The first
// power of ten that the number reaches tells how many digits were read.
int64_t WithFraction(const char* text, uint64_t (*whole)(const NrpSystemTime&), uint32_t digits)
{
    if (text == nullptr)
        return 0;
    NrpSystemTime calendar;
    char fraction[kFractionWidth + 1];
    int read = ReadIsoText(text, &calendar, fraction);
    // Five numbers are enough, because the seconds may be left out and then count as 0.
    if (read < 5)
        return 0;
    uint64_t result = whole(calendar);
    if (read < 7)
        return static_cast<int64_t>(result);
    char number[kFractionWidth + 2] = "1";
    // The array is zero behind the "1", so the copied digits are terminated without a further
    // step.
    std::memcpy(number + 1, fraction, strnlen(fraction, digits));
    int32_t c = 0;
    CNrpTextScanner<char>(number).ReadInt(&c);
    int64_t d = 1;
    for (uint32_t i = 0; i < digits; ++i)
        d *= 10;
    // d starts at 10^digits and falls while scale rises, so d * scale stays one second. For ".5"
    // in nanoseconds c is 15, the loop stops at d = 10 with scale = 100000000, and 5 * 100000000
    // is added. When no digit followed the 1, c stays below 10 and nothing is added.
    for (uint64_t scale = 1; d > 1; d /= 10, scale *= 10)
    {
        if (c >= d)
            return static_cast<int64_t>(result + static_cast<uint64_t>(c - d) * scale);
    }
    return static_cast<int64_t>(result);
}

// Before 2000 the subtraction wraps; the cast to int64_t in WithFraction makes the result
// negative.
uint64_t Ns2000Of(const NrpSystemTime& calendar) { return (CalendarFileTime(calendar) - NRP_FILE_TIME_2000) * 100; }
uint64_t FileTimeOf(const NrpSystemTime& calendar) { return CalendarFileTime(calendar); }
}  // namespace

int64_t UnixTimeToNs2000(uint32_t seconds)
{
    // The difference is widened to 64 bits before the multiplication; even the largest u32 time
    // gives about 3.3 x 10^18 ns, which fits.
    return seconds >= NRP_UNIX_TIME_2000 ? int64_t{seconds - NRP_UNIX_TIME_2000} * kNsPerSecond : 0;
}

uint64_t UnixTimeToFileTime(uint32_t seconds) { return (seconds + NRP_SECONDS_1601_TO_1970) * kUnitsPerSecond; }

// Truncation rounds times before 2000 up: -1.5 s becomes -1 and gives 946684799.
uint32_t Ns2000ToUnixTime(int64_t ns) { return static_cast<uint32_t>(ns / kNsPerSecond + NRP_UNIX_TIME_2000); }

int64_t Ns2000ToFileTime(int64_t ns) { return ns / 100 + static_cast<int64_t>(NRP_FILE_TIME_2000); }

int64_t FileTimeToUnixTime(uint64_t fileTime)
{
    return fileTime >= NRP_FILE_TIME_1970 ? static_cast<int64_t>((fileTime - NRP_FILE_TIME_1970) / kUnitsPerSecond) : 0;
}

int64_t FileTimeToNs2000(uint64_t fileTime) { return static_cast<int64_t>((fileTime - NRP_FILE_TIME_2000) * 100); }

uint32_t IsLeapYear(uint16_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0; }

uint32_t DaysInYear(uint16_t year) { return IsLeapYear(year) != 0 ? 366 : 365; }

uint32_t DaysInMonth(uint16_t year, uint16_t month)
{
    // The test for 12 comes first because a month from a text can be as high as 65535, and
    // shifting by that much would be undefined.
    if (month <= 12 && (kMonthsWith31Days >> month & 1) != 0)
        return 31;
    if (month == 2)
        return IsLeapYear(year) != 0 ? 29 : 28;
    return 30;
}

uint32_t DayOfWeek(uint16_t dayIndex, uint16_t month, uint16_t year)
{
    // Zeller's congruence: January and February count as months 13 and 14 of the year before,
    // which puts the leap day at the end of the year. Year 0 then becomes -1, which is why the
    // divisions below must round down.
    int64_t y = month <= 2 ? int64_t{year} - 1 : year;
    uint64_t m = month <= 2 ? month + 12u : month;
    int64_t monthTerm = static_cast<int64_t>((m + 1) * kThirteenFifths >> 34);
    int64_t h = (dayIndex + 1 + monthTerm + y + FloorDivide(y, 4) - FloorDivide(y, 100) + FloorDivide(y, 400)) % 7;
    // h is 0 for Saturday, so adding 6 moves 0 to Sunday. For 2000-01-01 y is 1999, m is 13 and
    // the month term 36; the sum 2520 leaves h = 0, and the answer is 6, Saturday.
    return static_cast<uint32_t>((h + 7 + 6) % 7);
}

void FileTimeToCalendar(uint64_t fileTime, NrpSystemTime* calendar)
{
    if (calendar == nullptr)
        return;
    calendar->wMilliseconds = static_cast<uint16_t>(fileTime % kUnitsPerSecond / kUnitsPerMillisecond);
    uint32_t second = static_cast<uint32_t>(fileTime / kUnitsPerSecond % kSecondsPerDay);
    calendar->wHour = static_cast<uint16_t>(second / 3600);
    calendar->wMinute = static_cast<uint16_t>(second % 3600 / 60);
    calendar->wSecond = static_cast<uint16_t>(second % 60);

    uint32_t days = static_cast<uint32_t>(fileTime / NRP_FILE_TIME_DAY);
    uint32_t year = kFirstYear;
    // Exactly 145731 days, 2000-01-01, takes the long way from 1601 and ends at the same date,
    // with 0 days left.
    if (days > NRP_DAYS_1601_TO_2000)
    {
        days -= NRP_DAYS_1601_TO_2000;
        year = kYear2000;
        // Both start years open a 400-year cycle of the same length: skipping whole cycles keeps
        // the year loop short for times far ahead.
        year += days / kDaysPer400Years * 400;
        days %= kDaysPer400Years;
    }
    // Leaves days as the zero-based day of the year, always below that year's length, so the month
    // loop ends by December. Day 59 of 2000 loses 31 for January, and the remaining 28 is below
    // 29: February 29.
    while (days >= DaysInYear(static_cast<uint16_t>(year)))
        days -= DaysInYear(static_cast<uint16_t>(year++));
    uint16_t month = 1;
    while (days >= DaysInMonth(static_cast<uint16_t>(year), month))
        days -= DaysInMonth(static_cast<uint16_t>(year), month++);
    calendar->wYear = static_cast<uint16_t>(year);
    calendar->wMonth = month;
    calendar->wDay = static_cast<uint16_t>(days + 1);
    // DayOfWeek wants the zero-based day, so it gets days and not wDay.
    calendar->wDayOfWeek = static_cast<uint16_t>(DayOfWeek(static_cast<uint16_t>(days), month, calendar->wYear));
}

void FileTimeToCalendar(uint32_t low, uint32_t high, NrpSystemTime* calendar)
{
    FileTimeToCalendar(uint64_t{high} << 32 | low, calendar);
}

void CalendarToFileTime(const NrpSystemTime* calendar, int64_t* fileTime)
{
    if (calendar != nullptr && fileTime != nullptr)
        *fileTime = static_cast<int64_t>(CalendarFileTime(*calendar));
}

uint32_t CalendarToFileTime(const NrpSystemTime* calendar, uint32_t* low, uint32_t* high)
{
    // A returned 0 is ambiguous, since a valid time may also have a low word of 0.
    if (calendar == nullptr || low == nullptr || high == nullptr)
        return 0;
    uint64_t t = CalendarFileTime(*calendar);
    *low = static_cast<uint32_t>(t);
    *high = static_cast<uint32_t>(t >> 32);
    return *low;
}

bool UnixTimeToIsoText(uint32_t seconds, char* text, uint32_t size)
{
    if (text == nullptr || size < NRP_UNIX_ISO_TEXT_SIZE)
        return false;
    WriteSeconds(UnixTimeToFileTime(seconds), text, size);
    return true;
}

bool Ns2000ToIsoText(int64_t ns, char* text, uint32_t size)
{
    if (text == nullptr || size < NRP_ISO_TEXT_SIZE)
        return false;
    // Rounding down pairs with lifting a negative remainder by one second, so that seconds and
    // fraction still add up to ns: -500000000 gives -1 and 500000000.
    int64_t seconds = FloorDivide(ns, kNsPerSecond);
    int64_t fraction = ns % kNsPerSecond;
    if (fraction < 0)
        fraction += kNsPerSecond;
    // Negative seconds become a large unsigned number, and adding the 2000 offset wraps back to
    // the right time. The s64 range reaches back only to about 1707, so the sum never falls below
    // 1601.
    WriteSeconds(static_cast<uint64_t>(seconds * static_cast<int64_t>(kUnitsPerSecond)) + NRP_FILE_TIME_2000, text,
                 size);
    AppendFraction(fraction, kNsPerSecond, text, size);
    return true;
}

bool FileTimeToIsoText(int64_t fileTime, char* text, uint32_t size)
{
    if (text == nullptr || size < NRP_ISO_TEXT_SIZE || fileTime < 0)
        return false;
    WriteSeconds(static_cast<uint64_t>(fileTime), text, size);
    AppendFraction(fileTime % static_cast<int64_t>(kUnitsPerSecond), kUnitsPerSecond, text, size);
    return true;
}

int64_t IsoTextToUnixTime(const char* text)
{
    if (text == nullptr)
        return 0;
    NrpSystemTime calendar;
    if (ReadIsoText(text, &calendar, nullptr) < 5)
        return 0;
    // The signed division lets a time before 1970 come out negative, unlike FileTimeToUnixTime,
    // which answers 0: 1969-12-31T23:59:59 gives -1.
    return static_cast<int64_t>(CalendarFileTime(calendar) - NRP_FILE_TIME_1970) / static_cast<int64_t>(kUnitsPerSecond);
}

int64_t IsoTextToNs2000(const char* text) { return WithFraction(text, Ns2000Of, kNsFractionDigits); }

int64_t IsoTextToFileTime(const char* text) { return WithFraction(text, FileTimeOf, kFileTimeFractionDigits); }

bool IsIsoDateTimeText(const char* text)
{
    int32_t fields[5];
    return text != nullptr && CNrpTextScanner<char>(text).ReadForm("%d-%d-%dT%d:%d", fields) == 5;
}
