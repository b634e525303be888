// Every build gives the same filter outputs to the bit: the x86-64 build's outputs of a table of
// cases are kept in the tree (Data/FilterBitsExpected.inc) and each build, the 32-bit ARM one
// included, runs the cases through the classes as the runtime does and compares, on every
// arithmetic path of the engines it can take. The classes on an engine are also held, end to
// end, to the plain reference of the engines' arithmetic (IirReference.h) fed with what they
// configured their engine with: on direct calls with a reset between, and on the cyclic path.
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
#include <type_traits>
#include <utility>
#include <vector>

#include "HcFpTestRegisters.h"
#include "HcFtrClassList.h"
#include "HcFtrIirPaths.h"
#include "HcFtrObjectTestSupport.h"
#include "HcSimRuntime.h"
#include "IirReference.h"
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

// What the engine of a class took from it, read back from the engine's record copy: the
// coefficients and the initial values, for the reference. onEngine is false for a class that
// filters on its own steps.
struct EngineSetUp
{
    bool onEngine = false;
    bool cascade = false;
    HcIirTest::Values b, a, sos, initial;
    bool hasInitial = false;
};

template <class Record>
void ReadInitialValues(const Record& record, EngineSetUp& setUp)
{
    setUp.hasInitial = record.pInitialValues != nullptr;
    if (setUp.hasInitial)
        setUp.initial.assign(record.pInitialValues, record.pInitialValues + record.nInitialValuesBytes / 8);
}

inline void ReadEngine(const CHcFtrIIRCore& core, EngineSetUp& setUp)
{
    const HcFtrIIRCoeffConfig& record = core.Config();
    setUp.onEngine = true;
    setUp.b.assign(record.pNumerator, record.pNumerator + record.nNumeratorBytes / 8);
    setUp.a.assign(record.pDenominator, record.pDenominator + record.nDenominatorBytes / 8);
    ReadInitialValues(record, setUp);
}

inline void ReadEngine(const CHcFtrSosCascade& cascade, EngineSetUp& setUp)
{
    const HcFtrIIRSosConfig& record = cascade.Config();
    setUp.onEngine = true;
    setUp.cascade = true;
    setUp.sos.assign(record.pSos, record.pSos + record.nSosBytes / 8);
    ReadInitialValues(record, setUp);
}

template <class A, class = void>
struct HasCore : std::false_type
{
};
template <class A>
struct HasCore<A, std::void_t<decltype(std::declval<const A&>().Core())>> : std::true_type
{
};
template <class A, class = void>
struct HasCascade : std::false_type
{
};
template <class A>
struct HasCascade<A, std::void_t<decltype(std::declval<const A&>().Cascade())>> : std::true_type
{
};

// The engine a class's algorithm owns, or is.
template <class Algorithm>
EngineSetUp EngineOf(const Algorithm& algorithm)
{
    EngineSetUp setUp;
    if constexpr (HasCore<Algorithm>::value)
        ReadEngine(algorithm.Core(), setUp);
    else if constexpr (HasCascade<Algorithm>::value)
        ReadEngine(algorithm.Cascade(), setUp);
    else if constexpr (std::is_base_of<CHcFtrIIRCore, Algorithm>::value)
        ReadEngine(static_cast<const CHcFtrIIRCore&>(algorithm), setUp);
    else if constexpr (std::is_base_of<CHcFtrSosCascade, Algorithm>::value)
        ReadEngine(static_cast<const CHcFtrSosCascade&>(algorithm), setUp);
    return setUp;
}

// How a case runs: straight as the table says, with a reset after half the calls, or on the
// cyclic path (one channel registered with a cyclic caller, the blocks through the data areas),
// with the case's samples per cycle or one.
enum class Mode
{
    Direct,
    ResetHalfway,
    Cyclic,
    CyclicOneSample,
};

// The block shape and call count of a case run so.
struct Shape
{
    uint32_t channels;
    uint32_t samples;
    uint32_t calls;
};

Shape ShapeOf(const Case& c, Mode mode)
{
    switch (mode)
    {
    case Mode::Cyclic:
        return {1, c.samples, c.calls};
    case Mode::CyclicOneSample:
        return {1, 1, c.samples * c.calls};
    default:
        return {c.channels, c.samples, c.calls};
    }
}

// Channel c: a unit step at sample 5 plus a quarter of the noise of seed c + 1, cut into the
// calls' channel-major blocks.
std::vector<std::vector<double>> InputBlocks(const Shape& shape)
{
    std::vector<std::vector<double>> signals;
    for (uint32_t channel = 0; channel < shape.channels; ++channel)
        signals.push_back(Input(channel, size_t{shape.samples} * shape.calls));
    std::vector<std::vector<double>> blocks(shape.calls, std::vector<double>(size_t{shape.samples} * shape.channels));
    for (uint32_t call = 0; call < shape.calls; ++call)
        for (uint32_t channel = 0; channel < shape.channels; ++channel)
            std::memcpy(&blocks[call][size_t{channel} * shape.samples],
                        &signals[channel][size_t{call} * shape.samples], shape.samples * sizeof(double));
    return blocks;
}

struct CaseRun
{
    std::vector<double> outputs;  // every call's block in order
    EngineSetUp engine;
};

// Made as the factory makes it and set up by its parameters, then configured directly with the
// record they made (cyclic: registered and started), and filtering block by block. Each call
// and cycle runs from the caller's words, which come back with no flag pending, and takes no
// memory from the runtime.
template <uint32_t Index>
CaseRun RunCase(const Case& c, HcPlatform::CSimRuntime& runtime, Mode mode, const FpTest::FpWords& caller)
{
    using Class = typename HcFtrClassSlot<Index>::Class;
    const HcFtrClassInfo& info = HcFtrClassSlot<Index>::Info;
    CaseRun run;
    if constexpr (!std::is_void<Class>::value)
    {
        void* made = nullptr;
        EXPECT_EQ(Class::CreateInstance(IID_IHcObject, &made), S_OK);
        if (made == nullptr)
            return run;
        Class* object = static_cast<Class*>(static_cast<IHcObject*>(made));
        IHcObject* obj = object;
        const bool cyclic = mode == Mode::Cyclic || mode == Mode::CyclicOneSample;
        const Shape shape = ShapeOf(c, mode);
        std::vector<Setting> writes = {{"Channels", {double(shape.channels)}},
                                       {"Oversamples", {double(shape.samples)}}};
        writes.insert(writes.end(), c.settings.begin(), c.settings.end());
        for (const Setting& setting : writes)
        {
            const HcFtrParaInfo* para = FindParameter(info, setting.name);
            EXPECT_NE(para, nullptr) << setting.name;
            if (para == nullptr)
                continue;
            std::vector<uint8_t> bytes = Encode(para->type, setting.values);
            EXPECT_EQ(obj->HcSetObjPara(para->pid, static_cast<uint32_t>(bytes.size()), bytes.data(), 0), S_OK)
                << setting.name;
        }
        HcPlatform::CRtCycleCaller* cycleCaller = nullptr;
        if (cyclic)
        {
            cycleCaller = &runtime.AddCycleCaller(FtrObjectTest::kCaller);
            const uint8_t attach = 1;
            const uint32_t callerId = FtrObjectTest::kCaller;
            const int16_t doubles = 14;
            EXPECT_EQ(obj->HcSetObjPara(PID_AttachToCaller, sizeof attach, &attach, 0), S_OK);
            EXPECT_EQ(obj->HcSetObjPara(PID_CallerOid, sizeof callerId, &callerId, 0), S_OK);
            EXPECT_EQ(obj->HcSetObjPara(PID_InputDataType, sizeof doubles, &doubles, 0), S_OK);
            EXPECT_EQ(obj->HcSetObjState(OBJSTATE_OP, &runtime.Broker(), nullptr), S_OK);
        }
        else
        {
            auto record = object->StoredRecord();
            EXPECT_EQ(object->Configure(&record, nullptr), S_OK);
        }
        run.engine = EngineOf(object->AlgorithmObject());

        const std::vector<std::vector<double>> blocks = InputBlocks(shape);
        std::vector<double> out(blocks[0].size());
        const uint32_t bytes = static_cast<uint32_t>(out.size() * sizeof(double));
        for (uint32_t call = 0; call < shape.calls; ++call)
        {
            const uint64_t allocations = runtime.Allocator().Ledger().CallCount();
            if (cyclic)
            {
                EXPECT_EQ(obj->HcSetObjPara(FtrObjectTest::AreaPid(DataAreaInputs, 0), bytes, blocks[call].data(), 0),
                          S_OK);
            }
            FpTest::WriteWords(caller);
            if (mode == Mode::ResetHalfway && call == shape.calls / 2)
            {
                EXPECT_EQ(object->Reset(), S_OK);
            }
            const HRESULT result = cyclic ? cycleCaller->RunCycle().at(0)
                                          : object->Call(blocks[call].data(), bytes, out.data(), bytes);
            const FpTest::FpWords after = FpTest::ReadWords();
            const uint32_t flags = FpTest::PendingFlags();
            FpTest::WriteWords(FpTest::kPowerOnWords);
            EXPECT_EQ(result, S_OK) << "call " << call;
            EXPECT_EQ(FpTest::ControlOf(after), FpTest::ControlOf(caller)) << "call " << call;
            EXPECT_EQ(flags, 0u) << "call " << call;
            if (cyclic)
            {
                uint32_t size = bytes;
                void* data = out.data();
                EXPECT_EQ(obj->HcGetObjPara(FtrObjectTest::AreaPid(DataAreaOutputs, 0), &size, data, 0), S_OK);
            }
            EXPECT_EQ(runtime.Allocator().Ledger().CallCount(), allocations) << "call " << call;
            run.outputs.insert(run.outputs.end(), out.begin(), out.end());
        }
        if (cyclic)
        {
            runtime.Script().ClearAll();
            EXPECT_EQ(obj->HcSetObjState(OBJSTATE_INIT, nullptr, nullptr), S_OK);
        }
        EXPECT_EQ(obj->Release(), 0u);
    }
    return run;
}

// The plain reference on what the class gave its engine, over the same blocks, in the
// environment the engines compute in for this caller.
std::vector<double> ReferenceRun(const Case& c, const EngineSetUp& engine, Mode mode, const FpTest::FpWords& caller)
{
    const Shape shape = ShapeOf(c, mode);
    const HcIirTest::Values* initial = engine.hasInitial ? &engine.initial : nullptr;
    HcIirTest::CReferenceCore core;
    HcIirTest::CReferenceCascade cascade;
    if (engine.cascade)
        cascade.Configure(engine.sos, shape.channels, initial, true);
    else
        core.Configure(engine.b, engine.a, shape.channels, initial, true);
    const FpTest::FpWords saved = FpTest::ReadWords();
    FpTest::WriteWords(FpTest::FilterWordsFor(caller));
    std::vector<double> outputs;
    const std::vector<std::vector<double>> blocks = InputBlocks(shape);
    std::vector<double> out(blocks[0].size());
    for (uint32_t call = 0; call < shape.calls; ++call)
    {
        if (mode == Mode::ResetHalfway && call == shape.calls / 2)
            engine.cascade ? cascade.Reset() : core.Reset();
        engine.cascade ? cascade.Call(blocks[call].data(), out.data(), shape.samples)
                       : core.Call(blocks[call].data(), out.data(), shape.samples);
        outputs.insert(outputs.end(), out.begin(), out.end());
    }
    FpTest::WriteWords(saved);
    return outputs;
}

template <size_t... Index>
CaseRun RunCaseOfClass(const Case& c, HcPlatform::CSimRuntime& runtime, Mode mode, const FpTest::FpWords& caller,
                       std::index_sequence<Index...>)
{
    using Runner = CaseRun (*)(const Case&, HcPlatform::CSimRuntime&, Mode, const FpTest::FpWords&);
    const Runner runners[] = {RunCase<Index>...};
    for (size_t i = 0; i < sizeof...(Index); ++i)
    {
        if (std::strcmp(HcFtrClasses[i].shortName, c.className) == 0)
            return runners[i](c, runtime, mode, caller);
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

class FilterBits : public FpTest::CFpEnvironmentTest
{
protected:
    void TearDown() override
    {
        HcFtrIirChoosePath(HcFtrIirWidestPath());
        FpTest::CFpEnvironmentTest::TearDown();
    }

    CaseRun Run(const Case& c, Mode mode = Mode::Direct, const FpTest::FpWords& caller = FpTest::kPowerOnWords)
    {
        return RunCaseOfClass(c, runtime, mode, caller, std::make_index_sequence<HC_FTR_CLASS_COUNT>());
    }

    HcPlatform::CSimRuntime runtime;
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
};

TEST_F(FilterBits, EveryCaseGivesTheX8664BuildsOutputsToTheBit)
{
    std::vector<std::pair<const Case*, std::vector<uint64_t>>> results;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> outputs = Run(c).outputs;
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

    // The engines' narrower paths give the same bits as the widest.
    for (HcFtrIirPath path : HcIirTest::RunnablePaths())
    {
        if (path == HcFtrIirWidestPath())
            continue;
        ASSERT_TRUE(HcFtrIirChoosePath(path));
        for (size_t i = 0; i < results.size(); ++i)
        {
            const Case& c = *results[i].first;
            SCOPED_TRACE(testing::Message() << c.name << ", path " << HcFtrIirPathName(path));
            ASSERT_TRUE(Bits(Run(c).outputs) == kExpected[i].bits);
        }
    }
}

// The classes on an engine against the plain reference of what they configured it with, on
// every path, from a caller that rounds up and flushes subnormal values: direct calls with a
// reset halfway, and one channel through the cyclic path, in blocks and one sample a cycle.
TEST_F(FilterBits, TheClassesOnAnEngineGiveTheReferenceBitsOnEveryPath)
{
    size_t onEngine = 0;
    for (HcFtrIirPath path : HcIirTest::RunnablePaths())
    {
        ASSERT_TRUE(HcFtrIirChoosePath(path));
        for (const Case& c : kCases)
        {
            for (Mode mode : {Mode::ResetHalfway, Mode::Cyclic, Mode::CyclicOneSample})
            {
                SCOPED_TRACE(testing::Message() << c.name << ", path " << HcFtrIirPathName(path) << ", mode "
                                                << static_cast<int>(mode));
                const CaseRun run = Run(c, mode, FpTest::kCallerWords);
                if (!run.engine.onEngine)
                    continue;
                ++onEngine;
                const std::vector<double> expected = ReferenceRun(c, run.engine, mode, FpTest::kCallerWords);
                ASSERT_EQ(run.outputs.size(), expected.size());
                for (size_t n = 0; n < expected.size(); ++n)
                {
                    ASSERT_TRUE(HcIirTest::SameBits(run.outputs[n], expected[n]))
                        << "value " << n << ": " << run.outputs[n] << " for " << expected[n];
                }
            }
        }
    }
    // The cases of PT1, PT2, PT3, the coefficient, section and designed filters, notch,
    // lead-lag, oscillating and Gaussian filters.
    EXPECT_EQ(onEngine, 3 * 14 * HcIirTest::RunnablePaths().size());
}

// The outputs are the filters' work, not a constant: every case moves and stays finite.
TEST_F(FilterBits, EveryCaseFilters)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> outputs = Run(c).outputs;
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
