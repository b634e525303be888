/*
 * Loads a module image into the process, starts it against the simulated runtime and takes it down
 * again. Open chooses between two paths by the exported symbols: DllMain and DllGetHcCtrl lead to
 * a control object, a DriverEntry alone to a router driver. On either path the module must have
 * registered classes with the runtime's broker, which is where Classes, FindClass and Create find
 * their providers. m_attached and m_bound record how far the start got, so that Close can undo
 * those steps in reverse order, also after a start that failed halfway.
 */
#include "HcRunImage.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <climits>

#include "HcBlockLedger.h"
#include "HcRunCodes.h"
#include "HcRunImageFile.h"

namespace HcRun
{
namespace
{
// A loader hands DllMain the image's instance handle: its load address.
void* LoadAddress(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return handle;
    // l_addr is the offset between the addresses in the file and those in memory, which for a
    // shared object linked at 0 is its load address.
    return reinterpret_cast<void*>(map->l_addr);
}

typedef HRESULT (*DllCanUnloadNowFunction)();
}  // namespace

CImageSession::CImageSession(HcPlatform::CSimRuntime& runtime) : m_runtime(runtime) {}

CImageSession::~CImageSession() { Close(); }

bool CImageSession::Open(const std::string& path, std::string& error)
{
    // A session holds one image at a time, so a second Open first takes down the one before.
    Close();
    // The loader maps what the file's headers name and fails on the spot where they lie.
    if (!CheckImageFile(path, error))
        return false;
    // Local: images loaded into one process never see each other's symbols.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr)
    {
        // dlerror returns the pending message and clears it, so it is called once and its result
        // kept; null must not reach the string.
        const char* reason = dlerror();
        error = "cannot load the image " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    // Loading ran the image's static initialisers, as a loader's start-up routine does before
    // it calls DllMain.
    m_instance = LoadAddress(m_handle);
    m_dllMain = reinterpret_cast<HcDllMainFunction>(dlsym(m_handle, "DllMain"));
    auto getControl = reinterpret_cast<HcDllGetHcCtrlFunction>(dlsym(m_handle, "DllGetHcCtrl"));
    // The kernel path needs both user-mode exports to be absent. An image with just one of them
    // falls through to the error below, even if it has a DriverEntry.
    if (m_dllMain == nullptr && getControl == nullptr && dlsym(m_handle, "DriverEntry") != nullptr)
        return OpenKernelImage(path, error);
    if (m_dllMain == nullptr || getControl == nullptr)
    {
        error = "the image " + path + " does not export DllMain and DllGetHcCtrl";
        Close();
        return false;
    }
    HcPlatform::CRtExceptionFrame& frame = m_runtime.Frame();
    if (frame.Call("DllMain", 0, [&] { return m_dllMain(m_instance, HC_DLL_PROCESS_ATTACH, nullptr); }) == 0)
    {
        error = "DllMain of " + path + " refused the process attach";
        // With the pointer cleared, Close sends no process detach to an image that refused the
        // attach.
        m_dllMain = nullptr;
        Close();
        return false;
    }
    void* control = nullptr;
    HRESULT result = frame.Call("DllGetHcCtrl", E_FAIL, [&] { return getControl(&control); });
    if (HcFailed(result) || control == nullptr)
    {
        error = "DllGetHcCtrl of " + path + " failed: " + ResultText(result);
        Close();
        return false;
    }
    // Stored before the attach so that Close releases the control on each later failure.
    m_control = static_cast<IHcCtrl*>(control);
    // Attached even when the attach raised: the detach takes back whatever part of it was done.
    m_attached = true;
    frame.Call("AttachToRuntime", E_FAIL,
               [&] { return m_control->AttachToRuntime(m_runtime.CallRecord().Record(), 0, 0); });
    // The result of the attach is not looked at: what counts is whether a class reached the
    // broker.
    if (m_runtime.Broker().ClassIds().empty())
    {
        error = "the module registered no classes with the runtime";
        Close();
        return false;
    }
    // Only 0 passes, so another success code such as S_FALSE is a failure here too.
    if (frame.Call("BindOsServices", E_FAIL, [&] { return m_control->BindOsServices(0); }) != 0)
    {
        error = "the module could not bind the runtime's OS services";
        Close();
        return false;
    }
    m_bound = true;
    return true;
}

bool CImageSession::OpenKernelImage(const std::string& path, std::string& error)
{
    // The handle from dlopen stays open beside the router; Close unloads the router first and
    // closes the handle last.
    m_router.reset(new HcPlatform::CRtRouterDriver(m_runtime));
    if (!m_router->Load(path, error))
    {
        Close();
        return false;
    }
    NTSTATUS status = m_router->Connect();
    m_attached = status == STATUS_SUCCESS;
    uint32_t version = 0;
    // Starts at a value other than 0, so that a start which stops before the bind leaves m_bound
    // false.
    uint32_t bound = 2;
    // The order matters: the first step that fails sets the message, and the steps after it are
    // not run.
    if (!m_attached || m_runtime.Broker().ClassIds().empty())
        error = "the module registered no classes with the runtime";
    else if (m_router->GetVersion(&version) != STATUS_SUCCESS || version == 0)
        error = "the module answered no version";
    else if (m_router->BindOsServices(&bound) != STATUS_SUCCESS || bound != 0)
        error = "the module could not bind the runtime's OS services";
    m_bound = bound == 0;
    if (!m_bound)
    {
        Close();
        return false;
    }
    return true;
}

// Works on a session in any state, as Open and the destructor call it without checking. Each step
// is guarded by its pointer or flag, and these are reset on the way, so a second call finds
// nothing to do.
void CImageSession::Close()
{
    if (m_router != nullptr)
    {
        if (m_bound)
            m_router->UnbindOsServices(nullptr);
        if (m_attached)
            m_router->Disconnect();
        m_router->Unload();
        m_router.reset();
    }
    HcPlatform::CRtExceptionFrame& frame = m_runtime.Frame();
    if (m_control != nullptr)
    {
        if (m_bound)
            frame.Call("UnbindOsServices", E_FAIL, [&] { return m_control->UnbindOsServices(); });
        if (m_attached)
            frame.Call("DetachFromRuntime", E_FAIL, [&] { return m_control->DetachFromRuntime(); });
        // Gives back the reference from DllGetHcCtrl, after the unbind and detach that still need
        // the object.
        frame.Call("Release", 0u, [&] { return m_control->Release(); });
    }
    m_control = nullptr;
    // The router branch above reads both flags but leaves them set, so they are cleared here for
    // both paths.
    m_bound = false;
    m_attached = false;
    // An in-process COM server must be idle once its last control object is gone.
    auto canUnload = m_handle != nullptr ? reinterpret_cast<DllCanUnloadNowFunction>(dlsym(m_handle, "DllCanUnloadNow"))
                                         : nullptr;
    // Asked after the Release, which would otherwise count as use, and before the process detach.
    // The export is optional, and a busy image is reported but still unloaded.
    if (m_dllMain != nullptr && canUnload != nullptr &&
        frame.Call("DllCanUnloadNow", S_OK, [&] { return canUnload(); }) != S_OK)
        HcPlatform::ReportFault("the image is still in use at unload (DllCanUnloadNow)");
    // DllMain first, then unloading runs the image's exit functions.
    if (m_dllMain != nullptr)
        frame.Call("DllMain", 0, [&] { return m_dllMain(m_instance, HC_DLL_PROCESS_DETACH, nullptr); });
    m_dllMain = nullptr;
    if (m_handle != nullptr)
        dlclose(m_handle);
    m_handle = nullptr;
}

// The provider of the first registered class stands for the whole module; null when the broker has
// no classes.
IHcClassProvider* CImageSession::Provider() const
{
    std::vector<HcGuid> ids = m_runtime.Broker().ClassIds();
    return ids.empty() ? nullptr : m_runtime.Broker().ClassProvider(ids[0]);
}

std::vector<CModuleClass> CImageSession::Classes() const
{
    std::vector<CModuleClass> classes;
    IHcClassProvider* provider = Provider();
    if (provider == nullptr)
        return classes;
    HcPlatform::CRtExceptionFrame& frame = m_runtime.Frame();
    HcGuid classId{};
    // The loop does not advance index itself: GetNextClassId moves it through the pointer. The
    // first result other than S_OK ends the list, so an error ends it just as the last class does.
    for (uint32_t index = 0;
         frame.Call("GetNextClassId", E_FAIL, [&] { return provider->GetNextClassId(&index, &classId); }) == S_OK;)
    {
        const char* name = nullptr;
        CModuleClass entry{classId, std::string(), std::string()};
        // A class whose name cannot be read is still listed, with both names empty.
        if (HcSucceeded(frame.Call("GetClassName", E_FAIL, [&] { return provider->GetClassName(&classId, &name); })) &&
            name != nullptr)
            entry.className = name;
        const std::string prefix = kClassNamePrefix;
        // A name without the prefix serves whole as the short name.
        entry.shortName = entry.className.compare(0, prefix.size(), prefix) == 0 ? entry.className.substr(prefix.size())
                                                                                 : entry.className;
        classes.push_back(entry);
    }
    return classes;
}

// Asks the module for its list again on each call and takes the first match by either name,
// ignoring case. When nothing matches, found is left as it was.
bool CImageSession::FindClass(const std::string& name, CModuleClass& found) const
{
    for (const CModuleClass& entry : Classes())
    {
        if (strcasecmp(entry.shortName.c_str(), name.c_str()) == 0 ||
            strcasecmp(entry.className.c_str(), name.c_str()) == 0)
        {
            found = entry;
            return true;
        }
    }
    return false;
}

// The provider is looked up by this class, and an unregistered class is answered without calling
// the module. The object runs code of the image, so it must be released before Close.
HRESULT CImageSession::Create(const HcGuid& classId, const HcGuid& iid, void** object) const
{
    IHcClassProvider* provider = m_runtime.Broker().ClassProvider(classId);
    if (provider == nullptr)
        return HC_E_NRP_INVALID_CLASS_ID;
    return m_runtime.Frame().Call("CreateInstance", E_FAIL,
                                  [&] { return provider->CreateInstance(&classId, &iid, object); });
}

std::string DefaultImagePath()
{
    char self[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return std::string();
    std::string path(self, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    // "/opt/bin/hcrun" gives "/opt/bin/HcFilter.hmx"; a path without a slash gives
    // "./HcFilter.hmx".
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/HcFilter.hmx";
}

}  // namespace HcRun
