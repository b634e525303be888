// Test side of the JSON services: answers compared as parsed JSON (the same writer prints both
// sides again, so white space and number forms do not count, the order of keys does).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "HcTestSupport.h"
#include "NrpJson.h"

namespace NrpTest
{
// The text printed again after a parse; "<not JSON: ...>" when it does not parse.
std::string NormalJson(const std::string& text);

inline testing::AssertionResult SameJson(const char* expectedText, const char* actualText, const std::string& expected,
                                         const std::string& actual)
{
    const std::string a = NormalJson(expected);
    const std::string b = NormalJson(actual);
    if (a == b && a.rfind("<not JSON", 0) != 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << expectedText << " and " << actualText << " differ:\n  expected " << a
                                       << "\n  actual   " << b;
}

#define EXPECT_JSON(expected, actual) EXPECT_PRED_FORMAT2(::NrpTest::SameJson, expected, actual)

using HcPlatform::SlotOf;
}  // namespace NrpTest
