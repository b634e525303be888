// System time, tick count, performance counter and sleeps of the CE stand-in.
#include <chrono>
#include <mutex>

#include "HcCeControl.h"
#include "HcCeStandIn.h"

namespace HcPlatform
{
namespace Ce
{
namespace
{
// A day in 100-nanosecond units: 86400 seconds times 10000000. File times count in this unit, and
// 134774 days of it make kUnitsFrom1601To1970.
constexpr uint64_t kUnitsPerDay = 864000000000ull;
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr uint64_t kUnitsFrom1601To1970 = 116444736000000000ull;
constexpr int64_t kDefaultFrequency = 10000000;

// One mutex guards the settings and records. It is not recursive, so a function that holds it must
// not call NowFileTime or a public function that locks again.
struct State
{
    std::mutex lock;
    // Because 0 selects the clock, file time 0 itself cannot be pinned. The tick count has a
    // separate flag instead, so 0 ticks can be set.
    uint64_t systemTime = 0;  // 0: the clock
    bool failConversion = false;
    bool tickSet = false;
    DWORD ticks = 0;
    int64_t frequency = kDefaultFrequency;
    Detail::CCallFailure frequencyFailure;
    std::function<bool(int64_t*)> counterSource;
    uint64_t counterReads = 0;
    std::vector<DWORD> sleeps;
    // Taken when S() first runs and kept by ResetTime, so unpinned ticks and the counter go on
    // rising across resets.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Goes with the image that carries the stand-in.
State& S()
{
    static State state;
    return state;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the end. For 2000-03-01 the era is 5 and the day of the era 0: 5 * 146097 -
    // 719468 = 11017.
    year -= month <= 2;
    // Division truncates toward zero; taking 399 off a negative year first makes it round down, so
    // yearOfEra stays within 0 to 399.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // March becomes month 0 and January month 10; the -3 works by unsigned wraparound. (153 * m +
    // 2) / 5 gives the days before month m: 0 for March, 31 for April, 61 for May.
    unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day)
{
    // Inverse of DaysFromCivil, with the same shift to years that begin in March and the same
    // rounding down for negative days.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The corrections take out leap days before dividing by 365. The last term matters on day
    // 146096, the end of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would
    // give 400.
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month index with March as 0. Indexes 10 and 11 are January and February, which belong to the
    // next calendar year, hence the one added to the year below.
    unsigned mp = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2);
}

unsigned DaysInMonth(unsigned year, unsigned month)
{
    // The month must be 1 to 12, as it indexes the table unchecked; SystemTimeToFileTime tests it
    // before calling.
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

uint64_t NowFileTime()
{
    // Takes the lock itself, so GetSystemTime calls it without holding it.
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().systemTime != 0)
        return S().systemTime;
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return kUnitsFrom1601To1970 +
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

int64_t ElapsedNanoseconds()
{
    // Reads start without needing the lock, since nothing writes it after S() has built the state.
    // GetTickCount calls this under the lock, QueryPerformanceCounter after releasing it.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - S().start).count();
}
}  // namespace

void SetSystemTime(uint64_t fileTime)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().systemTime = fileTime;
}

void FailSystemTimeConversion(bool fail)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().failConversion = fail;
}

void SetTickCount(DWORD ticks)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().tickSet = true;
    S().ticks = ticks;
}

void UseTickClock()
{
    std::lock_guard<std::mutex> guard(S().lock);
    // The pinned value stays stored but is ignored until SetTickCount sets the flag again.
    S().tickSet = false;
}

void SetPerformanceFrequency(int64_t frequency)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Zero makes QueryPerformanceFrequency fail. The value also scales the built-in counter over
    // the whole time since start, so changing it makes the counter jump.
    S().frequency = frequency;
}

void FailPerformanceFrequency(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().frequencyFailure.FailNth(nth);
}

uint64_t PerformanceFrequencyQueries()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().frequencyFailure.calls;
}

void SetPerformanceCounterSource(std::function<bool(int64_t*)> source)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // An empty function brings back the counter derived from the steady clock.
    S().counterSource = std::move(source);
}

uint64_t PerformanceCounterReads()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().counterReads;
}

std::vector<DWORD> Sleeps()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().sleeps;
}

namespace Detail
{
void ResetTime()
{
    // The pinned tick value needs no reset, because it is not read while tickSet is false.
    std::lock_guard<std::mutex> guard(S().lock);
    S().systemTime = 0;
    S().failConversion = false;
    S().tickSet = false;
    S().frequency = kDefaultFrequency;
    S().frequencyFailure = CCallFailure();
    S().counterSource = nullptr;
    S().counterReads = 0;
    S().sleeps.clear();
}
}  // namespace Detail

}  // namespace Ce
}  // namespace HcPlatform

using namespace HcPlatform::Ce;

void GetSystemTime(SYSTEMTIME* time)
{
    // The time is read once, so date and time of day come from the same instant even around
    // midnight.
    uint64_t now = NowFileTime();
    int64_t days = static_cast<int64_t>(now / kUnitsPerDay);
    uint64_t rest = now % kUnitsPerDay;
    int64_t year;
    unsigned month, day;
    CivilFromDays(days - kDaysFrom1601To1970, &year, &month, &day);
    time->wYear = static_cast<WORD>(year);
    time->wMonth = static_cast<WORD>(month);
    time->wDay = static_cast<WORD>(day);
    // 1601-01-01 was a Monday; 0 is Sunday.
    time->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    // Each field divides the rest of the day by its own unit and drops the larger ones. A rest of
    // 450000000000 gives hour 12 and minute 750 % 60 = 30.
    time->wHour = static_cast<WORD>(rest / 36000000000ull);
    time->wMinute = static_cast<WORD>(rest / 600000000ull % 60);
    time->wSecond = static_cast<WORD>(rest / 10000000ull % 60);
    time->wMilliseconds = static_cast<WORD>(rest / 10000ull % 1000);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime)
{
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (S().failConversion)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    // The month is tested before DaysInMonth uses it. 2023-02-29 fails here, wDayOfWeek is
    // ignored, and the upper year keeps the result below 2^63. A refused time leaves fileTime
    // untouched.
    bool valid = time->wYear >= 1601 && time->wYear <= 30827 && time->wMonth >= 1 && time->wMonth <= 12 &&
                 time->wDay >= 1 && time->wDay <= DaysInMonth(time->wYear, time->wMonth) && time->wHour < 24 &&
                 time->wMinute < 60 && time->wSecond < 60 && time->wMilliseconds < 1000;
    if (!valid)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Moves the day count to 1601, so 1601-01-01 gives 0 and 1970-01-01 gives 134774.
    int64_t days = DaysFromCivil(time->wYear, time->wMonth, time->wDay) + kDaysFrom1601To1970;
    uint64_t value = static_cast<uint64_t>(days) * kUnitsPerDay + time->wHour * 36000000000ull +
                     time->wMinute * 600000000ull + time->wSecond * 10000000ull + time->wMilliseconds * 10000ull;
    fileTime->dwLowDateTime = static_cast<DWORD>(value);
    fileTime->dwHighDateTime = static_cast<DWORD>(value >> 32);
    return TRUE;
}

DWORD GetTickCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().tickSet)
        return S().ticks;
    // The cast wraps the count to 0 after 2^32 milliseconds, about 49.7 days.
    return static_cast<DWORD>(ElapsedNanoseconds() / 1000000);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // CountCall stands first so that it runs on each query, even when the frequency is 0.
    if (S().frequencyFailure.CountCall() || S().frequency == 0)
    {
        frequency->QuadPart = 0;
        return FALSE;
    }
    frequency->QuadPart = S().frequency;
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    // The source is copied under the lock and called after its release, so it may itself use the
    // controls here without deadlock.
    std::function<bool(int64_t*)> source;
    int64_t frequency;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        ++S().counterReads;
        source = S().counterSource;
        frequency = S().frequency;
    }
    if (source)
    {
        int64_t value = 0;
        // A source that returns false fails the query and leaves the caller's counter unchanged;
        // the read has been counted all the same.
        if (!source(&value))
            return FALSE;
        counter->QuadPart = value;
        return TRUE;
    }
    // Whole seconds and the rest apart, so that the product stays within 64 bits.
    int64_t elapsed = ElapsedNanoseconds();
    // At 10000000 counts per second, 1500000000 ns give 10000000 for the whole second plus 5000000
    // for the rest.
    counter->QuadPart = elapsed / 1000000000 * frequency + elapsed % 1000000000 * frequency / 1000000000;
    return TRUE;
}

void Sleep(DWORD milliseconds)
{
    // Returns at once and moves no clock; the requested time is only recorded for Sleeps().
    std::lock_guard<std::mutex> guard(S().lock);
    S().sleeps.push_back(milliseconds);
}
