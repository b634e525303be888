// The CE image's host part: the control object that the runtime's user-mode host obtains from
// DllGetHcCtrl (or from the image's COM class object). It contains the module object and
// forwards the host's control calls to it.
#pragma once

#include <cstdint>

#include <atlbase.h>
#include "HcCtrl.h"
#include "HcFilterModule.h"
#include "OsServices.h"

// The control object's identity interface: the three COM operations only.
struct IHcFilterCtrl
{
    virtual HRESULT QueryInterface(const HcGuid& iid, void** object) = 0;  // 0
    virtual uint32_t AddRef() = 0;                                         // 1
    virtual uint32_t Release() = 0;                                        // 2
};

constexpr HcGuid IID_IHcFilterCtrl = {0x54EDF0AC, 0xACDE, 0x4456, {0x92, 0x0E, 0xA2, 0x6D, 0x15, 0xA8, 0x50, 0x3A}};
constexpr HcGuid CLSID_HcFilterCtrl = {0xF634CCE5, 0xF3B1, 0x47A9, {0x81, 0x51, 0xD2, 0xB0, 0x04, 0xA4, 0xB8, 0xF3}};

// Resource id of the class's registry script.
constexpr uint32_t HC_FILTER_CTRL_REGISTRY_RESOURCE = 101;

// Held in this order: the IHcFilterCtrl, IHcCtrl and IHcCtrlVersion tables, the module object,
// the interlocked count, the critical section of the COM object wrapper (set up only on the
// class-object path). Every live control object holds one lock on the COM module.
class CHcFilterCtrl final : public CHcCtrlComTable<CHcFilterCtrl, IHcFilterCtrl>,
                            public CHcCtrlTable<CHcFilterCtrl>,
                            public CHcCtrlVersionTable<CHcFilterCtrl>,
                            public CHcFilterModule
{
public:
    // A new control object with its count at 0, or null when its memory is not available.
    static CHcFilterCtrl* CreateObject();

    // The COM operations shared by the three tables.
    HRESULT InternalQueryInterface(const HcGuid& iid, void** object);
    uint32_t InternalAddRef();
    uint32_t InternalRelease();
    void AttachFromHost(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b);

    // The class-object path's construction steps, bracketed by a reference that never deletes.
    HRESULT InitialConstruct() { return m_csWrapper.Init(); }
    HRESULT FinalConstruct() { return S_OK; }
    void InternalFinalConstructAddRef() { InterlockedIncrement(&m_nRefCount); }
    void InternalFinalConstructRelease() { InterlockedDecrement(&m_nRefCount); }
    void DestroyObject() { DeletingDestructor(1); }

    // Deleting the module part destroys the whole control object and frees it.
    void DeletingDestructor(uint32_t flags) override;

    LONG CtrlRefCount() const { return m_nRefCount; }
    bool HasWrapperLock() const { return m_csWrapper.IsInitialised(); }

private:
    CHcFilterCtrl();
    ~CHcFilterCtrl();

    LONG volatile m_nRefCount = 0;
    HcAtl::CComCriticalSection m_csWrapper;
};

// The image's COM module and its class table; DllMain also stores the instance handle
// (HcCeInstance, OsServices.h).
extern HcAtl::CAtlDllModule HcCeComModule;

#define HC_IMAGE_EXPORT extern "C" __attribute__((visibility("default")))

HC_IMAGE_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, void* reserved);
HC_IMAGE_EXPORT HRESULT DllCanUnloadNow();
HC_IMAGE_EXPORT HRESULT DllGetClassObject(const CLSID& classId, const IID& iid, void** object);
HC_IMAGE_EXPORT HRESULT DllGetHcCtrl(void** control);
HC_IMAGE_EXPORT HRESULT DllRegisterServer();
HC_IMAGE_EXPORT HRESULT DllUnregisterServer();
