// The alarm melodies: every port access in order, all of them with interrupts disabled.
#include <gtest/gtest.h>

#include <vector>

#include "HcNtKernelControl.h"
#include "OsMem.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
constexpr UCHAR kGateReads = 0x5E;  // bit 1 set, bit 0 clear: the writes show both bits

Kernel::PortAccess Write(USHORT port, UCHAR value) { return Kernel::PortAccess{true, port, value, false, 1}; }
// A run of equal reads is a single entry with a count, so thousands of polls of port 0x61 take one
// element in the log.
Kernel::PortAccess Read(USHORT port, uint64_t count)
{
    return Kernel::PortAccess{false, port, kGateReads, false, count};
}

// What a melody does to the ports, tone by tone.
std::vector<Kernel::PortAccess> Melody(const std::vector<uint16_t>& divisors, const std::vector<uint64_t>& reads)
{
    std::vector<Kernel::PortAccess> log;
    for (size_t tone = 0; tone < divisors.size(); ++tone)
    {
        log.push_back(Write(0x43, 0xB6));
        // The divisor goes out low byte first: 0x1C47 is written as 0x47 and then 0x1C.
        log.push_back(Write(0x42, static_cast<UCHAR>(divisors[tone] & 0xFF)));
        log.push_back(Write(0x42, static_cast<UCHAR>(divisors[tone] >> 8)));
        log.push_back(Read(0x61, 1));
        // Sets both low bits and keeps the others as read: 0x5E becomes 0x5F.
        log.push_back(Write(0x61, kGateReads | 0x03));
        // The number of reads between the two gate writes is the length of the tone.
        log.push_back(Read(0x61, reads[tone]));
        // Clears both bits instead of putting back the value read: 0x5E becomes 0x5C, although bit
        // 1 was set before.
        log.push_back(Write(0x61, kGateReads & 0xFC));
    }
    return log;
}

const std::vector<uint16_t> kShortDivisors = {0x1C47, 0x1672, 0x11D0, 0x0E23, 0x0B39,
                                              0x08E8, 0x0711, 0x059C, 0x04B7};
// Matched to the divisors by index, so both lists need the same length. The last tone is held four
// times as long as the others.
const std::vector<uint64_t> kShortReads = {50000, 50000, 50000, 50000, 50000, 50000, 50000, 50000, 200000};

// A wrong length ends the helper before the loop, which keeps the indexing within both vectors.
// The interrupt state is checked against false for each entry.
void ExpectLog(const std::vector<Kernel::PortAccess>& expected)
{
    std::vector<Kernel::PortAccess> log = Kernel::PortLog();
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); ++i)
    {
        EXPECT_EQ(log[i].write, expected[i].write) << i;
        EXPECT_EQ(log[i].port, expected[i].port) << i;
        EXPECT_EQ(log[i].value, expected[i].value) << i;
        EXPECT_EQ(log[i].count, expected[i].count) << i;
        EXPECT_FALSE(log[i].interruptsEnabled) << i;
    }
}

class OsSpeakerAlarmTest : public testing::Test
{
protected:
    void SetUp() override { Kernel::SetPortReadValue(0x61, kGateReads); }
};

TEST_F(OsSpeakerAlarmTest, PlaysNineTonesWithInterruptsDisabledThenRestoresThem)
{
    OsSpeakerAlarm();
    ExpectLog(Melody(kShortDivisors, kShortReads));
    EXPECT_TRUE(Kernel::InterruptsEnabled());
    // A single disable spans the whole melody; one for each tone would count nine.
    EXPECT_EQ(Kernel::InterruptDisableCount(), 1u);
}

TEST_F(OsSpeakerAlarmTest, LeavesInterruptsDisabledWhenTheyWereBefore)
{
    Kernel::SetInterruptsEnabled(false);
    OsSpeakerAlarm();
    EXPECT_FALSE(Kernel::InterruptsEnabled());
}

// Eight of the nine divisors differ from the short melody; only the last, 0x04B7, is shared.
TEST_F(OsSpeakerAlarmTest, LongMelodyHoldsEveryTone)
{
    OsSpeakerAlarmLong();
    ExpectLog(Melody({0x1DF6, 0x17C7, 0x12DF, 0x0EFA, 0x0BE3, 0x096F, 0x077D, 0x05F1, 0x04B7},
                     std::vector<uint64_t>(9, 200000)));
    EXPECT_TRUE(Kernel::InterruptsEnabled());
}

// A request for 0 bytes still returns a block that has to be freed, and the alarm is played once
// on the way.
TEST_F(OsSpeakerAlarmTest, ZeroSizeRequestWithATextPlaysTheShortMelody)
{
    void* block = HcMemAllocate(0, "Filter.cpp", 40);
    ASSERT_NE(block, nullptr);
    ExpectLog(Melody(kShortDivisors, kShortReads));
    HcMemFree(block);
}

}  // namespace
