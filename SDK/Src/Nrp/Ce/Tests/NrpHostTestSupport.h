// What the hosted tests set on the CE host.
#pragma once

#include <cstdint>

#include "HcCeControl.h"

namespace NrpTest
{
inline void SetHostSystemTime(uint64_t time) { HcPlatform::Ce::SetSystemTime(time); }
}  // namespace NrpTest
