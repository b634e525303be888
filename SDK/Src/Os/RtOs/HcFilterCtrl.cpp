#include "HcFilterCtrl.h"

#include <new>

#include "HcStaticList.h"

namespace
{
// The image's static initialisers. Nothing in this image constructs static objects at load,
// so its exit list stays empty.
const HcStaticFunction ImageInitializers[] = {nullptr};
}  // namespace

int DllMain(void*, uint32_t reason, void*)
{
    if (reason == HC_DLL_PROCESS_ATTACH)
    {
        StaticInitializerTable = ImageInitializers;
        StaticInitializerCount = sizeof ImageInitializers / sizeof ImageInitializers[0];
        RunStaticInitializers();
    }
    else if (reason == HC_DLL_PROCESS_DETACH)
    {
        RunStaticDestructors();
    }
    return 1;
}

HRESULT DllGetHcCtrl(void** control)
{
    if (control == nullptr)
        return E_POINTER;
    CHcFilterCtrl* made = CHcFilterCtrl::Create();
    if (made == nullptr)
        return E_OUTOFMEMORY;
    made->CtrlAddRef();
    *control = static_cast<IHcCtrl*>(made);
    return S_OK;
}

CHcFilterCtrl* CHcFilterCtrl::Create()
{
    void* memory = HcMemAllocate(sizeof(CHcFilterCtrl), nullptr, 0);
    return memory != nullptr ? new (memory) CHcFilterCtrl() : nullptr;
}

CHcFilterCtrl::CHcFilterCtrl() : CHcFilterModule(HcImageFlavour::RuntimeOs) {}

// The control interfaces answer no interface: the runtime reaches IHcCtrlVersion as the
// object's second table.
HRESULT CHcFilterCtrl::CtrlQueryInterface(const HcGuid&, void**) { return E_NOINTERFACE; }

uint32_t CHcFilterCtrl::CtrlAddRef() { return ++m_nCtrlRefCount; }

uint32_t CHcFilterCtrl::CtrlRelease()
{
    uint32_t count = --m_nCtrlRefCount;
    if (count == 0)
        DeletingDestructor(1);
    return count;
}

HRESULT CHcFilterCtrl::CtrlAttach(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b)
{
    CHcFilterModule::AttachToRuntime(record, a, b);
    return S_OK;
}

HRESULT CHcFilterCtrl::CtrlDetach()
{
    CHcFilterModule::DetachFromRuntime();
    return S_OK;
}

HRESULT CHcFilterCtrl::CtrlBind(uintptr_t argument)
{
    uint32_t status = 0;
    CHcFilterModule::BindOsServices(argument, &status, 0);
    return status != 0 ? 1 : 0;
}

HRESULT CHcFilterCtrl::CtrlUnbind()
{
    CHcFilterModule::UnbindOsServices();
    return S_OK;
}

HRESULT CHcFilterCtrl::VersionQueryInterface(const HcGuid& iid, void** object)
{
    return CtrlQueryInterface(iid, object);
}

uint32_t CHcFilterCtrl::VersionAddRef() { return CtrlAddRef(); }

uint32_t CHcFilterCtrl::VersionRelease() { return CtrlRelease(); }

HRESULT CHcFilterCtrl::CtrlGetVersion(uint32_t argument, uint32_t* version)
{
    if (version == nullptr)
        return E_POINTER;
    CHcFilterModule::GetVersion(argument, version);
    return S_OK;
}

void CHcFilterCtrl::DeletingDestructor(uint32_t flags)
{
    this->~CHcFilterCtrl();
    if ((flags & 1) != 0)
        HcMemFree(this);
}
