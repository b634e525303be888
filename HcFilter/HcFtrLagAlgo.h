// The algorithm of a lag class whose lags are multiplied out into one IIR filter on the core
// (PT1, PT2, PT3): the head, the core and the coefficients the core was configured with.
#pragma once

#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrIIRCore.h"

namespace HcFilterHcCom
{

template <class Record, uint32_t Order>
class CHcFtrLagAlgo : public CHcFtrAlgorithmHead<Record>
{
public:
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
    {
        return m_core.Call(input, inputBytes, output, outputBytes);
    }
    // Back to the initial values of the latest configuration.
    HRESULT Reset() { return m_core.Reset(); }

    const CHcFtrIIRCore& Core() const { return m_core; }

protected:
    struct Coefficients
    {
        double denominator[Order + 1];
        double numerator[Order + 1];
    };

    // Configures the core on these coefficients and the tail of the record copy; every
    // configuration restarts the history. The core's answer is the last code.
    HRESULT ConfigureCore(const Coefficients& coefficients)
    {
        m_coefficients = coefficients;
        const Record& record = this->m_config;
        HcFtrIIRCoeffConfig core{};
        core.pDenominator = m_coefficients.denominator;
        core.nDenominatorBytes = sizeof m_coefficients.denominator;
        core.pNumerator = m_coefficients.numerator;
        core.nNumeratorBytes = sizeof m_coefficients.numerator;
        core.bReinit = 1;
        core.nSamples = record.nSamples;
        core.nChannels = record.nChannels;
        core.pInitialValues = record.pInitialValues;
        core.nInitialValuesBytes = record.nInitialValuesBytes;
        HRESULT result = m_core.Configure(&core);
        if (HcSucceeded(result))
            this->m_bReady = 1;
        this->m_lastCode = result;
        return result;
    }

    CHcFtrIIRCore m_core;
    // The core keeps the record it was configured with, these pointers included.
    Coefficients m_coefficients = {};
};

}  // namespace HcFilterHcCom
