// hcrun's run path with every allocation failed in turn: each class of the class list that the
// images build, on each image, in both modes, each allocator the run calls. Every run must end
// in a clean refusal (one line, nothing written) or in the output of the run without failures,
// with no fault: no leaked block, no stray reference, no free through the wrong allocator.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "HcBlockLedger.h"
#include "HcFtrClassList.h"
#include "HcRunImages.h"
#include "HcRunTestFiles.h"
#include "HcRunTool.h"

using HcRunTest::CImageRow;

using HcRunTest::Exists;
using HcRunTest::FileText;

namespace
{
std::vector<std::string>* Faults = nullptr;

void CollectFault(const std::string& text) { Faults->push_back(text); }
size_t FaultCount() { return Faults->size(); }

// Faults of the scope are collected, not turned into test failures at once.
class CCollectFaults
{
public:
    CCollectFaults() : m_previous(HcPlatform::SetFaultHandler(CollectFault)) { Faults = &faults; }
    ~CCollectFaults()
    {
        HcPlatform::SetFaultHandler(m_previous);
        Faults = nullptr;
    }
    CCollectFaults(const CCollectFaults&) = delete;
    CCollectFaults& operator=(const CCollectFaults&) = delete;

    std::vector<std::string> faults;

private:
    HcPlatform::FaultHandler m_previous;
};

// Blocks live on every allocator in the process.
size_t LiveBlocks()
{
    size_t live = 0;
    for (HcPlatform::CBlockLedger* ledger : HcPlatform::CBlockLedger::All())
        live += ledger->LiveCount();
    return live;
}

struct CSweepCase
{
    CImageRow image;
    const HcFtrClassInfo* filterClass;
    bool cyclic;
};

void PrintTo(const CSweepCase& row, std::ostream* out)
{
    *out << row.image.label << "_" << row.filterClass->shortName << (row.cyclic ? "_Cyclic" : "_Direct");
}

std::string SweepLabel(const testing::TestParamInfo<CSweepCase>& info)
{
    std::ostringstream label;
    PrintTo(info.param, &label);
    return label.str();
}

std::vector<CSweepCase> SweepCases()
{
    std::vector<CSweepCase> cases;
    for (const CImageRow& image : HcRunTest::kImages)
        for (const HcFtrClassInfo& filterClass : HcFtrClasses)
            if (filterClass.built)
                for (bool cyclic : {false, true})
                    cases.push_back(CSweepCase{image, &filterClass, cyclic});
    return cases;
}

struct COutcome
{
    int code;
    std::string err;
    bool written;
    std::string output;
    std::vector<std::string> faults;   // and blocks left live
};

// One hcrun command over a small input, run as often as asked.
class CCommandRun
{
public:
    // Directly two channels of one sample a call, cyclically blocks of two samples of one
    // channel; with traces, at level 0, the method traces' events and payloads are swept too.
    CCommandRun(const std::string& label, const std::string& className, bool cyclic, bool traces,
                const std::string& image)
    {
        const std::string name = testing::TempDir() + "hcrun_sweep_" + label;
        m_input = name + "_in.csv";
        m_output = name + "_out.csv";
        std::ofstream(m_input) << (cyclic ? "x\n0.5\n1\n-2\n3.25\n" : "x,y\n0.5,1\n1,2\n-2,0\n3.25,-1\n");
        m_arguments = {"run", "--class", className, "--samples", cyclic ? "2" : "1", "--mode", cyclic ? "cyclic" : "direct",
                       "--input", m_input, "--output", m_output, "--image", image};
        if (traces)
            m_arguments.insert(m_arguments.end(), {"--set", "TraceLevel=0"});
    }
    ~CCommandRun()
    {
        std::remove(m_input.c_str());
        std::remove(m_output.c_str());
    }
    CCommandRun(const CCommandRun&) = delete;
    CCommandRun& operator=(const CCommandRun&) = delete;

    COutcome Run()
    {
        std::remove(m_output.c_str());
        const size_t live = LiveBlocks();
        CCollectFaults collect;
        std::ostringstream out;
        std::ostringstream err;
        COutcome outcome{HcRun::RunCommand(m_arguments, out, err, FaultCount), err.str(), false, std::string(), {}};
        outcome.written = Exists(m_output);
        if (outcome.written)
            outcome.output = FileText(m_output);
        outcome.faults = collect.faults;
        if (LiveBlocks() != live)
            outcome.faults.push_back(std::to_string(LiveBlocks() - live) + " blocks more live after the run");
        return outcome;
    }

    // The run without failures, then once with each allocation call of that run failed, every
    // allocator in turn; visit(where, outcome) for each. False when the run without failures
    // saw a fault or neither ran nor refused.
    template <typename Visit>
    bool Sweep(COutcome& clean, Visit visit)
    {
        const std::map<std::string, uint64_t> before = HcPlatform::NamedCallCounts();
        clean = Run();
        const std::map<std::string, uint64_t> after = HcPlatform::NamedCallCounts();
        if ((clean.code != 0 && clean.code != 1) || !clean.faults.empty())
            return false;
        for (const auto& entry : after)
        {
            const auto was = before.find(entry.first);
            const uint64_t calls = entry.second - (was != before.end() ? was->second : 0);
            if (calls != 0)
                m_allocators += (m_allocators.empty() ? "" : ", ") + entry.first + " " + std::to_string(calls);
            for (uint64_t nth = 1; nth <= calls; ++nth)
            {
                HcPlatform::FailNthNamedCall(entry.first, nth);
                const COutcome outcome = Run();
                HcPlatform::FailNthNamedCall(entry.first, 0);
                visit("call " + std::to_string(nth) + " of " + std::to_string(calls) + " of the " + entry.first +
                          " allocator failed",
                      outcome);
            }
        }
        return true;
    }

    // The allocators the last sweep failed, with the calls of each: "HcOsSys 31, runtime 4".
    const std::string& Allocators() const { return m_allocators; }

private:
    std::string m_input;
    std::string m_output;
    std::vector<std::string> m_arguments;
    std::string m_allocators;
};

class HcRunAllocationSweep : public testing::TestWithParam<CSweepCase>
{
};

TEST_P(HcRunAllocationSweep, EveryFailedAllocationEndsInACleanRefusalOrTheSameOutput)
{
    // The method traces are the object base's, the same for every class: swept with the first.
    const bool traces = GetParam().filterClass == &*std::find_if(HcFtrClasses.begin(), HcFtrClasses.end(),
                                                                 [](const HcFtrClassInfo& info) { return info.built; });
    CCommandRun command(SweepLabel(testing::TestParamInfo<CSweepCase>(GetParam(), 0)), GetParam().filterClass->shortName,
                        GetParam().cyclic, traces, GetParam().image.path);
    COutcome clean;
    int swept = 0;
    bool ran = command.Sweep(clean, [&](const std::string& where, const COutcome& outcome) {
        ++swept;
        for (const std::string& fault : outcome.faults)
            ADD_FAILURE() << where << ": " << fault << "; " << outcome.err;
        if (outcome.code == 0)
        {
            EXPECT_EQ(clean.code, 0) << where;
            EXPECT_EQ(outcome.output, clean.output) << where;
            EXPECT_EQ(outcome.err, "") << where;
            return;
        }
        EXPECT_EQ(outcome.code, 1) << where << ": " << outcome.err;
        EXPECT_FALSE(outcome.written) << where;
        // One line, hcrun's.
        EXPECT_EQ(outcome.err.rfind("hcrun: ", 0), 0u) << where << ": " << outcome.err;
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << where << ": " << outcome.err;
        // Memory the module did not find is no fault of a setting or of the class.
        for (const char* code : {"FTR_E_ARRAY_GROWTH", "HC_E_NRP_OUT_OF_MEMORY", "E_OUTOFMEMORY"})
        {
            if (outcome.err.find(code) == std::string::npos)
                continue;
            for (const char* blame : {" refused", " at parameter ", " not available"})
                EXPECT_EQ(outcome.err.find(blame), std::string::npos) << where << ": " << outcome.err;
        }
    });
    ASSERT_TRUE(ran) << clean.err << (clean.faults.empty() ? "" : clean.faults[0]);
    // A class whose defaults this run refuses is swept along the way to the refusal.
    if (clean.code != 0)
    {
        EXPECT_EQ(clean.err.find('\n'), clean.err.size() - 1) << clean.err;
    }
    EXPECT_GT(swept, 0);
    RecordProperty("failed_allocations", swept);
    RecordProperty("allocators", command.Allocators());
}

INSTANTIATE_TEST_SUITE_P(Classes, HcRunAllocationSweep, testing::ValuesIn(SweepCases()), SweepLabel);

// PT1's initial history grows inside a configuration and raises when it cannot: the raise
// stops at the runtime's frame and the run ends on one line naming it.
class HcRunRaise : public testing::TestWithParam<CImageRow>
{
};

TEST_P(HcRunRaise, AGrowthThatRaisesEndsTheRunOnOneLineWithItsNameAndCode)
{
    for (bool cyclic : {false, true})
    {
        CCommandRun command(std::string("raise_") + GetParam().label, "PT1", cyclic, false, GetParam().path);
        std::set<std::string> raised;
        COutcome clean;
        ASSERT_TRUE(command.Sweep(clean, [&](const std::string&, const COutcome& outcome) {
            if (outcome.err.find(" raised ") != std::string::npos)
                raised.insert(outcome.err);
        }));
        ASSERT_EQ(clean.code, 0) << clean.err;
        // The direct mode (one sample a call) grows the history when it configures; the cyclic
        // one (two) when the settings' write of the block length reconfigures, on the trial
        // object and again in the change to OP.
        const std::string line = "hcrun: the module raised HC_EXC_OUT_OF_MEMORY (0xE8910102) in ";
        const std::set<std::string> expected =
            cyclic ? std::set<std::string>{line + "HcSetObjPara\n", line + "HcSetObjState\n"}
                   : std::set<std::string>{line + "Configure\n"};
        EXPECT_EQ(raised, expected) << (cyclic ? "cyclic" : "direct");
    }
}

INSTANTIATE_TEST_SUITE_P(Images, HcRunRaise, testing::ValuesIn(HcRunTest::kImages), HcRunTest::ImageLabel);

}  // namespace
