/*
 * Forwards operations on one module object through the runtime's exception frame, each with the
 * fallback result to give when the module raises. The two reading helpers are built on GetPara,
 * and both destructors give back their reference inside the frame as well. Apart from the
 * destructor, the calls use m_object without a null check, so Hold must have received an object
 * before them.
 */
#include "HcRunObject.h"

#include "HcBase.h"

namespace HcRun
{

CRunObject::~CRunObject()
{
    if (m_object == nullptr)
        return;
    // The state change comes before Release because the object must still exist to take it. Its
    // result is dropped, so the release is attempted either way.
    SetState(OBJSTATE_INIT, nullptr);
    m_frame.Call("Release", 0u, [&] { return m_object->Release(); });
    m_object = nullptr;
}

void CRunObject::SetObjectId(uint32_t objectId)
{
    m_frame.Call("HcSetObjectId", E_FAIL, [&] { return m_object->HcSetObjectId(objectId); });
}

void CRunObject::SetObjectName(const char* name)
{
    m_frame.Call("HcSetObjectName", E_FAIL, [&] { return m_object->HcSetObjectName(name); });
}

HRESULT CRunObject::GetPara(uint32_t pid, uint32_t* size, void*& data)
{
    return m_frame.Call("HcGetObjPara", E_FAIL, [&] { return m_object->HcGetObjPara(pid, size, data, 0); });
}

HRESULT CRunObject::SetPara(uint32_t pid, uint32_t size, const void* data)
{
    return m_frame.Call("HcSetObjPara", E_FAIL, [&] { return m_object->HcSetObjPara(pid, size, data, 0); });
}

HRESULT CRunObject::SetState(ObjectState state, const void* parameterList)
{
    return m_frame.Call("HcSetObjState", E_FAIL,
                        [&] { return m_object->HcSetObjState(state, m_broker, parameterList); });
}

HRESULT CRunObject::QueryInterface(const HcGuid& iid, void** object)
{
    return m_frame.Call("QueryInterface", E_FAIL, [&] { return m_object->QueryInterface(iid, object); });
}

HRESULT CRunObject::ReadParameter(uint32_t pid, std::vector<uint8_t>& value)
{
    uint32_t size = 0;
    void* none = nullptr;
    HRESULT result = GetPara(pid, &size, none);
    // The call above passes a null buffer to learn the size. A size refusal is therefore as good
    // as a success here, since `size` is all that is wanted from it.
    if (HcFailed(result) && result != HC_E_NRP_SIZE)
        return result;
    value.assign(size, 0);
    if (size == 0)
        return S_OK;
    void* buffer = value.data();
    return GetPara(pid, &size, buffer);
}

HRESULT CRunObject::ReadField(uint32_t pid, void* field, uint32_t size)
{
    uint32_t capacity = size;
    void* buffer = field;
    HRESULT result = GetPara(pid, &capacity, buffer);
    // A success with another length becomes a size error: a shorter value would leave part of the
    // field unwritten.
    if (HcSucceeded(result) && capacity != size)
        return HC_E_NRP_SIZE;
    return result;
}

CRunInterface::~CRunInterface()
{
    if (m_pointer == nullptr)
        return;
    // The stored pointer is read as an IHcUnknown, so Out() may be given only to calls that store
    // an interface pointer.
    IHcUnknown* held = static_cast<IHcUnknown*>(m_pointer);
    m_frame.Call("Release", 0u, [&] { return held->Release(); });
}

}  // namespace HcRun
