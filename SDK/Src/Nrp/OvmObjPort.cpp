/*
 * Connects a port to a router object obtained from an object broker. Open fetches the router, and
 * registering hands it the receive entry through which messages come in; sending and the router's
 * message memory go out through m_pRouter. That pointer is a counted reference, and m_nOpenResult
 * records whether the router took the port, which decides if routes are added and the port is
 * unregistered. The queue port registers in a simpler way and can put incoming messages in one of
 * two queues instead of handling them at once.
 */
#include "OvmObjPort.h"

#include <cstring>
#include <initializer_list>

namespace
{
// The own network id's first four bytes, against which relative targets are resolved.
uint32_t FirstFourBytes(const OvmNetId& netId)
{
    uint32_t bytes;
    // Copied instead of cast, so the alignment of the id does not matter; the value has the host's
    // byte order.
    std::memcpy(&bytes, netId.b, sizeof bytes);
    return bytes;
}
}  // namespace

// Port 0 makes Register ask the router for a number.
COvmObjPortR0::COvmObjPortR0() : COvmObjPortR0(0, nullptr, OVM_OBJ_PORT_DEFAULT_TYPE, 0) {}

COvmObjPortR0::COvmObjPortR0(uint16_t port, const char* name, uint32_t portType, uint32_t portFlags)
    : COvmPortR0(port, name, portType, portFlags)
{
    // The router calls a plain function, so the object travels as its context and must outlive the
    // registration.
    m_receive.context = this;
    m_receive.entry = ReceiveEntry;
}

COvmObjPortR0::~COvmObjPortR0() { ReleaseRouter(); }

void COvmObjPortR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

void COvmObjPortR0::ReceiveEntry(void* context, OvmHeader* message)
{
    if (context != nullptr)
        static_cast<COvmObjPortR0*>(context)->Receive(message);
}

uint32_t COvmObjPortR0::Send(OvmHeader* message)
{
    if (m_pRouter == nullptr)
    {
        // Not handed over, but the message is gone all the same: callers never free after Send.
        FreeMessage(message);
        return 0;
    }
    m_pRouter->SendMessage(message);
    // 1 means only that the router was given the message, not that it arrived.
    return 1;
}

OvmHeader* COvmObjPortR0::AllocMessage(uint32_t size)
{
    return OvmAllocMessageByRule(this, size, [this](uint32_t bytes) { return RouterAllocMessage(bytes); });
}

void COvmObjPortR0::FreeMessage(OvmHeader* message)
{
    OvmFreeMessageByRule(this, message, [this](OvmHeader* block) { RouterFreeMessage(block); });
}

HRESULT COvmObjPortR0::OpenNamed(IHcObjectBroker* broker, const char* name, uint16_t port, uint32_t portType,
                                 bool noRegister)
{
    // Must come before Open, whose registration carries the name; null keeps the present one.
    if (name != nullptr)
        SetName(name);
    return Open(broker, port, portType, noRegister);
}

HRESULT COvmObjPortR0::Open(IHcObjectBroker* broker, uint16_t port, uint32_t portType, bool noRegister)
{
    if (port != OVM_KEEP_PORT)
        SetOwnPort(port);
    if (portType != OVM_KEEP_TYPE)
        m_nPortType = portType;
    // A router from an earlier Open is given up first, even when the null broker then ends the
    // call.
    ReleaseRouter();
    if (broker == nullptr)
        return E_POINTER;
    void* router = nullptr;
    HRESULT result = broker->GetObjectInterface(m_nRouterObjectId, IID_IOvmRouter, &router);
    m_pRouter = HcFailed(result) ? nullptr : static_cast<IOvmRouter*>(router);
    if (HcFailed(result))
    {
        if (m_nOpenResult != 0)
            Unregister();
        ReleaseRouter();
        return result;
    }
    // Such a port can send through the router, but no registration is made for it to receive by.
    if (noRegister)
        return result;
    Register(m_pRouter);
    // Register returns nothing, so its outcome is read here. On 0 the router is given up again and
    // the caller gets an error although the broker succeeded.
    if (m_nOpenResult != 0)
        return result;
    ReleaseRouter();
    return OVM_E_NOT_INITIALIZED;
}

HRESULT COvmObjPortR0::Close()
{
    // Unregistering needs the router and so precedes its release.
    Unregister();
    ReleaseRouter();
    return 0;
}

void COvmObjPortR0::DispatchMessage(OvmHeader* message)
{
    // The message is freed as soon as the handler returns; a handler that needs the contents later
    // must copy them.
    DefaultHandler(message);
    FreeMessage(message);
}

OvmHeader* COvmObjPortR0::RouterAllocMessage(uint32_t size)
{
    if (m_pRouter == nullptr)
        return nullptr;
    return static_cast<OvmHeader*>(m_pRouter->AllocateMessage(size, reinterpret_cast<uintptr_t>(this), 0));
}

HRESULT COvmObjPortR0::RouterPassA(uintptr_t a, uintptr_t b, uintptr_t c)
{
    return m_pRouter != nullptr ? m_pRouter->RouterPassA(a, b, c) : 0;
}

void COvmObjPortR0::RouterFreeMessage(OvmHeader* message)
{
    if (m_pRouter != nullptr)
        m_pRouter->ReleaseMessage(reinterpret_cast<uintptr_t>(message), reinterpret_cast<uintptr_t>(this), 0);
}

HRESULT COvmObjPortR0::RouterPassB(uintptr_t a, uintptr_t b, uintptr_t c)
{
    return m_pRouter != nullptr ? m_pRouter->RouterPassB(a, b, c) : 0;
}

void COvmObjPortR0::RegisterWith(uint32_t portType, uint32_t flags)
{
    // Fetched before any route is added, because AddRoute resolves relative targets against this
    // id.
    m_pRouter->GetLocalNetId(&m_ownAddr.netId);
    OvmPortInfo info;
    OvmPortInfoMake(&info, OVM_PORT_KIND_REGISTRATION, m_ownAddr.port, OVM_PORT_SETTING_DEFAULT, portType, flags,
                    m_szName, &m_receive);
    // The info works both ways: the router reads the wanted number from it and may leave another
    // one there.
    m_nOpenResult = m_pRouter->RegisterPort(&info);
    // The port is known under the number the router registered.
    if (m_nOpenResult != 0)
        SetOwnPort(info.port);
}

void COvmObjPortR0::HoldRouter(IOvmRouter* router)
{
    // Open passes m_pRouter itself, which must not gain a second reference.
    if (router == m_pRouter)
        return;
    // The new reference is taken before the old one goes, so the new router cannot vanish in
    // between.
    if (router != nullptr)
        router->AddRef();
    ReleaseRouter();
    m_pRouter = router;
}

void COvmObjPortR0::Register(IOvmRouter* router)
{
    HoldRouter(router);
    if (m_pRouter == nullptr)
        return;
    if (m_ownAddr.port == 0)
        SetOwnPort(m_pRouter->AllocatePortNumber());
    RegisterWith(m_nPortType, m_nPortFlags | OVM_REGISTERED_PORT_FLAGS);
    if (m_nOpenResult == 0)
        return;
    const OvmNetId* target = GetRouteTarget();
    if (target != nullptr)
    {
        // AddRoute resolves its target in place, so it gets a copy and the port's own target stays
        // as it was.
        OvmNetId copy = *target;
        AddRoute(&copy, nullptr);
    }
    // Called last, when the number is final and the route has been requested.
    OnRegistered();
}

void COvmObjPortR0::Unregister()
{
    if (m_nOpenResult != 0 && m_pRouter != nullptr)
    {
        // The hook runs while the port and its route are still registered.
        OnUnregistering();
        const OvmNetId* target = GetRouteTarget();
        if (target != nullptr)
        {
            OvmNetId copy = *target;
            RemoveRoute(&copy);
        }
        m_pRouter->UnregisterPort(m_ownAddr.port);
    }
    // A second call finds 0 here and skips the hook, the route and the router's unregistration.
    m_nOpenResult = 0;
    ReleaseRouter();
}

const OvmNetId* COvmObjPortR0::GetRouteTarget() { return nullptr; }

void COvmObjPortR0::OnRegistered() {}

void COvmObjPortR0::OnUnregistering() {}

void COvmObjPortR0::AddRoute(OvmNetId* target, const char* name)
{
    if (target == nullptr)
        return;
    uint32_t local = FirstFourBytes(m_ownAddr.netId);
    // Done before the registration test, so the caller's target may change even when no route is
    // added.
    OvmNetIdResolve(target, &local);
    if (m_nOpenResult == 0 || m_pRouter == nullptr)
        return;
    // Declared outside the block below because name still points to it when the route is made.
    char routeName[OVM_PORT_NAME_SIZE];
    if (name == nullptr)
    {
        OvmRouteNameDefault(routeName, m_szName);
        name = routeName;
    }
    OvmRouteInfo route;
    OvmRouteInfoMake(&route, m_ownAddr.port, name, target);
    m_pRouter->AddRoute(&route);
}

void COvmObjPortR0::RemoveRoute(OvmNetId* target)
{
    if (m_nOpenResult != 0 && m_pRouter != nullptr)
        m_pRouter->RemoveRoute(target);
}

// A queue that could not be created stays null, and Receive then handles its messages at once.
COvmQueuePortR0::COvmQueuePortR0() : COvmObjPortR0(), m_pQueue(COvmMsgQueue::Create()), m_pSecondQueue(COvmMsgQueue::Create())
{
}

COvmQueuePortR0::COvmQueuePortR0(uint16_t port, const char* name, uint32_t portFlags)
    : COvmObjPortR0(port, name, OVM_QUEUE_PORT_TYPE, portFlags | OVM_QUEUED_PORT_FLAGS),
      m_pQueue(COvmMsgQueue::Create()),
      m_pSecondQueue(COvmMsgQueue::Create())
{
}

COvmQueuePortR0::~COvmQueuePortR0()
{
    for (COvmMsgQueue* queue : {m_pSecondQueue, m_pQueue})
    {
        if (queue == nullptr)
            continue;
        // Emptied before the router is released, since RouterFreeMessage does nothing without one.
        while (OvmHeader* message = queue->Pop())
            FreeMessage(message);
    }
    COvmMsgQueue::Destroy(m_pSecondQueue);
    COvmMsgQueue::Destroy(m_pQueue);
    m_pSecondQueue = nullptr;
    m_pQueue = nullptr;
    if (m_pRouter != nullptr && m_nOpenResult != 0)
        m_pRouter->UnregisterPort(m_ownAddr.port);
    ReleaseRouter();
}

void COvmQueuePortR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

void COvmQueuePortR0::Receive(OvmHeader* message)
{
    COvmMsgQueue* queue = (message->stateFlags & OVM_FLAG_SECOND_QUEUE) != 0 ? m_pSecondQueue : m_pQueue;
    // Any one of these conditions makes the message be handled within the router's call.
    if (m_nQueueing == 0 || queue == nullptr || !ShouldQueue(message))
    {
        DispatchMessage(message);
        return;
    }
    if (queue->Push(message))
    {
        // Another thread may already have popped and freed the message, so it must not be touched
        // after the push.
        OnQueued();
        return;
    }
    RefuseForFullQueue(message);
}

void COvmQueuePortR0::DefaultHandler(OvmHeader* message)
{
    switch (message->commandId)
    {
    // Both commands share a handler, which has to read commandId to tell them apart; 0x504 goes to
    // the base class.
    case 0x500:
    case 0x505: OnCommand500(message); break;
    case 0x501: OnCommand501(message); break;
    case 0x502: OnCommand502(message); break;
    case 0x503: OnCommand503(message); break;
    default: COvmObjPortR0::DefaultHandler(message); break;
    }
}

void COvmQueuePortR0::Register(IOvmRouter* router)
{
    HoldRouter(router);
    if (m_pRouter == nullptr)
        return;
    // Unlike the base version, this asks for no number, adds no route, calls no OnRegistered and
    // ignores a type given to Open.
    RegisterWith(OVM_QUEUE_PORT_TYPE, OVM_REGISTERED_PORT_FLAGS);
}

void COvmQueuePortR0::Unregister()
{
    // The router stays held on this path; Close releases it itself.
    if (m_nOpenResult == 0)
        return;
    if (m_pRouter != nullptr)
        m_pRouter->UnregisterPort(m_ownAddr.port);
    ReleaseRouter();
    m_nOpenResult = 0;
}

// Without an override these commands have no effect, but DispatchMessage still frees the message.
void COvmQueuePortR0::OnCommand500(OvmHeader*) {}
void COvmQueuePortR0::OnCommand501(OvmHeader*) {}
void COvmQueuePortR0::OnCommand502(OvmHeader*) {}
void COvmQueuePortR0::OnCommand503(OvmHeader*) {}
// A port that queues must override this or look into its queues by itself, as nothing here wakes a
// reader.
void COvmQueuePortR0::OnQueued() {}
