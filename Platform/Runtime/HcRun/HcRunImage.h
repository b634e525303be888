// A module image driven as the runtime drives it: loaded with dlopen, its entry called, its
// control object attached with the simulated router's call record and bound to the OS
// services; its filter objects made through its class provider.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HcCtrl.h"
#include "HcRtRouterDriver.h"
#include "HcSimRuntime.h"

namespace HcRun
{

struct CModuleClass
{
    HcGuid classId;
    std::string className;   // as the module names it: "HcFilter!CHcFtrPT1"
    std::string shortName;   // without the prefix: "PT1"
};

// The text the class names share before the short name.
constexpr const char* kClassNamePrefix = "HcFilter!CHcFtr";

class CImageSession
{
public:
    explicit CImageSession(HcPlatform::CSimRuntime& runtime);
    ~CImageSession();
    CImageSession(const CImageSession&) = delete;
    CImageSession& operator=(const CImageSession&) = delete;

    // Load (the image's static initialisers), DllMain (process attach), DllGetHcCtrl, attach,
    // bind. On failure everything done so far is undone and the message says which step failed.
    // The runtime-OS image HcFilter.hmx and the CE image HcFilterW32.dll load alike; a kernel
    // image (it exports DriverEntry) is loaded, connected, asked its version and bound by the
    // router driver instead.
    bool Open(const std::string& path, std::string& error);
    // Unbind, detach, release, DllMain (process detach), unload (the image's exit functions).
    // An image that exports DllCanUnloadNow must answer S_OK before it is detached, else a
    // fault is reported. Safe to call twice.
    void Close();
    bool IsOpen() const { return m_control != nullptr || m_router != nullptr; }

    // The classes the module registered, in the order of its class provider.
    std::vector<CModuleClass> Classes() const;
    // The class whose short or full name this is (any case); false when the module has none.
    bool FindClass(const std::string& name, CModuleClass& found) const;
    // A new object of the class through its class provider, with one reference.
    HRESULT Create(const HcGuid& classId, const HcGuid& iid, void** object) const;

    IHcObjectBroker* Broker() { return &m_runtime.Broker(); }
    HcPlatform::CSimRuntime& Runtime() { return m_runtime; }
    // Every call into the module goes through it, the session's own included.
    HcPlatform::CRtExceptionFrame& Frame() { return m_runtime.Frame(); }

private:
    IHcClassProvider* Provider() const;
    bool OpenKernelImage(const std::string& path, std::string& error);

    HcPlatform::CSimRuntime& m_runtime;
    void* m_handle = nullptr;
    void* m_instance = nullptr;
    HcDllMainFunction m_dllMain = nullptr;
    IHcCtrl* m_control = nullptr;
    std::unique_ptr<HcPlatform::CRtRouterDriver> m_router;
    bool m_attached = false;
    bool m_bound = false;
};

// The runtime-OS image that is built beside the running program, or empty when the program's
// own path cannot be found.
std::string DefaultImagePath();

}  // namespace HcRun
