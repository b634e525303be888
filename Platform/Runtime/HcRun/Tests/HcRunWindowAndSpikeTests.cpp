// The moving average, the median and the actual-value filter run end to end: each built image
// loaded as hcrun loads it, each filter driven through its filter interface and through the
// cyclic caller, against a plain window and a spike sequence worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "HcRunImages.h"
#include "HcRunTool.h"

using namespace HcRun;
using HcRunTest::Column;
using HcRunTest::kImages;

namespace
{
// Channel c uniform in [c, c + 1).
CSignal Noise(size_t samples, size_t channels)
{
    return HcRunTest::GeneratedSignal(samples, channels, channels == 1 ? "x" : "x,y", 11,
                                      [](size_t, size_t c, double u) { return static_cast<double>(c) + u; });
}

CSignal OfColumns(const std::vector<std::vector<double>>& columns)
{
    CSignal signal;
    signal.header = columns.size() == 1 ? "x" : "x,y";
    for (size_t n = 0; n < columns[0].size(); ++n)
    {
        std::vector<double> row;
        for (const std::vector<double>& column : columns)
            row.push_back(column[n]);
        signal.rows.push_back(row);
    }
    return signal;
}

// The mean of the last n samples, of fewer while the window fills from no initial values.
std::vector<double> PlainMean(const std::vector<double>& x, size_t n)
{
    std::vector<double> y;
    std::deque<double> window;
    for (double v : x)
    {
        window.push_back(v);
        if (window.size() > n)
            window.pop_front();
        double sum = 0.0;
        for (double w : window)
            sum += w;
        y.push_back(sum / static_cast<double>(window.size()));
    }
    return y;
}

// The median of the last n samples, the window starting with n zeros.
std::vector<double> PlainMedian(const std::vector<double>& x, size_t n)
{
    std::vector<double> y;
    std::deque<double> window(n, 0.0);
    for (double v : x)
    {
        window.pop_front();
        window.push_back(v);
        std::vector<double> sorted(window.begin(), window.end());
        std::sort(sorted.begin(), sorted.end());
        y.push_back(n % 2 != 0 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5);
    }
    return y;
}

class WindowAndSpikeRunTest : public HcRunTest::CImageSessionTest
{
protected:
    // The filter run directly over every channel, and cyclically over channel 0, which must
    // give the same to the bit.
    CSignal RunBoth(const char* className, uint32_t samples, const std::vector<std::string>& sets, const CSignal& input)
    {
        CRunOptions options;
        options.className = className;
        options.samples = samples;
        options.sets = sets;
        CSignal direct;
        std::string error;
        EXPECT_TRUE(RunFilter(session, options, input, direct, error)) << error;
        CSignal first;
        for (const std::vector<double>& row : input.rows)
            first.rows.push_back({row[0]});
        options.cyclic = true;
        CSignal cyclic;
        EXPECT_TRUE(RunFilter(session, options, first, cyclic, error)) << error;
        EXPECT_EQ(Column(cyclic, 0), Column(direct, 0)) << className;
        EXPECT_EQ(runtime.CycleCaller(kCallerOid).Registrations().size(), 0u);
        return direct;
    }
};

TEST_P(WindowAndSpikeRunTest, TheMovingAverageIsThePlainWindowMean)
{
    CSignal input = Noise(60, 2);
    CSignal output = RunBoth("MovAvg", 4, {"WindowLength=5"}, input);
    ASSERT_EQ(output.rows.size(), input.rows.size());
    for (size_t c = 0; c < 2; ++c)
    {
        std::vector<double> expected = PlainMean(Column(input, c), 5);
        std::vector<double> actual = Column(output, c);
        for (size_t n = 0; n < expected.size(); ++n)
            ASSERT_NEAR(actual[n], expected[n], 1e-14) << "channel " << c << " sample " << n;
    }
}

TEST_P(WindowAndSpikeRunTest, TheMedianIsThePlainSortsMiddle)
{
    CSignal input = Noise(60, 2);
    for (uint32_t n : {4u, 17u})
    {
        SCOPED_TRACE(n);
        CSignal output = RunBoth("Median", 6, {"WindowLength=" + std::to_string(n)}, input);
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ(Column(output, c), PlainMedian(Column(input, c), n)) << "channel " << c;
    }
    // Initial values by parameter, once the window length has set the count they need.
    CSignal one = OfColumns({{1.0, 1.0}});
    CSignal output = RunBoth("Median", 1, {"WindowLength=3", "InitialValueCount=3", "InitialValues=7,8,9"}, one);
    EXPECT_EQ(Column(output, 0), (std::vector<double>{7.0, 1.0}));
}

// A one-sample spike is removed; a step gets through after four replaced samples.
TEST_P(WindowAndSpikeRunTest, TheActualValueFilterRemovesASpikeAndFollowsAStep)
{
    const std::vector<double> x = {0, 0, 0, 10, 0, 0, 10, 10, 10, 10, 10, 10};
    std::vector<double> twice(x.size());
    std::transform(x.begin(), x.end(), twice.begin(), [](double v) { return 2 * v; });
    CSignal output = RunBoth("ActualValue", 4, {"Threshold=1"}, OfColumns({x, twice}));
    EXPECT_EQ(Column(output, 0), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 10, 10}));
    EXPECT_EQ(Column(output, 1), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 20}));

    EXPECT_EQ(Refusal("ActualValue", {"Threshold=-0.5"}, false, OfColumns({x})),
              "parameter Threshold=-0.5 refused: 0xA5322022 FTR_E_THRESHOLD");
}

INSTANTIATE_TEST_SUITE_P(Images, WindowAndSpikeRunTest, testing::ValuesIn(kImages), HcRunTest::ImageLabel);

}  // namespace
