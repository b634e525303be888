// Every build gives the same filter outputs to the bit: the x86-64 build's outputs of a table of
// cases are kept in the tree (Data/FilterBitsExpected.inc) and each build, the 32-bit ARM one
// included, runs the cases through the classes as the runtime does and compares.
//
// The x86-64 build writes the file anew when HC_FILTER_BITS_OUT names it:
//   HC_FILTER_BITS_OUT=HcFilter/Tests/Data/FilterBitsExpected.inc build/HcFilter/hc_filter_tests
//     --gtest_filter='FilterBits.*'
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HcFtrClassList.h"
#include "HcSimRuntime.h"
#include "IirTestSupport.h"

namespace
{
using namespace HcFilterHcCom;

struct Setting
{
    const char* name;
    std::vector<double> values;
};

struct Case
{
    const char* name;
    const char* className;
    uint32_t channels;
    uint32_t samples;
    uint32_t calls;
    std::vector<Setting> settings;
};

struct ExpectedBits
{
    const char* name;
    std::vector<uint64_t> bits;
};

const Case kCases[] = {
#include "Data/FilterBitCases.inc"
};

const std::vector<ExpectedBits> kExpected = {
#include "Data/FilterBitsExpected.inc"
};

const HcFtrParaInfo* FindParameter(const HcFtrClassInfo& info, const char* name)
{
    for (uint32_t i = 0; i < info.parameterCount; ++i)
    {
        if (std::strcmp(info.parameters[i].name, name) == 0)
            return &info.parameters[i];
    }
    for (const HcFtrParaInfo& common : HcFtrCommonParameters)
    {
        if (std::strcmp(common.name, name) == 0)
            return &common;
    }
    return nullptr;
}

// The bytes of a write of the parameter: each value in the parameter's type.
std::vector<uint8_t> Encode(HcFtrParaType type, const std::vector<double>& values)
{
    std::vector<uint8_t> bytes;
    for (double value : values)
    {
        uint8_t word[8] = {};
        switch (type)
        {
        case HcFtrParaType::U8:
            word[0] = static_cast<uint8_t>(value);
            break;
        case HcFtrParaType::I16:
        {
            int16_t v = static_cast<int16_t>(value);
            std::memcpy(word, &v, sizeof v);
            break;
        }
        case HcFtrParaType::U32:
        {
            uint32_t v = static_cast<uint32_t>(value);
            std::memcpy(word, &v, sizeof v);
            break;
        }
        case HcFtrParaType::I32:
        {
            int32_t v = static_cast<int32_t>(value);
            std::memcpy(word, &v, sizeof v);
            break;
        }
        case HcFtrParaType::U64:
        {
            uint64_t v = static_cast<uint64_t>(value);
            std::memcpy(word, &v, sizeof v);
            break;
        }
        case HcFtrParaType::Double:
            std::memcpy(word, &value, sizeof value);
            break;
        }
        bytes.insert(bytes.end(), word, word + HcFtrParaSize(type));
    }
    return bytes;
}

// Channel c: a unit step at sample 5 plus a quarter of the noise of seed c + 1.
std::vector<double> Input(uint32_t channel, size_t length)
{
    std::vector<double> signal = HcIirTest::NoiseSignal(length, channel + 1);
    for (size_t n = 0; n < length; ++n)
        signal[n] = (n >= 5 ? 1.0 : 0.0) + 0.25 * signal[n];
    return signal;
}

// Made as the factory makes it, set up by its parameters, configured directly with the record
// they made and called block by block; the outputs of every call in order.
template <uint32_t Index>
std::vector<double> RunCase(const Case& c)
{
    using Class = typename HcFtrClassSlot<Index>::Class;
    const HcFtrClassInfo& info = HcFtrClassSlot<Index>::Info;
    std::vector<double> outputs;
    if constexpr (!std::is_void<Class>::value)
    {
        void* made = nullptr;
        EXPECT_EQ(Class::CreateInstance(IID_IHcObject, &made), S_OK);
        if (made == nullptr)
            return outputs;
        Class* object = static_cast<Class*>(static_cast<IHcObject*>(made));
        std::vector<Setting> writes = {{"Channels", {double(c.channels)}}, {"Oversamples", {double(c.samples)}}};
        writes.insert(writes.end(), c.settings.begin(), c.settings.end());
        for (const Setting& setting : writes)
        {
            const HcFtrParaInfo* para = FindParameter(info, setting.name);
            EXPECT_NE(para, nullptr) << setting.name;
            if (para == nullptr)
                continue;
            std::vector<uint8_t> bytes = Encode(para->type, setting.values);
            EXPECT_EQ(object->HcSetObjPara(para->pid, static_cast<uint32_t>(bytes.size()), bytes.data(), 0), S_OK)
                << setting.name;
        }
        auto record = object->StoredRecord();
        EXPECT_EQ(object->Configure(&record, nullptr), S_OK);

        std::vector<std::vector<double>> signals;
        for (uint32_t channel = 0; channel < c.channels; ++channel)
            signals.push_back(Input(channel, size_t{c.samples} * c.calls));
        std::vector<double> in(size_t{c.samples} * c.channels), out(in.size());
        const uint32_t bytes = static_cast<uint32_t>(in.size() * sizeof(double));
        for (uint32_t call = 0; call < c.calls; ++call)
        {
            for (uint32_t channel = 0; channel < c.channels; ++channel)
                std::memcpy(&in[size_t{channel} * c.samples], &signals[channel][size_t{call} * c.samples],
                            c.samples * sizeof(double));
            EXPECT_EQ(object->Call(in.data(), bytes, out.data(), bytes), S_OK) << "call " << call;
            outputs.insert(outputs.end(), out.begin(), out.end());
        }
        EXPECT_EQ(static_cast<IHcObject*>(object)->Release(), 0u);
    }
    return outputs;
}

template <size_t... Index>
std::vector<double> RunCaseOfClass(const Case& c, std::index_sequence<Index...>)
{
    using Runner = std::vector<double> (*)(const Case&);
    const Runner runners[] = {RunCase<Index>...};
    for (size_t i = 0; i < sizeof...(Index); ++i)
    {
        if (std::strcmp(HcFtrClasses[i].shortName, c.className) == 0)
            return runners[i](c);
    }
    ADD_FAILURE() << "no class " << c.className;
    return {};
}

std::vector<uint64_t> Bits(const std::vector<double>& values)
{
    std::vector<uint64_t> bits(values.size());
    std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
    return bits;
}

class FilterBits : public testing::Test
{
protected:
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
};

TEST_F(FilterBits, EveryCaseGivesTheX8664BuildsOutputsToTheBit)
{
    std::vector<std::pair<const Case*, std::vector<uint64_t>>> results;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> outputs = RunCaseOfClass(c, std::make_index_sequence<HC_FTR_CLASS_COUNT>());
        ASSERT_EQ(outputs.size(), size_t{c.channels} * c.samples * c.calls);
        results.emplace_back(&c, Bits(outputs));
    }

    if (const char* path = std::getenv("HC_FILTER_BITS_OUT"))
    {
        ASSERT_EQ(sizeof(void*), 8u) << "the expected bits are the x86-64 build's";
        FILE* file = std::fopen(path, "w");
        ASSERT_NE(file, nullptr) << path;
        std::fprintf(file, "// Generated by the x86-64 build: HC_FILTER_BITS_OUT=<this file> hc_filter_tests "
                           "--gtest_filter=FilterBits.*\n");
        for (const auto& [c, bits] : results)
        {
            std::fprintf(file, "{\"%s\",\n {", c->name);
            for (size_t i = 0; i < bits.size(); ++i)
                std::fprintf(file, "%s0x%016" PRIX64 "u%s", i % 4 == 0 ? (i == 0 ? "" : "\n  ") : " ", bits[i],
                             i + 1 < bits.size() ? "," : "");
            std::fprintf(file, "}},\n");
        }
        std::fclose(file);
        return;
    }

    ASSERT_EQ(kExpected.size(), results.size()) << "the expected bits are of another table: write them anew";
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& [c, bits] = results[i];
        SCOPED_TRACE(c->name);
        ASSERT_STREQ(kExpected[i].name, c->name);
        ASSERT_EQ(kExpected[i].bits.size(), bits.size());
        for (size_t n = 0; n < bits.size(); ++n)
            EXPECT_EQ(bits[n], kExpected[i].bits[n]) << "value " << n;
    }
}

// The outputs are the filters' work, not a constant: every case moves and stays finite.
TEST_F(FilterBits, EveryCaseFilters)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> outputs = RunCaseOfClass(c, std::make_index_sequence<HC_FTR_CLASS_COUNT>());
        bool moved = false;
        for (double value : outputs)
        {
            ASSERT_TRUE(std::isfinite(value));
            moved = moved || value != 0.0;
        }
        EXPECT_TRUE(moved);
    }
}
}  // namespace
