/*
 * Checks the helpers that work on type names and array shapes: size and id of a base type by name,
 * rounding up to an alignment, and turning array indices into one linear index. The functions keep
 * no state, so the tests are plain tables of inputs and expected results.
 */
#include <gtest/gtest.h>

#include "NrpIecTypes.h"

namespace
{
struct IecCase
{
    const char* name;
    uint32_t size;
    uint32_t id;
};

TEST(IecTypes, SizesAndIdsByName)
{
    // STRING(n) takes n + 1 bytes and WSTRING(n) takes 2n + 2, with n = 80 when no length is
    // given: 81 and 162. An unreadable length gives size 4 but keeps the string id; an unknown
    // name gives 4 and 65.
    const IecCase cases[] = {
        {"BOOL", 1, 33},
        {"BYTE", 1, 17},
        {"SINT", 1, 16},
        {"USINT", 1, 17},
        {"WORD", 2, 18},
        {"INT", 2, 2},
        {"UINT", 2, 18},
        {"DWORD", 4, 19},
        {"DINT", 4, 3},
        {"UDINT", 4, 19},
        {"REAL", 4, 4},
        {"LWORD", 8, 21},
        {"LINT", 8, 20},
        {"ULINT", 8, 21},
        {"LREAL", 8, 5},
        {"LTIME", 8, 65},  // a size, but no id of its own
        {"STRING", 81, 30},
        {"STRING(80)", 81, 30},
        {"STRING(8", 4, 30},  // under 9 characters
        {"STRING(8)", 9, 30},
        {"STRING(x", 4, 30},
        {"STRING(xyz)", 4, 30},
        {"STRING(12abc", 13, 30},  // the number is read as "%d" reads it; ")" is not looked for
        {"STRING( 7)", 8, 30},
        {"STRING(-2)", 4, 30},
        {"STRING(4294967295)", 4, 30},  // no i32
        {"STRING(2147483647)", 2147483648u, 30},
        {"STRINGS", 4, 30},
        {"WSTRING", 162, 31},
        {"WSTRING(10)", 22, 31},
        {"WSTRING(1", 4, 31},
        {"WSTRING(2147483647)", 4, 31},  // 2n + 2 does not fit 32 bits
        {"WSTRING(2147483646)", 4294967294u, 31},
        {"Int", 4, 65},  // base types keep their case
        {"bool", 4, 65},
        {"TIME", 4, 65},
        {"MyStruct", 4, 65},
        {"", 4, 65},
    };
    for (const IecCase& c : cases)
    {
        EXPECT_EQ(IecTypeSize(c.name), c.size) << c.name;
        EXPECT_EQ(IecTypeId(c.name), c.id) << c.name;
    }
}

// For 12, the low three bits of 11 are 3, so the unit is 4 and 13 becomes 16. For 9 the unit is 1.
// Alignment 0 leaves the value alone.
TEST(IecTypes, AlignUpTakesTheLowThreeBitsPlusOne)
{
    struct
    {
        uint64_t value;
        uint32_t alignment;
        uint64_t result;
    } cases[] = {
        {13, 4, 16}, {13, 0, 13}, {13, 16, 16}, {13, 9, 13}, {13, 12, 16}, {16, 8, 16}, {0, 8, 0},
        {13, 1, 13}, {13, 2, 14}, {13, 3, 15}, {0xFFFFFFFF, 8, 0x100000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AlignUp(c.value, c.alignment), c.result) << c.value << " " << c.alignment;
}

TEST(IecTypes, LinearIndexRunsFromTheLastDimension)
{
    // Three rows of four. The indices count from zero whatever the lower bound: {1, 2} gives 1 * 4
    // + 2 = 6. The extra count must still fit in the last dimension but is not added.
    const NrpArrayInfo infos[] = {{1, 3}, {0, 4}};
    struct
    {
        uint32_t indices[2];
        uint32_t extra;
        uint32_t answer;
        int32_t linear;
        int32_t stride;
    } cases[] = {
        {{0, 0}, 0, 1, 0, 12},  {{1, 2}, 0, 1, 6, 12},   {{2, 3}, 0, 1, 11, 12}, {{3, 0}, 0, 0, 0, 1},
        {{0, 4}, 0, 0, 0, 1},   {{0, 2}, 1, 1, 2, 12},   {{0, 3}, 1, 0, 0, 1},   {{0, 2}, 2, 0, 0, 1},
    };
    for (const auto& c : cases)
    {
        // The stride grows from 1 over 4 to 12, the number of elements. A refused index leaves
        // both start values.
        int32_t stride = 1;
        int32_t linear = 0;
        EXPECT_EQ(LinearIndex(2, stride, infos, c.indices, linear, c.extra), c.answer);
        EXPECT_EQ(linear, c.linear);
        EXPECT_EQ(stride, c.stride);
    }
}
}  // namespace
