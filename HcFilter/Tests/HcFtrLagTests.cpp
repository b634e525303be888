// The checks every lag class shares, on coefficient sets whose poles and DC gains are known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HcFtrLag.h"
#include "HcFtrObjectTestSupport.h"

using namespace HcFilterHcCom;
using FtrObjectTest::kInf;
using FtrObjectTest::kNaN;

namespace
{

TEST(Lag, RatesAndGainsMustBePositiveAndFinite)
{
    // Values this far from 1 show that the two checks set no practical range beyond positive and
    // finite.
    for (double value : {1e-300, 1.0, 1e300})
    {
        EXPECT_EQ(HcFtrCheckSampleRate(value), S_OK) << value;
        EXPECT_EQ(HcFtrCheckGain(value), S_OK) << value;
    }
    // NaN compares false with every number, so a bare test for value <= 0 would let it through;
    // -0.0 compares equal to 0.0 and has to be refused with it.
    for (double value : {0.0, -0.0, -1.0, kNaN, kInf, -kInf})
    {
        EXPECT_EQ(HcFtrCheckSampleRate(value), FTR_E_SAMPLE_RATE) << value;
        EXPECT_EQ(HcFtrCheckGain(value), FTR_E_GAIN) << value;
    }
}

TEST(Lag, RoundedCoefficientsRepresentALagWhilePolesStayInsideAndTheGainHolds)
{
    struct Row
    {
        const char* name;
        std::vector<double> b;
        std::vector<double> a;
        // Compared with the DC gain of the whole chain, sum(b) / sum(a) raised to the number of
        // stages: for a0 2 that is 3.0 / 3.0 = 1.
        double gain;
        uint32_t stages;
        bool represented;
    };
    // The two rows with the gain slightly off bracket the tolerance: 5e-7 still passes, 2e-6 does
    // not.
    const Row rows[] = {
        {"pole 0.5", {0.25, 0.25}, {1.0, -0.5}, 1.0, 1, true},
        {"pole -0.5, a0 2", {1.5, 1.5}, {2.0, 1.0}, 1.0, 1, true},
        // Both DC gains are exactly 1: only the pole refuses them.
        {"pole 1.5", {-0.25, -0.25}, {1.0, -1.5}, 1.0, 1, false},
        {"pole on the circle", {0.25, 0.25}, {1.0, -1.0}, 1.0, 1, false},
        // (1 - 0.5 z^-1)(1 - 0.8 z^-1) and (1 - 0.5 z^-1)(1 - 1.25 z^-1).
        {"poles 0.5 and 0.8", {0.025, 0.05, 0.025}, {1.0, -1.3, 0.4}, 1.0, 1, true},
        {"poles 0.5 and 1.25", {-0.03125, -0.0625, -0.03125}, {1.0, -1.75, 0.625}, 1.0, 1, false},
        // 1 - 0.9 z^-1 + 0.81 z^-2: a pair at radius 0.9; 1 + 1.21 z^-2 at radius 1.1.
        {"pair at 0.9", {0.91, 0.0, 0.0}, {1.0, -0.9, 0.81}, 1.0, 1, true},
        {"pair at 1.1", {2.21, 0.0, 0.0}, {1.0, 0.0, 1.21}, 1.0, 1, false},
        {"gain off by 5e-7", {0.25, 0.25}, {1.0, -0.5}, 1.0 + 5e-7, 1, true},
        {"gain off by 2e-6", {0.25, 0.25}, {1.0, -0.5}, 1.0 + 2e-6, 1, false},
        {"NaN pole", {0.25, 0.25}, {1.0, kNaN}, 1.0, 1, false},
        {"NaN numerator", {kNaN, 0.25}, {1.0, -0.5}, 1.0, 1, false},
        {"infinite numerator", {kInf, 0.25}, {1.0, -0.5}, 1.0, 1, false},
        // Three equal stages of DC gain 1.1 make 1.331.
        {"three stages", {0.275, 0.275}, {1.0, -0.5}, 1.331, 3, true},
        {"three stages against one", {0.275, 0.275}, {1.0, -0.5}, 1.1 * 1.1, 3, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The calls take the highest coefficient index, not the count: three coefficients give 2.
        // An empty vector in a row would wrap around here.
        const uint32_t nb = static_cast<uint32_t>(row.b.size() - 1);
        const uint32_t na = static_cast<uint32_t>(row.a.size() - 1);
        EXPECT_EQ(HcFtrLagRepresented(row.b.data(), nb, row.a.data(), na, row.gain, row.stages), row.represented);
        // The check hands back the code it was given, so a caller can name the time constant at
        // fault.
        EXPECT_EQ(HcFtrCheckLagCoefficients(row.b.data(), nb, row.a.data(), na, row.gain, FTR_E_TIME_CONSTANT2,
                                            row.stages),
                  row.represented ? S_OK : FTR_E_TIME_CONSTANT2);
    }
    // Coefficients for a gain that is no gain are left to the gain's own check.
    const double b[2] = {kNaN, kNaN};
    const double a[2] = {1.0, -1.0};
    // The NaN numerator and the pole at 1 would each be refused under a valid gain, so S_OK here
    // comes from the gain alone.
    EXPECT_EQ(HcFtrCheckLagCoefficients(b, 1, a, 1, kNaN, FTR_E_TIME_CONSTANT), S_OK);
    EXPECT_EQ(HcFtrCheckLagCoefficients(b, 1, a, 1, -1.0, FTR_E_TIME_CONSTANT), S_OK);
}

TEST(Lag, TheFirstOrderLagHasTheGainAtDc)
{
    double t = 0.0;
    // The argument of the tangent is 1 / (2 * 1000 * 0.006366) = 0.07854, which gives t = 0.0787.
    ASSERT_TRUE(HcFtrLagTangent(1000.0, 0.006366, t));
    const HcFtrFirstOrderLag lag = HcFtrFirstOrderLagOf(t, 1.0);
    // With 1/t = 12.706, a1 is (1 - 12.706) / (1 + 12.706) and b is 1 / 13.706.
    EXPECT_NEAR(lag.a1, -0.8540764666, 1e-10);
    EXPECT_NEAR(lag.b, 0.0729617666, 1e-10);
    // At DC both numerator taps, each equal to b, add up. This ratio needs no rounded reference
    // number, hence the much tighter tolerance.
    EXPECT_NEAR((lag.b + lag.b) / (1.0 + lag.a1), 1.0, 1e-15);
}
}  // namespace
