// PT2, PT3, PTn and PTt run end to end on each built image, as hcrun runs them: through the
// filter interface and through the cyclic caller, against references written out here.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "HcRunImages.h"
#include "HcRunTool.h"

using namespace HcRun;
using HcRunTest::Column;
using HcRunTest::CImageRow;
using HcRunTest::kImages;
using HcRunTest::NoisyStep;
using HcRunTest::ReferenceLags;

namespace
{
// y[n] = K x[n - D], from zeros.
std::vector<double> ReferenceDeadTime(const std::vector<double>& x, double gain, size_t delay)
{
    // The zeros stand for the samples before the delay has passed. With delay 7 and gain 1.5, y[0]
    // to y[6] stay 0 and y[7] is 1.5 x[0]; an input no longer than the delay gives zeros
    // throughout.
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = delay; n < x.size(); ++n)
        y[n] = gain * x[n - delay];
    return y;
}

// The settings as text, and the same values as numbers for the reference. The two must be changed
// together, or the reference describes another filter.
struct LagRun
{
    const char* className;
    std::vector<std::string> sets;
    double gain;
    std::vector<double> timeConstants;   // none for the dead time
    // In samples, not seconds: DeadTime=0.007 at the reference's rate of 1000 is 7.
    size_t delay;
};

// No row sets SampleRate, so the expected values rest on the default matching the 1000 given to
// ReferenceLags. Order=4 is written as four equal lags.
const LagRun kRuns[] = {
    {"PT2", {"Gain=2", "TimeConstant=0.015", "TimeConstant2=0.004"}, 2.0, {0.015, 0.004}, 0},
    {"pt3", {"TimeConstant=0.01", "TimeConstant2=0.002", "TimeConstant3=0.03", "Gain=0.5"}, 0.5,
     {0.01, 0.002, 0.03}, 0},
    {"PTn", {"Order=4", "Gain=3", "TimeConstant=0.005"}, 3.0, {0.005, 0.005, 0.005, 0.005}, 0},
    {"PTt", {"DeadTime=0.007", "Gain=1.5"}, 1.5, {}, 7},
};

class LagRunTest : public HcRunTest::CImageSessionTest
{
protected:
    static void ExpectReference(const LagRun& run, const CSignal& input, const CSignal& output)
    {
        // A fatal check, since the loops index both signals by the input's size. It leaves only
        // this helper, and the calling test goes on.
        ASSERT_EQ(output.rows.size(), input.rows.size());
        for (size_t c = 0; c < input.Channels(); ++c)
        {
            std::vector<double> x = Column(input, c);
            std::vector<double> actual = Column(output, c);
            if (run.timeConstants.empty())
            {
                // Compared exactly, because a dead time only shifts and multiplies. The lags below
                // get a tolerance, as their reference is computed in long double.
                EXPECT_EQ(actual, ReferenceDeadTime(x, run.gain, run.delay)) << "channel " << c;
                continue;
            }
            std::vector<double> expected = ReferenceLags(x, run.gain, run.timeConstants, 1000.0);
            for (size_t n = 0; n < expected.size(); ++n)
                ASSERT_NEAR(actual[n], expected[n], 1e-12) << "channel " << c << " sample " << n;
        }
    }
};

TEST_P(LagRunTest, DirectCallsFollowTheReferenceAndCyclicRunsMatchThem)
{
    for (const LagRun& run : kRuns)
    {
        SCOPED_TRACE(run.className);
        CRunOptions options;
        options.className = run.className;
        // 120 rows make 15 blocks and 96 make 12, so the filter's state has to carry over from
        // block to block. The step at sample 20 falls inside the third block.
        options.samples = 8;
        options.sets = run.sets;
        // The channels step to 1 and to 2, so a mix-up between them would show.
        CSignal two = NoisyStep(120, 2);
        CSignal direct;
        std::string error;
        ASSERT_TRUE(RunFilter(session, options, two, direct, error)) << error;
        ExpectReference(run, two, direct);

        CSignal one = NoisyStep(96, 1);
        // direct now takes the one-channel result, the counterpart of the cyclic run below.
        ASSERT_TRUE(RunFilter(session, options, one, direct, error)) << error;
        options.cyclic = true;
        CSignal cyclic;
        ASSERT_TRUE(RunFilter(session, options, one, cyclic, error)) << error;
        ExpectReference(run, one, cyclic);
        // Exact equality and no tolerance: both ways of calling must produce the same doubles,
        // beyond both being near the reference.
        for (size_t n = 0; n < one.rows.size(); ++n)
            ASSERT_EQ(direct.rows[n][0], cyclic.rows[n][0]) << n;
    }
}

TEST_P(LagRunTest, OneInitialValueStartsTheLagsInTheirSteadyState)
{
    for (const LagRun& run : kRuns)
    {
        // The dead time has no InitialValues parameter; setting it is one of the refusals tested
        // below.
        if (run.timeConstants.empty())
            continue;
        SCOPED_TRACE(run.className);
        // A fatal failure in the helper returns only from the helper, so it is passed on here to
        // end the test. PT2 with gain 2, for example, must hold 6 from the first sample.
        ASSERT_NO_FATAL_FAILURE(ExpectSteadyFromOneInitialValue(run.className, run.sets, run.gain));
    }
}

TEST_P(LagRunTest, RefusedParametersAreNamedWithTheirCode)
{
    CSignal input = NoisyStep(4, 1);
    struct Row
    {
        const char* className;
        std::vector<std::string> sets;
        // Without the "hcrun: " prefix, because the text comes from RunFilter and not from the
        // command.
        const char* message;
    };
    // nan and inf get through as numbers and are refused with a filter code. A dead time of 0.0015
    // would be 1.5 samples at a rate of 1000. The last row carries no code, since the name is not
    // among the class's parameters.
    const Row rows[] = {
        {"PT2", {"TimeConstant2=0.0003"}, "parameter TimeConstant2=0.0003 refused: 0xA5322003 FTR_E_TIME_CONSTANT"},
        {"PT3", {"SampleRate=nan"}, "parameter SampleRate=nan refused: 0xA5322004 FTR_E_SAMPLE_RATE"},
        {"PTn", {"Order=11"}, "parameter Order=11 refused: 0xA5322014 FTR_E_PTN_ORDER"},
        {"PTn", {"Gain=inf"}, "parameter Gain=inf refused: 0xA5322010 FTR_E_GAIN"},
        {"PTt", {"DeadTime=0.0015"}, "parameter DeadTime=0.0015 refused: 0xA5322021 FTR_E_DEAD_TIME"},
        {"PTt", {"InitialValues=1"}, "PTt has no parameter InitialValues (hcrun list shows the parameters)"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(Refusal(row.className, row.sets, false, input), row.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, LagRunTest, testing::ValuesIn(kImages), HcRunTest::ImageLabel);

// The command loads the image itself.
class LagCommand : public testing::TestWithParam<CImageRow>
{
};

TEST_P(LagCommand, ListShowsTheClassesAndTheirParameters)
{
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunCommand({"list", "--image", GetParam().path}, out, err), 0) << err.str();
    const std::string list = out.str();
    // The line end in each text makes sure that nothing follows the id or the default value.
    for (const char* line :
         {"PT2                 {05320105-0000-0000-F000-000000000064}\n", "    TimeConstant2       8   0.006366\n",
          "PT3                 {05320106-0000-0000-F000-000000000064}\n", "    TimeConstant3       8   0.006366\n",
          "PTn                 {05320107-0000-0000-F000-000000000064}\n", "    Order               4   1\n",
          "PTt                 {05320112-0000-0000-F000-000000000064}\n", "    DeadTime            8   0.1\n"})
        EXPECT_NE(list.find(line), std::string::npos) << line << list;
    // The dead time has no initial values.
    const size_t deadTime = list.find("PTt ");
    // Cuts out the part from the PTt line to the end of its InputDataType line, so that the
    // initial values of other classes cannot be found in it.
    const std::string ptt = list.substr(deadTime, list.find("\n", list.find("InputDataType", deadTime)) - deadTime);
    EXPECT_EQ(ptt.find("InitialValue"), std::string::npos) << ptt;
}

INSTANTIATE_TEST_SUITE_P(Images, LagCommand, testing::ValuesIn(kImages), HcRunTest::ImageLabel);

}  // namespace
