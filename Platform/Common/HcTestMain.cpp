// Test main: allocator faults become test failures, and every test must give back all it took.
#include <gtest/gtest.h>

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
    return RUN_ALL_TESTS();
}
