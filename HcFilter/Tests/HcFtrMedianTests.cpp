#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "HcFtrWindowTestSupport.h"

using namespace FtrObjectTest;

namespace
{

// Sorted by SortDoubles with a work stack of exactly the room it may need, under the sanitizer
// a bound past it shows.
std::vector<double> Sorted(std::vector<double> values)
{
    std::vector<int64_t> stack(SortDoublesStackEntries(values.size()));
    SortDoubles(values.data(), values.data() + values.size(), stack.empty() ? nullptr : stack.data());
    return values;
}

std::vector<uint64_t> BitsOf(const std::vector<double>& values)
{
    std::vector<uint64_t> bits(values.size());
    std::memcpy(bits.data(), values.data(), values.size() * 8);
    return bits;
}

// Every size from nothing to well past the quicksort's threshold, in orders that stress the
// partition (sorted, reversed, organ pipe, all equal, few distinct values, random).
TEST(SortDoublesTest, SortsAsAPlainSortDoes)
{
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 70; ++n)
        sizes.push_back(n);
    for (size_t n : {100, 127, 128, 129, 255, 1000, 4099})
        sizes.push_back(n);
    for (size_t n : sizes)
    {
        std::vector<std::vector<double>> orders(6, std::vector<double>(n));
        for (size_t i = 0; i < n; ++i)
        {
            orders[0][i] = static_cast<double>(i);
            orders[1][i] = static_cast<double>(n - i);
            orders[2][i] = static_cast<double>(i < n / 2 ? i : n - i);
            orders[3][i] = 2.5;
            orders[4][i] = static_cast<double>(random() % 3);
            orders[5][i] = value(random);
        }
        for (size_t o = 0; o < orders.size(); ++o)
        {
            std::vector<double> expected = orders[o];
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(Sorted(orders[o]), expected) << "size " << n << ", order " << o;
        }
    }
    EXPECT_EQ(SortDoublesStackEntries(15), 0u);
    EXPECT_EQ(SortDoublesStackEntries(16), 30u);
}

// Equal values are never exchanged, so signed zeros keep their order where the sort is by
// compare-exchange or insertion.
TEST(SortDoublesTest, StrictComparisonsLeaveEqualValuesInPlace)
{
    const std::vector<std::vector<double>> cases = {
        {0.0, -0.0},
        {-0.0, 0.0, -0.0},
        {0.0, -0.0, 1.0, -0.0, 0.0, -1.0, 0.0, -0.0, -0.0, 0.0, 0.0, -0.0, 2.0, -0.0, 0.0},
    };
    for (const std::vector<double>& values : cases)
    {
        std::vector<double> sorted = Sorted(values);
        std::vector<double> expected;
        for (double key : {-1.0, 0.0, 1.0, 2.0})
        {
            for (double v : values)
            {
                if (v == key)
                    expected.push_back(v);
            }
        }
        EXPECT_EQ(BitsOf(sorted), BitsOf(expected)) << values.size();
    }
}

// NaNs break the order but never the bounds: every value is still there.
TEST(SortDoublesTest, NaNsStayWithinTheRange)
{
    std::mt19937_64 random(9);
    for (size_t n : {3, 7, 16, 17, 40, 300})
    {
        for (int round = 0; round < 20; ++round)
        {
            std::vector<double> values(n);
            for (double& v : values)
                v = random() % 3 == 0 ? kNaN : static_cast<double>(random() % 50) - 25.0;
            std::vector<double> sorted = Sorted(values);
            std::vector<uint64_t> before = BitsOf(values), after = BitsOf(sorted);
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            ASSERT_EQ(after, before) << n;
        }
    }
}

using MedianTest = WindowObjectTest<CHcFtrMedian>;

// Worked by hand: the window starts filled with the initial values, which count as samples.
TEST_F(MedianTest, WorkedSequences)
{
    struct Case
    {
        const char* name;
        uint32_t n;
        std::vector<double> initial;
        std::vector<double> in;
        std::vector<double> out;
    };
    // The oldest value, replaced by the input, is a 1.0.
    std::vector<double> nineAndNine(18, 3.0);
    std::fill(nineAndNine.begin() + 9, nineAndNine.end(), 1.0);
    const Case cases[] = {
        {"defaults", 2, {}, {4, 6, 8}, {2.0, 5.0, 7.0}},
        {"N 3", 3, {}, {5, 1, 3, 9}, {0.0, 1.0, 3.0, 3.0}},
        {"N 3, initial values 7, 8, 9", 3, {7.0, 8.0, 9.0}, {1.0}, {7.0}},
        {"N 4", 4, {}, {4, 8}, {0.0, 2.0}},
        {"N 1", 1, {}, {5, -1, 0.25}, {5, -1, 0.25}},
        {"N 17, all 2.5", 17, {2.5}, {2.5}, {2.5}},
        {"N 18, nine 1.0 and nine 3.0", 18, nineAndNine, {1.0}, {2.0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Filter(c.n, c.initial, c.in), c.out);
    }
}

// Against a plain sort of the window, at the sizes around the quicksort's threshold and beyond,
// over channels, call sizes, every initial-value form and a reset.
TEST_F(MedianTest, AgreesWithAPlainSortOfTheWindow)
{
    uint64_t seed = 100;
    for (uint32_t n : {2u, 3u, 4u, 15u, 16u, 17u, 18u, 33u, 64u})
    {
        for (uint32_t nChannels : {1u, 3u})
        {
            for (uint32_t nSamples : {1u, 5u, 16u})
            {
                for (InitialForm form :
                     {InitialForm::None, InitialForm::One, InitialForm::Shared, InitialForm::PerChannel})
                {
                    SCOPED_TRACE(testing::Message() << "N " << n << ", " << nChannels << " channels, " << nSamples
                                                    << " samples, form " << static_cast<int>(form));
                    ExpectWindowsAgree<MedianModel>(filter, n, nChannels, nSamples, form, seed++);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// Each channel's median uses its own cells only.
TEST_F(MedianTest, ChannelsStayApart)
{
    HcFtrMedianConfig record = WindowRecord(3, 3, 2);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    std::vector<double> in = {1.0, 2.0, 3.0, 100.0, 200.0, 300.0}, out(6);
    ASSERT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    EXPECT_EQ(out, (std::vector<double>{0.0, 1.0, 2.0, 0.0, 100.0, 200.0}));
}

// Windows with NaNs: the outputs come from the window, and every access stays in bounds.
TEST_F(MedianTest, NaNWindowsStayInBounds)
{
    const uint32_t n = 40, nSamples = 50;
    HcFtrMedianConfig record = WindowRecord(n, nSamples, 2);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    std::mt19937_64 random(13);
    std::vector<double> in(2 * nSamples), out(in.size());
    for (int call = 0; call < 10; ++call)
    {
        for (double& x : in)
            x = random() % 4 == 0 ? kNaN : static_cast<double>(random() % 9);
        ASSERT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        for (double y : out)
            EXPECT_TRUE(std::isnan(y) || (y >= 0.0 && y <= 8.0 && y * 2 == std::floor(y * 2))) << y;
    }
}
}  // namespace
