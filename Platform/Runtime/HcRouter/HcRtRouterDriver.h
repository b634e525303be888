// The runtime's router driver, HcRouter.sys, as it stands beside a kernel image of the module:
// it loads the image into the kernel stand-in, runs its entry, opens its device and drives the
// module object with the six device-control codes and its call record, then unloads the image
// and holds the kernel to having nothing left behind.
//
// The router's own image is the section hc_router_image of the program: the callbacks of its
// call record lie there, so that the driver's checks of the record find them inside
// "HcRouter.sys".
#pragma once

#include <cstdint>
#include <string>

#include <ntddk.h>
#include "HcInterfaces.h"
#include "HcRtRouterRecord.h"
#include "HcSimRuntime.h"

namespace HcPlatform
{

class CRtRouterDriver
{
public:
    // The device-control codes, as the router sends them.
    static constexpr uint32_t kConnect = 0x222206;
    static constexpr uint32_t kBindOsServices = 0x22220E;
    static constexpr uint32_t kDisconnect = 0x222226;
    static constexpr uint32_t kUnbindOsServices = 0x222242;
    static constexpr uint32_t kReserved = 0x222256;
    static constexpr uint32_t kGetVersion = 0x222296;
    // The port handed over with a bind.
    static constexpr uint16_t kRoutingPort = 0x0200;

    explicit CRtRouterDriver(CSimRuntime& runtime);
    // Unloads a loaded image.
    ~CRtRouterDriver();
    CRtRouterDriver(const CRtRouterDriver&) = delete;
    CRtRouterDriver& operator=(const CRtRouterDriver&) = delete;

    // The image goes into the loaded-module list and its service key, with its ImagePath, into
    // the registry; its entry runs with that key; the device named after the image's driver
    // name is opened. On failure nothing stays loaded and the message says what failed.
    bool Load(const std::string& path, std::string& error);
    // Closes the device, runs the unload routine and unloads the image. Whatever the image
    // left in the kernel (devices, links, handles, pool blocks) is reported as a fault, and
    // the kernel is put back into its start state. Safe to call twice.
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }

    // The router's requests; each answers the request's status. Outputs are written only on
    // success.
    NTSTATUS Connect();
    NTSTATUS BindOsServices(uint32_t* status);
    NTSTATUS UnbindOsServices(uint32_t* result);
    NTSTATUS Disconnect();
    NTSTATUS GetVersion(uint32_t* version);
    // Any request, from a requestor of either mode; the request must be completed once.
    NTSTATUS Control(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                     KPROCESSOR_MODE requestor = KernelMode);

    // The call record handed over with a connect; it stays the router's.
    OvmRouterCallbacks& CallRecord() { return *m_record.Record(); }
    CRtRouterRecord& RecordStandIn() { return m_record; }
    DRIVER_OBJECT& DriverObject() { return m_driver; }
    PDEVICE_OBJECT Device() const { return m_device; }
    void* ImageBase() const { return m_driver.DriverStart; }
    uint32_t ImageSize() const { return m_driver.DriverSize; }
    // The router's own image.
    static void* RouterImageBase();
    static uint32_t RouterImageSize();

private:
    NTSTATUS Send(UCHAR majorFunction);
    void Close(bool unload);

    CSimRuntime& m_runtime;
    void* m_handle = nullptr;
    DRIVER_OBJECT m_driver{};
    std::u16string m_serviceKey;
    UNICODE_STRING m_registryPath{};
    PDEVICE_OBJECT m_device = nullptr;
    FILE_OBJECT m_file{};
    bool m_opened = false;
    CRtRouterRecord m_record;
};

}  // namespace HcPlatform
