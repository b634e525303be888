/*
 * Checks that static initialisers run from a table, and that the destructors they register run at
 * shutdown. The small functions append numbers to the shared Calls vector, so a test reads from it
 * what ran and in which order. The fixture unsets the global table and runs the initialisers
 * before and after a test, because that run also empties the destructor list, which outlives a
 * single test.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "HcStaticList.h"

namespace
{
std::vector<int> Calls;

void First() { Calls.push_back(1); }
void Second() { Calls.push_back(2); }
void Third() { Calls.push_back(3); }
// Registers from inside an initialiser: 10 marks the initialiser itself, and a later 2 shows that
// its destructor ran.
void RegistersSecond()
{
    Calls.push_back(10);
    RegisterStaticDestructor(Second);
}

class StaticListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Calls.clear();
        StaticInitializerTable = nullptr;
        StaticInitializerCount = 0;
        RunStaticInitializers();
        // Caution text left from an earlier test would spoil the exact comparisons of the debug
        // output.
        HcPlatform::Kernel::ClearDebugOutput();
    }
    void TearDown() override
    {
        StaticInitializerTable = nullptr;
        StaticInitializerCount = 0;
        RunStaticInitializers();
    }
};

std::string CautionText(HcStaticFunction function)
{
    char text[200];
    // With 16 hex digits the text takes 156 characters and a terminator, so 200 bytes hold it
    // uncut.
    std::snprintf(text, sizeof text,
                  "Halcyra: Caution! Too many static instances. Number of static objects exceeds #64. Destructor at "
                  "address 0x%016" PRIXPTR " will not be called on shutdown!\n",
                  reinterpret_cast<uintptr_t>(function));
    return text;
}
}  // namespace

TEST_F(StaticListTest, InitialisersRunInTableOrderSkippingNulls)
{
    static const HcStaticFunction table[] = {First, nullptr, RegistersSecond, Third};
    StaticInitializerTable = table;
    StaticInitializerCount = 4;
    RegisterStaticDestructor(Third);  // left from an earlier start: cleared
    EXPECT_TRUE(RunStaticInitializers());
    // No 2 yet: RegistersSecond only put Second on the list.
    EXPECT_EQ(Calls, (std::vector<int>{1, 10, 3}));
    EXPECT_EQ(GetStaticDestructorCount(), 1);
    Calls.clear();
    RunStaticDestructors();
    EXPECT_EQ(Calls, (std::vector<int>{2}));
}

TEST_F(StaticListTest, DestructorsRunInReverseOrderAndTheListStartsAgainEmpty)
{
    EXPECT_EQ(RegisterStaticDestructor(First), 0);
    EXPECT_EQ(RegisterStaticDestructor(Second), 0);
    EXPECT_EQ(RegisterStaticDestructor(Third), 0);
    RunStaticDestructors();
    EXPECT_EQ(Calls, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(GetStaticDestructorCount(), 0);
    EXPECT_EQ(GetStaticOverflowCount(), 0u);
    Calls.clear();
    RunStaticDestructors();
    EXPECT_TRUE(Calls.empty());
}

TEST_F(StaticListTest, SixtyFifthRegistrationIsRefusedAndReportedOnce)
{
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(RegisterStaticDestructor(First), 0) << i;
    EXPECT_EQ(GetStaticOverflowCount(), 0u);
    EXPECT_EQ(HcPlatform::Kernel::DebugOutput(), "");

    EXPECT_EQ(RegisterStaticDestructor(Third), -1);
    EXPECT_EQ(GetStaticOverflowCount(), 1u);
    EXPECT_EQ(HcPlatform::Kernel::DebugOutput(), CautionText(Third));
    // The format supplies its own 0x, so an address printed with a prefix would double it.
    EXPECT_EQ(HcPlatform::Kernel::DebugOutput().find("0x0x"), std::string::npos);

    RunStaticDestructors();
    EXPECT_EQ(Calls.size(), 64u);  // the refused destructor never runs
    EXPECT_EQ(GetStaticOverflowCount(), 0u);
}

TEST_F(StaticListTest, NullFunctionCountsAsOverflowOnAnEmptyList)
{
    // Null is refused although all 64 places are free, and the caution then shows 16 zeros as the
    // address.
    EXPECT_EQ(RegisterStaticDestructor(nullptr), -1);
    EXPECT_EQ(GetStaticOverflowCount(), 1u);
    EXPECT_EQ(GetStaticDestructorCount(), 0);
    EXPECT_EQ(HcPlatform::Kernel::DebugOutput(), CautionText(nullptr));
}
