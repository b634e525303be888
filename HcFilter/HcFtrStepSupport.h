// What the algorithms with a step of their own (no IIR engine under them) share: work buffers
// that never raise, initial values given once or per channel, and the end of a configuration.
#pragma once

#include <cstdint>

#include "FtrArray.h"
#include "HcBase.h"
#include "HcFtrClass.h"
#include "HcFtrIIRConfig.h"

namespace HcFilterHcCom
{

// count copies of value, or FTR_E_ARRAY_GROWTH when the memory cannot be had (a count whose
// bytes do not fit the address space included); never raises.
template <class T>
HRESULT HcFtrTryAssign(CFtrArray<T>& array, uint64_t count, const T& value)
{
    if (count > SIZE_MAX / sizeof(T))
        return FTR_E_ARRAY_GROWTH;
    if (array.TryReserve(static_cast<size_t>(count)) != S_OK)
        return FTR_E_ARRAY_GROWTH;
    array.Assign(static_cast<size_t>(count), value);
    return S_OK;
}

// The form of a record's initial values for perChannel values on each of nChannels channels,
// tested in this order: none (null with 0 bytes), one value (8 bytes), perChannel values for
// every channel, perChannel x nChannels values. Any other form is FTR_E_INIT_SIZE, a pointer
// with 0 bytes included.
enum class HcFtrInitialForm
{
    None,
    One,
    Shared,
    PerChannel,
};
HRESULT HcFtrInitialFormOf(const double* values, uint32_t bytes, uint64_t perChannel, uint32_t nChannels,
                           HcFtrInitialForm& form);

// The initial values of a record as perChannel values for each of nChannels channels,
// channel-major, by their form: none gives 0.0 everywhere; one value goes everywhere;
// perChannel values go to every channel; perChannel x nChannels values are taken as they are.
// A refused form is FTR_E_INIT_SIZE; memory that cannot be had is FTR_E_ARRAY_GROWTH.
HRESULT HcFtrExpandInitialValues(const double* values, uint32_t bytes, uint64_t perChannel, uint32_t nChannels,
                                 CFtrArray<double>& expanded);

// 0.0 + values[0] + ... + values[count - 1], added in index order.
double HcFtrSumInOrder(const double* values, uint64_t count);

// An algorithm that owns its buffers: what a configuration takes, ReleaseBuffers gives back, and
// Restart sets the state from the initial values of the latest configuration.
template <class Record>
class CHcFtrOwnStepAlgo : public CHcFtrAlgorithmHead<Record>
{
public:
    // Back to the initial values of the latest configuration; nothing to do while not ready.
    HRESULT Reset()
    {
        if (this->m_bReady != 0)
            Restart();
        return S_OK;
    }

protected:
    virtual void ReleaseBuffers() = 0;
    virtual void Restart() = 0;

    // The start of a configuration: every buffer given back, then the head's BeginConfigure.
    template <class Check>
    HRESULT BeginOwnConfigure(const Record* config, Check check)
    {
        ReleaseBuffers();
        return this->BeginConfigure(config, check);
    }

    // The end of a configuration that took its buffers with this result: a failure gives them
    // back and is recorded; a success restarts the state and makes the algorithm ready.
    HRESULT EndConfigure(HRESULT result)
    {
        if (HcFailed(result))
        {
            ReleaseBuffers();
            return this->Fail(result);
        }
        Restart();
        this->m_bReady = 1;
        return S_OK;
    }
};

}  // namespace HcFilterHcCom
