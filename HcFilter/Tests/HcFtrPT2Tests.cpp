/*
 * Checks the second-order lag, two first-order lags in series, from its coefficients to its
 * output. Expected values come from polynomials multiplied out separately from the time constants,
 * so the filter is not compared with its own arithmetic. Most tests pass a record to Configure on
 * the fixture's filter object, then read back the core's coefficients, the algorithm's state or
 * the parameters. Accepted and refused records alike replace the stored one, so the steps within a
 * test depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HcFtrLagTestSupport.h"
#include "HcFtrPT2.h"

using namespace FtrLagTest;

namespace
{
// Fills the record by position, so the arguments must stay in the order of its fields; the fifth
// field is fixed at 0. The defaults describe one channel of one sample without initial values. The
// record holds only the pointer to the values, and bytes is their size in bytes, not their count.
HcFtrPT2Config PT2Record(double gain, double t1, double t2, double sampleRate, uint32_t nSamples = 1,
                         uint32_t nChannels = 1, const double* values = nullptr, uint32_t bytes = 0)
{
    return HcFtrPT2Config{gain, t1, t2, sampleRate, 0, nSamples, nChannels, values, bytes};
}

using PT2Test = LagObjectTest<CHcFtrPT2>;

TEST_F(PT2Test, TheDefaultsGiveTheWorkedCoefficients)
{
    EXPECT_EQ(Get<double>(PID_Gain), 1.0);
    EXPECT_EQ(Get<double>(PID_TimeConstant), 0.006366);
    EXPECT_EQ(Get<double>(PID_TimeConstant2), 0.006366);
    EXPECT_EQ(Get<double>(PID_SampleRate), 1000.0);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);

    // Configures from a copy of the stored defaults. The flag starts false, so finding it true
    // shows that Configure wrote it.
    HcFtrPT2Config record = object->StoredRecord();
    bool configured = false;
    ASSERT_EQ(filter->Configure(&record, &configured), S_OK);
    EXPECT_TRUE(configured);
    const HcFtrIIRCoeffConfig& core = Algorithm().Core().Config();
    // 24 bytes are three doubles, the powers 0 to 2 of a second-order filter.
    ASSERT_EQ(core.nDenominatorBytes, 24u);
    ASSERT_EQ(core.nNumeratorBytes, 24u);
    EXPECT_EQ(core.bReinit, 1);
    EXPECT_EQ(core.pDenominator[0], 1.0);
    // With equal lags the digits follow from one lag's pole 0.8540764666 and numerator
    // 0.0729617666: the denominator is 1, -2 * 0.8540764666, 0.8540764666^2 = 0.7294466, and the
    // numerator is 0.0729617666^2 = 0.0053234 times 1, 2, 1.
    ExpectDigits(core.pDenominator[1], "-1.7081529333");
    ExpectDigits(core.pDenominator[2], "0.7294466108");
    ExpectDigits(core.pNumerator[0], "0.0053234193");
    ExpectDigits(core.pNumerator[1], "0.0106468387");
    EXPECT_EQ(core.pNumerator[2], core.pNumerator[0]);
    // Two default PT1 lags in series, multiplied out from the definition.
    const double constants[2] = {0.006366, 0.006366};
    const LagPolynomials exact = MultipliedOut(1.0, 1000.0, constants, 2);
    // The printed digits above reach only ten decimals; this comparison leaves room for little
    // more than the last bits.
    ExpectCoefficients(core, exact, 4e-16);
}

// Each check in its order, the first failing one answering, by a configuration and by the
// test of a parameter write: that one answers the first time constant's code for either.
TEST_F(PT2Test, ConfigurationChecksInTheirOrder)
{
    // About 0.000318 s, where the tangent's argument 1 / (2 fs T) reaches pi/2. At 0.0003 s it is
    // 1.667, past pi/2, and the tangent is negative; at 0.0004 s it is 1.25 and the tangent is
    // about 3.01, so that row is accepted.
    const double belowOnePeriod = 1.0 / (kPi * 1000.0);
    // Each row gives the answer of a configuration, then that of the write test. Rows with two
    // faults pin the order: each lag alone, the gain, the lags multiplied out, channels, samples.
    // Two lags of 1000 s pass singly, but 1 + a1 + a2 is then about (1e-6)^2 = 1e-12, and rounding
    // near 1e-16 shifts the DC gain by about 1e-4. Two of 10 s leave 1e-8, which is enough. When
    // the product fails, the longer lag's code answers, the first one's if they are equal.
    const CheckCase<HcFtrPT2Config> cases[] = {
        {"rate and time constant 0", PT2Record(1.0, 0.0, 0.01, 0.0), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate -1", PT2Record(1.0, 0.01, 0.01, -1.0), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate NaN", PT2Record(1.0, 0.01, 0.01, kNaN), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"rate +inf", PT2Record(1.0, 0.01, 0.01, kInf), FTR_E_SAMPLE_RATE, FTR_E_SAMPLE_RATE},
        {"both time constants 0", PT2Record(1.0, 0.0, 0.0, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T1 -1", PT2Record(1.0, -1.0, 0.01, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T1 0.0003", PT2Record(1.0, 0.0003, 0.01, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T1 1/(pi fs)", PT2Record(1.0, belowOnePeriod, 0.01, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T1 NaN", PT2Record(1.0, kNaN, 0.01, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T1 +inf", PT2Record(1.0, kInf, 0.01, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T2 -1", PT2Record(1.0, 0.01, -1.0, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"T2 0 and gain 0", PT2Record(0.0, 0.01, 0.0, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"T2 0.0003", PT2Record(1.0, 0.01, 0.0003, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"T2 1/(pi fs)", PT2Record(1.0, 0.01, belowOnePeriod, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"T2 NaN", PT2Record(1.0, 0.01, kNaN, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"T2 +inf", PT2Record(1.0, 0.01, kInf, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"gain 0", PT2Record(0.0, 0.01, 0.01, 1000.0, 0, 0), FTR_E_GAIN, FTR_E_GAIN},
        {"gain -1", PT2Record(-1.0, 0.01, 0.01, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"gain NaN", PT2Record(kNaN, 0.01, 0.01, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"gain +inf", PT2Record(kInf, 0.01, 0.01, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"channels 101", PT2Record(1.0, 0.01, 0.01, 1000.0, 0, 101), FTR_E_CHANNELS, FTR_E_CHANNELS},
        {"channels 0", PT2Record(1.0, 0.01, 0.01, 1000.0, 1, 0), FTR_E_CHANNELS, FTR_E_CHANNELS},
        {"samples 0", PT2Record(1.0, 0.01, 0.01, 1000.0, 0, 100), FTR_E_SAMPLES, FTR_E_SAMPLES},
        // Coefficients that no longer represent the lags: of one lag, or multiplied out.
        {"T1 3e12", PT2Record(1.0, 3e12, 0.01, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"T2 1e13", PT2Record(1.0, 0.01, 1e13, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"T2 3e12 and gain 0", PT2Record(0.0, 0.01, 3e12, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"both 1000 s", PT2Record(1.0, 1e3, 1e3, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"10000 s after 10 s", PT2Record(1.0, 10.0, 1e4, 1000.0), FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT},
        {"10 s after 10000 s", PT2Record(1.0, 1e4, 10.0, 1000.0), FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT},
        {"both 1000 s and gain NaN", PT2Record(kNaN, 1e3, 1e3, 1000.0), FTR_E_GAIN, FTR_E_GAIN},
        {"both 1000 s and channels 0", PT2Record(1.0, 1e3, 1e3, 1000.0, 1, 0), FTR_E_TIME_CONSTANT,
         FTR_E_TIME_CONSTANT},
        {"both 10 s", PT2Record(1.0, 10.0, 10.0, 1000.0), S_OK, S_OK},
        {"both time constants 0.0004", PT2Record(1.0, 0.0004, 0.0004, 1000.0), S_OK, S_OK},
        {"a slow and a fast lag", PT2Record(1.0, 10.0, 0.0004, 1000.0), S_OK, S_OK},
    };
    ExpectChecks(cases);
    // A refused record is kept: the parameters read it back.
    HcFtrPT2Config refused = PT2Record(1.0, 0.01, -1.0, 1000.0);
    EXPECT_EQ(filter->Configure(&refused, nullptr), FTR_E_TIME_CONSTANT2);
    EXPECT_EQ(Get<double>(PID_TimeConstant2), -1.0);
    // A write is tested before it is stored, unlike a direct Configure, so -2.0 leaves the -1.0 in
    // place. The first time constant is valid here, yet its code answers.
    EXPECT_EQ(Set(PID_TimeConstant2, -2.0), FTR_E_TIME_CONSTANT);
    EXPECT_EQ(Get<double>(PID_TimeConstant2), -1.0);
    // The algorithm on its own takes a null record as no configuration, without an error.
    CHcFtrPT2Algo algorithm;
    // Starts from a refused record, so the checks below show that the null record replaces both
    // the earlier code and the earlier -1.0.
    ASSERT_EQ(algorithm.Configure(&refused), FTR_E_TIME_CONSTANT2);
    ExpectNullRecordRefused(algorithm);
    EXPECT_FALSE(algorithm.IsReady());
    EXPECT_EQ(algorithm.LastCode(), FTR_E_NO_CONFIG);
    EXPECT_EQ(algorithm.Config().fTimeConstant2, 0.0);
}

// Two past inputs and two past outputs, newest first, for every channel or per channel,
// against the difference equation written out from the definition.
TEST_F(PT2Test, HistoryInitialValues)
{
    const double constants[2] = {0.004, 0.0015};
    const LagPolynomials exact = MultipliedOut(1.5, 1000.0, constants, 2);
    // Two channels of five samples, one channel after the other.
    const std::vector<double> in = {1.0, 2.0, 3.0, 4.0, 5.0, -1.0, -2.0, 0.0, 5.0, 0.5};
    // For channel 0 the first output is b0 * 1.0 + b1 * 0.5 + b2 * 0.25 - a1 * (-1.0) - a2 * 3.0.
    // Swapping newest and oldest would change it, since no two neighbouring values are equal.
    const std::vector<double> shared = {0.5, 0.25, -1.0, 3.0};
    // Channel 0 repeats the shared history and channel 1 differs, so a filter that gave every
    // channel the first four values would fail.
    const std::vector<double> perChannel = {0.5, 0.25, -1.0, 3.0, 2.0, -2.0, 0.75, 0.125};
    // A fatal failure inside a helper only leaves that helper; the macro ends the test as well.
    ASSERT_NO_FATAL_FAILURE(
        ExpectHistoryResponses(exact, in, shared, perChannel, 1e-13, [](const double* values, uint32_t bytes) {
            // Gain, time constants and rate must match those behind the expected polynomials, and
            // 5 by 2 must match the input's length.
            return PT2Record(1.5, 0.004, 0.0015, 1000.0, 5, 2, values, bytes);
        }));
    // Any other size is the core's refusal: the last code only, not the error flag.
    for (uint32_t bytes : {16u, 24u, 40u, 48u})
    {
        // The buffer holds 64 bytes, so each refused size stays within it. Four values take 32
        // bytes and two channels' worth 64; 48 would cover one and a half channels.
        HcFtrPT2Config record = PT2Record(1.5, 0.004, 0.0015, 1000.0, 5, 2, perChannel.data(), bytes);
        EXPECT_EQ(filter->Configure(&record, nullptr), FTR_E_INIT_SIZE) << bytes;
        EXPECT_FALSE(Algorithm().IsReady());
        EXPECT_FALSE(Algorithm().HasError());
        EXPECT_EQ(Algorithm().LastCode(), FTR_E_INIT_SIZE);
    }
}

TEST(PT2ClassTest, Identity)
{
    const uint8_t iid[16] = {0x83, 0xF1, 0x7F, 0x91, 0xAA, 0x9A, 0x97, 0x49,
                             0x9B, 0xF4, 0x3B, 0x3A, 0x8E, 0x0F, 0x2F, 0x61};
    ExpectIdentity<HcFtrPT2Description>(4, 0x05320105, "PT2", iid);
    // The comparison is exact, so the trailing space belongs to the expected text.
    EXPECT_STREQ(HcFtrPT2Description::Texts.call, "HcFilterHcCom::CHcFtrPT2::Call() ");
    EXPECT_STREQ(HcFtrPT2Description::Texts.setObjStateSO.succeeded,
                 "HcFilterHcCom::CHcFtrPT2::SetObjStateSO() <<< Succeeded");
}
}  // namespace
