// The images the end-to-end tests run against: every case runs once on each row.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "HcRunTool.h"

namespace HcRunTest
{

struct CImageRow
{
    const char* label;      // the row's name in the test's name
    const char* path;       // the built image
    const char* imageName;  // the name the module finds its own image under
};

inline void PrintTo(const CImageRow& row, std::ostream* out) { *out << row.label; }

const CImageRow kImages[] = {
    {"RuntimeOs", HC_IMAGE_PATH, "HcFilter.hmx"},
    {"Ce", HC_CE_IMAGE_PATH, "HcFilterW32.dll"},
    {"Kernel", HC_KERNEL_IMAGE_PATH, "HcFilter.sys"},
};

inline std::string ImageLabel(const testing::TestParamInfo<CImageRow>& info) { return info.param.label; }

// One session on the row's image, which must end with the runtime's books balanced.
class CImageSessionTest : public testing::TestWithParam<CImageRow>
{
protected:
    HcPlatform::CSimRuntime runtime;
    HcRun::CImageSession session{runtime};

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(session.Open(GetParam().path, error)) << error;
    }
    void TearDown() override
    {
        session.Close();
        EXPECT_TRUE(runtime.IsBalanced());
    }

    // One initial value, 3, given by parameter after the class's settings: directly and
    // cyclically the class starts in the steady state of a constant 3, every output 3 gain.
    void ExpectSteadyFromOneInitialValue(const char* className, const std::vector<std::string>& sets, double gain)
    {
        HcRun::CSignal input;
        for (int n = 0; n < 10; ++n)
            input.rows.push_back({3.0});
        for (bool cyclic : {false, true})
        {
            SCOPED_TRACE(cyclic ? "cyclic" : "direct");
            HcRun::CRunOptions options;
            options.className = className;
            options.cyclic = cyclic;
            options.sets = sets;
            options.sets.insert(options.sets.end(), {"InitialValueCount=1", "InitialValues=3"});
            HcRun::CSignal output;
            std::string error;
            ASSERT_TRUE(HcRun::RunFilter(session, options, input, output, error)) << error;
            for (const std::vector<double>& row : output.rows)
                EXPECT_NEAR(row[0], 3.0 * gain, 1e-12);
        }
    }

    // The line of a run that must be refused, naming what failed.
    std::string Refusal(const HcRun::CRunOptions& options, const HcRun::CSignal& input)
    {
        HcRun::CSignal output;
        std::string error;
        EXPECT_FALSE(HcRun::RunFilter(session, options, input, output, error));
        return error;
    }
    // The same for a class with these settings, run directly or cyclically.
    std::string Refusal(const char* className, const std::vector<std::string>& sets, bool cyclic,
                        const HcRun::CSignal& input)
    {
        HcRun::CRunOptions options;
        options.className = className;
        options.sets = sets;
        options.cyclic = cyclic;
        return Refusal(options, input);
    }
};

// A signal of samples rows of channels values under the header, value(n, c, u) with u in
// [0, 1) drawn from a generator started at seed, row after row.
template <class Value>
HcRun::CSignal GeneratedSignal(size_t samples, size_t channels, const char* header, uint32_t seed, Value value)
{
    HcRun::CSignal signal;
    signal.header = header;
    uint32_t state = seed;
    for (size_t n = 0; n < samples; ++n)
    {
        std::vector<double> row;
        for (size_t c = 0; c < channels; ++c)
        {
            state = state * 1664525u + 1013904223u;
            row.push_back(value(n, c, (state >> 8) / 16777216.0));
        }
        signal.rows.push_back(row);
    }
    return signal;
}

// A step at sample 20, channel c to 1 + c, with noise of +-0.1.
inline HcRun::CSignal NoisyStep(size_t samples, size_t channels)
{
    return GeneratedSignal(samples, channels, channels == 1 ? "input" : "a,b", 7, [](size_t n, size_t c, double u) {
        return (n >= 20 ? 1.0 + static_cast<double>(c) : 0.0) + u * 0.2 - 0.1;
    });
}

// A chain of first-order lags, each K_i / (1 + sT_i) by the bilinear transform prewarped at
// its corner, y = c (x + x') + rho y' with t = tan(1 / (2 fs T)), c = t / (1 + t),
// rho = (1 - t) / (1 + t), the gains multiplying to K; in long double.
inline std::vector<double> ReferenceLags(const std::vector<double>& x, double gain,
                                         const std::vector<double>& timeConstants, double sampleRate)
{
    const size_t n = timeConstants.size();
    const long double stageGain = std::pow(static_cast<long double>(gain), 1.0L / n);
    std::vector<long double> previousIn(n, 0.0L), previousOut(n, 0.0L);
    std::vector<double> y;
    for (double sample : x)
    {
        long double v = sample;
        for (size_t k = 0; k < n; ++k)
        {
            long double t = std::tan(1.0L / (2.0L * sampleRate * timeConstants[k]));
            long double out = stageGain * t / (1 + t) * (v + previousIn[k]) + (1 - t) / (1 + t) * previousOut[k];
            previousIn[k] = v;
            previousOut[k] = out;
            v = out;
        }
        y.push_back(static_cast<double>(v));
    }
    return y;
}

inline std::vector<double> Column(const HcRun::CSignal& signal, size_t channel)
{
    std::vector<double> values;
    for (const std::vector<double>& row : signal.rows)
        values.push_back(row[channel]);
    return values;
}

}  // namespace HcRunTest
