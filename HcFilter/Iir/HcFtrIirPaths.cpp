/*
 * One shared pointer, null until first use, names the kernel table in force; selecting or choosing
 * a path only swaps that pointer.
 */
#include "HcFtrIirPaths.h"

#include "HcFtrIirKernels.h"

std::atomic<const HcFtrIirKernels*> HcFtrIirActive{nullptr};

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

const HcFtrIirKernels& HcFtrIirSelectKernels()
{
    // Threads that meet here store the same table.
    const HcFtrIirKernels& widest = HcFtrIirKernelsOf(HcFtrIirWidestPath());
    // Relaxed order is enough, as the table itself is constant and only its address is published.
    HcFtrIirActive.store(&widest, std::memory_order_relaxed);
    return widest;
}

HcFtrIirPath HcFtrIirActivePath() { return HcFtrIirActiveKernels().path; }

bool HcFtrIirChoosePath(HcFtrIirPath path)
{
    // The comparison relies on the enumerators standing in order of width.
    if (static_cast<size_t>(path) > static_cast<size_t>(HcFtrIirWidestPath()))
        return false;
    HcFtrIirActive.store(&HcFtrIirKernelsOf(path), std::memory_order_relaxed);
    return true;
}
