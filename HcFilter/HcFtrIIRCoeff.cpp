#include "HcFtrIIRCoeff.h"

#include <cstring>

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
        field = m_denominator.Data();
        size = static_cast<uint64_t>(m_denominator.Length()) * sizeof(double);
        return true;
    case PID_Numerator:
        field = m_numerator.Data();
        size = static_cast<uint64_t>(m_numerator.Length()) * sizeof(double);
        return true;
    case PID_DenominatorCount:
        field = &m_nDenominatorCount;
        size = sizeof m_nDenominatorCount;
        return true;
    case PID_NumeratorCount:
        field = &m_nNumeratorCount;
        size = sizeof m_nNumeratorCount;
        return true;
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
    {
        uint32_t value;
        std::memcpy(&value, data, sizeof value);
        return WriteCount(*static_cast<uint32_t*>(field), value);
    }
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

HRESULT CHcFtrIIRCoeff::WriteCount(uint32_t& count, uint32_t value)
{
    if (value == count)
        return S_OK;
    if (value == 0)
        return FTR_E_COEFF_SIZE;
    // New coefficients are 1.0 until they are written; nothing is reconfigured.
    count = value;
    return ResizeCoefficientArrays();
}

HRESULT CHcFtrIIRCoeff::ResizeCoefficientArrays()
{
    const double* denominator = m_denominator.Data();
    if (m_denominator.TryReserve(m_nDenominatorCount) != S_OK)
        return FTR_E_ARRAY_GROWTH;
    m_denominator.Resize(m_nDenominatorCount, 1.0);
    if (m_numerator.TryReserve(m_nNumeratorCount) != S_OK)
    {
        // The record keeps describing the old arrays, but the denominator may have moved: a
        // record naming it follows it, at its old length, so that it never names freed memory.
        if (m_storedRecord.pDenominator == denominator)
            m_storedRecord.pDenominator = m_denominator.Data();
        return FTR_E_ARRAY_GROWTH;
    }
    m_numerator.Resize(m_nNumeratorCount, 1.0);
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
