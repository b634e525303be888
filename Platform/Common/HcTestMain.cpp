// Test main: allocator faults become test failures, and every test must give back all it took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HcBlockLedger.h"
#include "HcTestSupport.h"

namespace HcPlatform
{
namespace
{
std::vector<void (*)()>& Resets()
{
    static std::vector<void (*)()> resets;
    return resets;
}

void FailTest(const std::string& text) { ADD_FAILURE() << text; }

class CLeakCheck : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override
    {
        for (void (*reset)() : Resets())
            reset();
        for (CBlockLedger* ledger : CBlockLedger::All())
            ledger->ReportAndForgetLeaks();
    }
};
}  // namespace

void RegisterProcessReset(void (*reset)()) { Resets().push_back(reset); }

}  // namespace HcPlatform

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    HcPlatform::SetFaultHandler(HcPlatform::FailTest);
    testing::UnitTest::GetInstance()->listeners().Append(new HcPlatform::CLeakCheck);
    // A scratch folder of this process's own: test binaries of several builds may run at once,
    // and their files must not meet.
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("hc_tests_" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    setenv("TEST_TMPDIR", scratch.c_str(), 1);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return result;
}
