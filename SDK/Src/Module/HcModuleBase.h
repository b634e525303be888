// The module object's reusable base: the runtime's entry into the module. It registers the
// class providers and the module information with the runtime's object broker on attach,
// binds the runtime allocator on the image's first attach, binds the runtime's OS services,
// and passes a few router and OS-service operations through for the device-protocol
// framework. The host owns the object: its reference count never deletes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "HcInterfaces.h"
#include "HcModuleInfo.h"

// Version word answered by GetVersion.
constexpr uint32_t HC_MODULE_SDK_VERSION = 0x00060103u;

class CHcModuleBase;

// Image-wide values. CurrentModuleObject is the first live module object; it publishes its
// services in DriverServices, through which the device-protocol framework takes memory and time
// (a driver-wide device server replaces them while it exists). ModuleAttachCount counts
// attaches not yet detached (plain increments: attach and detach come from one thread at a
// time).
extern CHcModuleBase* CurrentModuleObject;
extern INrpDriverServices* DriverServices;
extern uint32_t ModuleAttachCount;
// Module objects alive in the image.
uint32_t HcLiveModuleObjectCount();
// RuntimeAllocator (and RuntimeAllocator2) from the router's memory services, as the first
// attach of the image binds them.
void HcBindRuntimeAllocator(IOvmRouter* router);

// The image's exception support, bound to the broker on attach and released on detach. The
// hosts built here have nothing to bind: the hook (null: none) only sees the calls.
extern void (*HcExceptionSupportHook)(IHcObjectBroker* broker, bool bind);

// Folds a static object's name into its 16-byte id: byte j mod 16 XOR character j; the name
// "MAIN" leaves the id as it is.
void HcFoldStaticObjectId(HcGuid& id, const char* name);

// The two creation interfaces have one operation name for two behaviours; these parts give
// each its own name in the object.
struct CHcClassProviderPart : IHcClassProvider
{
    HRESULT CreateInstance(const HcGuid* classId, const HcGuid* iid, void** object) final
    {
        return ProvideInstance(classId, iid, object);
    }
    virtual HRESULT ProvideInstance(const HcGuid* classId, const HcGuid* iid, void** object) = 0;
};

struct CHcInstanceCreatorPart : IHcInstanceCreator
{
    HRESULT CreateInstance(const HcGuid* classId, const HcGuid* iid, void** object) final
    {
        return CreateBoundInstance(classId, iid, object);
    }
    virtual HRESULT CreateBoundInstance(const HcGuid* classId, const HcGuid* iid, void** object) = 0;
};

// Operations of ModuleClassFactory and StaticObjectFactory.
constexpr uint32_t HC_FACTORY_CLASS_BY_INDEX = 0;
constexpr uint32_t HC_FACTORY_CREATE = 1;
constexpr uint32_t HC_FACTORY_CLASS_NAME = 2;
constexpr uint32_t HC_FACTORY_OWN_CLASS = 3;

class CHcModuleBase : public CHcClassProviderPart,
                      public CHcInstanceCreatorPart,
                      public IHcStaticObjectProvider,
                      public IHcModuleUse,
                      public INrpDriverServices
{
public:
    CHcModuleBase(const CHcModuleBase&) = delete;
    CHcModuleBase& operator=(const CHcModuleBase&) = delete;

    // IHcUnknown of all four interfaces: one count, which never deletes the object.
    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;

    // IHcClassProvider
    HRESULT ProvideInstance(const HcGuid* classId, const HcGuid* iid, void** object) override;
    HRESULT GetNextClassId(uint32_t* index, HcGuid* classId) override;
    HRESULT GetClassName(const HcGuid* classId, const char** name) override;
    // IHcInstanceCreator: only while the runtime allocator is bound.
    HRESULT CreateBoundInstance(const HcGuid* classId, const HcGuid* iid, void** object) override;
    // IHcStaticObjectProvider
    HRESULT CreateStaticObject(const HcGuid* id, uintptr_t a, uintptr_t b, uintptr_t c) override;
    HRESULT StaticObjectReserved() override;
    HRESULT IsOwnStaticObject(const HcGuid* id, uintptr_t a) override;
    // IHcModuleUse
    HRESULT OnFirstUse(uintptr_t a, uintptr_t b, uintptr_t c) override;
    HRESULT OnLastUse(uintptr_t a, uintptr_t b, uintptr_t c) override;
    // INrpDriverServices: the module's first seven operations below, in their order.
    void* ServiceAlloc(uint32_t size) override;
    uintptr_t ServicePassA(uintptr_t argument) override;
    void ServiceFree(void* block) override;
    uintptr_t ServicePassB(uintptr_t argument) override;
    uintptr_t ServicePassC(uintptr_t a, uintptr_t b, uintptr_t c) override;
    uint32_t ServicesAvailable() override;
    uint64_t QueryTime() override;

    // The module object's own operations, in table order.
    // Router pass-throughs (positions of the router's table counted from AddRef as 0:
    // message allocation 8, message free 9, then 15, 18 and 10); without a router null,
    // nothing or 0.
    virtual void* AllocMemory(uintptr_t a, uintptr_t b, uintptr_t c);
    virtual HRESULT RouterPass15(uintptr_t a, uintptr_t b, uintptr_t c);
    virtual void FreeMemory(uintptr_t a, uintptr_t b, uintptr_t c);
    virtual HRESULT RouterPass18(uintptr_t a, uintptr_t b, uintptr_t c);
    virtual HRESULT RouterPass10(uintptr_t a, uintptr_t b, uintptr_t c);
    // 1 while no OS services are held.
    virtual uint32_t GetOsFlag(uintptr_t a, uintptr_t b);
    // 100-ns units since 1601: the OS services' time while held, else the OS layer's.
    virtual uint64_t GetSystemTime(uintptr_t a, uintptr_t b);
    // Destroys the object; bit 0 of the flags also frees it with HcMemFree.
    virtual void DeletingDestructor(uint32_t flags);
    // Writes HC_MODULE_SDK_VERSION; the first argument is not used.
    virtual void GetVersion(uint32_t argument, uint32_t* version);
    // Neither answers: the host learns nothing of a failed attach.
    virtual void AttachToRuntime(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b);
    virtual void DetachFromRuntime();
    // Status 0 when the OS services are bound, 2 when they are not available.
    virtual void BindOsServices(uintptr_t a, uint32_t* status, uintptr_t b);
    virtual HRESULT UnbindOsServices();
    virtual void SetRoutingPort(uint32_t port);
    virtual void OnOsServicesBound();
    virtual void OnOsServicesUnbinding();
    // op, index, class id, interface id, out interface, out class name.
    virtual HRESULT ModuleClassFactory(uint32_t operation, uint32_t index, HcGuid* classId, const HcGuid* iid,
                                       void** object, const char** name);
    // op, index, id, further values by operation, out pointer.
    virtual HRESULT StaticObjectFactory(uint32_t operation, uint32_t index, HcGuid* id, uintptr_t a, uintptr_t b,
                                        uintptr_t c, void* out);
    virtual bool GetNextStaticObject(uint32_t* index, HcGuid* id, const char** name);
    virtual void* GetUseNotificationData(uintptr_t a, uintptr_t b, uintptr_t c);

    CHcModuleInfo& ModuleInfo() { return m_info; }
    uint32_t RefCount() const { return m_nRefCount.load(); }
    bool IsAttached() const { return m_pBroker != nullptr; }
    bool IsOsBound() const { return m_bOsServicesBound != 0; }
    uint32_t RoutingPort() const { return m_nRoutingPort; }

protected:
    CHcModuleBase();
    ~CHcModuleBase();

    std::atomic<uint32_t> m_nRefCount{0};
    IHcObjectBroker* m_pBroker = nullptr;
    IOvmRouter* m_pRouter = nullptr;
    uint32_t m_nRouterOid = 0;
    IHcOsServices* m_pOsServices = nullptr;
    uint32_t m_nOsServicesOid = HC_OID_OS_SERVICES;
    uint32_t m_nRoutingPort = 0;
    CHcModuleInfo m_info;
    uint32_t m_bOsServicesBound = 0;
    // Attaches of this object that were counted in ModuleAttachCount and not yet detached.
    uint32_t m_nCountedAttaches = 0;

private:
    void RegisterClassProviders();
    void UnregisterClassProviders();
    void RegisterStaticObjects();
    void UnregisterStaticObjects();
    void WarnStaticOverflow(const char* format);
};
