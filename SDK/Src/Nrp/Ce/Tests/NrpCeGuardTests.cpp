// The CE build's interrupt guard: the table's own critical section, or the IRQ mask in
// run-as-device mode.
#include <gtest/gtest.h>

#include "HcCeControl.h"
#include "HcCeProcessorControl.h"
#include "NrpGuard.h"
#include "NrpHostedTestSupport.h"

namespace Ce = HcPlatform::Ce;

namespace
{
TEST(NrpIrqGuard, TakesItsCriticalSection)
{
    CNrpIrqGuard guard;
    guard.Init();
    ASSERT_TRUE(Ce::IsCriticalSectionLive(guard.Section()));
    // The counter runs on across calls, so the tests compare it with its value before the guarded
    // block.
    uint64_t masks = Ce::IrqMaskCalls();
    {
        // Holds the guard until the inner block ends, so the checks after the block see it
        // released.
        CNrpGuardedSection section(guard);
        EXPECT_TRUE(Ce::IsCriticalSectionHeldByCaller(guard.Section()));
        EXPECT_FALSE(Ce::IrqMasked());
    }
    EXPECT_FALSE(Ce::IsCriticalSectionHeldByCaller(guard.Section()));
    EXPECT_EQ(Ce::CriticalSectionEntries(guard.Section()), 1u);
    EXPECT_EQ(Ce::IrqMaskCalls(), masks);
    guard.Delete();
    EXPECT_FALSE(Ce::IsCriticalSectionLive(guard.Section()));
    guard.Delete();  // once only
}

TEST(NrpIrqGuard, MasksIrqsInRunAsDeviceMode)
{
    // Must be set before Init, which makes no critical section in this mode.
    RunAsDeviceFlag = 1;
    CNrpIrqGuard guard;
    guard.Init();
    EXPECT_FALSE(Ce::IsCriticalSectionLive(guard.Section()));
    uint64_t masks = Ce::IrqMaskCalls();
    {
        CNrpGuardedSection section(guard);
        EXPECT_TRUE(Ce::IrqMasked());
    }
    EXPECT_FALSE(Ce::IrqMasked());
    // One guarded block masks the interrupts exactly once.
    EXPECT_EQ(Ce::IrqMaskCalls(), masks + 1);
    guard.Delete();
    EXPECT_FALSE(Ce::IsCriticalSectionLive(guard.Section()));
}

TEST(NrpIrqGuard, CriticalSectionExcludesAnotherThread)
{
    CNrpIrqGuard guard;
    guard.Init();
    // Each of the two threads counts 20000 times under the guard; an update lost to overlap would
    // leave the sum below 40000.
    EXPECT_EQ(NrpTest::CountOnTwoThreads(20000, [&] { guard.Enter(); }, [&] { guard.Leave(); }), 40000u);
    guard.Delete();
}
}  // namespace
