// The images the end-to-end tests run against: every case runs once on each row.
#pragma once

#include <gtest/gtest.h>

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
};

// A step at sample 20, channel c to 1 + c, with noise of +-0.1.
inline HcRun::CSignal NoisyStep(size_t samples, size_t channels)
{
    HcRun::CSignal signal;
    signal.header = channels == 1 ? "input" : "a,b";
    uint32_t state = 7;
    for (size_t n = 0; n < samples; ++n)
    {
        std::vector<double> row;
        for (size_t c = 0; c < channels; ++c)
        {
            state = state * 1664525u + 1013904223u;
            row.push_back((n >= 20 ? 1.0 + static_cast<double>(c) : 0.0) + (state >> 8) / 16777216.0 * 0.2 - 0.1);
        }
        signal.rows.push_back(row);
    }
    return signal;
}

inline std::vector<double> Column(const HcRun::CSignal& signal, size_t channel)
{
    std::vector<double> values;
    for (const std::vector<double>& row : signal.rows)
        values.push_back(row[channel]);
    return values;
}

}  // namespace HcRunTest
