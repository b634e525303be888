// The class template of the filter classes. Each class is one instance: it supplies a
// description (HcFtrClassDescription.h says what it holds), and the template gives it the
// object model, life cycle, parameters and data areas of the base, the filter interface, the
// cyclic path, construction, destruction and creation. The class itself is
//   class CHcFtrX final : public CHcFtrClass<CHcFtrX, HcFtrXDescription> {};
// A class with more (array or object parameters, data areas, interface operations, a second
// interface) overrides the template's operations in its own class and calls them for the rest.
// The class factory makes an object with CHcFtrX::CreateInstance(iid, out); the object's last
// Release destroys it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "HcFtrClassDescription.h"
#include "HcFtrConfigHead.h"
#include "HcFtrModuleBase.h"
#include "HcTrace.h"

namespace HcFilterHcCom
{

// The filter interface of a class whose interface has just the four operations. A class whose
// configuration writes into the caller's record takes it writable (Argument = Record).
template <class Record, class Argument = const Record>
struct IHcFtrFilter : IHcUnknown
{
    using ConfigureArgument = Argument;

    virtual HRESULT Configure(Argument* config, bool* configured) = 0;                                        // 3
    virtual HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes) = 0;  // 4
    virtual HRESULT Reset() = 0;                                                                              // 5
    virtual bool IsReady() = 0;                                                                               // 6
};

// The record a class's Configure takes: const, unless its interface says otherwise.
template <class Interface, class Record, class = void>
struct HcFtrConfigureArgumentOf
{
    using type = const Record;
};
template <class Interface, class Record>
struct HcFtrConfigureArgumentOf<Interface, Record, std::void_t<typename Interface::ConfigureArgument>>
{
    using type = typename Interface::ConfigureArgument;
};

// What every algorithm object begins with: its virtual destructor, then the head of its
// latest configuration (error flag, last result code, ready flag, record copy). Its engine
// follows in the class's algorithm.
template <class Record>
class CHcFtrAlgorithmHead : public CHcMemObject, public CHcFtrConfigHead<Record>
{
public:
    virtual ~CHcFtrAlgorithmHead() = default;

    bool IsReady() const { return this->m_bReady != 0; }
};

// An engine that is the class's algorithm itself (the coefficient and section filters): its
// head is the algorithm's, its configured flag the ready flag.
template <class Engine>
class CHcFtrEngineAlgorithm final : public Engine
{
public:
    bool IsReady() const { return this->IsConfigured(); }
};

// Element i of the doubles a parameter write hands over, which need not be aligned (the
// records of a parameter list are padded to 4 bytes only).
inline double HcFtrDoubleAt(const void* data, size_t index)
{
    double value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + index * sizeof value, sizeof value);
    return value;
}

// The field of a parameter the object holds outside the record, for a class's FindClassPara:
// a value, or an array of doubles taken whole.
template <class T>
bool HcFtrObjectField(T& member, void*& field, uint64_t& size)
{
    field = &member;
    size = sizeof member;
    return true;
}
inline bool HcFtrObjectArrayField(CFtrArray<double>& array, void*& field, uint64_t& size)
{
    field = array.Data();
    size = static_cast<uint64_t>(array.Length()) * sizeof(double);
    return true;
}

// An array parameter sized to count elements, new ones 1.0 until they are written;
// FTR_E_ARRAY_GROWTH, with the array as it was, when it cannot grow.
inline HRESULT HcFtrResizeArrayPara(CFtrArray<double>& array, uint32_t count)
{
    if (array.TryReserve(count) != S_OK)
        return FTR_E_ARRAY_GROWTH;
    array.Resize(count, 1.0);
    return S_OK;
}

// A write of the parameter that counts an array parameter's elements: an equal count changes
// nothing and one that valid() refuses is answered with refusal; else the count is stored and
// resize() sizes the array. Nothing is reconfigured.
template <class Valid, class Resize>
HRESULT HcFtrWriteArrayCount(uint32_t& count, const void* data, Valid valid, HRESULT refusal, Resize resize)
{
    uint32_t value;
    std::memcpy(&value, data, sizeof value);
    if (value == count)
        return S_OK;
    if (!valid(value))
        return refusal;
    count = value;
    return resize();
}

// Doubles compare as doubles: a NaN is never equal, -0.0 equals 0.0.
bool HcFtrParaEquals(HcFtrParaType type, const void* stored, const void* value);

// Converts count raw input elements, packed at their own size from the start, by the input
// data type (1..15; any other gives 0.0).
void HcFtrConvertInputs(int16_t inputDataType, const uint8_t* raw, size_t count, double* converted);

// Bytes of an array of doubles or 8-byte slots as a call takes them, held at the largest u32:
// a size that does not fit can never pass as a valid input size.
inline uint32_t HcFtrByteCount(size_t length)
{
    return length > UINT32_MAX / 8 ? UINT32_MAX : static_cast<uint32_t>(length * 8);
}

// What the instances share beyond the base and does not depend on the record or algorithm.
class CHcFtrClassBase : public CHcFtrModuleBase
{
protected:
    CHcFtrClassBase() = default;
    ~CHcFtrClassBase() = default;

    // Refusals of the filter interface, each reported with the method text: a cyclic caller
    // held, then no configuration.
    HRESULT RefuseFilterUse(const char* methodText);
    // The cyclic path up to the algorithm's call: S_OK to filter now, S_FALSE for a cycle
    // without filtering, or the failure to answer.
    HRESULT BeginCycle();
    // After a refused reconfiguration: once more with one initial value, 0.0.
    HRESULT ReconfigureWithOneInitialValue();
    // A reconfiguration from the stored record, retried so when it is refused.
    HRESULT ReconfigureWithRetry();
    // An array parameter written whole (its size checked by the dispatch), then that.
    HRESULT WriteArrayAndReconfigure(CFtrArray<double>& array, const void* data);
};

template <class Final, class Desc>
class CHcFtrClass : public CHcFtrClassBase, public Desc::Interface
{
public:
    using Description = Desc;
    using Record = typename Desc::Record;
    using Algorithm = typename Desc::Algorithm;
    using Interface = typename Desc::Interface;
    using ConfigureArgument = typename HcFtrConfigureArgumentOf<Interface, Record>::type;

    static constexpr HcGuid ClassId = Desc::ClassId;
    static constexpr const char* ClassName = Desc::ClassName;

    static HRESULT CreateInstance(const HcGuid& iid, void** object)
    {
        Final* made = new Final;
        if (made == nullptr)
            return HC_E_NRP_OUT_OF_MEMORY;
        HRESULT result = made->QueryInterface(iid, object);
        if (HcFailed(result))
            made->DeletingDestructor(1);
        return result;
    }

    // One reference count and one answer for every table, the filter interface's included.
    uint32_t AddRef() override { return CHcFtrModuleBase::AddRef(); }
    HRESULT QueryInterface(const HcGuid& iid, void** object) override
    {
        return CHcFtrModuleBase::QueryInterface(iid, object);
    }
    uint32_t Release() override { return CHcFtrModuleBase::Release(); }

    // The filter interface. While a cyclic caller is held it refuses work.
    HRESULT Configure(ConfigureArgument* record, bool* configured) override
    {
        if (m_pCaller != nullptr)
        {
            ReportResult(FTR_E_ATTACHED, Desc::Texts.configure);
            return FTR_E_ATTACHED;
        }
        return ConfigureBaseClass(record, configured);
    }

    HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes) override
    {
        HRESULT result = RefuseFilterUse(Desc::Texts.call);
        if (HcFailed(result))
            return result;
        result = m_algorithm.Call(input, inputBytes, output, outputBytes);
        if (HcFailed(result))
            ReportResult(result, Desc::Texts.call);
        return result;
    }

    HRESULT Reset() override
    {
        HRESULT result = RefuseFilterUse(Desc::Texts.reset);
        if (HcFailed(result))
            return result;
        result = m_algorithm.Reset();
        if (HcFailed(result))
            ReportResult(result, Desc::Texts.reset);
        return result;
    }

    bool IsReady() override { return m_algorithm.IsReady() && m_bConfigured; }

    // One channel of nSamples values from the data areas.
    HRESULT CycleUpdate(IHcCycleTask*) override
    {
        HRESULT result = BeginCycle();
        if (result != S_OK)
            return HcFailed(result) ? result : S_OK;
        return m_algorithm.Call(m_convertedInputs.Data(), HcFtrByteCount(m_convertedInputs.Length()), m_outputs.Data(),
                                HcFtrByteCount(m_outputs.Length()));
    }

    HcGuid ClassIdValue() override { return Desc::ClassId; }

    // For inspection: the algorithm object and the stored configuration record.
    const Algorithm& AlgorithmObject() const { return m_algorithm; }
    const Record& StoredRecord() const { return m_storedRecord; }

    void DeletingDestructor(uint32_t flags) override
    {
        Final* self = static_cast<Final*>(this);
        self->~Final();
        if ((flags & 1) != 0)
            Final::operator delete(self);
    }

    HRESULT ConfigureBaseClass(const void* record, bool* configured) override
    {
        m_bConfigured = false;
        HRESULT result = FTR_E_NO_CONFIG;
        if (record != nullptr)
        {
            // Writable only for a class whose interface takes the record so.
            result = m_algorithm.Configure(static_cast<ConfigureArgument*>(const_cast<void*>(record)));
            // Kept whether or not it was accepted: the parameters read back what was given.
            m_storedRecord = m_algorithm.Config();
            if (HcSucceeded(result))
                m_bConfigured = m_algorithm.IsReady();
        }
        if (HcFailed(result))
            ReportResult(result, Desc::Texts.configureBaseClass);
        if (configured != nullptr)
            *configured = m_bConfigured;
        return result;
    }

protected:
    CHcFtrClass() : m_storedRecord(Desc::Defaults)
    {
        m_nRunOffValue = 0;
        m_nResetOffValue = 0;
        m_nInputDataType = 0;
        // A class without initial values never uses the array.
        if constexpr (HcFtrHasInitialValues<Record>::value)
        {
            m_nInitialValues = 1;
            ResizeInitialValues();
        }
        ResizeChannelArrays();
        std::memset(&m_controlArea, 0, sizeof m_controlArea);
        m_controlArea.bRun = 1;
    }

    // The algorithm goes after this, the rest of the object with the base.
    ~CHcFtrClass()
    {
        m_initialValues.Resize(0, 0.0);
        m_rawInputs.Resize(0, 0);
        m_outputs.Resize(0, 0.0);
        m_convertedInputs.Resize(0, 0.0);
    }

    void* ClassInterface(const HcGuid& iid) override
    {
        return iid == Desc::InterfaceId ? static_cast<Interface*>(this) : nullptr;
    }

    bool FindClassPara(uint32_t pid, void*& field, uint64_t& size) override
    {
        const HcFtrParaInfo* para = FindParaEntry(pid);
        if (para == nullptr)
            return false;
        field = reinterpret_cast<uint8_t*>(&m_storedRecord) + para->offset;
        size = HcFtrParaSize(para->type);
        return true;
    }

    // Exact size (tested by the dispatch), an equal value changes nothing, the class's test
    // with the new value in place, store, reconfigure.
    HRESULT WriteClassPara(uint32_t pid, void* field, const void* data) override
    {
        const HcFtrParaInfo* para = FindParaEntry(pid);
        if (para == nullptr)
            return HC_E_NRP_INVALID_OFFSET;
        if (HcFtrParaEquals(para->type, field, data))
            return S_OK;
        uint32_t size = HcFtrParaSize(para->type);
        Record candidate = m_storedRecord;
        std::memcpy(reinterpret_cast<uint8_t*>(&candidate) + para->offset, data, size);
        HRESULT result = Desc::CheckParameters(candidate);
        if (HcFailed(result))
            return result;
        std::memcpy(field, data, size);
        return para->retryWithOneInitialValue ? ReconfigureWithRetry() : m_algorithm.Configure(&m_storedRecord);
    }

    // A value of the record stored as written, equal or not, with no test and no
    // reconfiguration: a departure from the pattern some classes make.
    HRESULT StoreClassPara(uint32_t pid, const void* data)
    {
        const HcFtrParaInfo* para = FindParaEntry(pid);
        if (para == nullptr)
            return HC_E_NRP_INVALID_OFFSET;
        std::memcpy(reinterpret_cast<uint8_t*>(&m_storedRecord) + para->offset, data, HcFtrParaSize(para->type));
        return S_OK;
    }

    HcFtrRecordTail StoredRecordTail() override
    {
        if constexpr (HcFtrHasInitialValues<Record>::value)
        {
            return HcFtrRecordTail{&m_storedRecord.nSamples, &m_storedRecord.nChannels,
                                   &m_storedRecord.pInitialValues, &m_storedRecord.nInitialValuesBytes};
        }
        else
        {
            return HcFtrRecordTail{&m_storedRecord.nSamples, &m_storedRecord.nChannels, nullptr, nullptr};
        }
    }

    HRESULT TestSamples(uint32_t nSamples) override
    {
        Record candidate = m_storedRecord;
        candidate.nSamples = nSamples;
        return Desc::CheckParameters(candidate);
    }

    HRESULT ReconfigureFromStored() override { return m_algorithm.Configure(&m_storedRecord); }
    bool AcceptsInitialValueCount(uint32_t count) override
    {
        return Desc::AcceptsInitialValueCount(m_algorithm, count);
    }
    void SetAlgorithmError(HRESULT code) override { m_algorithm.SetError(code); }
    HRESULT ResetAlgorithm() override { return m_algorithm.Reset(); }
    bool AlgorithmReady() override { return m_algorithm.IsReady(); }
    const HcFtrMethodTexts& MethodTexts() override { return Desc::Texts; }

    // A value of the record; the class answers its other parameters itself.
    static const HcFtrParaInfo* FindParaEntry(uint32_t pid)
    {
        for (const HcFtrParaInfo& para : Desc::Parameters)
        {
            if (para.pid == pid && para.inRecord && !para.array)
                return &para;
        }
        return nullptr;
    }

    Algorithm m_algorithm;
    Record m_storedRecord;
};

}  // namespace HcFilterHcCom
