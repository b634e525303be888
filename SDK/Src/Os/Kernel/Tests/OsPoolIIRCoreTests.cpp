// The IIR core on the kernel layer's own pool, while no runtime allocator is bound.
#include <gtest/gtest.h>

#include <cstdint>

#include "HcFtrIIRCore.h"
#include "HcNtKernelControl.h"
#include "IirTestSupport.h"
#include "OsMem.h"

using namespace HcIirTest;

namespace
{
// Third order with a0 other than 1, stable.
const Values kB3 = {0.375, -0.25, 0.625, 0.125};
const Values kA3 = {1.5, -1.25, 0.75, -0.1875};
}  // namespace

TEST(IIRCoreKernelPool, RunsOnTheOwnPoolWhileNoRuntimeAllocatorIsBound)
{
    ASSERT_EQ(RuntimeAllocator, nullptr);
    const size_t before = HcPlatform::Kernel::LivePoolBlocksWithTag(OS_POOL_TAG);
    const Values signal = NoiseSignal(12, 18);
    {
        CHcFtrIIRCore core;
        HcFtrIIRCoeffConfig record = Record(kB3, kA3, 3, 2);
        ASSERT_EQ(core.Configure(&record), S_OK);
        EXPECT_EQ(HcPlatform::Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), before + 4);
        Channels outputs = RunBlocks(core, Channels{signal, Values(12, 0.0)}, 3);
        EXPECT_EQ(outputs[0], ReferenceFilter(kB3, kA3, signal));
        EXPECT_EQ(outputs[1], Values(12, 0.0));

        HcPlatform::Kernel::FailNthPoolAllocation(2);
        HcFtrIIRCoeffConfig reinit = Record(kB3, kA3, 3, 2, nullptr, 1);
        EXPECT_EQ(core.Configure(&reinit), FTR_E_ARRAY_GROWTH);
        EXPECT_EQ(HcPlatform::Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), before + 1);
    }
    EXPECT_EQ(HcPlatform::Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), before);
}

TEST(IIRCoreKernelPool, SizesBeyondThirtyTwoBitsDoNotWrap)
{
    // 64 channels of 2^26 samples: 2^35 bytes per block, which a 32-bit product would take for 0.
    // The pool refuses blocks above 4 GB, so the configuration fails cleanly as a growth failure.
    ASSERT_EQ(RuntimeAllocator, nullptr);
    const size_t before = HcPlatform::Kernel::LivePoolBlocksWithTag(OS_POOL_TAG);
    const Values b = {1.0};
    const Values a = {1.0, -0.5};
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig record = Record(b, a, 1u << 26, 64);
    EXPECT_EQ(core.Configure(&record), FTR_E_ARRAY_GROWTH);
    EXPECT_FALSE(core.IsConfigured());
    EXPECT_EQ(HcPlatform::Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), before + 1);
    double x = 0.0;
    EXPECT_EQ(core.Call(&x, 0, &x, 0), FTR_E_INPUT_SIZE);
}
