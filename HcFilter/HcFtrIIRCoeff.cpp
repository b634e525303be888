#include "HcFtrIIRCoeff.h"

namespace HcFilterHcCom
{

CHcFtrIIRCoeff::CHcFtrIIRCoeff() { ResizeCoefficientArrays(); }

CHcFtrIIRCoeff::~CHcFtrIIRCoeff()
{
    m_numerator.Clear();
    m_denominator.Clear();
}

bool CHcFtrIIRCoeff::FindClassPara(uint32_t pid, void*& field, uint64_t& size)
{
    switch (pid)
    {
    case PID_Denominator:
        return HcFtrObjectArrayField(m_denominator, field, size);
    case PID_Numerator:
        return HcFtrObjectArrayField(m_numerator, field, size);
    case PID_DenominatorCount:
        return HcFtrObjectField(m_nDenominatorCount, field, size);
    case PID_NumeratorCount:
        return HcFtrObjectField(m_nNumeratorCount, field, size);
    default:
        return CHcFtrClass::FindClassPara(pid, field, size);
    }
}

HRESULT CHcFtrIIRCoeff::WriteClassPara(uint32_t pid, void* field, const void* data)
{
    switch (pid)
    {
    case PID_Reinit:
        // Stored even when unchanged; it counts from the next configuration on.
        return StoreClassPara(pid, data);
    case PID_DenominatorCount:
    case PID_NumeratorCount:
        return HcFtrWriteArrayCount(
            *static_cast<uint32_t*>(field), data, [](uint32_t count) { return count != 0; }, FTR_E_COEFF_SIZE,
            [this] { return ResizeCoefficientArrays(); });
    case PID_Denominator:
    case PID_Numerator:
    {
        CFtrArray<double>& array = pid == PID_Denominator ? m_denominator : m_numerator;
        // No equality test: every write reconfigures. A NaN a0 passes.
        if (pid == PID_Denominator && HcFtrDoubleAt(data, 0) == 0.0)
            return FTR_E_A0_ZERO;
        return WriteArrayAndReconfigure(array, data);
    }
    default:
        return CHcFtrClass::WriteClassPara(pid, field, data);
    }
}

HRESULT CHcFtrIIRCoeff::ResizeCoefficientArrays()
{
    const double* denominator = m_denominator.Data();
    if (HcFailed(HcFtrResizeArrayPara(m_denominator, m_nDenominatorCount)))
        return FTR_E_ARRAY_GROWTH;
    if (HcFailed(HcFtrResizeArrayPara(m_numerator, m_nNumeratorCount)))
    {
        // The record keeps describing the old arrays, but the denominator may have moved: a
        // record naming it follows it, at its old length, so that it never names freed memory.
        if (m_storedRecord.pDenominator == denominator)
            m_storedRecord.pDenominator = m_denominator.Data();
        return FTR_E_ARRAY_GROWTH;
    }
    PointRecordAtCoefficients();
    return S_OK;
}

void CHcFtrIIRCoeff::PointRecordAtCoefficients()
{
    m_storedRecord.pDenominator = m_denominator.Data();
    m_storedRecord.nDenominatorBytes = HcFtrByteCount(m_denominator.Length());
    m_storedRecord.pNumerator = m_numerator.Data();
    m_storedRecord.nNumeratorBytes = HcFtrByteCount(m_numerator.Length());
}

void CHcFtrIIRCoeff::RedirectRecordToOwnArrays()
{
    CHcFtrClass::RedirectRecordToOwnArrays();
    PointRecordAtCoefficients();
}

}  // namespace HcFilterHcCom
