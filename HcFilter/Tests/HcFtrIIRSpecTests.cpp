#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "HcFilter/HcFtrIIRSpec.h"
#include "HcFilter/Iir/HcFtrIIRDesign.h"
#include "HcFilter/Tests/HcFtrAnalogReference.h"
#include "HcFilter/Tests/HcFtrTestSupport.h"

using namespace FtrClassTest;
using FtrAnalogReference::Complex;
using FtrAnalogReference::Specification;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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

std::string Name(const Specification& s)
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
                    const Specification spec{design, type, order, b.fc, b.bw, ripples[order % 2], b.fs};
                    SCOPED_TRACE(Name(spec));
                    HcFtrIIRSpecConfig record =
                        SpecRecord(design, type, order, static_cast<double>(b.fc), static_cast<double>(b.bw),
                                   static_cast<double>(spec.ripple), static_cast<double>(b.fs), nSamples, 2);
                    CHcFtrIIRSpecAlgo algorithm;
                    ASSERT_EQ(algorithm.Configure(&record), S_OK);
                    const long double radius = LargestPoleRadius(algorithm.Design());
                    const uint32_t blocks = static_cast<uint32_t>(std::log(1e-14L) / std::log(radius) / nSamples) + 2;
                    for (long double f : b.frequencies)
                    {
                        SCOPED_TRACE(static_cast<double>(f));
                        ASSERT_EQ(algorithm.Reset(), S_OK);
                        const Complex expected = FtrAnalogReference::Response(spec, f);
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
}  // namespace
