// Parameter ids of the class parameters; each class has its own selection of them.
#pragma once

#include <cstdint>

namespace HcFilterHcCom
{

constexpr uint32_t PID_Gain = 0x05320020u;
constexpr uint32_t PID_TimeConstant = 0x05320021u;
constexpr uint32_t PID_TimeConstant2 = 0x05320022u;
constexpr uint32_t PID_TimeConstant3 = 0x05320023u;
constexpr uint32_t PID_Order = 0x05320024u;
constexpr uint32_t PID_DeadTime = 0x05320026u;
constexpr uint32_t PID_SampleRate = 0x05320040u;

}  // namespace HcFilterHcCom
