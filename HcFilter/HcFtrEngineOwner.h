// The algorithm of a class that makes the record of an engine it owns (the IIR core or the
// section cascade) from its own record, and runs on that engine: the head, then the engine.
#pragma once

#include <cstdint>

#include "HcFtrClass.h"
#include "HcFtrIIRConfig.h"

namespace HcFilterHcCom
{

template <class Record, class Engine>
class CHcFtrEngineOwnerAlgo : public CHcFtrAlgorithmHead<Record>
{
public:
    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes)
    {
        return m_engine.Call(input, inputBytes, output, outputBytes);
    }
    // Back to the initial values of the engine's latest successful configuration.
    HRESULT Reset() { return m_engine.Reset(); }

protected:
    // The engine on its record, which takes the block shape and initial values of the record
    // copy and restarts the history at every configuration. The engine's answer is the last
    // code; a refusal is the engine's own and leaves the error flag clear.
    template <class EngineRecord>
    HRESULT ConfigureEngine(EngineRecord& engineRecord)
    {
        const Record& record = this->m_config;
        engineRecord.bReinit = 1;
        engineRecord.nSamples = record.nSamples;
        engineRecord.nChannels = record.nChannels;
        engineRecord.pInitialValues = record.pInitialValues;
        engineRecord.nInitialValuesBytes = record.nInitialValuesBytes;
        HRESULT result = m_engine.Configure(&engineRecord);
        if (HcSucceeded(result))
            this->m_bReady = 1;
        this->m_lastCode = result;
        return result;
    }

    Engine m_engine;
};

// The IIR core's record of these polynomials, b0 and a0 first; the rest is ConfigureEngine's.
inline HcFtrIIRCoeffConfig HcFtrCoreRecordOf(const double* numerator, uint32_t numeratorBytes,
                                             const double* denominator, uint32_t denominatorBytes)
{
    HcFtrIIRCoeffConfig core{};
    core.pDenominator = denominator;
    core.nDenominatorBytes = denominatorBytes;
    core.pNumerator = numerator;
    core.nNumeratorBytes = numeratorBytes;
    return core;
}

}  // namespace HcFilterHcCom
