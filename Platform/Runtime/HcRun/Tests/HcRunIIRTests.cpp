// The IIR coefficient, section and designed filters run end to end on each built image,
// set up by name from hcrun's command line: arrays as comma-separated numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HcRunImages.h"
#include "HcRunTool.h"
#include "IirTestSupport.h"

using namespace HcRun;
using HcIirTest::ReferenceFilter;
using HcIirTest::Values;
using HcRunTest::CImageRow;
using HcRunTest::Column;
using HcRunTest::kImages;
using HcRunTest::NoisyStep;

namespace
{
// Two sections in the row form b0 b1 b2 a0 a1 a2, the second with a0 = 2.
const char* const kSosMatrix = "SosMatrix=0.3,-0.6,0.3,1,-0.9,0.81,0.5,1,0.5,2,-1.2,0.5";
// The numbers of kSosMatrix again, for the reference. The two must change together: the sections
// are compared with tolerance 0.0, so one differing digit fails the test.
const Values kRows = {0.3, -0.6, 0.3, 1, -0.9, 0.81, 0.5, 1, 0.5, 2, -1.2, 0.5};

// Three coefficients of one row, with offset 0 for b and 3 for a: RowPart(1, 3) starts at index 9
// and gives 2, -1.2, 0.5. Nothing checks the range, so section must be 0 or 1 and offset at most
// 3.
Values RowPart(size_t section, size_t offset)
{
    return Values(kRows.begin() + 6 * section + offset, kRows.begin() + 6 * section + offset + 3);
}

class IIRRunTest : public HcRunTest::CImageSessionTest
{
protected:
    // Runs the class directly over two channels and cyclically over one.
    void ExpectRuns(const char* className, const std::vector<std::string>& sets,
                    Values (*reference)(const Values& x), double tolerance)
    {
        // An ASSERT that fails in here leaves ExpectRuns but not the test that called it, so a
        // second ExpectRuns in that test still runs.
        for (bool cyclic : {false, true})
        {
            SCOPED_TRACE(cyclic ? "cyclic" : "direct");
            CSignal input = NoisyStep(120, cyclic ? 1 : 2);
            CRunOptions options;
            options.className = className;
            // Both divide the 120 samples evenly, into 24 blocks of 5 or 15 of 8, so no run ends
            // on a partial block.
            options.samples = cyclic ? 5 : 8;
            options.cyclic = cyclic;
            options.sets = sets;
            CSignal output;
            std::string error;
            ASSERT_TRUE(RunFilter(session, options, input, output, error)) << error;
            ASSERT_EQ(output.rows.size(), input.rows.size());
            for (size_t c = 0; c < input.Channels(); ++c)
            {
                // The reference filters each column on its own, so state carried over from one
                // channel to the other would show as a difference.
                const Values expected = reference(Column(input, c));
                const Values actual = Column(output, c);
                for (size_t n = 0; n < expected.size(); ++n)
                    ASSERT_NEAR(actual[n], expected[n], tolerance) << "channel " << c << " sample " << n;
            }
        }
    }
};

TEST_P(IIRRunTest, CoefficientsFromTheCommandLine)
{
    // The counts come before their arrays, because an array is checked against the count in force:
    // by default Numerator takes 2 values and three would be refused. Tolerance 0.0 asks for the
    // very doubles of the reference.
    ExpectRuns("IIRCoeff",
               {"NumeratorCount=3", "Numerator=0.2,0.4,0.2", "DenominatorCount=3", "Denominator=1,-0.5,0.25"},
               [](const Values& x) { return ReferenceFilter({0.2, 0.4, 0.2}, {1.0, -0.5, 0.25}, x); }, 0.0);
}

TEST_P(IIRRunTest, SectionsFromTheCommandLine)
{
    // Without a capture, as ExpectRuns takes a plain function pointer; the coefficients come from
    // kRows through RowPart.
    auto sections = [](const Values& x) {
        // The inner call is the first section and its output feeds the second. Swapping them would
        // be the same filter on paper but could round differently, which the exact comparison does
        // not allow.
        return ReferenceFilter(RowPart(1, 0), RowPart(1, 3), ReferenceFilter(RowPart(0, 0), RowPart(0, 3), x));
    };
    // Without Reinit the first configuration (by Oversamples 5 or 8) would fix one section.
    ExpectRuns("IIRSos", {"Reinit=1", "SosElementCount=12", kSosMatrix}, sections, 0.0);
    // The same as coefficients: the product polynomials, within rounding.
    const std::string b = "Numerator=0.15,0,-0.3,0,0.15";
    // Each value is a sum of products of the rows' a parts: the third is 1*0.5 + 0.9*1.2 + 0.81*2
    // = 3.2. The leading 2 is left unnormalized.
    const std::string a = "Denominator=2,-3,3.2,-1.422,0.405";
    ExpectRuns("IIRCoeff", {"NumeratorCount=5", b, "DenominatorCount=5", a}, sections, 1e-13);
}

// The defaults and the second order, against the rows the design is known to give.
TEST_P(IIRRunTest, TheDesignedFilterRunsItsDesign)
{
    // No settings, so the class runs on its defaults. The expected rows can be checked by hand:
    // the b sum, 0.49047, equals the a sum, 1 - 0.50953, so a constant input passes with gain 1.
    ExpectRuns("IIRSpec", {},
               [](const Values& x) {
                   return ReferenceFilter({0.24523727525278555, 0.24523727525278555}, {1, -0.5095254494944288}, x);
               },
               1e-15);
    ExpectRuns("IIRSpec", {"FilterOrder=2"},
               [](const Values& x) {
                   return ReferenceFilter({0.0674552738890719, 0.1349105477781438, 0.0674552738890719},
                                          {1, -1.1429805025399011, 0.41280159809618877}, x);
               },
               1e-14);
}

TEST_P(IIRRunTest, RefusedParametersAreNamed)
{
    CSignal input = NoisyStep(10, 1);
    struct Row
    {
        const char* className;
        std::vector<std::string> sets;
        const char* message;
    };
    // The messages are compared whole. "Numerator=0.2," splits into the two values the default
    // count takes, so it is the empty second one that is refused, not the length.
    const Row rows[] = {
        {"IIRCoeff", {"Numerator=0.2,0.4,0.2"}, "parameter Numerator=0.2,0.4,0.2 refused: it takes 2 values, 3 given"},
        {"IIRCoeff", {"NumeratorCount=3", "Numerator=0.2,x,0.2"}, "parameter Numerator: 'x' is not a number"},
        {"IIRCoeff", {"Numerator=0.2,"}, "parameter Numerator: '' is not a number"},
        {"IIRCoeff", {"Denominator=0,1"}, "parameter Denominator=0,1 refused: 0xA532200E FTR_E_A0_ZERO"},
        {"IIRCoeff", {"DenominatorCount=0"}, "parameter DenominatorCount=0 refused: 0xA532200C FTR_E_COEFF_SIZE"},
        {"IIRSos", {"SosMatrix=1,1,1,1,1"}, "parameter SosMatrix=1,1,1,1,1 refused: it takes 6 values, 5 given"},
        {"IIRSos", {"SosElementCount=7"}, "parameter SosElementCount=7 refused: 0xA5322019 FTR_E_SOS_SIZE"},
        {"IIRSpec", {"Frequency=100,200"}, "parameter Frequency=100,200 refused: it takes 1 value, 2 given"},
        {"IIRSpec", {"FilterType=5"}, "parameter FilterType=5 refused: 0xA5322017 FTR_E_FILTER_TYPE"},
        {"IIRSpec", {"InitialValueCount=8"}, "parameter InitialValueCount=8 refused: 0xA5322015 FTR_E_INIT_SIZE"},
    };
    for (const Row& row : rows)
    {
        // The message must not depend on the mode.
        for (bool cyclic : {false, true})
            EXPECT_EQ(Refusal(row.className, row.sets, cyclic, input), row.message) << (cyclic ? "cyclic" : "direct");
    }
    // Stored unchecked before the first configuration, refused by it.
    EXPECT_EQ(Refusal("IIRSpec", {"SampleRate=nan"}, false, input), "Configure failed: 0xA5322004 FTR_E_SAMPLE_RATE");
}

// A TEST_P body runs only through an instantiation like this one, here once per image.
INSTANTIATE_TEST_SUITE_P(Images, IIRRunTest, testing::ValuesIn(kImages), HcRunTest::ImageLabel);

// Goes through RunCommand with its arguments, exit code and error text, where IIRRunTest calls
// RunFilter on an open session.
class IIRCommand : public testing::TestWithParam<CImageRow>
{
protected:
    // Takes the arguments by value, so that the image under test can be appended. Nothing may
    // appear on the normal output, whether the command runs or is refused.
    int Run(std::vector<std::string> arguments, std::string& err)
    {
        arguments.insert(arguments.end(), {"--image", GetParam().path});
        std::ostringstream out;
        std::ostringstream errors;
        int code = RunCommand(arguments, out, errors);
        err = errors.str();
        EXPECT_TRUE(out.str().empty());
        return code;
    }
};

// A list of the wrong length or with a bad number: one line naming the parameter, a failing
// exit code and no output; the right list runs.
TEST_P(IIRCommand, ArraysAreCommaSeparatedNumbers)
{
    const std::string input = std::string(HC_SAMPLES_DIR) + "/noisy_step.csv";
    // The label gives each image an output file of its own.
    const std::string output = testing::TempDir() + "hcrun_iir_" + GetParam().label + ".csv";
    const struct
    {
        // Inserted in this order, so a count precedes its array. The last value of the second row
        // starts with the letter O, not a zero.
        std::vector<std::string> sets;
        const char* message;
    } refusals[] = {
        {{"--set", "Numerator=0.2,0.4,0.2"}, "hcrun: parameter Numerator=0.2,0.4,0.2 refused: it takes 2 values, 3 given\n"},
        {{"--set", "NumeratorCount=3", "--set", "Numerator=0.2,0.4,O.2"}, "hcrun: parameter Numerator: 'O.2' is not a number\n"},
    };
    for (const auto& refusal : refusals)
    {
        for (const char* mode : {"direct", "cyclic"})
        {
            // A file left by an earlier run would make the check for no output fail.
            std::remove(output.c_str());
            std::vector<std::string> arguments = {"run", "--class", "IIRCoeff", "--mode", mode};
            arguments.insert(arguments.end(), refusal.sets.begin(), refusal.sets.end());
            arguments.insert(arguments.end(), {"--input", input, "--output", output});
            std::string err;
            EXPECT_EQ(Run(arguments, err), 1);
            EXPECT_EQ(err, refusal.message);
            EXPECT_FALSE(std::ifstream(output).good());
        }
    }

    std::string err;
    // Denominator needs no count, as its two values fit the default.
    ASSERT_EQ(Run({"run", "--class", "IIRCoeff", "--set", "NumeratorCount=3", "--set", "Numerator=0.2,0.4,0.2",
                   "--set", "Denominator=1,-0.5", "--samples", "10", "--input", input, "--output", output},
                  err),
              0)
        << err;
    CSignal in;
    CSignal written;
    std::string error;
    ASSERT_TRUE(ReadCsv(input, in, error)) << error;
    ASSERT_TRUE(ReadCsv(output, written, error)) << error;
    const Values expected = ReferenceFilter({0.2, 0.4, 0.2}, {1.0, -0.5}, Column(in, 0));
    ASSERT_EQ(written.rows.size(), expected.size());
    // Exact even after the trip through the CSV text, so the written numbers must keep enough
    // digits to read back as the same doubles.
    for (size_t n = 0; n < expected.size(); ++n)
        ASSERT_EQ(written.rows[n][0], expected[n]) << n;
    std::remove(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Images, IIRCommand, testing::ValuesIn(kImages), HcRunTest::ImageLabel);

}  // namespace
