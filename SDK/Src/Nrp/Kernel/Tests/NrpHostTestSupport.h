// What the hosted tests set on the kernel host.
#pragma once

#include <cstdint>

#include "HcNtKernelControl.h"

namespace NrpTest
{
inline void SetHostSystemTime(uint64_t time) { HcPlatform::Kernel::SetSystemTime(time); }
}  // namespace NrpTest
