// Every arithmetic path of the engines against the plain scalar reference of their arithmetic
// (IirReference.h), bit for bit: random orders, section counts, coefficients, channel counts,
// block lengths, initial values, resets, reconfigurations and call sequences, under callers'
// floating-point environments; each path forced in turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "HcFpTestRegisters.h"
#include "HcFtrIIRCore.h"
#include "HcFtrIirPaths.h"
#include "HcFtrSosCascade.h"
#include "HcRtModuleMemory.h"
#include "IirReference.h"
#include "IirTestSupport.h"

namespace
{
using namespace HcIirTest;

// FilterOutputs reads this count before and after each Call or Reset and expects it unchanged;
// configuring lies outside that window and may allocate.
uint64_t ModuleAllocations() { return HcPlatform::ModuleHeapLedger().CallCount(); }

// Runs the scenario on whichever path HcFtrIirChoosePath set last. The result holds one entry per
// Call or CallInPlace step and none for resets or reconfigurations, as in ReferenceOutputs, so the
// two lists line up by index.
std::vector<Values> RunOnEngine(const Scenario& s)
{
    if (s.cascade)
    {
        CHcFtrSosCascade cascade;
        // The lambda copies into these outer arrays because the first coefficients FilterOutputs
        // passes are a temporary; the arrays the record is built from thus outlive the configure
        // call.
        Values sos;
        Values initial;
        auto configure = [&](const Values& rows, const Values* init, uint8_t reinit) {
            sos = rows;
            if (init != nullptr)
                initial = *init;
            const HcFtrIIRSosConfig record = HcIirTest::Record(
                sos, static_cast<uint32_t>(s.samples), static_cast<uint32_t>(s.channels),
                init != nullptr ? &initial : nullptr, reinit);
            return cascade.Configure(&record);
        };
        std::vector<Values> outputs = FilterOutputs(s, cascade, configure, ModuleAllocations);
        // Checked after the last step, per section, so that a failure names the section and not
        // just the cascade.
        for (size_t i = 0; i < cascade.CoreCount(); ++i)
        {
            EXPECT_EQ(cascade.Core(i).LastCode(), S_OK) << "section " << i;
            EXPECT_FALSE(cascade.Core(i).HasError()) << "section " << i;
        }
        return outputs;
    }
    CHcFtrIIRCore core;
    Values b, a, initial;
    auto configure = [&](const Values& both, const Values* init, uint8_t reinit) {
        // The first nb + 1 values are b and the rest a: with nb = 2 and na = 1, three of the five
        // go to b and two to a. A reconfiguration draws new values but keeps both orders, so the
        // split holds for the whole scenario.
        b.assign(both.begin(), both.begin() + s.nb + 1);
        a.assign(both.begin() + s.nb + 1, both.end());
        if (init != nullptr)
            initial = *init;
        const HcFtrIIRCoeffConfig record =
            HcIirTest::Record(b, a, static_cast<uint32_t>(s.samples), static_cast<uint32_t>(s.channels),
                              init != nullptr ? &initial : nullptr, reinit);
        return core.Configure(&record);
    };
    return FilterOutputs(s, core, configure, ModuleAllocations);
}

class IirPathTest : public FpTest::CFpEnvironmentTest
{
protected:
    // The chosen path outlasts the test that set it. Restoring the widest here also covers a test
    // that an ASSERT ended early.
    void TearDown() override
    {
        HcFtrIirChoosePath(HcFtrIirWidestPath());
        FpTest::CFpEnvironmentTest::TearDown();
    }
};
}  // namespace

TEST_F(IirPathTest, EveryPathGivesTheReferenceBitsOverRandomScenarios)
{
    const std::vector<HcFtrIirPath> paths = RunnablePaths();
    for (uint32_t seed = 1; seed <= 400; ++seed)
    {
        const Scenario s = MakeScenario(seed);
        // Computed once per seed, since the reference does not depend on the path.
        const std::vector<Values> expected = ReferenceOutputs(s);
        for (HcFtrIirPath path : paths)
        {
            ASSERT_TRUE(HcFtrIirChoosePath(path));
            SCOPED_TRACE(Describe(s, seed) + ", path " + HcFtrIirPathName(path));
            ExpectReferenceBits(RunOnEngine(s), expected);
            // An ASSERT inside ExpectReferenceBits returns from that helper alone; without this
            // check the loops would run on after a mismatch.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(IirPathTest, OverlappingInputAndOutputGiveWhatChannelAfterChannelGives)
{
    // Where the output starts inside the input (or the other way round) without being the same
    // array, a channel's outputs overwrite inputs of channels not yet read: the engines then go
    // channel after channel, as the plain loop does.
    const Values b{0.2, -0.4, 0.3}, a{1.0, -0.5, 0.25};
    const Values row{0.2, -0.4, 0.3, 1.0, -0.5, 0.25};
    const size_t channels = 5, samples = 7;
    struct Shape
    {
        size_t sections;  // 0: a core
        ptrdiff_t shift;  // output - input, in values
    };
    // With 7 samples per channel and shift 1, channel 0 writes offsets 1 to 7 of the input, and
    // offset 7 is channel 1's first sample. Negative shifts write over channels already read.
    const Shape shapes[] = {{0, 1}, {0, 3}, {0, -2}, {0, 9}, {1, 1}, {1, -6}, {3, 2}, {3, -1}};
    for (HcFtrIirPath path : RunnablePaths())
    {
        ASSERT_TRUE(HcFtrIirChoosePath(path));
        for (const Shape& shape : shapes)
        {
            SCOPED_TRACE(testing::Message() << HcFtrIirPathName(path) << ", sections " << shape.sections
                                            << ", shift " << shape.shift);
            const size_t values = channels * samples;
            // Must exceed the largest shift either way: the shifts run from -6 to 9, so the 35
            // outputs stay inside the 67 values of the buffer.
            const size_t margin = 16;
            Values buffer = HcIirTest::NoiseSignal(values + 2 * margin, 5);
            // Both copies start from the same noise, and each side then filters within its own.
            Values expected = buffer;
            const double* input = buffer.data() + margin;
            double* output = buffer.data() + margin + shape.shift;
            const uint32_t bytes = static_cast<uint32_t>(values * sizeof(double));
            if (shape.sections == 0)
            {
                CReferenceCore reference;
                reference.Configure(b, a, channels, nullptr, true);
                CHcFtrIIRCore core;
                const HcFtrIIRCoeffConfig record = HcIirTest::Record(b, a, samples, channels, nullptr, 1);
                ASSERT_EQ(core.Configure(&record), S_OK);
                // The buffers are not refilled, so later calls read input that earlier outputs
                // have partly overwritten, on top of the carried history.
                for (int call = 0; call < 3; ++call)
                {
                    reference.Call(expected.data() + margin, expected.data() + margin + shape.shift, samples);
                    ASSERT_EQ(core.Call(input, bytes, output, bytes), S_OK);
                }
            }
            else
            {
                Values sos;
                for (size_t i = 0; i < shape.sections; ++i)
                    sos.insert(sos.end(), row.begin(), row.end());
                // With one section the reference works straight on the overlapping arrays; with
                // three it copies the whole input first, so the output cannot disturb what is
                // still to be read.
                CReferenceCascade reference;
                reference.Configure(sos, channels, nullptr, true);
                CHcFtrSosCascade cascade;
                const HcFtrIIRSosConfig record = HcIirTest::Record(sos, samples, channels, nullptr, 1);
                ASSERT_EQ(cascade.Configure(&record), S_OK);
                for (int call = 0; call < 3; ++call)
                {
                    reference.Call(expected.data() + margin, expected.data() + margin + shape.shift, samples);
                    ASSERT_EQ(cascade.Call(input, bytes, output, bytes), S_OK);
                }
            }
            // Compares the margins too, so a stray write beside the output range shows up as well
            // as a wrong result.
            for (size_t i = 0; i < buffer.size(); ++i)
                ASSERT_TRUE(SameBits(buffer[i], expected[i])) << "value " << i;
        }
    }
}
