/*
 * Turns result codes and raised exceptions into text for messages. ResultText prints the
 * hexadecimal value, then asks ResultName for a name from the table and FoldedRecordNumber for a
 * record, and appends what they give. Both of those depend on one range test, so a code outside
 * the device-protocol range is looked up unchanged. Nothing is kept between calls.
 */
#include "HcRunCodes.h"

#include <cinttypes>
#include <cstdio>

#include "HcException.h"

namespace HcRun
{
namespace
{
struct CodeName
{
    HRESULT code;
    const char* name;
};

// The # operator takes the argument's spelling before macro expansion, so the name stays the
// identifier even where the constant is itself a macro.
#define HC_NAME(code) {code, #code}
const CodeName kNames[] = {
    HC_NAME(S_OK), HC_NAME(S_FALSE), HC_NAME(E_NOTIMPL), HC_NAME(E_NOINTERFACE), HC_NAME(E_POINTER),
    HC_NAME(E_FAIL), HC_NAME(E_OUTOFMEMORY), HC_NAME(E_INVALIDARG),
    HC_NAME(HC_E_NRP_GENERIC), HC_NAME(HC_E_NRP_INVALID_GROUP), HC_NAME(HC_E_NRP_INVALID_OFFSET),
    HC_NAME(HC_E_NRP_NOT_PERMITTED), HC_NAME(HC_E_NRP_SIZE), HC_NAME(HC_E_NRP_INVALID_DATA),
    HC_NAME(HC_E_NRP_OUT_OF_MEMORY), HC_NAME(HC_E_NRP_INVALID_VALUE), HC_NAME(HC_E_NRP_NOT_FOUND),
    HC_NAME(HC_E_NRP_INVALID_STATE), HC_NAME(HC_E_NRP_QUERY_INTERFACE), HC_NAME(HC_E_NRP_INVALID_CLASS_ID),
    HC_NAME(FTR_E_ARRAY_GROWTH), HC_NAME(FTR_E_NO_CONFIG), HC_NAME(FTR_E_TIME_CONSTANT),
    HC_NAME(FTR_E_SAMPLE_RATE), HC_NAME(FTR_E_CUTOFF), HC_NAME(FTR_E_BANDWIDTH), HC_NAME(FTR_E_RIPPLE),
    HC_NAME(FTR_E_CHANNELS), HC_NAME(FTR_E_SAMPLES), HC_NAME(FTR_E_ORDER), HC_NAME(FTR_E_COEFF_SIZE),
    HC_NAME(FTR_E_NO_DENOMINATOR), HC_NAME(FTR_E_A0_ZERO), HC_NAME(FTR_E_NO_NUMERATOR), HC_NAME(FTR_E_GAIN),
    HC_NAME(FTR_E_WINDOW_LENGTH), HC_NAME(FTR_E_TIME_CONSTANT2), HC_NAME(FTR_E_TIME_CONSTANT3),
    HC_NAME(FTR_E_PTN_ORDER), HC_NAME(FTR_E_INIT_SIZE), HC_NAME(FTR_E_DESIGN), HC_NAME(FTR_E_FILTER_TYPE),
    HC_NAME(FTR_E_RECONFIG_SIZE), HC_NAME(FTR_E_SOS_SIZE), HC_NAME(FTR_E_NO_SOS), HC_NAME(FTR_E_DESIGN_FAILED),
    HC_NAME(FTR_E_SOS_RECONFIG_SIZE), HC_NAME(FTR_E_SOS_INIT_SIZE), HC_NAME(FTR_E_NOTCH_FREQUENCY),
    HC_NAME(FTR_E_QUALITY), HC_NAME(FTR_E_DAMPING), HC_NAME(FTR_E_DEAD_TIME), HC_NAME(FTR_E_THRESHOLD),
    HC_NAME(FTR_E_NOT_CONFIGURED), HC_NAME(FTR_E_ATTACHED), HC_NAME(FTR_E_INPUT_SIZE), HC_NAME(FTR_E_OUTPUT_SIZE),
    HC_NAME(FTR_E_NO_INPUT), HC_NAME(FTR_E_NO_OUTPUT), HC_NAME(FTR_E_NO_FLAGS), HC_NAME(FTR_E_FLAGS_SIZE),
    HC_NAME(FTR_E_NO_TIMESTAMPS), HC_NAME(FTR_E_TIMESTAMPS_SIZE),
};
#undef HC_NAME

// The cast to unsigned comes first because failure codes are negative as HRESULT. 0x98113705 masks
// to 0x98110000 and passes; 0xA5322003 masks to 0xA5320000 and does not.
bool IsDeviceProtocolCode(HRESULT code) { return (static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x98110000u; }
}  // namespace

uint32_t FoldedRecordNumber(HRESULT code)
{
    if (!IsDeviceProtocolCode(code))
        return 0;
    // 0x98113705 >> 12 is 0x98113, whose low four bits give record 3. Four bits hold records 1 to
    // 15, with 0 left to mean none.
    return (static_cast<uint32_t>(code) >> 12) & 0xFu;
}

std::string ResultName(HRESULT code)
{
    // Bits 12-15 are cleared only when they hold a record: 0x98113705 becomes 0x98110705, while
    // 0xA5322003 keeps its 2, which is part of the code there.
    HRESULT plain = FoldedRecordNumber(code) != 0 ? static_cast<HRESULT>(static_cast<uint32_t>(code) & ~0xF000u) : code;
    for (const CodeName& entry : kNames)
    {
        if (entry.code == plain)
            return entry.name;
    }
    return std::string();
}

std::string RaiseText(const HcPlatform::CRtExceptionFrame::Raise& raise)
{
    std::string what = "an exception the runtime does not know";
    if (raise.runtimeException)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08" PRIX32, raise.code);
        what = raise.code == HC_EXC_OUT_OF_MEMORY ? std::string("HC_EXC_OUT_OF_MEMORY (") + text + ")"
                                                  : std::string("the exception ") + text;
    }
    return "the module raised " + what + " in " + raise.operation;
}

std::string ResultText(HRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<uint32_t>(code));
    std::string result = text;
    std::string name = ResultName(code);
    if (!name.empty())
        result += " " + name;
    uint32_t record = FoldedRecordNumber(code);
    // The record is told only beside a name, since for an unknown code those bits may mean
    // something else.
    if (record != 0 && !name.empty())
        result += " (record " + std::to_string(record) + ")";
    return result;
}

}  // namespace HcRun
