/*
 * Ties a module to the host runtime: an attach follows the router's call record to the object
 * broker and from there to the router, then announces the module's classes, static objects and
 * image information. Later, memory calls go through the router and time calls through the OS
 * services. The class and static-object factories supply the lists that registration and
 * unregistration both walk. Counts shared by the module objects decide which object is current and
 * when the runtime allocators are bound or cleared. OS services are bound separately, once an
 * attach has supplied the broker.
 */
#include "HcModuleBase.h"

#include <cstring>

#include "HcStaticList.h"

CHcModuleBase* CurrentModuleObject = nullptr;
INrpDriverServices* DriverServices = nullptr;
// Sums the counted attaches of the module objects; only the steps 0 to 1 and 1 to 0 touch the
// runtime allocators.
uint32_t ModuleAttachCount = 0;
// Stays null unless something installs a function; attach and detach then skip the call.
void (*HcExceptionSupportHook)(IHcObjectBroker* broker, bool bind) = nullptr;

namespace
{
uint32_t LiveModuleObjects = 0;

const char* const kStartupOverflowText =
    "Too many static objects detected on startup. Max Number of static objects exceeded by %i item(s). This may "
    "result in a memory leak.";
const char* const kShutdownOverflowText =
    "Too many static objects detected on shutdown. Max Number of static objects exceeded by %i item(s). This may "
    "result in a memory leak.";

void ExceptionSupport(IHcObjectBroker* broker, bool bind)
{
    if (HcExceptionSupportHook != nullptr)
        HcExceptionSupportHook(broker, bind);
}
}  // namespace

uint32_t HcLiveModuleObjectCount() { return LiveModuleObjects; }

// XORs the name into the id, so objects that share a class id but differ in name get separate
// registry keys. For "AB", byte 0 is XORed with 0x41 and byte 1 with 0x42; a 17th character wraps
// round to byte 0. Folding the same name twice restores the id, so fold once per fresh id.
void HcFoldStaticObjectId(HcGuid& id, const char* name)
{
    // An unnamed object and one named "MAIN" keep the plain id.
    if (name == nullptr || std::strcmp(name, "MAIN") == 0)
        return;
    uint8_t bytes[16];
    std::memcpy(bytes, &id, sizeof bytes);
    for (size_t j = 0; name[j] != '\0'; ++j)
        bytes[j % 16] ^= static_cast<uint8_t>(name[j]);
    std::memcpy(&id, bytes, sizeof bytes);
}

CHcModuleBase::CHcModuleBase()
{
    // The first live object stays current while others come and go; the pointer never
    // outlives the object it names.
    ++LiveModuleObjects;
    if (CurrentModuleObject == nullptr)
    {
        CurrentModuleObject = this;
        DriverServices = this;
    }
}

// Drops references only: nothing is unregistered and ModuleAttachCount is not lowered, so
// DetachFromRuntime and UnbindOsServices have to run before this.
CHcModuleBase::~CHcModuleBase()
{
    --LiveModuleObjects;
    // No other live object takes over here; the next one constructed becomes current.
    if (CurrentModuleObject == this)
    {
        CurrentModuleObject = nullptr;
        DriverServices = nullptr;
    }
    HcReleaseAndClear(m_pBroker);
    HcReleaseAndClear(m_pRouter);
    HcReleaseAndClear(m_pOsServices);
}

uint32_t CHcModuleBase::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

// Reaching zero destroys nothing; the object's life ends through DeletingDestructor, whatever the
// count says.
uint32_t CHcModuleBase::Release() { return m_nRefCount.fetch_sub(1) - 1; }

HRESULT CHcModuleBase::QueryInterface(const HcGuid& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    IHcUnknown* answer = nullptr;
    // IHcUnknown is a base of several tables here, so one of them has to be picked; using the
    // class provider each time gives callers one stable identity pointer.
    if (iid == IID_IHcUnknown || iid == IID_IHcClassProvider)
        answer = static_cast<IHcClassProvider*>(this);
    else if (iid == IID_IHcInstanceCreator)
        answer = static_cast<IHcInstanceCreator*>(this);
    else if (iid == IID_IHcStaticObjectProvider)
        answer = static_cast<IHcStaticObjectProvider*>(this);
    else if (iid == IID_IHcModuleUse)
        answer = static_cast<IHcModuleUse*>(this);
    else if (iid == IID_IHcModuleVersion)
        answer = static_cast<IHcModuleVersion*>(&m_info);
    *object = answer;
    if (answer == nullptr)
        return HC_E_NRP_QUERY_INTERFACE;
    // The reference is taken through the table handed out, so for IHcModuleVersion it is m_info
    // that counts it and not this object.
    answer->AddRef();
    return S_OK;
}

HRESULT CHcModuleBase::ProvideInstance(const HcGuid* classId, const HcGuid* iid, void** object)
{
    return ModuleClassFactory(HC_FACTORY_CREATE, 0, const_cast<HcGuid*>(classId), iid, object, nullptr);
}

HRESULT CHcModuleBase::GetNextClassId(uint32_t* index, HcGuid* classId)
{
    if (index == nullptr)
        return E_POINTER;
    HRESULT result = ModuleClassFactory(HC_FACTORY_CLASS_BY_INDEX, *index, classId, nullptr, nullptr, nullptr);
    // The index moves on success only, so a caller starts at 0 and repeats until the answer is not
    // S_OK. With two classes it goes 0, 1, 2, and the third call ends the walk with the index
    // still 2.
    if (result == S_OK)
        ++*index;
    return result;
}

HRESULT CHcModuleBase::GetClassName(const HcGuid* classId, const char** name)
{
    return ModuleClassFactory(HC_FACTORY_CLASS_NAME, 0, const_cast<HcGuid*>(classId), nullptr, nullptr, name);
}

HRESULT CHcModuleBase::CreateBoundInstance(const HcGuid* classId, const HcGuid* iid, void** object)
{
    // Refuses to create anything until an attach has bound the runtime allocator, and again after
    // the last detach has cleared it.
    if (RuntimeAllocator == nullptr)
        return HC_E_NRP_OUT_OF_MEMORY;
    HcGuid* id = const_cast<HcGuid*>(classId);
    // Asks first whether the class belongs to this module; a failure is returned as it is and the
    // create operation is not tried.
    HRESULT result = ModuleClassFactory(HC_FACTORY_OWN_CLASS, 0, id, nullptr, nullptr, nullptr);
    if (HcFailed(result))
        return result;
    return ModuleClassFactory(HC_FACTORY_CREATE, 0, id, iid, object, nullptr);
}

HRESULT CHcModuleBase::CreateStaticObject(const HcGuid* id, uintptr_t a, uintptr_t b, uintptr_t c)
{
    return StaticObjectFactory(1, 0, const_cast<HcGuid*>(id), a, b, c, nullptr);
}

HRESULT CHcModuleBase::StaticObjectReserved() { return S_OK; }

HRESULT CHcModuleBase::IsOwnStaticObject(const HcGuid* id, uintptr_t a)
{
    // The argument carries an out pointer as an integer; the base factory answers E_POINTER when
    // it is zero.
    return StaticObjectFactory(3, 0, const_cast<HcGuid*>(id), 0, 0, 0, reinterpret_cast<void*>(a));
}

HRESULT CHcModuleBase::OnFirstUse(uintptr_t a, uintptr_t b, uintptr_t c)
{
    GetUseNotificationData(a, b, c);
    return S_FALSE;
}

HRESULT CHcModuleBase::OnLastUse(uintptr_t a, uintptr_t b, uintptr_t c)
{
    GetUseNotificationData(a, b, c);
    return S_FALSE;
}

namespace
{
// A pass-through's result code as the services interface's word.
uintptr_t ResultWord(HRESULT result) { return static_cast<uint32_t>(result); }
}  // namespace

void* CHcModuleBase::ServiceAlloc(uint32_t size) { return AllocMemory(size, 0, 0); }
uintptr_t CHcModuleBase::ServicePassA(uintptr_t argument) { return ResultWord(RouterPass15(argument, 0, 0)); }
void CHcModuleBase::ServiceFree(void* block) { FreeMemory(reinterpret_cast<uintptr_t>(block), 0, 0); }
// The letters do not line up with the router's: this call ends in RouterPassC (slot 18), and
// ServicePassC ends in RouterPassB (slot 10).
uintptr_t CHcModuleBase::ServicePassB(uintptr_t argument) { return ResultWord(RouterPass18(argument, 0, 0)); }
uintptr_t CHcModuleBase::ServicePassC(uintptr_t a, uintptr_t b, uintptr_t c) { return ResultWord(RouterPass10(a, b, c)); }
uint32_t CHcModuleBase::ServicesAvailable() { return GetOsFlag(0, 0); }
uint64_t CHcModuleBase::QueryTime() { return GetSystemTime(0, 0); }

void* CHcModuleBase::AllocMemory(uintptr_t a, uintptr_t b, uintptr_t c)
{
    // Memory comes from the router, so the answer is null before an attach and after a detach.
    return m_pRouter != nullptr ? m_pRouter->AllocateMessage(a, b, c) : nullptr;
}

HRESULT CHcModuleBase::RouterPass15(uintptr_t a, uintptr_t b, uintptr_t c)
{
    return m_pRouter != nullptr ? m_pRouter->RouterPassA(a, b, c) : S_OK;
}

void CHcModuleBase::FreeMemory(uintptr_t a, uintptr_t b, uintptr_t c)
{
    // Without a router the call has no effect, so blocks from AllocMemory must be given back
    // before the detach releases it.
    if (m_pRouter != nullptr)
        m_pRouter->ReleaseMessage(a, b, c);
}

HRESULT CHcModuleBase::RouterPass18(uintptr_t a, uintptr_t b, uintptr_t c)
{
    return m_pRouter != nullptr ? m_pRouter->RouterPassC(a, b, c) : S_OK;
}

HRESULT CHcModuleBase::RouterPass10(uintptr_t a, uintptr_t b, uintptr_t c)
{
    return m_pRouter != nullptr ? m_pRouter->RouterPassB(a, b, c) : S_OK;
}

uint32_t CHcModuleBase::GetOsFlag(uintptr_t a, uintptr_t b)
{
    if (m_pOsServices == nullptr)
        return 1;
    uint32_t word = 1;
    // The result code is not looked at: the preset 1 stands unless the service writes the word,
    // which matches the answer given with no services held.
    m_pOsServices->GetOsFlag(&word, a, b);
    return word;
}

uint64_t CHcModuleBase::GetSystemTime(uintptr_t a, uintptr_t b)
{
    if (m_pOsServices != nullptr)
        return m_pOsServices->GetSystemTime(a, b);
    uint64_t time = 0;
    OsQuerySystemTime(&time);
    return time;
}

void CHcModuleBase::DeletingDestructor(uint32_t flags)
{
    // The qualified call bypasses virtual dispatch and runs this class's destructor, then those of
    // its members and bases. The storage goes back to HcMemFree only for odd flags; with flags 0
    // it stays with the caller.
    this->CHcModuleBase::~CHcModuleBase();
    if ((flags & 1) != 0)
        HcMemFree(this);
}

void CHcModuleBase::GetVersion(uint32_t, uint32_t* version)
{
    if (version != nullptr)
        *version = HC_MODULE_SDK_VERSION;
}

void CHcModuleBase::AttachToRuntime(OvmRouterCallbacks* record, uintptr_t a, uintptr_t b)
{
    // A missing record, callback or entry interface ends the attach with nothing changed.
    if (record == nullptr || record->serviceQuery == nullptr)
        return;
    auto* entry = static_cast<HcRuntimeEntryRecord*>(record->serviceQuery(record->context, HC_SERVICE_CODE_RUNTIME, a, b));
    if (entry == nullptr || entry->runtime == nullptr)
        return;
    // The old broker goes before the new one is requested, so a failed query leaves the object
    // without a broker and the attach uncounted.
    HcReleaseAndClear(m_pBroker);
    IHcObjectBroker* broker = nullptr;
    if (HcFailed(entry->runtime->QueryInterface(IID_IHcObjectBroker, reinterpret_cast<void**>(&broker))) ||
        broker == nullptr)
        return;
    m_pBroker = broker;

    m_nRouterOid = HC_OID_ROUTER;
    HcReleaseAndClear(m_pRouter);
    IOvmRouter* router = nullptr;
    // A missing router does not end the attach: it is still counted and the broker kept, but
    // nothing gets registered.
    if (HcSucceeded(m_pBroker->GetObjectInterface(m_nRouterOid, IID_IOvmRouter, reinterpret_cast<void**>(&router))) &&
        router != nullptr)
    {
        m_pRouter = router;
        RegisterClassProviders();
        RegisterStaticObjects();
        RegisterModuleInfo(m_info, m_pBroker);
    }

    ++ModuleAttachCount;
    // This object's own share of the total, which keeps a detach without a matching attach from
    // lowering the count for other objects.
    ++m_nCountedAttaches;
    // Only the attach that raises the total from 0 to 1 binds the allocators; later ones share
    // them.
    if (ModuleAttachCount == 1 && m_pRouter != nullptr)
        HcBindRuntimeAllocator(m_pRouter);
    ExceptionSupport(m_pBroker, true);
    WarnStaticOverflow(kStartupOverflowText);
}

void CHcModuleBase::DetachFromRuntime()
{
    if (m_nCountedAttaches > 0)
    {
        --m_nCountedAttaches;
        --ModuleAttachCount;
        // Cleared first, so that the releases below free through the host's own allocator.
        if (ModuleAttachCount == 0)
        {
            RuntimeAllocator = nullptr;
            RuntimeAllocator2 = nullptr;
        }
    }
    // Each step in this block calls the broker or hands it on, so all of them must come before its
    // release below.
    if (m_pBroker != nullptr)
    {
        WarnStaticOverflow(kShutdownOverflowText);
        UnregisterClassProviders();
        UnregisterStaticObjects();
        ExceptionSupport(m_pBroker, false);
        UnregisterModuleInfo(m_info, m_pBroker);
    }
    HcReleaseAndClear(m_pBroker);
    HcReleaseAndClear(m_pRouter);
}

void CHcModuleBase::BindOsServices(uintptr_t, uint32_t* status, uintptr_t)
{
    if (m_pBroker != nullptr)
    {
        HcReleaseAndClear(m_pOsServices);
        IHcOsServices* services = nullptr;
        // A failed lookup leaves m_pOsServices null, and the check below then reports status 2.
        if (HcSucceeded(m_pBroker->GetObjectInterface(m_nOsServicesOid, IID_IHcOsServices,
                                                      reinterpret_cast<void**>(&services))))
            m_pOsServices = services;
    }
    // A detached module binds nothing, even with services still held from before.
    if (m_pBroker == nullptr || m_pOsServices == nullptr)
    {
        if (status != nullptr)
            *status = 2;
        return;
    }
    // The OS layer holds one binding per module object, however often it is asked.
    if (m_bOsServicesBound == 0)
    {
        OsBindServices(m_pOsServices);
        m_bOsServicesBound = 1;
    }
    OnOsServicesBound();
    if (status != nullptr)
        *status = 0;
}

HRESULT CHcModuleBase::UnbindOsServices()
{
    // Runs while the services are still held, so the notification comes before anything is taken
    // away.
    OnOsServicesUnbinding();
    if (m_bOsServicesBound != 0)
    {
        // The OS layer lets go of the pointer before the reference behind it is released; the
        // other order could leave it with a dead object.
        OsBindServices(nullptr);
        m_bOsServicesBound = 0;
    }
    HcReleaseAndClear(m_pOsServices);
    return S_OK;
}

void CHcModuleBase::SetRoutingPort(uint32_t port) { m_nRoutingPort = port; }

void CHcModuleBase::OnOsServicesBound() {}

void CHcModuleBase::OnOsServicesUnbinding() {}

HRESULT CHcModuleBase::ModuleClassFactory(uint32_t operation, uint32_t, HcGuid* classId, const HcGuid*, void**,
                                          const char**)
{
    if (classId == nullptr)
        return E_POINTER;
    // Answers for a module without classes: S_FALSE ends an enumeration at once, while a request
    // for a particular class fails.
    return operation == HC_FACTORY_CLASS_BY_INDEX ? S_FALSE : HC_E_NRP_INVALID_CLASS_ID;
}

HRESULT CHcModuleBase::StaticObjectFactory(uint32_t operation, uint32_t, HcGuid* id, uintptr_t, uintptr_t,
                                           uintptr_t, void* out)
{
    // Operations 2 to 5 deliver through the out pointer and need one; creation, operation 1,
    // passes null there and is let through.
    if (id == nullptr || (operation >= 2 && operation <= 5 && out == nullptr))
        return E_POINTER;
    // This module has no static objects.
    return operation == 0 ? S_FALSE : HC_E_NRP_INVALID_CLASS_ID;
}

bool CHcModuleBase::GetNextStaticObject(uint32_t* index, HcGuid* id, const char** name)
{
    if (index == nullptr)
        return false;
    // Any answer but S_OK ends the walk, a failure as much as the end of the list, and the index
    // then stays put.
    if (StaticObjectFactory(0, *index, id, 0, 0, 0, name) != S_OK)
        return false;
    ++*index;
    return true;
}

void* CHcModuleBase::GetUseNotificationData(uintptr_t, uintptr_t, uintptr_t) { return nullptr; }

// Prefers the newer interface, which yields both allocators; the older one fills RuntimeAllocator
// and leaves RuntimeAllocator2 as it was. If the router answers neither, both pointers keep their
// values.
void HcBindRuntimeAllocator(IOvmRouter* router)
{
    IHcMemoryServices2* services2 = nullptr;
    if (HcSucceeded(router->QueryInterface(IID_IHcMemoryServices2, reinterpret_cast<void**>(&services2))) &&
        services2 != nullptr)
    {
        services2->GetAllocator(&RuntimeAllocator);
        services2->GetAllocator2(&RuntimeAllocator2);
        services2->Release();
        return;
    }
    IHcMemoryServices* services = nullptr;
    if (HcSucceeded(router->QueryInterface(IID_IHcMemoryServices, reinterpret_cast<void**>(&services))) &&
        services != nullptr)
    {
        services->GetAllocator(&RuntimeAllocator);
        services->Release();
    }
}

void CHcModuleBase::RegisterClassProviders()
{
    IHcClassProvider* provider = nullptr;
    if (HcFailed(QueryInterface(IID_IHcClassProvider, reinterpret_cast<void**>(&provider))))
        return;
    HcGuid classId{};
    // GetNextClassId advances the index itself, so the loop header has no step; adding one would
    // skip every second class.
    for (uint32_t index = 0; provider->GetNextClassId(&index, &classId) == S_OK;)
        m_pBroker->RegisterClassProvider(classId, provider);
    provider->Release();
}

void CHcModuleBase::UnregisterClassProviders()
{
    HcGuid classId{};
    // Walks the same factory list as the registration, so that list must not change between attach
    // and detach.
    for (uint32_t index = 0; GetNextClassId(&index, &classId) == S_OK;)
        m_pBroker->UnregisterClassProvider(classId);
}

void CHcModuleBase::RegisterStaticObjects()
{
    IHcStaticObjectRegistry* registry = nullptr;
    IHcStaticObjectProvider* provider = nullptr;
    if (HcFailed(m_pBroker->QueryInterface(IID_IHcStaticObjectRegistry, reinterpret_cast<void**>(&registry))))
        registry = nullptr;
    // The provider is requested only if a registry exists. Either may end up null, which the
    // shared releases at the end accept.
    if (registry != nullptr &&
        HcFailed(QueryInterface(IID_IHcStaticObjectProvider, reinterpret_cast<void**>(&provider))))
        provider = nullptr;
    if (registry != nullptr && provider != nullptr)
    {
        HcGuid id{};
        const char* name = nullptr;
        for (uint32_t index = 0; GetNextStaticObject(&index, &id, &name);)
        {
            HcFoldStaticObjectId(id, name);
            registry->AddStaticObject(id, provider, name);
        }
    }
    HcReleaseAndClear(provider);
    HcReleaseAndClear(registry);
}

void CHcModuleBase::UnregisterStaticObjects()
{
    IHcStaticObjectRegistry* registry = nullptr;
    if (HcFailed(m_pBroker->QueryInterface(IID_IHcStaticObjectRegistry, reinterpret_cast<void**>(&registry))) ||
        registry == nullptr)
        return;
    HcGuid id{};
    const char* name = nullptr;
    for (uint32_t index = 0; GetNextStaticObject(&index, &id, &name);)
    {
        // The registry knows the object by its folded id, so the same fold is needed here to find
        // the entry.
        HcFoldStaticObjectId(id, name);
        registry->RemoveStaticObject(id);
    }
    registry->Release();
}

// Needs a broker, which both callers have checked. An overflow of 3 logs "exceeded by 3 item(s)";
// zero logs nothing.
void CHcModuleBase::WarnStaticOverflow(const char* format)
{
    uint32_t overflow = GetStaticOverflowCount();
    // The cast matches the %i in the texts, which reads an int from the variable arguments.
    if (overflow > 0)
        m_pBroker->WriteLogText(2, format, static_cast<int>(overflow));
}
