/*
 * Exercises the ordering of filter roots: sorting doubles and complex values, arranging conjugate
 * pairs in a list, and matching four roots into two pairs. Sort results are held against
 * std::sort, pairing results against tables written by hand. The fixture counts the calls and live
 * blocks of an allocator, so the tests also fix when the sort asks for memory, that it gives it
 * back, and that a failed request raises before the data changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "HcFtrRootOrder.h"
#include "NumericsTestSupport.h"

using NumericsTest::Array;
using NumericsTest::Bits;

namespace
{
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class FtrRootOrderTest : public NumericsTest::CAllocatorFixture
{
protected:
    // Compares bit patterns, so +0 and -0 differ, which the zero-root cases rely on. The length
    // assertion leaves this helper before a short array is indexed; it does not end the calling
    // test.
    static void ExpectRoots(const CFtrArray<FtrComplex>& actual, const std::vector<FtrComplex>& expected)
    {
        ASSERT_EQ(actual.Length(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
        {
            EXPECT_EQ(Bits(actual[k].re), Bits(expected[k].re)) << k;
            EXPECT_EQ(Bits(actual[k].im), Bits(expected[k].im)) << k;
        }
    }

    // Ties on the real part fall through to the imaginary part. This is the strict weak order
    // std::sort requires as long as no part is NaN.
    static bool LexLess(const FtrComplex& a, const FtrComplex& b)
    {
        return a.re < b.re || (a.re == b.re && a.im < b.im);
    }

    // Reads four entries on both sides and compares by value, so +0 and -0 count as equal here.
    static void ExpectPairs(const FtrComplex* actual, const std::vector<FtrComplex>& expected)
    {
        for (size_t k = 0; k < 4; ++k)
        {
            EXPECT_EQ(actual[k].re, expected[k].re) << k;
            EXPECT_EQ(actual[k].im, expected[k].im) << k;
        }
    }
};
}  // namespace

TEST_F(FtrRootOrderTest, ComplexSortIsByRealThenImaginaryPart)
{
    // The expected order is (0, 5), (1, -2), (1, 2): the tie at real part 1 is settled by the
    // imaginary part.
    FtrComplex roots[] = {{1, 2}, {1, -2}, {0, 5}};
    SortAscending(roots, roots + 3);
    EXPECT_EQ(roots[0].re, 0.0);
    EXPECT_EQ(roots[1].im, -2.0);
    EXPECT_EQ(roots[2].im, 2.0);

    FtrComplex two[] = {{2, 0}, {1, 9}};
    SortAscending(two, two + 2);
    EXPECT_EQ(two[0].re, 1.0);
    SortAscending(two, two);  // empty
    SortAscending(two, two + 1);
    EXPECT_EQ(two[0].re, 1.0);
}

TEST_F(FtrRootOrderTest, SortsLikeAReferenceSortOnEveryPath)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    std::uniform_int_distribution<int> small(-3, 3);
    // 15 and 16 lie on either side of the switch to the sort that allocates its stack; the other
    // sizes cover very short and long ranges.
    for (size_t n : {2u, 3u, 4u, 15u, 16u, 17u, 18u, 33u, 100u, 1000u})
    {
        for (int round = 0; round < 20; ++round)
        {
            std::vector<double> values(n);
            // Even rounds draw reals, odd rounds one of seven integers, so n = 1000 has long runs
            // of equal keys.
            for (double& v : values)
                v = round % 2 == 0 ? value(random) : static_cast<double>(small(random));  // many duplicates
            if (round == 2)
                std::sort(values.begin(), values.end());
            // Sorting through reverse iterators leaves the values descending, the counterpart of
            // the ascending input in round 2.
            if (round == 4)
                std::sort(values.rbegin(), values.rend());
            std::vector<double> expected = values;
            std::sort(expected.begin(), expected.end());
            SortAscending(values.data(), values.data() + n);
            EXPECT_EQ(values, expected) << n << " " << round;

            std::vector<FtrComplex> roots(n);
            // Real parts take just seven values, so ties are frequent and the imaginary part
            // decides much of the order.
            for (FtrComplex& r : roots)
                r = {static_cast<double>(small(random)), value(random)};
            std::vector<FtrComplex> sorted = roots;
            std::sort(sorted.begin(), sorted.end(), LexLess);
            SortAscending(roots.data(), roots.data() + n);
            for (size_t k = 0; k < n; ++k)
            {
                EXPECT_EQ(roots[k].re, sorted[k].re) << n << " " << k;
                EXPECT_EQ(roots[k].im, sorted[k].im) << n << " " << k;
            }
        }
    }
    EXPECT_EQ(Live(), 0u);
}

TEST_F(FtrRootOrderTest, SixteenElementsTakeTheQuicksortStack)
{
    std::vector<double> values(16);
    // 7 and 16 share no factor, so this is a permutation of 0 .. 15 (0, 7, 14, 5, ...) and sorting
    // must give values[k] = k.
    for (size_t k = 0; k < 16; ++k)
        values[k] = static_cast<double>((k * 7) % 16);
    std::vector<double> fifteen(values.begin(), values.begin() + 15);

    SortAscending(fifteen.data(), fifteen.data() + 15);
    EXPECT_EQ(Calls(), 0u);

    SortAscending(values.data(), values.data() + 16);
    // Asserted because the next line reads the first recorded call.
    ASSERT_EQ(Calls(), 1u);
    EXPECT_EQ(allocator.allocateCalls[0].size, 2u * 15u * 8u);  // 2 (n - 1) range bounds
    EXPECT_EQ(Live(), 0u);
    for (size_t k = 0; k < 16; ++k)
        EXPECT_EQ(values[k], static_cast<double>(k));

    // Without memory the sort raises before it touches anything.
    std::vector<double> untouched = {5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 15, 14, 13, 12, 11, 10};
    const std::vector<double> before = untouched;
    // The count starts when the failure is armed: one allocation has already been made, yet 1 hits
    // the next one.
    allocator.Ledger().FailNthCall(1);
    EXPECT_THROW(SortAscending(untouched.data(), untouched.data() + 16), HcRuntimeException);
    EXPECT_EQ(untouched, before);
    EXPECT_EQ(Live(), 0u);
}

TEST_F(FtrRootOrderTest, QuickSortRangeSortsWholeRanges)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (size_t n : {15u, 16u, 17u, 40u})
    {
        std::vector<double> values(n);
        for (double& v : values)
            v = value(random);
        std::vector<double> expected = values;
        std::sort(expected.begin(), expected.end());
        // The second argument points at the last element, not past it, and the third is the
        // distance between the two pointers. Called directly, the function also takes 15 values,
        // which SortAscending would handle without the stack.
        QuickSortRange(values.data(), values.data() + n - 1, n - 1);
        EXPECT_EQ(values, expected) << n;
    }
    EXPECT_EQ(Live(), 0u);
}

TEST_F(FtrRootOrderTest, ANaNKeepsItsPlaceInTheSmallSorts)
{
    // Fifteen values, so the sort stays below the size at which it takes the quicksort stack.
    std::vector<double> values = {5, 3, 4, kNaN, 2, 1, 9, 8, 7, 6, 0, -1, 12, 11, 10};
    SortAscending(values.data(), values.data() + values.size());
    // Neither side passes the NaN: each is sorted on its own.
    const std::vector<double> left = {3, 4, 5};
    const std::vector<double> right = {-1, 0, 1, 2, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(std::vector<double>(values.begin(), values.begin() + 3), left);
    EXPECT_TRUE(std::isnan(values[3]));
    EXPECT_EQ(std::vector<double>(values.begin() + 4, values.end()), right);

    // 2 stays ahead of 1, because comparisons with the NaN between them are false and nothing
    // moves across it.
    double three[] = {2, kNaN, 1};
    SortAscending(three, three + 3);
    EXPECT_EQ(three[0], 2.0);
    EXPECT_TRUE(std::isnan(three[1]));
    EXPECT_EQ(three[2], 1.0);
}

TEST_F(FtrRootOrderTest, PairConjugatesArrangesPairsThenUnpairedThenZeros)
{
    struct Case
    {
        const char* name;
        std::vector<FtrComplex> input;
        std::vector<FtrComplex> expected;
    };
    // In "unpaired keep input order" the pair at 0.1 moves to the front while 0.5 + 0.1i, -2 and
    // 0.7 follow in their old order. In "within the tolerance" the partner keeps its own slightly
    // different values instead of becoming an exact conjugate.
    const Case cases[] = {
        {"pair before the real root", {{-1, 0}, {-0.5, -0.8}, {-0.5, 0.8}}, {{-0.5, 0.8}, {-0.5, -0.8}, {-1, 0}}},
        {"unpaired before the zero root", {{0, 0}, {2, 1}}, {{2, 1}, {0, 0}}},
        {"two equal reals pair up", {{3, 0}, {3, 0}}, {{3, 0}, {3, 0}}},
        {"positive imaginary part first", {{0.2, 0.3}, {0.2, -0.3}}, {{0.2, 0.3}, {0.2, -0.3}}},
        {"zero roots come back as +0", {{-0.0, -0.0}, {1, 0}, {0.0, -0.0}}, {{1, 0}, {0, 0}, {0, 0}}},
        {"unpaired keep input order",
         {{0.5, 0.1}, {-2, 0}, {0.1, 0.9}, {0.1, -0.9}, {0.7, 0}},
         {{0.1, 0.9}, {0.1, -0.9}, {0.5, 0.1}, {-2, 0}, {0.7, 0}}},
        {"first partner in list order", {{1, 1}, {1, -1}, {1, -1}}, {{1, 1}, {1, -1}, {1, -1}}},
        {"within the tolerance", {{0.3, 0.4}, {0.3 + 5e-13, -0.4 + 5e-13}}, {{0.3, 0.4}, {0.3 + 5e-13, -0.4 + 5e-13}}},
        {"outside the tolerance", {{0.3, 0.4}, {0.3 + 2e-12, -0.4}}, {{0.3, 0.4}, {0.3 + 2e-12, -0.4}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFtrArray<FtrComplex> output;
        PairConjugates(output, Array(c.input));
        ExpectRoots(output, c.expected);
    }
    EXPECT_EQ(Live(), 0u);
}

TEST_F(FtrRootOrderTest, PairConjugatesMayWriteOverTheArrayItCopied)
{
    CFtrArray<FtrComplex> roots = Array<FtrComplex>({{-1, 0}, {-0.5, -0.8}, {-0.5, 0.8}, {0, 0}});
    CFtrArray<FtrComplex>& result = PairConjugates(roots, roots);
    EXPECT_EQ(&result, &roots);
    ExpectRoots(roots, {{-0.5, 0.8}, {-0.5, -0.8}, {-1, 0}, {0, 0}});
    // The one live block is that of roots; working memory used for the overlapping call has been
    // returned.
    EXPECT_EQ(Live(), 1u);

    CFtrArray<FtrComplex> source = Array<FtrComplex>({{1, 2}, {1, -2}, {3, 0}});
    // The output lives inside the lambda, so unwinding destroys it; the source is built outside
    // and its allocation is not part of what the lambda does.
    ExpectEveryFailureRaisesWithoutLeak([&] {
        CFtrArray<FtrComplex> output;
        PairConjugates(output, source);
    });
}

TEST_F(FtrRootOrderTest, MatchConjugatePairsTakesTheFirstGroupingAtTheSmallestTolerance)
{
    FtrComplex out[4];
    // Second grouping; (1, 1) is nearer the unit circle than (2, 2).
    const FtrComplex roots[4] = {{1, 1}, {2, 2}, {1, -1}, {2, -2}};
    // Distances from the unit circle are 1.414 - 1 = 0.414 and 2.828 - 1 = 1.828, so the pair at
    // (1, 1) leads.
    EXPECT_TRUE(MatchConjugatePairs(roots, out));
    ExpectPairs(out, {{1, 1}, {1, -1}, {2, 2}, {2, -2}});

    // The pair without r0 comes first when it lies nearer the circle; larger imaginary part first.
    const FtrComplex far[4] = {{3, -1}, {0.6, -0.8}, {3, 1}, {0.6, 0.8}};
    // |(0.6, 0.8)| is 1 and |(3, 1)| about 3.16, so the pair of indices 1 and 3 overtakes r0's
    // pair.
    EXPECT_TRUE(MatchConjugatePairs(far, out));
    ExpectPairs(out, {{0.6, 0.8}, {0.6, -0.8}, {3, 1}, {3, -1}});

    // A tie goes to r0's pair; equal imaginary parts keep index order.
    const FtrComplex tie[4] = {{0.5, 0}, {0.5, 0}, {-0.5, 0}, {-0.5, 0}};
    // A real root is its own conjugate, so indices 0 and 1 already match, and the four moduli are
    // equal at 0.5.
    EXPECT_TRUE(MatchConjugatePairs(tie, out));
    ExpectPairs(out, {{0.5, 0}, {0.5, 0}, {-0.5, 0}, {-0.5, 0}});

    // Grouping 1 pairs up only at 1e-6, grouping 2 already at 1e-12: the tighter one wins.
    const FtrComplex tighter[4] = {{1.2, 0.5}, {1.2 + 1e-6, -0.5}, {1.2, -0.5}, {1.2 + 1e-6, 0.5}};
    // Both groupings must be tried at one tolerance before it is widened; finishing grouping 1
    // first would accept its 1e-6 gap.
    EXPECT_TRUE(MatchConjugatePairs(tighter, out));
    ExpectPairs(out, {{1.2, 0.5}, {1.2, -0.5}, {1.2 + 1e-6, 0.5}, {1.2 + 1e-6, -0.5}});
}

TEST_F(FtrRootOrderTest, MatchConjugatePairsWidensUpToTheLastLevel)
{
    struct Case
    {
        double gap;
        bool matched;
    };
    // Levels 1e-12 * 3.16227766016838^k for k = 0 .. 17: 2e-5 first matches at k = 15,
    // 3.0e-4 at the last level (about 3.16e-4), 3.2e-4 never.
    const Case cases[] = {{1e-12, true}, {2e-5, true}, {3.0e-4, true}, {3.16e-4, true}, {3.2e-4, false}, {1e-3, false}};
    for (const Case& c : cases)
    {
        // Indices 1 and 3 are exact conjugates, so the gap in the real parts of 0 and 2 alone
        // decides the result.
        const FtrComplex roots[4] = {{0.5, 0.3}, {-0.2, 0.7}, {0.5 + c.gap, -0.3}, {-0.2, -0.7}};
        FtrComplex out[4];
        EXPECT_EQ(MatchConjugatePairs(roots, out), c.matched) << c.gap;
        // Without a match the output is still written: it holds the input, bit for bit and in
        // input order.
        if (!c.matched)
        {
            for (int k = 0; k < 4; ++k)
            {
                EXPECT_EQ(Bits(out[k].re), Bits(roots[k].re));
                EXPECT_EQ(Bits(out[k].im), Bits(roots[k].im));
            }
        }
        else
        {
            // |(-0.2, 0.7)| = 0.728 is nearer the circle than |(0.5, 0.3)| = 0.583.
            EXPECT_EQ(out[0].re, -0.2);
            EXPECT_EQ(out[0].im, 0.7);
            // The member with the larger imaginary part comes first, and the gap survives: real
            // parts are not averaged.
            EXPECT_EQ(out[2].re, 0.5);
            EXPECT_EQ(out[3].re, 0.5 + c.gap);
        }
    }
    // The imaginary parts count through their mean.
    const FtrComplex skew[4] = {{0.5, 0.3}, {0.5, -0.3 + 4e-4}, {0.1, 0.1}, {0.1, -0.1}};
    FtrComplex out[4];
    // The imaginary parts sum to 4e-4, beyond the last level of about 3.16e-4, but their mean of
    // 2e-4 lies within it.
    EXPECT_TRUE(MatchConjugatePairs(skew, out));
}
