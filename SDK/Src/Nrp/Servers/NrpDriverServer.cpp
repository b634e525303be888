/*
 * Ties a driver image's port to the runtime. The constructor publishes the object through two
 * globals and the destructor clears them. Allocation, free and pass calls work only while the base
 * class holds a call record, and otherwise give null, 0 or nothing. Attach finds the OS services
 * through the runtime's object broker and binds them; on the allocator port, the first counted
 * attach also looks up the router and binds the runtime allocator. Detach takes these steps back,
 * and the shared ModuleAttachCount decides when the allocator pointers are cleared.
 */
#include "NrpDriverServer.h"

#include "HcModuleBase.h"
#include "HcRtServices.h"
#include "NrpHost.h"
#include "OvmServices.h"

namespace
{
constexpr uint32_t kDriverPortType = 2;
constexpr uint32_t kDriverPortFlags = 9;
constexpr uint32_t kAttachFailed = 2;
constexpr uint32_t kLeastEntryVersion = 2;

// The runtime's object broker behind the port's entry record, referenced; null when there is none.
IHcObjectBroker* BrokerOf(const HcRuntimeEntryRecord* entry)
{
    // The version is tested before runtime is read, so an entry of version 1 is turned away
    // without that field being touched.
    if (entry == nullptr || entry->version < kLeastEntryVersion || entry->runtime == nullptr)
        return nullptr;
    IHcObjectBroker* broker = nullptr;
    if (HcFailed(entry->runtime->QueryInterface(IID_IHcObjectBroker, reinterpret_cast<void**>(&broker))))
        return nullptr;
    return broker;
}
}  // namespace

CNrpDriverServerR0::CNrpDriverServerR0(uint16_t announcedPort, uint16_t port, const char* name)
    : CNrpServerR0(port, name, kDriverPortType, kDriverPortFlags), m_nAnnouncedPort(announcedPort)
{
    DriverServices = this;
    DriverServer = this;
}

CNrpDriverServerR0::~CNrpDriverServerR0()
{
    DriverServer = nullptr;
    DriverServices = nullptr;
    m_pTimeSource = nullptr;
}

void CNrpDriverServerR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

void* CNrpDriverServerR0::ServiceAlloc(uint32_t size)
{
    const OvmRouterCallbacks* record = CallRecord();
    // The cast passes the address of the COvmPortR0 base. ServiceFree names the port the same way,
    // so both callbacks see the same pointer.
    return record != nullptr ? record->allocateMessage(record->context, size, static_cast<COvmPortR0*>(this))
                             : nullptr;
}

uintptr_t CNrpDriverServerR0::ServicePassA(uintptr_t argument)
{
    const OvmRouterCallbacks* record = CallRecord();
    return record != nullptr ? record->passA(record->context, argument, 0, 0) : 0;
}

void CNrpDriverServerR0::ServiceFree(void* block)
{
    if (const OvmRouterCallbacks* record = CallRecord())
        record->freeMessage(record->context, block, static_cast<COvmPortR0*>(this));
}

uintptr_t CNrpDriverServerR0::ServicePassB(uintptr_t argument)
{
    // The record only acts as a gate here: the argument goes through RuntimeEntryCall, not through
    // one of the record's callbacks.
    return CallRecord() != nullptr ? RuntimeEntryCall(argument, 0, 0) : 0;
}

uintptr_t CNrpDriverServerR0::ServicePassC(uintptr_t a, uintptr_t b, uintptr_t c)
{
    const OvmRouterCallbacks* record = CallRecord();
    // The three-argument form goes to the record's passB callback, while ServicePassA uses passA
    // and fills the last two arguments with 0.
    return record != nullptr ? record->passB(record->context, a, b, c) : 0;
}

uint64_t CNrpDriverServerR0::QueryTime()
{
    if (m_pTimeSource != nullptr)
        return m_pTimeSource->QueryTime();
    uint64_t time = 0;
    OsQuerySystemTime(&time);
    return time;
}

uint32_t CNrpDriverServerR0::Open(const OvmRouterCallbacks* record)
{
    uint32_t opened = CNrpServerR0::Open(record);
    // The record is read back after the base open instead of being taken from the parameter, so
    // the port is announced only if a record is really held. The announcement does not change the
    // returned value.
    const OvmRouterCallbacks* held = CallRecord();
    if (held == nullptr || held->announcePort == nullptr)
        return opened;
    held->announcePort(held->context, m_nAnnouncedPort, GetAnnouncePointer());
    return opened;
}

void CNrpDriverServerR0::Close()
{
    if (const OvmRouterCallbacks* record = CallRecord())
        if (record->withdrawPort != nullptr)
            record->withdrawPort(record->context, m_nAnnouncedPort);
    CNrpServerR0::Close();
}

OvmHeader* CNrpDriverServerR0::RecordAllocMessage(uint32_t size)
{
    return static_cast<OvmHeader*>(ServiceAlloc(size));
}

uint32_t CNrpDriverServerR0::BindOsLayer(IHcUnknown* services)
{
    // The flag lets binds and unbinds through only in turn, so a repeated Attach, or a Detach
    // without a bind, does not reach OsBindServices.
    if (services != nullptr && m_nOsBound == 0)
    {
        m_nOsBound = 1;
        return OsBindServices(reinterpret_cast<IHcOsServices*>(services));
    }
    if (services == nullptr && m_nOsBound != 0)
    {
        m_nOsBound = 0;
        return OsBindServices(nullptr);
    }
    return 1;
}

void CNrpDriverServerR0::Attach(void*, uint32_t* status)
{
    IHcObjectBroker* broker = BrokerOf(EntryRecord());
    IHcUnknown* services = nullptr;
    if (broker != nullptr)
    {
        if (HcFailed(broker->GetObjectInterface(m_nOsServicesId, IID_IHcRtServices, reinterpret_cast<void**>(&services))))
            services = nullptr;
        // The broker is needed only for the lookup; services carries its own reference, released
        // at the end of Attach.
        broker->Release();
    }
    // Nothing has been bound or counted at this point, so a failed attach leaves no state to undo.
    if (services == nullptr)
    {
        if (status != nullptr)
            *status = kAttachFailed;
        return;
    }
    BindOsLayer(services);
    NrpOsLayerBound();
    // m_bCounted makes each object count once however often it attaches. With two objects on port
    // 500 the count goes 1, 2 and the allocator is bound at 1; their detaches take it to 1, 0 and
    // the pointers are cleared at 0.
    if (GetOwnPort() == NRP_DRIVER_ALLOCATOR_PORT && !m_bCounted)
    {
        m_bCounted = true;
        if (++ModuleAttachCount == 1)
        {
            if (IHcObjectBroker* again = BrokerOf(EntryRecord()))
            {
                IOvmRouter* router = nullptr;
                if (HcSucceeded(again->GetObjectInterface(HC_OID_ROUTER, IID_IOvmRouter,
                                                          reinterpret_cast<void**>(&router))) &&
                    router != nullptr)
                {
                    HcBindRuntimeAllocator(router);
                    router->Release();
                }
                again->Release();
            }
        }
    }
    if (status != nullptr)
        *status = 0;
    CreateNotificationContexts(0, 1);
    services->Release();
}

void CNrpDriverServerR0::GetVersionWord(void*, uint32_t* word)
{
    if (word != nullptr)
        *word = NRP_DRIVER_VERSION_WORD;
}

void CNrpDriverServerR0::Detach()
{
    // The worker stops before the notification contexts and the OS layer are taken down.
    StopWorker();
    ReleaseContexts();
    if (m_bCounted)
    {
        // Clearing the flag keeps a second Detach from lowering the count again on behalf of
        // another object.
        m_bCounted = false;
        if (--ModuleAttachCount == 0)
        {
            RuntimeAllocator = nullptr;
            RuntimeAllocator2 = nullptr;
        }
    }
}

uint32_t CNrpDriverServerR0::ReleaseContexts()
{
    // Contexts go while the OS layer is still bound, the reverse of Attach, which binds first and
    // creates them afterwards.
    ClearNotificationContexts();
    BindOsLayer(nullptr);
    return 0;
}

void CNrpDriverServerR0::GetDeviceWord(uint32_t* word)
{
    if (word != nullptr)
        *word = m_nWord2;
}
