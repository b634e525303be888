// A test-only filter class on the filter object base: the class part reduced to a stored
// record, a scripted class test and reconfiguration, one class parameter, and state changes
// that only move the state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Runtime/HcSimRuntime.h"
#include "SDK/Src/Module/HcFtrModuleBase.h"
#include "SDK/Src/Module/HcTrace.h"

namespace FtrTest
{

struct IHcFtrTest : IHcUnknown
{
    virtual HRESULT Configure(const void* record, bool* configured) = 0;   // 3
    virtual HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes) = 0;  // 4
    virtual HRESULT Reset() = 0;                                           // 5
    virtual bool IsReady() = 0;                                            // 6
};

constexpr HcGuid IID_IHcFtrTest = {0x6A1D2C57, 0x93B4, 0x4E21, {0x8C, 0x3F, 0x5D, 0x70, 0x12, 0xA9, 0xE4, 0x0B}};
constexpr HcGuid CLSID_HcFtrTest = HcFilterClassId(0x053201F0);
constexpr uint32_t PID_TestGain = 0x05320020u;

struct HcFtrTestConfig
{
    double fGain;
    uint32_t reserved;
    uint32_t nSamples;
    uint32_t nChannels;
    const double* pInitialValues;
    uint32_t nInitialValuesBytes;
};

class CTestFilter final : public CHcFtrModuleBase, public IHcFtrTest
{
public:
    // A new object with a reference count of 0, or null when its memory is not available.
    static CTestFilter* Create(bool hasInitialValues = true)
    {
        return new CTestFilter(hasInitialValues);
    }

    uint32_t AddRef() override { return CHcFtrModuleBase::AddRef(); }
    HRESULT QueryInterface(const HcGuid& iid, void** object) override
    {
        return CHcFtrModuleBase::QueryInterface(iid, object);
    }
    uint32_t Release() override { return CHcFtrModuleBase::Release(); }

    HRESULT Configure(const void*, bool*) override { return E_NOTIMPL; }
    HRESULT Call(const double*, uint32_t, double*, uint32_t) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    bool IsReady() override { return false; }

    // Moves the state only: OP counts 1 for being in OP, leaving it drops that.
    HRESULT HcSetObjState(ObjectState target, IHcObjectBroker*, const void*) override
    {
        stateCalls.push_back(target);
        if (HcFailed(stateResult))
            return stateResult;
        if (target >= OBJSTATE_OP && m_nState != OBJSTATE_OP)
        {
            m_nOpLockCount = 1;
            m_nState = OBJSTATE_OP;
        }
        else if (target < OBJSTATE_OP && m_nState == OBJSTATE_OP)
        {
            m_nOpLockCount.fetch_sub(1);
            m_nPendingState = 0;
            m_nState = target;
        }
        else
        {
            m_nState = target;
        }
        return S_OK;
    }

    HRESULT CycleUpdate(IHcCycleTask*) override { return S_OK; }

    HcGuid ClassIdValue() override { return CLSID_HcFtrTest; }

    void DeletingDestructor(uint32_t flags) override
    {
        this->~CTestFilter();
        if ((flags & 1) != 0)
            CHcMemObject::operator delete(this);
    }

    HRESULT SetObjStateIP(IHcObjectBroker*, const void*) override { return S_OK; }
    HRESULT SetObjStatePS_RT(const void*) override { return S_OK; }
    HRESULT SetObjStateSO() override { return S_OK; }
    HRESULT SetObjStateOS() override { return S_OK; }
    HRESULT SetObjStateSP_RT() override { return S_OK; }
    HRESULT SetObjStatePI() override { return S_OK; }
    HRESULT ConfigureBaseClass(const void*, bool*) override { return E_NOTIMPL; }

    // Holds a reference on the runtime's logger, as PREOP to SAFEOP leaves it.
    void TakeLogger(IHcLogger* logger)
    {
        logger->AddRef();
        m_pLogger = logger;
    }

    // The base's fields and helpers, open to the tests.
    using CHcFtrModuleBase::AccessDataArea;
    using CHcFtrModuleBase::m_bAttachToCaller;
    using CHcFtrModuleBase::m_controlArea;
    using CHcFtrModuleBase::m_convertedInputs;
    using CHcFtrModuleBase::m_initialValues;
    using CHcFtrModuleBase::m_lastSentEvent;
    using CHcFtrModuleBase::m_nCallerOid;
    using CHcFtrModuleBase::m_nInitialValues;
    using CHcFtrModuleBase::m_nInputDataType;
    using CHcFtrModuleBase::m_nOpLockCount;
    using CHcFtrModuleBase::m_nRefCount;
    using CHcFtrModuleBase::m_nResetOffValue;
    using CHcFtrModuleBase::m_nRunOffValue;
    using CHcFtrModuleBase::m_nState;
    using CHcFtrModuleBase::m_nTraceLevel;
    using CHcFtrModuleBase::m_outputs;
    using CHcFtrModuleBase::m_pBroker;
    using CHcFtrModuleBase::m_pCaller;
    using CHcFtrModuleBase::m_pLastResultEvent;
    using CHcFtrModuleBase::m_pLastTraceEvent;
    using CHcFtrModuleBase::m_pLogger;
    using CHcFtrModuleBase::m_pszName;
    using CHcFtrModuleBase::m_rawInputs;
    using CHcFtrModuleBase::ReportEvent;
    using CHcFtrModuleBase::ReportResult;
    using CHcFtrModuleBase::ResizeChannelArrays;
    using CHcFtrModuleBase::TraceMethodStep;

    HcFtrTestConfig record{};
    bool hasInitialValues;
    // Scripted class part.
    HRESULT testResult = S_OK;
    HRESULT reconfigureResult = S_OK;
    HRESULT stateResult = S_OK;
    std::vector<uint32_t> testedSamples;
    std::vector<HRESULT> algorithmErrors;
    std::vector<ObjectState> stateCalls;
    int reconfigurations = 0;

protected:
    void* ClassInterface(const HcGuid& iid) override
    {
        return iid == IID_IHcFtrTest ? static_cast<IHcFtrTest*>(this) : nullptr;
    }

    bool FindClassPara(uint32_t pid, void*& field, uint64_t& size) override
    {
        if (pid != PID_TestGain)
            return false;
        field = &record.fGain;
        size = sizeof record.fGain;
        return true;
    }

    HRESULT WriteClassPara(uint32_t, void* field, const void* data) override
    {
        double value;
        std::memcpy(&value, data, sizeof value);
        if (value == record.fGain)
            return S_OK;
        if (value <= 0.0)
            return FTR_E_GAIN;
        std::memcpy(field, &value, sizeof value);
        return ReconfigureFromStored();
    }

    HcFtrRecordTail StoredRecordTail() override
    {
        if (!hasInitialValues)
            return HcFtrRecordTail{&record.nSamples, &record.nChannels, nullptr, nullptr};
        return HcFtrRecordTail{&record.nSamples, &record.nChannels, &record.pInitialValues, &record.nInitialValuesBytes};
    }

    HRESULT TestSamples(uint32_t nSamples) override
    {
        testedSamples.push_back(nSamples);
        return testResult;
    }

    HRESULT ReconfigureFromStored() override
    {
        ++reconfigurations;
        return reconfigureResult;
    }

    bool AcceptsInitialValueCount(uint32_t count) override { return count == 1 || count == 2; }

    void SetAlgorithmError(HRESULT code) override { algorithmErrors.push_back(code); }

private:
    explicit CTestFilter(bool withInitialValues) : hasInitialValues(withInitialValues)
    {
        record.fGain = 1.0;
        record.nSamples = 1;
        record.nChannels = 1;
        if (hasInitialValues)
            ResizeInitialValues();
        ResizeChannelArrays();
    }
    ~CTestFilter() = default;
};

// A runtime with its allocator bound for the whole test, and a filter object holding one
// reference that the fixture gives back at the end.
class FilterTest : public testing::Test
{
protected:
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
    CTestFilter* filter = nullptr;

    void SetUp() override { filter = NewFilter(); }
    void TearDown() override
    {
        if (filter != nullptr)
            filter->Release();
        filter = nullptr;
    }

    static CTestFilter* NewFilter(bool hasInitialValues = true)
    {
        CTestFilter* made = CTestFilter::Create(hasInitialValues);
        if (made != nullptr)
            made->AddRef();
        return made;
    }

    size_t LiveBlocks() { return runtime.Allocator().LiveCount(); }
};

}  // namespace FtrTest
