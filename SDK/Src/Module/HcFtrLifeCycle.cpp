// Life cycle of a filter object: the state machine, its transitions, the registration with a
// cyclic caller, the OP locks and the parameter list of a state change.
#include <cstring>

#include "HcFtrModuleBase.h"
#include "HcTrace.h"

namespace
{
constexpr uint32_t kListCountOffset = 4;
constexpr uint64_t kListRecordsOffset = 12;
constexpr uint64_t kRecordHeaderSize = 12;
constexpr uint32_t kListFailureLevel = 20;
constexpr uint32_t kFoldedRecords = 15;

uint32_t ReadU32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// 0x98110000 plus a number below 0x1000: a device-protocol code with room for a record number.
bool IsFoldableCode(HRESULT code)
{
    return (static_cast<uint32_t>(code) & 0x7FFFF000u) == 0x18110000u;
}
}  // namespace

void CHcFtrModuleBase::SetState(ObjectState state)
{
    CHcSpinGuard guard(m_opGuard);
    m_nState = state;
}

HRESULT CHcFtrModuleBase::HcSetObjState(ObjectState target, IHcObjectBroker* broker, const void* parameterList)
{
    std::lock_guard<std::recursive_mutex> serial(m_stateChange);
    HRESULT result = S_OK;
    if (target > m_nState)
    {
        if (m_nState == OBJSTATE_INIT)
        {
            result = SetObjStateIP(broker, parameterList);
            if (HcSucceeded(result))
                SetState(OBJSTATE_PREOP);
            // A change that starts in INIT applies its list there and nowhere else.
            parameterList = nullptr;
        }
        if (m_nState == OBJSTATE_PREOP && target > OBJSTATE_PREOP)
        {
            result = SetObjStatePS_RT(parameterList);
            if (HcSucceeded(result))
                SetState(OBJSTATE_SAFEOP);
        }
        if (m_nState == OBJSTATE_SAFEOP && target > OBJSTATE_SAFEOP)
            result = EnterOp();
        return result;
    }
    if (target == m_nState)
        return S_OK;
    if (m_nState == OBJSTATE_OP)
    {
        bool parked = false;
        result = LeaveOp(target, broker, parameterList, parked);
        if (parked)
            return result;
    }
    if (m_nState == OBJSTATE_SAFEOP && target < OBJSTATE_SAFEOP)
    {
        SetState(OBJSTATE_PREOP);
        result = SetObjStateSP_RT();
        if (HcFailed(result))
            SetState(OBJSTATE_SAFEOP);
    }
    if (m_nState == OBJSTATE_PREOP && target < OBJSTATE_PREOP)
    {
        SetState(OBJSTATE_INIT);
        result = SetObjStatePI();
        if (HcFailed(result))
            SetState(OBJSTATE_PREOP);
    }
    return result;
}

// The count goes from 0 to 1 before SetObjStateSO runs, but the state becomes OP only after
// it succeeded: no lock is granted while the object is still on its way.
HRESULT CHcFtrModuleBase::EnterOp()
{
    {
        CHcSpinGuard guard(m_opGuard);
        if (m_nOpLockCount.fetch_add(1) != 0)
        {
            m_nOpLockCount.fetch_sub(1);
            return HC_E_NRP_NOT_PERMITTED;
        }
    }
    HRESULT result;
    try
    {
        result = SetObjStateSO();
    }
    catch (...)
    {
        // What the class raised on the way goes on to the runtime; the object stays in SAFEOP,
        // as after a failure.
        {
            CHcSpinGuard guard(m_opGuard);
            m_nOpLockCount.fetch_sub(1);
        }
        throw;
    }
    CHcSpinGuard guard(m_opGuard);
    if (HcSucceeded(result))
        m_nState = OBJSTATE_OP;
    else
        m_nOpLockCount.fetch_sub(1);
    return result;
}

HRESULT CHcFtrModuleBase::LeaveOp(ObjectState target, IHcObjectBroker* broker, const void* parameterList, bool& parked)
{
    m_opGuard.Lock();
    int32_t held = m_nPendingState == 0 ? m_nOpLockCount.fetch_sub(1) - 1 : m_nOpLockCount.load();
    if (held != 0)
    {
        // Locks are held: the class may act on the coming change; the count stands in for the
        // state meanwhile, so that no unlock completes a change not yet parked.
        m_nOpLockCount.fetch_add(1);
        m_bLeavingOp = true;
        m_opGuard.Unlock();
        OnLeaveOpPending(target, broker, parameterList);
        m_opGuard.Lock();
        m_bLeavingOp = false;
        held = m_nOpLockCount.fetch_sub(1) - 1;
        if (held != 0)
        {
            m_nPendingState = target;
            m_opGuard.Unlock();
            parked = true;
            return S_OK;
        }
    }
    m_nState = OBJSTATE_SAFEOP;
    m_nPendingState = 0;
    m_opGuard.Unlock();
    HRESULT result = SetObjStateOS();
    if (HcFailed(result))
    {
        CHcSpinGuard guard(m_opGuard);
        m_nState = OBJSTATE_OP;
        m_nOpLockCount = 1;
    }
    return result;
}

HRESULT CHcFtrModuleBase::OnLeaveOpPending(ObjectState, IHcObjectBroker*, const void*) { return S_OK; }

HRESULT CHcFtrModuleBase::TryLockOp()
{
    CHcSpinGuard guard(m_opGuard);
    // In OP the count is at least 1 unless a parked change has just lost its last lock.
    if (m_nState != OBJSTATE_OP || m_nOpLockCount.load() < 1)
        return E_FAIL;
    m_nOpLockCount.fetch_add(1);
    return S_OK;
}

HRESULT CHcFtrModuleBase::UnlockOp()
{
    {
        CHcSpinGuard guard(m_opGuard);
        if (m_nState != OBJSTATE_OP)
            return HC_E_NRP_INVALID_STATE;
        bool parked = m_nPendingState != 0;
        // What the count holds besides the locks: 1 for the state, unless a change is parked.
        int32_t beyondLocks = !parked || m_bLeavingOp ? 1 : 0;
        if (m_nOpLockCount.load() <= beyondLocks)
            return HC_E_NRP_INVALID_STATE;
        if (m_nOpLockCount.fetch_sub(1) - 1 != 0 || !parked)
            return S_OK;
    }
    CompleteParkedChange();
    return S_OK;
}

// The last lock of a parked change is gone: the change is completed here, unless another
// change came first and completed it (the object may be in OP again by now, asked anew).
void CHcFtrModuleBase::CompleteParkedChange()
{
    std::lock_guard<std::recursive_mutex> serial(m_stateChange);
    ObjectState pending;
    {
        CHcSpinGuard guard(m_opGuard);
        if (m_nState != OBJSTATE_OP || m_nPendingState == 0 || m_nOpLockCount.load() != 0)
            return;
        pending = m_nPendingState;
    }
    HcSetObjState(pending, nullptr, nullptr);
}

HRESULT CHcFtrModuleBase::LockOp()
{
    HRESULT result = TryLockOp();
    if (HcSucceeded(result))
        return result;
    result = HcSetObjState(OBJSTATE_OP, nullptr, nullptr);
    if (HcFailed(result))
        return result;
    return TryLockOp();
}

HRESULT CHcFtrModuleBase::SetObjStateIP(IHcObjectBroker* broker, const void* parameterList)
{
    if (broker != m_pBroker)
    {
        if (broker != nullptr)
            broker->AddRef();
        IHcObjectBroker* old = m_pBroker;
        m_pBroker = broker;
        if (old != nullptr)
            old->Release();
    }
    if (m_pBroker == nullptr)
        return E_POINTER;
    HRESULT result = S_OK;
    if (m_nObjectId != 0)
    {
        void* self = nullptr;
        QueryInterface(IID_IHcUnknown, &self);
        result = m_pBroker->RegisterObject(m_nObjectId, static_cast<IHcUnknown*>(self));
        static_cast<IHcUnknown*>(self)->Release();
        if (HcFailed(result))
            return result;
    }
    if (parameterList != nullptr)
    {
        try
        {
            result = ApplyParameterList(parameterList);
        }
        catch (...)
        {
            // A write that raised leaves the object unregistered, as a refused one does.
            if (m_nObjectId != 0)
                m_pBroker->UnregisterObject(m_nObjectId);
            throw;
        }
    }
    if (HcFailed(result) && m_nObjectId != 0)
        m_pBroker->UnregisterObject(m_nObjectId);
    return result;
}

HRESULT CHcFtrModuleBase::SetObjStatePS_RT(const void* parameterList)
{
    m_nLoggerOid = HC_OID_LOGGER;
    HcReleaseAndClear(m_pLogger);
    // Without a broker (a failed PREOP to INIT released it) there is no logger to be had.
    if (m_pBroker != nullptr)
    {
        void* logger = nullptr;
        m_pBroker->GetObjectInterface(HC_OID_LOGGER, IID_IHcLogger, &logger);
        m_pLogger = static_cast<IHcLogger*>(logger);
    }
    const HcFtrTracedMethod& method = MethodTexts().setObjStatePS_RT;
    TraceStep(method, method.entered);
    HRESULT result = parameterList != nullptr ? ApplyParameterList(parameterList) : S_OK;
    TraceEnd(method, result);
    return result;
}

HRESULT CHcFtrModuleBase::SetObjStateSO()
{
    const HcFtrTracedMethod& method = MethodTexts().setObjStateSO;
    TraceStep(method, method.entered);
    HRESULT result = S_OK;
    if (m_bAttachToCaller != 0)
    {
        RedirectRecordToOwnArrays();
        try
        {
            result = AddModuleToCaller();
        }
        catch (...)
        {
            // The configuration raised while registered: the caller must not keep a handler
            // that is not in OP.
            RemoveModuleFromCaller();
            throw;
        }
        uint8_t run = m_controlArea.bRun;
        std::memset(&m_controlArea, 0, sizeof m_controlArea);
        m_controlArea.bRun = run;
        ResetAlgorithm();
        if (HcFailed(result))
            RemoveModuleFromCaller();
    }
    TraceEnd(method, result);
    return result;
}

HRESULT CHcFtrModuleBase::SetObjStateOS()
{
    const HcFtrTracedMethod& method = MethodTexts().setObjStateOS;
    TraceStep(method, method.entered);
    if (m_pCaller != nullptr)
        RemoveModuleFromCaller();
    TraceStep(method, method.succeeded);
    return S_OK;
}

HRESULT CHcFtrModuleBase::SetObjStateSP_RT()
{
    const HcFtrTracedMethod& method = MethodTexts().setObjStateSP_RT;
    TraceStep(method, method.entered);
    TraceStep(method, method.succeeded);
    return S_OK;
}

HRESULT CHcFtrModuleBase::SetObjStatePI()
{
    HRESULT result = S_OK;
    if (m_nObjectId != 0)
        result = m_pBroker != nullptr ? m_pBroker->UnregisterObject(m_nObjectId) : E_POINTER;
    HcReleaseAndClear(m_pBroker);
    return result;
}

void CHcFtrModuleBase::RedirectRecordToOwnArrays() { PointRecordAtInitialValues(); }

HRESULT CHcFtrModuleBase::AddModuleToCaller()
{
    const HcFtrTracedMethod& method = MethodTexts().addModuleToCaller;
    TraceStep(method, method.entered);
    HcReleaseAndClear(m_pCaller);
    if (m_nCallerOid == 0)
    {
        ReportEvent(FTR_EVENT_NO_CALLER, method.text);
        return S_OK;
    }
    HRESULT result = E_POINTER;
    if (m_pBroker != nullptr)
    {
        void* caller = nullptr;
        result = m_pBroker->GetObjectInterface(m_nCallerOid, IID_IHcCycleCaller, &caller);
        m_pCaller = static_cast<IHcCycleCaller*>(caller);
    }
    if (HcSucceeded(result) && m_pCaller != nullptr)
    {
        result = m_pCaller->AddModule(&m_cookie, static_cast<IHcCycleHandler*>(this), 0, 0);
        if (HcFailed(result))
            HcReleaseAndClear(m_pCaller);
    }
    if (HcSucceeded(result) && m_pCaller != nullptr)
    {
        if (m_bConfigured)
        {
            m_bConfigured = AlgorithmReady();
        }
        else
        {
            // The registration stays: SetObjStateSO removes it after this failure.
            result = ReconfigureFromStored();
            if (HcSucceeded(result))
                m_bConfigured = AlgorithmReady();
            else
                ReportResult(result, method.text);
        }
    }
    TraceEnd(method, result);
    return result;
}

HRESULT CHcFtrModuleBase::RemoveModuleFromCaller()
{
    const HcFtrTracedMethod& method = MethodTexts().removeModuleFromCaller;
    TraceStep(method, method.entered);
    if (m_pCaller != nullptr)
    {
        m_pCaller->RemoveModule(&m_cookie);
        HcReleaseAndClear(m_pCaller);
    }
    TraceStep(method, method.succeeded);
    return S_OK;
}

void CHcFtrModuleBase::TraceEnd(const HcFtrTracedMethod& method, HRESULT result)
{
    TraceStep(method, HcFailed(result) ? method.failed : method.succeeded);
}

HRESULT CHcFtrModuleBase::ApplyParameterList(const void* parameterList)
{
    const uint8_t* list = static_cast<const uint8_t*>(parameterList);
    uint16_t count;
    std::memcpy(&count, list + kListCountOffset, sizeof count);
    uint64_t offset = kListRecordsOffset;
    for (uint32_t number = 1; number <= count; ++number)
    {
        const uint8_t* record = list + offset;
        uint32_t flags = ReadU32(record);
        uint32_t pid = ReadU32(record + 4);
        uint32_t size = ReadU32(record + 8);
        HRESULT result = HcSetObjPara(pid, size, record + kRecordHeaderSize, flags);
        if (HcFailed(result))
        {
            if (m_pBroker != nullptr)
            {
                m_pBroker->WriteLogText(kListFailureLevel,
                                        "HcSetObjPara failed ('%s' OID 0x%08X) hr = 0x%08X, PID = 0x%08X, LEN = %d",
                                        m_pszName, m_nObjectId, static_cast<uint32_t>(result), pid,
                                        static_cast<int>(size));
            }
            if (IsFoldableCode(result) && number <= kFoldedRecords)
                result = static_cast<HRESULT>(static_cast<uint32_t>(result) | (number << 12));
            return result;
        }
        offset += kRecordHeaderSize + ((static_cast<uint64_t>(size) + 3) & ~static_cast<uint64_t>(3));
    }
    return S_OK;
}
