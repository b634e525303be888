// Test side of the JSON services: answers compared as parsed JSON (the same writer prints both
// sides again, so white space and number forms do not count, the order of keys does), and the
// slot of a virtual operation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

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

// The position of a virtual operation in its class's table (the Itanium C++ layout of a pointer
// to a virtual member: the table offset plus one).
template <class Member>
size_t SlotOf(Member member)
{
    static_assert(sizeof(Member) == 2 * sizeof(uintptr_t), "pointer to member");
    uintptr_t representation[2];
    std::memcpy(representation, &member, sizeof representation);
    return (representation[0] - 1) / sizeof(void*);
}
}  // namespace NrpTest
