// The class list against the classes it describes: every consumer (factory, hcrun) reads the
// descriptions, so what they state must be what an object of the class answers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "HcFtrClassList.h"
#include "HcSimRuntime.h"

namespace
{
template <uint32_t Index>
void ExpectObjectAnswersItsDescription()
{
    using Slot = HcFtrClassSlot<Index>;
    const HcFtrClassInfo& info = Slot::Info;
    if constexpr (!std::is_void<typename Slot::Class>::value)
    {
        SCOPED_TRACE(info.className);
        ASSERT_TRUE(info.built);
        void* made = nullptr;
        ASSERT_EQ(Slot::Class::CreateInstance(IID_IHcObject, &made), S_OK);
        IHcObject* object = static_cast<IHcObject*>(made);
        void* filter = nullptr;
        EXPECT_EQ(object->QueryInterface(info.interfaceId, &filter), S_OK);
        if (filter != nullptr)
            static_cast<IHcUnknown*>(filter)->Release();
        HcGuid classId{};
        EXPECT_EQ(object->HcGetClassId(&classId), S_OK);
        EXPECT_EQ(classId, info.classId);

        std::vector<HcFtrParaInfo> parameters(info.parameters, info.parameters + info.parameterCount);
        parameters.insert(parameters.end(), std::begin(HcFtrCommonParameters), std::end(HcFtrCommonParameters));
        for (const HcFtrParaInfo& para : parameters)
        {
            const uint32_t size = HcFtrParaSize(para.type) * para.defaultCount;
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
        EXPECT_FALSE(info.built);
        EXPECT_EQ(info.parameterCount, 0u);
    }
}

template <size_t... Index>
void ExpectEveryObjectAnswersItsDescription(std::index_sequence<Index...>)
{
    (ExpectObjectAnswersItsDescription<Index>(), ...);
}

TEST(ClassList, FreshObjectsReadBackEveryDescribedParameterWithItsSizeAndDefault)
{
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
    ExpectEveryObjectAnswersItsDescription(std::make_index_sequence<HC_FTR_CLASS_COUNT>());
}

TEST(ClassList, IdsNamesAndParametersAreOneEach)
{
    std::set<std::pair<uint64_t, uint64_t>> ids;
    std::set<std::string> names;
    for (const HcFtrClassInfo& info : HcFtrClasses)
    {
        uint64_t halves[2];
        std::memcpy(halves, &info.classId, sizeof halves);
        EXPECT_TRUE(ids.insert({halves[0], halves[1]}).second) << info.className;
        EXPECT_EQ(std::string(info.className), std::string("HcFilter!CHcFtr") + info.shortName);
        EXPECT_TRUE(names.insert(info.shortName).second) << info.className;
        std::set<uint32_t> pids;
        std::set<std::string> parameterNames;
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
