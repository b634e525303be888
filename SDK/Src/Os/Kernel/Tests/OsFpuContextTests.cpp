// The FPU context routines chosen by the FXSR feature, and the module primitives' interrupt
// hook bound to the processor's interrupt flag.
#include <gtest/gtest.h>

#include <cstring>

#include "HcFpPrimitives.h"
#include "HcFpTestRegisters.h"
#include "HcNtKernelControl.h"
#include "HcOs.h"
#include "OsFpuContext.h"

namespace Kernel = HcPlatform::Kernel;
using namespace FpTest;

namespace
{
// Adds nothing to its base; it gives the tests here their own suite name on top of the shared
// floating-point environment.
class OsFpuContextTest : public FpTest::CFpEnvironmentTest
{
};

TEST_F(OsFpuContextTest, FeatureWordChoosesTheRoutines)
{
    struct Case
    {
        uint32_t features;
        OsFpuStateRoutine save;
        OsFpuStateRoutine restore;
        OsFpuAfterSaveRoutine afterSave;
    };
    // The second row sets each bit except FXSR and still expects the plain x87 routines, so no
    // other feature may influence the choice. FXSR is bit 24, which is set in 0x178BFBFF.
    const Case cases[] = {
        {0, FpuSaveState, FpuRestoreState, OsFpuAfterSaveNone},
        {~OS_CPUID_FEATURE_FXSR, FpuSaveState, FpuRestoreState, OsFpuAfterSaveNone},
        {OS_CPUID_FEATURE_FXSR, FpuSaveStateFx, FpuRestoreStateFx, OsFpuAfterSaveFx},
        {0x178BFBFF, FpuSaveStateFx, FpuRestoreStateFx, OsFpuAfterSaveFx},  // a usual x86-64 word
    };
    for (const Case& c : cases)
    {
        // Clears the hooks first, so that a row cannot pass on the routines chosen by the row
        // before it.
        OsResetFpuContextRoutines();
        OsSelectFpuContextRoutines(c.features);
        EXPECT_EQ(FpuSaveHook, c.save) << std::hex << c.features;
        EXPECT_EQ(FpuRestoreHook, c.restore) << std::hex << c.features;
        EXPECT_EQ(FpuAfterSaveHook, c.afterSave) << std::hex << c.features;
    }
}

TEST_F(OsFpuContextTest, InitAsksTheProcessorAndBindsTheInterruptHook)
{
    Kernel::SetCpuIdLeaf(1, 0, 0x000306C3, 0, 0x7FFAFBFF, 0xBFEBFBFF & ~OS_CPUID_FEATURE_FXSR);
    OsInitFpuContext();
    EXPECT_EQ(FpuSaveHook, FpuSaveState);
    EXPECT_EQ(OsCpuFeatureFlags(), 0xBFEBFBFF & ~OS_CPUID_FEATURE_FXSR);

    // A second initialisation must read the processor again and replace the earlier choice.
    Kernel::SetCpuIdLeaf(1, 0, 0x000306C3, 0, 0x7FFAFBFF, 0xBFEBFBFF);
    OsInitFpuContext();
    EXPECT_EQ(FpuSaveHook, FpuSaveStateFx);

    uint64_t before = Kernel::InterruptDisableCount();
    FpuUnmaskInvalidZeroDivide();
    // Puts the default control word back with exceptions masked before the checks run, since the
    // primitive has just unmasked two of them.
    WriteControlWord(0x037F);
    EXPECT_EQ(Kernel::InterruptDisableCount(), before + 1) << "the primitive went through the interrupt flag";
    EXPECT_TRUE(Kernel::InterruptsEnabled());
    // The default hook keeps its own count. It stays 0, so the call went to the bound hook and not
    // to both.
    EXPECT_EQ(HcFpDefaultInterruptRecord().disables, 0u);
}

TEST_F(OsFpuContextTest, InterruptHookRestoresThePreviousState)
{
    OsBindFpInterruptHook();
    // Starting with interrupts off shows the difference between restoring the earlier state and
    // simply enabling: the latter would turn them on after the save.
    Kernel::SetInterruptsEnabled(false);
    HcFpuSaveArea area;
    FpuSaveState(&area);
    EXPECT_FALSE(Kernel::InterruptsEnabled()) << "interrupts that were off stay off";
    FpuRestoreState(&area);
    EXPECT_FALSE(Kernel::InterruptsEnabled());
    Kernel::SetInterruptsEnabled(true);
    FpuSetDoublePrecision();
    WriteControlWord(0x037F);
    EXPECT_TRUE(Kernel::InterruptsEnabled());
}

TEST_F(OsFpuContextTest, FxAfterSaveClearsBothUnitsAndMasksSse)
{
    RaiseX87Invalid();
    WriteMxcsr(0x803F);  // FTZ, every flag set, nothing masked
    uint64_t answer = OsFpuAfterSaveFx(0);
    uint16_t status = ReadStatusWord();
    uint32_t mxcsr = ReadMxcsr();
    // Both registers are read into locals and the default 0x1F80 is loaded before any check, so
    // the test library does not run with SSE exceptions unmasked.
    WriteMxcsr(0x1F80);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(status & 0x3F, 0);
    // 0x9F80 is the flush-to-zero bit 0x8000 kept from 0x803F, the six mask bits 0x1F80 added and
    // the six flag bits 0x3F cleared.
    EXPECT_EQ(mxcsr, 0x9F80u);

    RaiseX87Invalid();
    EXPECT_EQ(OsFpuAfterSaveNone(0), 0u);
    EXPECT_EQ(ReadStatusWord() & 0x01, 0x01) << "the x87 save has reinitialised the unit already";
}

// The chosen save and restore keep the caller's x87 control word and the SSE register.
TEST_F(OsFpuContextTest, ChosenRoutinesRoundTrip)
{
    for (uint32_t features : {0u, OS_CPUID_FEATURE_FXSR})
    {
        OsResetFpuContextRoutines();
        OsSelectFpuContextRoutines(features);
        HcFpuFxSaveArea area;  // large and aligned enough for either form
        std::memset(&area, 0, sizeof area);
        // 0x0A7F selects double precision and rounding up, unlike the default 0x037F, so a restore
        // that did nothing would be noticed.
        WriteControlWord(0x0A7F);
        WriteMxcsr(0x9F80);
        FpuSaveHook(&area);
        FpuAfterSaveHook(0);
        // Overwrites the control word between save and restore, so that the value read back can
        // only have come from the save area.
        WriteControlWord(0x037F);
        FpuRestoreHook(&area);
        uint16_t word = ReadControlWord();
        uint32_t mxcsr = ReadMxcsr();
        // The defaults return before the checks, which keeps the unusual rounding and
        // flush-to-zero out of the test library's code.
        WriteControlWord(0x037F);
        WriteMxcsr(0x1F80);
        EXPECT_EQ(word, 0x0A7F) << features;
        EXPECT_EQ(mxcsr, 0x9F80u) << features;
    }
}

}  // namespace

// The real-time context saves what the routines above save: module code keeps to x87 and SSE.
TEST_F(OsFpuContextTest, TheHostKeepsNoVectorRegistersBeyondSse) { EXPECT_EQ(OsFpuSavedState(), 0u); }
