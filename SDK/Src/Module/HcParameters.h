// Parameter ids, the common parameters and data areas of every filter object.
#pragma once

#include <cstdint>

// A named parameter, or with bit 31 a range of a data area:
//   bit 31     data area
//   bit 30     with bit 31: bits 0-23 count bits (byte = offset / 8, bit = offset % 8, bit 0 lowest)
//   bits 29-24 with bit 31: data-area number
//   bits 23-0  with bit 31: the offset
//   bit 15     named parameters: optional (writing one the object lacks answers S_FALSE)
constexpr uint32_t HC_PID_DATA_AREA = 0x80000000u;
constexpr uint32_t HC_PID_BIT_OFFSET = 0x40000000u;
constexpr uint32_t HC_PID_OPTIONAL = 0x00008000u;

constexpr bool HcPidIsDataArea(uint32_t pid) { return (pid & HC_PID_DATA_AREA) != 0; }
constexpr bool HcPidIsOptional(uint32_t pid) { return (pid & HC_PID_OPTIONAL) != 0; }

// A data-area PID taken apart.
struct HcDataAreaPid
{
    uint32_t area;
    uint32_t byteOffset;
    bool isBit;
    uint8_t bit;   // with isBit
};

constexpr HcDataAreaPid HcDecodeDataAreaPid(uint32_t pid)
{
    uint32_t offset = pid & 0x00FFFFFFu;
    bool isBit = (pid & HC_PID_BIT_OFFSET) != 0;
    return HcDataAreaPid{(pid >> 24) & 0x3Fu, isBit ? offset / 8 : offset, isBit,
                         static_cast<uint8_t>(isBit ? offset % 8 : 0)};
}

// Parameters of every filter class.
constexpr uint32_t PID_CallerOid = 0x03002060u;
constexpr uint32_t PID_AttachToCaller = 0x05320001u;
constexpr uint32_t PID_TraceLevel = 0x05320012u;
constexpr uint32_t PID_Oversamples = 0x05320041u;
constexpr uint32_t PID_Channels = 0x05320042u;
constexpr uint32_t PID_InitialValues = 0x05320043u;
constexpr uint32_t PID_InitialValueCount = 0x0532004Bu;
constexpr uint32_t PID_RunOffValue = 0x05320050u;
constexpr uint32_t PID_ResetOffValue = 0x05320051u;
constexpr uint32_t PID_InputDataType = 0x05320060u;

// Input data types of the raw input area that the cyclic path converts.
constexpr int16_t HC_INPUT_TYPE_FIRST = 1;
constexpr int16_t HC_INPUT_TYPE_LAST = 15;

// Data areas of every filter class.
constexpr uint32_t DataAreaControl = 0;
constexpr uint32_t DataAreaInputs = 2;
constexpr uint32_t DataAreaOutputs = 3;

// AccessDataArea mode: bit 0 cuts a range that reaches beyond the end of the area.
constexpr uint32_t HC_AREA_CLIP = 1;

// Data area 0.
struct HcFtrControlArea
{
    uint64_t nStartTime;   // time stamp of the cycle's first sample
    uint8_t bRun;          // filters in every cycle in which it differs from PID_RunOffValue
    uint8_t bReset;        // resets in every cycle in which it differs from PID_ResetOffValue
    uint8_t reserved[6];
};
static_assert(sizeof(HcFtrControlArea) == 16, "control area");

// The common tail of a class's stored configuration record, as the class hands it out.
// A class without initial values leaves both initial-value pointers null.
struct HcFtrRecordTail
{
    uint32_t* nSamples;
    uint32_t* nChannels;
    const double** pInitialValues;
    uint32_t* nInitialValuesBytes;
};
