// The images the end-to-end tests run against: every case runs once on each row.
#pragma once

#include <gtest/gtest.h>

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

inline std::vector<double> Column(const HcRun::CSignal& signal, size_t channel)
{
    std::vector<double> values;
    for (const std::vector<double>& row : signal.rows)
        values.push_back(row[channel]);
    return values;
}

}  // namespace HcRunTest
