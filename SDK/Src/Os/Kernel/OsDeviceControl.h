// The device-control link to the runtime's router driver: six control codes that connect the
// module object to the runtime, bind and unbind the OS layer, disconnect and ask the version.
// Only kernel-mode requestors are served; the router's call record is checked against the
// router's image and used from a copy.
#pragma once

#include <cstdint>
#include <cstring>

#include <ntddk.h>
#include "HcBase.h"
#include "HcInterfaces.h"
#include "OsDriver.h"
#include "OsMem.h"

constexpr uint32_t IoctlConnect = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x881, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr uint32_t IoctlBindOsServices = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x883, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr uint32_t IoctlDisconnect = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x889, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr uint32_t IoctlUnbindOsServices = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x890, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr uint32_t IoctlReserved = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x895, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr uint32_t IoctlGetVersion = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x8A5, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
static_assert(IoctlConnect == 0x222206 && IoctlBindOsServices == 0x22220E && IoctlDisconnect == 0x222226 &&
                  IoctlUnbindOsServices == 0x222242 && IoctlReserved == 0x222256 && IoctlGetVersion == 0x222296,
              "control codes of the router driver");

// The router driver's image, inside which every callback of its call record lies.
constexpr const char* OS_ROUTER_IMAGE_NAME = "HcRouter.sys";

// The record's address and its last word must be valid; then the record is copied and the copy
// checked: the router's image is loaded, each callback is null or inside that image, the
// service query is not null, the context is valid and its first word is null or inside the
// image. Only an accepted record leaves a copy.
bool IsRouterCallRecordValid(const OvmRouterCallbacks* record, OvmRouterCallbacks* copy);

// The outcome of the checks every control code makes before it reaches the module object.
enum class OsIoctlStep
{
    Refuse,  // answer the status
    Connect,
    Bind,
    BindWithPort,
    Disconnect,
    Unbind,
    Reserved,
    Version,
};

struct OsIoctlDecision
{
    OsIoctlStep step;
    NTSTATUS status;
    OvmRouterCallbacks record;  // the checked copy, for a connect
};

// The request's checks, in the order the codes make them.
OsIoctlDecision OsDecideIoctl(const DriverIoctlRequest& request, bool hasModule, uint32_t connected);

// A u16 or u32 into the output (which may lie at any alignment).
void OsWriteOutput16(const DriverIoctlRequest& request, uint16_t value);
void OsWriteOutput32(const DriverIoctlRequest& request, uint32_t value);
uint32_t OsReadOutput32(const DriverIoctlRequest& request);
uint16_t OsReadInput16(const DriverIoctlRequest& request, uint32_t offset);
uint32_t OsReadInput32(const DriverIoctlRequest& request);

// The driver object with the device-control link to the router driver. TModule is the module
// object: AttachToRuntime, DetachFromRuntime, BindOsServices, UnbindOsServices,
// SetRoutingPort, GetVersion and its deleting destructor.
template <class TModule>
class CHcModuleDriver : public CHcDriverBase
{
public:
    void DeletingDestructor(uint32_t flags) override { OsDeleteObject(this, flags); }

    // Connect and disconnect come one at a time: the flag is not guarded.
    NTSTATUS IrpDeviceControl(DriverIoctlRequest& request) override
    {
        OsIoctlDecision decision = OsDecideIoctl(request, m_pModule != nullptr, m_nConnected);
        switch (decision.step)
        {
        case OsIoctlStep::Refuse:
            return decision.status;
        case OsIoctlStep::Connect:
            m_routerRecord = decision.record;
            m_pModule->AttachToRuntime(&m_routerRecord, 0, 0);
            m_nConnected = 1;
            if (request.outputLength == sizeof(uint16_t))
                OsWriteOutput16(request, 0);
            return STATUS_SUCCESS;
        case OsIoctlStep::BindWithPort:
            m_pModule->SetRoutingPort(OsReadInput16(request, offsetof(OvmAddr, port)));
            return Bind(request);
        case OsIoctlStep::Bind:
            return Bind(request);
        case OsIoctlStep::Disconnect:
            m_pModule->DetachFromRuntime();
            m_nConnected = 0;
            std::memset(&m_routerRecord, 0, sizeof m_routerRecord);
            return STATUS_SUCCESS;
        case OsIoctlStep::Unbind:
            OsWriteOutput32(request, static_cast<uint32_t>(m_pModule->UnbindOsServices()));
            return STATUS_SUCCESS;
        case OsIoctlStep::Reserved:
            if (request.outputLength == sizeof(uint32_t))
                OsWriteOutput32(request, 0);
            return STATUS_SUCCESS;
        case OsIoctlStep::Version:
        {
            uint32_t version = OsReadOutput32(request);
            m_pModule->GetVersion(OsReadInput32(request), &version);
            OsWriteOutput32(request, version);
            return STATUS_SUCCESS;
        }
        }
        return STATUS_UNSUCCESSFUL;
    }

    NTSTATUS IrpShutdown(PIRP) override { return STATUS_SUCCESS; }

    TModule* Module() const { return m_pModule; }
    // The router's record as the module object uses it while connected.
    const OvmRouterCallbacks& RouterRecord() const { return m_routerRecord; }

protected:
    CHcModuleDriver() = default;
    ~CHcModuleDriver() = default;
    template <class T>
    friend void OsDeleteObject(T* object, uint32_t flags);

    TModule* m_pModule = nullptr;
    OvmRouterCallbacks m_routerRecord{};

private:
    NTSTATUS Bind(DriverIoctlRequest& request)
    {
        uint32_t status = OsReadOutput32(request);
        m_pModule->BindOsServices(reinterpret_cast<uintptr_t>(request.input), &status, 0);
        OsWriteOutput32(request, status);
        return STATUS_SUCCESS;
    }
};
