/*
 * Recognises the form of a record's initial values by their byte count alone, expands them to a
 * full set per channel, and adds values up in a fixed order. The expansion settles the form before
 * it touches the target array, so a refused form leaves that array as it was.
 */
#include "HcFtrStepSupport.h"

#include <cstring>

namespace HcFilterHcCom
{

HRESULT HcFtrInitialFormOf(const double* values, uint32_t bytes, uint64_t perChannel, uint32_t nChannels,
                           HcFtrInitialForm& form)
{
    if (values == nullptr)
    {
        if (bytes != 0)
            return FTR_E_INIT_SIZE;
        form = HcFtrInitialForm::None;
    }
    else if (bytes == sizeof(double))
    {
        form = HcFtrInitialForm::One;
    }
    else if (bytes == perChannel * sizeof(double))
    {
        // With one channel the per-channel size is the same, and this form wins; the resulting
        // values are equal either way.
        form = HcFtrInitialForm::Shared;
    }
    else if (bytes == perChannel * nChannels * sizeof(double))
    {
        form = HcFtrInitialForm::PerChannel;
    }
    else
    {
        return FTR_E_INIT_SIZE;
    }
    return S_OK;
}

HRESULT HcFtrExpandInitialValues(const double* values, uint32_t bytes, uint64_t perChannel, uint32_t nChannels,
                                 CFtrArray<double>& expanded)
{
    HcFtrInitialForm form;
    HRESULT result = HcFtrInitialFormOf(values, bytes, perChannel, nChannels, form);
    if (HcFailed(result))
        return result;
    const uint64_t total = perChannel * nChannels;
    // This already completes the forms None and One; the other two overwrite the zeros below.
    result = HcFtrTryAssign(expanded, total, form == HcFtrInitialForm::One ? values[0] : 0.0);
    if (HcFailed(result))
        return result;
    // The byte counts matched a u32, so these copies are of representable sizes.
    if (form == HcFtrInitialForm::Shared)
    {
        for (uint64_t c = 0; c < nChannels; ++c)
            std::memcpy(expanded.Data() + c * perChannel, values, static_cast<size_t>(bytes));
    }
    else if (form == HcFtrInitialForm::PerChannel && bytes != 0)
    {
        std::memcpy(expanded.Data(), values, static_cast<size_t>(bytes));
    }
    return S_OK;
}

double HcFtrSumInOrder(const double* values, uint64_t count)
{
    // Rounding makes the order matter: 1e16, 1, -1e16 sums to 0, but 1e16, -1e16, 1 sums to 1.
    double sum = 0.0;
    for (uint64_t i = 0; i < count; ++i)
        sum += values[i];
    return sum;
}

}  // namespace HcFilterHcCom
