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
    made->InternalAddRef();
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
HRESULT CHcFilterCtrl::InternalQueryInterface(const HcGuid&, void**) { return E_NOINTERFACE; }

uint32_t CHcFilterCtrl::InternalAddRef() { return ++m_nCtrlRefCount; }

uint32_t CHcFilterCtrl::InternalRelease()
{
    uint32_t count = --m_nCtrlRefCount;
    if (count == 0)
        DeletingDestructor(1);
    return count;
}

// The runtime's arguments go to the module as they come.
void CHcFilterCtrl::AttachFromHost(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b)
{
    CHcFilterModule::AttachToRuntime(record, a, b);
}

void CHcFilterCtrl::DeletingDestructor(uint32_t flags)
{
    this->~CHcFilterCtrl();
    if ((flags & 1) != 0)
        HcMemFree(this);
}
