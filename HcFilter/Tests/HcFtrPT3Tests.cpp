/*
 * Checks a third-order filter, three first-order lags in series under one gain, against
 * coefficients and responses worked out independently. A test builds a configuration record,
 * passes it to Configure, then reads the coefficients handed to the inner IIR core or compares
 * filtered output with the difference equation. Set and Get reach the same settings one parameter
 * at a time, and the tests show where a write answers differently from a full configuration. The
 * fixture is fresh for each test, but within a test the steps share one filter, so later
 * expectations depend on the configuration and writes before them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HcFtrLagTestSupport.h"
#include "HcFtrPT3.h"

using namespace FtrLagTest;

namespace
{
// The defaults describe the smallest valid block, one sample on one channel, with no initial
// values, so a case spells out just what it varies.
HcFtrPT3Config PT3Record(double gain, double t1, double t2, double t3, double sampleRate, uint32_t nSamples = 1,
                         uint32_t nChannels = 1, const double* values = nullptr, uint32_t bytes = 0)
{
    return HcFtrPT3Config{gain, t1, t2, t3, sampleRate, 0, nSamples, nChannels, values, bytes};
}

using PT3Test = LagObjectTest<CHcFtrPT3>;

TEST_F(PT3Test, TheDefaultsGiveTheWorkedCoefficients)
{
    EXPECT_EQ(Get<double>(PID_Gain), 1.0);
    EXPECT_EQ(Get<double>(PID_TimeConstant), 0.006366);
    EXPECT_EQ(Get<double>(PID_TimeConstant2), 0.006366);
    EXPECT_EQ(Get<double>(PID_TimeConstant3), 0.006366);
    EXPECT_EQ(Get<double>(PID_SampleRate), 1000.0);

    // Configuring from the object's own stored record tests the defaults as they stand, not a copy
    // of them typed into the test.
    HcFtrPT3Config record = object->StoredRecord();
    // Starts false so that the true expected below must have been written by Configure.
    bool configured = false;
    ASSERT_EQ(filter->Configure(&record, &configured), S_OK);
    EXPECT_TRUE(configured);
    const HcFtrIIRCoeffConfig& core = Algorithm().Core().Config();
    // Four doubles of eight bytes: a third-order polynomial has the powers 0 to 3.
    ASSERT_EQ(core.nDenominatorBytes, 32u);
    ASSERT_EQ(core.nNumeratorBytes, 32u);
    EXPECT_EQ(core.bReinit, 1);
    EXPECT_EQ(core.pDenominator[0], 1.0);
    // Each default lag has the denominator 1 - 0.8540765 z^-1. Its cube gives 3 * -0.8540765 =
    // -2.56223, then 3 * 0.8540765^2 = 2.18834, then -0.8540765^3 = -0.62300.
    ExpectDigits(core.pDenominator[1], "-2.5622293999");
    ExpectDigits(core.pDenominator[2], "2.1883398326");
    ExpectDigits(core.pDenominator[3], "-0.6230031840");
    // Each lag's numerator is 0.0729618 (1 + z^-1), and 0.0729618^3 = 0.000388406. The cube of the
    // bracket has the weights 1, 3, 3, 1, hence three times that value next and the exact mirror
    // symmetry after it.
    ExpectDigits(core.pNumerator[0], "0.00038840608");
    ExpectDigits(core.pNumerator[1], "0.00116521825");
    EXPECT_EQ(core.pNumerator[2], core.pNumerator[1]);
    EXPECT_EQ(core.pNumerator[3], core.pNumerator[0]);
    // Three default PT1 lags in series, multiplied out from the definition.
    const double constants[3] = {0.006366, 0.006366, 0.006366};
    const LagPolynomials exact = MultipliedOut(1.0, 1000.0, constants, 3);
    ExpectCoefficients(core, exact, 8e-16);
}

// Each check in its order, the first failing one answering, by a configuration and by the
// test of a parameter write: that one answers the first time constant's code for any.
TEST_F(PT3Test, ConfigurationChecksInTheirOrder)
{
    // About 0.000318 s at 1000 Hz. A time constant must lie above this limit: the value itself is
    // refused, as is 0.0003, while 0.0004 passes.
    const double belowOnePeriod = 1.0 / (kPi * 1000.0);
    // The first code is the one Configure answers, the second the one a parameter write answers.
    // Rows with two faults pin the order: "gain 0 and T3 0" puts the time constants before the
    // gain, and "three of 100 s and gain -1" puts the gain before the test of the multiplied-out
    // coefficients. Where that last test fails, the rows expect the code of the longest time
    // constant, the first of equals: 300 s in second place names the second, three of 100 s the
    // first.
    const CheckCase<HcFtrPT3Config> cases[] = {
        {"rate and time constant 0", PT3Record(1.0, 0.0, 0.01, 0.01, 0.0), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate NaN", PT3Record(1.0, 0.01, 0.01, 0.01, kNaN), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate +inf", PT3Record(1.0, 0.01, 0.01, 0.01, kInf), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"T1 0 and T3 0", PT3Record(1.0, 0.0, 0.01, 0.0, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T1 0.0003", PT3Record(1.0, 0.0003, 0.01, 0.01, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T1 NaN", PT3Record(1.0, kNaN, 0.01, 0.01, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T2 0 and T3 0", PT3Record(1.0, 0.01, 0.0, 0.0, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"T2 -1", PT3Record(1.0, 0.01, -1.0, 0.01, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"T2 1/(pi fs)", PT3Record(1.0, 0.01, belowOnePeriod, 0.01, 1000.0), FTR_E_TIME_CONSTANT2,
         FTR_E_TIME_CONSTANT},
        {"T2 +inf", PT3Record(1.0, 0.01, kInf, 0.01, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"gain 0 and T3 0", PT3Record(0.0, 0.01, 0.01, 0.0, 1000.0), FTR_E_TIME_CONSTANT3, FTR_E_TIME_CONSTANT},
        {"T3 -1", PT3Record(1.0, 0.01, 0.01, -1.0, 1000.0), FTR_E_TIME_CONSTANT3, FTR_E_TIME_CONSTANT},
        {"T3 0.0003", PT3Record(1.0, 0.01, 0.01, 0.0003, 1000.0), FTR_E_TIME_CONSTANT3, FTR_E_TIME_CONSTANT},
        {"T3 NaN", PT3Record(1.0, 0.01, 0.01, kNaN, 1000.0), FTR_E_TIME_CONSTANT3, FTR_E_TIME_CONSTANT},
        {"gain -1", PT3Record(-1.0, 0.01, 0.01, 0.01, 1000.0, 0, 0), FTR_E_GAIN, FTR_E_GAIN},
        {"gain NaN", PT3Record(kNaN, 0.01, 0.01, 0.01, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"gain -inf", PT3Record(-kInf, 0.01, 0.01, 0.01, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"channels 101", PT3Record(1.0, 0.01, 0.01, 0.01, 1000.0, 0, 101), FTR_E_CHANNELS, FTR_E_CHANNELS},
        {"samples 0", PT3Record(1.0, 0.01, 0.01, 0.01, 1000.0, 0, 1), FTR_E_SAMPLES, FTR_E_SAMPLES},
        // Coefficients that no longer represent the lags: of one lag, or multiplied out.
        {"T3 3e12", PT3Record(1.0, 0.01, 0.01, 3e12, 1000.0), FTR_E_TIME_CONSTANT3, FTR_E_TIME_CONSTANT},
        {"T2 1e13 and T3 1e13", PT3Record(1.0, 0.01, 1e13, 1e13, 1000.0), FTR_E_TIME_CONSTANT2,
         FTR_E_TIME_CONSTANT},
        {"three of 100 s", PT3Record(1.0, 100.0, 100.0, 100.0, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"300 s after two of 1 s", PT3Record(1.0, 1.0, 1.0, 300.0, 1000.0), FTR_E_TIME_CONSTANT3,
         FTR_E_TIME_CONSTANT},
        {"300 s between two of 1 s", PT3Record(1.0, 1.0, 300.0, 1.0, 1000.0), FTR_E_TIME_CONSTANT2,
         FTR_E_TIME_CONSTANT},
        {"three of 100 s and gain -1", PT3Record(-1.0, 100.0, 100.0, 100.0, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"three of 0.3 s", PT3Record(1.0, 0.3, 0.3, 0.3, 1000.0), S_OK, S_OK},
        {"every time constant 0.0004", PT3Record(1.0, 0.0004, 0.0004, 0.0004, 1000.0), S_OK, S_OK},
    };
    ExpectChecks(cases);
    // By a write, the third time constant answers with the first's code, and is not stored.
    HcFtrPT3Config record = PT3Record(1.0, 0.01, 0.01, 0.02, 1000.0);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(Set(PID_TimeConstant3, -1.0), FTR_E_TIME_CONSTANT);
    EXPECT_EQ(Get<double>(PID_TimeConstant3), 0.02);
    // Writing the stored value again succeeds and leaves the filter ready, so the refused write
    // before it did no lasting harm.
    EXPECT_EQ(Set(PID_TimeConstant3, 0.02), S_OK);
    EXPECT_TRUE(filter->IsReady());
    // A separate algorithm, never configured, so the code read below can come from the null record
    // alone.
    CHcFtrPT3Algo algorithm;
    ExpectNullRecordRefused(algorithm);
    EXPECT_EQ(algorithm.LastCode(), FTR_E_NO_CONFIG);
}

// Three past inputs and three past outputs, newest first, for every channel or per channel,
// against the difference equation written out from the definition.
TEST_F(PT3Test, HistoryInitialValues)
{
    // Three different time constants and a gain other than 1 make the response depend on each
    // setting; with equal lags, one used in place of another would go unnoticed.
    const double constants[3] = {0.004, 0.0015, 0.01};
    const LagPolynomials exact = MultipliedOut(0.75, 1000.0, constants, 3);
    // Twelve inputs fill one block of two channels with six samples each.
    const std::vector<double> in = {1.0, 2.0, 3.0, 4.0, 5.0, -1.0, -2.0, 0.0, 5.0, 0.5, 7.0, 8.0};
    const std::vector<double> shared = {0.5, 0.25, -1.0, 3.0, 2.0, 1.0};
    // The first six values repeat the shared set, so the first channel starts from the same
    // history in both forms and just the second differs.
    const std::vector<double> perChannel = {0.5, 0.25, -1.0, 3.0, 2.0, 1.0, 2.0, -2.0, 0.75, 0.125, 0.0, -4.0};
    ASSERT_NO_FATAL_FAILURE(
        ExpectHistoryResponses(exact, in, shared, perChannel, 1e-12, [](const double* values, uint32_t bytes) {
            return PT3Record(0.75, 0.004, 0.0015, 0.01, 1000.0, 6, 2, values, bytes);
        }));
    // With two channels the accepted sizes are 48 bytes (six shared doubles) and 96 (six per
    // channel). These are 4, 5, 7 and 8 doubles, close to the shared size on both sides.
    for (uint32_t bytes : {32u, 40u, 56u, 64u})
    {
        HcFtrPT3Config record = PT3Record(0.75, 0.004, 0.0015, 0.01, 1000.0, 6, 2, perChannel.data(), bytes);
        EXPECT_EQ(filter->Configure(&record, nullptr), FTR_E_INIT_SIZE) << bytes;
        // A wrong size is answered by the return code without putting the algorithm into its error
        // state. The PTn chain differs: its tests expect HasError to be true after the same
        // refusal.
        EXPECT_FALSE(Algorithm().HasError());
    }
    // By parameter: four values are refused, six taken.
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 4), FTR_E_INIT_SIZE);
    // The count is written first and matches the values that follow: six doubles are the 48 bytes
    // passed next.
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 6), S_OK);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 48, shared.data(), 0), S_OK);
}

TEST(PT3ClassTest, Identity)
{
    const uint8_t iid[16] = {0x4F, 0xC4, 0x03, 0x83, 0x23, 0x81, 0xA1, 0x48,
                             0x89, 0x06, 0x87, 0xC6, 0x77, 0x89, 0x1B, 0x48};
    ExpectIdentity<HcFtrPT3Description>(5, 0x05320106, "PT3", iid);
    // The comparison is exact, so the trailing space belongs to the expected text.
    EXPECT_STREQ(HcFtrPT3Description::Texts.reset, "HcFilterHcCom::CHcFtrPT3::Reset() ");
}
}  // namespace
