// Parameter dispatch and data-area access of the filter object base.
#include <cstring>

#include "HcFtrModuleBase.h"

namespace
{
constexpr uint64_t kU32Max = 0xFFFFFFFFull;

// Widened to 64 bits before the multiplication, so a large length cannot wrap where size_t has 32
// bits. The elements of the arrays measured here take 8 bytes each.
uint64_t ArrayBytes(size_t length) { return static_cast<uint64_t>(length) * 8; }

// Copies the bytes because the caller's buffer need not be aligned for T. The buffer must hold
// sizeof(T) bytes, which HcSetObjPara has checked against the field size.
template <typename T>
T ReadValue(const void* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}
}  // namespace

// Data-area ids are split off first; named ids are looked up in the class's parameters and then in
// the common ones, so a class can take over a common id. A buffer that is too small gets the
// needed size back with HC_E_NRP_SIZE, so a call with *size 0 asks for the size of a non-empty
// value.
HRESULT CHcFtrModuleBase::HcGetObjPara(uint32_t pid, uint32_t* size, void*& data, uint32_t flags)
{
    if (flags != 0)
        return HC_E_NRP_INVALID_GROUP;
    if (HcPidIsDataArea(pid))
        return GetAreaPara(pid, size, data);
    void* field = nullptr;
    uint64_t fieldSize = 0;
    if (!FindClassPara(pid, field, fieldSize) && !FindCommonPara(pid, field, fieldSize))
        return HC_E_NRP_INVALID_OFFSET;
    if (size == nullptr)
        return E_POINTER;
    if (*size < fieldSize)
    {
        *size = static_cast<uint32_t>(fieldSize > kU32Max ? kU32Max : fieldSize);
        return HC_E_NRP_SIZE;
    }
    // An empty initial-value array has size 0 and is read successfully even with null data.
    if (fieldSize != 0)
    {
        if (data == nullptr)
            return E_POINTER;
        std::memcpy(data, field, static_cast<size_t>(fieldSize));
    }
    *size = static_cast<uint32_t>(fieldSize);
    return S_OK;
}

// Unlike reading, writing needs the exact size: with 3 initial values, PID_InitialValues takes 24
// bytes and nothing else. The lookup also decides the writer, so a class parameter goes to
// WriteClassPara and never reaches the common side effects.
HRESULT CHcFtrModuleBase::HcSetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t flags)
{
    if (flags != 0)
        return HC_E_NRP_INVALID_GROUP;
    if (HcPidIsDataArea(pid))
        return SetAreaPara(pid, size, data);
    void* field = nullptr;
    uint64_t fieldSize = 0;
    bool isClassPara = FindClassPara(pid, field, fieldSize);
    if (!isClassPara && !FindCommonPara(pid, field, fieldSize))
        return HcPidIsOptional(pid) ? S_FALSE : HC_E_NRP_INVALID_OFFSET;
    if (size != fieldSize)
        return HC_E_NRP_SIZE;
    if (data == nullptr && size != 0)
        return E_POINTER;
    if (isClassPara)
        return WriteClassPara(pid, field, data);
    return WriteCommonPara(pid, field, size, data);
}

// The base has no class parameters. A class that overrides this must override WriteClassPara too,
// or its parameters can be read but each write is refused.
bool CHcFtrModuleBase::FindClassPara(uint32_t, void*&, uint64_t&) { return false; }

HRESULT CHcFtrModuleBase::WriteClassPara(uint32_t, void*, const void*) { return HC_E_NRP_INVALID_OFFSET; }

// Gives the address and current byte size of a common parameter. False means this object lacks it,
// as when the class's record tail has no pointer for it; field and size may have been set even
// then and must not be used.
bool CHcFtrModuleBase::FindCommonPara(uint32_t pid, void*& field, uint64_t& size)
{
    HcFtrRecordTail tail = StoredRecordTail();
    bool hasInitialValues = tail.pInitialValues != nullptr && tail.nInitialValuesBytes != nullptr;
    switch (pid)
    {
    case PID_CallerOid:
        field = &m_nCallerOid;
        size = sizeof m_nCallerOid;
        return true;
    case PID_AttachToCaller:
        field = &m_bAttachToCaller;
        size = sizeof m_bAttachToCaller;
        return true;
    case PID_TraceLevel:
        field = &m_nTraceLevel;
        size = sizeof m_nTraceLevel;
        return true;
    case PID_Oversamples:
        field = tail.nSamples;
        size = sizeof(uint32_t);
        return field != nullptr;
    case PID_Channels:
        field = tail.nChannels;
        size = sizeof(uint32_t);
        return field != nullptr;
    case PID_InitialValueCount:
        field = &m_nInitialValues;
        size = sizeof m_nInitialValues;
        return hasInitialValues;
    case PID_InitialValues:
        // The address and size hold only until the next resize of the array, so they are looked up
        // anew for each access.
        field = m_initialValues.Data();
        size = ArrayBytes(m_initialValues.Length());
        return hasInitialValues;
    case PID_RunOffValue:
        field = &m_nRunOffValue;
        size = sizeof m_nRunOffValue;
        return true;
    case PID_ResetOffValue:
        field = &m_nResetOffValue;
        size = sizeof m_nResetOffValue;
        return true;
    case PID_InputDataType:
        field = &m_nInputDataType;
        size = sizeof m_nInputDataType;
        return true;
    default:
        return false;
    }
}

// Expects a size and data already checked by HcSetObjPara. The parameters named here need checks,
// resizing or reconfiguration; the others are just stored.
HRESULT CHcFtrModuleBase::WriteCommonPara(uint32_t pid, void* field, uint32_t size, const void* data)
{
    switch (pid)
    {
    case PID_Oversamples:
        return WriteOversamples(ReadValue<uint32_t>(data));
    case PID_InitialValueCount:
        return WriteInitialValueCount(ReadValue<uint32_t>(data));
    case PID_InitialValues:
        return WriteInitialValues(data);
    case PID_InputDataType:
        return WriteInputDataType(ReadValue<int16_t>(data));
    default:
        std::memcpy(field, data, size);
        return S_OK;
    }
}

HRESULT CHcFtrModuleBase::WriteOversamples(uint32_t value)
{
    uint32_t* nSamples = StoredRecordTail().nSamples;
    if (value == *nSamples)
        return S_OK;
    // The data areas move when they are resized: only before the object can be mapped.
    if (m_nState != OBJSTATE_INIT && m_nState != OBJSTATE_PREOP)
        return S_OK;
    HRESULT result = TestSamples(value);
    if (HcFailed(result))
        return result;
    *nSamples = value;
    // ResizeChannelArrays reads the count from the record, so the new value must be stored before
    // this call. Reconfiguration comes last because it works from the stored record and the
    // resized arrays.
    result = ResizeChannelArrays();
    if (HcFailed(result))
        return result;
    return ReconfigureFromStored();
}

// Changing the count sets all values to zero and does not reconfigure; the following write of
// PID_InitialValues does. A client therefore writes the count first, then count * 8 bytes of
// values.
HRESULT CHcFtrModuleBase::WriteInitialValueCount(uint32_t value)
{
    if (value == m_nInitialValues)
        return S_OK;
    if (!AcceptsInitialValueCount(value))
    {
        const HRESULT refusal = InitialValueCountRefusal();
        SetAlgorithmError(refusal);
        return refusal;
    }
    m_nInitialValues = value;
    HRESULT result = ResizeInitialValues();
    // Resizing can move the elements, so the record's pointer and byte count are renewed whatever
    // the result.
    PointRecordAtInitialValues();
    return result;
}

HRESULT CHcFtrModuleBase::WriteInitialValues(const void* data)
{
    size_t length = m_initialValues.Length();
    // With no values, HcSetObjPara lets null data through, which must not reach memcpy.
    if (length != 0)
        std::memcpy(m_initialValues.Data(), data, length * sizeof(double));
    return ReconfigureFromStored();
}

HRESULT CHcFtrModuleBase::WriteInputDataType(int16_t value)
{
    if (value == m_nInputDataType)
        return S_OK;
    // Kept even when out of range: the cyclic path then reads zeros.
    m_nInputDataType = value;
    return value >= HC_INPUT_TYPE_FIRST && value <= HC_INPUT_TYPE_LAST ? S_OK : E_FAIL;
}

// Keeps the record's pointer and byte count in step with m_initialValues: 3 values give the
// array's address and 24, none gives null and 0. A class without initial values has nothing to
// update.
void CHcFtrModuleBase::PointRecordAtInitialValues()
{
    HcFtrRecordTail tail = StoredRecordTail();
    if (tail.pInitialValues == nullptr || tail.nInitialValuesBytes == nullptr)
        return;
    size_t length = m_initialValues.Length();
    *tail.pInitialValues = length != 0 ? m_initialValues.Data() : nullptr;
    *tail.nInitialValuesBytes = static_cast<uint32_t>(ArrayBytes(length));
}

// The largest count that passes is 536870911, which gives 4294967288 bytes; one more would need
// 4294967296 and no longer fit.
HRESULT CHcFtrModuleBase::ResizeInitialValues()
{
    // The record counts the values in a u32 of bytes.
    if (ArrayBytes(m_nInitialValues) > kU32Max)
        return FTR_E_ARRAY_GROWTH;
    if (m_initialValues.TryReserve(m_nInitialValues) != S_OK)
        return FTR_E_ARRAY_GROWTH;
    m_initialValues.Assign(m_nInitialValues, 0.0);
    return S_OK;
}

// Brings the raw inputs, converted inputs and outputs to one element per sample. Pointers handed
// out earlier by AccessDataArea may be stale afterwards.
HRESULT CHcFtrModuleBase::ResizeChannelArrays()
{
    uint32_t nSamples = *StoredRecordTail().nSamples;
    if (m_rawInputs.TryResize(nSamples, 0) != 0)
        return FTR_E_ARRAY_GROWTH;
    CFtrArray<double>* arrays[] = {&m_outputs, &m_convertedInputs};
    for (CFtrArray<double>* array : arrays)
    {
        // Room is reserved first, so a lack of memory is answered as a status before this array's
        // length changes.
        if (array->TryReserve(nSamples) != S_OK)
            return FTR_E_ARRAY_GROWTH;
        array->Resize(nSamples, 0.0);
    }
    return S_OK;
}

bool CHcFtrModuleBase::FindDataArea(uint32_t area, uint8_t*& address, uint64_t& size)
{
    switch (area)
    {
    case DataAreaControl:
        address = reinterpret_cast<uint8_t*>(&m_controlArea);
        size = sizeof m_controlArea;
        return true;
    case DataAreaInputs:
        address = reinterpret_cast<uint8_t*>(m_rawInputs.Data());
        size = ArrayBytes(m_rawInputs.Length());
        return true;
    case DataAreaOutputs:
        address = reinterpret_cast<uint8_t*>(m_outputs.Data());
        size = ArrayBytes(m_outputs.Length());
        return true;
    default:
        return false;
    }
}

// Turns an area and byte offset into a pointer, after checking that the range lies inside the
// area. Size 0 with a null pointer asks for the remaining bytes: offset 8 in the 16-byte control
// area answers 8, offset 16 answers 0.
HRESULT CHcFtrModuleBase::AccessDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** pointer, uint32_t mode)
{
    uint8_t* address = nullptr;
    uint64_t areaSize = 0;
    if (!FindDataArea(area, address, areaSize))
        return HC_E_NRP_INVALID_VALUE;
    if (size == nullptr)
        return E_POINTER;
    if (*size == 0)
    {
        // Size query: how many bytes lie from the offset to the end.
        if (pointer != nullptr || offset > areaSize)
            return HC_E_NRP_INVALID_VALUE;
        uint64_t rest = areaSize - offset;
        if (rest > kU32Max)
            return HC_E_NRP_SIZE;
        *size = static_cast<uint32_t>(rest);
        return S_OK;
    }
    if (pointer == nullptr || address == nullptr)
        return E_POINTER;
    if (offset >= areaSize)
        return HC_E_NRP_INVALID_DATA;
    uint64_t rest = areaSize - offset;
    // With clipping, 8 bytes asked at offset 12 of a 16-byte area become 4; without it the same
    // request is refused below.
    if ((mode & HC_AREA_CLIP) != 0 && *size > rest)
        *size = static_cast<uint32_t>(rest);
    if (*size > rest)
        return HC_E_NRP_SIZE;
    *pointer = address + offset;
    return S_OK;
}

// For a bit id the pointer is to the byte that holds the bit; the bit number is not passed on. The
// range must fit whole, since nothing is clipped here.
HRESULT CHcFtrModuleBase::GetDataAreaParaPtr(uint32_t pid, uint32_t* size, void** pointer)
{
    if (!HcPidIsDataArea(pid))
        return HC_E_NRP_INVALID_OFFSET;
    HcDataAreaPid decoded = HcDecodeDataAreaPid(pid);
    return AccessDataArea(decoded.area, decoded.byteOffset, size, pointer, 0);
}

HRESULT CHcFtrModuleBase::GetAreaPara(uint32_t pid, uint32_t* size, void* data)
{
    if (size == nullptr)
        return E_POINTER;
    HcDataAreaPid decoded = HcDecodeDataAreaPid(pid);
    // Works on a copy, so the caller's size stays unchanged when the read fails. A size of 0 is
    // refused, because AccessDataArea takes it as a size query and that allows no pointer.
    uint32_t range = *size;
    void* source = nullptr;
    HRESULT result = AccessDataArea(decoded.area, decoded.byteOffset, &range, &source, HC_AREA_CLIP);
    if (HcFailed(result))
        return result;
    if (data == nullptr)
        return E_POINTER;
    // A bit is answered as one byte, 0 or 1. Id 0xC0000040 means area 0, bit offset 64, hence byte
    // 8, bit 0: the lowest bit of bRun.
    if (decoded.isBit)
    {
        *static_cast<uint8_t*>(data) = (*static_cast<const uint8_t*>(source) >> decoded.bit) & 1u;
        *size = 1;
        return S_OK;
    }
    std::memcpy(data, source, range);
    *size = range;
    return S_OK;
}

HRESULT CHcFtrModuleBase::SetAreaPara(uint32_t pid, uint32_t size, const void* data)
{
    HcDataAreaPid decoded = HcDecodeDataAreaPid(pid);
    uint32_t range = size;
    void* target = nullptr;
    // No clipping: a write that reaches past the end changes nothing.
    HRESULT result = AccessDataArea(decoded.area, decoded.byteOffset, &range, &target, 0);
    if (HcFailed(result))
        return result;
    if (data == nullptr)
        return E_POINTER;
    // Any non-zero first byte sets the bit and zero clears it, while the other seven bits of the
    // target keep their values. For bit 3 the mask is 0x08. A larger size is only range-checked;
    // one byte is changed.
    if (decoded.isBit)
    {
        uint8_t* byte = static_cast<uint8_t*>(target);
        uint8_t mask = static_cast<uint8_t>(1u << decoded.bit);
        if (*static_cast<const uint8_t*>(data) != 0)
            *byte = static_cast<uint8_t>(*byte | mask);
        else
            *byte = static_cast<uint8_t>(*byte & ~mask);
        return S_OK;
    }
    std::memcpy(target, data, size);
    return S_OK;
}
