// System time, counters, sleeps and the busy wait over the stand-in's injectable clocks.
#include <gtest/gtest.h>

#include <vector>

#include "HcCeControl.h"
#include "OsTime.h"

namespace Ce = HcPlatform::Ce;

namespace
{
// Drives the time functions with scripted clocks and compares the results with values worked out
// by hand. The plain tests set a clock, call one function and read back the value or the recorded
// sleeps. The OsCeStall tests feed the busy wait a list of counter values and use the number of
// reads to tell where it stopped. Stall frequency and ticks per microsecond are globals that
// outlive a call, so a test that needs a fresh query clears the frequency first.
TEST(OsCeTime, SystemTimeIsTheConvertedSystemTimeOrZero)
{
    // 2000-02-29 12:34:56.789 UTC; the conversion keeps milliseconds only.
    Ce::SetSystemTime(125963012967890000ull + 1234);
    uint64_t time = 1;
    OsQuerySystemTime(&time);
    EXPECT_EQ(time, 125963012967890000ull);

    Ce::FailSystemTimeConversion(true);
    // `time` still holds the earlier result, so the zero below shows that a failed conversion
    // writes 0.
    OsQuerySystemTime(&time);
    EXPECT_EQ(time, 0u);
    OsQuerySystemTime(nullptr);
}

TEST(OsCeTime, TheRealClockGivesTheCurrentYear)
{
    uint64_t time = 0;
    OsQuerySystemTime(&time);
    // Between 2020-01-01 and 2100-01-01.
    EXPECT_GT(time, 132223104000000000ull);
    EXPECT_LT(time, 157469184000000000ull);
}

TEST(OsCeTime, PerformanceCounterFillsTheFrequencyOnlyWhenAsked)
{
    int64_t reads[] = {777};
    Ce::SetPerformanceCounterSource([&](int64_t* counter) {
        *counter = reads[0];
        return true;
    });
    Ce::SetPerformanceFrequency(3000000);
    LARGE_INTEGER frequency;
    // The -1 shows below that the frequency was really written.
    frequency.QuadPart = -1;
    EXPECT_EQ(OsQueryPerformanceCounter(&frequency), 777);
    EXPECT_EQ(frequency.QuadPart, 3000000);
    EXPECT_EQ(OsQueryPerformanceCounter(nullptr), 777);
    EXPECT_EQ(Ce::PerformanceFrequencyQueries(), 1u);

    Ce::SetPerformanceCounterSource([](int64_t*) { return false; });
    EXPECT_EQ(OsQueryPerformanceCounter(nullptr), 0);
}

TEST(OsCeTime, TickAndInterruptTimeInMilliseconds)
{
    Ce::SetTickCount(1234);
    EXPECT_EQ(OsGetTickCount(), 1234u);
    // One millisecond is 10000 units of 100 ns: 1234 * 10000 = 12340000.
    EXPECT_EQ(OsQueryInterruptTime(), 12340000u);
    // The product is 64-bit: the largest tick count does not wrap it.
    Ce::SetTickCount(0xFFFFFFFFu);
    EXPECT_EQ(OsQueryInterruptTime(), 42949672950000ull);
}

TEST(OsCeTime, SleepsAreWholeMillisecondsRoundedUpIn32Bits)
{
    const uint32_t microseconds[] = {0, 1, 1000, 1001, 0xFFFFFFFFu};
    for (uint32_t us : microseconds)
        OsSleepUs(us);
    OsSleep(0);
    OsSleep(25);
    // Rounding up adds 999 before dividing by 1000: 1001 gives 2000 / 1000 = 2. For 0xFFFFFFFF the
    // 32-bit sum wraps to 998 and gives 0. The last two entries are the OsSleep calls, already in
    // milliseconds.
    EXPECT_EQ(Ce::Sleeps(), (std::vector<DWORD>{0, 1, 1, 2, 0, 0, 25}));
}

// A counter that steps through scripted values; a value of -1 is a failing read.
class OsCeStall : public testing::Test
{
protected:
    void Script(std::vector<int64_t> values)
    {
        m_values = std::move(values);
        m_next = 0;
        Ce::SetPerformanceCounterSource([this](int64_t* counter) {
            // Running off the end of the script fails like a -1, so a wait that reads too far
            // still ends. Failed reads advance m_next too and therefore count in Reads().
            if (m_next >= m_values.size() || m_values[m_next] == -1)
            {
                ++m_next;
                return false;
            }
            *counter = m_values[m_next++];
            return true;
        });
    }
    size_t Reads() const { return m_next; }

    std::vector<int64_t> m_values;
    size_t m_next = 0;
};

TEST_F(OsCeStall, TicksPerMicrosecondRoundToNearestWithAFloorOfOne)
{
    struct Row
    {
        int64_t frequency;
        uint32_t ticks;
    } const rows[] = {{1000000, 1}, {999999, 1}, {1499999, 1}, {1500000, 2}, {24000000, 24}, {10000000, 10}};
    for (const Row& row : rows)
    {
        // Zero means not yet asked; without it the later rows would keep the first row's
        // frequency.
        OsStallFrequency = 0;
        Ce::SetPerformanceFrequency(row.frequency);
        Script({0, 1000});
        OsStallExecution(1);
        EXPECT_EQ(OsStallFrequency, static_cast<uint64_t>(row.frequency));
        EXPECT_EQ(OsStallTicksPerMicrosecond, row.ticks) << row.frequency;
    }
}

TEST_F(OsCeStall, WaitsUntilTheSpanIsReachedAndThroughASteppingBack)
{
    Ce::SetPerformanceFrequency(24000000);
    // 2 us at 24 ticks: 48 ticks from the start at 100.
    Script({100, 120, 90, 147, 148, 500});
    OsStallExecution(2);
    // 90 lies before the start and must not count as a huge unsigned span. 147 is 47 ticks on, 148
    // is the 48th, so 500 stays unread.
    EXPECT_EQ(Reads(), 5u);
    // The frequency is asked once and kept.
    Script({0, 24});
    OsStallExecution(1);
    EXPECT_EQ(Ce::PerformanceFrequencyQueries(), 1u);
}

TEST_F(OsCeStall, AFailingReadEndsTheWait)
{
    Ce::SetPerformanceFrequency(1000000);
    Script({-1});
    OsStallExecution(1000);
    EXPECT_EQ(Reads(), 1u);
    Script({5, 6, -1, 7});
    OsStallExecution(1000);
    // 1000 us need 1000 ticks here; the third read fails long before that, and 7 is never read.
    EXPECT_EQ(Reads(), 3u);
}

TEST_F(OsCeStall, AFailedFrequencyQueryIsRetriedNextTime)
{
    Ce::SetPerformanceFrequency(2000000);
    Ce::FailPerformanceFrequency(1);
    Script({0, 1000});
    OsStallExecution(10);
    // Without a frequency the stall returns before it touches the counter, and the script is still
    // whole for the second call.
    EXPECT_EQ(Reads(), 0u);
    EXPECT_EQ(OsStallFrequency, 0u);
    OsStallExecution(10);
    EXPECT_EQ(OsStallFrequency, 2000000u);
    EXPECT_EQ(OsStallTicksPerMicrosecond, 2u);
    EXPECT_EQ(Reads(), 2u);
}
}  // namespace
