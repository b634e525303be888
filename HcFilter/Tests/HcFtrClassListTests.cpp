// The class list against the classes it describes: every consumer (factory, hcrun) reads the
// descriptions, so what they state must be what an object of the class answers.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "HcFtrClassList.h"
#include "HcSimRuntime.h"

namespace
{
// Checks the filter class list from two sides. A made-up description with its own record goes
// through HcFtrClassInfoOf, and compile-time assertions and one test read the result back. Then
// each index of the real list is turned into a class, an object is made by CreateInstance, and its
// answers are compared with the class's HcFtrClassInfo. The last tests need no objects: they walk
// HcFtrClasses and HcFtrCommonParameters to hold parameter ids to literals and to find ids or
// names used twice.
constexpr uint32_t PID_TestArray = 0x05320045u;
constexpr uint32_t PID_TestCount = 0x05320047u;
constexpr uint32_t PID_TestLength = 0x05320025u;

// A description with the kinds of parameters the classes to come have.
struct HcFtrTestArrayConfig
{
    // The field order fixes the offsets asserted below. With 8-byte pointers the fields start at
    // 0, 8, 12, 16, 20 and 24, with 4-byte pointers at 0, 4, 8, 12, 16 and 20, so moving or adding
    // a field means new numbers there.
    const double* pValues;
    uint32_t nValuesBytes;
    int32_t nLength;
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
};

struct HcFtrTestArrayDescription
{
    using Record = HcFtrTestArrayConfig;
    static constexpr HcGuid ClassId = HcFilterClassId(0x053201F3);
    static constexpr HcGuid InterfaceId = HcFilterClassId(0x053201F4);
    static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrTestArray");
    // The pointer default stays null because the array's default comes from DefaultValues. The 16
    // bytes are its two doubles, and 11 is the length the test reads back through parameter 2.
    static constexpr Record Defaults = {nullptr, 16, 11, 0, 1, 1};
    static constexpr double DefaultValues[] = {1.0, 1.0};
    // The record has no field for this count, so its default needs a constant of its own.
    static constexpr uint32_t DefaultCount = 2;
    // The assertions and the test address these by index, so the order array, object value,
    // retrying record value must stay.
    static constexpr HcFtrParaInfo Parameters[] = {
        HC_FTR_ARRAY_PARA(Record, pValues, nValuesBytes, TestArray, DefaultValues),
        HC_FTR_OBJECT_PARA(TestCount, DefaultCount),
        HC_FTR_PARA_RETRY(Record, nLength, TestLength),
    };
};

// Being constexpr, the description is evaluated while compiling, so a wrong offset or flag stops
// the build before a test runs.
constexpr HcFtrClassInfo kArrayInfo = HcFtrClassInfoOf<HcFtrTestArrayDescription>();
static_assert(kArrayInfo.parameterCount == 3 && !kArrayInfo.hasInitialValues, "three parameters, no initial values");
// HcLayout takes the offset for 8-byte pointers first, then the one for 4-byte pointers.
static_assert(kArrayInfo.samplesOffset == HcLayout(20, 16) && kArrayInfo.channelsOffset == HcLayout(24, 20),
              "the tail without initial values");
static_assert(kArrayInfo.parameters[0].array && kArrayInfo.parameters[0].inRecord &&
                  kArrayInfo.parameters[0].offset == 0 && kArrayInfo.parameters[0].bytesOffset == HcLayout(8, 4) &&
                  kArrayInfo.parameters[0].defaultCount == 2,
              "an array the record points at");
static_assert(!kArrayInfo.parameters[1].inRecord && kArrayInfo.parameters[1].type == HcFtrParaType::U32,
              "a value the object holds");
static_assert(kArrayInfo.parameters[2].type == HcFtrParaType::I32 && kArrayInfo.parameters[2].retryWithOneInitialValue,
              "a signed record value that retries");

TEST(ClassList, DescriptionsStateArrayAndObjectParametersWithTheirDefaults)
{
    EXPECT_STREQ(kArrayInfo.shortName, "TestArray");
    EXPECT_STREQ(kArrayInfo.parameters[0].name, "TestArray");
    // This compares addresses, not contents: the default of an array parameter must be the
    // description's own array.
    EXPECT_EQ(HcFtrParaDefault(kArrayInfo, kArrayInfo.parameters[0]), HcFtrTestArrayDescription::DefaultValues);
    EXPECT_EQ(*static_cast<const uint32_t*>(HcFtrParaDefault(kArrayInfo, kArrayInfo.parameters[1])), 2u);
    EXPECT_EQ(*static_cast<const int32_t*>(HcFtrParaDefault(kArrayInfo, kArrayInfo.parameters[2])), 11);
}

// A template on the index, since the class is a type that only HcFtrClassSlot can supply. A failed
// ASSERT leaves just this instance, so the classes after it are still checked.
template <uint32_t Index>
void ExpectObjectAnswersItsDescription()
{
    using Slot = HcFtrClassSlot<Index>;
    const HcFtrClassInfo& info = Slot::Info;
    // A slot whose class is void has nothing to create; if constexpr drops this branch there,
    // which would not compile for void.
    if constexpr (!std::is_void<typename Slot::Class>::value)
    {
        SCOPED_TRACE(info.className);
        ASSERT_TRUE(info.built);
        void* made = nullptr;
        ASSERT_EQ(Slot::Class::CreateInstance(IID_IHcObject, &made), S_OK);
        IHcObject* object = static_cast<IHcObject*>(made);
        void* filter = nullptr;
        EXPECT_EQ(object->QueryInterface(info.interfaceId, &filter), S_OK);
        // A successful QueryInterface hands out a reference of its own, which is given back here
        // so that the Release at the end matches the creation.
        if (filter != nullptr)
            static_cast<IHcUnknown*>(filter)->Release();
        HcGuid classId{};
        EXPECT_EQ(object->HcGetClassId(&classId), S_OK);
        EXPECT_EQ(classId, info.classId);

        std::vector<HcFtrParaInfo> parameters(info.parameters, info.parameters + info.parameterCount);
        for (const HcFtrParaInfo& common : HcFtrCommonParameters)
        {
            // A common parameter the class does not have must be refused with this exact code,
            // here on a write that carries no data. The others join the read-back below.
            if (HcFtrHasCommonPara(info, common))
                parameters.push_back(common);
            else
                EXPECT_EQ(object->HcSetObjPara(common.pid, 0, nullptr, 0), HC_E_NRP_INVALID_OFFSET) << common.name;
        }
        for (const HcFtrParaInfo& para : parameters)
        {
            // The size covers all default elements: an array of two doubles gives 8 * 2 = 16
            // bytes.
            const uint32_t size = HcFtrParaSize(para.type) * para.defaultCount;
            // The buffer is 8 bytes larger than the value, so the object must report the true size
            // itself: 24 offered, 16 expected back for two doubles. The 0xEE filling keeps bytes
            // that were never written from passing as a zero default.
            std::vector<uint8_t> value(size + 8, 0xEE);
            uint32_t read = static_cast<uint32_t>(value.size());
            void* buffer = value.data();
            EXPECT_EQ(object->HcGetObjPara(para.pid, &read, buffer, 0), S_OK) << para.name;
            EXPECT_EQ(read, size) << para.name;
            EXPECT_EQ(std::memcmp(value.data(), HcFtrParaDefault(info, para), size), 0) << para.name;
        }
        object->Release();
    }
    else
    {
        // A class that is listed but not built must say so and describe no parameters.
        EXPECT_FALSE(info.built);
        EXPECT_EQ(info.parameterCount, 0u);
    }
}

// The comma fold runs the checks one after another in index order.
template <size_t... Index>
void ExpectEveryObjectAnswersItsDescription(std::index_sequence<Index...>)
{
    (ExpectObjectAnswersItsDescription<Index>(), ...);
}

TEST(ClassList, FreshObjectsReadBackEveryDescribedParameterWithItsSizeAndDefault)
{
    // The binding uses this runtime's allocator, so the runtime is declared first and destroyed
    // last; the objects are made and released while both exist.
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
    ExpectEveryObjectAnswersItsDescription(std::make_index_sequence<HC_FTR_CLASS_COUNT>());
}

// The parameter ids are the runtime's: written out here as literals, not derived from the
// constants they check.
struct CPidLiteral
{
    const char* name;
    uint32_t constant;
    uint32_t literal;
};
using namespace HcFilterHcCom;
// The name is both turned into text and pasted onto PID_, so an entry without a constant does not
// compile. The text must equal the parameter's name in the descriptions, as the lookup goes by it.
#define HC_PID_LITERAL(Name, literal) {#Name, PID_##Name, literal}
const CPidLiteral kPidLiterals[] = {
    HC_PID_LITERAL(SamplePeriod, 0x05320013u),     HC_PID_LITERAL(StartTime, 0x05320014u),
    HC_PID_LITERAL(Gain, 0x05320020u),             HC_PID_LITERAL(TimeConstant, 0x05320021u),
    HC_PID_LITERAL(TimeConstant2, 0x05320022u),    HC_PID_LITERAL(TimeConstant3, 0x05320023u),
    HC_PID_LITERAL(Order, 0x05320024u),            HC_PID_LITERAL(WindowLength, 0x05320025u),
    HC_PID_LITERAL(DeadTime, 0x05320026u),         HC_PID_LITERAL(AutoWindowLength, 0x05320027u),
    HC_PID_LITERAL(Design, 0x05320030u),           HC_PID_LITERAL(FilterType, 0x05320031u),
    HC_PID_LITERAL(FilterOrder, 0x05320032u),      HC_PID_LITERAL(Frequency, 0x05320033u),
    HC_PID_LITERAL(Bandwidth, 0x05320034u),        HC_PID_LITERAL(Ripple, 0x05320035u),
    HC_PID_LITERAL(Quality, 0x05320036u),          HC_PID_LITERAL(LagFrequency, 0x05320037u),
    HC_PID_LITERAL(LeadFrequency, 0x05320038u),    HC_PID_LITERAL(Damping, 0x05320039u),
    HC_PID_LITERAL(Threshold, 0x0532003Au),        HC_PID_LITERAL(SampleRate, 0x05320040u),
    HC_PID_LITERAL(Reinit, 0x05320044u),           HC_PID_LITERAL(Denominator, 0x05320045u),
    HC_PID_LITERAL(Numerator, 0x05320046u),        HC_PID_LITERAL(DenominatorCount, 0x05320047u),
    HC_PID_LITERAL(NumeratorCount, 0x05320048u),   HC_PID_LITERAL(SosMatrix, 0x05320049u),
    HC_PID_LITERAL(SosElementCount, 0x0532004Au),
    // The common ones.
    HC_PID_LITERAL(CallerOid, 0x03002060u),        HC_PID_LITERAL(AttachToCaller, 0x05320001u),
    HC_PID_LITERAL(TraceLevel, 0x05320012u),       HC_PID_LITERAL(Oversamples, 0x05320041u),
    HC_PID_LITERAL(Channels, 0x05320042u),         HC_PID_LITERAL(InitialValues, 0x05320043u),
    HC_PID_LITERAL(InitialValueCount, 0x0532004Bu), HC_PID_LITERAL(RunOffValue, 0x05320050u),
    HC_PID_LITERAL(ResetOffValue, 0x05320051u),    HC_PID_LITERAL(InputDataType, 0x05320060u),
};
#undef HC_PID_LITERAL

// Gives null for a name without an entry, so callers assert on the result before reading it.
const CPidLiteral* FindPidLiteral(const char* name)
{
    for (const CPidLiteral& entry : kPidLiterals)
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

// Every parameter of every class the list describes, and every common one, carries its literal
// id (a fresh object answers each under the id its description carries, as tested above).
TEST(ClassList, ParameterIdsAreTheRuntimesLiterals)
{
    for (const CPidLiteral& entry : kPidLiterals)
        EXPECT_EQ(entry.constant, entry.literal) << entry.name;
    // The loop above checks only the constants. This one catches a description that pairs a right
    // name with another parameter's id.
    for (const HcFtrParaInfo& para : HcFtrCommonParameters)
    {
        const CPidLiteral* literal = FindPidLiteral(para.name);
        ASSERT_NE(literal, nullptr) << para.name;
        EXPECT_EQ(para.pid, literal->literal) << para.name;
    }
    // A common parameter added or removed must be a deliberate change here too.
    EXPECT_EQ(std::size(HcFtrCommonParameters), 10u);
    for (const HcFtrClassInfo& info : HcFtrClasses)
    {
        for (uint32_t i = 0; i < info.parameterCount; ++i)
        {
            const HcFtrParaInfo& para = info.parameters[i];
            const CPidLiteral* literal = FindPidLiteral(para.name);
            ASSERT_NE(literal, nullptr) << info.shortName << " " << para.name;
            EXPECT_EQ(para.pid, literal->literal) << info.shortName << " " << para.name;
        }
    }
}

TEST(ClassList, IdsNamesAndParametersAreOneEach)
{
    std::set<std::pair<uint64_t, uint64_t>> ids;
    std::set<std::string> names;
    for (const HcFtrClassInfo& info : HcFtrClasses)
    {
        // The class id is copied into two 64-bit halves because a set needs an ordering; which
        // order results does not matter, only whether two ids are equal.
        uint64_t halves[2];
        std::memcpy(halves, &info.classId, sizeof halves);
        EXPECT_TRUE(ids.insert({halves[0], halves[1]}).second) << info.className;
        EXPECT_EQ(std::string(info.className), std::string("HcFilter!CHcFtr") + info.shortName);
        EXPECT_TRUE(names.insert(info.shortName).second) << info.className;
        // New sets for each class: different classes may share a parameter id, but one class may
        // not use it twice.
        std::set<uint32_t> pids;
        std::set<std::string> parameterNames;
        // All common parameters go in first, even those this class refuses, so its own cannot take
        // over their ids or names.
        for (const HcFtrParaInfo& para : HcFtrCommonParameters)
        {
            pids.insert(para.pid);
            parameterNames.insert(para.name);
        }
        for (uint32_t i = 0; i < info.parameterCount; ++i)
        {
            EXPECT_TRUE(pids.insert(info.parameters[i].pid).second) << info.parameters[i].name;
            EXPECT_TRUE(parameterNames.insert(info.parameters[i].name).second) << info.parameters[i].name;
        }
    }
}
}  // namespace
