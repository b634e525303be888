// The engines' kernels on the Sse2 path: two channels or samples at a time in XMM registers (every x86-64 processor).
#include "HcFtrIirKernelBody.h"
#include "HcFtrIirLanesSse2.h"

const HcFtrIirKernels HcFtrIirSse2Kernels = {HcFtrIirPath::Sse2, BiquadRun<CHcLane2>, DirectForm<CHcLane2>};
