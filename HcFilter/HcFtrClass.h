// The class template of the filter classes. Each class is one instance: it supplies a
// description (record, algorithm, filter interface, ids, texts, defaults, class parameters,
// accepted numbers of initial values and the test of a would-be parameter set), and the
// template gives it the object model, life cycle, parameters and data areas of the base, the
// filter interface, the cyclic path, construction, destruction and creation.
//
// A description is a struct with these members:
//   using Record = ...;      the class configuration record, ending in the common tail
//   using Algorithm = ...;   derived from CHcFtrAlgorithmHead<Record>, with
//                            Configure(const Record*), Call(in, inBytes, out, outBytes), Reset()
//   using Interface = ...;   the filter interface, with Configure, Call, Reset and IsReady
//   static constexpr HcGuid ClassId, InterfaceId;
//   static constexpr const char* ClassName = HC_FILTER_CLASS_NAME("CHcFtrX");
//   static constexpr HcFtrMethodTexts Texts = HC_FILTER_METHOD_TEXTS("CHcFtrX");
//   static constexpr Record Defaults = {...};   nSamples 1, nChannels 1, no initial values
//   static constexpr HcFtrClassPara Parameters[] = {HC_FTR_CLASS_PARA(Record, field, pid), ...};
//   static bool AcceptsInitialValueCount(const Algorithm&, uint32_t count);
//   static HRESULT CheckParameters(const Record&);   changes nothing
// and the class itself is
//   class CHcFtrX final : public CHcFtrClass<CHcFtrX, HcFtrXDescription> {};
// A class with more (extra parameters, data areas, interface operations) overrides the
// template's operations in its own class and calls them for the rest.
// The class factory makes an object with CHcFtrX::CreateInstance(iid, out), or through the
// class's HcFtrClassEntryOf<CHcFtrX>(); the object's last Release destroys it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "HcFilter/Iir/HcFtrIIRConfig.h"
#include "SDK/Src/Module/HcFtrModuleBase.h"
#include "SDK/Src/Module/HcTrace.h"

namespace HcFilterHcCom
{

#define HC_FILTER_METHOD_TEXTS(className) HC_FTR_METHOD_TEXTS("HcFilterHcCom::" className)
#define HC_FILTER_CLASS_NAME(className) "HcFilter!" className

// The filter interface of a class whose interface has just the four operations.
template <class Record>
struct IHcFtrFilter : IHcUnknown
{
    virtual HRESULT Configure(const Record* config, bool* configured) = 0;                                    // 3
    virtual HRESULT Call(const double* input, uint32_t inputBytes, double* output, uint32_t outputBytes) = 0;  // 4
    virtual HRESULT Reset() = 0;                                                                              // 5
    virtual bool IsReady() = 0;                                                                               // 6
};

// What every algorithm object begins with: error flag, last result code, ready flag, then its
// copy of the class record. Its engine follows in the class's algorithm.
template <class Record>
class CHcFtrAlgorithmHead : public CHcMemObject
{
public:
    virtual ~CHcFtrAlgorithmHead() = default;

    bool HasError() const { return m_bError != 0; }
    HRESULT LastCode() const { return m_lastCode; }
    bool IsReady() const { return m_bReady != 0; }
    // The record of the latest configuration attempt, the caller's pointers included.
    const Record& Config() const { return m_config; }
    // A refusal found outside the configuration, such as a number of initial values.
    void SetError(HRESULT code)
    {
        m_bError = 1;
        m_lastCode = code;
    }

protected:
    void ClearHead()
    {
        m_bError = 0;
        m_lastCode = S_OK;
        m_bReady = 0;
        m_config = Record{};
    }
    HRESULT Fail(HRESULT code)
    {
        SetError(code);
        return code;
    }
    // The start of a class's own step over a block: the arguments checked (a refusal sets the
    // error flag), then, when not ready, the failure of the latest configuration or
    // FTR_E_NOT_CONFIGURED. S_OK, with the last code cleared, to filter.
    HRESULT BeginStep(const double* input, uint32_t inputBytes, const double* output, uint32_t outputBytes)
    {
        HRESULT arguments =
            FtrCheckBlockArguments(m_config.nChannels, m_config.nSamples, input, inputBytes, output, outputBytes);
        if (HcFailed(arguments))
            return Fail(arguments);
        if (m_bReady == 0)
        {
            if (!HcFailed(m_lastCode))
                m_lastCode = FTR_E_NOT_CONFIGURED;
            return m_lastCode;
        }
        m_lastCode = S_OK;
        return S_OK;
    }

    uint8_t m_bError = 0;
    HRESULT m_lastCode = S_OK;
    uint8_t m_bReady = 0;
    Record m_config{};
};

// A class parameter held in the stored record.
enum class HcFtrParaType : uint8_t
{
    U8,
    U32,
    I32,
    U64,
    Double,
};

template <class T>
constexpr HcFtrParaType HcFtrParaTypeOf();
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<uint8_t>() { return HcFtrParaType::U8; }
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<uint32_t>() { return HcFtrParaType::U32; }
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<int32_t>() { return HcFtrParaType::I32; }
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<uint64_t>() { return HcFtrParaType::U64; }
template <>
constexpr HcFtrParaType HcFtrParaTypeOf<double>() { return HcFtrParaType::Double; }

struct HcFtrClassPara
{
    uint32_t pid;
    uint32_t offset;   // in the record
    HcFtrParaType type;
    // A refused reconfiguration is retried once with one initial value.
    bool retryWithOneInitialValue;
};

#define HC_FTR_CLASS_PARA_OF(Record, field, pid, retry)                                       \
    HcFilterHcCom::HcFtrClassPara{pid, static_cast<uint32_t>(offsetof(Record, field)),        \
                                  HcFilterHcCom::HcFtrParaTypeOf<decltype(Record::field)>(), retry}
#define HC_FTR_CLASS_PARA(Record, field, pid) HC_FTR_CLASS_PARA_OF(Record, field, pid, false)
#define HC_FTR_CLASS_PARA_RETRY(Record, field, pid) HC_FTR_CLASS_PARA_OF(Record, field, pid, true)

uint32_t HcFtrParaSize(HcFtrParaType type);
// Doubles compare as doubles: a NaN is never equal, -0.0 equals 0.0.
bool HcFtrParaEquals(HcFtrParaType type, const void* stored, const void* value);

// Converts count raw input elements, packed at their own size from the start, by the input
// data type (1..15; any other gives 0.0).
void HcFtrConvertInputs(int16_t inputDataType, const uint8_t* raw, size_t count, double* converted);

// Bytes of an array of doubles or 8-byte slots as a call takes them, held at the largest u32:
// a size that does not fit can never pass as a valid input size.
uint32_t HcFtrByteCount(size_t length);

// What the class factory needs of a class: its id, its name and how to make one.
struct HcFtrClassEntry
{
    HcGuid classId;
    const char* className;
    // One new object, asked for the interface; on failure nothing of it is left.
    HRESULT (*createInstance)(const HcGuid& iid, void** object);
};

template <class C>
constexpr HcFtrClassEntry HcFtrClassEntryOf()
{
    return HcFtrClassEntry{C::ClassId, C::ClassName, &C::CreateInstance};
}

template <class Record, class = void>
struct HcFtrHasInitialValues : std::false_type
{
};
template <class Record>
struct HcFtrHasInitialValues<Record, std::void_t<decltype(&Record::pInitialValues)>> : std::true_type
{
};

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
};

template <class Final, class Desc>
class CHcFtrClass : public CHcFtrClassBase, public Desc::Interface
{
public:
    using Record = typename Desc::Record;
    using Algorithm = typename Desc::Algorithm;
    using Interface = typename Desc::Interface;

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
    HRESULT Configure(const Record* record, bool* configured) override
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
            result = m_algorithm.Configure(static_cast<const Record*>(record));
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
        const HcFtrClassPara* para = FindParaEntry(pid);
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
        const HcFtrClassPara* para = FindParaEntry(pid);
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
        result = m_algorithm.Configure(&m_storedRecord);
        if (HcFailed(result) && para->retryWithOneInitialValue)
            result = ReconfigureWithOneInitialValue();
        return result;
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

    Algorithm m_algorithm;
    Record m_storedRecord;

private:
    static const HcFtrClassPara* FindParaEntry(uint32_t pid)
    {
        for (const HcFtrClassPara& para : Desc::Parameters)
        {
            if (para.pid == pid)
                return &para;
        }
        return nullptr;
    }
};

}  // namespace HcFilterHcCom
