// What a filter class's description states, in the form every consumer reads: the class
// template (HcFtrClass.h), the module's class factory and hcrun. A class is its description
// file plus one line in the class list (HcFtrClassList.h).
//
// A description is a struct with these members:
//   using Record = ...;      the class configuration record, ending in the common tail
//   using Algorithm = ...;   derived from CHcFtrAlgorithmHead<Record>, with
//                            Configure(const Record*), Call(in, inBytes, out, outBytes), Reset()
//   using Interface = ...;   the filter interface: IHcFtrFilter<Record>, or one derived from it
//                            with the class's further operations
//   static constexpr uint32_t FactoryIndex;    the class's place in the class factory, from 0
//   static constexpr HcGuid ClassId, InterfaceId;
//   static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrX");
//   static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrX");
//   static constexpr Record Defaults = {...};   nSamples 1, nChannels 1, no initial values
//   static constexpr HcFtrParaInfo Parameters[] = {HC_FTR_PARA(Record, field, Name), ...};
//   static bool AcceptsInitialValueCount(const Algorithm&, uint32_t count);
//   static HRESULT CheckParameters(const Record&);   changes nothing
// and after the class, outside the namespace, its slot in the class list:
//   HC_FTR_CLASS_SLOT(HcFilterHcCom::CHcFtrX, HcFilterHcCom::HcFtrXDescription);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "HcFtrMethodTexts.h"
#include "HcGuid.h"
#include "HcParameters.h"

#define HC_FILTER_METHOD_TEXTS(className) HC_FTR_METHOD_TEXTS("HcFilterHcCom::" className)
#define HC_FILTER_CLASS_PREFIX "HcFilter!CHcFtr"
#define HC_FILTER_CLASS_NAME(className) "HcFilter!" className

// Entries of a description's Parameters, by the PID's name without "PID_" (PID_Gain: Gain):
// a value in the record, the plain write pattern;
#define HC_FTR_PARA(Record, field, Name) HC_FTR_RECORD_PARA_OF(Record, field, Name, false)
// the same, a refused reconfiguration retried once with one initial value;
#define HC_FTR_PARA_RETRY(Record, field, Name) HC_FTR_RECORD_PARA_OF(Record, field, Name, true)
// an array of doubles the object holds, which the record points at (pointer and byte count),
// with its default elements (a constexpr array);
#define HC_FTR_ARRAY_PARA(Record, pointer, bytes, Name, defaults)                                      \
    HcFtrParaInfo{#Name, PID_##Name, HcFtrParaType::Double, true, true, false,                         \
                  static_cast<uint32_t>(offsetof(Record, pointer)), static_cast<uint32_t>(offsetof(Record, bytes)), \
                  defaults, static_cast<uint32_t>(std::size(defaults))}
// a value the object holds outside the record, with its default (a constexpr variable).
#define HC_FTR_OBJECT_PARA(Name, defaultValue)                                                          \
    HcFtrParaInfo{#Name, PID_##Name, HcFtrParaTypeOf<std::remove_cv_t<decltype(defaultValue)>>(), false, \
                  false, false, 0, 0, &defaultValue, 1}
// The template reads and writes the values in the record; a class with array or object
// parameters answers them in its own FindClassPara and WriteClassPara and passes on the rest.

#define HC_FTR_RECORD_PARA_OF(Record, field, Name, retry)                                             \
    HcFtrParaInfo{#Name, PID_##Name, HcFtrParaTypeOf<decltype(Record::field)>(), false, true, retry, \
                  static_cast<uint32_t>(offsetof(Record, field)), 0, nullptr, 1}

template <class Record, class = void>
struct HcFtrHasInitialValues : std::false_type
{
};
template <class Record>
struct HcFtrHasInitialValues<Record, std::void_t<decltype(&Record::pInitialValues)>> : std::true_type
{
};

// A class as the factory lists it and a tool knows it, without its code.
struct HcFtrClassInfo
{
    HcGuid classId;
    const char* className;   // "HcFilter!CHcFtrPT1"
    const char* shortName;   // "PT1"
    bool built;              // false: listed, and its creation answers E_NOTIMPL
    HcGuid interfaceId;
    const HcFtrParaInfo* parameters;   // the class's own, before the common ones
    uint32_t parameterCount;
    // The record of a direct Configure: its size, defaults and common tail.
    uint32_t recordSize;
    const void* recordDefaults;
    uint32_t samplesOffset;
    uint32_t channelsOffset;
    bool hasInitialValues;
    uint32_t initialValuesOffset;
    uint32_t initialValuesBytesOffset;
};

constexpr bool HcFtrHasClassPrefix(const char* name)
{
    const char* prefix = HC_FILTER_CLASS_PREFIX;
    for (; *prefix != '\0'; ++prefix, ++name)
    {
        if (*name != *prefix)
            return false;
    }
    return true;
}

template <class Desc>
constexpr HcFtrClassInfo HcFtrClassInfoOf()
{
    using Record = typename Desc::Record;
    static_assert(HcFtrHasClassPrefix(Desc::ClassName), "class names read HcFilter!CHcFtr and the short name");
    HcFtrClassInfo info{Desc::ClassId,
                        Desc::ClassName,
                        Desc::ClassName + sizeof(HC_FILTER_CLASS_PREFIX) - 1,
                        true,
                        Desc::InterfaceId,
                        Desc::Parameters,
                        static_cast<uint32_t>(std::size(Desc::Parameters)),
                        static_cast<uint32_t>(sizeof(Record)),
                        &Desc::Defaults,
                        static_cast<uint32_t>(offsetof(Record, nSamples)),
                        static_cast<uint32_t>(offsetof(Record, nChannels)),
                        false,
                        0,
                        0};
    if constexpr (HcFtrHasInitialValues<Record>::value)
    {
        info.hasInitialValues = true;
        info.initialValuesOffset = static_cast<uint32_t>(offsetof(Record, pInitialValues));
        info.initialValuesBytesOffset = static_cast<uint32_t>(offsetof(Record, nInitialValuesBytes));
    }
    return info;
}

constexpr HcFtrClassInfo HcFtrNotBuiltClassInfo(uint32_t data1, const char* className)
{
    return HcFtrClassInfo{HcFilterClassId(data1), className, className + sizeof(HC_FILTER_CLASS_PREFIX) - 1,
                          false, HcGuid{}, nullptr, 0, 0, nullptr, 0, 0, false, 0, 0};
}

// Whether a class has a common parameter: every class has them all, but the two of the initial
// values only when its record has initial values.
constexpr bool HcFtrHasCommonPara(const HcFtrClassInfo& info, const HcFtrParaInfo& para)
{
    return info.hasInitialValues || (para.pid != PID_InitialValueCount && para.pid != PID_InitialValues);
}

// The default elements of a parameter of a class.
inline const void* HcFtrParaDefault(const HcFtrClassInfo& info, const HcFtrParaInfo& para)
{
    if (para.defaultValue != nullptr)
        return para.defaultValue;
    return static_cast<const uint8_t*>(info.recordDefaults) + para.offset;
}

// The classes of the module in factory order, one slot each: Info, and Class, the class
// itself (void for a class not built yet).
constexpr uint32_t HC_FTR_CLASS_COUNT = 15;
template <uint32_t Index>
struct HcFtrClassSlot;

#define HC_FTR_CLASS_SLOT(ClassType, Description)                                          \
    template <>                                                                            \
    struct HcFtrClassSlot<Description::FactoryIndex>                                       \
    {                                                                                      \
        static_assert(Description::FactoryIndex < HC_FTR_CLASS_COUNT, "a factory place"); \
        using Class = ClassType;                                                           \
        static constexpr HcFtrClassInfo Info = HcFtrClassInfoOf<Description>();            \
    }

#define HC_FTR_CLASS_NOT_BUILT(index, data1, ShortName)                                                             \
    template <>                                                                                                     \
    struct HcFtrClassSlot<index>                                                                                    \
    {                                                                                                               \
        using Class = void;                                                                                         \
        static constexpr HcFtrClassInfo Info = HcFtrNotBuiltClassInfo(data1, HC_FILTER_CLASS_PREFIX #ShortName); \
    }

template <size_t... Index>
constexpr std::array<HcFtrClassInfo, sizeof...(Index)> HcFtrClassInfosOf(std::index_sequence<Index...>)
{
    return {{HcFtrClassSlot<Index>::Info...}};
}
