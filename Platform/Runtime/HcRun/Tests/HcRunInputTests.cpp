// hcrun's command on each image with input a user may give it: CSV files whose first row is
// data, numbers at the edges of a double, endless lines, settings in any order, damaged images.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "HcFtrClassList.h"
#include "HcRunImages.h"
#include "HcRunTestFiles.h"
#include "HcRunTool.h"

using HcRunTest::CImageRow;

using HcRunTest::Exists;
using HcRunTest::FileText;

namespace
{
struct CCommand
{
    int code;
    std::string out;
    std::string err;
};

class HcRunInput : public testing::TestWithParam<CImageRow>
{
protected:
    void SetUp() override
    {
        // One name per test: CTest runs the tests at once.
        std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        test = test.substr(0, test.find('/'));
        m_base = testing::TempDir() + "hcrun_" + test + "_" + GetParam().label + "_";
        m_input = m_base + "in.csv";
        m_output = m_base + "out.csv";
        std::remove(m_output.c_str());
    }
    void TearDown() override
    {
        std::remove(m_input.c_str());
        std::remove(m_output.c_str());
    }

    // On the row's image unless the arguments name one.
    CCommand Hcrun(std::vector<std::string> arguments)
    {
        if (std::find(arguments.begin(), arguments.end(), "--image") == arguments.end())
        {
            arguments.push_back("--image");
            arguments.push_back(GetParam().path);
        }
        std::ostringstream out;
        std::ostringstream err;
        int code = HcRun::RunCommand(arguments, out, err);
        return CCommand{code, out.str(), err.str()};
    }
    CCommand RunPT1(const std::string& input, std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments = {"run", "--class", "PT1", "--input", input, "--output", m_output};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return Hcrun(arguments);
    }

    std::string m_base;
    std::string m_input;
    std::string m_output;
};

// A first row of samples stays a row of samples: none is lost to a header.
TEST_P(HcRunInput, AFirstRowOfSamplesIsNeverTakenForTheHeader)
{
    const char* const inputs[] = {"\xEF\xBB\xBF" "0.5\n1\n", "4.9e-324\n1\n", "-0x1p-3\n1\n"};
    for (const char* text : inputs)
    {
        std::ofstream(m_input) << text;
        CCommand run = RunPT1(m_input);
        ASSERT_EQ(run.code, 0) << run.err;
        HcRun::CSignal output;
        std::string error;
        ASSERT_TRUE(HcRun::ReadCsv(m_output, output, error)) << error;
        EXPECT_EQ(output.header, "");
        EXPECT_EQ(output.rows.size(), 2u) << text;
    }

    struct Row
    {
        const char* text;
        const char* message;
    };
    const Row refused[] = {
        {"1e999\n1\n", "line 1: '1e999' is beyond the range of a double"},
        {"\xEF\xBB\xBF" "2.5x\n1\n", "line 1: not a row of numbers: '2.5x'"},
        {"x\n1\n-1e-330\n", "line 3: '-1e-330' is beyond the range of a double"},
    };
    std::remove(m_output.c_str());
    for (const Row& row : refused)
    {
        std::ofstream(m_input) << row.text;
        CCommand run = RunPT1(m_input);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "hcrun: " + m_input + ": " + row.message + "\n");
        EXPECT_FALSE(Exists(m_output));
    }
    // Without line ends the input ends at the line bound.
    CCommand endless = RunPT1("/dev/zero");
    EXPECT_EQ(endless.code, 1);
    EXPECT_EQ(endless.err, "hcrun: /dev/zero: line 1: longer than 65536 characters\n");
}

// hcrun reads what it writes: subnormal samples in and out, then its output as its input.
TEST_P(HcRunInput, ItsOwnOutputIsInputItReads)
{
    std::ofstream(m_input) << "x\n1e-310\n-4.9e-324\n1.7976931348623157e308\n-1e308\n2.2250738585072014e-308\n";
    CCommand first = RunPT1(m_input, {"--set", "Gain=0.001"});
    ASSERT_EQ(first.code, 0) << first.err;
    const std::string written = FileText(m_output);
    EXPECT_NE(written.find("e-31"), std::string::npos) << written;   // subnormal samples written
    const std::string again = m_base + "again.csv";
    ASSERT_EQ(std::rename(m_output.c_str(), again.c_str()), 0);
    CCommand second = RunPT1(again, {"--set", "Gain=0.001"});
    std::remove(again.c_str());
    ASSERT_EQ(second.code, 0) << second.err;
    HcRun::CSignal output;
    std::string error;
    ASSERT_TRUE(HcRun::ReadCsv(m_output, output, error)) << error;
    EXPECT_EQ(output.rows.size(), 5u);
}

// The settings are one set whatever their order, in both modes: the same output either way.
TEST_P(HcRunInput, SettingsAreOneSetInAnyOrder)
{
    std::ofstream(m_input) << "x\n0\n1\n1\n1\n0.5\n0.25\n";
    for (const char* mode : {"direct", "cyclic"})
    {
        SCOPED_TRACE(mode);
        CCommand rateFirst = RunPT1(m_input, {"--mode", mode, "--set", "SampleRate=10", "--set", "TimeConstant=0.5"});
        ASSERT_EQ(rateFirst.code, 0) << rateFirst.err;
        const std::string expected = FileText(m_output);
        CCommand rateLast = RunPT1(m_input, {"--mode", mode, "--set", "TimeConstant=0.5", "--set", "SampleRate=10"});
        ASSERT_EQ(rateLast.code, 0) << rateLast.err;
        EXPECT_EQ(FileText(m_output), expected);
        std::remove(m_output.c_str());

        CCommand refused = RunPT1(m_input, {"--mode", mode, "--set", "SampleRate=10", "--set", "TimeConstant=0.01"});
        EXPECT_EQ(refused.code, 1);
        EXPECT_EQ(refused.err, "hcrun: parameter SampleRate=10 refused: 0xA5322003 FTR_E_TIME_CONSTANT\n");
        EXPECT_FALSE(Exists(m_output));

        // An array before the count that gives it its length.
        auto runIIR = [&](std::vector<std::string> sets) {
            std::vector<std::string> arguments = {"run", "--class", "IIRCoeff", "--mode", mode, "--input", m_input,
                                                  "--output", m_output};
            for (const std::string& set : sets)
                arguments.insert(arguments.end(), {"--set", set});
            return Hcrun(arguments);
        };
        CCommand countLast = runIIR({"Numerator=0.2,0.4,0.2", "Denominator=1,-0.5", "NumeratorCount=3"});
        ASSERT_EQ(countLast.code, 0) << countLast.err;
        const std::string iir = FileText(m_output);
        CCommand countFirst = runIIR({"NumeratorCount=3", "Numerator=0.2,0.4,0.2", "Denominator=1,-0.5"});
        ASSERT_EQ(countFirst.code, 0) << countFirst.err;
        EXPECT_EQ(FileText(m_output), iir);
        std::remove(m_output.c_str());
        CCommand noCount = runIIR({"Numerator=0.2,0.4,0.2", "NumeratorCount=2"});
        EXPECT_EQ(noCount.err, "hcrun: parameter Numerator=0.2,0.4,0.2 refused: it takes 2 values, 3 given\n");
        EXPECT_FALSE(Exists(m_output));
    }
}

// No initial values at all, for every class that has them: the empty list travels as a null
// pointer with no bytes (the sanitizer build checks that nothing copies from it).
TEST_P(HcRunInput, AnEmptyInitialValueListRunsOrIsRefusedOnOneLine)
{
    std::ofstream(m_input) << "x\n1\n2\n";
    for (const HcFtrClassInfo& filterClass : HcFtrClasses)
    {
        if (!filterClass.built || !filterClass.hasInitialValues)
            continue;
        for (const char* mode : {"direct", "cyclic"})
        {
            SCOPED_TRACE(std::string(filterClass.shortName) + " " + mode);
            CCommand run = Hcrun({"run", "--class", filterClass.shortName, "--set", "InitialValueCount=0", "--mode",
                                  mode, "--input", m_input, "--output", m_output});
            if (run.code == 0)
                continue;
            EXPECT_EQ(run.code, 1);
            EXPECT_EQ(run.err, "hcrun: parameter InitialValueCount=0 refused: 0xA5322015 FTR_E_INIT_SIZE\n");
        }
    }
}

// An image cut short or with damaged headers is refused before the loader maps it.
TEST_P(HcRunInput, AnImageCutShortOrDamagedIsRefusedBeforeLoading)
{
    const std::string image = FileText(GetParam().path);
    ASSERT_GT(image.size(), 8192u);
    // Under the image's own name: the router finds a kernel image's device by it.
    const std::string folder = m_base + "image/";
    ASSERT_TRUE(::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
    const std::string copy = folder + (std::strrchr(GetParam().path, '/') + 1);
    auto write = [&](const std::string& bytes) {
        std::ofstream file(copy, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    write(image);
    CCommand whole = Hcrun({"list", "--image", copy});
    EXPECT_EQ(whole.code, 0) << whole.err;

    const size_t lengths[] = {0, 3, 63, 1000, image.size() / 2, image.size() - 4096, image.size() - 1};
    for (size_t length : lengths)
    {
        write(image.substr(0, length));
        CCommand list = Hcrun({"list", "--image", copy});
        EXPECT_EQ(list.code, 1) << length;
        EXPECT_EQ(list.err.rfind("hcrun: the image " + copy + " is not a complete module image: ", 0), 0u)
            << length << ": " << list.err;
        EXPECT_EQ(list.err.find('\n'), list.err.size() - 1) << list.err;
    }
    // Program headers placed beyond the end, and a file that is no image at all.
    std::string damaged = image;
    const uint64_t far = 0x7FFFFFFFFFFFFFF0ull;
    std::memcpy(&damaged[32], &far, sizeof far);
    write(damaged);
    EXPECT_EQ(Hcrun({"list", "--image", copy}).err,
              "hcrun: the image " + copy + " is not a complete module image: its program headers lie outside the file\n");
    write("x\n1\n2\n");
    EXPECT_EQ(Hcrun({"list", "--image", copy}).err,
              "hcrun: the image " + copy + " is not a complete module image: it is no shared object\n");
    std::remove(copy.c_str());
    // A pipe is refused without waiting for a writer.
    const std::string pipe = folder + "pipe.image";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(Hcrun({"list", "--image", pipe}).err, "hcrun: cannot load the image " + pipe + ": not a file\n");
    std::remove(pipe.c_str());
    ::rmdir(folder.c_str());
    EXPECT_EQ(Hcrun({"list", "--image", testing::TempDir()}).err,
              "hcrun: cannot load the image " + testing::TempDir() + ": not a file\n");
}

INSTANTIATE_TEST_SUITE_P(Images, HcRunInput, testing::ValuesIn(HcRunTest::kImages), HcRunTest::ImageLabel);

}  // namespace
