// Device-protocol error texts, the conversions to and from result codes, state and mode names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "NrpError.h"

namespace
{
// Every text of the protocol, as peers and logs show it.
const std::map<uint32_t, std::string> kTexts = {
    {0x700, "generic error"},
    {0x701, "service is not supported by server"},
    {0x702, "invalid indexGroup"},
    {0x703, "invalid indexOffset"},
    {0x704, "reading/writing not permitted"},
    {0x705, "parameter size not correct"},
    {0x706, "invalid/corrupt data"},
    {0x707, "device is not in a ready state"},
    {0x708, "device is busy"},
    {0x709, "invalid context (must be InWindows)"},
    {0x70A, "out of memory"},
    {0x70B, "invalid parameter value(s)"},
    {0x70C, "not found (files, ...)"},
    {0x70D, "syntax error in comand or file"},
    {0x70E, "objects do not match"},
    {0x70F, "object already exists"},
    {0x710, "symbol not found"},
    {0x711, "symbol version invalid"},
    {0x712, "server is in invalid state"},
    {0x713, "NrpTransMode not supported"},
    {0x714, "Notification handle is invalid"},
    {0x715, "Notification client not registered"},
    {0x716, "no more notification handles"},
    {0x717, "size for watch to big"},
    {0x718, "device not initialized"},
    {0x719, "device has a timeout"},
    {0x71A, "query interface failed"},
    {0x71B, "wrong interface required"},
    {0x71C, "class ID is invalid"},
    {0x71D, "object ID is invalid"},
    {0x71E, "request is pending"},
    {0x71F, "request is aborted"},
    {0x720, "signal warning"},
    {0x721, "invalid array index"},
    {0x722, "symbol not active -> release handle and try again"},
    {0x723, "access denied"},
    {0x72C, "exception in device specific code"},
    {0x733, "function ID is invalid"},
    {0x734, "out of range"},
    {0x735, "invalid alignment"},
    {0x736, "wrong platform level"},
};

// The scan starts below the table and ends above it, so the edges and the holes inside it, 0x724
// to 0x72B and 0x72D to 0x732, are checked as strictly as the known numbers. A text added to the
// function without a row in kTexts fails here.
TEST(NrpErrorText, EveryNumberOfTheRangeHasItsTextOrNone)
{
    for (uint32_t number = 0x6F0; number <= 0x760; ++number)
    {
        auto known = kTexts.find(number);
        // A std::string is built from the answer, so a number without a text has to give an empty
        // string and not a null pointer.
        EXPECT_EQ(std::string(NrpErrorText(number)), known != kTexts.end() ? known->second : "") << std::hex << number;
    }
    EXPECT_STREQ(NrpErrorText(0), "");
    EXPECT_STREQ(NrpErrorText(NRPERR_NULL_DATA), "");
    // The function takes numbers, not result codes.
    EXPECT_STREQ(NrpErrorText(0x9811070A), "");
    // The table is keyed by the number's result code, which bits above 16 may alias.
    EXPECT_STREQ(NrpErrorText(0x1070A), "out of memory");
}

TEST(NrpErrorToHResult, NumbersBecomeCodesOfTheFacility)
{
    // Each row is the number, then the expected code. Outside 1..0xFFFF different numbers can
    // share a code: for 0x10000 the XOR clears bit 16, giving 0x98100000, and the OR sets it
    // again, giving 0x98110000. Zero stays zero, as success.
    const uint32_t rows[][2] = {
        {0, 0},
        {1, 0x98110001},
        {0x70A, 0x9811070A},
        {0x718, 0x98110718},
        {0xFFFF, 0x9811FFFF},
        {0x10000, 0x98110000},  // (n XOR 0x98110000) OR 0x18110000 outside 1..0xFFFF
        {0x12345, 0x98112345},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NrpErrorToHResult(row[0]), row[1]) << std::hex << row[0];
    // Within 1..0xFFFF the conversion is one-to-one, so the way back must restore the number. Zero
    // is left out because its code is 0 and not 0x98110000. ASSERT ends the test at the first
    // mismatch instead of reporting thousands.
    for (uint32_t number = 1; number <= 0xFFFF; ++number)
    {
        ASSERT_EQ(NrpErrorToHResult(number), 0x98110000u + number) << number;
        ASSERT_EQ(NrpErrorFromHResult(NrpErrorToHResult(number)), number) << number;
    }
}

TEST(NrpErrorFromHResult, CodesBecomeNumbers)
{
    // Each row is the code, then the expected number. Codes with a clear top bit count as success
    // and give 0. Failures whose upper half is not 0x9811 have no number of the protocol, so they
    // become the generic 0x700.
    const uint32_t rows[][2] = {
        {0, 0},
        {1, 0},
        {0x7FFFFFFF, 0},
        {0x9811070A, 0x70A},
        {0x98110000, 0},  // the facility with number 0 is still its low 16 bits
        {0x9811FFFF, 0xFFFF},
        {0x80004005, 0x700},
        {0xF811070A, 0x700},  // bit 30 is part of the test
        {0x9812070A, 0x700},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NrpErrorFromHResult(row[0]), row[1]) << std::hex << row[0];
}

// The position is the state's number, 0 for INVALID up to 16 for RECONFIG, so the order must not
// change.
const char* const kStates[] = {"INVALID", "IDLE",      "RESET",    "INIT",     "START",   "RUN",
                               "STOP",    "SAVECFG",   "LOADCFG",  "POWERFAILURE", "POWERGOOD", "ERROR",
                               "SHUTDOWN", "SUSPEND",  "RESUME",   "CONFIG",   "RECONFIG"};

// Keeps the low byte of each unit, which is enough for ASCII names. The text must not be null and
// must end with a zero unit.
std::string Narrow(const char16_t* text)
{
    std::string narrow;
    for (; *text != 0; ++text)
        narrow += static_cast<char>(*text);
    return narrow;
}

// A name as a comparable text: "(null)" for a null name.
std::string Shown(const char* name) { return name != nullptr ? name : "(null)"; }
// The null check has to come first, because Narrow reads through the pointer at once.
std::string Shown(const char16_t* name) { return name != nullptr ? Narrow(name) : "(null)"; }

TEST(NrpStateName, NamesOfTheStatesNarrowAndWide)
{
    for (int32_t state = -2; state <= 25; ++state)
    {
        // Three outcomes: 0 to 16 have a name, 17 to 19 give a null pointer, and numbers on either
        // side fall back to "INVALID". State 18 is thus expected as "(null)", while -1 and 20 are
        // expected as "INVALID". Callers must be ready for the null.
        std::string expected = state >= 0 && state <= 16 ? kStates[state] : state >= 17 && state <= 19 ? "(null)" : "INVALID";
        EXPECT_EQ(Shown(NrpStateName(state)), expected) << state;
        EXPECT_EQ(Shown(NrpStateNameW(state)), expected) << state;
    }
    // The extremes show that far-off numbers of either sign take the same fallback as near ones.
    EXPECT_STREQ(NrpStateName(INT32_MIN), "INVALID");
    EXPECT_STREQ(NrpStateName(INT32_MAX), "INVALID");
}

TEST(NrpTransModeName, NamesOfTheModesNarrowAndWide)
{
    const std::map<int32_t, std::string> named = {{0, "NOTRANS"},     {1, "CLIENTCYCLE"},    {2, "CLIENTONCHANGE"},
                                                  {3, "SERVERCYCLE"}, {4, "SERVERONCHANGE"}, {10, "CLIENT1REQ"}};
    // Runs past both ends, so -1 and 32 to 40 test the fallback as well as the gaps between the
    // names.
    for (int32_t mode = -1; mode <= 40; ++mode)
    {
        // The two gaps differ: mode 7 gives an empty name, mode 20 a null pointer. Outside 0 to 31
        // the answer is "NOTRANS", the same as for mode 0, so that name alone does not prove that
        // the mode was 0.
        std::string expected;
        if (named.count(mode) != 0)
            expected = named.at(mode);
        else if (mode >= 5 && mode <= 9)
            expected = "";
        else if (mode >= 11 && mode <= 31)
            expected = "(null)";
        else
            expected = "NOTRANS";
        EXPECT_EQ(Shown(NrpTransModeName(mode)), expected) << mode;
        EXPECT_EQ(Shown(NrpTransModeNameW(mode)), expected) << mode;
    }
}
}  // namespace
