/*
 * Implements the lifetime and interface lookup of the control object, and hands the host's record
 * on to the module part. An object starts with a count of 0, and a successful interface query
 * takes the first reference. The release that brings the count back to 0 destroys and frees it,
 * which also gives up its lock on the COM module.
 */
#include "HcFilterCtrl.h"

#include <new>

#include "OsMem.h"

// The runtime's further arguments are not passed on; a missing record attaches nothing.
void CHcFilterCtrl::AttachFromHost(OvmRouterCallbacks* record, uintptr_t, uintptr_t)
{
    if (record != nullptr)
        CHcFilterModule::AttachToRuntime(record, 0, 0);
}

CHcFilterCtrl* CHcFilterCtrl::CreateObject()
{
    void* memory = HcOperatorNew(sizeof(CHcFilterCtrl));
    return memory != nullptr ? new (memory) CHcFilterCtrl() : nullptr;
}

CHcFilterCtrl::CHcFilterCtrl() : CHcFilterModule(HcImageFlavour::Ce) { HcCeComModule.Lock(); }

CHcFilterCtrl::~CHcFilterCtrl() { HcCeComModule.Unlock(); }

HRESULT CHcFilterCtrl::InternalQueryInterface(const HcGuid& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    void* found = nullptr;
    if (iid == IID_IHcFilterCtrl || iid == IID_IUnknown)
        found = static_cast<IHcFilterCtrl*>(this);
    else if (iid == IID_IHcCtrl)
        found = static_cast<IHcCtrl*>(this);
    else if (iid == IID_IHcCtrlVersion)
        found = static_cast<IHcCtrlVersion*>(this);
    *object = found;
    // The caller's pointer is already null here, and the count is untouched.
    if (found == nullptr)
        return E_NOINTERFACE;
    InternalAddRef();
    return S_OK;
}

uint32_t CHcFilterCtrl::InternalAddRef() { return static_cast<uint32_t>(InterlockedIncrement(&m_nRefCount)); }

uint32_t CHcFilterCtrl::InternalRelease()
{
    LONG count = InterlockedDecrement(&m_nRefCount);
    if (count == 0)
        DeletingDestructor(1);
    // Answers from the local copy, since the object may be gone by now.
    return static_cast<uint32_t>(count);
}

void CHcFilterCtrl::DeletingDestructor(uint32_t flags)
{
    this->~CHcFilterCtrl();
    if ((flags & 1) != 0)
        HcOperatorDelete(this);
}
