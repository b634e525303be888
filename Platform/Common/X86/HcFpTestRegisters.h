// Test access to the floating-point registers with instructions of the tests' own, so that the
// code under test is checked against something independent of it, and the one fixture of the
// tests that change the environment: it starts each test from the power-on words and gives
// the environment back (a leaked unmask would trap in later tests).
#pragma once

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>

namespace FpTest
{

inline uint16_t ReadControlWord()
{
    uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word)::"memory");
    return word;
}

inline void WriteControlWord(uint16_t word) { __asm__ __volatile__("fldcw %0" ::"m"(word) : "memory"); }

inline uint16_t ReadStatusWord()
{
    uint16_t word;
    __asm__ __volatile__("fnstsw %0" : "=m"(word)::"memory");
    return word;
}

inline uint32_t ReadMxcsr()
{
    uint32_t word;
    __asm__ __volatile__("stmxcsr %0" : "=m"(word)::"memory");
    return word;
}

inline void WriteMxcsr(uint32_t word) { __asm__ __volatile__("ldmxcsr %0" ::"m"(word) : "memory"); }

// Sets the x87 invalid-operation flag under masked exceptions: the square root of -1.
inline void RaiseX87Invalid() { __asm__ __volatile__("fld1\n\tfchs\n\tfsqrt\n\tfstp %%st(0)" ::: "memory"); }

// Both units' control words (the x87 word as stored, bit 6 reading 1; MXCSR with its flags).
struct FpWords
{
    uint16_t x87;
    uint32_t mxcsr;
};

constexpr FpWords kPowerOnWords = {0x037F, 0x1F80};
// A caller that a filter must neither compute under nor leave changed: rounding up on both
// units, flush-to-zero and denormals-are-zero on.
constexpr FpWords kCallerWords = {0x0B7F, 0x1F80 | 0x4000 | 0x8040};
// Invalid operation and zero divide unmasked on both units.
constexpr FpWords kUnmaskedInvalidZeroDivide = {0x037F & ~0x5u, 0x1F80 & ~((0x1u | 0x4u) << 7)};

// What a filter called from these words computes under: the preset's masks and rounding, with
// the caller's flush-to-zero and denormals-are-zero.
inline FpWords FilterWordsFor(const FpWords& caller) { return FpWords{0x037F, 0x1F80u | (caller.mxcsr & 0x8040u)}; }

// The environment's control: the x87 word's significant bits (0x1F3F) and MXCSR.
inline uint64_t ControlOf(const FpWords& words) { return (uint64_t{words.x87 & 0x1F3Fu} << 32) | words.mxcsr; }

inline FpWords ReadWords() { return FpWords{ReadControlWord(), ReadMxcsr()}; }

// x87 flags are cleared first: loading an unmasked word over a pending flag would trap.
inline void WriteWords(const FpWords& words)
{
    __asm__ __volatile__("fnclex" ::: "memory");
    WriteControlWord(words.x87);
    WriteMxcsr(words.mxcsr);
}

// The pending exception flags of both units: x87 in bits 0-5, SSE in bits 8-13.
inline uint32_t PendingFlags() { return (ReadStatusWord() & 0x3Fu) | ((ReadMxcsr() & 0x3Fu) << 8); }

// Leaves the inexact flag pending on each unit, as a caller's own arithmetic does.
inline void RaiseInexact()
{
    WriteMxcsr(ReadMxcsr() | 0x20);
    volatile long double three = 3.0L;
    volatile long double third = 1.0L / three;
    (void)third;
}
// What PendingFlags answers after RaiseInexact.
constexpr uint32_t kInexactFlags = 0x2020;

// Starts from the power-on words with no flags and gives the caller's environment back.
class CFpEnvironmentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::fegetenv(&m_saved);
        WriteWords(kPowerOnWords);
    }
    void TearDown() override
    {
        __asm__ __volatile__("fnclex" ::: "memory");
        std::fesetenv(&m_saved);
    }
    // Back to the words the test started from, no flags pending.
    void RestoreStartWords() { WriteWords(kPowerOnWords); }

private:
    std::fenv_t m_saved;
};

}  // namespace FpTest
