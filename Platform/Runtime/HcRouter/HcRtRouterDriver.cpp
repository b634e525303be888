#include "HcRtRouterDriver.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HcNtKernelControl.h"
#include "HcProcessImages.h"

// The router's own image: what the linker puts into this section lies between these two.
extern "C" char __start_hc_router_image[];
// The linker defines these names for a section whose name is a valid C identifier, so the section
// name must have no dot.
extern "C" char __stop_hc_router_image[];

namespace HcPlatform
{
namespace
{
const char16_t* const kServicesKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";
const char* const kRouterPath = "\\SystemRoot\\System32\\drivers\\HcRouter.sys";
constexpr USHORT kRouterNameOffset = 29;

std::u16string Wide(const std::string& text)
{
    std::u16string wide;
    for (char c : text)
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string RealPath(const char* path)
{
    char* full = realpath(path, nullptr);
    std::string text = full != nullptr ? full : path;
    std::free(full);
    return text;
}

// Both sides are resolved, so a relative path or a symbolic link still matches; the context is
// already a real path.
bool IsFile(const char* loaderPath, void* realPath)
{
    return RealPath(loaderPath) == *static_cast<const std::string*>(realPath);
}

// The file name without its extension: "HcFilter" for ".../HcFilter.sys".
std::string ServiceName(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Searched in the file name alone, so a dot in a folder is not taken. Only the last one cuts:
    // a.b.sys gives a.b.
    size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}
}  // namespace

CRtRouterDriver::CRtRouterDriver(CSimRuntime& runtime) : m_runtime(runtime), m_record(runtime) {}

// The runtime must outlive this object, as unloading may run the driver's unload routine through
// it.
CRtRouterDriver::~CRtRouterDriver() { Unload(); }

void* CRtRouterDriver::RouterImageBase() { return __start_hc_router_image; }

uint32_t CRtRouterDriver::RouterImageSize()
{
    return static_cast<uint32_t>(__stop_hc_router_image - __start_hc_router_image);
}

bool CRtRouterDriver::Load(const std::string& path, std::string& error)
{
    // Must come before the new kernel state is set up, because closing an old image resets the
    // kernel.
    Unload();
    // RTLD_NOW makes a missing function fail here rather than in the middle of a driver call;
    // RTLD_LOCAL keeps the image's symbols from being bound by objects loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* reason = dlerror();
        error = "cannot load the image " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(handle, "DriverEntry"));
    std::string file = RealPath(path.c_str());
    ProcessImage image{nullptr, 0, std::string(), std::string()};
    if (entry == nullptr || !FindProcessImage(IsFile, &file, &image))
    {
        error = "the image " + path + " does not export DriverEntry";
        dlclose(handle);
        return false;
    }
    m_handle = handle;

    // The kernel as the image finds it: the router and the image among the loaded modules,
    // the image's service key with its path.
    size_t slash = image.path.rfind('/');
    // The second field is where the file name starts: for /a/HcFilter.sys the last slash is at 2,
    // so 3.
    Kernel::SetLoadedModules({
        {kRouterPath, kRouterNameOffset, RouterImageBase(), RouterImageSize()},
        {image.path, static_cast<USHORT>(slash == std::string::npos ? 0 : slash + 1), image.base,
         static_cast<ULONG>(image.size)},
    });
    std::string service = ServiceName(path);
    m_serviceKey = kServicesKey + Wide(service);
    Kernel::SetRegistryString(m_serviceKey, u"ImagePath", Wide(image.path));
    // Points into m_serviceKey without copying, so that string must stay unchanged while the
    // driver is loaded.
    RtlInitUnicodeString(&m_registryPath, m_serviceKey.c_str());

    // Cleared so that no routine pointers of an earlier image, now unloaded, remain.
    m_driver = DRIVER_OBJECT{};
    m_driver.Size = sizeof m_driver;
    m_driver.DriverStart = image.base;
    m_driver.DriverSize = static_cast<ULONG>(image.size);
    NTSTATUS status = m_runtime.Frame().Call("DriverEntry", STATUS_UNSUCCESSFUL,
                                             [&] { return entry(&m_driver, &m_registryPath); });
    // Any other status counts as failure, other success codes included. The unload routine is then
    // not run, as in Windows after a failed entry.
    if (status != STATUS_SUCCESS)
    {
        error = "DriverEntry of " + path + " failed: " + Hex(static_cast<uint32_t>(status));
        Close(false);
        return false;
    }

    // HcFilter.sys must have made \Device\HCFILTER; the driver is compared too, so another
    // driver's device of that name is not taken.
    std::u16string deviceName = u"\\Device\\" + Wide(Upper(service));
    for (const Kernel::DeviceRecord& device : Kernel::Devices())
        if (device.driver == &m_driver && device.name == deviceName)
            m_device = device.object;
    if (m_device == nullptr || m_driver.MajorFunction[IRP_MJ_CREATE] == nullptr)
    {
        error = "the driver of " + path + " made no device \\Device\\" + Upper(service);
        Close(true);
        return false;
    }
    status = Send(IRP_MJ_CREATE);
    if (status != STATUS_SUCCESS)
    {
        error = "the device of " + path + " does not open: " + Hex(static_cast<uint32_t>(status));
        Close(true);
        return false;
    }
    // Set only after a successful create, so Close sends cleanup and close just for a device that
    // was opened.
    m_opened = true;
    return true;
}

void CRtRouterDriver::Unload()
{
    if (m_handle != nullptr)
        Close(true);
}

// Needs a loaded handle. The order matters: cleanup precedes close, the unload routine runs while
// the image is still mapped, and the leak report comes after that routine has had its chance to
// free.
void CRtRouterDriver::Close(bool unload)
{
    if (m_opened)
    {
        Send(IRP_MJ_CLEANUP);
        Send(IRP_MJ_CLOSE);
    }
    m_opened = false;
    if (unload && m_driver.DriverUnload != nullptr)
        m_runtime.Frame().Run("DriverUnload", [&] { m_driver.DriverUnload(&m_driver); });
    m_device = nullptr;
    dlclose(m_handle);
    m_handle = nullptr;
    Kernel::PoolLedger().ReportAndForgetLeaks();
    Kernel::Reset();
}

NTSTATUS CRtRouterDriver::Send(UCHAR majorFunction)
{
    Kernel::CIrp irp(majorFunction, m_device);
    // The same file object goes with every request, so the driver sees one open file from create
    // to close.
    irp.FileObject(&m_file);
    PDRIVER_DISPATCH dispatch = m_driver.MajorFunction[majorFunction];
    if (dispatch == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    const size_t raises = m_runtime.Frame().RaiseCount();
    NTSTATUS status =
        m_runtime.Frame().Call("a dispatch routine", STATUS_UNSUCCESSFUL, [&] { return dispatch(m_device, irp.Get()); });
    // A request whose dispatch raised is the raise's to report.
    if (m_runtime.Frame().RaiseCount() == raises && irp.Completions() != 1)
        ReportFault("router driver: a request of major function " + std::to_string(majorFunction) +
                    " was not completed once");
    return status;
}

NTSTATUS CRtRouterDriver::Control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                                  uint32_t outputLength, KPROCESSOR_MODE requestor)
{
    if (m_device == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    Kernel::CIrp irp = Kernel::CIrp::DeviceControl(code, const_cast<void*>(input), inputLength,
                                                   outputLength != 0 ? output : nullptr, outputLength, requestor);
    irp.Stack()->DeviceObject = m_device;
    irp.FileObject(&m_file);
    const size_t raises = m_runtime.Frame().RaiseCount();
    NTSTATUS status = m_runtime.Frame().Call("a device control", STATUS_UNSUCCESSFUL, [&] {
        return m_driver.MajorFunction[IRP_MJ_DEVICE_CONTROL](m_device, irp.Get());
    });
    if (m_runtime.Frame().RaiseCount() == raises && irp.Completions() != 1)
        ReportFault("router driver: control request " + Hex(code) + " was not completed once");
    return status;
}

NTSTATUS CRtRouterDriver::Connect()
{
    OvmRouterCallbacks* record = m_record.Record();
    // The input is the record's address, not a copy of the record. The answer starts at 0xFFFF, so
    // a success that writes nothing is reported as well.
    uint16_t answer = 0xFFFF;
    NTSTATUS status = Control(kConnect, &record, sizeof record, &answer, sizeof answer);
    if (status == STATUS_SUCCESS && answer != 0)
        ReportFault("router driver: connect answered " + std::to_string(answer) + ", 0 expected");
    return status;
}

NTSTATUS CRtRouterDriver::BindOsServices(uint32_t* status)
{
    OvmAddr address{m_record.Record()->netId, kRoutingPort};
    uint32_t answer = 0;
    // The request's own status is returned; the driver's answer goes out separately, and only on
    // success.
    NTSTATUS result = Control(kBindOsServices, &address, sizeof address, &answer, sizeof answer);
    if (result == STATUS_SUCCESS && status != nullptr)
        *status = answer;
    return result;
}

NTSTATUS CRtRouterDriver::UnbindOsServices(uint32_t* result)
{
    uint32_t answer = 0;
    NTSTATUS status = Control(kUnbindOsServices, nullptr, 0, &answer, sizeof answer);
    if (status == STATUS_SUCCESS && result != nullptr)
        *result = answer;
    return status;
}

NTSTATUS CRtRouterDriver::Disconnect() { return Control(kDisconnect, nullptr, 0, nullptr, 0); }

NTSTATUS CRtRouterDriver::GetVersion(uint32_t* version)
{
    uint32_t argument = 0;
    uint32_t answer = 0;
    NTSTATUS status = Control(kGetVersion, &argument, sizeof argument, &answer, sizeof answer);
    if (status == STATUS_SUCCESS && version != nullptr)
        *version = answer;
    return status;
}

}  // namespace HcPlatform
