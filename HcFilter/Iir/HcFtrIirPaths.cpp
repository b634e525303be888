#include "HcFtrIirPaths.h"

#include "HcFpPrimitives.h"
#include "HcFtrIirKernels.h"
#include "HcOs.h"

std::atomic<const HcFtrIirKernels*> HcFtrIirActive{nullptr};

namespace
{
const HcFtrIirKernels* const kTables[HC_FTR_IIR_PATH_COUNT] = {&HcFtrIirScalarKernels, &HcFtrIirSse2Kernels,
                                                               &HcFtrIirAvx2Kernels, &HcFtrIirAvx512Kernels};
}  // namespace

const char* HcFtrIirPathName(HcFtrIirPath path)
{
    switch (path)
    {
    case HcFtrIirPath::Scalar:
        return "scalar";
    case HcFtrIirPath::Sse2:
        return "SSE2";
    case HcFtrIirPath::Avx2:
        return "AVX2";
    case HcFtrIirPath::Avx512:
        return "AVX-512";
    }
    return "?";
}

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

const HcFtrIirKernels& HcFtrIirKernelsOf(HcFtrIirPath path) { return *kTables[static_cast<size_t>(path)]; }

const HcFtrIirKernels& HcFtrIirSelectKernels()
{
    // Threads that meet here store the same table.
    const HcFtrIirKernels& widest = HcFtrIirKernelsOf(HcFtrIirWidestPath());
    HcFtrIirActive.store(&widest, std::memory_order_relaxed);
    return widest;
}

HcFtrIirPath HcFtrIirActivePath() { return HcFtrIirActiveKernels().path; }

bool HcFtrIirChoosePath(HcFtrIirPath path)
{
    if (static_cast<size_t>(path) > static_cast<size_t>(HcFtrIirWidestPath()))
        return false;
    HcFtrIirActive.store(&HcFtrIirKernelsOf(path), std::memory_order_relaxed);
    return true;
}
