#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "HcFtrWindowTestSupport.h"

using namespace FtrObjectTest;

namespace
{

using MovAvgTest = WindowObjectTest<CHcFtrMovAvg>;

// Worked by hand: the mean of the last N, of fewer while a window fills from all-zero initial
// values, and of N from the start once any initial value is not zero.
TEST_F(MovAvgTest, WorkedSequences)
{
    struct Case
    {
        const char* name;
        uint32_t n;
        std::vector<double> initial;
        std::vector<double> in;
        size_t block;
        std::vector<double> out;
    };
    const Case cases[] = {
        {"defaults", 2, {}, {1, 2, 3, 4}, 4, {1.0, 1.5, 2.5, 3.5}},
        {"N 3", 3, {}, {3, 6, 9, 12}, 4, {3.0, 4.5, 6.0, 9.0}},
        {"N 3 in two calls", 3, {}, {3, 6, 9, 12}, 2, {3.0, 4.5, 6.0, 9.0}},
        {"N 3 in four calls", 3, {}, {3, 6, 9, 12}, 1, {3.0, 4.5, 6.0, 9.0}},
        {"N 3, one initial value 1.0", 3, {1.0}, {3.0}, 1, {5.0 / 3.0}},
        {"N 3, initial values 1, 2, 3", 3, {1.0, 2.0, 3.0}, {4.0}, 1, {(1.0 + 2.0 + 4.0) / 3.0}},
        {"N 3, three initial values 0.0", 3, {0.0, 0.0, 0.0}, {6.0, 3.0}, 2, {6.0, 4.5}},
        {"N 3, a NaN initial value starts full", 3, {0.0, 0.0, kNaN}, {3, 6, 9, 12}, 4, {1.0, 3.0, 6.0, 9.0}},
        {"N 1", 1, {}, {5, -1, 0.25}, 3, {5, -1, 0.25}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> out = Filter(c.n, c.initial, c.in, c.block);
        ASSERT_EQ(out.size(), c.out.size());
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (std::isnan(c.out[i]))
                EXPECT_TRUE(std::isnan(out[i])) << i;
            else
                EXPECT_EQ(out[i], c.out[i]) << i;
        }
    }
}

// Channel 0 starts empty, channel 1 full, from one list of 48 bytes for N 3; they share the
// ring position but not their flags.
TEST_F(MovAvgTest, FullFlagsArePerChannel)
{
    const std::vector<double> initial = {0.0, 0.0, 0.0, 0.0, 0.0, 4.0};
    HcFtrMovAvgConfig record = WindowRecord(3, 2, 2, &initial);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_FALSE(object->AlgorithmObject().IsFull(0));
    EXPECT_TRUE(object->AlgorithmObject().IsFull(1));
    EXPECT_EQ(object->AlgorithmObject().Sum(1), 4.0);
    std::vector<double> in = {3.0, 6.0, 3.0, 6.0}, out(4);
    ASSERT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    // Channel 1: 4.0 is the oldest, replaced by the first sample.
    EXPECT_EQ(out, (std::vector<double>{3.0, 4.5, 1.0, 3.0}));
    EXPECT_EQ(object->AlgorithmObject().RingPosition(), 2u);
    ASSERT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    EXPECT_EQ(out, (std::vector<double>{4.0, 5.0, 4.0, 5.0}));
    EXPECT_TRUE(object->AlgorithmObject().IsFull(0));
}

// Against the plain window over N, channels, call sizes, every initial-value form and a reset.
TEST_F(MovAvgTest, AgreesWithThePlainWindowMean)
{
    uint64_t seed = 1;
    for (uint32_t n : {1u, 2u, 3u, 5u, 16u, 40u})
    {
        for (uint32_t nChannels : {1u, 3u})
        {
            for (uint32_t nSamples : {1u, 4u, 7u})
            {
                for (InitialForm form :
                     {InitialForm::None, InitialForm::One, InitialForm::Shared, InitialForm::PerChannel})
                {
                    SCOPED_TRACE(testing::Message() << "N " << n << ", " << nChannels << " channels, " << nSamples
                                                    << " samples, form " << static_cast<int>(form));
                    ExpectWindowsAgree<MovAvgModel>(filter, n, nChannels, nSamples, form, seed++, 12, 5);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// A NaN or infinity ends its effect once it has left the window; until then it is in the mean.
TEST_F(MovAvgTest, ANonFiniteSampleLeavesWithItsWindow)
{
    struct Case
    {
        const char* name;
        uint32_t n;
        std::vector<double> in;
        std::vector<double> out;
    };
    const Case cases[] = {
        {"NaN, N 3", 3, {1, kNaN, 2, 3, 4, 5}, {1, kNaN, kNaN, kNaN, 3, 4}},
        {"+inf, N 2", 2, {kInf, 1, 2}, {kInf, kInf, 1.5}},
        {"-inf then +inf, N 2", 2, {-kInf, kInf, 2, 4}, {-kInf, kNaN, kInf, 3}},
        // The rebuilt sum is finite again and runs on incrementally, with the 1.0 it absorbed.
        {"overflow to inf, N 2", 2, {1e308, 1e308, 1.0, 3.0}, {1e308, kInf, 1e308 / 2, 1.5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> out = Filter(c.n, {}, c.in, c.in.size());
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (std::isnan(c.out[i]))
                EXPECT_TRUE(std::isnan(out[i])) << i;
            else
                EXPECT_EQ(out[i], c.out[i]) << i;
        }
    }
}

// Finite samples keep the running sum: (sum - oldest) + newest at every step, to the bit, over
// a long run in which its rounding differs from a fresh sum.
TEST_F(MovAvgTest, FiniteRunsKeepTheRunningSumToTheBit)
{
    const uint32_t n = 7, nChannels = 3, nSamples = 1000;
    HcFtrMovAvgConfig record = WindowRecord(n, nSamples, nChannels);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    std::vector<double> in(nChannels * nSamples), out(in.size());
    std::vector<double> sums(nChannels, 0.0), cells(n * nChannels, 0.0);
    size_t k = 0, seen = 0, differences = 0;
    for (int call = 0; call < 10; ++call)
    {
        for (double& x : in)
            x = value(random);
        ASSERT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        for (uint32_t c = 0; c < nChannels; ++c)
        {
            size_t kc = k;
            for (uint32_t j = 0; j < nSamples; ++j)
            {
                double x = in[c * nSamples + j];
                sums[c] = (sums[c] - cells[c * n + kc]) + x;
                cells[c * n + kc] = x;
                size_t count = std::min<size_t>(seen + j + 1, n);
                double expected = sums[c] / static_cast<double>(count);
                ASSERT_EQ(out[c * nSamples + j], expected);
                double fresh = 0.0;
                for (size_t l = 0; l < n; ++l)
                    fresh += cells[c * n + l];
                differences += fresh / static_cast<double>(count) != expected;
                EXPECT_NEAR(out[c * nSamples + j], fresh / static_cast<double>(count), 1e-9);
                kc = (kc + 1) % n;
            }
        }
        k = (k + nSamples) % n;
        seen += nSamples;
    }
    // Otherwise this would not tell the running sum from a rebuilt one.
    EXPECT_GT(differences, 100u);
}

// A parameter write of the initial values is copied and the filter restarts from them.
TEST_F(MovAvgTest, InitialValuesByParameter)
{
    ASSERT_EQ(Set<uint32_t>(PID_WindowLength, 4), S_OK);
    ASSERT_EQ(SetValues(PID_InitialValues, {2.0}), S_OK);
    // The stored record names no initial values until the count points it at the array.
    EXPECT_FALSE(object->AlgorithmObject().IsFull(0));
    ASSERT_EQ(Set<uint32_t>(PID_InitialValueCount, 4), S_OK);
    ASSERT_EQ(SetValues(PID_InitialValues, {1.0, 2.0, 3.0, 4.0}), S_OK);
    EXPECT_TRUE(object->AlgorithmObject().IsFull(0));
    EXPECT_EQ(object->AlgorithmObject().Sum(0), 10.0);
}
}  // namespace
