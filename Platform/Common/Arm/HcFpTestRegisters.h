// Test access to the VFP unit's FPSCR with instructions of the tests' own, so that the code
// under test is checked against something independent of it, and the one fixture of the tests
// that change the environment: it starts each test from the start-up word and gives the
// environment back. The vocabulary is the x86-64 header's, so that tests of the environment
// contract run on both processors.
#pragma once

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>

namespace FpTest
{

inline uint32_t ReadFpscr()
{
    uint32_t word;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(word)::"memory");
    return word;
}

inline void WriteFpscr(uint32_t word) { __asm__ __volatile__("vmsr fpscr, %0" ::"r"(word) : "memory"); }

struct FpWords
{
    uint32_t fpscr;
};

// A process starts with rounding to nearest, no trap enabled, no flush to zero.
constexpr FpWords kPowerOnWords = {0x00000000};
// A caller that a filter must neither compute under nor leave changed: rounding up, flush to
// zero and default NaN on.
constexpr FpWords kCallerWords = {0x03400000};
// Invalid operation and zero divide unmasked (trap enables IOE, DZE); a core without trapping
// ignores the bits.
constexpr FpWords kUnmaskedInvalidZeroDivide = {0x00000300};

constexpr uint32_t kFlags = 0x9F;
// Condition flags, which every comparison changes.
constexpr uint32_t kConditionFlags = 0xF0000000;

inline FpWords ReadWords() { return FpWords{ReadFpscr()}; }
inline void WriteWords(const FpWords& words) { WriteFpscr(words.fpscr); }

// What a filter called from this word computes under: rounding to nearest and no trap, with the
// caller's flush-to-zero, default NaN and the rest.
inline FpWords FilterWordsFor(const FpWords& caller)
{
    return FpWords{caller.fpscr & ~(0x9F00u | 0x00C00000u | kFlags | kConditionFlags)};
}

// The environment's control: everything but the cumulative and the condition flags.
inline uint64_t ControlOf(const FpWords& words) { return words.fpscr & ~(kFlags | kConditionFlags); }

// The pending cumulative flags (FPSCR bits 0-4 and 7).
inline uint32_t PendingFlags() { return ReadFpscr() & kFlags; }

// Leaves the inexact flag pending, as a caller's own arithmetic does.
inline void RaiseInexact()
{
    volatile double one = 1.0;
    volatile double three = 3.0;
    volatile double third = one / three;
    (void)third;
}
// What PendingFlags answers after RaiseInexact.
constexpr uint32_t kInexactFlags = 0x10;

// Starts from the start-up word with no flags and gives the caller's environment back.
class CFpEnvironmentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::fegetenv(&m_saved);
        WriteWords(kPowerOnWords);
    }
    void TearDown() override { std::fesetenv(&m_saved); }
    // Back to the word the test started from, no flags pending.
    void RestoreStartWords() { WriteWords(kPowerOnWords); }

private:
    std::fenv_t m_saved;
};

}  // namespace FpTest
