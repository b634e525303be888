// Independent window computations for the moving-average and median filters: each channel's
// window kept as a plain list, its mean a plain sum, its median a plain sort, and a driver that
// runs a filter against them over several calls, channels, initial values and resets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "HcFtrMedian.h"
#include "HcFtrMovAvg.h"
#include "HcFtrObjectTestSupport.h"

namespace FtrObjectTest
{

inline HcFtrWindowConfig WindowRecord(uint32_t n, uint32_t nSamples = 1, uint32_t nChannels = 1,
                                      const std::vector<double>* initialValues = nullptr)
{
    HcFtrWindowConfig record{};
    record.nWindowLength = n;
    record.nSamples = nSamples;
    record.nChannels = nChannels;
    PointAtInitialValues(record, initialValues);
    return record;
}

// An object of a window class, filtering one channel.
template <class C>
class WindowObjectTest : public FilterObjectTest<C>
{
protected:
    // The outputs of one channel through a window of n from these initial values (none when
    // empty), the inputs given in calls of block samples each.
    std::vector<double> Filter(uint32_t n, const std::vector<double>& initial, const std::vector<double>& in,
                               size_t block)
    {
        HcFtrWindowConfig record =
            WindowRecord(n, static_cast<uint32_t>(block), 1, initial.empty() ? nullptr : &initial);
        EXPECT_EQ(this->filter->Configure(&record, nullptr), S_OK);
        std::vector<double> outputs;
        for (size_t at = 0; at < in.size(); at += block)
        {
            std::vector<double> part(in.begin() + at, in.begin() + at + block), out(block);
            EXPECT_EQ(this->filter->Call(part.data(), Bytes(part), out.data(), Bytes(out)), S_OK);
            outputs.insert(outputs.end(), out.begin(), out.end());
        }
        return outputs;
    }
    // The same in one call.
    std::vector<double> Filter(uint32_t n, const std::vector<double>& initial, const std::vector<double>& in)
    {
        return Filter(n, initial, in, in.size());
    }
};

// One channel's last samples, oldest first, from its N initial values given newest first.
class WindowOfChannel
{
public:
    WindowOfChannel(const double* newestFirst, size_t n, bool startsEmpty) : m_n(n)
    {
        if (!startsEmpty)
            m_values.assign(std::reverse_iterator<const double*>(newestFirst + n),
                            std::reverse_iterator<const double*>(newestFirst));
    }

    void Push(double x)
    {
        m_values.push_back(x);
        if (m_values.size() > m_n)
            m_values.pop_front();
    }

    double Mean() const
    {
        double sum = 0.0;
        for (double v : m_values)
            sum += v;
        return sum / static_cast<double>(m_values.size());
    }

    double Median() const
    {
        std::vector<double> sorted(m_values.begin(), m_values.end());
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        return n % 2 != 0 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
    }

private:
    size_t m_n;
    std::deque<double> m_values;
};

// The moving average starts a channel empty when all its initial values are 0.0, and counts
// the samples seen so far; the median always starts from its N initial values.
struct MovAvgModel
{
    using Class = CHcFtrMovAvg;
    static bool StartsEmpty(const double* v, size_t n)
    {
        return std::all_of(v, v + n, [](double x) { return x == 0.0; });
    }
    static double Output(const WindowOfChannel& window) { return window.Mean(); }
};

struct MedianModel
{
    using Class = CHcFtrMedian;
    static bool StartsEmpty(const double*, size_t) { return false; }
    static double Output(const WindowOfChannel& window) { return window.Median(); }
};

// How the initial values are given.
enum class InitialForm
{
    None,
    One,
    Shared,      // N values for every channel
    PerChannel,  // N values per channel; channel 0 all 0.0
};

// Samples that add up exactly (quarters of small integers), so that the running sum and the
// plain sum agree to the bit.
inline double QuarterSample(std::mt19937_64& random)
{
    return static_cast<double>(static_cast<int>(random() % 4001) - 2000) * 0.25;
}

// Runs calls of nSamples per channel through the filter and the windows, with a reset before
// call resetAt; every output must equal the window's to the bit.
template <class Model>
void ExpectWindowsAgree(typename Model::Class::Interface* filter, uint32_t n, uint32_t nChannels, uint32_t nSamples,
                        InitialForm form, uint64_t seed, int calls = 6, int resetAt = 3)
{
    std::mt19937_64 random(seed);
    std::vector<double> given;
    std::vector<double> expanded(static_cast<size_t>(n) * nChannels, 0.0);
    switch (form)
    {
    case InitialForm::None:
        break;
    case InitialForm::One:
        given = {QuarterSample(random)};
        std::fill(expanded.begin(), expanded.end(), given[0]);
        break;
    case InitialForm::Shared:
        for (uint32_t j = 0; j < n; ++j)
            given.push_back(QuarterSample(random));
        for (uint32_t c = 0; c < nChannels; ++c)
            std::copy(given.begin(), given.end(), expanded.begin() + c * n);
        break;
    case InitialForm::PerChannel:
        for (uint32_t i = 0; i < n * nChannels; ++i)
            given.push_back(i < n ? 0.0 : QuarterSample(random));
        expanded = given;
        break;
    }
    HcFtrWindowConfig record = WindowRecord(n, nSamples, nChannels, form == InitialForm::None ? nullptr : &given);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);

    auto fresh = [&]() {
        std::vector<WindowOfChannel> windows;
        for (uint32_t c = 0; c < nChannels; ++c)
        {
            const double* v = expanded.data() + c * n;
            windows.emplace_back(v, n, Model::StartsEmpty(v, n));
        }
        return windows;
    };
    std::vector<WindowOfChannel> windows = fresh();
    std::vector<double> in(static_cast<size_t>(nChannels) * nSamples), out(in.size());
    for (int call = 0; call < calls; ++call)
    {
        if (call == resetAt)
        {
            ASSERT_EQ(filter->Reset(), S_OK);
            windows = fresh();
        }
        for (double& x : in)
            x = QuarterSample(random);
        ASSERT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        for (uint32_t c = 0; c < nChannels; ++c)
        {
            for (uint32_t j = 0; j < nSamples; ++j)
            {
                size_t i = static_cast<size_t>(c) * nSamples + j;
                windows[c].Push(in[i]);
                ASSERT_EQ(out[i], Model::Output(windows[c]))
                    << "N " << n << ", call " << call << ", channel " << c << ", sample " << j;
            }
        }
    }
}

}  // namespace FtrObjectTest
