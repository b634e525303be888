// Ports bound to the router driver's call record (OvmRouterCallbacks): COvmCallbackPortR0 sends,
// allocates and frees through the record's callbacks, and COvmThreadPortR0 adds a receive queue,
// a named wake-up event and a worker thread, so that messages arriving above passive level are
// handled later by the worker, at passive level.
//
// The port does not own the record: it keeps its address from Open to Close.
#pragma once

#include <atomic>
#include <cstdint>

#include "HcInterfaces.h"
#include "NrpHost.h"
#include "NrpObject.h"
#include "OvmMsgQueue.h"
#include "OvmPort.h"

// The type a threaded port registers with.
constexpr uint32_t OVM_THREAD_PORT_TYPE = 2;
// How long Close and StopWorker wait for the worker to end.
constexpr uint32_t OVM_WORKER_STOP_TIMEOUT_MS = 20000;

class COvmCallbackPortR0 : public COvmPortR0
{
public:
    COvmCallbackPortR0() = default;
    COvmCallbackPortR0(uint16_t port, const char* name, uint32_t portType, uint32_t portFlags);
    ~COvmCallbackPortR0() = default;

    // The record's send callback; without a record the message is freed and 0 answered.
    uint32_t Send(OvmHeader* message) override;
    OvmHeader* AllocMessage(uint32_t size) override;
    void FreeMessage(OvmHeader* message) override;

    virtual void DeletingDestructor(uint32_t flags);                                           // 29
    virtual void DispatchMessage(OvmHeader* message);                                         // 30
    // The open result: non-zero when the router opened the port.
    virtual uint32_t Open(const OvmRouterCallbacks* record) = 0;                              // 31
    virtual void Close() = 0;                                                                 // 32
    // The record's own message memory (its callback at byte 56), supplied by the port that
    // uses it.
    virtual OvmHeader* RecordAllocMessage(uint32_t size) = 0;                                 // 33
    // Without a record: 0, nothing, 0, 0, null.
    virtual uintptr_t RecordPassA(uintptr_t a, uintptr_t b, uintptr_t c);                     // 34
    virtual void RecordFreeMessage(OvmHeader* message);                                       // 35
    virtual uintptr_t RuntimeEntryCall(uintptr_t a, uintptr_t b, uintptr_t c);                // 36
    virtual uintptr_t RecordPassB(uintptr_t a, uintptr_t b, uintptr_t c);                     // 37
    virtual void* RecordServiceQuery(uint32_t code);                                          // 38

    const OvmRouterCallbacks* CallRecord() const { return m_pRecord; }
    const HcRuntimeEntryRecord* EntryRecord() const { return m_pEntryRecord; }

protected:
    static void ReceiveEntry(void* context, OvmHeader* message);

    const OvmRouterCallbacks* m_pRecord = nullptr;
    const HcRuntimeEntryRecord* m_pEntryRecord = nullptr;
};

class COvmThreadPortR0 : public COvmCallbackPortR0
{
public:
    // The flags with OVM_QUEUED_PORT_FLAGS; the queue may be missing (no memory), and then the
    // port handles every message at once.
    COvmThreadPortR0(uint16_t port, const char* name, uint32_t portType, uint32_t portFlags);
    // Closes the port at the router while it holds a record and frees the queue. The worker is
    // stopped before (Close, StopWorker); one that did not end in time is waited for here. Such
    // a worker may still be inside the handlers of a derived port, so a derived port whose
    // stop can time out calls FinishLeftWorker in its own destructor.
    ~COvmThreadPortR0();

    void DeletingDestructor(uint32_t flags) override;
    // Router commands 251 and 252 set and clear the router flag and are not answered. At
    // passive level, or without a worker, the message is handled at once; else it is queued for
    // the worker (a full queue answers with routing error 4) and the worker woken.
    void Receive(OvmHeader* message) override;
    // Registers type 2 with the port's flags and starts the worker; when the thread cannot be
    // made the port is closed again and 0 answered.
    uint32_t Open(const OvmRouterCallbacks* record) override;
    // Stops the worker and closes the port at the router; nothing for a port that is not open.
    // A worker the stop left running keeps the record and the entry record until it has ended.
    void Close() override;

    // The worker stopped; the port stays open and handles later messages at once.
    virtual void StopWorker();                                                                // 39
    // The name of the server the port belongs to.
    virtual const char* GetServerName() = 0;                                                  // 40
    virtual void SetRouterFlag();                                                             // 41
    virtual void ClearRouterFlag();                                                           // 42
    virtual uint32_t GetRouterFlag();                                                         // 43
    // The worker thread's body.
    virtual void WorkerMain();                                                                // 44

    // Whether Open starts a worker (1 at construction).
    void SetUseWorker(uint32_t use) { m_nUseWorker = use; }
    // Replaces 80 in the registration when not 0.
    void SetRegistrationSetting(uint16_t setting) { m_nSetting = setting; }
    // Messages above passive level go to the worker.
    bool HasWorker() const { return m_nWorkerUp != 0; }
    COvmMsgQueue* Queue() const { return m_pQueue; }
    // A worker left running by a stop that timed out: waited for without limit, then its thread
    // object and event go, and the records too when the port was closed meanwhile. Nothing when
    // there is none.
    void FinishLeftWorker();
    bool LeftAWorker() const { return m_bWorkerLeft; }

protected:
    // The stop of the worker, as Close and StopWorker do it.
    void EndWorker();


    COvmMsgQueue* m_pQueue;
    void* m_pThread = nullptr;
    COsNamedEvent* m_pEvent = nullptr;
    std::atomic<uint32_t> m_nStop{0};
    uint32_t m_nUseWorker = 1;
    std::atomic<uint32_t> m_nRouterFlag{0};
    uint16_t m_nSetting = 0;
    // Set while the worker takes messages (from Open to the start of its stop).
    std::atomic<uint32_t> m_nWorkerUp{0};
    // Deliveries above passive level between their test of the worker and the event's set.
    std::atomic<uint32_t> m_nQueueing{0};
    // A stop that timed out left the worker running, with its thread object and event.
    bool m_bWorkerLeft = false;
};

// The body of a worker thread: WorkerMain of the threaded port it was started for.
void OvmRunPortWorker(void* port);
