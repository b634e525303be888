// The engines' kernels on the Avx512 path: eight at a time in ZMM registers; built with -mavx512f.
#include "HcFtrIirKernelBody.h"
#include "HcFtrIirLanesAvx512.h"

const HcFtrIirKernels HcFtrIirAvx512Kernels = {HcFtrIirPath::Avx512, BiquadRun<CHcLane8>, DirectForm<CHcLane8>};
