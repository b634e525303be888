#include "HcFtrIirPathsX86.h"

#include "HcFpPrimitives.h"
#include "HcFtrIirKernels.h"
#include "HcOs.h"

HcFtrIirPath HcFtrIirPathFor(uint32_t usableState)
{
    // The AVX-512 kernels take their narrower lanes from AVX2.
    if ((usableState & HC_OS_FP_STATE_AVX) == 0)
        return HcFtrIirPath::Sse2;
    return (usableState & HC_OS_FP_STATE_AVX512) != 0 ? HcFtrIirPath::Avx512 : HcFtrIirPath::Avx2;
}

HcFtrIirPath HcFtrIirWidestPath()
{
    // What the processor and its system enable, and of that what the host keeps.
    return HcFtrIirPathFor(HcFpProcessorVectorState() & OsFpuSavedState());
}

const HcFtrIirKernels& HcFtrIirKernelsOf(HcFtrIirPath path)
{
    static const HcFtrIirKernels* const tables[HC_FTR_IIR_PATH_COUNT] = {
        &HcFtrIirScalarKernels, &HcFtrIirSse2Kernels, &HcFtrIirAvx2Kernels, &HcFtrIirAvx512Kernels};
    return *tables[static_cast<size_t>(path)];
}
