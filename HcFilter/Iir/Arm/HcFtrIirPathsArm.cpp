// ARM: the scalar path alone.
#include "HcFtrIirKernels.h"
#include "HcFtrIirPaths.h"

HcFtrIirPath HcFtrIirWidestPath() { return HcFtrIirPath::Scalar; }

const HcFtrIirKernels& HcFtrIirKernelsOf(HcFtrIirPath) { return HcFtrIirScalarKernels; }
