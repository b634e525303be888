// PT1 run end to end: each built image loaded as hcrun loads it, the filter driven through its
// filter interface and through the cyclic caller, against a plain reference loop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "HcRunImages.h"
#include "HcRunTool.h"

using namespace HcRun;
using HcRunTest::CImageRow;
using HcRunTest::Column;
using HcRunTest::NoisyStep;
using HcRunTest::ReferenceLags;
using HcRunTest::kImages;

namespace
{
// Runs a first-order lag filter from each image in kImages and compares it with a reference
// computed in the test. Most checks fill a CRunOptions, pass it to RunFilter with the fixture's
// session and hand the result to ExpectReference; refused settings go through Refusal, which gives
// back the message to compare. The second suite takes the way a user does, through RunCommand and
// CSV files. Runs within one test share the fixture's runtime, so a run must leave nothing
// registered there for the next.
class PT1RunTest : public HcRunTest::CImageSessionTest
{
protected:
    // Compares channel by channel with a reference started anew for each, so state leaking from
    // one channel into another shows as a difference. The default rate of 1000 is the filter's own
    // default and must follow it.
    void ExpectReference(const CSignal& input, const CSignal& output, double gain, double timeConstant,
                         double sampleRate = 1000.0)
    {
        // Fatal, because the loop below indexes the output by the reference's length.
        ASSERT_EQ(output.rows.size(), input.rows.size());
        EXPECT_EQ(output.header, input.header);
        for (size_t c = 0; c < input.Channels(); ++c)
        {
            std::vector<double> expected = ReferenceLags(Column(input, c), gain, {timeConstant}, sampleRate);
            std::vector<double> actual = Column(output, c);
            for (size_t n = 0; n < expected.size(); ++n)
                ASSERT_NEAR(actual[n], expected[n], 1e-12) << "channel " << c << " sample " << n;
        }
    }
};

TEST_P(PT1RunTest, DirectCallsFollowTheReferenceAcrossBlocksAndChannels)
{
    CSignal input = NoisyStep(120, 2);
    CRunOptions options;
    options.className = "PT1";
    // 120 samples in blocks of 8 make 15 calls per channel. The reference runs through all 120
    // without a break, so the filter has to carry its state from block to block.
    options.samples = 8;
    options.sets = {"Gain=2", "TimeConstant=0.015"};
    CSignal output;
    std::string error;
    ASSERT_TRUE(RunFilter(session, options, input, output, error)) << error;
    ExpectReference(input, output, 2.0, 0.015);
}

TEST_P(PT1RunTest, CyclicRunsMatchDirectCalls)
{
    // One channel, because cyclic mode refuses more.
    CSignal input = NoisyStep(100, 1);
    CRunOptions options;
    options.className = "pt1";
    options.samples = 5;
    options.sets = {"TimeConstant=0.02", "SampleRate=1000"};
    options.cyclic = true;
    CSignal cyclic;
    std::string error;
    ASSERT_TRUE(RunFilter(session, options, input, cyclic, error)) << error;
    ExpectReference(input, cyclic, 1.0, 0.02);
    // The run has to take its registration back; the next run uses the same runtime.
    EXPECT_EQ(runtime.CycleCaller(kCallerOid).Registrations().size(), 0u);

    // Only the mode changes, so class, block size and settings are the same for both runs.
    options.cyclic = false;
    CSignal direct;
    ASSERT_TRUE(RunFilter(session, options, input, direct, error)) << error;
    // Compared exactly, not within 1e-12: both ways must do the same arithmetic on the same
    // blocks.
    for (size_t n = 0; n < input.rows.size(); ++n)
        ASSERT_EQ(direct.rows[n][0], cyclic.rows[n][0]) << n;
}

TEST_P(PT1RunTest, InitialValuesStartTheFilterInTheirSteadyState)
{
    ExpectSteadyFromOneInitialValue("PT1", {"Gain=0.5"}, 0.5);
}

// Method traces carry payload copies that the runtime owns and gives back to the allocator that
// served them (any fault fails the test).
TEST_P(PT1RunTest, TracesAtLevelZeroAreSentAndGivenBack)
{
    CSignal input = NoisyStep(20, 1);
    for (bool cyclic : {false, true})
    {
        CRunOptions options;
        options.className = "PT1";
        options.samples = 5;
        options.cyclic = cyclic;
        // The default level is 4, so level 0 has to be set. The output is still held to the
        // reference, since tracing must not change it.
        options.sets = {"TraceLevel=0", "TimeConstant=0.02"};
        CSignal output;
        std::string error;
        ASSERT_TRUE(RunFilter(session, options, input, output, error)) << error;
        ExpectReference(input, output, 1.0, 0.02);
    }
    EXPECT_FALSE(runtime.Logger().SentEvents().empty());
}

TEST_P(PT1RunTest, RefusedParametersAreNamedWithTheirCode)
{
    // One channel suits both modes, so the setting is the only thing left to refuse.
    CSignal input = NoisyStep(4, 1);
    struct Row
    {
        std::vector<std::string> sets;
        bool cyclic;
        const char* message;
    };
    // The first four rows are refused with a result code, the others with plain text. A name is
    // shown in its declared spelling with the value as typed: gain=0 is reported as Gain=0.
    const Row rows[] = {
        {{"TimeConstant=-1"}, false, "parameter TimeConstant=-1 refused: 0xA5322003 FTR_E_TIME_CONSTANT"},
        {{"TimeConstant=-1"}, true, "parameter TimeConstant=-1 refused: 0xA5322003 FTR_E_TIME_CONSTANT"},
        {{"gain=0"}, false, "parameter Gain=0 refused: 0xA5322010 FTR_E_GAIN"},
        {{"InitialValueCount=3"}, true, "parameter InitialValueCount=3 refused: 0xA5322015 FTR_E_INIT_SIZE"},
        {{"InitialValues=1,2"}, false, "parameter InitialValues=1,2 refused: it takes 1 value, 2 given"},
        {{"Gain=fast"}, false, "parameter Gain: 'fast' is not a number"},
        {{"TraceLevel=99999"}, false, "parameter TraceLevel: '99999' is not a 16-bit integer"},
        {{"Bogus=1"}, true, "PT1 has no parameter Bogus (hcrun list shows the parameters)"},
        {{"Gain"}, false, "--set Gain: expected NAME=VALUE"},
        {{"Oversamples=4"}, true, "parameter Oversamples: give it as --samples"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Refusal("PT1", row.sets, row.cyclic, input), row.message);
    EXPECT_EQ(Refusal("PT1", {}, true, NoisyStep(4, 2)), "--mode cyclic filters one channel; the input has 2");
}

// The settings are one set: a rate that the default time constant refuses is taken once the
// time constant given after it is in; only what the whole set refuses is an error.
TEST_P(PT1RunTest, SettingsApplyAsASetWhateverTheirOrder)
{
    CSignal input = NoisyStep(40, 1);
    for (bool cyclic : {false, true})
    {
        SCOPED_TRACE(cyclic ? "cyclic" : "direct");
        CRunOptions options;
        options.className = "PT1";
        options.cyclic = cyclic;
        options.samples = 4;
        // At rate 10 the default time constant spans 0.006366 * 10 = 0.06 sample intervals and is
        // refused; 0.5 spans 5 and is taken. Gain=0 would be refused too, but the later Gain=2
        // replaces it, so the run is expected to use gain 2.
        options.sets = {"SampleRate=10", "Gain=0", "TimeConstant=0.5", "Gain=2"};
        CSignal output;
        std::string error;
        ASSERT_TRUE(RunFilter(session, options, input, output, error)) << error;
        ExpectReference(input, output, 2.0, 0.5, 10.0);

        struct Row
        {
            std::vector<std::string> sets;
            const char* message;
        };
        // In the second row 0.001 fits the default rate of 1000 but not 10, so the rate is the
        // setting named. In the third, rate and time constant agree in the end and only the gain
        // is left to refuse.
        const Row rows[] = {
            {{"SampleRate=10"}, "parameter SampleRate=10 refused: 0xA5322003 FTR_E_TIME_CONSTANT"},
            {{"TimeConstant=0.001", "SampleRate=10"}, "parameter SampleRate=10 refused: 0xA5322003 FTR_E_TIME_CONSTANT"},
            {{"SampleRate=10", "Gain=-1", "TimeConstant=0.5"}, "parameter Gain=-1 refused: 0xA5322010 FTR_E_GAIN"},
        };
        for (const Row& row : rows)
        {
            // Only the settings are replaced; class, mode and block size stay those of the run
            // above.
            options.sets = row.sets;
            EXPECT_EQ(Refusal(options, input), row.message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, PT1RunTest, testing::ValuesIn(kImages), HcRunTest::ImageLabel);

// Needs no session: the command is given the image by its path.
class PT1Command : public testing::TestWithParam<CImageRow>
{
};

TEST_P(PT1Command, TheSampleRunsThroughTheCommandAndListShowsTheParameters)
{
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunCommand({"list", "--image", GetParam().path}, out, err), 0) << err.str();
    const std::string list = out.str();
    // Each line holds name, size in bytes and default value. The line end is part of the match, so
    // a default of 0 does not match a longer number that starts with 0.
    for (const char* line : {"    Gain                8   1\n", "    TimeConstant        8   0.006366\n",
                             "    SampleRate          8   1000\n", "    Oversamples         4   1\n",
                             "    InitialValues       8   0\n", "    TraceLevel          2   4\n"})
        EXPECT_NE(list.find(line), std::string::npos) << line << list;

    // One file per image row: the rows may run at once.
    const std::string output = testing::TempDir() + "hcrun_sample_pt1_" + GetParam().label + ".csv";
    // A file left by an earlier run could otherwise be read below as this run's output.
    std::remove(output.c_str());
    ASSERT_EQ(RunCommand({"run", "--class", "PT1", "--set", "TimeConstant=0.02", "--samples", "10", "--mode", "cyclic",
                          "--input", std::string(HC_SAMPLES_DIR) + "/noisy_step.csv", "--output", output, "--image",
                          GetParam().path},
                         out, err),
              0)
        << err.str();
    // Both files are read back with ReadCsv, so the comparison also covers how the command writes
    // its numbers. Gain and rate are not set, hence 1.0 and 1000 in the reference.
    CSignal input;
    CSignal written;
    std::string error;
    ASSERT_TRUE(ReadCsv(std::string(HC_SAMPLES_DIR) + "/noisy_step.csv", input, error)) << error;
    ASSERT_TRUE(ReadCsv(output, written, error)) << error;
    ASSERT_EQ(written.rows.size(), input.rows.size());
    EXPECT_EQ(written.header, "input");
    std::vector<double> expected = ReferenceLags(Column(input, 0), 1.0, {0.02}, 1000.0);
    for (size_t n = 0; n < expected.size(); ++n)
        ASSERT_NEAR(written.rows[n][0], expected[n], 1e-12) << n;
    // A failed assertion returns before this line, so the output then stays on disk to be looked
    // at.
    std::remove(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Images, PT1Command, testing::ValuesIn(kImages), HcRunTest::ImageLabel);

}  // namespace
