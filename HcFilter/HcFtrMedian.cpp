/*
 * Computes a running median for each channel over the last window of samples. Configure sizes the
 * sort buffer and the index stack for the window length; Call then stores each sample in its
 * channel's ring, sorts a copy and takes the middle. The sort picks a method by length and keeps
 * pending ranges on the caller's stack instead of recursing.
 */
#include "HcFtrMedian.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "HcFpEnv.h"

namespace HcFilterHcCom
{
namespace
{
constexpr int64_t kInsertionRange = 15;   // hi - lo at which a range is left to insertion

void CompareExchange(double& left, double& right)
{
    if (left > right)
        std::swap(left, right);
}

void InsertionSort(double* a, int64_t lo, int64_t hi)
{
    for (int64_t p = lo + 1; p <= hi; ++p)
    {
        // The test q > lo must come first, as it keeps a[q - 1] inside the range.
        for (int64_t q = p; q > lo && a[q - 1] > a[q]; --q)
            std::swap(a[q - 1], a[q]);
    }
}

// Median of a[lo], a[mid], a[hi] into a[hi], then the partition around it; answers the place
// where the pivot ends.
int64_t Partition(double* a, int64_t lo, int64_t hi)
{
    const int64_t mid = lo + (hi - lo) / 2;
    // Leaves a[lo] <= a[hi] <= a[mid]: 9, 5, 7 at lo, mid, hi becomes 7, 5, 9, then 7, 9, 5, then
    // 5, 9, 7, with the median 7 at hi.
    CompareExchange(a[lo], a[hi]);
    if (a[hi] > a[mid])
        std::swap(a[hi], a[mid]);
    CompareExchange(a[lo], a[hi]);
    const double pivot = a[hi];
    int64_t i = lo - 1;
    int64_t j = hi;
    for (;;)
    {
        while (i < hi)
        {
            ++i;
            // Both scans also stop on values equal to the pivot, so a run of equal values splits
            // near its middle: 17 of them give i = 8.
            if (!(pivot > a[i]))
                break;
        }
        while (j > lo)
        {
            --j;
            if (!(a[j] > pivot))
                break;
        }
        if (i >= j)
            break;
        std::swap(a[i], a[j]);
    }
    // a[hi] still holds the pivot: the scans exchange only below it.
    std::swap(a[hi], a[i]);
    return i;
}

void QuickSort(double* a, int64_t n, int64_t* stack)
{
    size_t top = 0;
    int64_t lo = 0;
    int64_t hi = n - 1;
    for (;;)
    {
        while (hi - lo > kInsertionRange)
        {
            // Going on with the smaller side at least halves the range each time, which bounds the
            // stack: 1000 values need at most six waiting pairs, twelve entries.
            const int64_t i = Partition(a, lo, hi);
            // The larger side waits (the right one when both are equal); the smaller goes on.
            if (i - lo > hi - i)
            {
                assert(top + 2 <= static_cast<size_t>(SortDoublesStackEntries(static_cast<uint64_t>(n))));
                stack[top++] = lo;
                stack[top++] = i - 1;
                lo = i + 1;
            }
            else
            {
                assert(top + 2 <= static_cast<size_t>(SortDoublesStackEntries(static_cast<uint64_t>(n))));
                stack[top++] = i + 1;
                stack[top++] = hi;
                hi = i - 1;
            }
        }
        InsertionSort(a, lo, hi);
        if (top == 0)
            return;
        // Popped in reverse of the push order, lo then hi.
        hi = stack[--top];
        lo = stack[--top];
    }
}
}  // namespace

void SortDoubles(double* first, double* last, int64_t* workStack)
{
    const int64_t n = last - first;
    if (n <= 1)
        return;
    if (n == 2)
    {
        CompareExchange(first[0], first[1]);
    }
    else if (n == 3)
    {
        CompareExchange(first[0], first[1]);
        CompareExchange(first[1], first[2]);
        CompareExchange(first[0], first[1]);
    }
    else if (n < 16)
    {
        InsertionSort(first, 0, n - 1);
    }
    else
    {
        QuickSort(first, n, workStack);
    }
}

void CHcFtrMedianAlgo::ReleaseBuffers()
{
    CHcFtrWindowAlgo::ReleaseBuffers();
    m_sortBuffer.Clear();
    m_sortStack.Clear();
}

HRESULT CHcFtrMedianAlgo::Configure(const HcFtrMedianConfig* config)
{
    HRESULT result = ConfigureWindow(config);
    if (result != S_OK)
        return result;
    const uint32_t n = m_config.nWindowLength;
    result = HcFtrTryAssign(m_sortBuffer, n, 0.0);
    if (HcSucceeded(result))
        result = HcFtrTryAssign(m_sortStack, SortDoublesStackEntries(n), int64_t{0});
    return EndConfigure(result);
}

HRESULT CHcFtrMedianAlgo::Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
{
    CHcFpPresetScope environment;
    HRESULT result = BeginCall(input, inputBytes, output, outputBytes);
    if (result != S_OK)
        return result;

    const size_t n = m_config.nWindowLength;
    const size_t samples = m_config.nSamples;
    double* sorted = m_sortBuffer.Data();
    uint32_t k = m_position;
    for (size_t c = 0; c < m_config.nChannels; ++c)
    {
        double* cells = m_ring.Data() + c * n;
        k = m_position;
        // Every channel starts from the same ring position; m_position moves on only after the
        // last one.
        for (size_t j = 0; j < samples; ++j)
        {
            const size_t i = c * samples + j;
            cells[k] = input[i];
            // The ring must stay in order of arrival, or the next write would replace an arbitrary
            // value, so only the copy is sorted.
            std::memcpy(sorted, cells, n * sizeof(double));
            SortDoubles(sorted, sorted + n, m_sortStack.Data());
            // A window of 5 takes index 2; a window of 4 averages indices 1 and 2.
            if (n % 2 != 0)
                output[i] = sorted[(n - 1) / 2];
            else
                output[i] = (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
            k = NextPosition(k);
        }
    }
    m_position = k;
    return m_lastCode;
}

}  // namespace HcFilterHcCom
