// How x86-64 picks its widest path.
#pragma once

#include <cstdint>

#include "HcFtrIirPaths.h"

// The widest path on vector units of these HC_OS_FP_STATE_* bits (HcOs.h).
HcFtrIirPath HcFtrIirPathFor(uint32_t usableState);
