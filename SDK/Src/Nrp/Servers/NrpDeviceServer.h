// The device servers: a symbol and watch server joined with one routing-layer port and one
// event source in a single object. The port receives messages from the router; device-protocol
// messages are checked against their headers and handed to the watch server's indications and
// confirmations; answers and requests leave through the same port, each built in one port
// message.
//
//   CNrpServerR0          threaded port (call record, worker thread), service interfaces,
//                         retain data and boot files, registry-controlled log sink
//   CNrpObjServerR0       port bound to the router object
//   CNrpRingServerR0      as Obj, deferring receipt into a ring drained by ProcessCycle
//   CNrpCallbackServerR0  port bound to the router driver's call record
//   CNrpQueueServerR0     port with two receive queues; no log sink
//
// All five answer the sum commands and complete responses addressed to the in-process network
// id 255.255.0.0.0.0 in their pending-request table. A message that arrives through the router
// from that network id is the router's to drop: it completes nothing and is freed unhandled.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "NrpLog.h"
#include "NrpServerInterfaces.h"
#include "NrpStream.h"
#include "NrpWatchServer.h"
#include "OvmCallbackPort.h"
#include "OvmObjPort.h"

// Sum commands of every device server (index offset: the entry count).
constexpr uint32_t IG_SUM_WRITE = 0xF081;
constexpr uint32_t IG_SUM_READ_WRITE = 0xF082;
constexpr uint32_t IG_SUM_READ_EX = 0xF084;
constexpr uint32_t IG_SUM_ADD_NOTIFICATION = 0xF085;
constexpr uint32_t IG_SUM_DELETE_NOTIFICATION = 0xF086;
// The full server's own index group: offset 4 the retain value, offset 5 the version check.
constexpr uint32_t IG_DEVICE_SERVER = 0xF100;

constexpr size_t NRP_SERVER_NAME_SIZE = 16;

// Severity words of the servers' own messages.
constexpr uint32_t NRP_LOG_VERSION = 52;

// The parts every device server shares, over its port family.
template <class Port>
class CNrpPortServer : public CNrpWatchServerR0, public Port, public INrpEventSource
{
public:
    template <class... PortArguments>
    explicit CNrpPortServer(PortArguments... arguments) : Port(arguments...)
    {
    }

    // Each class destroys as itself.
    void DeletingDestructor(uint32_t flags) override = 0;

    // Sum commands, then the watch server.
    uint32_t ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                 uint32_t readLength, uint32_t writeLength, const void* data) override;
    // To the in-process network id: completed in the pending-request table. Otherwise one
    // message {result, length, data}; without memory the short {0x70A, 0} answer and 0x70A.
    uint32_t ReadResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                          const void* data) override;
    uint32_t ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                               const void* data) override;
    uint32_t AddDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                           uint32_t handle) override;
    uint32_t DeleteDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result) override;
    // Message memory of the port.
    void* AllocBody(uint32_t size) override;
    void FreeBody(void* body) override;
    uint32_t SendRequest(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                         const void* body) override;
    uint32_t SendRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint16_t command,
                             uint32_t length, const void* body) override;
    uint32_t SendResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                          const void* body) override;
    uint64_t NrpGetCurrentTime() override;
    uint32_t NrpSendMessage(OvmHeader* message) override;
    OvmAddr* NrpGetOwnAddr(OvmAddr* address) override;
    // The block is the outgoing message itself: 32 header bytes, result, length, data.
    NrpResponseBlock* NrpAllocResponse(uint32_t length) override;
    uint32_t NrpSendResponse(uint32_t kind, const OvmAddr* requester, uint32_t invokeId,
                             NrpResponseBlock* block) override;
    INrpEventSource* NrpGetEventSource() override { return this; }

    // The port's message handling: router commands to DefaultHandler, device-protocol messages
    // checked and dispatched; the message is freed afterwards.
    void DispatchMessage(OvmHeader* message) override;

    const char* GetSourceName() override;

    virtual uint64_t QueryServerTime();
    // The in-process AddDeviceNotification answer: result, and the handle on success.
    virtual uint32_t CompleteAddNotification(uint32_t invokeId, uint32_t result, uint32_t handle);

protected:
    // One message of 32 + length bytes: 0, 0x70A without memory, else the port's status word.
    uint32_t SendOne(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint16_t command,
                     uint32_t length, const void* body, uint16_t flags);
    uint32_t SendDataAnswer(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t result,
                            uint32_t length, const void* data);
    // 0 when the port took the message, else its status word.
    uint32_t Hand(OvmHeader* message);
    // True when the group is a sum command, which was then answered.
    bool ServeSumCommand(const OvmAddr* requester, uint32_t invokeId, uint32_t group, uint32_t count,
                         uint32_t readLength, uint32_t writeLength, const uint8_t* data);
    // The notification route of the log sinks: the record, source and time set, as a
    // DeviceNotification to the own network id, port 100.
    uint32_t SendLogNotification(CLogMessage* record, const char* sourceName);
};

// ---------------------------------------------------------------------------------------------
// CNrpServerR0

// The per-server tables of the service interfaces: u32 keys, 97 buckets, a pool of entries
// fixed at creation. Every access runs under the interrupt guard.
class CNrpServerTable
{
public:
    struct Value
    {
        IHcUnknown* object;  // one reference held by the table
        uint32_t userWord;
        uint64_t deadline;
        // Where the answer must come from; any source when not set.
        bool hasSource;
        OvmAddr source;
    };

    static constexpr uint32_t BUCKETS = 97;

    // Null without memory.
    static CNrpServerTable* Create(uint32_t entries);
    // Releases the objects when asked to; the block goes back.
    static void Destroy(CNrpServerTable* table, bool releaseObjects);

    // Replaces the values of a present key (the old object released after the guard); false
    // when no entry is free. The object is referenced for the table on success.
    bool Insert(uint32_t key, const Value& value);
    // A copy of the values with the object referenced for the caller.
    bool Find(uint32_t key, Value* value);
    // Takes the entry out; its reference goes to the caller (released by it).
    bool Take(uint32_t key, Value* value);
    // Takes the entry only when the source fits it.
    bool TakeFrom(uint32_t key, const OvmAddr* source, Value* value);

private:
    struct Entry
    {
        Entry* next;
        uint32_t key;
        Value value;
    };
    CNrpServerTable() = default;
    Entry** Link(uint32_t key);

    Entry* m_buckets[BUCKETS];
    Entry* m_pFree;
    uint32_t m_nEntries;
    // Keeps out interrupts on this processor and the other processors.
    CNrpQueueLock m_lock;
};

// The interface parts: their fixed slots, and the operations whose names the device operations
// also carry, forwarded to the server under names of their own (the rest the server overrides).
template <class Server>
struct CNrpFileAccessPart : INrpFileAccess
{
    HRESULT FileReserved3() override { return E_NOTIMPL; }
    HRESULT FileReserved4() override { return E_NOTIMPL; }
    HRESULT Write(uint32_t handle, const void* data, uint32_t length) override
    {
        return static_cast<Server*>(this)->FileWrite(handle, data, length);
    }
    HRESULT Read(uint32_t handle, void* buffer, uint32_t* length) override
    {
        return static_cast<Server*>(this)->FileRead(handle, buffer, length);
    }
};

template <class Server>
struct CNrpServerServicesPart : INrpServerServices
{
    HRESULT ServicesReserved5() override { return NRP_E_NOT_SUPPORTED; }
    HRESULT LogPrintEx(uint32_t flags, uint32_t eventId, const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        uint32_t result = static_cast<Server*>(this)->LogPrintExV(flags, eventId, format, &arguments);
        va_end(arguments);
        return static_cast<HRESULT>(NrpErrorToHResult(result));
    }
    HRESULT LogPrint(uint32_t flags, const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        uint32_t result = static_cast<Server*>(this)->LogPrintV(flags, format, &arguments);
        va_end(arguments);
        return static_cast<HRESULT>(NrpErrorToHResult(result));
    }
};

template <class Server>
struct CNrpServerLookupPart : INrpServerLookup
{
    HRESULT LookupReserved3() override { return NRP_E_NOT_SUPPORTED; }
    HRESULT LookupReserved6() override { return NRP_E_NOT_SUPPORTED; }
    HRESULT LookupReserved7() override { return NRP_E_NOT_SUPPORTED; }
    HRESULT LookupReserved8() override { return 0; }
    HRESULT LookupReserved9() override { return 0; }
    HRESULT LookupReserved10() override { return 0; }
};

template <class Server>
struct CNrpResponderPart : INrpResponder
{
    HRESULT ReadResponse(const OvmAddr* target, uint32_t invokeId, HRESULT result, uint32_t length,
                         const void* data) override
    {
        Server* server = static_cast<Server*>(this);
        return Back(server->ReadResponse(target, invokeId, NrpErrorFromHResult(uint32_t(result)), length, data));
    }
    HRESULT WriteResponse(const OvmAddr* target, uint32_t invokeId, HRESULT result) override
    {
        Server* server = static_cast<Server*>(this);
        return Back(server->WriteResponse(target, invokeId, NrpErrorFromHResult(uint32_t(result))));
    }
    HRESULT ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, HRESULT result, uint32_t length,
                              const void* data) override
    {
        Server* server = static_cast<Server*>(this);
        return Back(
            server->ReadWriteResponse(target, invokeId, NrpErrorFromHResult(uint32_t(result)), length, data));
    }

private:
    static HRESULT Back(uint32_t error) { return static_cast<HRESULT>(NrpErrorToHResult(error)); }
};

template <class Server>
struct CNrpRequesterPart : INrpRequester
{
    HRESULT Read(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target, uint32_t userWord,
                 uint32_t group, uint32_t offset, uint32_t length) override
    {
        return static_cast<Server*>(this)->RequestRead(callback, timeoutMs, target, userWord, group, offset, length);
    }
    HRESULT Write(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target, uint32_t userWord,
                  uint32_t group, uint32_t offset, uint32_t length, const void* data) override
    {
        return static_cast<Server*>(this)->RequestWrite(callback, timeoutMs, target, userWord, group, offset, length,
                                                        data);
    }
    HRESULT ReadWrite(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target, uint32_t userWord,
                      uint32_t group, uint32_t offset, uint32_t readLength, uint32_t writeLength,
                      const void* data) override
    {
        return static_cast<Server*>(this)->RequestReadWrite(callback, timeoutMs, target, userWord, group, offset,
                                                            readLength, writeLength, data);
    }
};

template <class Server>
struct CNrpRequesterFromPart : INrpRequesterFrom
{
    HRESULT ReadFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint32_t group,
                     uint32_t offset, uint32_t length) override
    {
        Server* server = static_cast<Server*>(this);
        return Back(server->ReadRequestFrom(source, target, invokeId, group, offset, length));
    }
    HRESULT ReadWriteFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint32_t group,
                          uint32_t offset, uint32_t readLength, uint32_t writeLength, const void* data) override
    {
        Server* server = static_cast<Server*>(this);
        return Back(
            server->ReadWriteRequestFrom(source, target, invokeId, group, offset, readLength, writeLength, data));
    }
    HRESULT WriteFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint32_t group,
                      uint32_t offset, uint32_t length, const void* data) override
    {
        Server* server = static_cast<Server*>(this);
        return Back(server->WriteRequestFrom(source, target, invokeId, group, offset, length, data));
    }

private:
    static HRESULT Back(uint32_t error) { return static_cast<HRESULT>(NrpErrorToHResult(error)); }
};

class CFileDataStream;

class CNrpServerR0 : public CNrpPortServer<COvmThreadPortR0>,
                     public CNrpFileAccessPart<CNrpServerR0>,
                     public CNrpServerServicesPart<CNrpServerR0>,
                     public CNrpServerLookupPart<CNrpServerR0>,
                     public CNrpResponderPart<CNrpServerR0>,
                     public CNrpRequesterPart<CNrpServerR0>,
                     public CNrpRequesterFromPart<CNrpServerR0>
{
public:
    // The port's flags with 0x1 and 0x8; LogMessageType read from the registry (0 when absent).
    CNrpServerR0(uint16_t port, const char* name, uint32_t portType, uint32_t portFlags);
    // The tables go first (pending callbacks released, handlers dropped).
    ~CNrpServerR0();

    void DeletingDestructor(uint32_t flags) override;

    // The device operations, not the interface parts' forms of the same names.
    using CNrpPortServer<COvmThreadPortR0>::ReadResponse;
    using CNrpPortServer<COvmThreadPortR0>::WriteResponse;
    using CNrpPortServer<COvmThreadPortR0>::ReadWriteResponse;
    using CNrpPortServer<COvmThreadPortR0>::ReadRequestFrom;
    using CNrpPortServer<COvmThreadPortR0>::ReadWriteRequestFrom;
    using CNrpPortServer<COvmThreadPortR0>::WriteRequestFrom;

    // ---- Device operations ----
    uint32_t DeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t length,
                                       const void* data) override;
    // SAVECFG (7) and LOADCFG (8); other states to the base.
    uint32_t WriteControlIndication(const OvmAddr* source, uint32_t invokeId, uint16_t state, uint16_t deviceState,
                                    uint32_t length, const void* data) override;
    // Registered handlers, then IG_DEVICE_SERVER, then the watch server.
    uint32_t WriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                             uint32_t length, const void* data) override;
    uint32_t ReadIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                            uint32_t length) override;
    uint32_t ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                 uint32_t readLength, uint32_t writeLength, const void* data) override;
    // Pending requests of the interfaces, then the file protocol, then the watch server.
    void WriteConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result) override;
    void ReadConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                          const void* data) override;
    void ReadWriteConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                               const void* data) override;
    // Its watch-server diagnostics are not logged.
    INrpEventSource* NrpGetEventSource() override { return nullptr; }

    // ---- Port operations ----
    // Router commands 250, 253 and 254; others to the port's.
    void DefaultHandler(OvmHeader* message) override;
    OvmHeader* RecordAllocMessage(uint32_t size) override;
    const char* GetServerName() override { return m_szName; }

    // ---- Event source ----
    // The routes LogMessageType selects.
    uint32_t SendLogMessage(CLogMessage* record) override;

    // ---- Reference operations of the interface parts: one count, never destroying ----
    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;

    // ---- Added operations ----
    virtual uint32_t AcceptSymbolVersion(const OvmHeader* message) = 0;
    virtual void SerializeRetainData(CFileDataStream* stream);
    virtual HRESULT CreateTables(uint32_t handlerEntries, uint32_t pendingEntries);
    virtual void FreeTables();
    virtual HRESULT AllocBodyChecked(uint32_t size, void** body);
    virtual HRESULT FreeBodyChecked(void* body);
    virtual uint32_t LogPrintExV(uint32_t flags, uint32_t eventId, const char* format, va_list* arguments);
    virtual uint32_t LogPrintV(uint32_t flags, const char* format, va_list* arguments);
    virtual uint32_t OpenRetainFile(const char* name);
    virtual uint32_t CloseRetainFile();
    virtual void CompleteSaveConfig(uint32_t result);
    virtual uint32_t OpenBootFile(const char* name, uint32_t bootData);
    virtual uint32_t CloseBootFile();
    virtual void CompleteLoadConfig(uint32_t result);
    virtual uint32_t GetBootFileFlag() { return m_nBootFileFlag; }

    // ---- Interface operations ----
    HRESULT RegisterRequest(INrpRequestCallback* callback, uint32_t userWord, uint32_t timeoutMs,
                            uint32_t* invokeId) override;
    HRESULT RegisterHandler(uint32_t group, INrpIndexGroupHandler* handler) override;
    HRESULT RemoveRequest(uint32_t invokeId) override;
    HRESULT UnregisterHandler(uint32_t group) override;
    HRESULT FindRequest(uint32_t invokeId, INrpRequestCallback** callback, uint32_t* userWord) override;
    HRESULT FindHandler(uint32_t group, INrpIndexGroupHandler** handler) override;
    HRESULT GetPort(uint16_t* port) override;
    // The forwarded ones.
    HRESULT RequestRead(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target, uint32_t userWord,
                        uint32_t group, uint32_t offset, uint32_t length);
    HRESULT RequestWrite(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target, uint32_t userWord,
                         uint32_t group, uint32_t offset, uint32_t length, const void* data);
    HRESULT RequestReadWrite(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target,
                             uint32_t userWord, uint32_t group, uint32_t offset, uint32_t readLength,
                             uint32_t writeLength, const void* data);
    HRESULT FileWrite(uint32_t handle, const void* data, uint32_t length);
    HRESULT FileRead(uint32_t handle, void* buffer, uint32_t* length);

    // ---- Not virtual ----
    uint32_t RetainMode() const { return m_nRetainMode; }
    uint32_t RetainValue() const { return m_nRetainValue; }
    uint32_t PreviousRetainValue() const { return m_nPreviousRetainValue; }
    uint32_t LogMessageType() const { return m_nLogMessageType; }
    uint32_t LogCount() const { return m_nLogCount; }
    void SetLogSuppression(uint32_t on) { m_nLogSuppression = on; }
    uint32_t InterfaceReferences() const { return m_nInterfaceRefs.load(); }
    // The device base's word that carries the server's version (byte 0 major, byte 1 minor,
    // bytes 2-3 build).
    void SetServerVersion(uint32_t version) { m_nWord1 = version; }
    uint32_t BootFileHandle() const { return m_nBootFileHandle; }
    uint32_t RetainFileHandle() const { return m_nRetainFileHandle; }

protected:
    enum class FileWait
    {
        Retain,
        Boot,
    };
    // Sends one file-protocol request to the own network id, port 10000, awaiting `invokeId`,
    // and waits for its answer: the send's error, 0x719 without event or answer, else 0.
    // `sent` tells a send error from a wait that failed.
    uint32_t FileRequest(uint32_t invokeId, bool read, uint32_t group, uint32_t offset, uint32_t length,
                         const void* data, bool* sent = nullptr);
    // Makes the completion event for the file name; false when it cannot be had.
    bool MakeCompletionEvent(const char* name);
    void DropCompletionEvent();
    // The confirmations of the file protocol; false when the answer is not the one awaited.
    bool TakeFileConfirmation(const OvmAddr* source, uint32_t invokeId, bool read, uint32_t result, uint32_t length,
                              const void* data);
    uint32_t SaveConfig();
    uint32_t LoadConfig();
    // The version check of IG_DEVICE_SERVER offset 5.
    uint32_t CheckVersion(uint32_t required);
    // The event-logger route.
    uint32_t SendToEventLogger(CLogMessage* record);
    // The record route.
    void SendToRecordLogger(CLogMessage* record);
    HRESULT RegisterPending(INrpRequestCallback* callback, uint32_t userWord, uint32_t timeoutMs,
                            const OvmAddr* source, uint32_t* invokeId);

    char m_szName[NRP_SERVER_NAME_SIZE + 1];  // always terminated; 16 characters at most
    uint32_t m_nBootOperation = 0;
    uint32_t m_nRetainOperation = 0;
    uint32_t m_nRetainFileHandle = 0;
    uint32_t m_nBootFileHandle = 0;
    uint32_t m_nBootFileFlag = 0;
    OvmAddr m_saveRequester{};
    uint32_t m_nSaveInvokeId = 0;
    OvmAddr m_loadRequester{};
    uint32_t m_nLoadInvokeId = 0;
    uint32_t m_nRetainMode = 0;
    uint32_t m_nLogMessageType = 0;
    uint32_t m_nRetainValue = 0;
    uint32_t m_nPreviousRetainValue = 0;
    void* m_pReadBuffer = nullptr;
    uint32_t m_nReadLength = 0;
    COsNamedEvent* m_pCompletionEvent = nullptr;
    uint32_t m_nLogSuppression = 0;
    uint32_t m_nLogCount = 0;
    std::atomic<uint32_t> m_nInterfaceRefs{0};
    CNrpServerTable* m_pHandlers = nullptr;
    CNrpServerTable* m_pPending = nullptr;
    std::atomic<uint32_t> m_nPendingCounter{0};
    // The file-protocol answer being waited for (0: none), taken only from the file service.
    uint32_t m_nAwaitedFileId = 0;
    // The result word of the last file-protocol answer.
    uint32_t m_nFileResult = 0;
    // Only one SAVECFG or LOADCFG at a time.
    std::atomic<uint32_t> m_nConfigBusy{0};
    // Guards the awaited id, the members the answers change and the completion event.
    CNrpQueueLock m_fileLock;
};

// ---------------------------------------------------------------------------------------------
// The servers of the other port families

class CNrpObjServerR0 : public CNrpPortServer<COvmObjPortR0>
{
public:
    // Port 0, "", type 4, flags 1.
    CNrpObjServerR0();
    CNrpObjServerR0(uint16_t port, const char* name, uint32_t portFlags);
    ~CNrpObjServerR0() = default;

    void DeletingDestructor(uint32_t flags) override;
    void Receive(OvmHeader* message) override { DispatchMessage(message); }
    // 0x712 while the port is closed; else the notification route with source "".
    uint32_t SendLogMessage(CLogMessage* record) override;
    virtual const char* GetServerName() { return ""; }
};

class CNrpCallbackServerR0 : public CNrpPortServer<COvmCallbackPortR0>
{
public:
    CNrpCallbackServerR0() = default;
    CNrpCallbackServerR0(uint16_t port, const char* name, uint32_t portFlags);
    ~CNrpCallbackServerR0();

    void DeletingDestructor(uint32_t flags) override;
    void Receive(OvmHeader* message) override { DispatchMessage(message); }
    // Registers with the record's open callback; the open result.
    uint32_t Open(const OvmRouterCallbacks* record) override;
    void Close() override;
    OvmHeader* RecordAllocMessage(uint32_t size) override;
    // The base's response blocks.
    NrpResponseBlock* NrpAllocResponse(uint32_t length) override;
    uint32_t NrpSendResponse(uint32_t kind, const OvmAddr* requester, uint32_t invokeId,
                             NrpResponseBlock* block) override;
    uint32_t SendLogMessage(CLogMessage* record) override;
    virtual const char* GetServerName() { return ""; }
};

// 100 messages waiting for the next cycle.
struct NrpReceiveRing
{
    static constexpr uint32_t CAPACITY = 100;
    OvmHeader* slots[CAPACITY];
    uint32_t capacity;
    uint32_t readIndex;
    uint32_t writeIndex;
    uint32_t count;
};

class CNrpRingServerR0 : public CNrpObjServerR0
{
public:
    CNrpRingServerR0();
    CNrpRingServerR0(uint16_t port, const char* name, uint32_t portFlags);
    // Messages still in the ring are neither dispatched nor freed: drain it with ProcessCycle.
    ~CNrpRingServerR0();

    void DeletingDestructor(uint32_t flags) override;
    // Deferred into the ring while the OS services' flag (operation 20) is set.
    void Receive(OvmHeader* message) override;
    // Then asks the broker for the OS services; any failure closes the port again.
    HRESULT Open(IHcObjectBroker* broker, uint16_t port, uint32_t portType, bool noRegister) override;
    HRESULT Close() override;
    // Dispatches what the ring holds in arrival order, then cycles the first notification
    // context.
    virtual uint32_t ProcessCycle();

    const NrpReceiveRing* Ring() const { return m_pRing; }

private:
    // The ring may be missing (no memory): then nothing is deferred.
    void MakeRing();

    IHcOsServices* m_pOsServices = nullptr;
    uint32_t m_nOsServicesId = HC_OID_OS_SERVICES;
    NrpReceiveRing* m_pRing = nullptr;
    CNrpIrqGuard m_ringGuard;
};

class CNrpQueueServerR0 : public CNrpPortServer<COvmQueuePortR0>
{
public:
    CNrpQueueServerR0() = default;
    CNrpQueueServerR0(uint16_t port, const char* name, uint32_t portFlags);
    ~CNrpQueueServerR0() = default;

    void DeletingDestructor(uint32_t flags) override;
    // A WriteControl SUSPEND (state 13) with 8 data bytes is dispatched with device state 0 and
    // no data after the message is freed.
    void DispatchMessage(OvmHeader* message) override;
    uint32_t DeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t length,
                                       const void* data) override;
    // The default event source: 0x701, nothing sent.
    uint32_t SendLogMessage(CLogMessage*) override { return NRPERR_SERVICE_NOT_SUPPORTED; }
};

// The one-message DeviceNotification request: {u32 length, the bytes} under command 8.
template <class Server>
uint32_t NrpSendNotificationMessage(Server* server, const OvmAddr* target, uint32_t invokeId, uint32_t length,
                                    const void* data);
