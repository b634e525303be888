// A test-only filter class on the filter object base: the class part reduced to a stored
// record, a scripted class test, reconfiguration and reset, one class parameter, and the
// base's transitions, each logged and open to a scripted failure or a hook.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HcException.h"
#include "HcFtrModuleBase.h"
#include "HcSimRuntime.h"
#include "HcTrace.h"

namespace FtrTest
{

// The numbers at the right are the slots in the virtual table, following slots 0 to 2 of
// IHcUnknown. Reordering the methods moves the slots.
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

// The stored record of the test filter. StoredRecordTail and FindClassPara hand out addresses of
// its fields, so the base reads and writes these members directly.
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

    // IHcFtrTest brings its own pure AddRef, QueryInterface and Release. These overrides serve
    // both bases, so a reference taken through either interface lands in the one count of
    // CHcFtrModuleBase.
    uint32_t AddRef() override { return CHcFtrModuleBase::AddRef(); }
    HRESULT QueryInterface(const HcGuid& iid, void** object) override
    {
        return CHcFtrModuleBase::QueryInterface(iid, object);
    }
    uint32_t Release() override { return CHcFtrModuleBase::Release(); }

    // The class's own methods are stubs: nothing here configures, calls or resets through
    // IHcFtrTest, and IsReady stays false whatever algorithmReady says.
    HRESULT Configure(const void*, bool*) override { return E_NOTIMPL; }
    HRESULT Call(const double*, uint32_t, double*, uint32_t) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    bool IsReady() override { return false; }

    // State changes may come from other threads (LockOp, the last UnlockOp).
    HRESULT HcSetObjState(ObjectState target, IHcObjectBroker* broker, const void* list) override
    {
        {
            // The guard ends before the base is called. A transition run inside that call logs
            // through Step, which takes logLock again, and a std::mutex must not be locked twice
            // by the same thread.
            std::lock_guard<std::mutex> guard(logLock);
            stateCalls.push_back(target);
        }
        return CHcFtrModuleBase::HcSetObjState(target, broker, list);
    }

    HRESULT CycleUpdate(IHcCycleTask*) override { return S_OK; }

    HcGuid ClassIdValue() override { return CLSID_HcFtrTest; }

    void DeletingDestructor(uint32_t flags) override
    {
        // The destructor is private and is run from here, so the members of this class go with the
        // object. Bit 0 of the flags decides whether the memory is given back as well.
        this->~CTestFilter();
        if ((flags & 1) != 0)
            CHcMemObject::operator delete(this);
    }

    HRESULT OnLeaveOpPending(ObjectState target, IHcObjectBroker* broker, const void* list) override
    {
        return Step("OnLeaveOpPending", [&] { return CHcFtrModuleBase::OnLeaveOpPending(target, broker, list); });
    }
    HRESULT SetObjStateIP(IHcObjectBroker* broker, const void* list) override
    {
        return Step("IP", [&] { return CHcFtrModuleBase::SetObjStateIP(broker, list); });
    }
    HRESULT SetObjStatePS_RT(const void* list) override
    {
        return Step("PS_RT", [&] { return CHcFtrModuleBase::SetObjStatePS_RT(list); });
    }
    HRESULT SetObjStateSO() override
    {
        return Step("SO", [&] { return CHcFtrModuleBase::SetObjStateSO(); });
    }
    HRESULT SetObjStateOS() override
    {
        return Step("OS", [&] { return CHcFtrModuleBase::SetObjStateOS(); });
    }
    HRESULT SetObjStateSP_RT() override
    {
        return Step("SP_RT", [&] { return CHcFtrModuleBase::SetObjStateSP_RT(); });
    }
    HRESULT SetObjStatePI() override
    {
        return Step("PI", [&] { return CHcFtrModuleBase::SetObjStatePI(); });
    }
    HRESULT ConfigureBaseClass(const void*, bool*) override { return E_NOTIMPL; }
    HRESULT AddModuleToCaller() override
    {
        return Step("AddModuleToCaller", [&] { return CHcFtrModuleBase::AddModuleToCaller(); });
    }
    HRESULT RemoveModuleFromCaller() override
    {
        return Step("RemoveModuleFromCaller", [&] { return CHcFtrModuleBase::RemoveModuleFromCaller(); });
    }

    // Holds a reference on the runtime's logger, as PREOP to SAFEOP leaves it.
    void TakeLogger(IHcLogger* logger)
    {
        // The object gets a reference of its own, so the caller's stays the caller's. The logger
        // must not be null, and m_pLogger should be empty, since an earlier pointer is overwritten
        // without a Release.
        logger->AddRef();
        m_pLogger = logger;
    }

    // The base's fields and helpers, open to the tests.
    using CHcFtrModuleBase::AccessDataArea;
    using CHcFtrModuleBase::m_bConfigured;
    using CHcFtrModuleBase::m_cookie;
    using CHcFtrModuleBase::m_nObjectId;
    using CHcFtrModuleBase::m_nPendingState;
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
    // Returned by ReconfigureFromStored, and so also by WriteClassPara once it has stored a new
    // gain.
    HRESULT reconfigureResult = S_OK;
    // A reconfiguration raises, as a growth that finds no memory does.
    bool reconfigureRaises = false;
    int classWrites = 0;
    std::vector<uint32_t> testedSamples;
    std::vector<HRESULT> algorithmErrors;
    std::vector<ObjectState> stateCalls;
    int reconfigurations = 0;
    int resets = 0;
    bool algorithmReady = true;
    // Transitions in the order they ran, with the thread that ran them. A code in failSteps
    // fails that transition instead of running it; onStep runs first, before either.
    std::vector<std::string> steps;
    std::vector<std::thread::id> stepThreads;
    // The keys are the names that the overrides pass to Step, such as "PS_RT" or
    // "AddModuleToCaller"; a name spelled otherwise matches nothing. An entry of S_OK also skips
    // the base's transition, but reports success.
    std::map<std::string, HRESULT> failSteps;
    // Called on the thread that runs the transition and without logLock held, so a hook may itself
    // start further transitions.
    std::function<void(const std::string&)> onStep;
    std::mutex logLock;

    static constexpr HcFtrMethodTexts kTexts = HC_FTR_METHOD_TEXTS("HcFilterHcCom::CHcFtrTest");

protected:
    void* ClassInterface(const HcGuid& iid) override
    {
        // The cast is needed before the pointer becomes a void*: IHcFtrTest is the second base, so
        // its part has another address than the object. Without the cast, calls through the result
        // would use the wrong virtual table.
        return iid == IID_IHcFtrTest ? static_cast<IHcFtrTest*>(this) : nullptr;
    }

    bool FindClassPara(uint32_t pid, void*& field, uint64_t& size) override
    {
        // For an unknown parameter, field and size are left untouched.
        if (pid != PID_TestGain)
            return false;
        field = &record.fGain;
        size = sizeof record.fGain;
        return true;
    }

    HRESULT WriteClassPara(uint32_t, void* field, const void* data) override
    {
        // Counts each attempt, including those that change nothing or are refused. Starting from a
        // gain of 1.0, writing 1.0 returns S_OK without a reconfiguration, -2.0 returns FTR_E_GAIN
        // and leaves 1.0 stored, and 2.5 is stored and followed by a reconfiguration.
        ++classWrites;
        double value;
        // Copied bytewise, so data needs no alignment, but it must hold at least the 8 bytes of a
        // double.
        std::memcpy(&value, data, sizeof value);
        if (value == record.fGain)
            return S_OK;
        if (value <= 0.0)
            return FTR_E_GAIN;
        // Stored first, because the reconfiguration works from the record and takes no value of
        // its own.
        std::memcpy(field, &value, sizeof value);
        return ReconfigureFromStored();
    }

    HcFtrRecordTail StoredRecordTail() override
    {
        // Null addresses tell the base that this record has no initial values. Otherwise it gets
        // the addresses of the pointer and its byte count, not their present values, so it can
        // also change them. They hold only as long as the object lives.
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
        // Counted before the raise, so a reconfiguration that throws still shows in the counter.
        ++reconfigurations;
        if (reconfigureRaises)
            HcRaiseException(HC_EXC_OUT_OF_MEMORY);
        return reconfigureResult;
    }

    // Fixed at 1 or 2 regardless of the channel count in the record, so 0 and 3 are refused.
    bool AcceptsInitialValueCount(uint32_t count) override { return count == 1 || count == 2; }

    void SetAlgorithmError(HRESULT code) override { algorithmErrors.push_back(code); }

    HRESULT ResetAlgorithm() override
    {
        ++resets;
        return S_OK;
    }
    bool AlgorithmReady() override { return algorithmReady; }
    const HcFtrMethodTexts& MethodTexts() override { return kTexts; }

private:
    // Runs one transition in a fixed order: log, hook, scripted failure, then the base's code.
    // With failSteps["SO"] set to E_FAIL, "SO" is logged, onStep sees it and E_FAIL is returned
    // without SetObjStateSO of the base being run.
    template <typename Run>
    HRESULT Step(const std::string& name, Run run)
    {
        {
            // Both lists grow under one lock, so the same index in steps and stepThreads describes
            // the same transition even when several threads run them.
            std::lock_guard<std::mutex> guard(logLock);
            steps.push_back(name);
            stepThreads.push_back(std::this_thread::get_id());
        }
        if (onStep)
            onStep(name);
        // Looked up after the hook, so a hook can still script the failure of the very step it was
        // called for.
        auto failure = failSteps.find(name);
        if (failure != failSteps.end())
            return failure->second;
        return run();
    }

    explicit CTestFilter(bool withInitialValues) : hasInitialValues(withInitialValues)
    {
        // The smallest usable record, one sample and one channel with gain 1.0, is filled in
        // before the arrays are sized. The sizing is done here because virtual calls reach the
        // overrides of this class only once its own constructor runs.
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
    // Declared after the runtime and so destroyed before it, while the allocator it refers to
    // still exists. The filter is released earlier still, in TearDown.
    HcPlatform::CBindRuntimeAllocator binding{runtime.Allocator()};
    CTestFilter* filter = nullptr;

    void SetUp() override { filter = NewFilter(); }
    void TearDown() override
    {
        // Null when the object could not be created, or when a test has released it and cleared
        // the pointer. A test that gives back the fixture's reference must clear it, or it would
        // be released twice.
        if (filter != nullptr)
            filter->Release();
        filter = nullptr;
    }

    static CTestFilter* NewFilter(bool hasInitialValues = true)
    {
        CTestFilter* made = CTestFilter::Create(hasInitialValues);
        // Create delivers a count of 0, so this makes it 1. The caller owns that reference and
        // ends it with Release.
        if (made != nullptr)
            made->AddRef();
        return made;
    }

    size_t LiveBlocks() { return runtime.Allocator().LiveCount(); }
};

}  // namespace FtrTest
