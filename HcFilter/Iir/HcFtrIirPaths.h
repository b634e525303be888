// The arithmetic paths of the IIR engines: the same operations in the same order for every
// channel, on one, two, four or eight channels (or samples) at a time, so that every path gives
// every bit alike. A path wider than SSE is taken only where the processor has it, its system
// has enabled it and the host keeps its registers across thread switches (OsFpuSavedState).
#pragma once

#include <cstddef>
#include <cstdint>

enum class HcFtrIirPath : uint8_t
{
    Scalar,  // one value at a time, every processor
    Sse2,    // two: XMM, x86-64
    Avx2,    // four: YMM
    Avx512,  // eight: ZMM
};
constexpr size_t HC_FTR_IIR_PATH_COUNT = 4;

const char* HcFtrIirPathName(HcFtrIirPath path);
// The widest path that this processor, its system and the host allow (on ARM the scalar one).
HcFtrIirPath HcFtrIirWidestPath();
// The path the engines run: the widest, unless a narrower one was chosen.
HcFtrIirPath HcFtrIirActivePath();
// The engines run on this path from now on (tests and benchmarks compare the paths); false, and
// nothing changes, when it is wider than the widest.
bool HcFtrIirChoosePath(HcFtrIirPath path);
