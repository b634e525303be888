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

// Held in this order: the IHcCtrl table, the IHcCtrlVersion table right after it (the runtime
// finds the version interface as the word after the control pointer), the module object, the
// count. The count is plain: the runtime calls AddRef and Release from one thread.
class CHcFilterCtrl final : public CHcCtrlTable<CHcFilterCtrl>,
                            public CHcCtrlVersionTable<CHcFilterCtrl>,
                            public CHcFilterModule
{
public:
    // A new control object with its count at 0, or null when its memory is not available.
    static CHcFilterCtrl* Create();

    // The COM operations shared by the two tables.
    HRESULT InternalQueryInterface(const HcGuid& iid, void** object);
    uint32_t InternalAddRef();
    uint32_t InternalRelease();
    void AttachFromHost(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b);

    // Deleting the module part destroys the whole control object and frees it.
    void DeletingDestructor(uint32_t flags) override;

    uint32_t CtrlRefCount() const { return m_nCtrlRefCount; }

private:
    CHcFilterCtrl();
    ~CHcFilterCtrl() = default;

    uint32_t m_nCtrlRefCount = 0;
};
