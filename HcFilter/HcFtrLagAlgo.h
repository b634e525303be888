// The algorithm of a lag class whose lags are multiplied out into one IIR filter on the core
// (PT1, PT2, PT3): the head, the core and the coefficients the core was configured with.
#pragma once

#include <cstdint>

#include "HcFtrEngineOwner.h"
#include "HcFtrIIRConfig.h"
#include "HcFtrIIRCore.h"
#include "HcFtrLag.h"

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

// The algorithm of Order lags in series with one gain, multiplied out (PT2, PT3). Final names
// the record's time constants in their order, TimeConstantFields, and multiplies the lags out
// from their tangents, Multiply(t, gain, coefficients).
template <class Final, class Record, uint32_t Order>
class CHcFtrMultipliedLagAlgo : public CHcFtrLagAlgo<Record, Order>
{
    static_assert(Order <= 3, "a time constant code for every lag");

protected:
    using Coefficients = typename CHcFtrLagAlgo<Record, Order>::Coefficients;

public:
    // The checks of a parameter write, in the order of a configuration; changes nothing.
    // Every time constant is answered with the code of the first.
    static HRESULT CheckParameters(const Record& record)
    {
        static constexpr HRESULT codes[3] = {FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT};
        Coefficients unused;
        return Design(record, codes, unused);
    }

    HRESULT Configure(const Record* config)
    {
        static constexpr HRESULT codes[3] = {FTR_E_TIME_CONSTANT, FTR_E_TIME_CONSTANT2, FTR_E_TIME_CONSTANT3};
        Coefficients coefficients;
        HRESULT result = this->BeginConfigure(config, [&] { return Design(this->m_config, codes, coefficients); });
        return HcFailed(result) ? result : this->ConfigureCore(coefficients);
    }

private:
    // The checks in their order, codes[i] answering for time constant i, and, when they pass,
    // the coefficients they judged.
    static HRESULT Design(const Record& record, const HRESULT* codes, Coefficients& coefficients)
    {
        HRESULT result = HcFtrCheckSampleRate(record.fSampleRate);
        if (HcFailed(result))
            return result;
        double timeConstants[Order];
        for (uint32_t i = 0; i < Order; ++i)
            timeConstants[i] = record.*(Final::TimeConstantFields[i]);
        double t[Order];
        result = HcFtrCheckLagTimeConstants(record.fSampleRate, timeConstants, codes, Order, t);
        if (HcFailed(result))
            return result;
        Final::Multiply(t, record.fGain, coefficients);
        result = HcFtrCheckMultipliedLags(coefficients.numerator, coefficients.denominator, Order, record.fGain, t,
                                          codes);
        if (HcFailed(result))
            return result;
        return FtrCheckBlockShape(record.nChannels, record.nSamples);
    }
};

}  // namespace HcFilterHcCom
