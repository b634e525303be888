// Which path x86-64 takes: the widest the processor has, its system enables and the host keeps.
#include <gtest/gtest.h>

#include "HcFpPrimitives.h"
#include "HcFtrIirPaths.h"
#include "HcFtrIirPathsX86.h"
#include "HcOs.h"

TEST(IirPaths, TheWidestPathIsWhatTheProcessorHasAndTheHostKeeps)
{
    // The scalar and SSE2 paths run on every x86-64 processor.
    EXPECT_EQ(HcFtrIirPathFor(0), HcFtrIirPath::Sse2);
    EXPECT_EQ(HcFtrIirPathFor(HC_OS_FP_STATE_AVX), HcFtrIirPath::Avx2);
    EXPECT_EQ(HcFtrIirPathFor(HC_OS_FP_STATE_AVX | HC_OS_FP_STATE_AVX512), HcFtrIirPath::Avx512);
    // The AVX-512 kernels need AVX2 for their narrower lanes.
    EXPECT_EQ(HcFtrIirPathFor(HC_OS_FP_STATE_AVX512), HcFtrIirPath::Sse2);

    // This test binary is a Linux process, which keeps every register set it enables.
    EXPECT_EQ(OsFpuSavedState(), HC_OS_FP_STATE_AVX | HC_OS_FP_STATE_AVX512);
    EXPECT_EQ(HcFtrIirWidestPath(), HcFtrIirPathFor(HcFpProcessorVectorState()));
    EXPECT_EQ(HcFtrIirActivePath(), HcFtrIirWidestPath());

    const size_t widest = static_cast<size_t>(HcFtrIirWidestPath());
    for (size_t p = 0; p < HC_FTR_IIR_PATH_COUNT; ++p)
    {
        EXPECT_EQ(HcFtrIirChoosePath(static_cast<HcFtrIirPath>(p)), p <= widest) << p;
        EXPECT_EQ(HcFtrIirActivePath(), static_cast<HcFtrIirPath>(p <= widest ? p : widest)) << p;
    }
    EXPECT_EQ(HcFtrIirActivePath(), HcFtrIirWidestPath());
}
