// What the instances of the class template share that does not depend on the class.
#include "HcFtrClass.h"

namespace HcFilterHcCom
{
namespace
{
// Reads values packed at the width of T and copies each out, since raw need not be aligned for T.
// Integers beyond 2^53 are rounded to the nearest double.
template <class T>
void ConvertAs(const uint8_t* raw, size_t count, double* converted)
{
    for (size_t i = 0; i < count; ++i)
    {
        T value;
        std::memcpy(&value, raw + i * sizeof(T), sizeof value);
        converted[i] = static_cast<double>(value);
    }
}
}  // namespace

// Doubles compare by value: 0.0 equals -0.0, and a NaN never equals itself, so writing one always
// counts as a change. Other types compare byte for byte.
bool HcFtrParaEquals(HcFtrParaType type, const void* stored, const void* value)
{
    if (type == HcFtrParaType::Double)
    {
        double a, b;
        std::memcpy(&a, stored, sizeof a);
        std::memcpy(&b, value, sizeof b);
        return a == b;
    }
    return std::memcmp(stored, value, HcFtrParaSize(type)) == 0;
}

// The type sets how many bytes are read, so raw must hold count values of that width. An unknown
// type yields zeros instead of an error.
void HcFtrConvertInputs(int16_t inputDataType, const uint8_t* raw, size_t count, double* converted)
{
    switch (inputDataType)
    {
    // Only the lowest bit counts: 3 gives 1.0, 2 gives 0.0.
    case 1:
        for (size_t i = 0; i < count; ++i)
            converted[i] = (raw[i] & 1u) != 0 ? 1.0 : 0.0;
        break;
    case 2:
    case 6:
        ConvertAs<uint8_t>(raw, count, converted);
        break;
    case 3:
    case 8:
        ConvertAs<uint16_t>(raw, count, converted);
        break;
    case 4:
    case 10:
        ConvertAs<uint32_t>(raw, count, converted);
        break;
    case 5:
        ConvertAs<int8_t>(raw, count, converted);
        break;
    case 7:
        ConvertAs<int16_t>(raw, count, converted);
        break;
    case 9:
        ConvertAs<int32_t>(raw, count, converted);
        break;
    case 11:
        ConvertAs<int64_t>(raw, count, converted);
        break;
    case 12:
    case 15:
        ConvertAs<uint64_t>(raw, count, converted);
        break;
    case 13:
        ConvertAs<float>(raw, count, converted);
        break;
    case 14:
        ConvertAs<double>(raw, count, converted);
        break;
    default:
        for (size_t i = 0; i < count; ++i)
            converted[i] = 0.0;
        break;
    }
}

// Being attached to a caller outranks being unconfigured. The refusal is reported here, so callers
// just return it.
HRESULT CHcFtrClassBase::RefuseFilterUse(const char* methodText)
{
    HRESULT refusal = S_OK;
    if (m_pCaller != nullptr)
        refusal = FTR_E_ATTACHED;
    else if (!m_bConfigured)
        refusal = FTR_E_NOT_CONFIGURED;
    if (HcFailed(refusal))
        ReportResult(refusal, methodText);
    return refusal;
}

// Returns a failure, S_FALSE when not running, or S_OK with converted inputs. HcFailed does not
// catch S_FALSE, so callers must compare with S_OK before filtering.
HRESULT CHcFtrClassBase::BeginCycle()
{
    if (!m_bConfigured)
        return FTR_E_NOT_CONFIGURED;
    // Every cycle in which bReset stands apart resets, whether it filters or not.
    if (m_controlArea.bReset != m_nResetOffValue)
        ResetAlgorithm();
    if (m_controlArea.bRun == m_nRunOffValue)
        return S_FALSE;
    // Both arrays hold nSamples values unless a resize stopped half way.
    size_t count = m_rawInputs.Length();
    if (m_convertedInputs.Length() < count)
        count = m_convertedInputs.Length();
    HcFtrConvertInputs(m_nInputDataType, reinterpret_cast<const uint8_t*>(m_rawInputs.Data()), count,
                       m_convertedInputs.Data());
    return S_OK;
}

HRESULT CHcFtrClassBase::ReconfigureWithOneInitialValue()
{
    m_nInitialValues = 1;
    HRESULT result = ResizeInitialValues();
    if (HcFailed(result))
        return result;
    // Resizing can move the array, so the record has to point at it again before it is used.
    PointRecordAtInitialValues();
    return ReconfigureFromStored();
}

// Any failure triggers the second attempt, whose code is then the one returned.
HRESULT CHcFtrClassBase::ReconfigureWithRetry()
{
    HRESULT result = ReconfigureFromStored();
    return HcFailed(result) ? ReconfigureWithOneInitialValue() : result;
}

// The data must hold as many doubles as the array does. The new values stay in the array even if
// both attempts fail.
HRESULT CHcFtrClassBase::WriteArrayAndReconfigure(CFtrArray<double>& array, const void* data)
{
    if (array.Length() != 0)
        std::memcpy(array.Data(), data, array.Length() * sizeof(double));
    // New orders may not fit the initial values sized for the old ones.
    return ReconfigureWithRetry();
}

}  // namespace HcFilterHcCom
