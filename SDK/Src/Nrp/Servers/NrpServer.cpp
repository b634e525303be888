// The full device server: its router commands, its own index group, the handler and
// pending-request tables behind its service interfaces, and its log sink.
#include <cstdio>
#include <cstring>
#include <new>

#include "NrpDeviceServer.h"
#include "NrpHost.h"
#include "NrpPeers.h"
#include "OsRegistryForms.h"
#include "OvmServices.h"

namespace
{
// Routes incoming requests and answers for the server, keeps the tables they are looked up in and
// sends log records to their sinks. An indication goes first to a handler registered for its index
// group, then to the server's own group, then to the base class. An outgoing request is entered in
// the pending table before it is sent, and its confirmation takes the entry out and calls the
// callback. Confirmations nobody registered are offered to the file protocol or passed to the
// base. Table entries hold counted references, so each lookup or removal hands its caller one to
// release.
constexpr uint32_t kFlagsAdded = 0x1 | 0x8;
constexpr uint32_t kFirstRequestId = 0x10000;
constexpr uint32_t kIgnoredLoggerAnswer = NRP_EVENT_LOGGER_INVOKE_ID;

bool Ok(HRESULT result) { return result >= 0; }
bool Failed(HRESULT result) { return result < 0; }
HRESULT Hr(uint32_t error) { return static_cast<HRESULT>(NrpErrorToHResult(error)); }

void Put16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }
void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }
// Copying bytes allows any alignment, which the log body needs: it puts a 64-bit time at offset 4.
void Put64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, sizeof value); }

struct Version
{
    uint32_t major, minor, build;
    // The low byte is the major number, the next byte the minor and the upper half the build:
    // 0x07D20103 is 3.1.2002.
    explicit Version(uint32_t word) : major(word & 0xFF), minor((word >> 8) & 0xFF), build(word >> 16) {}
    // The first part that differs decides, so 3.2.5 is above 3.1.2002 despite its lower build.
    // Equal versions are not above each other.
    bool Above(const Version& other) const
    {
        if (major != other.major)
            return major > other.major;
        if (minor != other.minor)
            return minor > other.minor;
        return build > other.build;
    }
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

CNrpServerTable* CNrpServerTable::Create(uint32_t entries)
{
    // Table and entries share one block, with the entry pool right behind the object. The size is
    // computed in 64 bits so that a large entry count cannot wrap. The pool never grows, so the
    // count given here is the table's limit.
    uint64_t size = sizeof(CNrpServerTable) + uint64_t{entries} * sizeof(Entry);
    void* block = HcMemAllocate(size, nullptr, 0);
    if (block == nullptr)
        return nullptr;
    CNrpServerTable* table = new (block) CNrpServerTable();
    std::memset(table->m_buckets, 0, sizeof table->m_buckets);
    table->m_nEntries = entries;
    table->m_pFree = nullptr;
    Entry* pool = reinterpret_cast<Entry*>(table + 1);
    // Runs from the last entry to the first, so the free list starts at pool[0] and goes upward.
    // With 0 entries the list stays empty.
    for (uint32_t k = entries; k-- > 0;)
    {
        pool[k].next = table->m_pFree;
        table->m_pFree = &pool[k];
    }
    table->m_lock.Init();
    return table;
}

// Accepts null. The lock is not taken, so no other thread may still be using the table. Only
// entries linked into a bucket hold an object; those on the free list are not visited.
void CNrpServerTable::Destroy(CNrpServerTable* table, bool releaseObjects)
{
    if (table == nullptr)
        return;
    if (releaseObjects)
    {
        for (Entry* bucket : table->m_buckets)
            for (Entry* entry = bucket; entry != nullptr; entry = entry->next)
                entry->value.object->Release();
    }
    table->m_lock.Delete();
    table->~CNrpServerTable();
    HcMemFree(table);
}

// Returns the address of the pointer that leads to the entry, or of the null pointer at the end of
// the chain. Insert can thus append and TakeFrom unlink without tracking a previous entry. The
// caller must hold the lock for as long as it uses the result.
CNrpServerTable::Entry** CNrpServerTable::Link(uint32_t key)
{
    Entry** link = &m_buckets[key % BUCKETS];
    while (*link != nullptr && (*link)->key != key)
        link = &(*link)->next;
    return link;
}

// A key already present is overwritten in place and uses no new entry, so replacing works even
// when the pool is empty. It returns false only for a new key with no free entry, and then no
// reference is taken.
bool CNrpServerTable::Insert(uint32_t key, const Value& value)
{
    IHcUnknown* old = nullptr;
    m_lock.Acquire();
    Entry** link = Link(key);
    Entry* entry = *link;
    if (entry != nullptr)
        old = entry->value.object;
    else if (m_pFree != nullptr)
    {
        entry = m_pFree;
        m_pFree = entry->next;
        entry->next = nullptr;
        entry->key = key;
        *link = entry;
    }
    if (entry != nullptr)
    {
        // The new reference is taken before the old one is dropped, so inserting the same object
        // again under its key cannot bring its count to zero.
        value.object->AddRef();
        entry->value = value;
    }
    // The old object is released outside the lock, since its Release may run code that calls into
    // this table again.
    m_lock.Release();
    // The table held one reference on the value it replaced.
    if (old != nullptr)
        old->Release();
    return entry != nullptr;
}

// The entry stays in the table and the caller gets a reference of its own to release.
bool CNrpServerTable::Find(uint32_t key, Value* value)
{
    m_lock.Acquire();
    Entry* entry = *Link(key);
    if (entry != nullptr)
    {
        *value = entry->value;
        // Counted while the lock is held; otherwise another thread could take the entry and
        // release the object between the lookup and this call.
        value->object->AddRef();
    }
    m_lock.Release();
    return entry != nullptr;
}

// Removes the entry and moves the table's reference to the caller, with no AddRef. Of several
// threads taking the same key only one succeeds, which is what keeps a request from being
// completed twice.
bool CNrpServerTable::TakeFrom(uint32_t key, const OvmAddr* source, Value* value)
{
    m_lock.Acquire();
    Entry** link = Link(key);
    Entry* entry = *link;
    // The source is compared only when both the caller and the entry give one. On a mismatch the
    // entry stays, so an answer from a wrong address does not use up the request.
    if (entry != nullptr && source != nullptr && entry->value.hasSource && !OvmAddrEqual(&entry->value.source, source))
        entry = nullptr;
    if (entry != nullptr)
    {
        *value = entry->value;
        *link = entry->next;
        entry->next = m_pFree;
        m_pFree = entry;
    }
    m_lock.Release();
    return entry != nullptr;
}

bool CNrpServerTable::Take(uint32_t key, Value* value) { return TakeFrom(key, nullptr, value); }

// ---------------------------------------------------------------------------------------------
// Construction

CNrpServerR0::CNrpServerR0(uint16_t port, const char* name, uint32_t portType, uint32_t portFlags)
    : CNrpPortServer<COvmThreadPortR0>(port, name, portType, portFlags | kFlagsAdded)
{
    std::memset(m_szName, 0, sizeof m_szName);
    if (name != nullptr)
        std::strncpy(m_szName, name, NRP_SERVER_NAME_SIZE);
    uint32_t type = 0;
    // If the registry value cannot be read the type is 0, which sends log records as notifications
    // only.
    m_nLogMessageType = OsRegReadDword(NRP_SYSTEM_KEY, "LogMessageType", &type) ? type : 0;
    m_fileLock.Init();
}

CNrpServerR0::~CNrpServerR0()
{
    // The order matters: the tables let go of their pending callbacks first, and dropping the
    // event still needs the file lock, so the lock is deleted after it.
    FreeTables();
    DropCompletionEvent();
    m_fileLock.Delete();
    // The worker may still be inside this server's handlers when its stop timed out.
    FinishLeftWorker();
}

void CNrpServerR0::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

// Returns null when there is no call record or the record has no allocator.
OvmHeader* CNrpServerR0::RecordAllocMessage(uint32_t size)
{
    const OvmRouterCallbacks* record = CallRecord();
    if (record == nullptr || record->allocateMessage == nullptr)
        return nullptr;
    return static_cast<OvmHeader*>(record->allocateMessage(record->context, size, this));
}

uint32_t CNrpServerR0::DeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t length,
                                                 const void* data)
{
    return NrpSendNotificationMessage(this, target, invokeId, length, data);
}

// ---------------------------------------------------------------------------------------------
// Router commands

void CNrpServerR0::DefaultHandler(OvmHeader* message)
{
    // Only requests are commands: an answer (or a refusal) that came back is not one, else two
    // ports would answer each other's answers without end.
    if ((message->stateFlags & OVM_FLAG_RESPONSE) != 0 || message->errorCode != 0)
    {
        COvmThreadPortR0::DefaultHandler(message);
        return;
    }
    switch (message->commandId)
    {
    case OVM_CMD_SYMBOL_VERSION:
        // The registry may only be used at passive level. At a higher level the accepted version
        // is not stored there.
        if (AcceptSymbolVersion(message) != 0 && OsIsPassiveLevel())
        {
            char valueName[32];
            // There is one value per sending port, such as SymbolVersion801. The longest name for
            // a 16-bit port takes 19 bytes with its terminator. The number stored comes from the
            // message's invoke id field.
            std::snprintf(valueName, sizeof valueName, "SymbolVersion%d", static_cast<int>(message->source.port));
            OsRegWriteDword(NRP_SYMBOL_VERSIONS_KEY, valueName, message->invokeId);
        }
        return;
    case OVM_CMD_SET_RETAIN_MODE:
    case OVM_CMD_SET_RETAIN_VALUE:
    {
        // The size error stands unless the data is exactly four bytes, and the member is changed
        // only then. The mode itself is not checked here; SaveConfig and LoadConfig do nothing for
        // modes they do not know.
        uint32_t code = OVM_ERR_DATA_SIZE;
        if (message->dataLength == sizeof(uint32_t))
        {
            uint32_t value;
            std::memcpy(&value, OvmMessageData(message), sizeof value);
            (message->commandId == OVM_CMD_SET_RETAIN_MODE ? m_nRetainMode : m_nRetainValue) = value;
            code = 0;
        }
        // The answer is a copy of the header alone, without data. If no copy can be made, the
        // command has still taken effect but goes unanswered.
        if (OvmHeader* answer = CopyMessage(message, sizeof(OvmHeader)))
            ReplyWithError(answer, code);
        return;
    }
    default: COvmThreadPortR0::DefaultHandler(message); return;
    }
}

// ---------------------------------------------------------------------------------------------
// Indications and confirmations

uint32_t CNrpServerR0::ReadIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                      uint32_t length)
{
    // A registered handler comes before the server's own groups, so registering one for
    // IG_DEVICE_SERVER replaces the built-in offsets below.
    INrpIndexGroupHandler* handler = nullptr;
    if (Ok(FindHandler(group, &handler)))
    {
        INrpResponder* responder = nullptr;
        if (Ok(QueryInterface(IID_INrpResponder, reinterpret_cast<void**>(&responder))))
        {
            // The handler must send the answer itself through the responder; nothing is sent for
            // it here. Both references end with this call, so a handler that answers later has to
            // take its own on the responder.
            handler->Read(responder, source, invokeId, group, offset, length);
            responder->Release();
        }
        else
            ReadResponse(source, invokeId, NRPERR_GENERIC, 0, nullptr);
        handler->Release();
        return NRPERR_NOERROR;
    }
    if (group == IG_DEVICE_SERVER && offset == 4)
    {
        if (length != sizeof(uint32_t))
            return ReadResponse(source, invokeId, NRPERR_SIZE, 0, nullptr);
        uint32_t value = m_nRetainValue;
        return ReadResponse(source, invokeId, NRPERR_NOERROR, sizeof value, &value);
    }
    return CNrpPortServer<COvmThreadPortR0>::ReadIndication(source, invokeId, group, offset, length);
}

uint32_t CNrpServerR0::WriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                       uint32_t length, const void* data)
{
    INrpIndexGroupHandler* handler = nullptr;
    if (Ok(FindHandler(group, &handler)))
    {
        INrpResponder* responder = nullptr;
        if (Ok(QueryInterface(IID_INrpResponder, reinterpret_cast<void**>(&responder))))
        {
            handler->Write(responder, source, invokeId, group, offset, length, data);
            responder->Release();
        }
        else
            WriteResponse(source, invokeId, NRPERR_GENERIC);
        handler->Release();
        return NRPERR_NOERROR;
    }
    // Offset 4 stores the retain value and offset 5 asks whether this server is new enough for the
    // version given. Both need exactly four bytes.
    if (group == IG_DEVICE_SERVER && (offset == 4 || offset == 5))
    {
        if (length != sizeof(uint32_t))
            return WriteResponse(source, invokeId, NRPERR_SIZE);
        uint32_t value;
        std::memcpy(&value, data, sizeof value);
        if (offset == 4)
        {
            m_nRetainValue = value;
            return WriteResponse(source, invokeId, NRPERR_NOERROR);
        }
        return WriteResponse(source, invokeId, CheckVersion(value));
    }
    return CNrpPortServer<COvmThreadPortR0>::WriteIndication(source, invokeId, group, offset, length, data);
}

uint32_t CNrpServerR0::ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                           uint32_t offset, uint32_t readLength, uint32_t writeLength,
                                           const void* data)
{
    // The server has no read-write group of its own, so without a registered handler the request
    // goes straight to the base class.
    INrpIndexGroupHandler* handler = nullptr;
    if (Ok(FindHandler(group, &handler)))
    {
        INrpResponder* responder = nullptr;
        if (Ok(QueryInterface(IID_INrpResponder, reinterpret_cast<void**>(&responder))))
        {
            handler->ReadWrite(responder, source, invokeId, group, offset, readLength, writeLength, data);
            responder->Release();
        }
        else
            ReadWriteResponse(source, invokeId, NRPERR_GENERIC, 0, nullptr);
        handler->Release();
        return NRPERR_NOERROR;
    }
    return CNrpPortServer<COvmThreadPortR0>::ReadWriteIndication(source, invokeId, group, offset, readLength,
                                                                 writeLength, data);
}

// An own version equal to the required one is enough; only a higher requirement is refused, and
// that is logged with both versions.
uint32_t CNrpServerR0::CheckVersion(uint32_t required)
{
    Version want(required);
    Version own(m_nWord1);
    if (!want.Above(own))
        return NRPERR_NOERROR;
    LogMessagePrintf(static_cast<INrpEventSource*>(this), NRP_LOG_VERSION,
                     "Invalid server version (%d.%d.%d required and %d.%d.%d found)", int(want.major),
                     int(want.minor), int(want.build), int(own.major), int(own.minor), int(own.build));
    return NRPERR_INCOMPATIBLE;
}

void CNrpServerR0::WriteConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result)
{
    // Pending requests are tried first. Their ids start at 0x10000, above the file protocol's
    // 0x1001 to 0x1006, so the two cannot take each other's answers.
    CNrpServerTable::Value entry{};
    if (m_pPending != nullptr && m_pPending->TakeFrom(invokeId, source, &entry))
    {
        auto* callback = static_cast<INrpRequestCallback*>(entry.object);
        // Called after the entry has left the table and its lock, so the callback may start a new
        // request from here. The reference it runs on came from the table and is dropped
        // afterwards.
        callback->WriteDone(source, entry.userWord, result);
        callback->Release();
        return;
    }
    // The event logger's answer is dropped because SendToEventLogger does not wait for one.
    if (TakeFileConfirmation(source, invokeId, false, result, 0, nullptr) || invokeId == kIgnoredLoggerAnswer)
        return;
    CNrpPortServer<COvmThreadPortR0>::WriteConfirmation(source, invokeId, result);
}

void CNrpServerR0::ReadConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                                    const void* data)
{
    CNrpServerTable::Value entry{};
    if (m_pPending != nullptr && m_pPending->TakeFrom(invokeId, source, &entry))
    {
        auto* callback = static_cast<INrpRequestCallback*>(entry.object);
        callback->ReadDone(source, entry.userWord, result, length, data);
        callback->Release();
        return;
    }
    // A boot file read is copied into the waiting caller's buffer here, on the confirming thread.
    if (TakeFileConfirmation(source, invokeId, true, result, length, data))
        return;
    CNrpPortServer<COvmThreadPortR0>::ReadConfirmation(source, invokeId, result, length, data);
}

void CNrpServerR0::ReadWriteConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result,
                                         uint32_t length, const void* data)
{
    // There is no file protocol step in this one, as that protocol sends plain reads and writes
    // only.
    CNrpServerTable::Value entry{};
    if (m_pPending != nullptr && m_pPending->TakeFrom(invokeId, source, &entry))
    {
        auto* callback = static_cast<INrpRequestCallback*>(entry.object);
        callback->ReadWriteDone(source, entry.userWord, result, length, data);
        callback->Release();
        return;
    }
    CNrpDeviceR0::ReadWriteConfirmation(source, invokeId, result, length, data);
}

// ---------------------------------------------------------------------------------------------
// Interfaces

uint32_t CNrpServerR0::AddRef() { return m_nInterfaceRefs.fetch_add(1) + 1; }

// Reaching zero does not delete the server. The count only reports how many interface references
// are out, and the object's life is ruled by its owner.
uint32_t CNrpServerR0::Release() { return m_nInterfaceRefs.fetch_sub(1) - 1; }

// Each cast yields the address of that interface's own part of the object, so the pointers can
// differ. The unknown interface always answers with the INrpServerServices part, so that comparing
// identities works. An unsupported id sets the result to null and counts nothing.
HRESULT CNrpServerR0::QueryInterface(const HcGuid& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    void* part = nullptr;
    if (iid == IID_IHcUnknown || iid == IID_INrpServerServices)
        part = static_cast<INrpServerServices*>(this);
    else if (iid == IID_INrpServerLookup)
        part = static_cast<INrpServerLookup*>(this);
    else if (iid == IID_INrpResponder)
        part = static_cast<INrpResponder*>(this);
    else if (iid == IID_INrpRequester)
        part = static_cast<INrpRequester*>(this);
    else if (iid == IID_INrpRequesterFrom)
        part = static_cast<INrpRequesterFrom*>(this);
    else if (iid == IID_INrpFileAccess)
        part = static_cast<INrpFileAccess*>(this);
    *object = part;
    if (part == nullptr)
        return NRP_E_NO_INTERFACE;
    AddRef();
    return S_OK;
}

// Works only while neither table exists. An entry count of 0 leaves that table out, and the calls
// that need it then answer NRP_E_NOT_INITIALIZED. If one table was made and the other failed, the
// one stays, so FreeTables has to be called before another try.
HRESULT CNrpServerR0::CreateTables(uint32_t handlerEntries, uint32_t pendingEntries)
{
    if (m_pHandlers != nullptr || m_pPending != nullptr)
        return NRP_E_INVALID_STATE;
    bool missing = false;
    if (handlerEntries != 0)
        missing |= (m_pHandlers = CNrpServerTable::Create(handlerEntries)) == nullptr;
    if (pendingEntries != 0)
        missing |= (m_pPending = CNrpServerTable::Create(pendingEntries)) == nullptr;
    return missing ? NRP_E_NO_MEMORY : S_OK;
}

void CNrpServerR0::FreeTables()
{
    // The members are cleared before the tables are destroyed, so a callback that calls back into
    // the server while it is released finds no table instead of a dying one.
    CNrpServerTable* pending = m_pPending;
    CNrpServerTable* handlers = m_pHandlers;
    m_pPending = nullptr;
    m_pHandlers = nullptr;
    CNrpServerTable::Destroy(pending, true);
    // The handlers' references stay with them.
    CNrpServerTable::Destroy(handlers, false);
}

// Enters a callback under a fresh invoke id; the table takes its own reference, so the caller
// keeps the one it has. With a source given, only an answer from that address completes the
// request.
HRESULT CNrpServerR0::RegisterPending(INrpRequestCallback* callback, uint32_t userWord, uint32_t timeoutMs,
                                      const OvmAddr* source, uint32_t* invokeId)
{
    if (callback == nullptr || invokeId == nullptr)
        return E_POINTER;
    if (m_pPending == nullptr)
        return NRP_E_NOT_INITIALIZED;
    // Ids run from 0x10000 to 0x1FFFF: a counter of 0 gives 0x10001, and one of 0xFFFF gives
    // 0x10000. The atomic add gives threads that register at the same time different numbers.
    uint32_t id = ((m_nPendingCounter.fetch_add(1) + 1) & 0xFFFF) + kFirstRequestId;
    CNrpServerTable::Value value{};
    value.object = callback;
    value.userWord = userWord;
    // Milliseconds become units of 100 ns, so 5000 ms adds 50,000,000. Widening comes first
    // because the product would pass 32 bits above 429,496 ms.
    value.deadline = OvmQueryTime() + uint64_t{timeoutMs} * 10000;
    value.hasSource = source != nullptr;
    if (source != nullptr)
        value.source = *source;
    if (!m_pPending->Insert(id, value))
        return NRP_E_NO_MEMORY;
    *invokeId = id;
    return S_OK;
}

// For callers that send the request themselves with the id they get. No source is stored, so an
// answer with that id is accepted from any address.
HRESULT CNrpServerR0::RegisterRequest(INrpRequestCallback* callback, uint32_t userWord, uint32_t timeoutMs,
                                      uint32_t* invokeId)
{
    return RegisterPending(callback, userWord, timeoutMs, nullptr, invokeId);
}

// Registering a second handler for a group replaces the first and releases it. The table keeps a
// reference until UnregisterHandler.
HRESULT CNrpServerR0::RegisterHandler(uint32_t group, INrpIndexGroupHandler* handler)
{
    if (handler == nullptr)
        return E_POINTER;
    if (m_pHandlers == nullptr)
        return NRP_E_NOT_INITIALIZED;
    CNrpServerTable::Value value{};
    value.object = handler;
    return m_pHandlers->Insert(group, value) ? S_OK : NRP_E_NO_MEMORY;
}

// Drops the request without calling its callback. NRP_E_NOT_FOUND can also mean that the answer
// has already been taken.
HRESULT CNrpServerR0::RemoveRequest(uint32_t invokeId)
{
    if (m_pPending == nullptr)
        return NRP_E_NOT_INITIALIZED;
    CNrpServerTable::Value value{};
    if (!m_pPending->Take(invokeId, &value))
        return NRP_E_NOT_FOUND;
    value.object->Release();
    return S_OK;
}

// A call already running in the handler is not waited for; it holds its own reference from
// FindHandler, so the handler outlives it.
HRESULT CNrpServerR0::UnregisterHandler(uint32_t group)
{
    if (m_pHandlers == nullptr)
        return NRP_E_NOT_INITIALIZED;
    CNrpServerTable::Value value{};
    if (!m_pHandlers->Take(group, &value))
        return NRP_E_NOT_FOUND;
    value.object->Release();
    return S_OK;
}

// The request stays pending. The callback comes with a reference that the caller must release; on
// failure the outputs are not written.
HRESULT CNrpServerR0::FindRequest(uint32_t invokeId, INrpRequestCallback** callback, uint32_t* userWord)
{
    if (callback == nullptr || userWord == nullptr)
        return E_POINTER;
    if (m_pPending == nullptr)
        return NRP_E_NOT_INITIALIZED;
    CNrpServerTable::Value value{};
    if (!m_pPending->Find(invokeId, &value))
        return NRP_E_NOT_FOUND;
    *callback = static_cast<INrpRequestCallback*>(value.object);
    *userWord = value.userWord;
    return S_OK;
}

// On success the handler carries a reference for the caller, so it stays alive even if it is
// unregistered during the call.
HRESULT CNrpServerR0::FindHandler(uint32_t group, INrpIndexGroupHandler** handler)
{
    if (handler == nullptr)
        return E_POINTER;
    if (m_pHandlers == nullptr)
        return NRP_E_NOT_INITIALIZED;
    CNrpServerTable::Value value{};
    if (!m_pHandlers->Find(group, &value))
        return NRP_E_NOT_FOUND;
    *handler = static_cast<INrpIndexGroupHandler*>(value.object);
    return S_OK;
}

HRESULT CNrpServerR0::GetPort(uint16_t* port)
{
    if (port == nullptr)
        return E_POINTER;
    *port = GetOwnPort();
    return S_OK;
}

// Registers first and sends second, since the answer may come before the send returns and must
// find its entry. The target doubles as the expected source of the answer.
HRESULT CNrpServerR0::RequestRead(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target,
                                  uint32_t userWord, uint32_t group, uint32_t offset, uint32_t length)
{
    uint32_t id = 0;
    HRESULT registered = RegisterPending(callback, userWord, timeoutMs, target, &id);
    if (Failed(registered))
        return registered;
    uint32_t sent = ReadRequest(target, id, group, offset, length);
    // No answer will come for a request that could not be sent, so its entry is taken back and the
    // callback is not called. The caller learns of the failure from the return value alone.
    if (sent != NRPERR_NOERROR)
        RemoveRequest(id);
    return Hr(sent);
}

HRESULT CNrpServerR0::RequestWrite(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target,
                                   uint32_t userWord, uint32_t group, uint32_t offset, uint32_t length,
                                   const void* data)
{
    uint32_t id = 0;
    // Every registration error becomes NRP_E_NO_MORE_HANDLES here, even a null callback, whereas
    // RequestRead passes the error on as it is.
    if (Failed(RegisterPending(callback, userWord, timeoutMs, target, &id)))
        return NRP_E_NO_MORE_HANDLES;
    uint32_t sent = WriteRequest(target, id, group, offset, length, data);
    if (sent != NRPERR_NOERROR)
        RemoveRequest(id);
    return Hr(sent);
}

HRESULT CNrpServerR0::RequestReadWrite(INrpRequestCallback* callback, uint32_t timeoutMs, const OvmAddr* target,
                                       uint32_t userWord, uint32_t group, uint32_t offset, uint32_t readLength,
                                       uint32_t writeLength, const void* data)
{
    uint32_t id = 0;
    if (Failed(RegisterPending(callback, userWord, timeoutMs, target, &id)))
        return NRP_E_NO_MORE_HANDLES;
    // Both lengths go out with the request, but only the write data is passed along; the bytes
    // read arrive later in ReadWriteDone.
    uint32_t sent = ReadWriteRequest(target, id, group, offset, readLength, writeLength, data);
    if (sent != NRPERR_NOERROR)
        RemoveRequest(id);
    return Hr(sent);
}

HRESULT CNrpServerR0::AllocBodyChecked(uint32_t size, void** body)
{
    if (body == nullptr)
        return E_POINTER;
    *body = AllocBody(size);
    return *body != nullptr ? S_OK : NRP_E_NO_MEMORY;
}

HRESULT CNrpServerR0::FreeBodyChecked(void* body)
{
    FreeBody(body);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Log sink

uint32_t CNrpServerR0::LogPrintExV(uint32_t flags, uint32_t eventId, const char* format, va_list* arguments)
{
    return LogMessageFormatV(static_cast<INrpEventSource*>(this), flags, eventId, format, arguments);
}

uint32_t CNrpServerR0::LogPrintV(uint32_t flags, const char* format, va_list* arguments)
{
    return LogMessagePrintfV(static_cast<INrpEventSource*>(this), flags, format, arguments);
}

// While suppression is on, records are refused as busy and not counted. Past that point each
// record counts, even if its type sends it nowhere.
uint32_t CNrpServerR0::SendLogMessage(CLogMessage* record)
{
    if (record == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    if (m_nLogSuppression != 0)
        return NRPERR_BUSY;
    ++m_nLogCount;
    // Types 0, 1 and 3 use one sink each; 2 and 4 add the notification to the event logger or the
    // record logger. Where two are used, the notification's result is returned and the logger's is
    // dropped. Other types discard the record.
    switch (m_nLogMessageType)
    {
    case 0: return SendLogNotification(record, m_szName);
    case 1: return SendToEventLogger(record);
    case 2: SendToEventLogger(record); return SendLogNotification(record, m_szName);
    case 3: SendToRecordLogger(record); return NRPERR_NOERROR;
    case 4: SendToRecordLogger(record); return SendLogNotification(record, m_szName);
    default: return NRPERR_NOERROR;
    }
}

// Builds one body: a fixed head of 78 bytes, then a signature, then the arguments. Flag 0x80
// selects the text form, which has the signature %s%s and the server name placed between the first
// argument and the rest.
uint32_t CNrpServerR0::SendToEventLogger(CLogMessage* record)
{
    static const char kFormatter[] = "HcEventFormatter.HcXmlFormatter";
    constexpr size_t kHead = 78;
    uint32_t flags = record->Flags();
    bool textForm = (flags & 0x80) != 0;
    const uint8_t* args = record->GetArgs();
    // The argument bytes with their closing zero.
    uint64_t argBytes = record->WireSize() - NRP_LOG_ARGS_OFFSET;
    size_t signatureLength = std::strlen(record->GetSignature()) + 1;
    size_t nameLength = strnlen(m_szName, NRP_SERVER_NAME_SIZE);
    // In the text form, 82 is the head of 78 plus the four signature bytes, followed by the name
    // and its zero. The whole wire size is counted although only the argument bytes are copied, so
    // zero bytes remain at the end.
    uint64_t size = textForm ? record->WireSize() + 82 + nameLength + 1 : record->WireSize() + 79 + signatureLength;
    auto* body = static_cast<uint8_t*>(AllocBody(static_cast<uint32_t>(size)));
    // A record that finds no memory is dropped and still reported as success.
    if (body == nullptr)
        return NRPERR_NOERROR;
    // Head fields not written below, the unused formatter name in the text form and the zero after
    // the server name all rely on this.
    std::memset(body, 0, size);

    Put32(body, 1);
    Put64(body + 4, QueryServerTime());
    // An event id of 0 is sent as 1.
    Put32(body + 12, record->EventId() != 0 ? record->EventId() : 1);
    uint32_t form = textForm ? 0x10301 : 0x301;
    // The two flags add their bits to either form: a text record with 0x10 and 0x20 both set goes
    // out as 0x103C1.
    form |= (flags & 0x10) != 0 ? 0x40 : 0;
    form |= (flags & 0x20) != 0 ? 0x80 : 0;
    Put32(body + 16, form);
    Put32(body + 28, GetOwnPort());
    uint8_t* at = body + kHead;
    if (!textForm)
    {
        // The formatter name takes 32 bytes with its terminator and so fills offsets 44 to 75
        // exactly. A longer name would run into the signature length at 76.
        std::memcpy(body + 44, kFormatter, sizeof kFormatter);
        Put16(body + 76, static_cast<uint16_t>(signatureLength));
        std::memcpy(at, record->GetSignature(), signatureLength);
        at += signatureLength;
        std::memcpy(at, args, argBytes);
    }
    else
    {
        // The length is 4 because this signature is stored without a terminator, while the other
        // form counts and copies its closing zero.
        Put16(body + 76, 4);
        std::memcpy(at, "%s%s", 4);
        at += 4;
        // The first argument is copied with its zero, then the name, then the remainder. Arguments
        // "Axis\0Lag\0" and the name "Srv" give "Axis\0Srv\0Lag\0", with first being 5 and 4 bytes
        // left. If there is no zero, everything goes before the name and the last copy is empty.
        const void* zero = std::memchr(args, 0, argBytes);
        uint64_t first = zero != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - args) + 1 : argBytes;
        std::memcpy(at, args, first);
        at += first;
        std::memcpy(at, m_szName, nameLength);
        at += nameLength + 1;
        std::memcpy(at, args + first, argBytes - first);
    }

    // The highest of the three low flag bits decides: 0x5 gives 7, 0x3 gives 6, 0x1 gives 3, and
    // none gives 0.
    uint32_t offset = (flags & 0x4) != 0 ? 7 : (flags & 0x2) != 0 ? 6 : (flags & 0x1) != 0 ? 3 : 0;
    OvmAddr logger{};
    GetOwnAddr(&logger);
    logger.port = NRP_EVENT_LOGGER_PORT;
    uint32_t result = WriteRequest(&logger, NRP_EVENT_LOGGER_INVOKE_ID, NRP_EVENT_LOGGER_GROUP, offset,
                                   static_cast<uint32_t>(size), body);
    // The body still belongs to this method after the send, whether that worked or not. The result
    // tells only whether the request went out.
    FreeBody(body);
    return result;
}

// Writes the name and time into the caller's record itself, so with log type 4 the notification
// sent afterwards is made from the stamped record. Both must be set before the record's bytes are
// sent, and a failed send is ignored.
void CNrpServerR0::SendToRecordLogger(CLogMessage* record)
{
    record->SetSourceName(m_szName);
    record->SetTime(QueryServerTime());
    OvmAddr logger{};
    GetOwnAddr(&logger);
    logger.port = NRP_RECORD_LOGGER_PORT;
    WriteRequest(&logger, NRP_RECORD_LOGGER_INVOKE_ID, NRP_RECORD_LOGGER_GROUP, NRP_RECORD_LOGGER_OFFSET,
                 static_cast<uint32_t>(record->WireSize()), record->GetHeader());
}
