#include "OvmCallbackPort.h"

#include <cstdio>
#include <new>

#include "OvmObjPort.h"

namespace
{
// "\Device\851_NEW_OVMCMD_ARRIVED": room for the longer prefix and port 65535.
constexpr size_t kEventNameSize = 48;

COsNamedEvent* NewPortEvent(uint16_t port)
{
    char name[kEventNameSize];
    std::snprintf(name, sizeof name, "%s%d_NEW_OVMCMD_ARRIVED", NRP_PORT_EVENT_PREFIX, static_cast<int>(port));
    void* block = HcMemAllocate(sizeof(COsNamedEvent), nullptr, 0);
    if (block == nullptr)
        return nullptr;
    COsNamedEvent* event = new (block) COsNamedEvent(name);
    // An event that could not be made would wake nobody: the port goes without a worker.
    if (event->IsValid())
        return event;
    HcMemFree(block);
    return nullptr;
}

void DeletePortEvent(COsNamedEvent* event)
{
    if (event == nullptr)
        return;
    event->Close();
    event->~COsNamedEvent();
    HcMemFree(event);
}
}  // namespace

void OvmRunPortWorker(void* port) { static_cast<COvmThreadPortR0*>(port)->WorkerMain(); }

COvmCallbackPortR0::COvmCallbackPortR0(uint16_t port, const char* name, uint32_t portType, uint32_t portFlags)
    : COvmPortR0(port, name, portType, portFlags)
{
    m_receive.context = this;
    m_receive.entry = ReceiveEntry;
}

void COvmCallbackPortR0::ReceiveEntry(void* context, OvmHeader* message)
{
    static_cast<COvmCallbackPortR0*>(context)->Receive(message);
}

void COvmCallbackPortR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

uint32_t COvmCallbackPortR0::Send(OvmHeader* message)
{
    if (m_pRecord == nullptr)
    {
        // Not handed over, but the message is gone all the same: callers never free after Send.
        FreeMessage(message);
        return 0;
    }
    m_pRecord->send(m_pRecord->context, reinterpret_cast<uintptr_t>(message), 0, 0);
    return 1;
}

OvmHeader* COvmCallbackPortR0::AllocMessage(uint32_t size)
{
    return OvmAllocMessageByRule(this, size, [this](uint32_t bytes) { return RecordAllocMessage(bytes); });
}

void COvmCallbackPortR0::FreeMessage(OvmHeader* message)
{
    OvmFreeMessageByRule(this, message, [this](OvmHeader* block) { RecordFreeMessage(block); });
}

void COvmCallbackPortR0::DispatchMessage(OvmHeader* message)
{
    DefaultHandler(message);
    FreeMessage(message);
}

uintptr_t COvmCallbackPortR0::RecordPassA(uintptr_t a, uintptr_t b, uintptr_t c)
{
    return m_pRecord != nullptr ? m_pRecord->passA(m_pRecord->context, a, b, c) : 0;
}

void COvmCallbackPortR0::RecordFreeMessage(OvmHeader* message)
{
    if (m_pRecord != nullptr)
        m_pRecord->freeMessage(m_pRecord->context, message, this);
}

uintptr_t COvmCallbackPortR0::RuntimeEntryCall(uintptr_t a, uintptr_t b, uintptr_t c)
{
    if (m_pEntryRecord == nullptr || m_pEntryRecord->entryCall == nullptr)
        return 0;
    void* context = m_pRecord != nullptr ? m_pRecord->context : nullptr;
    return m_pEntryRecord->entryCall(context, a, b, c);
}

uintptr_t COvmCallbackPortR0::RecordPassB(uintptr_t a, uintptr_t b, uintptr_t c)
{
    return m_pRecord != nullptr ? m_pRecord->passB(m_pRecord->context, a, b, c) : 0;
}

void* COvmCallbackPortR0::RecordServiceQuery(uint32_t code)
{
    return m_pRecord != nullptr ? m_pRecord->serviceQuery(m_pRecord->context, code, 0, 0) : nullptr;
}

COvmThreadPortR0::COvmThreadPortR0(uint16_t port, const char* name, uint32_t portType, uint32_t portFlags)
    : COvmCallbackPortR0(port, name, portType, portFlags | OVM_QUEUED_PORT_FLAGS), m_pQueue(COvmMsgQueue::Create())
{
}

COvmThreadPortR0::~COvmThreadPortR0()
{
    FinishLeftWorker();
    if (m_pRecord != nullptr)
        m_pRecord->closePort(m_pRecord->context, m_ownAddr.port);
    if (m_pQueue != nullptr)
    {
        while (OvmHeader* message = m_pQueue->Pop())
            FreeMessage(message);
    }
    COvmMsgQueue::Destroy(m_pQueue);
    m_pQueue = nullptr;
}

void COvmThreadPortR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

void COvmThreadPortR0::Receive(OvmHeader* message)
{
    if (message->commandId == OVM_CMD_SET_ROUTER_FLAG || message->commandId == OVM_CMD_CLEAR_ROUTER_FLAG)
    {
        if (message->commandId == OVM_CMD_SET_ROUTER_FLAG)
            SetRouterFlag();
        else
            ClearRouterFlag();
        FreeMessage(message);
        return;
    }
    if (!OsIsPassiveLevel())
    {
        // Counted from before the test of the worker until the event is set, so that a stop on
        // another processor frees the event only after this delivery is done with it.
        m_nQueueing.fetch_add(1);
        if (m_nWorkerUp != 0)
        {
            if (!m_pQueue->Push(message))
            {
                if (message->errorCode != 0)
                    FreeMessage(message);
                else
                    ReplyWithError(message, OVM_ERR_QUEUE_FULL);
            }
            m_pEvent->Set();
            m_nQueueing.fetch_sub(1);
            return;
        }
        m_nQueueing.fetch_sub(1);
    }
    DispatchMessage(message);
}

uint32_t COvmThreadPortR0::Open(const OvmRouterCallbacks* record)
{
    if (record == nullptr)
        return 0;
    FinishLeftWorker();
    m_pRecord = record;
    m_ownAddr.netId = record->netId;
    OvmPortInfo info;
    OvmPortInfoMake(&info, OVM_PORT_KIND_REGISTRATION, m_ownAddr.port,
                    m_nSetting != 0 ? m_nSetting : OVM_PORT_SETTING_DEFAULT, OVM_THREAD_PORT_TYPE, m_nPortFlags,
                    m_szName, &m_receive);
    m_nOpenResult = record->openPort(record->context, &info);
    if (info.port != m_ownAddr.port)
        SetOwnPort(info.port);
    if (m_nOpenResult == 0 || m_nUseWorker == 0)
        return m_nOpenResult;

    COsNamedEvent* event = m_pQueue != nullptr ? NewPortEvent(m_ownAddr.port) : nullptr;
    if (event == nullptr)
        return m_nOpenResult;
    m_pEvent = event;
    m_nStop = 0;
    m_pThread = NrpStartPortWorker(this);
    if (m_pThread == nullptr)
    {
        m_pEvent = nullptr;
        DeletePortEvent(event);
        record->closePort(record->context, m_ownAddr.port);
        m_pRecord = nullptr;
        m_nOpenResult = 0;
        // The close callback has no result of its own.
        return 0;
    }
    m_nWorkerUp = 1;
    // The worker waits for this before it starts its loop.
    event->Set();
    m_pEntryRecord = static_cast<const HcRuntimeEntryRecord*>(RecordServiceQuery(HC_SERVICE_CODE_RUNTIME));
    return m_nOpenResult;
}

void COvmThreadPortR0::EndWorker()
{
    if (m_pEvent == nullptr)
        return;
    // From here on messages are handled at once; the worker keeps its thread object and event
    // until it has ended.
    m_nWorkerUp = 0;
    // Deliveries that saw the worker up finish queueing first: the worker then frees what they
    // queued, and none of them touches the event afterwards.
    while (m_nQueueing != 0)
        YieldProcessor();
    m_nStop = 1;
    m_pEvent->Set();
    if (NrpWaitForPortWorker(m_pThread, OVM_WORKER_STOP_TIMEOUT_MS) != 0)
    {
        // Still running: it may yet use the event and the queue, so both stay until it ends.
        m_bWorkerLeft = true;
        return;
    }
    NrpReleasePortWorker(m_pThread);
    DeletePortEvent(m_pEvent);
    m_pThread = nullptr;
    m_pEvent = nullptr;
}

void COvmThreadPortR0::FinishLeftWorker()
{
    if (!m_bWorkerLeft)
        return;
    NrpWaitForPortWorkerForever(m_pThread);
    NrpReleasePortWorker(m_pThread);
    DeletePortEvent(m_pEvent);
    m_pThread = nullptr;
    m_pEvent = nullptr;
    m_bWorkerLeft = false;
    // Closed while the worker was left: the record it kept is closed at the router already.
    if (m_nOpenResult == 0)
    {
        m_pRecord = nullptr;
        m_pEntryRecord = nullptr;
    }
}

void COvmThreadPortR0::Close()
{
    if (m_nOpenResult == 0)
        return;
    StopWorker();
    if (m_pRecord != nullptr)
        m_pRecord->closePort(m_pRecord->context, m_ownAddr.port);
    m_nOpenResult = 0;
    // A worker left running may still answer and free through the record: it is dropped once
    // that worker has ended (FinishLeftWorker).
    if (m_bWorkerLeft)
        return;
    m_pRecord = nullptr;
    m_pEntryRecord = nullptr;
}

void COvmThreadPortR0::StopWorker()
{
    if (!m_bWorkerLeft)
        EndWorker();
}

void COvmThreadPortR0::SetRouterFlag() { m_nRouterFlag = 1; }

void COvmThreadPortR0::ClearRouterFlag() { m_nRouterFlag = 0; }

uint32_t COvmThreadPortR0::GetRouterFlag() { return m_nRouterFlag; }

void COvmThreadPortR0::WorkerMain()
{
    NrpPortWorkerStarts();
    // Both stay until the worker has ended; the thread object is known once Open woke it.
    COsNamedEvent* event = m_pEvent;
    event->Wait();
    OsSetThreadPriority(m_pThread, NRP_PORT_WORKER_PRIORITY);
    // The queue is emptied before each wait: a message queued before the first wait has set the
    // event once more, and that set is consumed by the first wait already.
    for (;;)
    {
        while (OvmHeader* message = m_pQueue->Pop())
        {
            if (m_nStop != 0)
                FreeMessage(message);
            else
                DispatchMessage(message);
        }
        if (m_nStop != 0)
            break;
        event->Wait();
    }
}
