// Parameter ids of the class parameters; a class has those its Part names.
#pragma once

#include <cstdint>

namespace HcFilterHcCom
{

constexpr uint32_t PID_Gain = 0x05320020u;
constexpr uint32_t PID_TimeConstant = 0x05320021u;
constexpr uint32_t PID_SampleRate = 0x05320040u;
constexpr uint32_t PID_WindowLength = 0x05320025u;
constexpr uint32_t PID_Threshold = 0x0532003Au;
constexpr uint32_t PID_SamplePeriod = 0x05320013u;
constexpr uint32_t PID_StartTime = 0x05320014u;

}  // namespace HcFilterHcCom
