#include "HcFtrStepSupport.h"

#include <cstring>

namespace HcFilterHcCom
{

HRESULT HcFtrExpandInitialValues(const double* values, uint32_t bytes, uint64_t perChannel, uint32_t nChannels,
                                 CFtrArray<double>& expanded)
{
    enum class Form
    {
        Zeros,
        One,
        Shared,
        PerChannel,
    };
    const uint64_t total = perChannel * nChannels;
    Form form;
    if (values == nullptr)
    {
        if (bytes != 0)
            return FTR_E_INIT_SIZE;
        form = Form::Zeros;
    }
    else if (bytes == sizeof(double))
    {
        form = Form::One;
    }
    else if (bytes == perChannel * sizeof(double))
    {
        form = Form::Shared;
    }
    else if (bytes == total * sizeof(double))
    {
        form = Form::PerChannel;
    }
    else
    {
        return FTR_E_INIT_SIZE;
    }

    HRESULT result = HcFtrTryAssign(expanded, total, form == Form::One ? values[0] : 0.0);
    if (HcFailed(result))
        return result;
    // The byte counts matched a u32, so these copies are of representable sizes.
    if (form == Form::Shared)
    {
        for (uint64_t c = 0; c < nChannels; ++c)
            std::memcpy(expanded.Data() + c * perChannel, values, static_cast<size_t>(bytes));
    }
    else if (form == Form::PerChannel && bytes != 0)
    {
        std::memcpy(expanded.Data(), values, static_cast<size_t>(bytes));
    }
    return S_OK;
}

double HcFtrSumInOrder(const double* values, uint64_t count)
{
    double sum = 0.0;
    for (uint64_t i = 0; i < count; ++i)
        sum += values[i];
    return sum;
}

}  // namespace HcFilterHcCom
