// Entry points of the CE image HcFilterW32.dll.
#include "HcFilterCtrl.h"

HcAtl::CAtlDllModule HcCeComModule;

namespace
{
void NoClassHook(bool) {}

HcAtl::CObjectEntry ObjectMap[] = {
    {&CLSID_HcFilterCtrl, HC_FILTER_CTRL_REGISTRY_RESOURCE, HcAtl::CComCreator<CHcFilterCtrl>::CreateInstance,
     nullptr, NoClassHook, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};
}  // namespace

// Only process attach and detach do any work; thread notifications fall through to TRUE.
BOOL DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        HcCeInstance = instance;
        HcCeComModule.Init(ObjectMap, instance);
    }
    else if (reason == DLL_PROCESS_DETACH)
    {
        HcCeComModule.Term();
    }
    return TRUE;
}

// Live control objects count here, as each one locks the module from constructor to destructor.
HRESULT DllCanUnloadNow() { return HcCeComModule.DllCanUnloadNow(); }

HRESULT DllGetClassObject(const CLSID& classId, const IID& iid, void** object)
{
    return HcCeComModule.DllGetClassObject(classId, iid, object);
}

HRESULT DllGetHcCtrl(void** control)
{
    if (control == nullptr)
        return E_POINTER;
    CHcFilterCtrl* made = CHcFilterCtrl::CreateObject();
    if (made == nullptr)
        return E_OUTOFMEMORY;
    // The new object has a count of 0, so this query makes the caller's reference the only one. It
    // cannot fail: IID_IHcCtrl is among the interfaces answered, and control was checked above.
    return made->InternalQueryInterface(IID_IHcCtrl, control);
}

// The image carries no registry script, so registration fails at its first step and nothing
// is written.
HRESULT DllRegisterServer() { return HcCeComModule.RegisterServer(true); }

HRESULT DllUnregisterServer()
{
    // The outcome of this call is not passed on; the caller gets S_OK regardless.
    HcCeComModule.UnregisterServer(true);
    return S_OK;
}
