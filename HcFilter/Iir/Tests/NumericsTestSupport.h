// Helpers of the design-numerics tests: bit patterns, polynomials from chosen roots, and a
// fixture that routes every allocation through a logging, failure-injecting allocator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "FtrArray.h"
#include "HcException.h"
#include "HcFtrComplex.h"
#include "HcFtrPolynomial.h"
#include "HcRtAllocator.h"

namespace NumericsTest
{
constexpr uint64_t kQuietNaNBits = 0x7FF8000000000000ull;

inline uint64_t Bits(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// NaN by the bit test: exponent all ones, mantissa not zero.
inline bool IsNaNBits(double value)
{
    const uint64_t bits = Bits(value);
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0;
}

// Equal to the bit, so that zero signs and NaN patterns count.
#define EXPECT_BITS_EQ(actual, expected) EXPECT_EQ(NumericsTest::Bits(actual), NumericsTest::Bits(expected))

// Monic polynomial with the given roots (complex ones listed with their conjugates), lowest
// power first, by plain convolution in complex arithmetic.
inline std::vector<double> FromRoots(const std::vector<FtrComplex>& roots, double lead = 1.0)
{
    std::vector<double> re(1, lead);
    std::vector<double> im(1, 0.0);
    for (const FtrComplex& r : roots)
    {
        // (z - r) * q(z): shift up, subtract r * q.
        std::vector<double> nre(re.size() + 1, 0.0);
        std::vector<double> nim(im.size() + 1, 0.0);
        for (size_t k = 0; k < re.size(); ++k)
        {
            nre[k + 1] += re[k];
            nim[k + 1] += im[k];
            nre[k] -= r.re * re[k] - r.im * im[k];
            nim[k] -= r.re * im[k] + r.im * re[k];
        }
        re.swap(nre);
        im.swap(nim);
    }
    // The coefficients are in ascending powers after the shifts above, highest last.
    return re;
}

template <size_t N>
CFtrPolynomial<N> Polynomial(const std::vector<double>& coefficients)
{
    CFtrPolynomial<N> p{};
    for (size_t k = 0; k < coefficients.size() && k <= N; ++k)
        p[k] = coefficients[k];
    return p;
}

template <typename T>
CFtrArray<T> Array(const std::vector<T>& values)
{
    CFtrArray<T> array;
    for (const T& value : values)
        array.Append(value);
    return array;
}

// Allocations go to a bound runtime allocator, so every block and every call is seen.
class CAllocatorFixture : public testing::Test
{
protected:
    HcPlatform::CRtAllocator allocator;
    HcPlatform::CBindRuntimeAllocator binding{allocator};

    size_t Live() const { return allocator.LiveCount(); }
    size_t Calls() const { return allocator.allocateCalls.size(); }

    // Runs action with the nth allocation failing, for n = 1, 2, ... until it succeeds.
    // Every failing run must raise HC_EXC_OUT_OF_MEMORY and give back all it took.
    template <typename Action>
    void ExpectEveryFailureRaisesWithoutLeak(Action action)
    {
        for (uint64_t nth = 1; nth < 1000; ++nth)
        {
            const size_t live = Live();
            allocator.Ledger().FailNthCall(nth);
            bool raised = false;
            try
            {
                action();
            }
            catch (const HcRuntimeException& exception)
            {
                EXPECT_EQ(exception.code, HC_EXC_OUT_OF_MEMORY);
                raised = true;
            }
            allocator.Ledger().FailNthCall(0);
            EXPECT_EQ(Live(), live) << "failing allocation " << nth;
            if (!raised)
            {
                EXPECT_GT(nth, 1u) << "the action allocates nothing";
                return;
            }
        }
        ADD_FAILURE() << "the action never succeeded";
    }
};
}  // namespace NumericsTest
