#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "HcFtrSosCascade.h"
#include "HcRtAllocator.h"
#include "IirTestSupport.h"

using HcPlatform::CBindRuntimeAllocator;
using HcPlatform::CRtAllocator;
using namespace HcIirTest;

static_assert(!std::is_copy_constructible<CHcFtrSosCascade>::value, "a cascade owns its sections");

namespace
{
// Past values of one biquad: inputs x[-1], x[-2], outputs y[-1], y[-2].
struct History
{
    double x1, x2, y1, y2;
};

// One section written out sample by sample over coefficients divided by a0, summed from the
// oldest term to the newest as the core promises, so results agree to the bit.
Values ReferenceBiquad(const double* row, const Values& x, const History& past)
{
    const double a0 = row[3];
    Values y(x.size());
    double x1 = past.x1, x2 = past.x2, y1 = past.y1, y2 = past.y2;
    for (size_t n = 0; n < x.size(); ++n)
    {
        double forward = 0.0;
        forward += (row[2] / a0) * x2;
        forward += (row[1] / a0) * x1;
        forward += (row[0] / a0) * x[n];
        double feedback = 0.0;
        feedback += (row[5] / a0) * y2;
        feedback += (row[4] / a0) * y1;
        y[n] = forward - feedback;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

// The sections one after the other; no histories means all zero.
Values ReferenceChain(const Values& sos, const Values& x, const std::vector<History>& pasts = {})
{
    Values signal = x;
    for (size_t i = 0; i < sos.size() / 6; ++i)
        signal = ReferenceBiquad(&sos[6 * i], signal, pasts.empty() ? History{0.0, 0.0, 0.0, 0.0} : pasts[i]);
    return signal;
}

// Deterministic test signal of a few incommensurate tones.
Values Signal(size_t length, uint32_t seed)
{
    Values values(length);
    for (size_t n = 0; n < length; ++n)
        values[n] = 0.5 * std::sin(0.37 * n + seed) + 0.3 * std::cos(1.91 * n * (seed + 1)) + 0.1 * seed;
    return values;
}

Values Slice(const Values& values, size_t from, size_t to) { return Values(values.begin() + from, values.begin() + to); }

// Bilinear Butterworth low pass of even order, prewarped at fc/fs: one unit-gain biquad per
// pole pair, s^2 + 2 sin((2k - 1) pi / 2N) s + 1 with s = (1 - z^-1) / (K (1 + z^-1)).
Values ButterworthLowPass(unsigned order, double relativeCutoff)
{
    const double pi = std::acos(-1.0);
    const double k = std::tan(pi * relativeCutoff);
    const double k2 = k * k;
    Values sos;
    for (unsigned pair = 1; pair <= order / 2; ++pair)
    {
        const double damping = 2.0 * std::sin((2.0 * pair - 1.0) * pi / (2.0 * order));
        const double d = 1.0 + damping * k + k2;
        const Values row = {k2 / d, 2.0 * k2 / d, k2 / d, 1.0, 2.0 * (k2 - 1.0) / d, (1.0 - damping * k + k2) / d};
        sos.insert(sos.end(), row.begin(), row.end());
    }
    return sos;
}

// |H(e^jw)|^2 of the whole cascade.
double PowerGain(const Values& sos, double omega)
{
    double gain = 1.0;
    for (size_t i = 0; i < sos.size(); i += 6)
    {
        const double nr = sos[i] + sos[i + 1] * std::cos(omega) + sos[i + 2] * std::cos(2 * omega);
        const double ni = sos[i + 1] * std::sin(omega) + sos[i + 2] * std::sin(2 * omega);
        const double dr = sos[i + 3] + sos[i + 4] * std::cos(omega) + sos[i + 5] * std::cos(2 * omega);
        const double di = sos[i + 4] * std::sin(omega) + sos[i + 5] * std::sin(2 * omega);
        gain *= (nr * nr + ni * ni) / (dr * dr + di * di);
    }
    return gain;
}

// Every cascade on a bound runtime allocator, so blocks and allocation calls are seen.
class SosCascadeTest : public testing::Test
{
protected:
    CRtAllocator allocator;
    CBindRuntimeAllocator binding{allocator};
};

// Four stable sections; a0 other than 1 in two of them.
const Values kRow0 = {0.25, 0.5, 0.25, 1.0, -0.5, 0.25};
const Values kRow1 = {1.5, -0.75, 0.375, 2.0, -1.25, 0.5};
const Values kRow2 = {0.75, 0.0, -0.75, 1.0, 0.3, 0.4};
const Values kRow3 = {-0.5, 1.0, 0.125, 0.5, 0.1, -0.2};

Values Rows(std::initializer_list<const Values*> rows)
{
    Values sos;
    for (const Values* row : rows)
        sos.insert(sos.end(), row->begin(), row->end());
    return sos;
}

const Values kThree = Rows({&kRow0, &kRow1, &kRow2});
const Values kFour = Rows({&kRow0, &kRow1, &kRow2, &kRow3});
}  // namespace

// ---- Filtering

TEST_F(SosCascadeTest, IdentityRowPassesTheInputThroughWithoutAnIntermediateBuffer)
{
    const Values identity = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    CHcFtrSosCascade cascade;
    HcFtrIIRSosConfig record = Record(identity, 3, 2);
    ASSERT_EQ(cascade.Configure(&record), S_OK);
    EXPECT_TRUE(cascade.IsConfigured());
    EXPECT_EQ(cascade.SectionCount(), 1u);
    // Records, initial-value arrays, the core array, and the core's history and three buffers.
    EXPECT_EQ(allocator.LiveCount(), 7u);
    const Channels signals = {Signal(12, 1), Signal(12, 2)};
    EXPECT_EQ(RunBlocks(cascade, signals, 3), signals);
}

TEST_F(SosCascadeTest, TwoEqualRowsFilterLikeTheProductPolynomial)
{
    // Butterworth order 2 at fc/fs = 0.1, twice; the reference is one core of order 4.
    const Values row = ButterworthLowPass(2, 0.1);
    const Values sos = Rows({&row, &row});
    Values b(5, 0.0), a(5, 0.0);
    for (size_t i = 0; i < 3; ++i)
    {
        for (size_t j = 0; j < 3; ++j)
        {
            b[i + j] += row[i] * row[j];
            a[i + j] += row[3 + i] * row[3 + j];
        }
    }
    const uint32_t samples = 7;
    const Channels signals = {Signal(70, 3), Signal(70, 4)};

    CHcFtrSosCascade cascade;
    HcFtrIIRSosConfig record = Record(sos, samples, 2);
    ASSERT_EQ(cascade.Configure(&record), S_OK);
    EXPECT_EQ(cascade.SectionCount(), 2u);
    const Channels outputs = RunBlocks(cascade, signals, samples);

    CHcFtrIIRCore product;
    HcFtrIIRCoeffConfig coefficients = {};
    coefficients.pNumerator = b.data();
    coefficients.nNumeratorBytes = Bytes(b);
    coefficients.pDenominator = a.data();
    coefficients.nDenominatorBytes = Bytes(a);
    coefficients.nSamples = 70;
    coefficients.nChannels = 1;
    ASSERT_EQ(product.Configure(&coefficients), S_OK);
    for (size_t c = 0; c < signals.size(); ++c)
    {
        Values expected(70);
        ASSERT_EQ(product.Reset(), S_OK);
        ASSERT_EQ(product.Call(signals[c].data(), Bytes(signals[c]), expected.data(), Bytes(expected)), S_OK);
        double largest = 0.0;
        for (size_t n = 0; n < expected.size(); ++n)
            largest = std::max(largest, std::fabs(outputs[c][n] - expected[n]));
        EXPECT_LT(largest, 1e-14) << "channel " << c;
    }
}

TEST_F(SosCascadeTest, ChainsTheSectionsLikeTheReferenceAndAllocatesNothingWhileFiltering)
{
    for (const Values* sos : {&kThree, &kFour})
    {
        for (uint32_t samples : {1u, 5u})
        {
            const Channels signals = {Signal(40, 5), Signal(40, 6), Signal(40, 7)};
            CHcFtrSosCascade cascade;
            HcFtrIIRSosConfig record = Record(*sos, samples, 3);
            ASSERT_EQ(cascade.Configure(&record), S_OK);
            const size_t allocations = allocator.allocateCalls.size();
            const size_t frees = allocator.freeCalls.size();
            const Channels outputs = RunBlocks(cascade, signals, samples);
            EXPECT_EQ(cascade.Reset(), S_OK);
            double x = 0.0;
            EXPECT_EQ(cascade.Call(&x, 8, &x, 8), FTR_E_INPUT_SIZE);
            EXPECT_EQ(allocator.allocateCalls.size(), allocations);
            EXPECT_EQ(allocator.freeCalls.size(), frees);
            for (size_t c = 0; c < signals.size(); ++c)
            {
                EXPECT_EQ(outputs[c], ReferenceChain(*sos, signals[c]))
                    << sos->size() / 6 << " sections, " << samples << " samples, channel " << c;
            }
        }
    }
}

// ---- Initial values

TEST_F(SosCascadeTest, InitialValueFormsGiveEachSectionItsHistories)
{
    // Three sections, two channels. A block of 4n values: two past inputs per section, section 0
    // first, then two past outputs per section; per channel one block after the other.
    Values oneBlock(12), perChannel(24);
    for (size_t k = 0; k < perChannel.size(); ++k)
        perChannel[k] = 0.125 * (k + 1);
    std::copy(perChannel.begin(), perChannel.begin() + 12, oneBlock.begin());
    auto gain = [](const Values& row) {
        double numerator = 0.0, denominator = 0.0;
        for (size_t i = 0; i < 3; ++i)
        {
            numerator += row[i];
            denominator += row[3 + i];
        }
        return numerator / denominator;
    };
    const double v = 1.75;
    auto steady = [&](const Values& row) { return History{v, v, v * gain(row), v * gain(row)}; };
    const Values value = {v};
    const double e = 0.125;  // value k of the block is e * (k + 1)
    struct Form
    {
        const char* name;
        const Values* given;
        std::vector<History> channel0;
        std::vector<History> channel1;
    };
    const std::vector<History> zeros(3, History{0.0, 0.0, 0.0, 0.0});
    const std::vector<History> firstBlock = {{1 * e, 2 * e, 7 * e, 8 * e}, {3 * e, 4 * e, 9 * e, 10 * e},
                                             {5 * e, 6 * e, 11 * e, 12 * e}};
    const std::vector<History> secondBlock = {{13 * e, 14 * e, 19 * e, 20 * e}, {15 * e, 16 * e, 21 * e, 22 * e},
                                              {17 * e, 18 * e, 23 * e, 24 * e}};
    // Every section reads the one value as its own input, whatever the sections before it make.
    const std::vector<History> steadyStates = {steady(kRow0), steady(kRow1), steady(kRow2)};
    const Form forms[] = {
        {"none", nullptr, zeros, zeros},
        {"one value", &value, steadyStates, steadyStates},
        {"one block for all channels", &oneBlock, firstBlock, firstBlock},
        {"one block per channel", &perChannel, firstBlock, secondBlock},
    };
    const uint32_t samples = 4;
    const Channels signals = {Values(16, 0.0), Signal(16, 8)};
    for (const Form& form : forms)
    {
        CHcFtrSosCascade cascade;
        HcFtrIIRSosConfig record = Record(kThree, samples, 2, form.given);
        ASSERT_EQ(cascade.Configure(&record), S_OK) << form.name;
        const Channels outputs = RunBlocks(cascade, signals, samples);
        EXPECT_EQ(outputs[0], ReferenceChain(kThree, signals[0], form.channel0)) << form.name;
        EXPECT_EQ(outputs[1], ReferenceChain(kThree, signals[1], form.channel1)) << form.name;
        // Reset starts over from the same histories.
        EXPECT_EQ(cascade.Reset(), S_OK);
        EXPECT_EQ(RunBlocks(cascade, signals, samples), outputs) << form.name;
    }
}

TEST_F(SosCascadeTest, OneInitialValueStartsButterworthSectionsInTheSteadyState)
{
    const double v = 2.5;
    const Values start = {v};
    const Values constant(48, v);
    for (unsigned order : {4u, 6u})
    {
        // The design itself: unit gain at DC, half the power at the cut-off.
        const Values sos = ButterworthLowPass(order, 0.1);
        const double pi = std::acos(-1.0);
        ASSERT_NEAR(PowerGain(sos, 0.0), 1.0, 1e-14);
        ASSERT_NEAR(PowerGain(sos, 2.0 * pi * 0.1), 0.5, 1e-12);

        CHcFtrSosCascade cascade;
        HcFtrIIRSosConfig record = Record(sos, 8, 2, &start);
        ASSERT_EQ(cascade.Configure(&record), S_OK);
        EXPECT_EQ(cascade.SectionCount(), order / 2);
        const Channels outputs = RunBlocks(cascade, Channels{constant, constant}, 8);
        for (const Values& output : outputs)
        {
            for (size_t n = 0; n < output.size(); ++n)
                EXPECT_NEAR(output[n], v, 1e-12) << "order " << order << ", sample " << n;
        }

        // From rest the same input starts far below.
        HcFtrIIRSosConfig fromRest = Record(sos, 8, 1, nullptr, 1);
        ASSERT_EQ(cascade.Configure(&fromRest), S_OK);
        EXPECT_LT(RunOne(cascade, constant, 8)[0], 0.01 * v);
    }
}

// ---- Refusals

TEST_F(SosCascadeTest, NullRecordIsRefusedWithoutTheErrorFlag)
{
    CHcFtrSosCascade cascade;
    HcFtrIIRSosConfig record = Record(kThree, 4, 1);
    ASSERT_EQ(cascade.Configure(&record), S_OK);
    EXPECT_EQ(cascade.Configure(nullptr), FTR_E_NO_CONFIG);
    EXPECT_FALSE(cascade.HasError());
    EXPECT_FALSE(cascade.IsConfigured());
    EXPECT_EQ(cascade.SectionCount(), 0u);
    const HcFtrIIRSosConfig zero = {};
    EXPECT_EQ(std::memcmp(&cascade.Config(), &zero, sizeof zero), 0);
    // The sections stay for a later configuration.
    EXPECT_EQ(cascade.CoreCount(), 3u);
}

TEST_F(SosCascadeTest, RefusalsOneFieldAtATime)
{
    // Base: two sections, three channels; initial-value sizes 8, n x 32 = 64 and C x n x 32 = 192.
    const Values sos = Rows({&kRow0, &kRow1});
    const Values values(24, 0.5);
    auto withValues = [&values](uint32_t bytes) {
        return [&values, bytes](HcFtrIIRSosConfig& r) {
            r.pInitialValues = values.data();
            r.nInitialValuesBytes = bytes;
        };
    };
    struct Row
    {
        const char* name;
        std::function<void(HcFtrIIRSosConfig&)> change;
        HRESULT code;
    };
    const Row rows[] = {
        {"no change", [](HcFtrIIRSosConfig&) {}, S_OK},
        {"no channel", [](HcFtrIIRSosConfig& r) { r.nChannels = 0; }, FTR_E_CHANNELS},
        {"101 channels", [](HcFtrIIRSosConfig& r) { r.nChannels = 101; }, FTR_E_CHANNELS},
        {"100 channels", [](HcFtrIIRSosConfig& r) { r.nChannels = 100; }, S_OK},
        {"no sample", [](HcFtrIIRSosConfig& r) { r.nSamples = 0; }, FTR_E_SAMPLES},
        {"no matrix", [](HcFtrIIRSosConfig& r) { r.pSos = nullptr; }, FTR_E_NO_SOS},
        {"matrix of 0 bytes", [](HcFtrIIRSosConfig& r) { r.nSosBytes = 0; }, FTR_E_SOS_SIZE},
        {"matrix of 50 bytes", [](HcFtrIIRSosConfig& r) { r.nSosBytes = 50; }, FTR_E_SOS_SIZE},
        {"matrix of 95 bytes", [](HcFtrIIRSosConfig& r) { r.nSosBytes = 95; }, FTR_E_SOS_SIZE},
        {"matrix of 48 bytes", [](HcFtrIIRSosConfig& r) { r.nSosBytes = 48; }, S_OK},
        {"one initial value", withValues(8), S_OK},
        {"one block", withValues(64), S_OK},
        {"one block per channel", withValues(192), S_OK},
        {"one section's history", withValues(32), FTR_E_SOS_INIT_SIZE},
        {"values of 0 bytes", withValues(0), FTR_E_SOS_INIT_SIZE},
        {"bytes without values", [](HcFtrIIRSosConfig& r) { r.nInitialValuesBytes = 64; }, FTR_E_SOS_INIT_SIZE},
    };
    for (const Row& row : rows)
    {
        CHcFtrSosCascade cascade;
        HcFtrIIRSosConfig record = Record(sos, 2, 3);
        row.change(record);
        EXPECT_EQ(cascade.Configure(&record), row.code) << row.name;
        EXPECT_EQ(cascade.LastCode(), row.code) << row.name;
        EXPECT_EQ(cascade.HasError(), row.code != S_OK) << row.name;
        EXPECT_EQ(cascade.IsConfigured(), row.code == S_OK) << row.name;
        // The copy of a refused record stays for the owner to show.
        EXPECT_EQ(std::memcmp(&cascade.Config(), &record, sizeof record), 0) << row.name;
    }

    // All at once: the checks come in the order of the table, each fix revealing the next.
    HcFtrIIRSosConfig record = Record(sos, 0, 0);
    record.pSos = nullptr;
    record.nSosBytes = 50;
    record.nInitialValuesBytes = 8;
    const std::pair<HRESULT, std::function<void()>> steps[] = {
        {FTR_E_CHANNELS, [&] { record.nChannels = 3; }},
        {FTR_E_SAMPLES, [&] { record.nSamples = 2; }},
        {FTR_E_NO_SOS, [&] { record.pSos = sos.data(); }},
        {FTR_E_SOS_SIZE, [&] { record.nSosBytes = 96; }},
        {FTR_E_SOS_INIT_SIZE, [&] { record.pInitialValues = values.data(); }},
        {S_OK, [] {}},
    };
    CHcFtrSosCascade cascade;
    for (const auto& step : steps)
    {
        EXPECT_EQ(cascade.Configure(&record), step.first);
        step.second();
    }
}

TEST_F(SosCascadeTest, FailingSectionStopsTheConfigurationWithoutTheErrorFlag)
{
    // a0 = 0 in the second of four sections.
    const Values zeroA0 = {1.0, 0.0, 0.0, 0.0, 0.5, 0.0};
    const Values sos = Rows({&kRow0, &zeroA0, &kRow2, &kRow3});
    const uint32_t samples = 5;
    const uint32_t channels = 3;
    CHcFtrSosCascade cascade;
    HcFtrIIRSosConfig record = Record(sos, samples, channels);
    EXPECT_EQ(cascade.Configure(&record), FTR_E_A0_ZERO);
    EXPECT_EQ(cascade.LastCode(), FTR_E_A0_ZERO);
    EXPECT_FALSE(cascade.HasError());
    EXPECT_FALSE(cascade.IsConfigured());
    ASSERT_EQ(cascade.CoreCount(), 4u);
    EXPECT_TRUE(cascade.Core(0).IsConfigured());
    EXPECT_EQ(cascade.Core(1).LastCode(), FTR_E_A0_ZERO);
    EXPECT_TRUE(cascade.Core(1).HasError());
    for (size_t i : {2u, 3u})
    {
        EXPECT_FALSE(cascade.Core(i).IsConfigured()) << i;
        EXPECT_EQ(cascade.Core(i).LastCode(), S_OK) << i;
        EXPECT_FALSE(cascade.Core(i).HasError()) << i;
    }
    // The intermediate buffer is sized all the same: three slots of samples x channels.
    const uint64_t slots = 3ull * samples * channels * sizeof(double);
    EXPECT_TRUE(std::any_of(allocator.allocateCalls.begin(), allocator.allocateCalls.end(),
                            [&](const CRtAllocator::AllocateCall& call) { return call.size == slots; }));

    Values in(samples * channels, 1.0), out(in.size(), 9.0);
    EXPECT_EQ(cascade.Call(in.data(), Bytes(in), out.data(), Bytes(out)), FTR_E_A0_ZERO);
    EXPECT_EQ(out, Values(in.size(), 9.0));

    // The sizes were taken: without reinit another section count is refused, the same one works.
    const Values three = Rows({&kRow0, &kRow2, &kRow3});
    HcFtrIIRSosConfig shorter = Record(three, samples, channels);
    EXPECT_EQ(cascade.Configure(&shorter), FTR_E_SOS_RECONFIG_SIZE);
    HcFtrIIRSosConfig good = Record(kFour, samples, channels);
    ASSERT_EQ(cascade.Configure(&good), S_OK);
    const Channels signals = {Signal(20, 9), Signal(20, 10), Signal(20, 11)};
    const Channels outputs = RunBlocks(cascade, signals, samples);
    for (size_t c = 0; c < channels; ++c)
        EXPECT_EQ(outputs[c], ReferenceChain(kFour, signals[c])) << c;
}

TEST_F(SosCascadeTest, UnconfiguredCascadeRunsNoSectionAndTouchesNoOutput)
{
    const uint32_t samples = 4;
    const Values signal = Signal(16, 12);
    const Values expected = ReferenceChain(kThree, signal);
    const Values zeroA0 = {1.0, 0.0, 0.0, -0.0, 0.5, 0.0};
    const Values secondRefused = Rows({&kRow0, &zeroA0, &kRow2});
    const Values fiveValues(5, 1.0);
    const HcFtrIIRSosConfig good = Record(kThree, samples, 1);
    struct Case
    {
        const char* name;
        std::function<void(CHcFtrSosCascade&)> enter;
        HRESULT code;
        bool error;
        bool resets;  // the sections are back at rest afterwards
    };
    auto configure = [](HcFtrIIRSosConfig record) {
        return [record](CHcFtrSosCascade& cascade) { cascade.Configure(&record); };
    };
    const Case cases[] = {
        {"new cascade", [](CHcFtrSosCascade&) {}, FTR_E_NOT_CONFIGURED, false, false},
        {"null record", [](CHcFtrSosCascade& c) { c.Configure(nullptr); }, FTR_E_NO_CONFIG, false, false},
        {"refused check", configure(Record(kThree, samples, 0)), FTR_E_CHANNELS, true, false},
        {"refused initial values", configure(Record(kThree, samples, 1, &fiveValues)), FTR_E_SOS_INIT_SIZE, true,
         false},
        {"refused sizes", configure(Record(kThree, 2 * samples, 1)), FTR_E_SOS_RECONFIG_SIZE, true, false},
        {"refused section", configure(Record(secondRefused, samples, 1)), FTR_E_A0_ZERO, false, false},
        {"refused, then reset",
         [&](CHcFtrSosCascade& c) {
             HcFtrIIRSosConfig record = Record(kThree, samples, 0);
             c.Configure(&record);
             c.Reset();
         },
         FTR_E_NOT_CONFIGURED, true, true},
        {"cleared", [](CHcFtrSosCascade& c) { c.Clear(); }, FTR_E_NOT_CONFIGURED, false, false},
    };
    for (const Case& entry : cases)
    {
        CHcFtrSosCascade cascade;
        const bool fresh = &entry == &cases[0];
        if (!fresh)
        {
            ASSERT_EQ(cascade.Configure(&good), S_OK);
            EXPECT_EQ(RunOne(cascade, Slice(signal, 0, 8), samples), Slice(expected, 0, 8)) << entry.name;
        }
        entry.enter(cascade);
        EXPECT_EQ(cascade.HasError(), entry.error) << entry.name;
        EXPECT_FALSE(cascade.IsConfigured()) << entry.name;

        Values in(samples, 1.0), out(samples, 9.0);
        for (int call = 0; call < 2; ++call)
        {
            EXPECT_EQ(cascade.Call(in.data(), Bytes(in), out.data(), Bytes(out)), entry.code) << entry.name;
            // No argument is looked at either.
            EXPECT_EQ(cascade.Call(nullptr, 0, nullptr, 0), entry.code) << entry.name;
            EXPECT_EQ(cascade.LastCode(), entry.code) << entry.name;
            EXPECT_EQ(cascade.HasError(), entry.error) << entry.name;
            EXPECT_EQ(out, Values(samples, 9.0)) << entry.name;
        }
        if (fresh)
        {
            EXPECT_EQ(cascade.CoreCount(), 0u);
            continue;
        }
        // No section moved: the first record picks up where the filter stood.
        ASSERT_EQ(cascade.Configure(&good), S_OK) << entry.name;
        const Values tail = Slice(signal, 8, 16);
        EXPECT_EQ(RunOne(cascade, tail, samples), entry.resets ? ReferenceChain(kThree, tail) : Slice(expected, 8, 16))
            << entry.name;
    }
}

TEST_F(SosCascadeTest, RefusedCallMovesNoSectionAndTouchesNoOutput)
{
    const uint32_t samples = 3;
    const Channels signals = {Signal(6, 13), Signal(6, 14)};
    Values in(2 * samples), out(2 * samples, 9.0);
    std::copy(signals[0].begin(), signals[0].begin() + samples, in.begin());
    std::copy(signals[1].begin(), signals[1].begin() + samples, in.begin() + samples);
    const uint32_t bytes = Bytes(in);
    const CallArguments rows[] = {
        {"input short", in.data(), bytes - 8, out.data(), bytes, FTR_E_INPUT_SIZE},
        {"output short", in.data(), bytes, out.data(), bytes - 8, FTR_E_OUTPUT_SIZE},
        {"no input", nullptr, bytes, out.data(), bytes, FTR_E_NO_INPUT},
        // Only the last section writes to the output, yet the first one refuses.
        {"no output", in.data(), bytes, nullptr, bytes, FTR_E_NO_OUTPUT},
    };
    for (const CallArguments& row : rows)
    {
        CHcFtrSosCascade cascade;
        HcFtrIIRSosConfig record = Record(kThree, samples, 2);
        ASSERT_EQ(cascade.Configure(&record), S_OK);
        EXPECT_EQ(cascade.Call(row.input, row.inputBytes, row.output, row.outputBytes), row.code) << row.name;
        EXPECT_EQ(cascade.LastCode(), row.code) << row.name;
        EXPECT_FALSE(cascade.HasError()) << row.name;
        EXPECT_TRUE(cascade.IsConfigured()) << row.name;
        EXPECT_EQ(out, Values(out.size(), 9.0)) << row.name;
        EXPECT_TRUE(cascade.Core(0).HasError()) << row.name;
        for (size_t i : {1u, 2u})
        {
            EXPECT_FALSE(cascade.Core(i).HasError()) << row.name << ", section " << i;
            EXPECT_EQ(cascade.Core(i).LastCode(), S_OK) << row.name << ", section " << i;
        }
        // The next good call is the filter's first block.
        EXPECT_EQ(cascade.Call(in.data(), bytes, out.data(), bytes), S_OK) << row.name;
        EXPECT_EQ(cascade.LastCode(), S_OK);
        EXPECT_EQ(Slice(out, 0, samples), ReferenceChain(kThree, Slice(signals[0], 0, samples))) << row.name;
        EXPECT_EQ(Slice(out, samples, 2 * samples), ReferenceChain(kThree, Slice(signals[1], 0, samples)))
            << row.name;
        std::fill(out.begin(), out.end(), 9.0);
    }
}

// ---- Reconfiguration

TEST_F(SosCascadeTest, ReconfigurationWithoutReinitKeepsTheSections)
{
    const uint32_t samples = 4;
    const Values signal = Signal(40, 15);
    const Values expected = ReferenceChain(kFour, signal);
    CHcFtrSosCascade cascade;
    const HcFtrIIRSosConfig record = Record(kFour, samples, 1);
    ASSERT_EQ(cascade.Configure(&record), S_OK);
    EXPECT_EQ(RunOne(cascade, Slice(signal, 0, 24), samples), Slice(expected, 0, 24));

    // Same sizes, no values: every section runs on, and Reset comes back to this point.
    ASSERT_EQ(cascade.Configure(&record), S_OK);
    EXPECT_EQ(RunOne(cascade, Slice(signal, 24, 40), samples), Slice(expected, 24, 40));
    ASSERT_EQ(cascade.Reset(), S_OK);
    EXPECT_EQ(RunOne(cascade, Slice(signal, 24, 40), samples), Slice(expected, 24, 40));

    // With values the sections restart from them.
    const Values start(16, 0.25);
    const std::vector<History> pasts(4, History{0.25, 0.25, 0.25, 0.25});
    const Values restarted = ReferenceChain(kFour, signal, pasts);
    const HcFtrIIRSosConfig withValues = Record(kFour, samples, 1, &start);
    ASSERT_EQ(cascade.Configure(&withValues), S_OK);

    // Changed sizes are refused and leave the running sections alone.
    const HcFtrIIRSosConfig changes[] = {
        Record(kThree, samples, 1),
        Record(kFour, 2 * samples, 1),
        Record(kFour, samples, 2),
    };
    size_t done = 0;
    for (const HcFtrIIRSosConfig& change : changes)
    {
        EXPECT_EQ(RunOne(cascade, Slice(signal, done, done + samples), samples),
                  Slice(restarted, done, done + samples));
        done += samples;
        EXPECT_EQ(cascade.Configure(&change), FTR_E_SOS_RECONFIG_SIZE);
        EXPECT_TRUE(cascade.HasError());
        EXPECT_FALSE(cascade.IsConfigured());
        EXPECT_EQ(cascade.CoreCount(), 4u);
        ASSERT_EQ(cascade.Configure(&record), S_OK);
    }
    EXPECT_EQ(RunOne(cascade, Slice(signal, done, done + samples), samples), Slice(restarted, done, done + samples));

    // Any non-zero request recreates the sections, at new sizes too, and starts from rest.
    const std::pair<uint8_t, uint32_t> requests[] = {{1, 1}, {2, 2}, {0x80, 5}};
    for (const auto& request : requests)
    {
        const Values part = Slice(signal, 0, 2 * request.second);
        const HcFtrIIRSosConfig recreate = Record(kThree, request.second, 1, nullptr, request.first);
        ASSERT_EQ(cascade.Configure(&recreate), S_OK) << int(request.first);
        EXPECT_EQ(cascade.CoreCount(), 3u);
        EXPECT_EQ(RunOne(cascade, part, request.second), ReferenceChain(kThree, part)) << int(request.first);
    }
}

// ---- Memory

TEST_F(SosCascadeTest, AllocationFailuresRaiseOrAnswerAndLeakNothing)
{
    const uint32_t samples = 4;
    const Values block(12, 0.5);
    const HcFtrIIRSosConfig record = Record(kThree, samples, 2, &block);
    const Channels signals = {Signal(8, 16), Signal(8, 17)};
    const std::vector<History> pasts(3, History{0.5, 0.5, 0.5, 0.5});
    std::vector<uint64_t> sizes;
    {
        CHcFtrSosCascade dryRun;
        ASSERT_EQ(dryRun.Configure(&record), S_OK);
        for (const CRtAllocator::AllocateCall& call : allocator.allocateCalls)
            sizes.push_back(call.size);
    }
    // Records, initial-value arrays, three gathered histories, the cores, 4 blocks per core and
    // the intermediate buffer.
    ASSERT_EQ(sizes.size(), 19u);
    for (size_t nth = 1; nth <= sizes.size(); ++nth)
    {
        // A core's own buffers (inputs and outputs of 2 x (2 + 4) doubles, five coefficients)
        // fail with a code; the cascade's arrays and a core's initial history raise.
        const uint64_t size = sizes[nth - 1];
        const bool answered = size == 96 || size == 40;
        {
            CHcFtrSosCascade cascade;
            allocator.Ledger().FailNthCall(nth);
            HRESULT code = S_OK;
            EXPECT_EQ(RaisedCode([&] { code = cascade.Configure(&record); }), answered ? 0u : HC_EXC_OUT_OF_MEMORY)
                << nth;
            if (answered)
            {
                EXPECT_EQ(code, FTR_E_ARRAY_GROWTH) << nth;
            }
            EXPECT_FALSE(cascade.IsConfigured()) << nth;
            Values in(2 * samples, 1.0), out(in.size(), 9.0);
            EXPECT_TRUE(HcFailed(cascade.Call(in.data(), Bytes(in), out.data(), Bytes(out)))) << nth;
            EXPECT_EQ(out, Values(in.size(), 9.0)) << nth;

            // The same cascade configures afterwards, without reinit, and filters from the start.
            ASSERT_EQ(cascade.Configure(&record), S_OK) << nth;
            const Channels outputs = RunBlocks(cascade, signals, samples);
            EXPECT_EQ(outputs[0], ReferenceChain(kThree, signals[0], pasts)) << nth;
            EXPECT_EQ(outputs[1], ReferenceChain(kThree, signals[1], pasts)) << nth;
        }
        EXPECT_EQ(allocator.LiveCount(), 0u) << nth;
    }
}

TEST_F(SosCascadeTest, FailedRecreationIsBuiltAgainByTheNextConfiguration)
{
    // Recreating three sections as four needs a larger core array; when that fails the old cores
    // are gone, so even a configuration of the old size without reinit must build new ones.
    const uint32_t samples = 4;
    const Values signal = Signal(8, 18);
    CHcFtrSosCascade cascade;
    const HcFtrIIRSosConfig three = Record(kThree, samples, 1);
    ASSERT_EQ(cascade.Configure(&three), S_OK);
    RunOne(cascade, signal, samples);

    const uint64_t coreArray = 6 * sizeof(CHcFtrIIRCore);  // doubled from three
    const HcFtrIIRSosConfig four = Record(kFour, samples, 1, nullptr, 1);
    const size_t before = allocator.allocateCalls.size();
    // Records and initial-value arrays come first, then the core array.
    allocator.Ledger().FailNthCall(3);
    EXPECT_EQ(RaisedCode([&] { cascade.Configure(&four); }), HC_EXC_OUT_OF_MEMORY);
    ASSERT_EQ(allocator.allocateCalls.size(), before + 3);
    EXPECT_EQ(allocator.allocateCalls.back().size, coreArray);
    EXPECT_EQ(cascade.CoreCount(), 0u);

    ASSERT_EQ(cascade.Configure(&three), S_OK);
    EXPECT_EQ(cascade.CoreCount(), 3u);
    EXPECT_EQ(RunOne(cascade, signal, samples), ReferenceChain(kThree, signal));
}

TEST_F(SosCascadeTest, BufferSizesBeyondThirtyTwoBitsDoNotWrap)
{
    // 64 channels of 2^26 samples: each slot of the intermediate buffer holds 2^32 doubles, which
    // a 32-bit product would take for none. The first core's input buffer and the intermediate
    // buffer are refused, so section 0 fails and the buffer raises.
    CHcFtrSosCascade cascade;
    const HcFtrIIRSosConfig record = Record(kThree, 1u << 26, 64);
    // Records, initial-value arrays, the core array and the first core's history are served.
    allocator.Ledger().FailFromNthCall(5);
    EXPECT_EQ(RaisedCode([&] { cascade.Configure(&record); }), HC_EXC_OUT_OF_MEMORY);
    allocator.Ledger().FailFromNthCall(0);
    ASSERT_GE(allocator.allocateCalls.size(), 2u);
    const uint64_t slot = uint64_t(1) << 32;
    // With 32-bit sizes the intermediate buffer's length cannot be held and raises before any
    // request: the last one asked is the first core's input buffer (2^26 + 2 samples a channel).
    const uint64_t firstCoreBuffer = ((uint64_t(1) << 26) + 2) * 64 * sizeof(double);
    EXPECT_EQ(allocator.allocateCalls.back().size, sizeof(size_t) == 8 ? 2 * slot * sizeof(double) : firstCoreBuffer);
    EXPECT_EQ(cascade.Core(0).LastCode(), FTR_E_ARRAY_GROWTH);
    EXPECT_FALSE(cascade.IsConfigured());
}

TEST(SosCascadeSizes, IntermediateLengthIsExactOrRaises)
{
    // The length is exact, or raises when its bytes cannot be held: the limit is that of 64-bit
    // sizes with 8-byte pointers and that of 32-bit sizes with 4-byte ones.
    constexpr uint64_t kRaises = ~0ull;
    struct Row
    {
        uint32_t sections;
        uint32_t samples;
        uint32_t channels;
        uint64_t with64BitSizes;
        uint64_t with32BitSizes;
    };
    const Row rows[] = {
        {1, 0xFFFFFFFFu, 100, 0, 0},
        {3, 0xFFFFFFFFu, 100, 2ull * 0xFFFFFFFFull * 100, kRaises},
        // The largest matrix a record can describe has 89478485 rows.
        {89478485, 0xFFFFFFFFu, 1, 89478484ull * 0xFFFFFFFFull, kRaises},
        {89478485, 0xFFFFFFFFu, 100, kRaises, kRaises},
        // At the largest byte count of 64 bits: 2^61 - 2^29 doubles fit, twice that does not.
        {(1u << 29) + 1, 0xFFFFFFFFu, 1, (1ull << 61) - (1ull << 29), kRaises},
        {(1u << 29) + 1, 0xFFFFFFFFu, 2, kRaises, kRaises},
        // At the largest byte count of 32 bits: 2^29 - 1 doubles fit, 2^29 do not.
        {2, (1u << 29) - 1, 1, (1u << 29) - 1, (1u << 29) - 1},
        {2, 1u << 29, 1, 1u << 29, kRaises},
    };
    for (const Row& row : rows)
    {
        const uint64_t expected = sizeof(size_t) == 8 ? row.with64BitSizes : row.with32BitSizes;
        SCOPED_TRACE(testing::Message() << row.sections << " x " << row.samples << " x " << row.channels);
        if (expected == kRaises)
        {
            EXPECT_EQ(RaisedCode([&] { CHcFtrSosCascade::IntermediateLength(row.sections, row.samples, row.channels); }),
                      HC_EXC_OUT_OF_MEMORY);
        }
        else
        {
            EXPECT_EQ(CHcFtrSosCascade::IntermediateLength(row.sections, row.samples, row.channels), expected);
        }
    }
}
