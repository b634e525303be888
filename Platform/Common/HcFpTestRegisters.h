// Test access to the floating-point registers with instructions of the tests' own, so that the
// primitives under test are checked against something independent of them, and a fixture that
// gives the environment back (a leaked unmask would trap in later tests).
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

// Starts from the power-on words with no flags and gives the caller's environment back.
class CFpEnvironmentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::fegetenv(&m_saved);
        __asm__ __volatile__("fnclex" ::: "memory");
        WriteControlWord(0x037F);
        WriteMxcsr(0x1F80);
    }
    void TearDown() override
    {
        __asm__ __volatile__("fnclex" ::: "memory");
        std::fesetenv(&m_saved);
    }

private:
    std::fenv_t m_saved;
};

}  // namespace FpTest
