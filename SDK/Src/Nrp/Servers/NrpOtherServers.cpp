// The device servers of the router-object, call-record and two-queue port families, and the
// ring server that defers what arrives while the runtime's OS services ask it to.
#include <cstring>

#include "NrpDeviceServer.h"

namespace
{
constexpr uint32_t kObjPortType = OVM_OBJ_PORT_DEFAULT_TYPE;
constexpr uint32_t kQueueFlagsAdded = 0x1 | 0x8;
// Compared with the first two bytes of a write-control message's data in DispatchMessage below.
constexpr uint16_t kStateSuspend = 13;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Router-object server

CNrpObjServerR0::CNrpObjServerR0() : CNrpPortServer<COvmObjPortR0>(uint16_t{0}, "", kObjPortType, uint32_t{1}) {}

CNrpObjServerR0::CNrpObjServerR0(uint16_t port, const char* name, uint32_t portFlags)
    : CNrpPortServer<COvmObjPortR0>(port, name, kObjPortType, portFlags)
{
}

void CNrpObjServerR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

uint32_t CNrpObjServerR0::SendLogMessage(CLogMessage* record)
{
    if (record == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    if (GetOpenResult() == 0)
        return NRPERR_INVALID_STATE;
    return SendLogNotification(record, GetServerName());
}

// ---------------------------------------------------------------------------------------------
// Ring server

CNrpRingServerR0::CNrpRingServerR0()
{
    MakeRing();
}

CNrpRingServerR0::CNrpRingServerR0(uint16_t port, const char* name, uint32_t portFlags)
    : CNrpObjServerR0(port, name, portFlags)
{
    MakeRing();
}

// Zeroing gives an empty ring: the indices and count are 0 and the slots are null, so only
// capacity is set by hand. If the allocation fails, m_pRing is not assigned; Receive and
// ProcessCycle test it for null and then work without deferral.
void CNrpRingServerR0::MakeRing()
{
    if (void* block = HcMemAllocate(sizeof(NrpReceiveRing), nullptr, 0))
    {
        m_pRing = static_cast<NrpReceiveRing*>(block);
        std::memset(m_pRing, 0, sizeof *m_pRing);
        m_pRing->capacity = NrpReceiveRing::CAPACITY;
    }
    // Outside the if, because the destructor deletes the guard whether or not there is a ring.
    m_ringGuard.Init();
}

CNrpRingServerR0::~CNrpRingServerR0()
{
    HcMemFree(m_pRing);
    m_pRing = nullptr;
    HcReleaseAndClear(m_pOsServices);
    m_ringGuard.Delete();
}

void CNrpRingServerR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

HRESULT CNrpRingServerR0::Open(IHcObjectBroker* broker, uint16_t port, uint32_t portType, bool noRegister)
{
    HRESULT result = CNrpObjServerR0::Open(broker, port, portType, noRegister);
    if (result < 0)
        return result;
    IHcOsServices* services = nullptr;
    result = broker->GetObjectInterface(m_nOsServicesId, IID_IHcOsServices, reinterpret_cast<void**>(&services));
    // A success code with a null interface is answered as E_FAIL. Either way the base port is
    // closed again, so a successful Open leaves m_pOsServices set.
    if (result < 0 || services == nullptr)
    {
        CNrpObjServerR0::Close();
        return result < 0 ? result : E_FAIL;
    }
    m_pOsServices = services;
    return result;
}

HRESULT CNrpRingServerR0::Close()
{
    HcReleaseAndClear(m_pOsServices);
    return CNrpObjServerR0::Close();
}

// Dispatches at once unless the hold flag can be read and is nonzero. The ring keeps only the
// message pointer, which ProcessCycle dispatches later. The order of the tests matters: both
// pointers are checked before GetHoldFlag is called.
void CNrpRingServerR0::Receive(OvmHeader* message)
{
    uint32_t hold = 0;
    if (m_pOsServices == nullptr || m_pRing == nullptr || m_pOsServices->GetHoldFlag(&hold) < 0 || hold == 0)
    {
        DispatchMessage(message);
        return;
    }
    m_ringGuard.Enter();
    // The count tells full from empty, since readIndex equals writeIndex in both cases. With a
    // capacity of 4, a write at index 3 moves writeIndex to 0.
    if (m_pRing->count < m_pRing->capacity)
    {
        m_pRing->slots[m_pRing->writeIndex] = message;
        m_pRing->writeIndex = (m_pRing->writeIndex + 1) % m_pRing->capacity;
        ++m_pRing->count;
        m_ringGuard.Leave();
        return;
    }
    m_ringGuard.Leave();
    RefuseForFullQueue(message);
}

// Empties the ring oldest first without asking the hold flag again, including what arrives during
// the loop. The guard is held for one removal at a time and left before DispatchMessage, so
// Receive on another thread does not wait for a handler.
uint32_t CNrpRingServerR0::ProcessCycle()
{
    while (m_pRing != nullptr)
    {
        m_ringGuard.Enter();
        if (m_pRing->count == 0)
        {
            m_ringGuard.Leave();
            break;
        }
        OvmHeader* message = m_pRing->slots[m_pRing->readIndex];
        m_pRing->slots[m_pRing->readIndex] = nullptr;
        m_pRing->readIndex = (m_pRing->readIndex + 1) % m_pRing->capacity;
        --m_pRing->count;
        m_ringGuard.Leave();
        DispatchMessage(message);
    }
    // The first notification context runs on this cyclic caller, after what the ring held.
    return CycleNotifications(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Call-record server

CNrpCallbackServerR0::CNrpCallbackServerR0(uint16_t port, const char* name, uint32_t portFlags)
    : CNrpPortServer<COvmCallbackPortR0>(port, name, kObjPortType, portFlags)
{
}

CNrpCallbackServerR0::~CNrpCallbackServerR0() { Close(); }

void CNrpCallbackServerR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

// Answers openPort's nonzero result, or 0 for a null record, a second open or a refused port.
// m_pRecord is set before openPort so that RecordAllocMessage works if it is called during the
// open, and is cleared again on failure.
uint32_t CNrpCallbackServerR0::Open(const OvmRouterCallbacks* record)
{
    if (record == nullptr || m_pRecord != nullptr)
        return 0;
    m_pRecord = record;
    m_ownAddr.netId = record->netId;
    OvmPortInfo info;
    OvmPortInfoMake(&info, OVM_PORT_KIND_REGISTRATION, m_ownAddr.port, OVM_PORT_SETTING_DEFAULT, m_nPortType,
                    m_nPortFlags, m_szName, &m_receive);
    m_nOpenResult = record->openPort(record->context, &info);
    if (m_nOpenResult == 0)
    {
        m_pRecord = nullptr;
        return 0;
    }
    // The port is taken from info and not from the request, because openPort gets info by pointer
    // and can change it.
    SetOwnPort(info.port);
    m_pEntryRecord = static_cast<const HcRuntimeEntryRecord*>(RecordServiceQuery(HC_SERVICE_CODE_RUNTIME));
    return m_nOpenResult;
}

// The null check makes a second Close, or the destructor after one, do nothing. closePort needs
// m_pRecord, so the pointer is cleared after the call; the zero open result then makes
// SendLogMessage refuse.
void CNrpCallbackServerR0::Close()
{
    if (m_pRecord == nullptr)
        return;
    m_pRecord->closePort(m_pRecord->context, GetOwnPort());
    m_pRecord = nullptr;
    m_nOpenResult = 0;
}

OvmHeader* CNrpCallbackServerR0::RecordAllocMessage(uint32_t size)
{
    if (m_pRecord == nullptr || m_pRecord->allocateMessage == nullptr)
        return nullptr;
    return static_cast<OvmHeader*>(m_pRecord->allocateMessage(m_pRecord->context, size, this));
}

NrpResponseBlock* CNrpCallbackServerR0::NrpAllocResponse(uint32_t length)
{
    return CNrpWatchServerR0::NrpAllocResponse(length);
}

uint32_t CNrpCallbackServerR0::NrpSendResponse(uint32_t kind, const OvmAddr* requester, uint32_t invokeId,
                                               NrpResponseBlock* block)
{
    return CNrpWatchServerR0::NrpSendResponse(kind, requester, invokeId, block);
}

uint32_t CNrpCallbackServerR0::SendLogMessage(CLogMessage* record)
{
    if (record == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    if (GetOpenResult() == 0)
        return NRPERR_INVALID_STATE;
    return SendLogNotification(record, GetServerName());
}

// ---------------------------------------------------------------------------------------------
// Two-queue server

CNrpQueueServerR0::CNrpQueueServerR0(uint16_t port, const char* name, uint32_t portFlags)
    : CNrpPortServer<COvmQueuePortR0>(port, name, portFlags | kQueueFlagsAdded)
{
}

void CNrpQueueServerR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

uint32_t CNrpQueueServerR0::DeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t length,
                                                      const void* data)
{
    return NrpSendNotificationMessage(this, target, invokeId, length, data);
}

void CNrpQueueServerR0::DispatchMessage(OvmHeader* message)
{
    uint16_t state = 0;
    if (message->dataLength >= sizeof state)
        std::memcpy(&state, OvmMessageData(message), sizeof state);
    // Handled here is just an eight-byte write-control command for state 13 from outside the
    // process, with the command bit set and the response bit clear. Everything else goes to the
    // base class. The state stays 0 when the data is shorter than two bytes.
    if ((message->stateFlags & (OVM_FLAG_NRP_COMMAND | OVM_FLAG_RESPONSE)) == OVM_FLAG_NRP_COMMAND &&
        message->commandId == NRP_CMD_WRITE_CONTROL && message->dataLength == 8 && state == kStateSuspend &&
        !NrpIsInProcess(&message->source))
    {
        // Copied first, because the message is given up with FreeMessage and DispatchIndication
        // still needs both values.
        OvmAddr source = message->source;
        uint32_t invokeId = message->invokeId;
        FreeMessage(message);
        // The indication carries the state in its first two bytes and zeros in the other six,
        // whatever the message held there.
        uint8_t body[8] = {};
        std::memcpy(body, &state, sizeof state);
        DispatchIndication(&source, invokeId, NRP_CMD_WRITE_CONTROL, body);
        return;
    }
    CNrpPortServer<COvmQueuePortR0>::DispatchMessage(message);
}
