/*
 * Sorts real and complex roots ascending and groups complex roots into conjugate pairs. Both sorts
 * share one set of templates, steered by the overloads of Less, and the length of the range picks
 * the method: fixed exchanges, insertion sort, or a quicksort with an explicit stack of index
 * bounds. The two pairing routines do not sort; they share AreConjugate and its starting
 * tolerance. One consumes a list of any length, always trying its head, while the other tries the
 * three possible splits of exactly four roots at growing tolerances.
 */
#include "HcFtrRootOrder.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace
{
// Below this many elements a range is finished by insertion sort.
constexpr ptrdiff_t kQuickSortMinimum = 17;
constexpr double kPairTolerance = 1e-12;

inline bool Less(double a, double b) { return a < b; }
inline bool Less(const FtrComplex& a, const FtrComplex& b)
{
    return a.re < b.re || (a.re == b.re && a.im < b.im);
}
template <typename T>
inline bool Greater(const T& a, const T& b)
{
    return Less(b, a);
}

// Both bounds are inclusive. An empty range with hi = lo - 1, which a partition can leave, does
// nothing. The strict comparison never swaps equal elements.
template <typename T>
void InsertionSort(T* a, ptrdiff_t lo, ptrdiff_t hi)
{
    for (ptrdiff_t i = lo + 1; i <= hi; ++i)
    {
        for (ptrdiff_t j = i; j > lo && Greater(a[j - 1], a[j]); --j)
            std::swap(a[j - 1], a[j]);
    }
}

template <typename T>
void QuickSort(T* a, size_t countMinusOne)
{
    // Range bounds, two per pushed range; the first reservation is never outgrown in practice.
    CFtrArray<int64_t> stack;
    stack.Reserve(2 * countMinusOne);
    // Signed bounds are needed: when the pivot lands at index 0, hi becomes -1, and the range must
    // count as empty instead of wrapping.
    ptrdiff_t lo = 0;
    ptrdiff_t hi = static_cast<ptrdiff_t>(countMinusOne);
    for (;;)
    {
        while (hi - lo + 1 >= kQuickSortMinimum)
        {
            // The three exchanges leave a[lo] <= a[hi] <= a[middle], so the median of the three
            // sits at hi as the pivot. Values 9, 5, 1 at lo, middle, hi become 1, 9, 5.
            const ptrdiff_t middle = lo + (hi - lo) / 2;
            if (Less(a[hi], a[lo]))
                std::swap(a[lo], a[hi]);
            if (Greater(a[hi], a[middle]))
                std::swap(a[middle], a[hi]);
            if (Less(a[hi], a[lo]))
                std::swap(a[lo], a[hi]);
            const T pivot = a[hi];

            ptrdiff_t i = lo - 1;
            ptrdiff_t j = hi;
            for (;;)
            {
                // The pivot itself stops this scan at hi at the latest, so it needs no bound
                // check. Elements equal to the pivot stop both scans.
                while (Less(a[++i], pivot))
                {
                }
                while (j > lo && Greater(a[--j], pivot))
                {
                }
                if (i >= j)
                    break;
                std::swap(a[i], a[j]);
            }
            std::swap(a[i], a[hi]);

            // The larger side is stacked and the smaller one handled next, which keeps the stack
            // logarithmic in the length. With lo = 0, hi = 100 and i = 70, 0..69 is pushed and
            // 71..100 continues.
            if (hi - i < i - lo)
            {
                stack.Append(lo);
                stack.Append(i - 1);
                lo = i + 1;
            }
            else
            {
                stack.Append(i + 1);
                stack.Append(hi);
                hi = i - 1;
            }
        }
        InsertionSort(a, lo, hi);
        if (stack.IsEmpty())
            break;
        // Bounds were pushed lo first, so hi is on top.
        hi = static_cast<ptrdiff_t>(stack[stack.Length() - 1]);
        lo = static_cast<ptrdiff_t>(stack[stack.Length() - 2]);
        stack.Resize(stack.Length() - 2, 0);
    }
}

template <typename T>
void Sort(T* first, T* last)
{
    const size_t n = static_cast<size_t>(last - first);
    // Returning here for an empty range also keeps n - 1 from wrapping below.
    if (n <= 1)
        return;
    if (n == 2)
    {
        if (Greater(first[0], first[1]))
            std::swap(first[0], first[1]);
        return;
    }
    if (n == 3)
    {
        if (Greater(first[0], first[1]))
            std::swap(first[0], first[1]);
        if (Greater(first[1], first[2]))
            std::swap(first[1], first[2]);
        if (Greater(first[0], first[1]))
            std::swap(first[0], first[1]);
        return;
    }
    if (n <= 15)
    {
        InsertionSort(first, 0, static_cast<ptrdiff_t>(n) - 1);
        return;
    }
    QuickSortRange(first, last - 1, n - 1);
}

// Tolerances are absolute, and the imaginary test halves the sum, so the parts may miss cancelling
// by twice the tolerance. Two equal real roots also count as a pair.
inline bool AreConjugate(const FtrComplex& a, const FtrComplex& b, double tolerance)
{
    return std::fabs(a.re - b.re) <= tolerance && std::fabs((a.im + b.im) * 0.5) <= tolerance;
}
}  // namespace

void SortAscending(double* first, double* last) { Sort(first, last); }
void SortAscending(FtrComplex* first, FtrComplex* last) { Sort(first, last); }

// Only first and the count define the range; the last pointer is not read.
void QuickSortRange(double* first, double*, size_t countMinusOne) { QuickSort(first, countMinusOne); }
void QuickSortRange(FtrComplex* first, FtrComplex*, size_t countMinusOne) { QuickSort(first, countMinusOne); }

CFtrArray<FtrComplex>& PairConjugates(CFtrArray<FtrComplex>& output, CFtrArray<FtrComplex> input)
{
    // The input is the working list; taken elements are closed up in place.
    FtrComplex* work = input.Data();
    size_t remaining = input.Length();
    auto removeAt = [&](size_t index) {
        for (size_t k = index + 1; k < remaining; ++k)
            work[k - 1] = work[k];
        --remaining;
    };

    CFtrArray<FtrComplex> pairs;
    CFtrArray<FtrComplex> unpaired;
    // Each input root yields exactly one output root, so this capacity also covers the unpaired
    // and zero roots appended at the end.
    pairs.Reserve(input.Length());
    size_t zeroCount = 0;
    while (remaining != 0)
    {
        const FtrComplex x = work[0];
        if (std::hypot(x.re, x.im) == 0.0)
        {
            removeAt(0);
            ++zeroCount;
            continue;
        }
        if (remaining == 1)
        {
            unpaired.Append(x);
            break;
        }
        const double modulusX = std::hypot(x.re, x.im);
        // Index 0 is x itself, so 0 can stand for no partner found. A root with NaN parts fails
        // every comparison and ends up unpaired.
        size_t found = 0;
        for (size_t k = 1; k < remaining; ++k)
        {
            const FtrComplex& y = work[k];
            // The difference of the moduli, not its magnitude.
            if (modulusX - std::hypot(y.re, y.im) <= kPairTolerance && AreConjugate(x, y, kPairTolerance))
            {
                found = k;
                break;
            }
        }
        if (found == 0)
        {
            unpaired.Append(x);
            removeAt(0);
            continue;
        }
        const FtrComplex y = work[found];
        if (x.im > 0.0)
        {
            pairs.Append(x);
            pairs.Append(y);
        }
        else
        {
            pairs.Append(y);
            pairs.Append(x);
        }
        // The partner goes first: removing index 0 earlier would shift it down by one.
        removeAt(found);
        removeAt(0);
    }
    for (const FtrComplex& root : unpaired)
        pairs.Append(root);
    for (size_t k = 0; k < zeroCount; ++k)
        pairs.Append(FtrComplex{0.0, 0.0});
    unpaired.Clear();
    input.Clear();
    output.Move(pairs);
    return output;
}

// Both arrays hold four roots and must not overlap, because arranged is written while roots is
// still being read.
bool MatchConjugatePairs(const FtrComplex* roots, FtrComplex* arranged)
{
    // Groupings: r0 with partner[g], the other two together, first-listed first.
    static const int kPartner[3] = {1, 2, 3};
    static const int kOther[3][2] = {{2, 3}, {1, 3}, {1, 2}};
    const double kWidening = 3.16227766016838;
    const double kWidest = 0.001;

    int grouping = -1;
    // All groupings are tried before the tolerance widens, so a tight match beats an
    // earlier-listed looser one. The steps run 1e-12, about 3.16e-12, about 1e-11 and so on.
    for (double tolerance = kPairTolerance; tolerance < kWidest; tolerance = tolerance * kWidening)
    {
        for (int g = 0; g < 3; ++g)
        {
            if (AreConjugate(roots[0], roots[kPartner[g]], tolerance) &&
                AreConjugate(roots[kOther[g][0]], roots[kOther[g][1]], tolerance))
            {
                grouping = g;
                break;
            }
        }
        if (grouping >= 0)
            break;
    }
    if (grouping < 0)
    {
        for (int k = 0; k < 4; ++k)
            arranged[k] = roots[k];
        return false;
    }

    const int pairA[2] = {0, kPartner[grouping]};
    const int pairB[2] = {kOther[grouping][0], kOther[grouping][1]};
    // One root's modulus stands for its pair, since conjugates share it. Moduli 0.9 and 0.99 give
    // distances 0.1 and 0.01, so the second pair leads; a tie keeps the pair holding roots[0]
    // first.
    const double distanceA = std::fabs(std::hypot(roots[pairA[0]].re, roots[pairA[0]].im) - 1.0);
    const double distanceB = std::fabs(std::hypot(roots[pairB[0]].re, roots[pairB[0]].im) - 1.0);
    const int* firstPair = distanceB < distanceA ? pairB : pairA;
    const int* secondPair = distanceB < distanceA ? pairA : pairB;
    auto place = [&](const int* pair, FtrComplex* out) {
        // The larger imaginary part first; on equal parts the lower index.
        const bool swapped = roots[pair[1]].im > roots[pair[0]].im;
        out[0] = roots[pair[swapped ? 1 : 0]];
        out[1] = roots[pair[swapped ? 0 : 1]];
    };
    place(firstPair, arranged);
    place(secondPair, arranged + 2);
    return true;
}
