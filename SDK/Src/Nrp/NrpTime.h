// Date and time conversion for the JSON symbol service: three time encodings, a calendar
// record and ISO 8601 texts, with a calendar arithmetic of its own (Gregorian, proleptic back to
// 1601) and no help from the operating system. Every time is UTC.
//
//   Unix time                u32  seconds since 1970-01-01T00:00:00
//   nanoseconds since 2000   s64  since 2000-01-01T00:00:00
//   file time                u64  100-ns units since 1601-01-01T00:00:00 (s64 where stated)
#pragma once

#include <cstdint>

constexpr uint32_t NRP_UNIX_TIME_2000 = 946684800u;
constexpr uint64_t NRP_SECONDS_1601_TO_1970 = 11644473600ull;
constexpr uint64_t NRP_FILE_TIME_1970 = 116444736000000000ull;
constexpr uint64_t NRP_FILE_TIME_2000 = 125911584000000000ull;
constexpr uint32_t NRP_DAYS_1601_TO_2000 = 145731u;
constexpr uint64_t NRP_FILE_TIME_DAY = 864000000000ull;

// The calendar record, in the layout of the system's SYSTEMTIME.
struct NrpSystemTime
{
    uint16_t wYear;
    uint16_t wMonth;      // 1 to 12
    uint16_t wDayOfWeek;  // 0 Sunday to 6 Saturday
    uint16_t wDay;        // 1 to 31
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(NrpSystemTime) == 16, "calendar record: eight u16");

// Text buffers the formatters need at the least.
constexpr uint32_t NRP_UNIX_ISO_TEXT_SIZE = 24;
constexpr uint32_t NRP_ISO_TEXT_SIZE = 32;

// (seconds - 946684800) x 10^9, or 0 for a time before 2000.
int64_t UnixTimeToNs2000(uint32_t seconds);
uint64_t UnixTimeToFileTime(uint32_t seconds);
// Whole seconds (truncated toward zero) plus 946684800, modulo 2^32.
uint32_t Ns2000ToUnixTime(int64_t ns);
// ns / 100 (truncated toward zero) plus the file time of 2000-01-01.
int64_t Ns2000ToFileTime(int64_t ns);
// 0 for a time before 1970.
int64_t FileTimeToUnixTime(uint64_t fileTime);
// (file time - file time of 2000-01-01) x 100, modulo 2^64.
int64_t FileTimeToNs2000(uint64_t fileTime);

uint32_t IsLeapYear(uint16_t year);
uint32_t DaysInYear(uint16_t year);
// 31 for January, March, May, July, August, October and December, 29 or 28 for February, 30 for
// every other month number (also those above 12, which only texts bring).
uint32_t DaysInMonth(uint16_t year, uint16_t month);
// 0 Sunday to 6 Saturday, of the zero-based day of the month (day - 1).
uint32_t DayOfWeek(uint16_t dayIndex, uint16_t month, uint16_t year);

void FileTimeToCalendar(uint64_t fileTime, NrpSystemTime* calendar);
void FileTimeToCalendar(uint32_t low, uint32_t high, NrpSystemTime* calendar);
// The day of week is not used; the fields are not checked (a day 0 or a month 13 simply counts
// on). The two-word form also answers the low word.
void CalendarToFileTime(const NrpSystemTime* calendar, int64_t* fileTime);
uint32_t CalendarToFileTime(const NrpSystemTime* calendar, uint32_t* low, uint32_t* high);

// "YYYY-MM-DDThh:mm:ss"; false, with nothing written, for a buffer below 24 bytes.
bool UnixTimeToIsoText(uint32_t seconds, char* text, uint32_t size);
// As above with up to nine fraction digits and no trailing zeros ("...T00:00:01.5"; no "." for
// whole seconds); false for a buffer below 32 bytes. A time before 2000 counts back from the
// second below it (-0.5 s is 1999-12-31T23:59:59.5).
bool Ns2000ToIsoText(int64_t ns, char* text, uint32_t size);
// As above with up to seven fraction digits; false also for a negative file time.
bool FileTimeToIsoText(int64_t fileTime, char* text, uint32_t size);

// "%d-%d-%dT%d:%d:%d" with the seconds optional; 0 when fewer than five numbers lead the text
// (0 is also a valid time: ask IsIsoDateTimeText first). Text after the seconds is ignored.
int64_t IsoTextToUnixTime(const char* text);
// As above, then "." and a fraction of seconds: its first nine digits count, ".5" adds
// 500000000, a fraction that is no number adds nothing.
int64_t IsoTextToNs2000(const char* text);
// As IsoTextToNs2000, in file-time units: the first seven fraction digits count.
int64_t IsoTextToFileTime(const char* text);
// True when "%d-%d-%dT%d:%d" reads all five numbers.
bool IsIsoDateTimeText(const char* text);
