// Ports bound to the runtime's router object (IOvmRouter, found through the object broker):
// COvmObjPortR0 registers with the router, sends through it and takes its messages from it
// (or from the runtime allocator while that is bound); COvmQueuePortR0 adds two receive queues
// into which a derived port moves messages out of the router's context.
#pragma once

#include <cstdint>

#include "HcInterfaces.h"
#include "NrpObject.h"
#include "OvmMsgQueue.h"
#include "OvmPort.h"

constexpr uint32_t OVM_OBJ_PORT_DEFAULT_TYPE = 4;
constexpr uint32_t OVM_QUEUE_PORT_TYPE = 3;
// What the two-queue and the threaded ports add to the flags they are given.
constexpr uint32_t OVM_QUEUED_PORT_FLAGS = 0x6;
// What a registration adds to the flags of an object-bound port; all a two-queue port registers.
constexpr uint32_t OVM_REGISTERED_PORT_FLAGS = 0x2;
// The registration answer 0 leaves the port closed.
constexpr HRESULT OVM_E_NOT_INITIALIZED = static_cast<HRESULT>(0x98110718u);
// Keep the port's number or type in Open.
constexpr uint16_t OVM_KEEP_PORT = 0xFFFF;
constexpr uint32_t OVM_KEEP_TYPE = 0xFFFFFFFFu;

class COvmObjPortR0 : public COvmPortR0
{
public:
    // Port 0, no name, type 4, flags 0.
    COvmObjPortR0();
    COvmObjPortR0(uint16_t port, const char* name, uint32_t portType, uint32_t portFlags);
    // Releases the router; a port still registered stays so (Close unregisters).
    ~COvmObjPortR0();

    uint32_t Send(OvmHeader* message) override;
    OvmHeader* AllocMessage(uint32_t size) override;
    void FreeMessage(OvmHeader* message) override;

    virtual void DeletingDestructor(uint32_t flags);                                           // 29
    // A given name replaces the port's name first.
    virtual HRESULT OpenNamed(IHcObjectBroker* broker, const char* name, uint16_t port, uint32_t portType,
                              bool noRegister);                                              // 30
    // The broker's answer for the router, or OVM_E_NOT_INITIALIZED when the router refused
    // the registration. OVM_KEEP_PORT and OVM_KEEP_TYPE keep what the port has.
    virtual HRESULT Open(IHcObjectBroker* broker, uint16_t port, uint32_t portType, bool noRegister);  // 31
    // Unregisters and releases the router; answers 0.
    virtual HRESULT Close();                                                                  // 32
    virtual void DispatchMessage(OvmHeader* message);                                         // 33
    // The router's own message memory; null and nothing without a router.
    virtual OvmHeader* RouterAllocMessage(uint32_t size);                                     // 34
    virtual HRESULT RouterPassA(uintptr_t a, uintptr_t b, uintptr_t c);                       // 35
    virtual void RouterFreeMessage(OvmHeader* message);                                       // 36
    virtual HRESULT RouterPassB(uintptr_t a, uintptr_t b, uintptr_t c);                       // 37
    virtual void Register(IOvmRouter* router);                                                // 38
    virtual void Unregister();                                                                // 39
    // The network the port routes to; null (none) here.
    virtual const OvmNetId* GetRouteTarget();                                                 // 40
    virtual void OnRegistered();                                                              // 41
    virtual void OnUnregistering();                                                           // 42
    // Resolves a relative target against the own network id in place (also when it then
    // stops); a port that is not open adds nothing. Without a name the route is named after the
    // port ("_TP").
    virtual void AddRoute(OvmNetId* target, const char* name);                                // 43
    virtual void RemoveRoute(OvmNetId* target);                                               // 44

    IOvmRouter* Router() const { return m_pRouter; }
    uint32_t RouterObjectId() const { return m_nRouterObjectId; }

protected:
    static void ReceiveEntry(void* context, OvmHeader* message);
    // The record of the registration; `flags` are what it registers.
    void RegisterWith(uint32_t portType, uint32_t flags);
    // Takes a reference on a router other than the held one and lets the held one go.
    void HoldRouter(IOvmRouter* router);
    void ReleaseRouter() { HcReleaseAndClear(m_pRouter); }

    IOvmRouter* m_pRouter = nullptr;
    uint32_t m_nRouterObjectId = HC_OID_ROUTER;
};

class COvmQueuePortR0 : public COvmObjPortR0
{
public:
    // Port 0, no name, type 4, flags 0.
    COvmQueuePortR0();
    // Type 3, the flags with OVM_QUEUED_PORT_FLAGS.
    COvmQueuePortR0(uint16_t port, const char* name, uint32_t portFlags);
    // Frees what is still queued, the queues, and unregisters an open port.
    ~COvmQueuePortR0();

    void DeletingDestructor(uint32_t flags) override;
    // At once unless queueing is on and ShouldQueue asks for it; a full queue answers with
    // routing error 4.
    void Receive(OvmHeader* message) override;
    // Commands 0x500 to 0x503 and 0x505 go to their hooks.
    void DefaultHandler(OvmHeader* message) override;
    // Registers type 3 with flags 2 and no route.
    void Register(IOvmRouter* router) override;
    void Unregister() override;

    virtual bool ShouldQueue(OvmHeader* message) = 0;                                         // 45
    // 0x500 and 0x505.
    virtual void OnCommand500(OvmHeader* message);                                            // 46
    virtual void OnCommand501(OvmHeader* message);                                            // 47
    virtual void OnCommand502(OvmHeader* message);                                            // 48
    virtual void OnCommand503(OvmHeader* message);                                            // 49
    // After a message went into a queue.
    virtual void OnQueued();                                                                  // 50

    // The first queue takes ordinary messages, the second those with OVM_FLAG_SECOND_QUEUE;
    // either may be null (no memory), and then its messages are dispatched at once.
    COvmMsgQueue* Queue(int which) const { return which == 0 ? m_pQueue : m_pSecondQueue; }
    // Nothing in the framework turns queueing on: derived ports do.
    void SetQueueing(uint32_t on) { m_nQueueing = on; }

protected:
    COvmMsgQueue* m_pQueue;
    COvmMsgQueue* m_pSecondQueue;
    uint32_t m_nQueueing = 0;
};
