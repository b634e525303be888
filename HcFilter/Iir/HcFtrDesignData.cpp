/*
 * Empties a design for reuse and judges a finished one by the magnitude of its poles. The overload
 * that takes an array by value runs the pointer version, then clears only its own parameter.
 */
#include "HcFtrDesignData.h"

#include <cmath>

void CHcFtrDesignData::Clear() noexcept
{
    m_sectionCount = 0;
    m_pairCount = 0;
    m_oddFlag = 0;
    m_sectionDegree = 0;
    m_gain = 0.0;
    m_numerator.Clear();
    m_denominator.Clear();
    m_rows6.Clear();
    m_rows7.Clear();
    m_sectionNumerators.Clear();
    m_sectionDenominators.Clear();
    m_sectionGains.Clear();
    m_zeros.Clear();
    m_poles.Clear();
    m_zeroRe.Clear();
    m_zeroIm.Clear();
    m_poleRe.Clear();
    m_poleIm.Clear();
}

bool IsStable(const FtrComplex* poles, size_t count)
{
    // A design without poles passes, and the first pole that fails ends the search.
    for (size_t i = 0; i < count; ++i)
    {
        // Written as "not below 1" so that a NaN magnitude refuses the design.
        if (!(std::hypot(poles[i].re, poles[i].im) < 1.0))
            return false;
    }
    return true;
}

bool IsStable(CFtrArray<FtrComplex> poles)
{
    const bool stable = IsStable(poles.Data(), poles.Length());
    poles.Clear();
    return stable;
}
