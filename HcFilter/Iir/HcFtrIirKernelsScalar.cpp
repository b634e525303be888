// The engines' kernels on the Scalar path: one value at a time (every x86-64 processor).
#include "HcFtrIirKernelBody.h"

const HcFtrIirKernels HcFtrIirScalarKernels = {HcFtrIirPath::Scalar, BiquadRun<CHcLane1>, DirectForm<CHcLane1>};
