// Parameter ids, the common parameters and data areas of every filter object.
#pragma once

#include <cstdint>
#include <type_traits>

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

// The type of a parameter's value, or of each element of an array.
enum class HcFtrParaType : uint8_t
{
    U8,
    I16,
    U32,
    I32,
    U64,
    Double,
};

constexpr uint32_t HcFtrParaSize(HcFtrParaType type)
{
    switch (type)
    {
    case HcFtrParaType::U8:
        return 1;
    case HcFtrParaType::I16:
        return 2;
    case HcFtrParaType::U32:
    case HcFtrParaType::I32:
        return 4;
    case HcFtrParaType::U64:
    case HcFtrParaType::Double:
        return 8;
    }
    return 0;
}

template <class T>
constexpr HcFtrParaType HcFtrParaTypeOf();
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<uint8_t>() { return HcFtrParaType::U8; }
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<int16_t>() { return HcFtrParaType::I16; }
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<uint32_t>() { return HcFtrParaType::U32; }
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<int32_t>() { return HcFtrParaType::I32; }
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<uint64_t>() { return HcFtrParaType::U64; }
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<double>() { return HcFtrParaType::Double; }

// A parameter as a description states it, for the object that keeps it and for a tool that
// sets it by name.
struct HcFtrParaInfo
{
    const char* name;   // the PID's name without "PID_"
    uint32_t pid;
    HcFtrParaType type;
    // A run of elements whose number the object decides; its size is a multiple of the element's.
    bool array;
    // Held in the class record: the value at offset; for an array, the pointer to the
    // object's elements at offset and their byte count (u32) at bytesOffset.
    bool inRecord;
    // A refused reconfiguration after a write is retried once with one initial value.
    bool retryWithOneInitialValue;
    uint32_t offset;
    uint32_t bytesOffset;
    // The default elements; null for a value in the record, whose default is the record
    // defaults' field.
    const void* defaultValue;
    uint32_t defaultCount;
};

// The defaults of the common parameters.
namespace HcFtrCommonDefault
{
inline constexpr uint32_t kCallerOid = 0;
inline constexpr uint8_t kOff = 0;
inline constexpr int16_t kTraceLevel = 4;
inline constexpr uint32_t kOne = 1;
inline constexpr double kInitialValue = 0.0;
inline constexpr int16_t kInputDataType = 0;
}  // namespace HcFtrCommonDefault

#define HC_FTR_COMMON_PARA(Name, defaultValue, isArray)                                      \
    HcFtrParaInfo{#Name, PID_##Name, HcFtrParaTypeOf<std::remove_cv_t<decltype(defaultValue)>>(), \
                  isArray, false, false, 0, 0, &defaultValue, 1}

// The parameters every filter object has, beside its class's.
inline constexpr HcFtrParaInfo HcFtrCommonParameters[] = {
    HC_FTR_COMMON_PARA(CallerOid, HcFtrCommonDefault::kCallerOid, false),
    HC_FTR_COMMON_PARA(AttachToCaller, HcFtrCommonDefault::kOff, false),
    HC_FTR_COMMON_PARA(TraceLevel, HcFtrCommonDefault::kTraceLevel, false),
    HC_FTR_COMMON_PARA(Oversamples, HcFtrCommonDefault::kOne, false),
    HC_FTR_COMMON_PARA(Channels, HcFtrCommonDefault::kOne, false),
    HC_FTR_COMMON_PARA(InitialValueCount, HcFtrCommonDefault::kOne, false),
    HC_FTR_COMMON_PARA(InitialValues, HcFtrCommonDefault::kInitialValue, true),
    HC_FTR_COMMON_PARA(RunOffValue, HcFtrCommonDefault::kOff, false),
    HC_FTR_COMMON_PARA(ResetOffValue, HcFtrCommonDefault::kOff, false),
    HC_FTR_COMMON_PARA(InputDataType, HcFtrCommonDefault::kInputDataType, false),
};
#undef HC_FTR_COMMON_PARA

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
