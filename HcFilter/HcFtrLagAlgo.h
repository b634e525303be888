// The algorithm of a lag class whose lags are multiplied out into one IIR filter on the core
// (PT1, PT2, PT3): the head, the core and the coefficients the core was configured with.
#pragma once

#include <cstdint>

#include "HcFtrEngineOwner.h"
#include "HcFtrIIRCore.h"

namespace HcFilterHcCom
{

template <class Record, uint32_t Order>
class CHcFtrLagAlgo : public CHcFtrEngineOwnerAlgo<Record, CHcFtrIIRCore>
{
public:
    const CHcFtrIIRCore& Core() const { return this->m_engine; }

protected:
    struct Coefficients
    {
        double denominator[Order + 1];
        double numerator[Order + 1];
    };

    // Configures the core on these coefficients and the tail of the record copy.
    HRESULT ConfigureCore(const Coefficients& coefficients)
    {
        m_coefficients = coefficients;
        HcFtrIIRCoeffConfig core = HcFtrCoreRecordOf(m_coefficients.numerator, sizeof m_coefficients.numerator,
                                                     m_coefficients.denominator, sizeof m_coefficients.denominator);
        return this->ConfigureEngine(core);
    }

    // The core keeps the record it was configured with, these pointers included.
    Coefficients m_coefficients = {};
};

}  // namespace HcFilterHcCom
