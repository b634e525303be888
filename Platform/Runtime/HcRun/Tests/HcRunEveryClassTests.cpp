// Every class of the class list end to end, on each image: made through the class factory,
// set up by its parameters as its description gives them, run directly and cyclically, and
// destroyed with no block left. The table is the class list itself, so a class joins the test
// when it is built.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "HcBlockLedger.h"
#include "HcFtrClassList.h"
#include "HcParameters.h"
#include "HcRunClasses.h"
#include "HcRunImages.h"
#include "HcRunTool.h"

using namespace HcRun;
using HcRunTest::kImages;

namespace
{
// "Name=default" for every parameter of the class's own, as the description states it.
std::vector<std::string> DescribedSettings(const HcFtrClassInfo& info)
{
    std::vector<std::string> sets;
    for (uint32_t i = 0; i < info.parameterCount; ++i)
    {
        const CParameter& para = info.parameters[i];
        const uint32_t size = HcFtrParaSize(para.type) * para.defaultCount;
        sets.push_back(std::string(para.name) + "=" +
                       DecodeValue(static_cast<const uint8_t*>(HcFtrParaDefault(info, para)), size, para.type));
    }
    return sets;
}

// The blocks live in every allocator of the process: the runtime's and each image's own.
size_t LiveBlocks()
{
    size_t live = 0;
    for (const HcPlatform::CBlockLedger* ledger : HcPlatform::CBlockLedger::All())
        live += ledger->LiveCount();
    return live;
}

// A step with a ripple on it, so that every filter has something to do.
CSignal RippledStep(size_t samples)
{
    CSignal signal;
    signal.header = "input";
    for (size_t n = 0; n < samples; ++n)
        signal.rows.push_back({(n >= 8 ? 1.0 : 0.0) + 0.25 * std::sin(0.9 * static_cast<double>(n))});
    return signal;
}

class EveryClassRunTest : public HcRunTest::CImageSessionTest
{
protected:
    CSignal Run(const HcFtrClassInfo& info, bool cyclic, const CSignal& input)
    {
        CRunOptions options;
        options.className = info.shortName;
        options.sets = DescribedSettings(info);
        options.samples = 4;
        options.cyclic = cyclic;
        CSignal output;
        std::string error;
        const size_t live = LiveBlocks();
        EXPECT_TRUE(RunFilter(session, options, input, output, error)) << (cyclic ? "cyclic: " : "direct: ") << error;
        // The object and everything it took are given back when it goes.
        EXPECT_EQ(LiveBlocks(), live) << (cyclic ? "cyclic" : "direct");
        return output;
    }
};

TEST_P(EveryClassRunTest, EveryBuiltClassRunsDirectlyAndCyclicallyAndLeavesNothing)
{
    // Longer than the default dead time of PTt (100 samples), so every class moves.
    const CSignal input = RippledStep(160);
    size_t built = 0;
    for (const HcFtrClassInfo& info : HcFtrClasses)
    {
        if (!info.built)
            continue;
        ++built;
        SCOPED_TRACE(info.shortName);
        const CSignal direct = Run(info, false, input);
        const CSignal cyclic = Run(info, true, input);
        ASSERT_EQ(direct.rows.size(), input.rows.size());
        ASSERT_EQ(cyclic.rows.size(), input.rows.size());
        bool moved = false;
        for (size_t n = 0; n < input.rows.size(); ++n)
        {
            ASSERT_TRUE(std::isfinite(direct.rows[n][0])) << n;
            // Both ways run the same configuration over the same blocks.
            ASSERT_EQ(direct.rows[n][0], cyclic.rows[n][0]) << n;
            moved = moved || direct.rows[n][0] != 0.0;
        }
        EXPECT_TRUE(moved);
    }
    EXPECT_EQ(built, HcFtrClasses.size());
}

// hcrun list shows each built class with its parameters, and the others as not available.
TEST_P(EveryClassRunTest, ListShowsEveryClass)
{
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(ListClasses(session, out, error)) << error;
    const std::string list = out.str();
    for (const HcFtrClassInfo& info : HcFtrClasses)
    {
        SCOPED_TRACE(info.shortName);
        const size_t at = list.find(std::string(info.shortName) + " ");
        ASSERT_NE(at, std::string::npos) << list;
        const std::string line = list.substr(at, list.find('\n', at) - at);
        EXPECT_EQ(line.find("not available") == std::string::npos, info.built) << line;
        for (uint32_t i = 0; i < info.parameterCount; ++i)
            EXPECT_NE(list.find(std::string("    ") + info.parameters[i].name + " "), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, EveryClassRunTest, testing::ValuesIn(kImages), HcRunTest::ImageLabel);

}  // namespace
