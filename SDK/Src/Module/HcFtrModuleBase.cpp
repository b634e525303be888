/*
 * Handles the object's lifetime, interface lookup, identity and name, and gives access to data
 * areas and parameters. QueryInterface and AddRef raise one shared count, and the Release that
 * brings it to zero hands the object to DeletingDestructor. Data area calls go through
 * AccessDataArea, under an OP lock when a pointer is lent, and parameter calls are passed on to
 * HcGetObjPara and HcSetObjPara.
 */
#include "HcFtrModuleBase.h"

#include <cstring>

CHcFtrModuleBase::CHcFtrModuleBase()
{
    // One byte holds the empty name. If there is no block the pointer stays null, which
    // HcGetObjectName reads as an empty name.
    m_pszName = static_cast<char*>(HcMemAllocate(1, nullptr, 0));
    if (m_pszName != nullptr)
        m_pszName[0] = '\0';
    m_controlArea.bRun = 1;
}

CHcFtrModuleBase::~CHcFtrModuleBase()
{
    HcReleaseAndClear(m_pBroker);
    if (m_pszName != nullptr)
        HcMemFree(m_pszName);
    m_pszName = nullptr;
    m_convertedInputs.Clear();
    m_outputs.Clear();
    m_rawInputs.Clear();
    m_initialValues.Clear();
    HcReleaseAndClear(m_pLastTraceEvent);
    HcReleaseAndClear(m_pLastResultEvent);
    HcReleaseAndClear(m_pLogger);
    HcReleaseAndClear(m_pCaller);
}

// fetch_add returns the old value, hence the + 1. The count starts at 0, so a new object has no
// owner until the first AddRef or QueryInterface.
uint32_t CHcFtrModuleBase::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

HRESULT CHcFtrModuleBase::QueryInterface(const HcGuid& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // Each cast picks the table of that interface, whose address differs within the object, so the
    // void pointer must be taken from the matching base. IHcUnknown gets the primary table
    // whichever table is asked, so comparing these pointers tells whether two interfaces belong to
    // one object.
    void* answer = nullptr;
    if (iid == IID_IHcUnknown || iid == IID_IHcObjectBase || iid == IID_IHcObject)
        answer = static_cast<IHcObject*>(this);
    else if (iid == IID_IHcDataAreaAccess)
        answer = static_cast<IHcDataAreaAccess*>(this);
    else if (iid == IID_IHcParameterAccess)
        answer = static_cast<IHcParameterAccess*>(this);
    else if (iid == IID_IHcCycleHandler)
        answer = static_cast<IHcCycleHandler*>(this);
    else if (iid == IID_IHcLastEvent)
        answer = static_cast<IHcLastEvent*>(this);
    else
        answer = ClassInterface(iid);
    if (answer == nullptr)
        return HC_E_NRP_QUERY_INTERFACE;
    *object = answer;
    // Counted only on success; a refused id leaves null in *object and the count unchanged.
    AddRef();
    return S_OK;
}

uint32_t CHcFtrModuleBase::Release()
{
    // The local copy lets the return work without touching the object after DeletingDestructor.
    uint32_t count = m_nRefCount.fetch_sub(1) - 1;
    if (count == 0)
        DeletingDestructor(1);
    return count;
}

void* CHcFtrModuleBase::ClassInterface(const HcGuid&) { return nullptr; }

HRESULT CHcFtrModuleBase::HcGetClassId(HcGuid* classId)
{
    if (classId == nullptr)
        return E_POINTER;
    *classId = ClassIdValue();
    return S_OK;
}

HRESULT CHcFtrModuleBase::HcGetObjectId(uint32_t* objectId)
{
    if (objectId == nullptr)
        return E_POINTER;
    *objectId = m_nObjectId;
    return S_OK;
}

HRESULT CHcFtrModuleBase::HcGetObjectName(char* buffer, uint32_t length)
{
    if (buffer == nullptr || length == 0)
        return S_OK;
    const char* name = m_pszName != nullptr ? m_pszName : "";
    // At most length - 1 characters, the rest of those places zero, and a zero at the end.
    size_t places = length - 1;
    // With length 8 there are 7 places: "Pt1" copies 3 characters, clears 4 and ends at buffer[7],
    // while "LowPass12" is cut to "LowPass".
    size_t copied = 0;
    while (copied < places && name[copied] != '\0')
        ++copied;
    std::memcpy(buffer, name, copied);
    std::memset(buffer + copied, 0, places - copied);
    buffer[places] = '\0';
    return S_OK;
}

HRESULT CHcFtrModuleBase::HcSetObjectId(uint32_t objectId)
{
    m_nObjectId = objectId;
    return S_OK;
}

HRESULT CHcFtrModuleBase::HcSetObjectName(const char* name)
{
    if (name == nullptr)
        return E_POINTER;
    if (m_pszName != nullptr)
        HcMemFree(m_pszName);
    // Null until the new block is filled, so a failed allocation leaves the object without a name.
    m_pszName = nullptr;
    uint64_t bytes = static_cast<uint64_t>(std::strlen(name)) + 1;
    char* block = static_cast<char*>(HcMemAllocate(bytes, nullptr, 0));
    if (block == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(block, name, static_cast<size_t>(bytes));
    m_pszName = block;
    return S_OK;
}

HRESULT CHcFtrModuleBase::HcGetObjState(ObjectState* state)
{
    if (state == nullptr)
        return E_POINTER;
    *state = m_nState;
    return S_OK;
}

HRESULT CHcFtrModuleBase::HcGetParentId(uint32_t* parentId)
{
    if (parentId == nullptr)
        return E_POINTER;
    *parentId = m_nParentId;
    return S_OK;
}

HRESULT CHcFtrModuleBase::HcSetParentId(uint32_t parentId)
{
    m_nParentId = parentId;
    return S_OK;
}

uint32_t CHcFtrModuleBase::ObjectIdValue() { return m_nObjectId; }

// May be null, and HcSetObjectName frees the block behind an earlier answer.
const char* CHcFtrModuleBase::ObjectNamePtr() { return m_pszName; }

HRESULT CHcFtrModuleBase::GetDataAreaPtr(uint32_t size, uint32_t offset, uint32_t area, void** pointer)
{
    if (pointer == nullptr)
        return E_POINTER;
    HRESULT result = LockOp();
    if (HcFailed(result))
        return result;
    result = AccessDataArea(area, offset, &size, pointer, 0);
    // A caller without a pointer has nothing to release, so the lock goes back here; if it stayed,
    // a parked change down from OP could not complete.
    if (HcFailed(result))
        UnlockOp();
    return result;
}

HRESULT CHcFtrModuleBase::ReleaseDataAreaPtr() { return UnlockOp(); }

HRESULT CHcFtrModuleBase::GetDataAreaSize(uint32_t area, uint32_t* size)
{
    if (size == nullptr)
        return E_POINTER;
    // Size 0 and a null pointer ask for the size alone, so no OP lock is taken. The caller's value
    // is written only on success.
    uint32_t areaSize = 0;
    HRESULT result = AccessDataArea(area, 0, &areaSize, nullptr, 0);
    if (HcSucceeded(result))
        *size = areaSize;
    return result;
}

HRESULT CHcFtrModuleBase::CheckDataAreaPara(uint32_t pid, uint32_t size)
{
    // Only the result code is used; the pointer and any size written back stay in locals.
    void* pointer = nullptr;
    return GetDataAreaParaPtr(pid, &size, &pointer);
}

// HcGetObjPara takes the pointer by reference, but here that is this method's own parameter, so a
// change to it does not reach the caller.
HRESULT CHcFtrModuleBase::GetPara(uint32_t pid, uint32_t* size, void* data) { return HcGetObjPara(pid, size, data, 0); }

HRESULT CHcFtrModuleBase::SetPara(uint32_t pid, uint32_t size, const void* data) { return HcSetObjPara(pid, size, data, 0); }

HRESULT CHcFtrModuleBase::GetLastEvent(IHcEvent** event)
{
    // Succeeds with null while no result event is held. No reference is added, so a caller that
    // keeps the event must add its own.
    if (event == nullptr)
        return E_POINTER;
    *event = m_pLastResultEvent;
    return S_OK;
}
