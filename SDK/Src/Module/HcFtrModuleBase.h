// Common base of the filter classes: the object model every filter object shows the runtime
// (interfaces, reference count, identity, last event), the common parameters and data areas,
// the life cycle with its OP locks, and the fields the tracing and the cyclic path work on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "FtrArray.h"
#include "HcFtrMethodTexts.h"
#include "HcInterfaces.h"
#include "HcMemObject.h"
#include "HcParameters.h"
#include "HcSpinLock.h"

class CHcFtrModuleBase;

void TraceMethod(CHcFtrModuleBase& object, const EventRecord* event, const char* methodText, const char* payload);
void TraceResult(CHcFtrModuleBase& object, const EventRecord* event, const char* methodText);

// The tables are held in this order; the first is the primary interface. The class adds its
// filter interface behind them.
class CHcFtrModuleBase : public IHcObject,
                         public IHcDataAreaAccess,
                         public IHcParameterAccess,
                         public IHcCycleHandler,
                         public IHcLastEvent,
                         public CHcMemObject
{
public:
    CHcFtrModuleBase(const CHcFtrModuleBase&) = delete;
    CHcFtrModuleBase& operator=(const CHcFtrModuleBase&) = delete;

    // IHcUnknown, one count and one answer for every table.
    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;

    // IHcObject
    HRESULT HcGetClassId(HcGuid* classId) override;
    HRESULT HcGetObjectId(uint32_t* objectId) override;
    HRESULT HcGetObjectName(char* buffer, uint32_t length) override;
    HRESULT HcSetObjectId(uint32_t objectId) override;
    HRESULT HcSetObjectName(const char* name) override;
    // One step at a time up or down; a change down from OP while OP locks are held is parked
    // and completed by the last UnlockOp. Changes of one object run one after the other.
    HRESULT HcSetObjState(ObjectState target, IHcObjectBroker* broker, const void* parameterList) override;
    HRESULT HcGetObjState(ObjectState* state) override;
    HRESULT HcGetObjPara(uint32_t pid, uint32_t* size, void*& data, uint32_t flags) override;
    HRESULT HcSetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t flags) override;
    HRESULT HcGetParentId(uint32_t* parentId) override;
    HRESULT HcSetParentId(uint32_t parentId) override;

    // Continuation of the primary table, called only by the object's own operations.
    virtual HcGuid ClassIdValue() = 0;
    virtual uint32_t ObjectIdValue();
    virtual const char* ObjectNamePtr();
    virtual HRESULT OnLeaveOpPending(ObjectState target, IHcObjectBroker* broker, const void* parameterList);
    // An OP lock holds the object in OP. It is granted only in OP; an unlock without a lock
    // held is refused like one outside OP.
    virtual HRESULT TryLockOp();
    virtual HRESULT UnlockOp();
    // Goes to OP first when needed.
    virtual HRESULT LockOp();
    HRESULT GetDataAreaParaPtr(uint32_t pid, uint32_t* size, void** pointer) override;
    virtual HRESULT AccessDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** pointer, uint32_t mode);
    virtual void DeletingDestructor(uint32_t flags) = 0;
    // The transitions, called only by HcSetObjState: INIT to PREOP, PREOP to SAFEOP, SAFEOP to
    // OP, and back down.
    virtual HRESULT SetObjStateIP(IHcObjectBroker* broker, const void* parameterList);
    virtual HRESULT SetObjStatePS_RT(const void* parameterList);
    virtual HRESULT SetObjStateSO();
    virtual HRESULT SetObjStateOS();
    virtual HRESULT SetObjStateSP_RT();
    virtual HRESULT SetObjStatePI();
    virtual HRESULT ConfigureBaseClass(const void* record, bool* configured) = 0;

    // IHcDataAreaAccess. A pointer handed out holds an OP lock until ReleaseDataAreaPtr.
    HRESULT GetDataAreaPtr(uint32_t size, uint32_t offset, uint32_t area, void** pointer) override;
    HRESULT ReleaseDataAreaPtr() override;
    HRESULT GetDataAreaSize(uint32_t area, uint32_t* size) override;

    // IHcParameterAccess
    HRESULT CheckDataAreaPara(uint32_t pid, uint32_t size) override;
    HRESULT GetPara(uint32_t pid, uint32_t* size, void* data) override;
    HRESULT SetPara(uint32_t pid, uint32_t size, const void* data) override;

    // IHcLastEvent: lends the object's own reference.
    HRESULT GetLastEvent(IHcEvent** event) override;

protected:
    CHcFtrModuleBase();
    // Runs after the class part: buffers, then the held references, in that order.
    ~CHcFtrModuleBase();

    // The class's filter interface for an id, or null; asked after the common interfaces.
    virtual void* ClassInterface(const HcGuid& iid);

    // A class parameter's field and exact size; false for a PID the class does not have.
    virtual bool FindClassPara(uint32_t pid, void*& field, uint64_t& size);
    // Writes a class parameter found by FindClassPara, the size checked and the data present:
    // the class's rule (equal value, test, store, reconfigure).
    virtual HRESULT WriteClassPara(uint32_t pid, void* field, const void* data);

    // The stored configuration record's common tail.
    virtual HcFtrRecordTail StoredRecordTail() = 0;
    // The class's test of the would-be parameter set with nSamples in place; changes nothing.
    virtual HRESULT TestSamples(uint32_t nSamples) = 0;
    // Configures the algorithm from the stored record.
    virtual HRESULT ReconfigureFromStored() = 0;
    // Whether the class accepts this number of initial values, and the code of a refusal.
    virtual bool AcceptsInitialValueCount(uint32_t count) = 0;
    virtual HRESULT InitialValueCountRefusal() { return FTR_E_INIT_SIZE; }
    // Sets the algorithm's error flag and its last result code.
    virtual void SetAlgorithmError(HRESULT code) = 0;
    // The algorithm's reset and its ready flag.
    virtual HRESULT ResetAlgorithm() = 0;
    virtual bool AlgorithmReady() = 0;
    // The texts of the class's traced and reported methods.
    virtual const HcFtrMethodTexts& MethodTexts() = 0;
    // Before the object registers with its cyclic caller: points the stored record's caller
    // arrays at the object's own (the initial values; classes with further arrays add theirs).
    virtual void RedirectRecordToOwnArrays();

    // Registration with the cyclic caller named by PID_CallerOid, and its removal.
    virtual HRESULT AddModuleToCaller();
    virtual HRESULT RemoveModuleFromCaller();
    // Applies the records of a parameter list in order through HcSetObjPara, up to the first
    // failure, which is logged and answered with its record number folded in.
    HRESULT ApplyParameterList(const void* parameterList);

    // Address and byte size of a data area; false for an area the class lacks.
    virtual bool FindDataArea(uint32_t area, uint8_t*& address, uint64_t& size);
    // Sizes the per-sample arrays to the stored nSamples.
    virtual HRESULT ResizeChannelArrays();
    // Sizes the initial values to their number, every value 0.0.
    HRESULT ResizeInitialValues();
    // Points the stored record's initial values at the object's own array (null when empty).
    void PointRecordAtInitialValues();

    // A method trace, sent only while the trace level is 0.
    void TraceMethodStep(const char* methodText, const char* payload);
    // A result event of a result code, or of a constant record.
    void ReportResult(HRESULT result, const char* methodText);
    void ReportEvent(const EventRecord& event, const char* methodText);

    uint8_t m_bAttachToCaller = 0;
    IHcCycleCaller* m_pCaller = nullptr;
    uint32_t m_nCallerOid = 0;
    HcCycleCookie m_cookie{};
    int16_t m_nTraceLevel = 4;
    bool m_bConfigured = false;
    IHcLogger* m_pLogger = nullptr;
    uint32_t m_nLoggerOid = 0;
    IHcEvent* m_pLastResultEvent = nullptr;
    IHcEvent* m_pLastTraceEvent = nullptr;
    EventRecord m_lastSentEvent{};
    uint32_t m_nInitialValues = 1;
    CFtrArray<double> m_initialValues;
    uint8_t m_nRunOffValue = 0;
    uint8_t m_nResetOffValue = 0;
    int16_t m_nInputDataType = 0;
    CFtrArray<uint64_t> m_rawInputs;
    CFtrArray<double> m_outputs;
    CFtrArray<double> m_convertedInputs;

    std::atomic<uint32_t> m_nRefCount{0};
    uint32_t m_nObjectId = 0;
    uint32_t m_nParentId = 0;
    char* m_pszName = nullptr;   // owned; null when no block was available
    IHcObjectBroker* m_pBroker = nullptr;
    // Written by whichever thread completes a change, so read without a lock from others.
    std::atomic<ObjectState> m_nState{OBJSTATE_INIT};
    // Target of a parked change down from OP; 0 when none. Changed under m_opGuard.
    ObjectState m_nPendingState = 0;
    // In OP 1 for the state plus one per lock; while a change is parked only the locks; 0 in
    // every other state.
    std::atomic<int32_t> m_nOpLockCount{0};
    HcFtrControlArea m_controlArea{};

private:
    friend void TraceMethod(CHcFtrModuleBase&, const EventRecord*, const char*, const char*);
    friend void TraceResult(CHcFtrModuleBase&, const EventRecord*, const char*);

    HRESULT EnterOp();
    HRESULT LeaveOp(ObjectState target, IHcObjectBroker* broker, const void* parameterList, bool& parked);
    void CompleteParkedChange();
    void SetState(ObjectState state);
    void TraceStep(const HcFtrTracedMethod& method, const char* payload) { TraceMethodStep(method.text, payload); }
    void TraceEnd(const HcFtrTracedMethod& method, HRESULT result);

    bool FindCommonPara(uint32_t pid, void*& field, uint64_t& size);
    HRESULT WriteCommonPara(uint32_t pid, void* field, uint32_t size, const void* data);
    HRESULT WriteOversamples(uint32_t value);
    HRESULT WriteInitialValueCount(uint32_t value);
    HRESULT WriteInitialValues(const void* data);
    HRESULT WriteInputDataType(int16_t value);
    HRESULT GetAreaPara(uint32_t pid, uint32_t* size, void* data);
    HRESULT SetAreaPara(uint32_t pid, uint32_t size, const void* data);

    // Covers the OP lock count, the state and the pending state where a decision rests on
    // them together, so that an unlock and a change down from OP always see each other.
    CHcSpinLock m_opGuard;
    // Set while a change down from OP has given the count back to OnLeaveOpPending.
    bool m_bLeavingOp = false;
    // Serialises the changes of state: the runtime's, and those of LockOp and of the last
    // UnlockOp on other threads. Recursive, so that a transition reaching LockOp is refused
    // instead of waiting on itself.
    std::recursive_mutex m_stateChange;
};
