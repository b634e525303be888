// The built runtime-OS image, loaded as hcrun loads it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "HcOsSysControl.h"
#include "HcRunImages.h"
#include "HcRunTestFiles.h"
#include "HcRunTool.h"

using namespace HcRun;

using HcRunTest::Exists;

namespace
{
// These tests open the built images through CImageSession and drive hcrun's command line through
// RunCommand, inside the test process. The session tests look at the class table, the module's own
// image information and what is left after closing. The command tests compare exit codes and
// message text, and confirm that a refused run leaves no output file. Input and output files live
// under the test temp folder, so a test removes an old output before it relies on the file's
// absence.
std::string TempPath(const std::string& name) { return testing::TempDir() + "hcrun_" + name; }

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct CCommand
{
    int code;
    std::string out;
    std::string err;
};

// The image option goes behind the caller's arguments, so whatever stood last is no longer last. A
// case about a trailing option without its value has to call RunCommand directly.
CCommand RunHcrun(std::vector<std::string> arguments)
{
    arguments.push_back("--image");
    arguments.push_back(HC_IMAGE_PATH);
    std::ostringstream out;
    std::ostringstream err;
    int code = RunCommand(arguments, out, err);
    return CCommand{code, out.str(), err.str()};
}

class HcRunImageRow : public testing::TestWithParam<HcRunTest::CImageRow>
{
};

TEST_P(HcRunImageRow, TheImageLoadsAttachesAndOffersTheFifteenClasses)
{
    // The session keeps to this runtime, so the runtime is declared first and destroyed last.
    HcPlatform::CSimRuntime runtime;
    CImageSession session(runtime);
    std::string error;
    ASSERT_TRUE(session.Open(GetParam().path, error)) << error;
    std::vector<CModuleClass> classes = session.Classes();
    // A fatal check, because the lines below index entries 0 and 14.
    ASSERT_EQ(classes.size(), 15u);
    EXPECT_EQ(classes[0].shortName, "PT1");
    EXPECT_EQ(classes[0].className, "HcFilter!CHcFtrPT1");
    EXPECT_EQ(classes[14].shortName, "Gaussian");
    CModuleClass found;
    EXPECT_TRUE(session.FindClass("iirspec", found));
    EXPECT_EQ(found.classId, HcFilterClassId(0x05320103));
    EXPECT_FALSE(session.FindClass("PT4", found));

    // The module found its own image among the loaded ones.
    ASSERT_EQ(runtime.Broker().ModuleInfos().size(), 1u);
    const char* name = nullptr;
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(runtime.Broker().ModuleInfos()[0]->GetImageInfo(&name, &base, &size), S_OK);
    // Held as a std::string so that the comparison with the returned char pointer is by text and
    // not by address.
    const std::string imageName = GetParam().imageName;
    EXPECT_EQ(name, imageName);
    EXPECT_GT(size, 0u);
    char path[260];
    EXPECT_EQ(runtime.Broker().ModuleInfos()[0]->GetImagePath(path, sizeof path), S_OK);
    std::string text = path;
    // Only the tail is compared, since the folder depends on the build: for HcFilter.hmx that is
    // the last 12 characters.
    EXPECT_EQ(text.substr(text.size() - imageName.size()), imageName);

    // Both checks below need the session closed first: the balance counts what is still held, and
    // RTLD_NOLOAD yields a handle only while the image is still resident.
    session.Close();
    EXPECT_TRUE(runtime.IsBalanced());
    // Closing unloaded the image: a second session loads it afresh.
    EXPECT_EQ(dlopen(GetParam().path, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Images, HcRunImageRow, testing::ValuesIn(HcRunTest::kImages), HcRunTest::ImageLabel);

TEST(HcRunImage, AMissingImageIsReportedAndNothingStaysLoaded)
{
    HcPlatform::CSimRuntime runtime;
    CImageSession session(runtime);
    std::string error;
    EXPECT_FALSE(session.Open("/nonexistent/HcFilter.hmx", error));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message, the reason for the failure, is left open.
    EXPECT_EQ(error.rfind("cannot load the image /nonexistent/HcFilter.hmx", 0), 0u) << error;
    EXPECT_FALSE(session.IsOpen());
}

TEST(HcRunCommand, ListShowsEveryClassWithItsId)
{
    CCommand list = RunHcrun({"list"});
    EXPECT_EQ(list.code, 0) << list.err;
    // The spaces are part of the expected text: the id column starts at the same place behind a
    // short name and a longer one.
    EXPECT_NE(list.out.find("PT1                 {05320101-0000-0000-F000-000000000064}"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("Gaussian            {05320115-0000-0000-F000-000000000064}"), std::string::npos);
}

TEST(HcRunCommand, FailuresPrintOneLineAndWriteNothing)
{
    const std::string input = TempPath("in.csv");
    const std::string output = TempPath("out.csv");
    WriteText(input, "x\n1\n2\n");
    // A file left by an earlier run would make the absence checks below fail.
    std::remove(output.c_str());
    struct Row
    {
        std::vector<std::string> arguments;
        // In these rows 2 stands for a malformed command line and 1 for a well-formed one that
        // fails on its class, its files or its data.
        int code;
        // Null where only the exit code and the presence of some message are checked.
        const char* message;
    };
    const Row rows[] = {
        {{"run", "--class", "NoSuch", "--input", input, "--output", output}, 1,
         "hcrun: unknown class NoSuch (hcrun list shows the classes)\n"},
        {{"run", "--class", "PT1", "--input", TempPath("missing.csv"), "--output", output}, 1, nullptr},
        {{"run", "--class", "PT1", "--input", input}, 2, nullptr},
        {{"run", "--class", "PT1", "--samples", "0", "--input", input, "--output", output}, 2, nullptr},
        {{"run", "--class", "PT1", "--mode", "fast", "--input", input, "--output", output}, 2, nullptr},
        {{"run", "--class", "PT1", "--samples", "3", "--input", input, "--output", output}, 1,
         "hcrun: the input's 2 rows are not a whole number of blocks of --samples 3\n"},
        {{"run", "--class", "PT1", "--channels", "2", "--input", input, "--output", output}, 1,
         "hcrun: --channels 2 but the input has 1 columns\n"},
        {{"frobnicate"}, 2, nullptr},
        {{"run", "--class", "PT1", "--input", input, "--output", output, "extra"}, 2, nullptr},
        {{"run", "--class", "PT1", "--bogus", "--input", input, "--output", output}, 2, nullptr},
        {{"list", "--class", "PT1"}, 2, nullptr},

    };
    for (const Row& row : rows)
    {
        CCommand command = RunHcrun(row.arguments);
        EXPECT_EQ(command.code, row.code) << command.err;
        if (row.message != nullptr)
        {
            EXPECT_EQ(command.err, row.message);
        }
        // This also covers the rows without a fixed message: a failure must not be silent.
        EXPECT_FALSE(command.err.empty());
        EXPECT_FALSE(Exists(output));
    }

    // The first line names what is out of place.
    const std::pair<std::vector<std::string>, std::string> misplaced[] = {
        {{"run", "--class", "PT1", "--input", input, "--output", output, "extra"}, "hcrun: unexpected argument extra\n"},
        {{"run", "--class", "PT1", "--bogus", "--input", input}, "hcrun: unknown option --bogus\n"},
        {{"list", "--class", "PT1"}, "hcrun: unknown option --class\n"},
        {{"run", "--class", "PT1", "--input", input, "--output"}, "hcrun: --output needs a value\n"},
    };
    // RunCommand is called without the added image option, so that --output in the last row really
    // is the final argument.
    for (const auto& row : misplaced)
    {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunCommand(row.first, out, err), 2);
        // Keeps the text up to and including the first line end. Without a line end, npos + 1
        // wraps to 0, the text is empty and the comparison fails.
        EXPECT_EQ(err.str().substr(0, err.str().find('\n') + 1), row.second);
    }

    WriteText(input, "1\n2\nthree\n");
    CCommand csv = RunHcrun({"run", "--class", "PT1", "--input", input, "--output", output});
    EXPECT_EQ(csv.code, 1);
    EXPECT_EQ(csv.err, "hcrun: " + input + ": line 3: not a row of numbers: 'three'\n");
    EXPECT_FALSE(Exists(output));
}

TEST(HcRunCommand, AClassTheImageDoesNotBuildIsListedAndRefusedAsNotAvailable)
{
    std::string missing;
    {
        // The inner block ends this session before the commands below load the image for
        // themselves.
        HcPlatform::CSimRuntime runtime;
        CImageSession session(runtime);
        std::string error;
        ASSERT_TRUE(session.Open(HC_IMAGE_PATH, error)) << error;
        for (const CModuleClass& moduleClass : session.Classes())
        {
            void* object = nullptr;
            // The first class answering E_NOTIMPL is enough. There is no object to release in that
            // case, so the loop is left at once.
            if (session.Create(moduleClass.classId, IID_IHcObject, &object) == E_NOTIMPL)
            {
                missing = moduleClass.shortName;
                break;
            }
            static_cast<IHcObject*>(object)->Release();
        }
    }
    // Which classes are built depends on the image, so with none missing there is nothing to test
    // and the case is skipped.
    if (missing.empty())
        GTEST_SKIP() << "every class is built into the image";
    CCommand list = RunHcrun({"list"});
    EXPECT_NE(list.out.find("not available (0x80004001 E_NOTIMPL)"), std::string::npos);
    const std::string input = TempPath("in1.csv");
    const std::string output = TempPath("out1.csv");
    // One valid row, so that the class is the only thing left to refuse.
    WriteText(input, "1\n");
    std::remove(output.c_str());
    CCommand run = RunHcrun({"run", "--class", missing, "--input", input, "--output", output});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "hcrun: class " + missing + " is not available: 0x80004001 E_NOTIMPL\n");
    EXPECT_FALSE(Exists(output));
}

}  // namespace
