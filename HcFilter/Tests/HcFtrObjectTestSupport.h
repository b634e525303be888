// An object of any filter class made as the class factory makes it, against the simulated
// runtime, with parameter and data-area access by value and a counting look at its allocations.
#pragma once

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "HcFtrClass.h"
#include "HcSimRuntime.h"
#include "IirTestSupport.h"

namespace FtrObjectTest
{
using namespace HcFilterHcCom;

constexpr uint32_t kCaller = 0x03000042;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

constexpr uint32_t AreaPid(uint32_t area, uint32_t offset) { return HC_PID_DATA_AREA | (area << 24) | offset; }

template <typename T>
uint32_t Bytes(const std::vector<T>& values)
{
    return static_cast<uint32_t>(values.size() * sizeof(T));
}

using HcIirTest::CallArguments;

// A record pointed at initial values a vector holds; with none it keeps its own.
template <class Record>
void PointAtInitialValues(Record& record, const std::vector<double>* values)
{
    if (values == nullptr)
        return;
    record.pInitialValues = values->data();
    record.nInitialValuesBytes = Bytes(*values);
}

// A record, what a configuration answers for it, and what the test of a parameter write
// answers for the same values.
template <class Record>
struct CheckCase
{
    const char* name;
    Record record;
    HRESULT configure;
    HRESULT check;
};

// A write of a double parameter and its answer; the name, where there is one, tells the case.
struct ParaWrite
{
    uint32_t pid;
    double value;
    HRESULT answer;
    const char* name = nullptr;
};

// The argument checks of a call in their order, for a filter configured for blocks of 32 bytes;
// in holds 4 doubles, out 5.
inline std::vector<CallArguments> CallArgumentCases(const double* in, double* out)
{
    return {
        {"input 24 of 32 bytes, no output", in, 24, nullptr, 0, FTR_E_INPUT_SIZE},
        {"input 40 of 32 bytes", in, 40, out, 40, FTR_E_INPUT_SIZE},
        {"output 24 bytes, no input", nullptr, 32, out, 24, FTR_E_OUTPUT_SIZE},
        {"no input, no output", nullptr, 32, nullptr, 32, FTR_E_NO_INPUT},
        {"no output", in, 32, nullptr, 32, FTR_E_NO_OUTPUT},
        {"output larger", in, 32, out, 40, S_OK},
        {"in place", out, 32, out, 32, S_OK},
    };
}

// An algorithm on its own takes a null record as no configuration, and as no error either.
template <class Algorithm>
void ExpectNullRecordRefused(Algorithm& algorithm)
{
    EXPECT_EQ(algorithm.Configure(nullptr), FTR_E_NO_CONFIG);
    EXPECT_FALSE(algorithm.HasError());
}

template <class C>
class FilterObjectTest : public testing::Test
{
protected:
    using Interface = typename C::Interface;

    HcPlatform::CSimRuntime runtime;
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
    C* object = nullptr;           // holds the object's one reference
    Interface* filter = nullptr;

    void SetUp() override
    {
        void* made = nullptr;
        ASSERT_EQ(C::CreateInstance(IID_IHcObject, &made), S_OK);
        object = static_cast<C*>(static_cast<IHcObject*>(made));
        filter = object;
    }

    void TearDown() override
    {
        if (object == nullptr)
            return;
        AllowAllocations();
        runtime.Script().ClearAll();
        Obj()->HcSetObjState(OBJSTATE_INIT, nullptr, nullptr);
        EXPECT_EQ(Obj()->Release(), 0u);
        object = nullptr;
    }

    IHcObject* Obj() { return object; }

    HRESULT Go(ObjectState target, const void* parameterList = nullptr)
    {
        return Obj()->HcSetObjState(target, &runtime.Broker(), parameterList);
    }

    template <typename T>
    HRESULT Set(uint32_t pid, const T& value)
    {
        return Obj()->HcSetObjPara(pid, sizeof value, &value, 0);
    }

    HRESULT SetValues(uint32_t pid, const std::vector<double>& values)
    {
        return Obj()->HcSetObjPara(pid, Bytes(values), values.data(), 0);
    }

    // Each write answers as the case says.
    template <class Writes>
    void ExpectWrites(const Writes& writes)
    {
        for (const ParaWrite& w : writes)
        {
            testing::Message trace;
            if (w.name != nullptr)
                trace << w.name;
            else
                trace << std::hex << w.pid << " " << w.value;
            SCOPED_TRACE(trace);
            EXPECT_EQ(Set(w.pid, w.value), w.answer);
        }
    }

    template <typename T>
    T Get(uint32_t pid)
    {
        T value{};
        uint32_t size = sizeof value;
        void* data = &value;
        EXPECT_EQ(Obj()->HcGetObjPara(pid, &size, data, 0), S_OK);
        return value;
    }

    // An array parameter of count doubles, read whole.
    std::vector<double> GetValues(uint32_t pid, size_t count)
    {
        std::vector<double> values(count);
        uint32_t size = Bytes(values);
        void* data = values.data();
        EXPECT_EQ(Obj()->HcGetObjPara(pid, &size, data, 0), S_OK);
        EXPECT_EQ(size, count * sizeof(double));
        return values;
    }

    const auto& Stored() { return object->StoredRecord(); }
    // A direct configuration with the record the parameters made.
    HRESULT ConfigureStored()
    {
        auto record = object->StoredRecord();
        return filter->Configure(&record, nullptr);
    }
    // One direct call over the block; it must succeed.
    std::vector<double> Filter(const std::vector<double>& in)
    {
        std::vector<double> out(in.size());
        EXPECT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        return out;
    }

    template <typename T>
    std::vector<T> Area(uint32_t area, size_t count)
    {
        std::vector<T> values(count);
        uint32_t size = static_cast<uint32_t>(count * sizeof(T));
        void* data = values.data();
        EXPECT_EQ(Obj()->HcGetObjPara(AreaPid(area, 0), &size, data, 0), S_OK);
        EXPECT_EQ(size, count * sizeof(T));
        return values;
    }

    HRESULT SetArea(uint32_t area, uint32_t offset, const void* data, uint32_t size)
    {
        return Obj()->HcSetObjPara(AreaPid(area, offset), size, data, 0);
    }

    // A class whose checks before a configuration are the block shape's: PID_Oversamples tests
    // the stored channels (refusedChannels, stored unchecked, then channels) before the new
    // count, and a count that passes both is taken.
    void ExpectOversamplesTestTheBlockShape(uint32_t refusedChannels, uint32_t channels)
    {
        ASSERT_EQ(Set<uint32_t>(PID_Channels, refusedChannels), S_OK);
        EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 0), FTR_E_CHANNELS);
        ASSERT_EQ(Set<uint32_t>(PID_Channels, channels), S_OK);
        EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 0), FTR_E_SAMPLES);
        EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 5), S_OK);
    }

    // Registered with a cyclic caller, filtering nSamples doubles of one channel per cycle.
    HcPlatform::CRtCycleCaller& RunCyclically(uint32_t nSamples)
    {
        HcPlatform::CRtCycleCaller& caller = runtime.AddCycleCaller(kCaller);
        EXPECT_EQ(Set<uint8_t>(PID_AttachToCaller, 1), S_OK);
        EXPECT_EQ(Set<uint32_t>(PID_CallerOid, kCaller), S_OK);
        EXPECT_EQ(Set<int16_t>(PID_InputDataType, 14), S_OK);
        EXPECT_EQ(Set<uint32_t>(PID_Oversamples, nSamples), S_OK);
        EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
        return caller;
    }

    // The filter runs under its own floating-point mode and gives the caller's back on every
    // exit: under the caller's rounding toward zero, a call refused before any configuration,
    // the configuration with record, a call refused for its input size and a call that filters
    // in into out.
    template <class Record>
    void ExpectTheCallersRoundingModeSurvives(Record record, const std::vector<double>& in, std::vector<double>& out)
    {
        ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
        HRESULT unconfigured = filter->Call(in.data(), Bytes(in), out.data(), Bytes(out));
        int afterRefusal = std::fegetround();
        HRESULT configured = filter->Configure(&record, nullptr);
        HRESULT wrongSize = filter->Call(in.data(), 8, out.data(), Bytes(out));
        int afterFailure = std::fegetround();
        HRESULT filtered = filter->Call(in.data(), Bytes(in), out.data(), Bytes(out));
        int afterSuccess = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(unconfigured, FTR_E_NOT_CONFIGURED);
        EXPECT_EQ(configured, S_OK);
        EXPECT_EQ(wrongSize, FTR_E_INPUT_SIZE);
        EXPECT_EQ(filtered, S_OK);
        EXPECT_EQ(afterRefusal, FE_TOWARDZERO);
        EXPECT_EQ(afterFailure, FE_TOWARDZERO);
        EXPECT_EQ(afterSuccess, FE_TOWARDZERO);
    }

    uint64_t AllocationCalls() { return runtime.Allocator().Ledger().CallCount(); }
    // Every allocation from the next one on fails, until the test ends or cancels it.
    void FailEveryAllocation() { runtime.Allocator().Ledger().FailFromNthCall(1); }
    void FailAllocation(uint64_t nth) { runtime.Allocator().Ledger().FailNthCall(nth); }
    void AllowAllocations()
    {
        runtime.Allocator().Ledger().FailNthCall(0);
        runtime.Allocator().Ledger().FailFromNthCall(0);
    }

    // Filtering allocates nothing and goes on when nothing could be had: Call over nValues
    // and Reset on the configured object, then, registered for one channel of nSamples,
    // CycleUpdate, all with every allocation failing.
    void ExpectFilteringAllocatesNothing(size_t nValues, uint32_t nSamples)
    {
        std::vector<double> in(nValues, 1.0), out(nValues);
        const uint64_t direct = AllocationCalls();
        FailEveryAllocation();
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        ASSERT_EQ(filter->Reset(), S_OK);
        AllowAllocations();
        EXPECT_EQ(AllocationCalls(), direct);

        ASSERT_EQ(Set<uint32_t>(PID_Channels, 1), S_OK);
        HcPlatform::CRtCycleCaller& caller = RunCyclically(nSamples);
        const std::vector<double> ones(nSamples, 1.0);
        ASSERT_EQ(SetArea(DataAreaInputs, 0, ones.data(), Bytes(ones)), S_OK);
        const uint64_t cyclic = AllocationCalls();
        FailEveryAllocation();
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        AllowAllocations();
        EXPECT_EQ(AllocationCalls(), cyclic);
    }
};

}  // namespace FtrObjectTest
