#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "DesignTestSupport.h"
#include "HcFtrAnalogReference.h"
#include "HcFtrIIRDesign.h"
#include "HcFtrIIRSpec.h"
#include "HcFtrObjectTestSupport.h"

using namespace FtrObjectTest;
using FtrAnalogReference::Complex;
using FtrAnalogReference::DesignTarget;

namespace
{
constexpr HcGuid kNotOffered = {0x91428835, 0x259F, 0x4DDF, {0x88, 0x69, 0x17, 0xBF, 0x23, 0x1A, 0x79, 0x14}};

HcFtrIIRSpecConfig SpecRecord(uint32_t design, uint32_t filterType, uint32_t order, double fc, double bw,
                              double ripple, double fs, uint32_t nSamples = 1, uint32_t nChannels = 1)
{
    HcFtrIIRSpecConfig record{};
    record.nDesign = design;
    record.nFilterType = filterType;
    record.nOrder = order;
    record.fCutoffFrequency = fc;
    record.fBandwidth = bw;
    record.fRipple = ripple;
    record.fSampleRate = fs;
    record.nSamples = nSamples;
    record.nChannels = nChannels;
    return record;
}

std::string Name(const DesignTarget& s)
{
    static const char* designs[] = {"", "Butterworth", "Chebyshev", "Bessel"};
    static const char* types[] = {"", "low pass", "high pass", "band pass", "band stop"};
    return std::string(designs[s.design]) + " " + types[s.filterType] + " n " + std::to_string(s.order) + " fc " +
           std::to_string(static_cast<double>(s.fc)) + " bw " + std::to_string(static_cast<double>(s.bw));
}

// The steady-state response at f of a configured filter of two channels: cos(w n) into
// channel 0 and sin(w n) into channel 1 give y0 + j y1 = H e^(j w n) once the start has died
// away, so H is read off the last samples.
Complex MeasuredResponse(CHcFtrIIRSpecAlgo& algorithm, long double f, long double fs, uint32_t nSamples,
                         uint32_t blocks)
{
    std::vector<double> in(2 * nSamples), out(2 * nSamples);
    const long double w = 2.0L * FtrAnalogReference::kPiL * f / fs;
    for (uint32_t b = 0; b < blocks; ++b)
    {
        for (uint32_t j = 0; j < nSamples; ++j)
        {
            const long double phase = w * (static_cast<long double>(b) * nSamples + j);
            in[j] = static_cast<double>(std::cos(phase));
            in[nSamples + j] = static_cast<double>(std::sin(phase));
        }
        EXPECT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    }
    Complex sum = 0.0L;
    const uint32_t averaged = 64;
    for (uint32_t j = nSamples - averaged; j < nSamples; ++j)
    {
        const long double n = static_cast<long double>(blocks - 1) * nSamples + j;
        sum += Complex(out[j], out[nSamples + j]) * std::polar(1.0L, -w * n);
    }
    return sum / static_cast<long double>(averaged);
}

// The slowest pole's radius: how long the start of a response takes to die away.
long double LargestPoleRadius(const CHcFtrDesignData& design)
{
    long double radius = 0.0L;
    for (size_t i = 0; i < design.m_poles.Length(); ++i)
    {
        const FtrComplex& p = design.m_poles[i];
        radius = std::max(radius, std::hypot(static_cast<long double>(p.re), static_cast<long double>(p.im)));
    }
    return radius;
}

// Every design and filter type at several orders, read at frequencies in the pass band, at
// the edges and in the stop band, against the prototype's closed form.
TEST(IIRSpecAlgorithm, SineResponsesFollowThePrototypes)
{
    struct Band
    {
        bool band;   // the band types, else low and high pass
        long double fc, bw, fs;
        std::vector<uint32_t> orders;
        std::vector<long double> frequencies;
    };
    const Band cases[] = {
        {false, 100.0L, 0.0L, 1000.0L, {1, 2, 5, 8, 13, 20}, {10.0L, 60.0L, 95.0L, 100.0L, 105.0L, 150.0L, 300.0L, 480.0L}},
        // Poles crowding towards z = 1.
        {false, 40.0L, 0.0L, 8000.0L, {1, 2, 5, 8}, {4.0L, 39.0L, 40.0L, 41.0L, 120.0L, 1000.0L, 3900.0L}},
        {true, 100.0L, 100.0L, 1000.0L, {1, 2, 3, 6, 10}, {20.0L, 90.0L, 100.0L, 140.0L, 200.0L, 210.0L, 400.0L}},
        {true, 200.0L, 50.0L, 1000.0L, {1, 2, 5, 10}, {50.0L, 190.0L, 200.0L, 225.0L, 250.0L, 260.0L, 450.0L}},
    };
    const long double ripples[] = {0.5L, 3.0L};
    const uint32_t nSamples = 1000;

    for (const Band& b : cases)
    {
        for (uint32_t design = 1; design <= 3; ++design)
        {
            for (uint32_t type = b.band ? 3 : 1; type <= (b.band ? 4u : 2u); ++type)
            {
                for (uint32_t order : b.orders)
                {
                    const DesignTarget wanted{design, type, order, b.fc, b.bw, ripples[order % 2], b.fs};
                    SCOPED_TRACE(Name(wanted));
                    HcFtrIIRSpecConfig record =
                        SpecRecord(design, type, order, static_cast<double>(b.fc), static_cast<double>(b.bw),
                                   static_cast<double>(wanted.ripple), static_cast<double>(b.fs), nSamples, 2);
                    CHcFtrIIRSpecAlgo algorithm;
                    ASSERT_EQ(algorithm.Configure(&record), S_OK);
                    const long double radius = LargestPoleRadius(algorithm.Design());
                    const uint32_t blocks = static_cast<uint32_t>(std::log(1e-14L) / std::log(radius) / nSamples) + 2;
                    for (long double f : b.frequencies)
                    {
                        SCOPED_TRACE(static_cast<double>(f));
                        ASSERT_EQ(algorithm.Reset(), S_OK);
                        const Complex expected = FtrAnalogReference::Response(wanted, f);
                        const Complex measured = MeasuredResponse(algorithm, f, b.fs, nSamples, blocks);
                        // Gain and phase together: a complex error of 1e-9 bounds both (at 0.1 of
                        // the rate the errors are about 1e-14, 2e-11 for a Bessel of order 20).
                        EXPECT_LT(std::abs(measured - expected), 1e-9L)
                            << "expected " << std::abs(expected) << " at " << std::arg(expected) << ", measured "
                            << std::abs(measured) << " at " << std::arg(measured);
                    }
                }
            }
        }
    }
}

class IIRSpecTest : public FilterObjectTest<CHcFtrIIRSpec>
{
protected:
    const CHcFtrIIRSpecAlgo& Algorithm() { return object->AlgorithmObject(); }
    std::vector<double> Rows()
    {
        const CFtrArray<double>& rows = Algorithm().Design().m_rows6;
        return std::vector<double>(rows.Data(), rows.Data() + rows.Length());
    }
    // The response of the running filter at f, measured as the algorithm tests do, against
    // the design target in the stored record.
    Complex ExpectedResponse(long double f)
    {
        const HcFtrIIRSpecConfig& r = Stored();
        return FtrAnalogReference::Response(
            DesignTarget{r.nDesign, r.nFilterType, r.nOrder, r.fCutoffFrequency, r.fBandwidth, r.fRipple, r.fSampleRate}, f);
    }
};

TEST_F(IIRSpecTest, TheDefaultsAreAFirstOrderButterworthLowPass)
{
    const HcFtrIIRSpecConfig& stored = Stored();
    EXPECT_EQ(stored.nDesign, 1u);
    EXPECT_EQ(stored.nFilterType, 1u);
    EXPECT_EQ(stored.nOrder, 1u);
    EXPECT_EQ(stored.fCutoffFrequency, 100.0);
    EXPECT_EQ(stored.fBandwidth, 100.0);
    EXPECT_EQ(stored.fRipple, 0.1);
    EXPECT_EQ(stored.fQuality, 0.0);
    EXPECT_EQ(stored.fSampleRate, 1000.0);
    EXPECT_EQ(stored.nSamples, 1u);
    EXPECT_EQ(stored.nChannels, 1u);
    EXPECT_EQ(stored.pInitialValues, nullptr);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);

    // No design yet: no count but 0 fits.
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 4), FTR_E_INIT_SIZE);
    EXPECT_TRUE(Algorithm().HasError());

    bool configured = false;
    ASSERT_EQ(ConfigureStored(), S_OK);
    ASSERT_EQ(filter->Configure(&stored, &configured), S_OK);
    EXPECT_TRUE(configured);
    EXPECT_TRUE(filter->IsReady());
    const std::vector<double> row = {0.24523727525278555, 0.24523727525278555, 0, 1, -0.5095254494944288, 0};
    ASSERT_EQ(Rows().size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(Rows()[i], row[i], 1e-16) << i;
    EXPECT_EQ(Algorithm().Cascade().SectionCount(), 1u);
    EXPECT_EQ(Algorithm().Cascade().Config().bReinit, 1);

    // Four history values for the one biquad, and only that.
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), FTR_E_INIT_SIZE);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 4), S_OK);
    EXPECT_EQ(Stored().nInitialValuesBytes, 32u);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 1), FTR_E_INIT_SIZE);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 4u);

    // The second order at the same corner.
    HcFtrIIRSpecConfig record = SpecRecord(1, 1, 2, 100.0, 100.0, 0.1, 1000.0);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    const std::vector<double> second = {0.0674552738890719, 0.1349105477781438, 0.0674552738890719,
                                        1, -1.1429805025399011, 0.41280159809618877};
    ASSERT_EQ(Rows().size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(Rows()[i], second[i], 1e-16) << i;
}

// Each check in its order, shown by pairs of faults where the first must answer.
TEST_F(IIRSpecTest, ConfigurationChecksInTheirOrder)
{
    auto with = [](auto change) {
        HcFtrIIRSpecConfig r = SpecRecord(1, 1, 2, 100.0, 100.0, 0.5, 1000.0);
        change(r);
        return r;
    };
    struct Case
    {
        const char* name;
        HcFtrIIRSpecConfig record;
        HRESULT answer;
    };
    const Case cases[] = {
        {"design 0, type 0", with([](auto& r) { r.nDesign = 0; r.nFilterType = 0; }), FTR_E_DESIGN},
        {"design 4", with([](auto& r) { r.nDesign = 4; }), FTR_E_DESIGN},
        {"type 5, channels 0", with([](auto& r) { r.nFilterType = 5; r.nChannels = 0; }), FTR_E_FILTER_TYPE},
        {"type 0", with([](auto& r) { r.nFilterType = 0; }), FTR_E_FILTER_TYPE},
        {"channels 101, samples 0", with([](auto& r) { r.nChannels = 101; r.nSamples = 0; }), FTR_E_CHANNELS},
        {"samples 0, rate 0", with([](auto& r) { r.nSamples = 0; r.fSampleRate = 0.0; }), FTR_E_SAMPLES},
        {"rate 0, cut-off 0", with([](auto& r) { r.fSampleRate = 0.0; r.fCutoffFrequency = 0.0; }), FTR_E_SAMPLE_RATE},
        {"rate -1", with([](auto& r) { r.fSampleRate = -1.0; }), FTR_E_SAMPLE_RATE},
        {"rate NaN", with([](auto& r) { r.fSampleRate = kNaN; }), FTR_E_SAMPLE_RATE},
        {"rate +inf", with([](auto& r) { r.fSampleRate = kInf; }), FTR_E_SAMPLE_RATE},
        {"rate -inf", with([](auto& r) { r.fSampleRate = -kInf; }), FTR_E_SAMPLE_RATE},
        {"cut-off 500 of 1000, order 0", with([](auto& r) { r.fCutoffFrequency = 500.0; r.nOrder = 0; }), FTR_E_CUTOFF},
        {"cut-off 0", with([](auto& r) { r.fCutoffFrequency = 0.0; }), FTR_E_CUTOFF},
        {"cut-off +inf", with([](auto& r) { r.fCutoffFrequency = kInf; }), FTR_E_CUTOFF},
        {"low pass order 21, ripple 0", with([](auto& r) { r.nOrder = 21; r.nDesign = 2; r.fRipple = 0.0; }), FTR_E_ORDER},
        {"low pass order 0", with([](auto& r) { r.nOrder = 0; }), FTR_E_ORDER},
        {"low pass order 11", with([](auto& r) { r.nOrder = 11; }), S_OK},
        {"high pass order 20", with([](auto& r) { r.nOrder = 20; r.nFilterType = 2; }), S_OK},
        {"low pass, bandwidth -1 unexamined", with([](auto& r) { r.fBandwidth = -1.0; }), S_OK},
        {"band pass order 11, bandwidth 0", with([](auto& r) { r.nFilterType = 3; r.nOrder = 11; r.fBandwidth = 0.0; }), FTR_E_ORDER},
        {"band stop order 0", with([](auto& r) { r.nFilterType = 4; r.nOrder = 0; }), FTR_E_ORDER},
        {"band pass order 10", with([](auto& r) { r.nFilterType = 3; r.nOrder = 10; }), S_OK},
        {"band pass bandwidth 0, ripple 0", with([](auto& r) { r.nFilterType = 3; r.fBandwidth = 0.0; r.nDesign = 2; r.fRipple = 0.0; }), FTR_E_BANDWIDTH},
        {"band stop bandwidth 400 from 100 of 1000", with([](auto& r) { r.nFilterType = 4; r.fBandwidth = 400.0; }), FTR_E_BANDWIDTH},
        {"band stop bandwidth 399", with([](auto& r) { r.nFilterType = 4; r.fBandwidth = 399.0; }), S_OK},
        {"band pass bandwidth +inf", with([](auto& r) { r.nFilterType = 3; r.fBandwidth = kInf; }), FTR_E_BANDWIDTH},
        {"Chebyshev ripple 0", with([](auto& r) { r.nDesign = 2; r.fRipple = 0.0; }), FTR_E_RIPPLE},
        {"Chebyshev ripple -1", with([](auto& r) { r.nDesign = 2; r.fRipple = -1.0; }), FTR_E_RIPPLE},
        {"Butterworth ripple 0 unexamined", with([](auto& r) { r.fRipple = 0.0; }), S_OK},
        {"Bessel ripple -1 unexamined", with([](auto& r) { r.nDesign = 3; r.fRipple = -1.0; }), S_OK},
        // A NaN passes the plain checks; the design's poles refuse it.
        {"cut-off NaN", with([](auto& r) { r.fCutoffFrequency = kNaN; }), FTR_E_DESIGN_FAILED},
        {"Bessel cut-off NaN", with([](auto& r) { r.nDesign = 3; r.fCutoffFrequency = kNaN; }), FTR_E_DESIGN_FAILED},
        {"band pass bandwidth NaN", with([](auto& r) { r.nFilterType = 3; r.fBandwidth = kNaN; }), FTR_E_DESIGN_FAILED},
        {"Chebyshev ripple NaN", with([](auto& r) { r.nDesign = 2; r.fRipple = kNaN; }), FTR_E_DESIGN_FAILED},
        {"Chebyshev ripple +inf", with([](auto& r) { r.nDesign = 2; r.fRipple = kInf; }), FTR_E_DESIGN_FAILED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool configured = HcFailed(c.answer);
        EXPECT_EQ(filter->Configure(&c.record, &configured), c.answer);
        EXPECT_EQ(configured, HcSucceeded(c.answer));
        EXPECT_EQ(Algorithm().IsReady(), HcSucceeded(c.answer));
        EXPECT_EQ(Algorithm().HasError(), HcFailed(c.answer));
        EXPECT_EQ(Algorithm().LastCode(), c.answer);
        const HcFtrIIRSpecConfig& r = c.record;
        const HRESULT checked = CHcFtrIIRSpecAlgo::CheckParameters(
            r.nDesign, r.nFilterType, r.nOrder, r.fSampleRate, r.fCutoffFrequency, r.fBandwidth, r.fRipple, r.nSamples,
            r.nChannels);
        EXPECT_EQ(checked, c.answer == FTR_E_DESIGN_FAILED ? S_OK : c.answer);
        // Kept all the same: the parameters read the rejected values back.
        EXPECT_EQ(Stored().nOrder, r.nOrder);
    }

    // The cascade's own refusals set only the last code; a null record only that too.
    HcFtrIIRSpecConfig record = with([](auto&) {});
    const double values[3] = {};
    record.pInitialValues = values;
    record.nInitialValuesBytes = 24;
    EXPECT_EQ(filter->Configure(&record, nullptr), FTR_E_SOS_INIT_SIZE);
    EXPECT_FALSE(Algorithm().HasError());
    EXPECT_EQ(Algorithm().LastCode(), FTR_E_SOS_INIT_SIZE);
    CHcFtrIIRSpecAlgo algorithm;
    ExpectNullRecordRefused(algorithm);
    EXPECT_EQ(algorithm.LastCode(), FTR_E_NO_CONFIG);
    EXPECT_EQ(filter->Configure(nullptr, nullptr), FTR_E_NO_CONFIG);
}

// The cascade's forms of initial values, the number of biquads the design's: none, one
// value for every section's steady state, four per biquad, or four per biquad and channel.
TEST_F(IIRSpecTest, InitialValuesOfADirectConfiguration)
{
    // A Butterworth low pass has unit gain at DC in every section: one value v starts the
    // whole cascade in the steady state of v.
    const double v = 2.5;
    HcFtrIIRSpecConfig record = SpecRecord(1, 1, 5, 100.0, 0.0, 0.0, 1000.0, 16, 2);
    record.pInitialValues = &v;
    record.nInitialValuesBytes = 8;
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(Algorithm().BiquadCount(), 3u);
    std::vector<double> in(32, v), out(32);
    ASSERT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    for (double y : out)
        EXPECT_NEAR(y, v, 1e-14);

    // A band pass of order 3: three biquads, 12 values, or 24 for two channels.
    std::vector<double> values(24, 0.0);
    record = SpecRecord(2, 3, 3, 100.0, 50.0, 1.0, 1000.0, 4, 2);
    record.pInitialValues = values.data();
    const struct
    {
        uint32_t bytes;
        HRESULT answer;
    } forms[] = {{8, S_OK}, {96, S_OK}, {192, S_OK}, {16, FTR_E_SOS_INIT_SIZE}, {32, FTR_E_SOS_INIT_SIZE},
                 {128, FTR_E_SOS_INIT_SIZE}};
    for (const auto& form : forms)
    {
        SCOPED_TRACE(form.bytes);
        record.nInitialValuesBytes = form.bytes;
        EXPECT_EQ(filter->Configure(&record, nullptr), form.answer);
    }
    record.pInitialValues = nullptr;
    record.nInitialValuesBytes = 0;
    EXPECT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(Algorithm().Cascade().SectionCount(), 3u);
}

TEST_F(IIRSpecTest, TheSecondInterface)
{
    IHcFtrIIRSpec* primary = filter;
    void* ex = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IHcFtrIIRSpecEx, &ex), S_OK);
    IHcFtrIIRSpecEx* extra = static_cast<IHcFtrIIRSpecEx*>(ex);
    // The second table follows the filter interface's.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(extra) - reinterpret_cast<uintptr_t>(primary), sizeof(void*));
    int anything = 0;
    EXPECT_EQ(extra->Reserved0(&anything), E_NOTIMPL);
    EXPECT_EQ(extra->Reserved1(nullptr), E_NOTIMPL);
    EXPECT_EQ(extra->Reserved2(&anything), E_NOTIMPL);
    EXPECT_EQ(extra->Reserved3(nullptr), E_NOTIMPL);

    // From every interface of the object: the same pointer and one more reference.
    void* other = nullptr;
    IHcUnknown* interfaces[] = {Obj(), static_cast<IHcDataAreaAccess*>(object), static_cast<IHcParameterAccess*>(object),
                                static_cast<IHcCycleHandler*>(object), static_cast<IHcLastEvent*>(object), primary, extra};
    for (IHcUnknown* from : interfaces)
    {
        ASSERT_EQ(from->QueryInterface(IID_IHcFtrIIRSpecEx, &other), S_OK);
        EXPECT_EQ(other, ex);
        ASSERT_EQ(from->QueryInterface(IID_IHcFtrIIRSpec, &other), S_OK);
        EXPECT_EQ(other, static_cast<void*>(primary));
    }
    EXPECT_EQ(extra->AddRef(), 2u + 2 * 7 + 1);
    EXPECT_EQ(extra->QueryInterface(kNotOffered, &other), HC_E_NRP_QUERY_INTERFACE);
    for (int i = 0; i < 2 * 7 + 2; ++i)
        extra->Release();
    EXPECT_EQ(extra->AddRef(), 2u);
    extra->Release();
}

// The rows of the latest design against the analog reference of the stored design target.
#define EXPECT_DESIGN_FOLLOWS_STORED(...)                                                             \
    for (long double f : {__VA_ARGS__})                                                               \
    {                                                                                                 \
        SCOPED_TRACE(static_cast<double>(f));                                                         \
        const Complex rows = DesignTest::RowsResponse(Algorithm().Design(), f, Stored().fSampleRate); \
        EXPECT_LT(std::abs(rows - ExpectedResponse(f)), 1e-12L);                                      \
    }

// Parameters the template's pattern does not cover in every state.
TEST_F(IIRSpecTest, ParameterWritesInInit)
{
    // Stored without a check or a configuration.
    EXPECT_EQ(Set<uint32_t>(PID_FilterOrder, 30), S_OK);
    EXPECT_EQ(Set(PID_Frequency, 600.0), S_OK);
    EXPECT_EQ(Set(PID_SampleRate, 0.0), S_OK);
    EXPECT_EQ(Set(PID_Bandwidth, -5.0), S_OK);
    EXPECT_EQ(Stored().nOrder, 30u);
    EXPECT_EQ(Stored().fCutoffFrequency, 600.0);
    EXPECT_EQ(Stored().fSampleRate, 0.0);
    EXPECT_EQ(Stored().fBandwidth, -5.0);
    EXPECT_FALSE(Algorithm().IsReady());
    EXPECT_EQ(Algorithm().LastCode(), S_OK);
    // The others follow their rules here too.
    EXPECT_EQ(Set<uint32_t>(PID_Design, 0), FTR_E_DESIGN);
    EXPECT_EQ(Set(PID_Ripple, 2.0), S_OK);
    EXPECT_EQ(Stored().fRipple, 0.1);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_FilterOrder, 8, &Stored().fRipple, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_Frequency, 4, &Stored().nOrder, 0), HC_E_NRP_SIZE);

    EXPECT_EQ(Set(PID_SampleRate, 1000.0), S_OK);
    EXPECT_EQ(Set(PID_Frequency, 100.0), S_OK);
    EXPECT_EQ(ConfigureStored(), FTR_E_ORDER);
    // Out of INIT the order is checked.
    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_FilterOrder, 31), FTR_E_ORDER);
    EXPECT_EQ(Stored().nOrder, 30u);
    EXPECT_EQ(Set<uint32_t>(PID_FilterOrder, 3), S_OK);
    EXPECT_TRUE(Algorithm().IsReady());
    EXPECT_EQ(Algorithm().BiquadCount(), 2u);
}

TEST_F(IIRSpecTest, ParameterWritesOutOfInit)
{
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    ASSERT_EQ(ConfigureStored(), S_OK);
    struct Write
    {
        uint32_t pid;
        double value;   // of a u32 parameter: its integer value
        HRESULT answer;
        bool reconfigures;
    };
    const Write writes[] = {
        {PID_Ripple, 1.0, S_OK, false},        // not a Chebyshev: ignored
        {PID_Bandwidth, 50.0, S_OK, false},    // a low pass: ignored
        {PID_Quality, kNaN, S_OK, false},      // stored, never used
        {PID_Quality, 7.0, S_OK, false},
        {PID_Design, 4, FTR_E_DESIGN, false},
        {PID_Design, 1, S_OK, false},          // equal
        {PID_Design, 2, S_OK, true},
        {PID_Ripple, 0.0, FTR_E_RIPPLE, false},
        {PID_Ripple, 1.0, S_OK, true},
        {PID_Ripple, 1.0, S_OK, false},
        {PID_Frequency, 500.0, FTR_E_CUTOFF, false},
        {PID_Frequency, 200.0, S_OK, true},
        {PID_SampleRate, kNaN, FTR_E_SAMPLE_RATE, false},
        {PID_SampleRate, kInf, FTR_E_SAMPLE_RATE, false},
        {PID_SampleRate, 0.0, FTR_E_SAMPLE_RATE, false},
        {PID_SampleRate, 300.0, FTR_E_CUTOFF, false},
        {PID_SampleRate, 2000.0, S_OK, true},
        {PID_FilterOrder, 21, FTR_E_ORDER, false},
        {PID_FilterOrder, 0, FTR_E_ORDER, false},
        {PID_FilterOrder, 4, S_OK, true},
        {PID_FilterOrder, 4, S_OK, false},
    };
    for (const Write& w : writes)
    {
        SCOPED_TRACE(testing::Message() << std::hex << w.pid << " " << w.value);
        const HcFtrIIRSpecConfig before = Stored();
        const uint64_t allocations = AllocationCalls();
        const bool isDouble = w.pid != PID_Design && w.pid != PID_FilterOrder;
        const HRESULT answer = isDouble ? Set(w.pid, w.value) : Set<uint32_t>(w.pid, static_cast<uint32_t>(w.value));
        EXPECT_EQ(answer, w.answer);
        // Every configuration designs anew, and designing allocates.
        EXPECT_EQ(AllocationCalls() != allocations, w.reconfigures);
        if (!w.reconfigures && w.pid != PID_Quality)
        {
            EXPECT_EQ(std::memcmp(&before, &Stored(), sizeof before), 0);
        }
        EXPECT_TRUE(filter->IsReady());
    }
    EXPECT_EQ(Get<double>(PID_Quality), 7.0);
    EXPECT_EQ(Get<double>(PID_Ripple), 1.0);
    EXPECT_EQ(Algorithm().Config().nDesign, 2u);
    EXPECT_EQ(Algorithm().Config().nOrder, 4u);
    EXPECT_DESIGN_FOLLOWS_STORED(10.0L, 200.0L, 250.0L, 900.0L);

    // A band type takes a bandwidth.
    EXPECT_EQ(Set<uint32_t>(PID_FilterType, 4), S_OK);
    EXPECT_EQ(Set(PID_Bandwidth, 800.0), FTR_E_BANDWIDTH);
    EXPECT_EQ(Set(PID_Bandwidth, 50.0), S_OK);
    EXPECT_EQ(Algorithm().Config().fBandwidth, 50.0);
    EXPECT_DESIGN_FOLLOWS_STORED(10.0L, 200.0L, 225.0L, 250.0L, 900.0L);
}

TEST(IIRSpecBandwidth, ReductionBelowTheNyquistLimit)
{
    struct Case
    {
        double fc, fs, bw;
        bool ends;
        double reduced;
    };
    const Case cases[] = {
        {400.0, 1000.0, 100.0, true, 10.0},
        {100.0, 1000.0, 400.0, true, 40.0},
        {100.0, 1000.0, 399.0, true, 399.0},
        {100.0, 1000.0, -1e308, true, -1e308},
        {100.0, 1000.0, kNaN, true, kNaN},
        {kNaN, 1000.0, 1e9, true, 1e9},
        {100.0, kNaN, 1e9, true, 1e9},
        {600.0, 1000.0, 1.0, false, 1.0},   // the cut-off alone is past the limit
        {500.0, 1000.0, 0.0, false, 0.0},
        {100.0, 0.0, 1.0, false, 1.0},
        {100.0, -1000.0, 1.0, false, 1.0},
        {100.0, 1000.0, kInf, false, kInf},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fc << " " << c.fs << " " << c.bw);
        double bw = c.bw;
        EXPECT_EQ(HcFtrReduceBandwidth(c.fc, c.fs, bw), c.ends);
        if (std::isnan(c.reduced))
        {
            EXPECT_TRUE(std::isnan(bw));
        }
        else if (bw != c.reduced)
        {
            EXPECT_NEAR(bw, c.reduced, 1e-13 * std::fabs(c.reduced));
        }
    }
    // The largest bandwidth comes down by 306 divisions.
    double bw = 1e308;
    EXPECT_TRUE(HcFtrReduceBandwidth(100.0, 1000.0, bw));
    EXPECT_GT(bw, 0.0);
    EXPECT_LT(bw, 400.0);
    EXPECT_NEAR(bw, 100.0, 1e-10);
}

// A new filter type first brings the bandwidth below the Nyquist limit by divisions by 10,
// stored whatever follows; one that no division can bring there is refused at once.
TEST_F(IIRSpecTest, FilterTypeWrites)
{
    // Written in INIT, where nothing is checked.
    auto enterWith = [&](double bandwidth, uint32_t order) {
        ASSERT_EQ(Go(OBJSTATE_INIT), S_OK);
        ASSERT_EQ(Set(PID_Frequency, 400.0), S_OK);
        ASSERT_EQ(Set(PID_Bandwidth, bandwidth), S_OK);
        ASSERT_EQ(Set<uint32_t>(PID_FilterOrder, order), S_OK);
        ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    };
    // Refused for the type or the order: the type stays, the reduction is kept.
    enterWith(100.0, 2);
    EXPECT_EQ(Set<uint32_t>(PID_FilterType, 5), FTR_E_FILTER_TYPE);
    EXPECT_EQ(Stored().nFilterType, 1u);
    EXPECT_EQ(Stored().fBandwidth, 10.0);
    enterWith(1000.0, 11);
    EXPECT_EQ(Set<uint32_t>(PID_FilterType, 4), FTR_E_ORDER);
    EXPECT_EQ(Stored().nFilterType, 1u);
    EXPECT_EQ(Stored().fBandwidth, 10.0);

    // 400 Hz and 100 Hz of 1000: the band becomes 400 to 410 Hz.
    enterWith(100.0, 2);
    EXPECT_EQ(Set<uint32_t>(PID_FilterType, 3), S_OK);
    EXPECT_EQ(Stored().nFilterType, 3u);
    EXPECT_EQ(Stored().fBandwidth, 10.0);
    EXPECT_TRUE(Algorithm().IsReady());
    EXPECT_EQ(Algorithm().BiquadCount(), 2u);
    EXPECT_DESIGN_FOLLOWS_STORED(300.0L, 399.0L, 400.0L, 405.0L, 410.0L, 420.0L);
    EXPECT_NEAR(static_cast<double>(std::abs(ExpectedResponse(400.0L))), std::sqrt(0.5), 1e-12);

    // No division brings these below the limit: refused at once, nothing stored.
    struct Stuck
    {
        const char* name;
        uint32_t pid;
        double value;
        uint32_t type;
        HRESULT answer;
    };
    const Stuck stuck[] = {
        {"rate 0", PID_SampleRate, 0.0, 4, FTR_E_BANDWIDTH},
        {"rate 0, low pass", PID_SampleRate, 0.0, 1, FTR_E_BANDWIDTH},
        {"cut-off 600 of 1000", PID_Frequency, 600.0, 2, FTR_E_BANDWIDTH},
        {"bandwidth +inf", PID_Bandwidth, kInf, 4, FTR_E_BANDWIDTH},
        // A NaN ends the reduction at once, and the check answers.
        {"rate NaN", PID_SampleRate, kNaN, 4, FTR_E_SAMPLE_RATE},
        {"bandwidth 1e308 from 100", PID_Bandwidth, 1e308, 4, S_OK},
    };
    for (const Stuck& c : stuck)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Go(OBJSTATE_INIT), S_OK);
        ASSERT_EQ(Set(PID_SampleRate, 1000.0), S_OK);
        ASSERT_EQ(Set(PID_Frequency, 100.0), S_OK);
        ASSERT_EQ(Set(PID_Bandwidth, 100.0), S_OK);
        ASSERT_EQ(Set(c.pid, c.value), S_OK);
        ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
        ASSERT_EQ(Set<uint32_t>(PID_FilterType, 3), S_OK);
        const HcFtrIIRSpecConfig before = Stored();
        EXPECT_EQ(Set<uint32_t>(PID_FilterType, c.type), c.answer);
        if (HcFailed(c.answer))
        {
            EXPECT_EQ(Stored().nFilterType, 3u);
            EXPECT_EQ(std::memcmp(&before, &Stored(), sizeof before), 0);
        }
        else
        {
            EXPECT_EQ(Stored().nFilterType, c.type);
            EXPECT_GT(Stored().fBandwidth, 0.0);
            EXPECT_LT(Stored().fBandwidth, 400.0);
            EXPECT_TRUE(Algorithm().IsReady());
        }
    }
}

// Only the filter type and the order retry a refused configuration, with one initial value.
TEST_F(IIRSpecTest, ARefusedReconfigurationIsRetriedForTheTypeAndTheOrder)
{
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_FilterOrder, 4), S_OK);
    auto useEightValues = [&] {
        ASSERT_EQ(Algorithm().BiquadCount(), 2u);
        ASSERT_EQ(Set<uint32_t>(PID_InitialValueCount, 8), S_OK);
        ASSERT_EQ(SetValues(PID_InitialValues, std::vector<double>(8, 0.5)), S_OK);
        ASSERT_TRUE(Algorithm().IsReady());
    };
    useEightValues();
    // Three biquads do not take eight values: the retry goes on with one, 0.0.
    EXPECT_EQ(Set<uint32_t>(PID_FilterOrder, 6), S_OK);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(Stored().nInitialValuesBytes, 8u);
    EXPECT_EQ(GetValues(PID_InitialValues, 1)[0], 0.0);
    EXPECT_TRUE(Algorithm().IsReady());
    EXPECT_EQ(Algorithm().BiquadCount(), 3u);

    ASSERT_EQ(Set<uint32_t>(PID_FilterOrder, 4), S_OK);
    useEightValues();
    EXPECT_EQ(Set<uint32_t>(PID_FilterType, 2), S_OK);   // two biquads again
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 8u);
    EXPECT_EQ(Set<uint32_t>(PID_FilterType, 3), S_OK);   // four
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_TRUE(Algorithm().IsReady());

    // The design keeps a refused design; the number of values is judged against it, and the
    // cascade runs on with the last accepted one.
    ASSERT_EQ(Set<uint32_t>(PID_FilterType, 1), S_OK);
    useEightValues();
    EXPECT_EQ(Set(PID_Frequency, kNaN), FTR_E_DESIGN_FAILED);
    EXPECT_TRUE(std::isnan(Stored().fCutoffFrequency));
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 8u);   // no retry
    EXPECT_FALSE(filter->IsReady());
    EXPECT_TRUE(Algorithm().HasError());
    EXPECT_EQ(Set<uint32_t>(PID_FilterOrder, 6), FTR_E_DESIGN_FAILED);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(Algorithm().BiquadCount(), 3u);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 12), S_OK);
    EXPECT_EQ(Algorithm().Cascade().SectionCount(), 2u);
}

// Set up by parameters, driven to OP and run over the data areas: a cosine comes out with
// the prototype's gain and phase.
TEST_F(IIRSpecTest, SineResponseOfTheCyclicPath)
{
    ASSERT_EQ(Set<uint32_t>(PID_Design, 2), S_OK);
    ASSERT_EQ(Set(PID_Ripple, 1.0), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_FilterType, 3), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_FilterOrder, 2), S_OK);
    ASSERT_EQ(Set(PID_Bandwidth, 80.0), S_OK);
    const uint32_t nSamples = 50;
    HcPlatform::CRtCycleCaller& caller = RunCyclically(nSamples);
    ASSERT_TRUE(filter->IsReady());
    const long double f = 150.0L;
    const Complex h = ExpectedResponse(f);
    const long double w = 2.0L * FtrAnalogReference::kPiL * f / 1000.0L;
    std::vector<double> in(nSamples);
    for (uint32_t cycle = 0; cycle < 40; ++cycle)
    {
        for (uint32_t j = 0; j < nSamples; ++j)
            in[j] = static_cast<double>(std::cos(w * (cycle * nSamples + j)));
        ASSERT_EQ(SetArea(DataAreaInputs, 0, in.data(), Bytes(in)), S_OK);
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        if (cycle < 20)
            continue;
        const std::vector<double> out = Area<double>(DataAreaOutputs, nSamples);
        for (uint32_t j = 0; j < nSamples; ++j)
        {
            const long double expected = std::real(h * std::polar(1.0L, w * (cycle * nSamples + j)));
            ASSERT_NEAR(out[j], static_cast<double>(expected), 1e-12) << cycle << " " << j;
        }
    }
    EXPECT_EQ(filter->Call(in.data(), Bytes(in), in.data(), Bytes(in)), FTR_E_ATTACHED);
}

// On the way to OP the stored record is pointed at the object's initial values: a
// Butterworth low pass (unit DC gain in every section) starts in the steady state of v.
TEST_F(IIRSpecTest, TheCyclicPathStartsFromTheObjectsInitialValues)
{
    ASSERT_EQ(Go(OBJSTATE_PREOP), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_FilterOrder, 3), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_InitialValueCount, 8), S_OK);
    const double v = -3.0;
    ASSERT_EQ(SetValues(PID_InitialValues, std::vector<double>(8, v)), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(16);
    const std::vector<double> constant(16, v);
    ASSERT_EQ(SetArea(DataAreaInputs, 0, constant.data(), Bytes(constant)), S_OK);
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        for (double y : Area<double>(DataAreaOutputs, 16))
            EXPECT_NEAR(y, v, 1e-14);
    }
}

// Designing allocates; filtering does not.
TEST_F(IIRSpecTest, CallAndCycleUpdateAllocateNothing)
{
    HcFtrIIRSpecConfig record = SpecRecord(3, 4, 10, 100.0, 100.0, 0.0, 1000.0, 64, 3);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    ExpectFilteringAllocatesNothing(3 * 64, 32);
}
}  // namespace
