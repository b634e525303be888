// The control interfaces through which a user-mode host drives the module object: attach,
// detach, bind, unbind, and the version. Unlike the object model's interfaces they begin in
// the COM order: QueryInterface, AddRef, Release.
#pragma once

#include <cstdint>

#include "HcInterfaces.h"
#include "HcModuleBase.h"

constexpr HcGuid IID_IHcCtrl = {0xDD2974A6, 0xA124, 0x4507, {0x85, 0x90, 0x8B, 0x2B, 0x50, 0x24, 0x8E, 0x63}};
constexpr HcGuid IID_IHcCtrlVersion = {0xDD2973A6, 0xA124, 0x4507, {0x85, 0x90, 0x8B, 0x2B, 0x50, 0x24, 0x8E, 0x63}};

// The reserved operations take arguments that no build reads.
struct IHcCtrl
{
    virtual HRESULT QueryInterface(const HcGuid& iid, void** object) = 0;                    // 0
    virtual uint32_t AddRef() = 0;                                                           // 1
    virtual uint32_t Release() = 0;                                                          // 2
    virtual HRESULT AttachToRuntime(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b) = 0;  // 3
    virtual HRESULT DetachFromRuntime() = 0;                                                 // 4
    // 1 when the module could not bind the OS services, else 0.
    virtual HRESULT BindOsServices(uintptr_t argument) = 0;                                  // 5
    virtual HRESULT UnbindOsServices() = 0;                                                  // 6
    virtual HRESULT Reserved1() = 0;                                                         // 7
    virtual HRESULT Reserved2(uintptr_t a) = 0;                                              // 8
    virtual HRESULT Reserved3(uintptr_t a, uintptr_t b) = 0;                                 // 9
};

struct IHcCtrlVersion
{
    virtual HRESULT QueryInterface(const HcGuid& iid, void** object) = 0;   // 0
    virtual uint32_t AddRef() = 0;                                          // 1
    virtual uint32_t Release() = 0;                                         // 2
    // Writes the module's version word through the second argument.
    virtual HRESULT GetVersion(uint32_t argument, uint32_t* version) = 0;   // 3
};

// Exports of a user-mode image, as a host looks them up by name.
typedef int (*HcDllMainFunction)(void* instance, uint32_t reason, void* reserved);
typedef HRESULT (*HcDllGetHcCtrlFunction)(void** control);

constexpr uint32_t HC_DLL_PROCESS_DETACH = 0;
constexpr uint32_t HC_DLL_PROCESS_ATTACH = 1;

// The tables of a user-mode host's control object, which contains the module object. Owner
// derives from them and from the module; every table forwards its three COM operations to the
// one object and its one count (Owner's InternalQueryInterface, InternalAddRef and
// InternalRelease) and its control operations to the module. Owner passes the attach on in
// its AttachFromHost(record, a, b), the hosts differing in that.
template <class Owner, class Interface>
struct CHcCtrlComTable : Interface
{
    HRESULT QueryInterface(const HcGuid& iid, void** object) final { return Ctrl().InternalQueryInterface(iid, object); }
    uint32_t AddRef() final { return Ctrl().InternalAddRef(); }
    uint32_t Release() final { return Ctrl().InternalRelease(); }

protected:
    Owner& Ctrl() { return static_cast<Owner&>(*this); }
    CHcModuleBase& Module() { return Ctrl(); }
};

template <class Owner>
struct CHcCtrlTable : CHcCtrlComTable<Owner, IHcCtrl>
{
    // Failures of attach, detach and unbind do not reach the host.
    HRESULT AttachToRuntime(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b) final
    {
        this->Ctrl().AttachFromHost(record, a, b);
        return S_OK;
    }
    HRESULT DetachFromRuntime() final
    {
        this->Module().DetachFromRuntime();
        return S_OK;
    }
    // The host learns of missing OS services only here.
    HRESULT BindOsServices(uintptr_t argument) final
    {
        uint32_t status = 0;
        this->Module().BindOsServices(argument, &status, 0);
        return status != 0 ? 1 : 0;
    }
    HRESULT UnbindOsServices() final
    {
        this->Module().UnbindOsServices();
        return S_OK;
    }
    HRESULT Reserved1() final { return S_OK; }
    HRESULT Reserved2(uintptr_t) final { return S_OK; }
    HRESULT Reserved3(uintptr_t, uintptr_t) final { return E_NOTIMPL; }
};

template <class Owner>
struct CHcCtrlVersionTable : CHcCtrlComTable<Owner, IHcCtrlVersion>
{
    HRESULT GetVersion(uint32_t argument, uint32_t* version) final
    {
        if (version == nullptr)
            return E_POINTER;
        this->Module().GetVersion(argument, version);
        return S_OK;
    }
};
