// An object of any filter class made as the class factory makes it, against the simulated
// runtime, with parameter and data-area access by value and a cyclic caller at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFtrClass.h"
#include "HcSimRuntime.h"

namespace FtrClassTest
{
using namespace HcFilterHcCom;

constexpr uint32_t kCallerId = 0x03000042;

// A data-area PID: area, byte offset.
constexpr uint32_t AreaPid(uint32_t area, uint32_t offset) { return HC_PID_DATA_AREA | (area << 24) | offset; }

inline uint32_t Bytes(const std::vector<double>& values) { return static_cast<uint32_t>(values.size() * 8); }

template <class Class, class Interface>
class FilterObjectTest : public testing::Test
{
protected:
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
    Interface* filter = nullptr;   // holds the object's one reference
    Class* object = nullptr;

    void SetUp() override
    {
        void* made = nullptr;
        ASSERT_EQ(Class::CreateInstance(IID_IHcObject, &made), S_OK);
        object = static_cast<Class*>(static_cast<IHcObject*>(made));
        filter = object;
    }

    void TearDown() override
    {
        if (filter == nullptr)
            return;
        runtime.Script().ClearAll();
        object->HcSetObjState(OBJSTATE_INIT, nullptr, nullptr);
        filter->Release();
        filter = nullptr;
    }

    IHcObject* Obj() { return object; }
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

    HRESULT Go(ObjectState target, const void* list = nullptr)
    {
        return Obj()->HcSetObjState(target, &runtime.Broker(), list);
    }

    template <typename T>
    HRESULT Set(uint32_t pid, const T& value)
    {
        return Obj()->HcSetObjPara(pid, sizeof value, &value, 0);
    }
    HRESULT SetValues(uint32_t pid, const std::vector<double>& values)
    {
        return Obj()->HcSetObjPara(pid, static_cast<uint32_t>(values.size() * 8), values.data(), 0);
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
    // An array parameter of count doubles.
    std::vector<double> GetValues(uint32_t pid, size_t count)
    {
        std::vector<double> values(count);
        uint32_t size = static_cast<uint32_t>(count * 8);
        void* data = values.data();
        EXPECT_EQ(Obj()->HcGetObjPara(pid, &size, data, 0), S_OK);
        EXPECT_EQ(size, count * 8);
        return values;
    }

    HRESULT SetArea(uint32_t area, const void* data, uint32_t size)
    {
        return Obj()->HcSetObjPara(AreaPid(area, 0), size, data, 0);
    }
    HRESULT SetInputs(const std::vector<double>& values) { return SetArea(DataAreaInputs, values.data(), Bytes(values)); }
    std::vector<double> Outputs(size_t count)
    {
        std::vector<double> values(count);
        uint32_t size = static_cast<uint32_t>(count * 8);
        void* data = values.data();
        EXPECT_EQ(Obj()->HcGetObjPara(AreaPid(DataAreaOutputs, 0), &size, data, 0), S_OK);
        return values;
    }

    // Registered with a cyclic caller at kCallerId, filtering nSamples doubles per cycle.
    HcPlatform::CRtCycleCaller& RunCyclically(uint32_t nSamples)
    {
        HcPlatform::CRtCycleCaller& caller = runtime.AddCycleCaller(kCallerId);
        EXPECT_EQ(Set<uint8_t>(PID_AttachToCaller, 1), S_OK);
        EXPECT_EQ(Set<uint32_t>(PID_CallerOid, kCallerId), S_OK);
        EXPECT_EQ(Set<int16_t>(PID_InputDataType, 14), S_OK);
        EXPECT_EQ(Set<uint32_t>(PID_Oversamples, nSamples), S_OK);
        EXPECT_EQ(Go(OBJSTATE_OP), S_OK);
        return caller;
    }

    // Allocation calls of the bound runtime allocator so far.
    uint64_t Allocations() { return runtime.Allocator().Ledger().CallCount(); }

    // Filtering allocates nothing and goes on when nothing could be had: Call over nValues
    // and Reset on the configured object, then, registered for one channel of nSamples,
    // CycleUpdate, all with every allocation failing.
    void ExpectFilteringAllocatesNothing(size_t nValues, uint32_t nSamples)
    {
        HcPlatform::CBlockLedger& ledger = runtime.Allocator().Ledger();
        std::vector<double> in(nValues, 1.0), out(nValues);
        const uint64_t direct = Allocations();
        ledger.FailFromNthCall(1);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        ASSERT_EQ(filter->Reset(), S_OK);
        ledger.FailFromNthCall(0);
        EXPECT_EQ(Allocations(), direct);

        ASSERT_EQ(Set<uint32_t>(PID_Channels, 1), S_OK);
        HcPlatform::CRtCycleCaller& caller = RunCyclically(nSamples);
        ASSERT_EQ(SetInputs(std::vector<double>(nSamples, 1.0)), S_OK);
        const uint64_t cyclic = Allocations();
        ledger.FailFromNthCall(1);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        ledger.FailFromNthCall(0);
        EXPECT_EQ(Allocations(), cyclic);
    }
};

}  // namespace FtrClassTest
