// Parameter ids of the class parameters; a class has those its Part names.
#pragma once

#include <cstdint>

namespace HcFilterHcCom
{

constexpr uint32_t PID_Gain = 0x05320020u;
constexpr uint32_t PID_TimeConstant = 0x05320021u;
constexpr uint32_t PID_SampleRate = 0x05320040u;

constexpr uint32_t PID_Design = 0x05320030u;
constexpr uint32_t PID_FilterType = 0x05320031u;
constexpr uint32_t PID_FilterOrder = 0x05320032u;
constexpr uint32_t PID_Frequency = 0x05320033u;
constexpr uint32_t PID_Bandwidth = 0x05320034u;
constexpr uint32_t PID_Ripple = 0x05320035u;
constexpr uint32_t PID_Quality = 0x05320036u;
constexpr uint32_t PID_Reinit = 0x05320044u;
constexpr uint32_t PID_Denominator = 0x05320045u;
constexpr uint32_t PID_Numerator = 0x05320046u;
constexpr uint32_t PID_DenominatorCount = 0x05320047u;
constexpr uint32_t PID_NumeratorCount = 0x05320048u;
constexpr uint32_t PID_SosMatrix = 0x05320049u;
constexpr uint32_t PID_SosElementCount = 0x0532004Au;

}  // namespace HcFilterHcCom
