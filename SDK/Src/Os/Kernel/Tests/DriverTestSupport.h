// Shared by the driver frame's tests: a module object that records what the router's requests
// reach, the test image's driver object around it, and a loaded driver to send requests to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "OsDeviceControl.h"
#include "OsDriver.h"

namespace DriverTest
{

// Stands in for the module object: logs each operation, answers as an attached or unattached
// module would.
class CModuleDouble
{
public:
    CModuleDouble();

    void AttachToRuntime(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b);
    void DetachFromRuntime();
    void BindOsServices(uintptr_t input, uint32_t* status, uintptr_t b);
    HRESULT UnbindOsServices();
    void SetRoutingPort(uint32_t port);
    void GetVersion(uint32_t argument, uint32_t* version);
    void DeletingDestructor(uint32_t flags);

    // The calls of every module object, in order ("attach", "port 0x1234", "bind", ...).
    static std::vector<std::string> calls;
    // The record the last attach received and the service query it held then.
    static OvmRouterCallbacks* lastRecord;
    static void* lastServiceQuery;
    static uintptr_t lastBindInput;
    // The number of I/O-manager calls made when the module object was deleted.
    static size_t ioCallsAtDelete;
    // The next driver object finds no memory for its module object.
    static bool withholdMemory;

private:
    ~CModuleDouble() = default;

    bool m_attached = false;
};

class CTestDriver final : public CHcModuleDriver<CModuleDouble>
{
public:
    CTestDriver() = default;
    void DeletingDestructor(uint32_t flags) override { OsDeleteObject(this, flags); }
    ~CTestDriver() = default;
    NTSTATUS OnDriverInit(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) override;
    void OnDriverExit() override;
};

// The router driver's image as the tests place it: callbacks and context words point into it.
extern uint8_t RouterImage[4096];
// The driver's own image, as its driver object gives it.
extern uint8_t OwnImage[512];
void ListRouterImage();

// A call record whose every word lies inside the router's image; the context points at a
// zero word.
struct CRouterRecord
{
    CRouterRecord();
    OvmRouterCallbacks record{};
    uint64_t contextWord = 0;
    // The connect request's input: the record's address.
    OvmRouterCallbacks* address = &record;
};

// A driver loaded through DriverEntry with a registry path, unloaded at the end.
class CLoadedDriver
{
public:
    explicit CLoadedDriver(const char16_t* registryPath = u"\\REGISTRY\\MACHINE\\SYSTEM\\Services\\HcFilter");
    ~CLoadedDriver();
    CLoadedDriver(const CLoadedDriver&) = delete;
    CLoadedDriver& operator=(const CLoadedDriver&) = delete;

    NTSTATUS EntryStatus() const { return m_entry; }
    DRIVER_OBJECT& Object() { return m_driver; }
    PDEVICE_OBJECT Device() { return m_driver.DeviceObject; }
    CTestDriver* Driver() { return static_cast<CTestDriver*>(DriverInstance); }
    void Unload();

    // Sends the request through the driver's major-function table.
    NTSTATUS Send(HcPlatform::Kernel::CIrp& irp);
    NTSTATUS Control(uint32_t code, void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                     KPROCESSOR_MODE requestor = KernelMode);
    NTSTATUS Connect(CRouterRecord& router);

private:
    DRIVER_OBJECT m_driver{};
    UNICODE_STRING m_path{};
    NTSTATUS m_entry;
    bool m_loaded = false;
};

}  // namespace DriverTest
