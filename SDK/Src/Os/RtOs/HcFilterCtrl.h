// The runtime-OS image's host part: DllMain runs the image's start-up and exit lists, and
// DllGetHcCtrl hands the runtime a control object that contains the module object and
// forwards the runtime's control calls to it.
#pragma once

#include <cstdint>

#include "HcCtrl.h"
#include "HcFilterModule.h"

#define HC_IMAGE_EXPORT extern "C" __attribute__((visibility("default")))

HC_IMAGE_EXPORT int DllMain(void* instance, uint32_t reason, void* reserved);
HC_IMAGE_EXPORT HRESULT DllGetHcCtrl(void** control);

// Both control interfaces share one count on the one object; these parts give their
// operations names of their own, apart from the module's.
struct CHcCtrlPart : IHcCtrl
{
    HRESULT QueryInterface(const HcGuid& iid, void** object) final { return CtrlQueryInterface(iid, object); }
    uint32_t AddRef() final { return CtrlAddRef(); }
    uint32_t Release() final { return CtrlRelease(); }
    HRESULT AttachToRuntime(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b) final
    {
        return CtrlAttach(record, a, b);
    }
    HRESULT DetachFromRuntime() final { return CtrlDetach(); }
    HRESULT BindOsServices(uintptr_t argument) final { return CtrlBind(argument); }
    HRESULT UnbindOsServices() final { return CtrlUnbind(); }
    HRESULT Reserved1() final { return S_OK; }
    HRESULT Reserved2(uintptr_t) final { return S_OK; }
    HRESULT Reserved3(uintptr_t, uintptr_t) final { return E_NOTIMPL; }

    virtual HRESULT CtrlQueryInterface(const HcGuid& iid, void** object) = 0;
    virtual uint32_t CtrlAddRef() = 0;
    virtual uint32_t CtrlRelease() = 0;
    virtual HRESULT CtrlAttach(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b) = 0;
    virtual HRESULT CtrlDetach() = 0;
    virtual HRESULT CtrlBind(uintptr_t argument) = 0;
    virtual HRESULT CtrlUnbind() = 0;
};

struct CHcCtrlVersionPart : IHcCtrlVersion
{
    HRESULT QueryInterface(const HcGuid& iid, void** object) final { return VersionQueryInterface(iid, object); }
    uint32_t AddRef() final { return VersionAddRef(); }
    uint32_t Release() final { return VersionRelease(); }
    HRESULT GetVersion(uint32_t argument, uint32_t* version) final { return CtrlGetVersion(argument, version); }

    virtual HRESULT VersionQueryInterface(const HcGuid& iid, void** object) = 0;
    virtual uint32_t VersionAddRef() = 0;
    virtual uint32_t VersionRelease() = 0;
    virtual HRESULT CtrlGetVersion(uint32_t argument, uint32_t* version) = 0;
};

// Held in this order: the IHcCtrl table, the IHcCtrlVersion table right after it (the runtime
// finds the version interface as the word after the control pointer), the module object, the
// count. The count is plain: the runtime calls AddRef and Release from one thread.
class CHcFilterCtrl final : public CHcCtrlPart, public CHcCtrlVersionPart, public CHcFilterModule
{
public:
    // A new control object with its count at 0, or null when its memory is not available.
    static CHcFilterCtrl* Create();

    HRESULT CtrlQueryInterface(const HcGuid& iid, void** object) override;
    uint32_t CtrlAddRef() override;
    uint32_t CtrlRelease() override;
    HRESULT CtrlAttach(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b) override;
    HRESULT CtrlDetach() override;
    HRESULT CtrlBind(uintptr_t argument) override;
    HRESULT CtrlUnbind() override;

    HRESULT VersionQueryInterface(const HcGuid& iid, void** object) override;
    uint32_t VersionAddRef() override;
    uint32_t VersionRelease() override;
    HRESULT CtrlGetVersion(uint32_t argument, uint32_t* version) override;

    // Deleting the module part destroys the whole control object and frees it.
    void DeletingDestructor(uint32_t flags) override;

    uint32_t CtrlRefCount() const { return m_nCtrlRefCount; }

private:
    CHcFilterCtrl();
    ~CHcFilterCtrl() = default;

    uint32_t m_nCtrlRefCount = 0;
};
