// What the lag classes share. A first-order lag is discretised by the bilinear transform
// prewarped at its corner frequency 1/(2 pi T): the tangent t = tan(1 / (2 fs T)).
#pragma once

#include <cmath>
#include <cstdint>

#include "HcFilter/HcFtrClass.h"
#include "HcFilter/Iir/HcFtrIIRCore.h"

namespace HcFilterHcCom
{

// The tangent of a lag; false when it cannot give a stable filter: at T <= 1/(pi fs) the
// argument reaches pi/2 and the tangent is no longer positive and finite (nor is it for a
// NaN or infinite time constant or rate).
bool HcFtrLagTangent(double sampleRate, double timeConstant, double& t);

// A sample rate or a gain is usable only when positive and finite; a plain comparison would
// let a NaN through.
inline bool HcFtrPositiveFinite(double value) { return value > 0.0 && std::isfinite(value); }

// The checks of a lag's rate, time constants and gain, in this order, each answering its code:
// the sample rate, every time constant (codes[i] for timeConstants[i], its tangent into
// tangents[i]) and the gain. The block shape and any further checks are the caller's.
HRESULT HcFtrCheckLagParameters(double sampleRate, const double* timeConstants, const HRESULT* codes, uint32_t count,
                                double gain, double* tangents);

// The algorithm of a lag multiplied out into one IIR filter of the given order on the core.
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
    // Configures the core on the coefficients in m_numerator and m_denominator and the tail of
    // the record copy; every configuration restarts the history.
    HRESULT ConfigureCore()
    {
        const Record& record = this->m_config;
        HcFtrIIRCoeffConfig core{};
        core.pDenominator = m_denominator;
        core.nDenominatorBytes = sizeof m_denominator;
        core.pNumerator = m_numerator;
        core.nNumeratorBytes = sizeof m_numerator;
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
    double m_denominator[Order + 1] = {};
    double m_numerator[Order + 1] = {};
};

}  // namespace HcFilterHcCom
