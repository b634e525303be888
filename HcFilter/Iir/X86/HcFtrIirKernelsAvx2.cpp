// The engines' kernels on the Avx2 path: four at a time in YMM registers; built with -mavx2.
#include "HcFtrIirKernelBody.h"
#include "HcFtrIirLanesAvx2.h"

const HcFtrIirKernels HcFtrIirAvx2Kernels = {HcFtrIirPath::Avx2, BiquadRun<CHcLane4>, DirectForm<CHcLane4>};
