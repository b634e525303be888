#include "HcFilterCtrl.h"

#include <new>

#include "OsCeMem.h"

template <class Interface>
CHcFilterCtrl& CHcCtrlComTable<Interface>::Ctrl()
{
    return static_cast<CHcFilterCtrl&>(*this);
}

template <class Interface>
CHcFilterModule& CHcCtrlComTable<Interface>::Module()
{
    return Ctrl();
}

template <class Interface>
HRESULT CHcCtrlComTable<Interface>::QueryInterface(const HcGuid& iid, void** object)
{
    return Ctrl().InternalQueryInterface(iid, object);
}

template <class Interface>
uint32_t CHcCtrlComTable<Interface>::AddRef()
{
    return Ctrl().InternalAddRef();
}

template <class Interface>
uint32_t CHcCtrlComTable<Interface>::Release()
{
    return Ctrl().InternalRelease();
}

template struct CHcCtrlComTable<IHcFilterCtrl>;
template struct CHcCtrlComTable<IHcCtrl>;
template struct CHcCtrlComTable<IHcCtrlVersion>;

// Failures of attach, detach and unbind do not reach the host.
HRESULT CHcCtrlTable::AttachToRuntime(OvmRouterCallbacks* record, uintptr_t, uintptr_t)
{
    if (record != nullptr)
        Module().AttachToRuntime(record, 0, 0);
    return S_OK;
}

HRESULT CHcCtrlTable::DetachFromRuntime()
{
    Module().DetachFromRuntime();
    return S_OK;
}

// The host learns of missing OS services only here.
HRESULT CHcCtrlTable::BindOsServices(uintptr_t argument)
{
    uint32_t status = 0;
    Module().BindOsServices(argument, &status, 0);
    return status != 0 ? 1 : 0;
}

HRESULT CHcCtrlTable::UnbindOsServices()
{
    Module().UnbindOsServices();
    return S_OK;
}

HRESULT CHcCtrlVersionTable::GetVersion(uint32_t argument, uint32_t* version)
{
    if (version == nullptr)
        return E_POINTER;
    Module().GetVersion(argument, version);
    return S_OK;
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
    return static_cast<uint32_t>(count);
}

void CHcFilterCtrl::DeletingDestructor(uint32_t flags)
{
    this->~CHcFilterCtrl();
    if ((flags & 1) != 0)
        HcOperatorDelete(this);
}
