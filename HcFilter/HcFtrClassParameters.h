// Parameter ids of the class parameters, for all classes at once (several classes share one):
// a class names those it has in its description. The common ones are in HcParameters.h.
#pragma once

#include <cstdint>

namespace HcFilterHcCom
{

constexpr uint32_t PID_SamplePeriod = 0x05320013u;
constexpr uint32_t PID_StartTime = 0x05320014u;
constexpr uint32_t PID_Gain = 0x05320020u;
constexpr uint32_t PID_TimeConstant = 0x05320021u;
constexpr uint32_t PID_TimeConstant2 = 0x05320022u;
constexpr uint32_t PID_TimeConstant3 = 0x05320023u;
constexpr uint32_t PID_Order = 0x05320024u;
constexpr uint32_t PID_WindowLength = 0x05320025u;
constexpr uint32_t PID_DeadTime = 0x05320026u;
constexpr uint32_t PID_AutoWindowLength = 0x05320027u;
constexpr uint32_t PID_Design = 0x05320030u;
constexpr uint32_t PID_FilterType = 0x05320031u;
constexpr uint32_t PID_FilterOrder = 0x05320032u;
constexpr uint32_t PID_Frequency = 0x05320033u;
constexpr uint32_t PID_Bandwidth = 0x05320034u;
constexpr uint32_t PID_Ripple = 0x05320035u;
constexpr uint32_t PID_Quality = 0x05320036u;
constexpr uint32_t PID_LagFrequency = 0x05320037u;
constexpr uint32_t PID_LeadFrequency = 0x05320038u;
constexpr uint32_t PID_Damping = 0x05320039u;
constexpr uint32_t PID_Threshold = 0x0532003Au;
constexpr uint32_t PID_SampleRate = 0x05320040u;
constexpr uint32_t PID_Reinit = 0x05320044u;
constexpr uint32_t PID_Denominator = 0x05320045u;
constexpr uint32_t PID_Numerator = 0x05320046u;
constexpr uint32_t PID_DenominatorCount = 0x05320047u;
constexpr uint32_t PID_NumeratorCount = 0x05320048u;
constexpr uint32_t PID_SosMatrix = 0x05320049u;
constexpr uint32_t PID_SosElementCount = 0x0532004Au;

}  // namespace HcFilterHcCom
