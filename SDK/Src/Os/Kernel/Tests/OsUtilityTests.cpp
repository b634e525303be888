// Delays, times, GUIDs, the range test and the hex dump of the kernel layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HcNtKernelControl.h"
#include "OsTime.h"
#include "OsUtility.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
// Milliseconds are multiplied by 10000 and microseconds by 10, and the product is cut to 32 bits
// before it is negated. 500000 ms would be 5000000000 units; less 4294967296 that is 705032704.
// 429496730 us wraps to 4.
TEST(OsSleep, DelaysAreThirtyTwoBitProductsAndNothingForZeroOrAbovePassive)
{
    for (uint32_t ms : {0u, 1u, 429496u, 429497u, 500000u})
        OsSleep(ms);
    for (uint32_t us : {0u, 1u, 429496729u, 429496730u})
        OsSleepUs(us);
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    OsSleep(5);
    OsSleepUs(5);
    // APC_LEVEL is already above passive, so it suppresses the delay just as dispatch level does.
    Kernel::SetCurrentIrql(APC_LEVEL);
    OsSleep(5);
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
    std::vector<int64_t> intervals;
    for (const Kernel::DelayRecord& delay : Kernel::Delays())
    {
        EXPECT_EQ(delay.waitMode, KernelMode);
        EXPECT_EQ(delay.alertable, 0);
        intervals.push_back(delay.interval);
    }
    // Seven records remain of the twelve calls: the two zeros and the three calls above passive
    // level leave none.
    EXPECT_EQ(intervals, (std::vector<int64_t>{-10000, -4294960000ll, -2704, -705032704, -10, -4294967290ll, -4}));
}

TEST(OsStallAndResolution, GoStraightToTheKernel)
{
    OsStallExecution(25);
    EXPECT_EQ(Kernel::Stalls(), std::vector<ULONG>{25});
    EXPECT_EQ(OsSetTimerResolution(10000, 1), 10000u);
    // A request finer than the clock can go is answered with the finest value it has, so the
    // answer can differ from the request.
    EXPECT_EQ(OsSetTimerResolution(1, 1), 5000u);
    // With 0 as the second argument the request is withdrawn, and the answer is the coarser
    // resolution then in force.
    EXPECT_EQ(OsSetTimerResolution(10000, 0), 156250u);
    std::vector<Kernel::TimerResolutionCall> calls = Kernel::TimerResolutionCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].set, 0);
}

// Interrupt time is in units of 100 ns, and a tick is 10000 of them: 123456789 gives 12345. The
// remainder is dropped, so the extra 9999 units below add no tick, and of 2^32 + 5 ticks only the
// 5 stays.
TEST(OsInterruptTime, ComesFromThePageAndTheTicksWrapAtTwoToThe32)
{
    Kernel::SetInterruptTime(123456789);
    EXPECT_EQ(OsQueryInterruptTime(), 123456789u);
    EXPECT_EQ(OsGetTickCount(), 12345u);
    Kernel::SetInterruptTime(((1ull << 32) + 5) * 10000 + 9999);
    EXPECT_EQ(OsGetTickCount(), 5u);
    Kernel::SetInterruptTime(0xFFFFFFFFull * 10000);
    EXPECT_EQ(OsGetTickCount(), 0xFFFFFFFFu);
}

TEST(OsQueryPerformanceCounter, AnswersTheCounterAndTheFrequencyWhenAsked)
{
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    int64_t first = OsQueryPerformanceCounter(&frequency);
    // The frequency is optional, so null just returns the counter.
    int64_t second = OsQueryPerformanceCounter(nullptr);
    EXPECT_EQ(frequency.QuadPart, 10000000);
    EXPECT_GE(second, first);
}

struct GuidCase
{
    NTSTATUS status;
    KIRQL irql;
    uint32_t answer;
    // How often the kernel's creation routine must have been reached. 0 means that the level was
    // refused before any call.
    uint64_t calls;
};

// The answer needs exactly STATUS_SUCCESS. 0x40020056 is not negative and would pass an NT_SUCCESS
// test, yet it must give 0.
TEST(OsCreateGuid, OnlyAPlainSuccessAtPassiveLevelGivesAGuid)
{
    const GuidCase cases[] = {{STATUS_SUCCESS, PASSIVE_LEVEL, 1, 1},
                              {0x40020056, PASSIVE_LEVEL, 0, 1},  // the node id is only local
                              {STATUS_UNSUCCESSFUL, PASSIVE_LEVEL, 0, 1},
                              {STATUS_SUCCESS, DISPATCH_LEVEL, 0, 0},
                              {STATUS_SUCCESS, APC_LEVEL, 0, 0}};
    for (const GuidCase& c : cases)
    {
        // Clears the creation count, which would otherwise add up over the rows.
        Kernel::Reset();
        Kernel::SetUuidCreationStatus(c.status);
        Kernel::SetCurrentIrql(c.irql);
        HcGuid guid{};
        EXPECT_EQ(OsCreateGuid(&guid), c.answer) << std::hex << c.status;
        // The last row runs at APC_LEVEL. Without this the null call after the loop would be
        // refused for its level and not for its pointer.
        Kernel::SetCurrentIrql(PASSIVE_LEVEL);
        EXPECT_EQ(Kernel::UuidCreationCount(), c.calls) << std::hex << c.status;
        if (c.answer == 1)
        {
            EXPECT_NE(guid, HcGuid{});
        }
    }
    EXPECT_EQ(OsCreateGuid(nullptr), 0u);
}

struct RoomCase
{
    uint64_t start;
    uint64_t end;
    uint32_t count;
    uint32_t room;
};

// The comparison is strict: 10 - 0 does not exceed 10, but 11 - 0 does. Being signed, it also
// refuses an end before the start, where 0 - 10 is -10, and a distance of 2^63, which turns
// negative.
TEST(OsRangeHasRoom, TheSignedDifferenceMustExceedTheCount)
{
    const RoomCase cases[] = {{0, 10, 10, 0}, {0, 11, 10, 1}, {10, 0, 0, 0}, {0, 1ull << 63, 5, 0}, {5, 5, 0, 0},
                              {0x1000, 0x2000, 0xFFF, 1}};
    for (const RoomCase& c : cases)
        EXPECT_EQ(OsRangeHasRoom(c.start, c.end, c.count), c.room) << c.start << ".." << c.end << " " << c.count;
}

// Also checks on each use that the returned length is that of the text without its terminator.
// This holds only while the dump fits into the 512 characters.
std::string Dump(const std::vector<uint8_t>& bytes)
{
    char text[512];
    size_t length = OsHexDump(bytes.data(), static_cast<uint32_t>(bytes.size()), text, sizeof text);
    EXPECT_EQ(length, std::string(text).size());
    return text;
}

// A line has 16 positions of 3 characters, 2 for the gap, 3 for the separator, the text and a
// newline: 48 + 2 + 3 + 16 + 1 = 70 when full. A short line pads the hex part so that the text
// column stays aligned, but not the text itself.
TEST(OsHexDump, SixteenBytesALineWithTheGapBeforeTheNinth)
{
    EXPECT_EQ(Dump({}), "");
    EXPECT_EQ(Dump({0x41, 0x42, 0x00, 0xFF, 0x7A}),
              "41 42 00 ff 7a " + std::string(3 * 3, ' ') + "  " + std::string(8 * 3, ' ') + " - AB..z\n")
        << "11 blank positions";
    EXPECT_EQ(Dump({1, 2, 3, 4, 5, 6, 7, 8}),
              "01 02 03 04 05 06 07 08   " + std::string(8 * 3, ' ') + " - ........\n");
    EXPECT_EQ(Dump({1, 2, 3, 4, 5, 6, 7, 8, 0x39}),
              "01 02 03 04 05 06 07 08   39 " + std::string(7 * 3, ' ') + " - ........9\n");
    std::vector<uint8_t> sixteen;
    for (uint8_t i = 0; i < 16; ++i)
        sixteen.push_back(static_cast<uint8_t>(0x30 + i));
    std::string full = "30 31 32 33 34 35 36 37   38 39 3a 3b 3c 3d 3e 3f  - 0123456789:;<=>?\n";
    EXPECT_EQ(full.size(), OS_HEX_DUMP_LINE);
    EXPECT_EQ(Dump(sixteen), full);
    // The seventeenth byte opens a second line, which is padded like any other short one.
    sixteen.push_back(0x20);
    EXPECT_EQ(Dump(sixteen), full + "20 " + std::string(7 * 3, ' ') + "  " + std::string(8 * 3, ' ') + " -  \n");
    // Values 32 to 126 are shown as characters and others as a dot; these four bytes lie on both
    // sides of the two limits.
    EXPECT_EQ(Dump({31, 32, 126, 127}), "1f 20 7e 7f " + std::string(4 * 3, ' ') + "  " + std::string(8 * 3, ' ') +
                                             " - . ~.\n");
}

// The result is the length of the whole dump, however much was written. 20 bytes make one full
// line and one with 4 bytes, which is 12 characters shorter. Of the 8 characters allowed, 7 hold
// text and the last holds the terminator.
TEST(OsHexDump, ACutDumpIsTerminatedInsideTheBufferAndMeasuredWhole)
{
    const uint8_t bytes[20] = {};
    char text[10];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(OsHexDump(bytes, sizeof bytes, text, 8), 2 * OS_HEX_DUMP_LINE - 16 + 4);
    EXPECT_EQ(std::string(text), "00 00 0");
    EXPECT_EQ(text[8], '#');
    // A null buffer of size 0 just measures, so a caller can learn the size first; the terminator
    // is not included.
    EXPECT_EQ(OsHexDump(bytes, sizeof bytes, nullptr, 0), 2 * OS_HEX_DUMP_LINE - 12);
}

}  // namespace
