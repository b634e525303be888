/*
 * Converts device-protocol error numbers to and from HRESULT-style values and finds the English
 * text or display name for a code. Error texts are keyed by the converted value, so a text lookup
 * first runs the number through the same conversion callers use. State and transmission-mode names
 * come from fixed arrays indexed by the code itself, in narrow and UTF-16 form. Everything is
 * constant data, so no call depends on an earlier one.
 */
#include "NrpError.h"

namespace
{
// The three masks and the facility number must agree: 0x98110000 is kFailureBit plus
// kFacilityMarks, and 0x1811 is the upper half of kFacilityMarks.
constexpr uint32_t kFacilityBits = 0x98110000u;
constexpr uint32_t kFacilityMarks = 0x18110000u;
constexpr uint32_t kFailureBit = 0x80000000u;
constexpr uint32_t kFacilityOfNumbers = 0x1811u;

struct ErrorText
{
    // Holds the converted value, for example 0x98110705 for 0x705, not the bare number.
    uint32_t result;
    const char* text;
};

#define NRP_ERROR_TEXT(number, text) {kFacilityBits + (number), text}
// Searched from start to end, so order does not affect the result and gaps in the numbers, such as
// 0x724 to 0x72B, need no filler.
const ErrorText kErrorTexts[] = {
    NRP_ERROR_TEXT(0x700, "generic error"),
    NRP_ERROR_TEXT(0x701, "service is not supported by server"),
    NRP_ERROR_TEXT(0x702, "invalid indexGroup"),
    NRP_ERROR_TEXT(0x703, "invalid indexOffset"),
    NRP_ERROR_TEXT(0x704, "reading/writing not permitted"),
    NRP_ERROR_TEXT(0x705, "parameter size not correct"),
    NRP_ERROR_TEXT(0x706, "invalid/corrupt data"),
    NRP_ERROR_TEXT(0x707, "device is not in a ready state"),
    NRP_ERROR_TEXT(0x708, "device is busy"),
    NRP_ERROR_TEXT(0x709, "invalid context (must be InWindows)"),
    NRP_ERROR_TEXT(0x70A, "out of memory"),
    NRP_ERROR_TEXT(0x70B, "invalid parameter value(s)"),
    NRP_ERROR_TEXT(0x70C, "not found (files, ...)"),
    NRP_ERROR_TEXT(0x70D, "syntax error in comand or file"),
    NRP_ERROR_TEXT(0x70E, "objects do not match"),
    NRP_ERROR_TEXT(0x70F, "object already exists"),
    NRP_ERROR_TEXT(0x710, "symbol not found"),
    NRP_ERROR_TEXT(0x711, "symbol version invalid"),
    NRP_ERROR_TEXT(0x712, "server is in invalid state"),
    NRP_ERROR_TEXT(0x713, "NrpTransMode not supported"),
    NRP_ERROR_TEXT(0x714, "Notification handle is invalid"),
    NRP_ERROR_TEXT(0x715, "Notification client not registered"),
    NRP_ERROR_TEXT(0x716, "no more notification handles"),
    NRP_ERROR_TEXT(0x717, "size for watch to big"),
    NRP_ERROR_TEXT(0x718, "device not initialized"),
    NRP_ERROR_TEXT(0x719, "device has a timeout"),
    NRP_ERROR_TEXT(0x71A, "query interface failed"),
    NRP_ERROR_TEXT(0x71B, "wrong interface required"),
    NRP_ERROR_TEXT(0x71C, "class ID is invalid"),
    NRP_ERROR_TEXT(0x71D, "object ID is invalid"),
    NRP_ERROR_TEXT(0x71E, "request is pending"),
    NRP_ERROR_TEXT(0x71F, "request is aborted"),
    NRP_ERROR_TEXT(0x720, "signal warning"),
    NRP_ERROR_TEXT(0x721, "invalid array index"),
    NRP_ERROR_TEXT(0x722, "symbol not active -> release handle and try again"),
    NRP_ERROR_TEXT(0x723, "access denied"),
    NRP_ERROR_TEXT(0x72C, "exception in device specific code"),
    NRP_ERROR_TEXT(0x733, "function ID is invalid"),
    NRP_ERROR_TEXT(0x734, "out of range"),
    NRP_ERROR_TEXT(0x735, "invalid alignment"),
    NRP_ERROR_TEXT(0x736, "wrong platform level"),
};
#undef NRP_ERROR_TEXT

// One list of names for the narrow and the wide table; the entries behind it are null.
#define NRP_NARROW(name) name,
// Pastes the u prefix onto the literal, so "RUN" becomes u"RUN"; the lists must therefore pass
// plain string literals.
#define NRP_WIDE(name) u##name,
// Position is the state value: RUN is 5, STOP 6 and CONFIG 15, matching the NRP_STATE constants.
// Inserting a name would shift those after it.
#define NRP_STATE_NAMES(NAME)                                                                                         \
    NAME("INVALID") NAME("IDLE") NAME("RESET") NAME("INIT") NAME("START") NAME("RUN") NAME("STOP") NAME("SAVECFG")   \
    NAME("LOADCFG") NAME("POWERFAILURE") NAME("POWERGOOD") NAME("ERROR") NAME("SHUTDOWN") NAME("SUSPEND")            \
    NAME("RESUME") NAME("CONFIG") NAME("RECONFIG")
// The five empty names fill modes 5 to 9 so that CLIENT1REQ lands on 10.
#define NRP_TRANS_MODE_NAMES(NAME)                                                                                    \
    NAME("NOTRANS") NAME("CLIENTCYCLE") NAME("CLIENTONCHANGE") NAME("SERVERCYCLE") NAME("SERVERONCHANGE") NAME("")   \
    NAME("") NAME("") NAME("") NAME("") NAME("CLIENT1REQ")

// Larger than the lists: states 17 to 19 and modes 11 to 31 are in range but yield null, so
// callers must check before using the name.
constexpr int32_t kStateEntries = 20;
constexpr int32_t kTransModeEntries = 32;
const char* const kStateNames[kStateEntries] = {NRP_STATE_NAMES(NRP_NARROW)};
const char16_t* const kStateNamesW[kStateEntries] = {NRP_STATE_NAMES(NRP_WIDE)};
const char* const kTransModeNames[kTransModeEntries] = {NRP_TRANS_MODE_NAMES(NRP_NARROW)};
const char16_t* const kTransModeNamesW[kTransModeEntries] = {NRP_TRANS_MODE_NAMES(NRP_WIDE)};
#undef NRP_TRANS_MODE_NAMES
#undef NRP_STATE_NAMES
#undef NRP_WIDE
#undef NRP_NARROW

// Outside the table the first entry answers.
template <typename Char, int32_t Entries>
const Char* Entry(const Char* const (&table)[Entries], int32_t index)
{
    // The lower bound matters because the index is signed: -1 and 20 both give "INVALID" for a
    // state.
    return index >= 0 && index < Entries ? table[index] : table[0];
}
}  // namespace

// Zero stays zero, so success never gains the failure bit. Below 0x10000 the XOR equals the
// addition used in the table: 0x705 gives 0x98110705.
uint32_t NrpErrorToHResult(uint32_t number) { return number == 0 ? 0 : (number ^ kFacilityBits) | kFacilityMarks; }

uint32_t NrpErrorFromHResult(uint32_t result)
{
    if ((result & kFailureBit) == 0)
        return NRPERR_NOERROR;
    // The mask drops the failure bit before comparing: 0x98110705 gives 0x1811, and the low half
    // returns 0x705.
    if (((result >> 16) & 0x7FFFu) == kFacilityOfNumbers)
        return result & 0xFFFFu;
    // A failure from another facility, such as 0x80004005, has no number here and collapses to the
    // generic one.
    return NRPERR_GENERIC;
}

const char* NrpErrorText(uint32_t number)
{
    uint32_t result = NrpErrorToHResult(number);
    for (const ErrorText& entry : kErrorTexts)
        if (entry.result == result)
            return entry.text;
    // Unlisted numbers and 0 end here, so the result is never null.
    return "";
}

const char* NrpStateName(int32_t state) { return Entry(kStateNames, state); }
const char16_t* NrpStateNameW(int32_t state) { return Entry(kStateNamesW, state); }
const char* NrpTransModeName(int32_t mode) { return Entry(kTransModeNames, mode); }
const char16_t* NrpTransModeNameW(int32_t mode) { return Entry(kTransModeNamesW, mode); }
