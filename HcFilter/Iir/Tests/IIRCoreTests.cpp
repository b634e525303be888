/*
 * Drives a multichannel recursive filter core through its life: Configure takes a record of sizes,
 * coefficients and optional initial values, Call filters one block per channel, and Reset goes
 * back to the stored starting history. Outputs are compared with closed forms and with a plain
 * reference loop, mostly for exact equality, so the order of the arithmetic counts as behaviour.
 * Because history carries over from one Call to the next, signals are cut into blocks and the
 * joined output must equal one unbroken run. A refused Configure leaves its code behind for the
 * next Call to answer with. The fixture's allocator counts blocks and can fail a chosen request,
 * which the memory tests use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

#include "HcFpTestRegisters.h"
#include "HcFtrIIRCore.h"
#include "HcRtAllocator.h"
#include "IirTestSupport.h"

using HcPlatform::CBindRuntimeAllocator;
using HcPlatform::CRtAllocator;
using namespace HcIirTest;

static_assert(std::is_nothrow_move_constructible<CHcFtrIIRCore>::value, "cores move inside growable arrays");
static_assert(!std::is_copy_constructible<CHcFtrIIRCore>::value, "a core owns its buffers");
static_assert(!std::is_copy_assignable<CHcFtrIIRCore>::value, "a core owns its buffers");

namespace
{
using FpTest::ControlOf;
using FpTest::FpWords;
using FpTest::PendingFlags;
using FpTest::ReadWords;
using FpTest::WriteWords;

// Every core on a bound runtime allocator, so blocks and allocation calls are seen; the
// caller's floating-point environment is put back whatever a test did to it.
class IIRCoreTest : public FpTest::CFpEnvironmentTest
{
protected:
    // Declared before the binding, which is built on it: members are destroyed in reverse order,
    // so the binding ends while the allocator still exists.
    CRtAllocator allocator;
    CBindRuntimeAllocator binding{allocator};
};

// Third order with a0 other than 1, stable.
const Values kB3 = {0.375, -0.25, 0.625, 0.125};
// Dividing by a0 = 1.5 rounds for several coefficients (-1.25 / 1.5 = -0.8333...), so exact
// comparison with the reference also pins how they are normalised.
const Values kA3 = {1.5, -1.25, 0.75, -0.1875};
}  // namespace

TEST(IIRCoreDotProduct, SumsInIndexOrderFromZero)
{
    // Large terms cancel only in the sequential order; four interleaved sums would keep the ones.
    const Values p = {1e16, 1.0, 1.0, 1.0, -1e16, 1.0, 1.0, 1.0, 3.0, 1e-3, 2.5};
    // Doubles near 1e16 are 2 apart, so adding 1 to 1e16 is lost. The first eight terms summed in
    // order give 3: the early ones vanish, -1e16 leaves 0, and the last three ones remain.
    const Values q(p.size(), 1.0);
    // Lengths 0 to 11 cover each remainder modulo four, so a loop that works in groups of four
    // would have its leftover terms tested as well.
    for (uint32_t n = 0; n <= p.size(); ++n)
    {
        double sequential = 0.0;
        for (uint32_t i = 0; i < n; ++i)
            sequential += p[i] * q[i];
        double result = DotProduct(p.data(), q.data(), n);
        // Compared as bytes, so even the sign of a zero result must agree.
        EXPECT_EQ(std::memcmp(&result, &sequential, sizeof result), 0) << "n = " << n;
    }
    // Four interleaved sums over the same eight terms: lane 0 cancels to 0 and the other three
    // hold 2 each, giving 6 instead of 3. This shows that the data can tell the two orders apart.
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    for (size_t i = 0; i < 8; ++i)
        lanes[i % 4] += p[i];
    EXPECT_NE(((lanes[0] + lanes[1]) + lanes[2]) + lanes[3], DotProduct(p.data(), q.data(), 8));
    // A length of zero must not read through the pointers, and the empty sum is +0.
    EXPECT_EQ(DotProduct(nullptr, nullptr, 0), 0.0);
    EXPECT_FALSE(std::signbit(DotProduct(nullptr, nullptr, 0)));
}

TEST_F(IIRCoreTest, NewCoreAnswersNotConfigured)
{
    CHcFtrIIRCore core;
    EXPECT_FALSE(core.IsConfigured());
    // Before any configuration the gain reads as 1, not 0.
    EXPECT_EQ(core.DcGain(), 1.0);
    double x = 1.0, y = 7.0;
    // An empty core expects zero bytes, so these sizes pass the argument checks and the call gets
    // as far as the configuration state. A non-zero size would be answered with a size error
    // instead.
    EXPECT_EQ(core.Call(&x, 0, &y, 0), FTR_E_NOT_CONFIGURED);
    EXPECT_EQ(core.LastCode(), FTR_E_NOT_CONFIGURED);
    // Calling too early is reported through the code alone; the error flag stays down.
    EXPECT_FALSE(core.HasError());
    EXPECT_EQ(y, 7.0);
    EXPECT_EQ(core.Reset(), S_OK);
    // Neither construction nor the calls above take memory; the first allocation comes with
    // Configure.
    EXPECT_TRUE(allocator.allocateCalls.empty());
}

// ---- Filtering against closed forms and the reference loop

TEST_F(IIRCoreTest, FirstOrderImpulseAndStepResponses)
{
    // The filter is y[n] = x[n] + p y[n-1]. An impulse therefore answers p^n, and a step the
    // geometric sum 1 + p + ... + p^n = (1 - p^(n+1)) / (1 - p).
    const double p = 0.75;
    const Values b = {1.0};
    const Values a = {1.0, -p};
    Values impulse(20, 0.0);
    impulse[0] = 1.0;
    const Values step(20, 1.0);

    CHcFtrIIRCore core;
    // The last two arguments are samples per block and channels: 20 samples in blocks of 4 make
    // five calls, with both signals sharing one core.
    HcFtrIIRCoeffConfig record = Record(b, a, 4, 2);
    ASSERT_EQ(core.Configure(&record), S_OK);
    Channels outputs = RunBlocks(core, Channels{impulse, step}, 4);
    for (int n = 0; n < 20; ++n)
    {
        EXPECT_DOUBLE_EQ(outputs[0][n], std::pow(p, n)) << n;
        EXPECT_NEAR(outputs[1][n], (1.0 - std::pow(p, n + 1)) / (1.0 - p), 1e-14) << n;
    }
}

TEST_F(IIRCoreTest, FirstOrderLagStepResponseAndSteadyState)
{
    // y[n] = p y[n-1] + g (x[n] + x[n-1]); the step answers K + (g - K) p^n with K = 2g / (1 - p).
    const double p = 0.6;
    const double g = 0.3;
    const Values b = {g, g};
    const Values a = {1.0, -p};
    // With these numbers K = 0.6 / 0.4 = 1.5. At n = 0 the closed form gives 1.5 + (0.3 - 1.5) =
    // 0.3, which is g, the first output from a zero history.
    const double gain = 2.0 * g / (1.0 - p);

    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(b, a, 5, 1);
    ASSERT_EQ(core.Configure(&record), S_OK);
    EXPECT_DOUBLE_EQ(core.DcGain(), gain);
    Values output = RunOne(core, Values(200, 1.0), 5);
    for (int n = 0; n < 30; ++n)
        EXPECT_NEAR(output[n], gain + (g - gain) * std::pow(p, n), 1e-14) << n;
    // By the last of 200 samples p^n is around 1e-44, so what is left is the steady state.
    EXPECT_NEAR(output.back(), gain, 1e-14);
}

TEST_F(IIRCoreTest, SecondOrderSettlesAtTheDcGain)
{
    const Values b = {0.2, 0.4, 0.2};
    const Values a = {1.0, -0.6, 0.2};
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(b, a, 8, 1);
    ASSERT_EQ(core.Configure(&record), S_OK);
    // The gain is the sum of b over the sum of a, here 0.8 / 0.6. Exact equality holds for this
    // grouping of the additions; another order could round differently.
    EXPECT_EQ(core.DcGain(), (0.2 + 0.4 + 0.2) / ((1.0 + -0.6) + 0.2));
    Values output = RunOne(core, Values(400, 2.5), 8);
    // The steady output is input times gain: 2.5 * 4 / 3, about 3.333.
    EXPECT_NEAR(output.back(), 2.5 * 4.0 / 3.0, 1e-12);
}

TEST_F(IIRCoreTest, MatchesTheReferenceOverCallsAndChannels)
{
    const uint32_t samples = 5;
    // A different noise signal per channel makes any mixing of channel histories visible in the
    // output.
    Channels signals = {NoiseSignal(40, 1), NoiseSignal(40, 2), NoiseSignal(40, 3)};
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(kB3, kA3, samples, 3);
    ASSERT_EQ(core.Configure(&record), S_OK);
    EXPECT_EQ(core.NumeratorOrder(), 3u);
    EXPECT_EQ(core.DenominatorOrder(), 3u);
    // Forty samples in blocks of 5 are eight calls, so seven block boundaries have to be bridged
    // by the stored history.
    Channels outputs = RunBlocks(core, signals, samples);
    for (size_t c = 0; c < signals.size(); ++c)
        EXPECT_EQ(outputs[c], ReferenceFilter(kB3, kA3, signals[c])) << "channel " << c;
}

TEST_F(IIRCoreTest, BlocksShorterThanTheOrderKeepTheHistoryExact)
{
    // Hand-derived: y[n] = x[n] + 2 x[n-1] + 3 x[n-2], one sample per call.
    const Values b = {1.0, 2.0, 3.0};
    const Values a = {1.0};
    CHcFtrIIRCore fir;
    HcFtrIIRCoeffConfig record = Record(b, a, 1, 1);
    ASSERT_EQ(fir.Configure(&record), S_OK);
    // The last two outputs span three calls each: 1 + 2 * 5 + 3 * 0 = 11 and -1 + 2 * 1 + 3 * 5 =
    // 16. A history that kept just the newest block would lose the terms from two calls back.
    EXPECT_EQ(RunOne(fir, Values{1.0, 0.0, 0.0, 0.0, 5.0, 1.0, -1.0}, 1),
              (Values{1.0, 2.0, 3.0, 0.0, 5.0, 11.0, 16.0}));

    // Overlapping moves on both histories, for every block length below the order.
    for (uint32_t samples : {1u, 2u, 3u})
    {
        // Third order needs three past values. With one sample per call, two of them are older
        // than the last block and must be shifted along; with three samples the block replaces the
        // whole history.
        CHcFtrIIRCore core;
        Values signal = NoiseSignal(24, samples);
        HcFtrIIRCoeffConfig third = Record(kB3, kA3, samples, 2);
        ASSERT_EQ(core.Configure(&third), S_OK);
        Channels outputs = RunBlocks(core, Channels{signal, NoiseSignal(24, 9)}, samples);
        EXPECT_EQ(outputs[0], ReferenceFilter(kB3, kA3, signal)) << "samples " << samples;
        EXPECT_EQ(outputs[1], ReferenceFilter(kB3, kA3, NoiseSignal(24, 9))) << "samples " << samples;
    }
}

TEST_F(IIRCoreTest, LeadingCoefficientNormalises)
{
    const Values signal = NoiseSignal(30, 4);
    CHcFtrIIRCore halved;
    CHcFtrIIRCore plain;
    // Both vectors are twice the plain ones. Halving is exact in binary, so the two cores must
    // agree bit for bit and not just closely.
    const Values b2 = {2.0, 4.0}, a2 = {2.0, -1.0};
    const Values b1 = {1.0, 2.0}, a1 = {1.0, -0.5};
    HcFtrIIRCoeffConfig record2 = Record(b2, a2, 6, 1);
    HcFtrIIRCoeffConfig record1 = Record(b1, a1, 6, 1);
    ASSERT_EQ(halved.Configure(&record2), S_OK);
    ASSERT_EQ(plain.Configure(&record1), S_OK);
    // (2 + 4) / (2 - 1) = 6, the same as 3 / 0.5 from the plain coefficients: the gain does not
    // depend on the scale of a0.
    EXPECT_EQ(halved.DcGain(), 6.0);
    EXPECT_EQ(RunOne(halved, signal, 6), RunOne(plain, signal, 6));
}

TEST_F(IIRCoreTest, FiniteImpulseResponseAndIdentity)
{
    const Values signal = NoiseSignal(12, 5);
    CHcFtrIIRCore fir;
    const Values b = {0.5, -0.25, 0.125}, a = {1.0};
    HcFtrIIRCoeffConfig firRecord = Record(b, a, 4, 1);
    ASSERT_EQ(fir.Configure(&firRecord), S_OK);
    // A denominator of a0 alone has order 0, so the filter has no feedback and keeps no past
    // outputs.
    EXPECT_EQ(fir.DenominatorOrder(), 0u);
    Values output = RunOne(fir, signal, 4);
    for (size_t n = 0; n < signal.size(); ++n)
    {
        // Terms that reach back before the first sample are left out, since the past inputs are
        // zero when no initial values are given.
        double expected = 0.5 * signal[n];
        if (n >= 1)
            expected += -0.25 * signal[n - 1];
        if (n >= 2)
            expected += 0.125 * signal[n - 2];
        // The sum written here may round differently from the core, hence the tolerance; the
        // comparison with the reference below is exact.
        EXPECT_NEAR(output[n], expected, 1e-15) << n;
    }
    EXPECT_EQ(output, ReferenceFilter(b, a, signal));

    // Nothing to remember: an empty history given by a pointer and no bytes is accepted.
    CHcFtrIIRCore identity;
    const Values one = {1.0};
    const Values none;
    const double anything = 42.0;
    HcFtrIIRCoeffConfig identityRecord = Record(one, one, 3, 2);
    // The history length is 0, so zero bytes is a complete history. For a filter with a non-empty
    // history the same combination is refused with FTR_E_INIT_SIZE.
    identityRecord.pInitialValues = &anything;
    identityRecord.nInitialValuesBytes = Bytes(none);
    ASSERT_EQ(identity.Configure(&identityRecord), S_OK);
    Channels signals = {NoiseSignal(9, 6), NoiseSignal(9, 7)};
    // With b0 = a0 = 1 the samples must come through unchanged, for both channels and over three
    // calls.
    EXPECT_EQ(RunBlocks(identity, signals, 3), signals);
}

// ---- Initial values

TEST_F(IIRCoreTest, InitialValueForms)
{
    // nb = na = 2, so h = 4 values per channel: x[-1], x[-2], y[-1], y[-2].
    const Values b = {0.5, 0.25, 0.125};
    const Values a = {1.0, -0.5, 0.25};
    // 0.875 / 0.75, about 1.1667. One initial value of 2 thus stands for past inputs of 2 and past
    // outputs of about 2.333.
    const double gain = (0.5 + 0.25 + 0.125) / ((1.0 + -0.5) + 0.25);
    const uint32_t samples = 3;
    const Values zeros(9, 0.0);
    // One accepted layout of initial values, next to the past inputs and outputs it must stand for
    // in the reference filter.
    struct Form
    {
        const char* name;
        Values given;
        Channels pastInputs;   // per channel, newest first
        Channels pastOutputs;
    };
    // The number of values selects the form: 1 is a steady state used for all channels, h = 4 is
    // one history shared by the channels, and 2 * h = 8 gives each channel its own.
    const Form forms[] = {
        {"one value", {2.0}, {{2.0, 2.0}, {2.0, 2.0}}, {{2.0 * gain, 2.0 * gain}, {2.0 * gain, 2.0 * gain}}},
        {"one history", {1.0, 2.0, 3.0, 4.0}, {{1.0, 2.0}, {1.0, 2.0}}, {{3.0, 4.0}, {3.0, 4.0}}},
        {"per channel",
         {1.0, 2.0, 3.0, 4.0, -5.0, -6.0, -7.0, -8.0},
         {{1.0, 2.0}, {-5.0, -6.0}},
         {{3.0, 4.0}, {-7.0, -8.0}}},
    };
    for (const Form& form : forms)
    {
        CHcFtrIIRCore core;
        HcFtrIIRCoeffConfig record = Record(b, a, samples, 2, &form.given);
        ASSERT_EQ(core.Configure(&record), S_OK) << form.name;
        // Channel 0 gets silence, so its output is the decay of the initial history alone; channel
        // 1 shows the same history under a running signal.
        Channels outputs = RunBlocks(core, Channels{zeros, NoiseSignal(9, 8)}, samples);
        EXPECT_EQ(outputs[0], ReferenceFilter(b, a, zeros, form.pastInputs[0], form.pastOutputs[0])) << form.name;
        EXPECT_EQ(outputs[1], ReferenceFilter(b, a, NoiseSignal(9, 8), form.pastInputs[1], form.pastOutputs[1]))
            << form.name;
    }

    CHcFtrIIRCore none;
    HcFtrIIRCoeffConfig record = Record(b, a, samples, 2);
    ASSERT_EQ(none.Configure(&record), S_OK);
    EXPECT_EQ(RunBlocks(none, Channels{zeros, zeros}, samples), (Channels{zeros, zeros}));

    // Two values are 16 bytes, which is none of the accepted 8, 32 or 64.
    const Values wrong = {1.0, 2.0};
    record = Record(b, a, samples, 2, &wrong);
    EXPECT_EQ(none.Configure(&record), FTR_E_INIT_SIZE);
}

TEST_F(IIRCoreTest, OneInitialValueStartsTheLagInItsSteadyState)
{
    // DC gain 2: a constant input v answers 2v from the very first sample.
    const Values b = {0.5, 0.5};
    const Values a = {1.0, -0.5};
    const Values start = {3.0};
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(b, a, 4, 1, &start);
    ASSERT_EQ(core.Configure(&record), S_OK);
    // The value 3 sets x[-1] = 3 and y[-1] = 6, so the first output is 1.5 + 1.5 + 0.5 * 6 = 6 and
    // the filter shows no transient.
    EXPECT_EQ(RunOne(core, Values(12, 3.0), 4), Values(12, 6.0));
}

TEST_F(IIRCoreTest, OneInitialValueWinsWhenTheHistoryHoldsOne)
{
    // h = 1: eight bytes are read as the steady-state form, so y[-1] = v * gain, not v.
    const Values b = {1.0};
    const Values a = {1.0, -0.5};
    const Values start = {3.0};
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(b, a, 2, 1, &start);
    ASSERT_EQ(core.Configure(&record), S_OK);
    // The gain is 1 / 0.5 = 2, so y[-1] = 6 and silence decays as 3, 1.5. Read as a plain history
    // value, the same 3 would give 1.5, 0.75.
    EXPECT_EQ(RunOne(core, Values{0.0, 0.0}, 2), (Values{3.0, 1.5}));
}

// ---- Reconfiguration and Reset

TEST_F(IIRCoreTest, ReconfiguringWithoutReinitContinuesAndResetReturnsThere)
{
    const uint32_t samples = 4;
    const Values signal = NoiseSignal(40, 11);
    const Values expected = ReferenceFilter(kB3, kA3, signal);
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(kB3, kA3, samples, 1);
    ASSERT_EQ(core.Configure(&record), S_OK);
    // Both parts are whole numbers of blocks, 24 = 6 * 4 and 16 = 4 * 4, so the reconfiguration
    // falls between two calls.
    Values head(signal.begin(), signal.begin() + 24);
    Values tail(signal.begin() + 24, signal.end());
    EXPECT_EQ(RunOne(core, head, samples), Values(expected.begin(), expected.begin() + 24));

    // Same sizes, no initial values and no reinit: the filter carries on as if nothing had
    // happened.
    ASSERT_EQ(core.Configure(&record), S_OK);
    EXPECT_EQ(RunOne(core, tail, samples), Values(expected.begin() + 24, expected.end()));

    // Reset goes back to the history as it stood at the latest Configure, not to zeros. That is
    // why replaying the tail gives the same output again.
    ASSERT_EQ(core.Reset(), S_OK);
    EXPECT_EQ(RunOne(core, tail, samples), Values(expected.begin() + 24, expected.end()));
}

TEST_F(IIRCoreTest, ReconfiguringWithValuesOrReinitRestarts)
{
    const uint32_t samples = 4;
    const Values signal = NoiseSignal(16, 12);
    // Order 3 on both sides makes six values: x[-1], x[-2], x[-3] first, then y[-1], y[-2], y[-3].
    const Values start = {0.5, -0.5, 0.25, 1.0, -1.0, 0.75};
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(kB3, kA3, samples, 1);
    ASSERT_EQ(core.Configure(&record), S_OK);
    // Leaves a non-zero history behind, so that the restarts below can be told from a
    // continuation.
    RunOne(core, signal, samples);

    HcFtrIIRCoeffConfig withValues = Record(kB3, kA3, samples, 1, &start);
    ASSERT_EQ(core.Configure(&withValues), S_OK);
    EXPECT_EQ(RunOne(core, signal, samples),
              ReferenceFilter(kB3, kA3, signal, Values{0.5, -0.5, 0.25}, Values{1.0, -1.0, 0.75}));

    // No values but a reinit request: the history restarts from zeros, and the values stored by
    // the previous configuration are dropped as well.
    HcFtrIIRCoeffConfig reinit = Record(kB3, kA3, samples, 1, nullptr, 1);
    ASSERT_EQ(core.Configure(&reinit), S_OK);
    EXPECT_EQ(RunOne(core, signal, samples), ReferenceFilter(kB3, kA3, signal));
}

TEST_F(IIRCoreTest, RefusedReconfigurationKeepsTheRunningState)
{
    const uint32_t samples = 4;
    const Values signal = NoiseSignal(40, 13);
    const Values expected = ReferenceFilter(kB3, kA3, signal);
    const Values b2 = {1.0, 0.5, 0.25};
    const Values a2 = {1.0, 0.5, 0.25};
    const Values b4 = {1.0, 0.5, 0.25, 0.125, 0.0625};
    const Values a4 = {1.0, 0.5, 0.25, 0.125, 0.0625};
    // Has the same length as kA3, so the size comparison passes and the refusal comes from a0.
    const Values zeroA0 = {0.0, 0.5, 0.25, 0.125};
    const Values twoValues = {1.0, 2.0};
    // One refused change and the code it must give. The record points at the coefficient vectors,
    // which therefore have to outlive it.
    struct Change
    {
        const char* name;
        HcFtrIIRCoeffConfig record;
        HRESULT code;
    };
    // In "both orders" 4 + 2 equals 3 + 3, so the total history length is unchanged; the orders
    // must be compared separately to catch it.
    const Change changes[] = {
        {"samples", Record(kB3, kA3, 8, 1), FTR_E_RECONFIG_SIZE},
        {"channels", Record(kB3, kA3, samples, 2), FTR_E_RECONFIG_SIZE},
        {"numerator order", Record(b2, kA3, samples, 1), FTR_E_RECONFIG_SIZE},
        {"denominator order", Record(kB3, a4, samples, 1), FTR_E_RECONFIG_SIZE},
        {"both orders", Record(b4, a2, samples, 1), FTR_E_RECONFIG_SIZE},
        // Same sizes: a Reset that ran anyway would bring back the stored zeros.
        {"a0 zero", Record(kB3, zeroA0, samples, 1), FTR_E_A0_ZERO},
        {"initial size", Record(kB3, kA3, samples, 1, &twoValues), FTR_E_INIT_SIZE},
    };

    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(kB3, kA3, samples, 1);
    ASSERT_EQ(core.Configure(&record), S_OK);
    size_t done = 0;
    for (const Change& change : changes)
    {
        // One good block runs before each refusal and is checked against the unbroken reference,
        // so any damage done by the previous refusal shows up here.
        Values part(signal.begin() + done, signal.begin() + done + samples);
        EXPECT_EQ(RunOne(core, part, samples), Values(expected.begin() + done, expected.begin() + done + samples))
            << change.name;
        done += samples;

        EXPECT_EQ(core.Configure(&change.record), change.code) << change.name;
        EXPECT_TRUE(core.HasError()) << change.name;
        EXPECT_FALSE(core.IsConfigured()) << change.name;
        // The refused record stays in place, and Call checks sizes against it. The buffers must
        // fit the refused sizes, or the call would answer with a size error instead of the stored
        // code.
        const uint64_t bytes = uint64_t(change.record.nChannels) * change.record.nSamples * sizeof(double);
        Values in(bytes / sizeof(double), 1.0), out(in.size(), 9.0);
        EXPECT_EQ(core.Call(in.data(), Bytes(in), out.data(), Bytes(out)), change.code) << change.name;
        EXPECT_EQ(out, Values(in.size(), 9.0)) << change.name;
        // Reset of a refused core changes nothing; the old record then picks up where it stood.
        EXPECT_EQ(core.Reset(), S_OK);
        ASSERT_EQ(core.Configure(&record), S_OK) << change.name;
    }
    // The block after the last refusal. Seven changes and this one use 32 of the 40 samples.
    Values part(signal.begin() + done, signal.begin() + done + samples);
    EXPECT_EQ(RunOne(core, part, samples), Values(expected.begin() + done, expected.begin() + done + samples));

    // Any non-zero request counts.
    for (uint8_t reinit : {1, 2, 0x80})
    {
        // The requested blocks are 4, 8 and 512 samples long. Without reinit the two larger ones
        // would be refused with FTR_E_RECONFIG_SIZE.
        HcFtrIIRCoeffConfig bigger = Record(kB3, kA3, samples * reinit, 1, nullptr, reinit);
        EXPECT_EQ(core.Configure(&bigger), S_OK) << int(reinit);
    }
}

// ---- Refusals

TEST_F(IIRCoreTest, NullRecordIsRefusedWithoutTheErrorFlag)
{
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(kB3, kA3, 4, 1);
    // Configuring first makes it visible that the null record clears the configuration instead of
    // leaving the old one standing.
    ASSERT_EQ(core.Configure(&record), S_OK);
    EXPECT_EQ(core.Configure(nullptr), FTR_E_NO_CONFIG);
    EXPECT_FALSE(core.HasError());
    EXPECT_FALSE(core.IsConfigured());
    // The stored record becomes all zero, and the orders follow it.
    const HcFtrIIRCoeffConfig zero = {};
    EXPECT_EQ(std::memcmp(&core.Config(), &zero, sizeof zero), 0);
    EXPECT_EQ(core.NumeratorOrder(), 0u);
    double x = 1.0, y = 5.0;
    // Zero bytes fit the cleared record, so the call passes its size checks and answers with the
    // stored refusal. Unlike other refusals, this one does not raise the error flag.
    EXPECT_EQ(core.Call(&x, 0, &y, 0), FTR_E_NO_CONFIG);
    EXPECT_EQ(y, 5.0);
}

TEST_F(IIRCoreTest, RefusalsOneFieldAtATime)
{
    // Base: nb = 1, na = 2, two channels, so h = 3 and the initial-value sizes are 8, 24 and 48.
    const Values b = {1.0, 0.5};
    const Values a = {1.0, -0.25, 0.125};
    const Values zeroA0 = {0.0, -0.25, 0.125};
    const Values negativeZeroA0 = {-0.0, -0.25, 0.125};
    const Values sixteen = {1.0, 2.0};
    // One refusal: how to spoil an accepted record, the expected code, and the orders the core
    // reports afterwards.
    struct Row
    {
        const char* name;
        std::function<void(HcFtrIIRCoeffConfig&)> spoil;
        HRESULT code;
        // The orders show how far the checks got. Both start again from 0, the numerator's is set
        // once its size is accepted, and the denominator's likewise; a later refusal does not take
        // them back.
        uint32_t nb;
        uint32_t na;
    };
    // Limits seen here: 101 channels are too many while 100 are accepted in another test, 7 bytes
    // hold no whole coefficient, and a0 is refused for either sign of zero. Initial values need a
    // pointer and a matching size together, and 16 bytes match none of the three sizes.
    const Row rows[] = {
        {"no channel", [](HcFtrIIRCoeffConfig& r) { r.nChannels = 0; }, FTR_E_CHANNELS, 0, 0},
        {"101 channels", [](HcFtrIIRCoeffConfig& r) { r.nChannels = 101; }, FTR_E_CHANNELS, 0, 0},
        {"no sample", [](HcFtrIIRCoeffConfig& r) { r.nSamples = 0; }, FTR_E_SAMPLES, 0, 0},
        {"no numerator", [](HcFtrIIRCoeffConfig& r) { r.pNumerator = nullptr; }, FTR_E_NO_NUMERATOR, 0, 0},
        {"numerator of 7 bytes", [](HcFtrIIRCoeffConfig& r) { r.nNumeratorBytes = 7; }, FTR_E_COEFF_SIZE, 0, 0},
        {"no denominator", [](HcFtrIIRCoeffConfig& r) { r.pDenominator = nullptr; }, FTR_E_NO_DENOMINATOR, 1, 0},
        {"denominator of 7 bytes", [](HcFtrIIRCoeffConfig& r) { r.nDenominatorBytes = 7; }, FTR_E_COEFF_SIZE, 1,
         0},
        {"a0 +0", [&](HcFtrIIRCoeffConfig& r) { r.pDenominator = zeroA0.data(); }, FTR_E_A0_ZERO, 1, 2},
        {"a0 -0", [&](HcFtrIIRCoeffConfig& r) { r.pDenominator = negativeZeroA0.data(); }, FTR_E_A0_ZERO, 1, 2},
        {"bytes without values", [](HcFtrIIRCoeffConfig& r) { r.nInitialValuesBytes = 8; }, FTR_E_INIT_SIZE, 1, 2},
        {"values without bytes", [&](HcFtrIIRCoeffConfig& r) { r.pInitialValues = sixteen.data(); },
         FTR_E_INIT_SIZE, 1, 2},
        {"16 bytes of values",
         [&](HcFtrIIRCoeffConfig& r) {
             r.pInitialValues = sixteen.data();
             r.nInitialValuesBytes = 16;
         },
         FTR_E_INIT_SIZE, 1, 2},
    };
    for (const Row& row : rows)
    {
        CHcFtrIIRCore core;
        HcFtrIIRCoeffConfig good = Record(b, a, 4, 2);
        // Starts from orders 1 and 2, so a row that expects 0 proves that the old orders were
        // cleared.
        ASSERT_EQ(core.Configure(&good), S_OK);
        HcFtrIIRCoeffConfig record = good;
        row.spoil(record);
        EXPECT_EQ(core.Configure(&record), row.code) << row.name;
        EXPECT_EQ(core.LastCode(), row.code) << row.name;
        EXPECT_TRUE(core.HasError()) << row.name;
        EXPECT_FALSE(core.IsConfigured()) << row.name;
        // The core keeps the refused record as it was given, byte for byte, and not the last good
        // one.
        EXPECT_EQ(std::memcmp(&core.Config(), &record, sizeof record), 0) << row.name;
        EXPECT_EQ(core.NumeratorOrder(), row.nb) << row.name;
        EXPECT_EQ(core.DenominatorOrder(), row.na) << row.name;

        // The next call reports the refusal and leaves the output alone.
        Values in(size_t(record.nChannels) * record.nSamples, 1.0), out(in.size(), 9.0);
        // With no channel or no sample the vectors are empty and data() may be null. This variable
        // lends a valid pointer, and its value shows that nothing was written through it.
        double spare = 9.0;
        double* outData = out.empty() ? &spare : out.data();
        EXPECT_EQ(core.Call(in.empty() ? &spare : in.data(), Bytes(in), outData, Bytes(out)), row.code) << row.name;
        EXPECT_EQ(core.LastCode(), row.code) << row.name;
        EXPECT_EQ(out, Values(in.size(), 9.0)) << row.name;
        EXPECT_EQ(spare, 9.0) << row.name;
    }
}

TEST_F(IIRCoreTest, RefusalsComeInCheckOrder)
{
    // Every field wrong at once; mending them one by one walks through the checks.
    const Values b = {1.0, 0.5};
    const Values a = {1.0, -0.25};
    const Values zeroA0 = {0.0, -0.25};
    // Zeros stand for no channels, no samples and null pointers; the byte counts below add wrong
    // sizes on top.
    HcFtrIIRCoeffConfig record = {};
    record.nNumeratorBytes = 7;
    record.nDenominatorBytes = 7;
    record.nInitialValuesBytes = 8;
    // Each step names the code expected for the record as it stands, then mends that one field.
    // The denominator first points at a zero a0, so that the a0 check still has something to
    // refuse once the size is right.
    const std::pair<HRESULT, std::function<void()>> steps[] = {
        {FTR_E_CHANNELS, [&] { record.nChannels = 1; }},
        {FTR_E_SAMPLES, [&] { record.nSamples = 2; }},
        {FTR_E_NO_NUMERATOR, [&] { record.pNumerator = b.data(); }},
        {FTR_E_COEFF_SIZE, [&] { record.nNumeratorBytes = Bytes(b); }},
        {FTR_E_NO_DENOMINATOR, [&] { record.pDenominator = zeroA0.data(); }},
        {FTR_E_COEFF_SIZE, [&] { record.nDenominatorBytes = Bytes(zeroA0); }},
        {FTR_E_A0_ZERO, [&] { record.pDenominator = a.data(); }},
        {FTR_E_INIT_SIZE, [&] { record.nInitialValuesBytes = 0; }},
        {S_OK, [] {}},
    };
    // No step before the last is accepted, so there is never an earlier configuration whose sizes
    // could be compared.
    CHcFtrIIRCore core;
    for (const auto& step : steps)
    {
        EXPECT_EQ(core.Configure(&record), step.first);
        step.second();
    }
}

TEST_F(IIRCoreTest, AcceptedEdgesOfTheRecord)
{
    const Values b = {1.0, 0.5, 99.0};
    const Values nanA0 = {std::numeric_limits<double>::quiet_NaN(), 0.5};
    const Values a = {1.0, -0.5};

    CHcFtrIIRCore core;
    // Byte counts are rounded down to whole coefficients.
    HcFtrIIRCoeffConfig record = Record(b, a, 2, 100);
    // 23 / 8 gives two whole coefficients, so 99 stays out and the gain is 1.5 / 0.5 = 3; with it
    // the gain would be 201. The denominator's 20 bytes also count as two.
    record.nNumeratorBytes = 23;
    record.nDenominatorBytes = 20;
    // Also the upper end of the channel range: 100 is accepted.
    ASSERT_EQ(core.Configure(&record), S_OK);
    EXPECT_EQ(core.NumeratorOrder(), 1u);
    EXPECT_EQ(core.DenominatorOrder(), 1u);
    EXPECT_EQ(core.DcGain(), 1.5 / 0.5);

    // No check catches a NaN leading coefficient; the output is NaN.
    CHcFtrIIRCore nanCore;
    record = Record(b, nanA0, 2, 1);
    // NaN compares unequal to zero, so it gets past the check for a zero a0.
    ASSERT_EQ(nanCore.Configure(&record), S_OK);
    Values output = RunOne(nanCore, Values{1.0, 1.0}, 2);
    EXPECT_TRUE(std::isnan(output[0]));
}

// ---- Call arguments

TEST_F(IIRCoreTest, CallArgumentFailures)
{
    const uint32_t samples = 3;
    const Values signal = NoiseSignal(6, 14);
    const Values expected = ReferenceFilter(kB3, kA3, signal);
    Values in(2 * samples, 0.0), out(2 * samples, 9.0);
    // Channels lie one after another in the buffer: the first three samples belong to channel 0,
    // the next three to channel 1.
    std::memcpy(in.data(), signal.data(), samples * sizeof(double));
    std::memcpy(in.data() + samples, signal.data() + samples, samples * sizeof(double));
    const uint32_t bytes = Bytes(in);
    // One wrong argument per row. The row with too much input enlarges the output as well, so the
    // input size is the reason for the refusal. An output short by a single byte is already too
    // small, while the input size must match exactly.
    const CallArguments rows[] = {
        {"input 8 bytes short", in.data(), bytes - 8, out.data(), bytes, FTR_E_INPUT_SIZE},
        {"input 8 bytes long", in.data(), bytes + 8, out.data(), bytes + 8, FTR_E_INPUT_SIZE},
        {"output short", in.data(), bytes, out.data(), bytes - 1, FTR_E_OUTPUT_SIZE},
        {"no input", nullptr, bytes, out.data(), bytes, FTR_E_NO_INPUT},
        {"no output", in.data(), bytes, nullptr, bytes, FTR_E_NO_OUTPUT},
    };
    for (const CallArguments& row : rows)
    {
        CHcFtrIIRCore core;
        HcFtrIIRCoeffConfig record = Record(kB3, kA3, samples, 2);
        ASSERT_EQ(core.Configure(&record), S_OK);
        EXPECT_EQ(core.Call(row.input, row.inputBytes, row.output, row.outputBytes), row.code) << row.name;
        EXPECT_EQ(core.LastCode(), row.code) << row.name;
        EXPECT_TRUE(core.HasError()) << row.name;
        // A bad call raises the error flag but leaves the configuration in force, unlike a refused
        // Configure.
        EXPECT_TRUE(core.IsConfigured()) << row.name;
        EXPECT_EQ(out, Values(out.size(), 9.0)) << row.name;
        // Nothing moved: the first good call is the filter's first block. A success does not
        // take the error flag back.
        EXPECT_EQ(core.Call(in.data(), bytes, out.data(), bytes), S_OK) << row.name;
        EXPECT_EQ(core.LastCode(), S_OK);
        EXPECT_TRUE(core.HasError()) << row.name;
        // Channel 0 must equal the reference from its first sample, which it would not if the
        // failed call had advanced the history.
        EXPECT_EQ(Values(out.begin(), out.begin() + samples), Values(expected.begin(), expected.begin() + samples));
        // Puts the marker value back, so that the next row can again see whether a failed call
        // wrote anything.
        std::fill(out.begin(), out.end(), 9.0);
    }
}

TEST_F(IIRCoreTest, CallChecksComeInOrderAndBeforeTheState)
{
    double x[2] = {1.0, 2.0}, y[3] = {9.0, 9.0, 9.0};
    CHcFtrIIRCore core;
    const Values one = {1.0};
    HcFtrIIRCoeffConfig record = Record(one, one, 2, 1);
    ASSERT_EQ(core.Configure(&record), S_OK);
    // The core expects 16 bytes. Each call mends the fault just reported and leaves the later ones
    // in: input size, output size, input pointer, output pointer.
    EXPECT_EQ(core.Call(nullptr, 8, nullptr, 0), FTR_E_INPUT_SIZE);
    EXPECT_EQ(core.Call(nullptr, 16, nullptr, 8), FTR_E_OUTPUT_SIZE);
    EXPECT_EQ(core.Call(nullptr, 16, nullptr, 16), FTR_E_NO_INPUT);
    EXPECT_EQ(core.Call(x, 16, nullptr, 16), FTR_E_NO_OUTPUT);
    // More room than needed is fine; the rest stays as it was.
    EXPECT_EQ(core.Call(x, 16, y, 24), S_OK);
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(y[1], 2.0);
    EXPECT_EQ(y[2], 9.0);

    // On a core that is not configured the arguments are still checked first, and flag the error.
    // The refusal then stands as the last code, which an unconfigured core keeps answering.
    CHcFtrIIRCore fresh;
    EXPECT_EQ(fresh.Call(x, 0, y, 0), FTR_E_NOT_CONFIGURED);
    EXPECT_FALSE(fresh.HasError());
    EXPECT_EQ(fresh.Call(x, 8, y, 8), FTR_E_INPUT_SIZE);
    EXPECT_TRUE(fresh.HasError());
    EXPECT_EQ(fresh.Call(x, 0, y, 0), FTR_E_INPUT_SIZE);
}

// ---- Floating-point environment

TEST_F(IIRCoreTest, CallRunsUnderItsOwnEnvironmentAndGivesTheCallersBack)
{
    const uint32_t samples = 4;
    const uint32_t bytes = samples * sizeof(double);
    const Values signal = NoiseSignal(2 * samples, 15);
    // Computed under the test's own rounding; the core must reproduce it whatever mode its caller
    // has set.
    const Values nearest = ReferenceFilter(kB3, kA3, signal);

    // Rounding up, flush-to-zero on, a flag pending.
    const FpWords caller = FpTest::kCallerWords;
    auto enterCaller = [&] {
        WriteWords(caller);
        FpTest::RaiseInexact();
    };
    // The data is sensitive to the rounding: the same loop under the caller's mode differs.
    enterCaller();
    const Values upward = ReferenceFilter(kB3, kA3, signal);
    RestoreStartWords();
    // If both rounding modes gave the same values, the comparison at the end of the loop would
    // prove nothing.
    ASSERT_NE(upward, nearest);

    // One way out of Call, with the arguments that lead there. The environment must be handled
    // alike on each of them.
    struct Case
    {
        const char* name;
        bool configure;
        bool withInput;
        bool withOutput;
        uint32_t inputBytes;
        uint32_t outputBytes;
        HRESULT code;
    };
    const Case cases[] = {
        {"success", true, true, true, bytes, bytes, S_OK},
        {"input size", true, true, true, bytes - 8, bytes, FTR_E_INPUT_SIZE},
        {"output size", true, true, true, bytes, bytes - 8, FTR_E_OUTPUT_SIZE},
        {"no input", true, false, true, bytes, bytes, FTR_E_NO_INPUT},
        {"no output", true, true, false, bytes, bytes, FTR_E_NO_OUTPUT},
        {"not configured", false, true, true, 0, 0, FTR_E_NOT_CONFIGURED},
    };
    for (const Case& entry : cases)
    {
        CHcFtrIIRCore core;
        HcFtrIIRCoeffConfig record = Record(kB3, kA3, samples, 1);
        if (entry.configure)
        {
            ASSERT_EQ(core.Configure(&record), S_OK);
        }
        Values out(signal.size(), 9.0);
        // The second block depends on the history written by the first, so state saved under a
        // wrong rounding mode would show up here too.
        for (uint32_t block = 0; block < 2; ++block)
        {
            enterCaller();
            // Confirms that a flag really is pending before the call; otherwise finding none
            // afterwards would say nothing.
            ASSERT_EQ(PendingFlags(), FpTest::kInexactFlags);
            HRESULT code = core.Call(entry.withInput ? signal.data() + block * samples : nullptr, entry.inputBytes,
                                     entry.withOutput ? out.data() + block * samples : nullptr, entry.outputBytes);
            const FpWords after = ReadWords();
            const uint32_t flags = PendingFlags();
            // The results are held in locals and the starting environment is restored before the
            // checks, so the test framework does not run under the caller's modes.
            RestoreStartWords();
            EXPECT_EQ(code, entry.code) << entry.name;
            EXPECT_EQ(ControlOf(after), ControlOf(caller)) << entry.name;
            // Control settings come back, the pending flag does not: it is clear after successful
            // and refused calls alike.
            EXPECT_EQ(flags, 0u) << entry.name;
        }
        if (entry.code == S_OK)
        {
            // Equal to the reference under the test's own rounding, although the caller had
            // rounding up and flush-to-zero set.
            EXPECT_EQ(std::memcmp(out.data(), nearest.data(), out.size() * sizeof(double)), 0);
        }
    }
}

TEST_F(IIRCoreTest, CallerWithUnmaskedExceptionsGetsNaNNotATrap)
{
    // inf - inf inside the call is an invalid operation; the preset masks it, and no flag is
    // left behind to trap once the caller's masks are back.
    const Values b = {1.0, 1.0};
    const Values a = {1.0};
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(b, a, 2, 1);
    ASSERT_EQ(core.Configure(&record), S_OK);
    const double inf = std::numeric_limits<double>::infinity();
    // The outputs are inf + 0 = inf, then -inf + inf, which has no value and becomes NaN.
    double in[2] = {inf, -inf};
    double out[2] = {0.0, 0.0};
    // Invalid operation and zero divide unmasked.
    // A core without trapping keeps them masked: the caller's control is what it reads back.
    WriteWords(FpTest::kUnmaskedInvalidZeroDivide);
    // Read back after writing, because a processor may not accept the unmasking; the control
    // compared later is the one that took effect.
    const FpWords unmasked = ReadWords();
    HRESULT code = core.Call(in, sizeof in, out, sizeof out);
    const FpWords after = ReadWords();
    const uint32_t flags = PendingFlags();
    RestoreStartWords();
    EXPECT_EQ(code, S_OK);
    EXPECT_EQ(out[0], inf);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_EQ(ControlOf(after), ControlOf(unmasked));
    EXPECT_EQ(flags, 0u);
}

// ---- Memory

TEST_F(IIRCoreTest, CallAllocatesNothing)
{
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(kB3, kA3, 5, 3);
    ASSERT_EQ(core.Configure(&record), S_OK);
    // Counted after Configure, which allocates. From here on, filtering, Reset and a refused call
    // must leave both counts alone.
    const size_t allocations = allocator.allocateCalls.size();
    const size_t frees = allocator.freeCalls.size();
    RunBlocks(core, Channels{NoiseSignal(50, 1), NoiseSignal(50, 2), NoiseSignal(50, 3)}, 5);
    EXPECT_EQ(core.Reset(), S_OK);
    double x = 0.0;
    // 8 bytes where 5 * 3 * 8 = 120 are expected, which takes the failing path.
    EXPECT_EQ(core.Call(&x, 8, &x, 8), FTR_E_INPUT_SIZE);
    EXPECT_EQ(allocator.allocateCalls.size(), allocations);
    EXPECT_EQ(allocator.freeCalls.size(), frees);
}

TEST_F(IIRCoreTest, FailedBufferAllocationLeavesNoHalfBuiltCore)
{
    // nb = 1, na = 2, S = 5, two channels: history 48 bytes, inputs 96, outputs 112, coefficients 32.
    const Values b = {1.0, 0.5};
    const Values a = {1.0, -0.25, 0.125};
    const Values signal = NoiseSignal(10, 16);
    HcFtrIIRCoeffConfig record = Record(b, a, 5, 2);
    // The sizes are recorded in the order they are requested, so the loop can look up which call
    // belongs to which buffer without assuming an order.
    std::vector<uint64_t> sizes;
    {
        // The block ends the trial core and returns its memory before the live counts are checked.
        CHcFtrIIRCore dryRun;
        ASSERT_EQ(dryRun.Configure(&record), S_OK);
        for (const CRtAllocator::AllocateCall& call : allocator.allocateCalls)
            sizes.push_back(call.size);
    }
    ASSERT_EQ(sizes.size(), 4u);
    // (1 + 5) * 2 * 8 = 96 and (2 + 5) * 2 * 8 = 112: history and block together, for two
    // channels. The 48 bytes of the initial history are left out because their failure raises an
    // exception, which the next test covers.
    for (uint64_t buffer : {96u, 112u, 32u})
    {
        // Failures are counted from 1, hence the added one. A size that is not found gives one
        // more than the number of calls and is caught by the assertion below.
        const size_t nth = std::find(sizes.begin(), sizes.end(), buffer) - sizes.begin() + 1;
        ASSERT_LE(nth, sizes.size());
        // A new core for each buffer, so that it makes the same sequence of requests as the trial
        // core.
        CHcFtrIIRCore core;
        allocator.Ledger().FailNthCall(nth);
        EXPECT_EQ(core.Configure(&record), FTR_E_ARRAY_GROWTH) << buffer;
        EXPECT_TRUE(core.HasError());
        EXPECT_FALSE(core.IsConfigured());
        EXPECT_EQ(allocator.LiveCount(), 1u) << "only the initial history is held";
        Values in(10, 1.0), out(10, 9.0);
        EXPECT_EQ(core.Call(in.data(), Bytes(in), out.data(), Bytes(out)), FTR_E_ARRAY_GROWTH);
        EXPECT_EQ(out, Values(10, 9.0));
        EXPECT_EQ(core.Reset(), S_OK);

        // The next configuration builds everything anew, reinit asked for or not.
        ASSERT_EQ(core.Configure(&record), S_OK) << buffer;
        // The initial history, which was kept, and the three buffers built now.
        EXPECT_EQ(allocator.LiveCount(), 4u);
        Channels outputs = RunBlocks(core, Channels{signal, signal}, 5);
        EXPECT_EQ(outputs[1], ReferenceFilter(b, a, signal));
    }

    // A failed rebuild of a configured core gives its old buffers back too, and the next
    // configuration may then take new sizes without reinit.
    CHcFtrIIRCore core;
    ASSERT_EQ(core.Configure(&record), S_OK);
    // Longer blocks enlarge the inputs and outputs; orders and channels stay, so the history needs
    // no new memory.
    HcFtrIIRCoeffConfig larger = Record(b, a, 7, 2, nullptr, 1);
    // The history keeps its size, so the third call is the coefficient vector.
    allocator.Ledger().FailNthCall(3);
    EXPECT_EQ(core.Configure(&larger), FTR_E_ARRAY_GROWTH);
    EXPECT_EQ(allocator.LiveCount(), 1u);
    // With a configuration in force, changing the sizes without reinit would be refused. After the
    // failed rebuild nothing is in force any more, so 7 samples are accepted.
    larger.bReinit = 0;
    EXPECT_EQ(core.Configure(&larger), S_OK);
    EXPECT_EQ(allocator.LiveCount(), 4u);
}

TEST_F(IIRCoreTest, FailedHistoryGrowthRaises)
{
    const Values b = {1.0, 0.5};
    const Values a = {1.0, -0.25, 0.125};
    HcFtrIIRCoeffConfig record = Record(b, a, 5, 2);
    CHcFtrIIRCore core;
    // The initial history is the first request. Its failure leaves Configure as an exception,
    // whereas a failure of the later buffers is returned as a code.
    allocator.Ledger().FailNthCall(1);
    EXPECT_EQ(RaisedCode([&] { core.Configure(&record); }), HC_EXC_OUT_OF_MEMORY);
    EXPECT_EQ(allocator.LiveCount(), 0u);
    EXPECT_FALSE(core.IsConfigured());
    // The armed failure strikes once, so the same record now goes through on the same core.
    ASSERT_EQ(core.Configure(&record), S_OK);

    // A configured core that needs a larger history keeps what it had.
    HcFtrIIRCoeffConfig wider = Record(b, a, 5, 3, nullptr, 1);
    // A third channel takes the history from 48 to 72 bytes, so growing it is again the first
    // request.
    allocator.Ledger().FailNthCall(1);
    EXPECT_EQ(RaisedCode([&] { core.Configure(&wider); }), HC_EXC_OUT_OF_MEMORY);
    EXPECT_EQ(allocator.LiveCount(), 4u);
    EXPECT_EQ(core.Configure(&wider), S_OK);
    // Still four blocks: the larger ones have replaced the old ones and nothing is left over.
    EXPECT_EQ(allocator.LiveCount(), 4u);
}

TEST_F(IIRCoreTest, MovingACoreTakesItsBuffersAndState)
{
    const uint32_t samples = 4;
    const Values signal = NoiseSignal(16, 17);
    const Values expected = ReferenceFilter(kB3, kA3, signal);
    CHcFtrIIRCore source;
    HcFtrIIRCoeffConfig record = Record(kB3, kA3, samples, 1);
    ASSERT_EQ(source.Configure(&record), S_OK);
    EXPECT_EQ(RunOne(source, Values(signal.begin(), signal.begin() + 8), samples),
              Values(expected.begin(), expected.begin() + 8));
    // Counted after the source has been configured and run, so that any copying done by the move
    // would show as new allocations.
    const size_t allocations = allocator.allocateCalls.size();

    CHcFtrIIRCore moved(std::move(source));
    EXPECT_EQ(allocator.allocateCalls.size(), allocations);
    EXPECT_TRUE(moved.IsConfigured());
    // Continues with the second half of the signal, so the running history must have moved along
    // with the buffers.
    EXPECT_EQ(RunOne(moved, Values(signal.begin() + 8, signal.end()), samples),
              Values(expected.begin() + 8, expected.end()));
    EXPECT_EQ(moved.Reset(), S_OK);

    // The source is a new core again: nothing owned, and it configures from scratch.
    EXPECT_FALSE(source.IsConfigured());
    double x = 0.0;
    EXPECT_EQ(source.Call(&x, 0, &x, 0), FTR_E_NOT_CONFIGURED);
    // These four blocks belong to the moved core; the source holds none.
    EXPECT_EQ(allocator.LiveCount(), 4u);
    ASSERT_EQ(source.Configure(&record), S_OK);
    // The source has built four blocks of its own and shares nothing with the core that was moved
    // out of it.
    EXPECT_EQ(allocator.LiveCount(), 8u);
}
