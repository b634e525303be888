// The symbol and watch server: the device-protocol device that serves the variables of a
// controller program by symbol handles and paths. Abstract: the device servers derive from it and
// add the port, the sending and the logger. Its virtual operations keep their slot order.
#pragma once

#include <atomic>
#include <cstdint>

#include "HcBase.h"
#include "HcGuid.h"
#include "HcInterfaces.h"
#include "NrpHandleEntry.h"
#include "NrpNotifications.h"
#include "NrpServerFramework.h"
#include "NrpSymbolTable.h"

// A response body allocated before the value is produced, so that the value is read in place:
// room for the server's message header, then result, data length and the data.
struct NrpResponseBlock
{
    uint8_t header[32];
    uint32_t result;
    uint32_t length;
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(NrpResponseBlock) == 40, "response block");
// The kinds of answer NrpSendResponse sends.
constexpr uint32_t NRP_RESPONSE_READ = 0;
constexpr uint32_t NRP_RESPONSE_READWRITE = 1;
struct INrpJsonWriter;
struct NrpMethodSpec;
class CNrpPathParser;
class CNrpTextCuts;
class CNrpRestorePath;

// Index group, offset and size of what a handle addresses.
struct NrpHandleAddress
{
    uint32_t group;
    uint32_t offset;
    uint32_t size;
};

// The caller's side of an in-process request: the result, the capacity of the destination (in)
// and the length received (out), the destination.
struct NrpPendingRecord
{
    uint32_t result;
    uint32_t length;
    void* destination;
};

// The network id of requests that a server hands to itself inside the process.
extern const OvmNetId NrpInProcessNetId;
bool NrpIsInProcess(const OvmAddr* address);

// Requests answered inside the process, by invoke id: ten entries, 97 buckets.
class CNrpPendingRequestTable
{
public:
    static constexpr uint32_t ENTRIES = 10;
    static constexpr uint32_t BUCKETS = 97;

    CNrpPendingRequestTable();
    virtual ~CNrpPendingRequestTable();
    CNrpPendingRequestTable(const CNrpPendingRequestTable&) = delete;
    CNrpPendingRequestTable& operator=(const CNrpPendingRequestTable&) = delete;

    // A pending invoke id gets the new record; false when no entry is free.
    bool Insert(uint32_t invokeId, NrpPendingRecord* record);
    bool Lookup(uint32_t invokeId, NrpPendingRecord** record);
    bool Remove(uint32_t invokeId);
    // Completes the pending record of the invoke id while its entry is held, so that a caller that
    // has removed its entry never has its record written: 0, 0x709 when the id is not pending,
    // 0x705 when the data do not fit (the record then keeps what it held).
    uint32_t Complete(uint32_t invokeId, uint32_t result, uint32_t length, const void* data);
    uint32_t Count() const { return m_nEntries; }
    uint32_t NodeCount() const { return m_nNodes; }

private:
    struct Entry
    {
        Entry* bucketNext;
        Entry* freeNext;
        Entry* takenNext;
        uint32_t invokeId;
        NrpPendingRecord* record;
    };
    Entry* Find(uint32_t invokeId, Entry*** link);

    Entry m_nodes[ENTRIES];
    Entry* m_pFree;
    uint32_t m_nNodes;
    Entry* m_pTaken;
    Entry* m_buckets[BUCKETS];
    uint32_t m_nEntries;
    CNrpIrqGuard m_guard;
};

// A block from HcMemAllocate, given back when its holder goes.
struct CNrpOwnedBlock
{
    void* block = nullptr;
    CNrpOwnedBlock() = default;
    ~CNrpOwnedBlock();
    CNrpOwnedBlock(const CNrpOwnedBlock&) = delete;
    CNrpOwnedBlock& operator=(const CNrpOwnedBlock&) = delete;
};

// Log severities of the symbol services.
constexpr uint32_t NRP_LOG_ERROR = 20;
constexpr uint32_t NRP_LOG_WARNING = 18;
constexpr uint32_t NRP_LOG_POOL = 17;

class CNrpWatchServerR0 : public CNrpDeviceR0
{
public:
    CNrpWatchServerR0();
    // The symbol table and the notification contexts are not freed here: their owners clear
    // them first.
    ~CNrpWatchServerR0();

    void DeletingDestructor(uint32_t flags) override;

    // Index-group services.
    uint32_t WriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                             uint32_t length, const void* data) override;
    uint32_t ReadIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                            uint32_t length) override;
    uint32_t ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                 uint32_t readLength, uint32_t writeLength, const void* data) override;
    uint32_t AddDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                             uint32_t offset, const NrpNotificationAttrib* attrib) override;
    uint32_t DeleteDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t handle) override;
    // In-process completions.
    uint32_t WriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result) override;
    uint32_t ReadResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                          const void* data) override;
    uint32_t ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                               const void* data) override;
    // Every Write confirmation is ignored.
    void WriteConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result) override;
    // The pool provider's answer; other invoke ids go to the base.
    void ReadConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                          const void* data) override;
    void DeviceNotificationConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result) override;

    // Notifications.
    virtual uint32_t AddNotification(const OvmAddr* requester, uint32_t invokeId, uint32_t group, uint32_t offset,
                                     const NrpNotificationAttrib* attrib, uint32_t* handle, uint32_t heldHandle);
    virtual uint32_t DeleteNotification(const OvmAddr* requester, uint32_t handle);
    // Value access by index group and offset; the watch server has no memory of its own.
    virtual uint32_t NrpReadValue(uint32_t group, uint32_t offset, uint32_t* length, void* buffer);
    virtual uint32_t NrpWriteValue(uint32_t group, uint32_t offset, uint32_t length, const void* data);
    virtual uint64_t NrpGetCurrentTime() = 0;
    virtual uint32_t GetNotificationTick();
    virtual void SetNotificationTick(uint32_t tick);
    virtual uint32_t NrpGetCycleTime();
    virtual uint32_t CreateNotificationContexts(uint32_t tick, uint32_t count);
    virtual uint32_t GrowNotificationContexts(uint32_t count);
    virtual uint32_t ClearNotificationContexts();
    virtual uint32_t CompletePendingRequest(uint32_t invokeId, uint32_t result, uint32_t length, const void* data);
    // Address of a value by index group and offset for at least `length` bytes (answered back),
    // or null.
    virtual void* NrpGetDataAddress(uint32_t group, uint32_t offset, uint32_t* length);
    // Online changes from components of the system.
    virtual uint32_t AddSymbolData(const NrpAddedSymbolData* data);
    virtual uint32_t RemoveSymbolData(const NrpAddedSymbolData* data);
    virtual uint32_t ReplaceSymbolData(const NrpAddedSymbolData* remove, const NrpAddedSymbolData* add);
    virtual NrpResponseBlock* NrpAllocResponse(uint32_t length);
    virtual uint32_t NrpSendResponse(uint32_t kind, const OvmAddr* requester, uint32_t invokeId,
                                     NrpResponseBlock* block);
    // Table build.
    virtual NrpSymbolData* AllocSymbolData(const NrpSymbolDataHeader* header, const void* symbols,
                                           const void* dataTypes);
    virtual NrpSymbolData* AllocSymbolDataFromDownload(const NrpSymbolDownloadHeader* header, const void* symbols,
                                                       const void* dataTypes, uint32_t extensionLength,
                                                       const void* extension);
    virtual bool ExpandSymbolArea(const void* source, uint32_t sourceLength, void* destination,
                                  uint32_t destinationLength);
    // Persistent records of the table build.
    virtual void CountArrayPersistentParts(const char* nameSoFar, const NrpDataTypeEntry* arrayType,
                                           const uint8_t* infos, uint16_t dim, NrpSymbolData* table,
                                           uint64_t& count, uint64_t& length);
    virtual void CountPersistentParts(const NrpDataTypeEntry* type, NrpSymbolData* table, uint64_t& count,
                                      uint64_t& length);
    virtual void WriteArrayPersistentRecords(uint32_t level, const char* nameSoFar, const NrpDataTypeEntry* arrayType,
                                             const uint8_t* infos, uint16_t dim, NrpSymbolData* table, uint32_t group,
                                             uint32_t offset, uint8_t*& records, uint8_t*& locations);
    virtual void WritePersistentRecords(uint32_t level, const NrpDataTypeEntry* type, NrpSymbolData* table,
                                        uint32_t group, uint32_t offset, uint8_t*& records, uint8_t*& locations);
    // Interface pointers held by the symbols.
    virtual void CountArrayInterfacePointers(const NrpDataTypeEntry* arrayType, const uint8_t* infos, uint16_t dim,
                                             NrpSymbolData* table, uint64_t& count);
    virtual void CountArrayElements(const NrpDataTypeEntry* arrayType, const uint8_t* infos, uint16_t dim,
                                    uint64_t& count);
    virtual void CountInterfacePointers(const NrpDataTypeEntry* type, NrpSymbolData* table, uint64_t& count);
    virtual void WriteArrayInterfacePointers(const NrpDataTypeEntry* arrayType, const uint8_t* infos, uint16_t dim,
                                             NrpSymbolData* table, uint32_t group, uint32_t offset,
                                             uint32_t*& cursor);
    virtual void WriteArrayElementAddresses(const NrpDataTypeEntry* arrayType, const uint8_t* infos, uint16_t dim,
                                            uint32_t group, uint32_t offset, uint32_t*& cursor);
    virtual void WriteInterfacePointers(const NrpDataTypeEntry* type, NrpSymbolData* table, uint32_t group,
                                        uint32_t offset, uint32_t*& cursor);
    virtual void FreeSymbolData(NrpSymbolData*& table);
    // Download and online change.
    virtual uint32_t PrepareSymbolOnlineChange(NrpSymbolData* table);
    virtual uint32_t NrpSymbolDownload2(NrpSymbolData*& table);
    virtual uint32_t SymbolUpload(const OvmAddr* requester, uint32_t invokeId, uint32_t offset, uint32_t length);
    virtual uint32_t DataTypeUpload(const OvmAddr* requester, uint32_t invokeId, uint32_t offset, uint32_t length);
    // Discards the symbol table; the symbol version stays.
    virtual void ClearSymbols();
    // Path texts.
    virtual uint32_t NrpHandleToName(NrpHandleEntry* entry, char* buffer, uint32_t length, NrpSymbolData* table);
    virtual uint32_t NrpNameByAddress(uint32_t group, uint32_t offset, uint32_t size, char* buffer,
                                      uint32_t length);
    virtual uint32_t NrpTypeSubPath(const NrpDataTypeEntry* type, uint32_t offset, uint32_t size,
                                    const NrpDataTypeEntry* stop, char* buffer, uint32_t length, uint32_t exact,
                                    uint64_t memberIndex, uint64_t memberRadix, uint32_t bitFlag);
    // Address and size of what a handle entry names now; `entry` becomes the chain's last entry.
    virtual uint32_t NrpResolveHandleData(NrpHandleEntry*& entry, void*& address, uint32_t& length, uint32_t& size);
    virtual const NrpDataTypeEntry* NrpFindDataType(const char* name, NrpSymbolData* table);
    virtual NrpHandleEntry* NrpGetDynSymbolArrayEntry(uint32_t handle, NrpSymbolData* table);
    virtual NrpHandleEntry* NrpAllocHandleEntry(NrpSymbolData* table, NrpHandleEntry* reuse);
    virtual uint32_t NrpGetHandleByName(const char* path, uint32_t length, uint32_t* result, NrpSymbolData* table,
                                        NrpHandleEntry* reuse, uint32_t noSharing, uint32_t selector);
    virtual NrpHandleEntry* NrpParseSymbol(NrpSymbolIndexEntry* symbol, const char* fullPath, const char* typeName,
                                           uint32_t flags, char* rest, uint32_t group, uint32_t offset,
                                           uint32_t* result, NrpSymbolData* table, NrpHandleEntry* reuse,
                                           uint32_t selector);
    virtual uint32_t NrpLinearFromIndices(uint16_t dims, uint32_t& step, const NrpArrayInfo* infos,
                                          const uint32_t* indices, uint32_t& offset);
    virtual uint32_t NrpIndicesFromLinear(uint32_t linear, uint16_t dims, uint32_t total, const NrpArrayInfo* infos,
                                          uint32_t* indices);
    virtual uint32_t NrpReleaseHandle(uint32_t handle, NrpSymbolData* table);
    virtual void NrpHandleEntryTaken(NrpSymbolData* table);
    virtual void NrpIncreaseDynSymPool();
    virtual const NrpSymbolEntry* NrpFindSymbol(const char* name, NrpSymbolData* table, uint32_t prefix);
    virtual INrpEventSource* NrpGetEventSource();
    virtual HRESULT NrpGetTimeProvider(IHcUnknown** provider);
    virtual void NrpSymbolVersionChanged();
    virtual uint32_t NrpGetHandleTypeInfo(uint32_t handle, HcGuid* guid, uint32_t* size, uint32_t* offset,
                                          uint32_t* group, NrpSymbolData* table, uint32_t stopBeforeReference);
    virtual void* NrpGetMethodContext();
    // A result code: 0, 0x98110718, 0x9811070C or E_FAIL.
    virtual HRESULT PerformSymbolOnlineChange(const NrpAddedSymbolData* add, const NrpAddedSymbolData* remove);
    virtual void NrpGetTimeModeOffset(uint32_t mode, uint64_t* offset);
    virtual const NrpDataTypeEntry* NrpFindTypeAtOffset(const NrpDataTypeEntry* type, uint32_t offset,
                                                        uint32_t sizeOrKey, uint32_t keyFlag);
    virtual const NrpDataTypeEntry* NrpFindTypeAtAddress(uint32_t group, uint32_t offset, uint32_t sizeOrKey,
                                                         uint32_t keyFlag);
    virtual bool IsSymbolTableLoaded();
    // From the table's symbol areas (null: the current table); 0 or null without a table.
    virtual uint32_t SymbolCount(NrpSymbolData* table);
    virtual uint32_t DataTypeCount(NrpSymbolData* table);
    virtual uint32_t SymbolAreaLength(NrpSymbolData* table);
    virtual uint32_t DataTypeAreaLength(NrpSymbolData* table);
    virtual uint8_t* SymbolArea(NrpSymbolData* table);
    virtual uint8_t* DataTypeArea(NrpSymbolData* table);
    virtual uint32_t NrpSendMessage(OvmHeader* message) = 0;
    virtual OvmAddr* NrpGetOwnAddr(OvmAddr* address) = 0;
    virtual void Lock();
    virtual void Unlock();
    virtual void* MemAllocate(uint32_t size);
    virtual void MemFree(void* block);
    // Persistent data.
    virtual uint32_t SavePersistentImage(uint32_t mode, void* context, void (*enter)(void*), void (*leave)(void*));
    virtual uint32_t ApplyPersistentImage();
    virtual uint32_t WritePersistentImage(CDataStream* stream, NrpSymbolData* table);
    virtual uint32_t WritePersistentTypes(CDataStream* stream, NrpSymbolData* table);
    virtual bool LoadDataTypeTable(CDataStream* stream, NrpSymbolData*& table);
    virtual uint32_t RestorePersistentData(CDataStream* stream, uint8_t& result, NrpSymbolData* oldTypes);
    virtual void ReleaseInterfacePointers(uint8_t clear);
    virtual HRESULT NrpNotifyHook(const OvmAddr* client, uint32_t handle, uint32_t length, uint64_t time,
                                  uint32_t heldHandle);
    virtual uint32_t NrpNotifyMethodResult(const OvmAddr* target, uint32_t notificationHandle,
                                           uint32_t outputLength, uint64_t time, uint32_t pairHandle);
    // May a notification-method pair whose first method runs without the server lock on this
    // index group go without it too.
    virtual bool NrpNotifyMethodGroupHook(uint32_t group);
    // JSON service.
    virtual uint32_t JsonRequest(const OvmAddr* requester, uint32_t invokeId, uint32_t group, uint32_t offset,
                                 uint32_t readLength, uint32_t writeLength, const void* data);
    virtual uint32_t JsonRequestToBuffer(const char* request, uint32_t* length, char* buffer);
    virtual uint64_t NrpGetJsonTime();
    virtual uint32_t NrpGetTypeNameAt(uint32_t group, uint32_t offset, uint32_t size, uint32_t* length,
                                      char* buffer);
    virtual uint32_t JsonToValue(const char* json, const char* typeName, uint32_t size, void* value);
    virtual uint32_t GetValueJson(const char* typeName, uint32_t size, const void* value, uint32_t* length,
                                  char* buffer);
    virtual uint32_t WriteValueJson(INrpJsonWriter* writer, const char* typeName, uint32_t size, const void* value);
    virtual uint32_t GetDataTypeLayoutJson(const char* typeName, const char* filter, uint32_t* length,
                                           char* buffer);
    virtual uint32_t WriteDataTypeLayoutJson(INrpJsonWriter* writer, const char* typeName, const char* filter);
    // Type information.
    virtual uint32_t NrpGetSymbolEntryByName(const char* path, uint32_t* length, void* buffer);
    virtual uint32_t NrpGetDataTypeEntryByName(const char* name, uint32_t* length, void* buffer);
    virtual uint32_t NrpGetUsedTypeNames(const char* name, uint32_t flag, uint32_t* count, uint32_t* length,
                                         char* buffer);
    virtual uint32_t NrpGetTypeNameByPath(const char* path, uint32_t* length, char* buffer);
    virtual uint32_t NrpGetHandleAddress(uint32_t handle, NrpHandleAddress* address);
    // The runtime's object broker for objects held by object groups; the watch server has none.
    virtual HRESULT NrpGetObject(uint32_t objectId, const HcGuid& iid, void** object);
    // Slots of an object's function table that a method call may use; 0 when unknown, which
    // refuses the call. The watch server knows no tables.
    virtual uint64_t NrpFunctionTableSize(const void* object);

    // ---- Not virtual ----------------------------------------------------------------------

    uint8_t SymbolVersion() const { return m_nSymbolVersion; }
    NrpSymbolData* CurrentTable() const { return m_pSymbolData; }
    uint32_t StaticHandleCount() const { return m_nStaticHandles; }
    uint32_t InactiveHandleCount() const { return m_nInactiveHandles; }
    bool IsPoolRequestPending() const { return m_bPoolRequestPending != 0; }
    uint32_t MinWatchSize() const { return m_nMinWatchSize; }
    uint32_t ContextState() const { return m_nContextState; }
    uint32_t TakeInvokeId() { return ++m_nInvokeCounter; }
    CNrpPendingRequestTable& PendingRequests() { return m_pending; }
    // While not 0, the path parser logs nothing.
    void SuppressParseMessages() { ++m_nParseSuppression; }
    void AllowParseMessages() { --m_nParseSuppression; }

    // Clears the resolved value address of every symbol and dynamic handle of the current table.
    void ForgetResolvedAddresses();
    // Entry `NrpSymbolIndexEntry` of a static handle of the table, or null.
    NrpSymbolIndexEntry* StaticHandleSymbol(uint32_t handle, NrpSymbolData* table);
    // The same for a handle a client sent, as a result code: an index past the static handles is
    // an invalid offset, one without a symbol not found.
    uint32_t FindStaticSymbol(uint32_t handle, NrpSymbolData* table, NrpSymbolIndexEntry*& symbol);
    // The handle chain order of the handle trees: -1, 0, 1.
    static int NrpCompareHandles(const NrpHandleEntry* a, const NrpHandleEntry* b);
    // True when the address form is served; any other becomes 0xF019/0.
    static bool NrpSetEntryAddress(NrpHandleEntry* entry, uint32_t group, uint32_t offset);
    static bool NrpIsBitAddress(uint32_t group, uint32_t offset);

    // Lookups of the path services (name selector -1: the current names).
    NrpSymbolIndexEntry* NrpFindSymbolByName(NrpSymbolData* table, const char* name, uint64_t* prefixLength,
                                             uint32_t selector);
    const NrpDataTypeEntry* NrpFindMember(NrpDataTypeIndexEntry* type, const char* text, uint16_t* position,
                                          uint16_t* nameLength, uint32_t selector);
    const NrpDataTypeEntry* NrpFindMemberIn(const NrpDataTypeEntry* type, const NrpDataTypeEntry* const* sorted,
                                            const char* text, uint16_t* position, uint16_t* nameLength,
                                            uint32_t selector);
    const NrpMethodEntry* NrpFindMethod(NrpDataTypeIndexEntry* type, const char* text, uint32_t refuseAccessors);
    // "__get" or "__set" followed by a property name.
    static const NrpMethodEntry* NrpFindAccessor(const NrpDataTypeIndexEntry* type, const char* prefix,
                                                 const char* name, uint64_t nameLength);
    const NrpMethodEntry* NrpFindMethodIn(const NrpDataTypeEntry* type, const NrpMethodEntry* const* sorted,
                                          const char* text, uint64_t nameLength, uint32_t refuseAccessors);
    NrpDataTypeIndexEntry* NrpFindDataTypeAlias(const char* name, NrpSymbolData* table, uint32_t follow);
    NrpDataTypeIndexEntry* NrpFindDataTypePrefixAlias(const char* name, uint64_t length, NrpSymbolData* table,
                                                      uint32_t follow);
    const NrpDataTypeEntry* NrpDataTypeByName(const char* name, NrpSymbolData* table);
    const NrpDataTypeEntry* NrpDataTypeByPrefix(const char* text, uint64_t length, NrpSymbolData* table);
    uint32_t NrpTypeSize(const char* name, NrpSymbolData* table);
    // Follows alias types until the name begins with the prefix (its case kept) or a type with
    // sub-items or dimensions is reached.
    void NrpFollowAliasesToPrefix(NrpSymbolData* table, const char* prefix, const char*& typeName);
    // Bytes of all elements of an array type (element size times every non-zero count); each
    // zero count is an open dimension counted instead. 64 bits: the caller bounds it.
    uint64_t ArrayValueSize(const char* name, NrpSymbolData* table, uint32_t& openDims);

    // Value access by handle. The checks every service that takes a handle runs first: 0 or the
    // first failure; a static handle gives its symbol, a dynamic one its entry and the symbol
    // the entry's path starts from.
    uint32_t NrpCheckHandle(uint32_t handle, NrpSymbolIndexEntry*& symbol, NrpHandleEntry*& entry);
    // Reads the value behind a handle into a Read (NRP_RESPONSE_READ) or ReadWrite answer and
    // sends it; a failure is answered with its code and no data.
    uint32_t NrpReadByHandle(uint32_t kind, const OvmAddr* requester, uint32_t invokeId, uint32_t handle,
                             uint32_t length);
    // Writes request data to the value behind a handle (index group 0xF005, or 0xF018 for a
    // copy along the type's layout): the error number to answer.
    uint32_t NrpWriteByHandle(uint32_t group, uint32_t handle, uint32_t length, const void* data);
    // Answers the symbol version (0xF008) and the short (0xF00C) and long (0xF00F) upload
    // information to a Read of `length` bytes.
    uint32_t NrpUploadInformation(const OvmAddr* requester, uint32_t invokeId, uint32_t group, uint32_t length);
    // Copies a value along a data-type entry (members one by one, bits bit by bit): a result code.
    uint32_t NrpCopyByLayout(const NrpDataTypeEntry* type, void* target, const void* data, uint32_t length);

    // Method calls through an object's function table.
    uint32_t NrpCallMethod(const NrpMethodEntry* method, void* object, uint32_t inputLength, const void* input,
                           uint32_t* outputLength, void* output, void* context, uint32_t adjustObject,
                           uint32_t returnSizeFromOutput);
    // The address to use for an entry's interface cast (unchanged without one), or null; the
    // holder receives an interface that the caller releases after the access.
    void* NrpResolveInterfaceCast(void* context, NrpHandleEntry* entry, void* address, IHcUnknown** holder);

    // Every watch of the first context samples and sends once, at the current time.
    void SampleFirstContext();
    // One sampling pass of context n + 1 at t (0: now).
    uint32_t CycleNotifications(uint64_t t, uint32_t n);
    uint32_t ContextCount() const { return m_nContexts; }
    CNrpWatchList* ContextList(uint32_t k) const { return k < m_nContexts ? m_pContexts[k] : nullptr; }
    // Calls through a notification's held handle, under the server lock unless the method waives
    // it: a method with input and output; the first (0) or second (1) method of a notification
    // pair on a fresh copy of its argument bytes; the getter, or the value when the resolved
    // entry calls nothing any more.
    uint32_t CallHeldMethod(NrpHandleEntry* held, const NrpMethodEntry* method, uint32_t inputLength,
                            const void* input, uint32_t* outputLength, void* output);
    uint32_t CallNotificationMethod(NrpHandleEntry* held, NrpNotificationMethods* pair, uint32_t which,
                                    uint32_t* outputLength, void* output);
    uint32_t CallHeldGetter(NrpHandleEntry* held, uint32_t* length, void* buffer);

    // Argument bytes of a notification-method pair, or null.
    NrpNotificationMethods* NrpBuildNotificationMethods(const NrpMethodSpec& spec, const NrpMethodEntry* first,
                                                        const NrpMethodEntry* second);

protected:
    // Sends a log message when a logger exists.
    template <typename... Args>
    void Log(uint32_t severity, const char* format, Args... args)
    {
        if (INrpEventSource* source = NrpGetEventSource())
            LogMessagePrintf(source, severity, format, args...);
    }
    // A parser message: only while parse messages are not suppressed.
    template <typename... Args>
    void ParseLog(const char* format, Args... args)
    {
        if (m_nParseSuppression == 0)
            Log(NRP_LOG_ERROR, format, args...);
    }
    // Handle entries of one chain back to the free list, counts and records included.
    void FreeChain(NrpSymbolData* table, NrpHandleEntry* entry);
    // An entry for a new chain: taken (with the reused entry's handle value), cleared, linked to
    // itself, reference count 1, counted. Null when none can be taken.
    NrpHandleEntry* TakeEntry(NrpSymbolData* table, NrpHandleEntry* reuse);
    // The handle of a path, at a depth of rewritten static-member paths.
    uint32_t HandleByName(const char* path, uint32_t length, uint32_t* result, NrpSymbolData* table,
                          NrpHandleEntry* reuse, uint32_t noSharing, uint32_t selector, uint32_t depth);
    // An equal handle of the symbol's tree shares (the new chain is released); else the new one
    // enters the tree. Answers the handle.
    uint32_t ShareOrEnter(NrpSymbolIndexEntry* symbol, NrpHandleEntry* entry, NrpSymbolData* table,
                          uint32_t noSharing);
    // The two entries of a reference variable's own handle.
    uint32_t ReferencePair(NrpSymbolIndexEntry* symbol, const char* referenced, uint32_t length,
                           NrpSymbolData* table, NrpHandleEntry* reuse, uint32_t noSharing);
    // The index-group services: each answers its request once and returns the send's result.
    uint32_t ReadAddressByHandle(const OvmAddr* requester, uint32_t invokeId, uint32_t handle, uint32_t length);
    uint32_t WriteReleaseHandle(const OvmAddr* requester, uint32_t invokeId, uint32_t offset, uint32_t length,
                                const void* data);
    // Installs a built table (none: 0x70A) and answers the Write.
    uint32_t InstallTable(const OvmAddr* requester, uint32_t invokeId, NrpSymbolData* table);
    uint32_t WriteSymbolDownload(const OvmAddr* requester, uint32_t invokeId, uint32_t length, const void* data);
    uint32_t WriteSymbolData(const OvmAddr* requester, uint32_t invokeId, uint32_t length, const void* data);
    uint32_t WriteLinkHandle(const OvmAddr* requester, uint32_t invokeId, uint32_t offset, uint32_t length,
                             const void* data);
    uint32_t HandleByName(const OvmAddr* requester, uint32_t invokeId, uint32_t readLength, uint32_t writeLength,
                          const void* data);
    uint32_t ValuePath(const OvmAddr* requester, uint32_t invokeId, uint32_t group, uint32_t offset,
                       uint32_t readLength, uint32_t writeLength, const void* data);
    uint32_t InfoByName(const OvmAddr* requester, uint32_t invokeId, uint32_t readLength, uint32_t writeLength,
                        const void* data);
    uint32_t EntryByName(const OvmAddr* requester, uint32_t invokeId, uint32_t readLength, uint32_t writeLength,
                         const void* data);
    uint32_t TypeByName(const OvmAddr* requester, uint32_t invokeId, uint32_t readLength, uint32_t writeLength,
                        const void* data);
    // The handle of a path in request data, or its failure (0x710 without a table).
    uint32_t HandleOfRequestPath(uint32_t length, const void* data, uint32_t& handle);
    // Sum reads, time-stamp modes and the watch queries.
    uint32_t SumRead(const OvmAddr* requester, uint32_t invokeId, uint32_t group, uint32_t offset, uint32_t readLength,
                     uint32_t writeLength, const void* data);
    uint32_t ReadTimeMode(const OvmAddr* requester, uint32_t invokeId, uint32_t offset, uint32_t length);
    uint32_t WriteTimeMode(const OvmAddr* requester, uint32_t invokeId, uint32_t offset, uint32_t length);
    uint32_t ClientHasWatch(const OvmAddr* requester, uint32_t invokeId, uint32_t writeLength, const void* data);
    uint32_t WatchTable(const OvmAddr* requester, uint32_t invokeId, uint32_t length);
    // The time-conversion interface, when none is held: false when none can be had.
    bool ObtainTimeConversion();

    // One zeroed table allocation with its indexes, static-handle array, first pool, handle copy
    // area and the pointers of `added` added symbol data; null when it does not fit.
    NrpSymbolData* AllocTableBlock(uint64_t symbols, uint64_t handles, uint64_t types, uint64_t added);
    // The addresses of the interface pointers the table's symbols hold; false when the list
    // cannot be sized.
    bool BuildInterfaceList(NrpSymbolData* table);
    // Online change: static handles by name (a surviving name keeps its handle), the first pool
    // numbered under the current version, a handle parsed again from its text into `table` under
    // its own value, an entry made inactive, and every handle of `old` carried into `table`.
    void NumberStaticHandlesByName(NrpSymbolData* table, NrpSymbolData* old);
    // An online change that brings the first symbols starts version 1.
    void StartFirstVersion();
    void NumberFirstPool(NrpSymbolData* table);
    uint32_t ReparseHandle(NrpHandleEntry* entry, NrpSymbolData* old, NrpSymbolData* table, bool& textKept);
    void MakeInactive(NrpSymbolData* table, NrpHandleEntry* entry, uint32_t count);
    void MoveHandlesOnline(NrpSymbolData* table, NrpSymbolData* old, NrpHandleList& inactive);
    // The symbol or data-type entries of an upload at an offset, as many as the length takes.
    uint32_t UploadEntries(const OvmAddr* requester, uint32_t invokeId, uint32_t offset, uint32_t length, bool types);
    // The persistent image of a table being built: counted, then allocated once and written.
    void BuildPersistentImage(NrpSymbolData* table);
    // Restores one record (level 0: a symbol; deeper: a member or element on the path so far):
    // 0 restored, 1 partly restored, or a negative result code. `work` is the restore's work area.
    int32_t RestorePersistentRecord(const uint8_t* record, const NrpSymbolEntry*& symbol, uint16_t& level,
                                    uint8_t* work, NrpSymbolData* oldTypes);
    // Writes a stored value of an old type, found by its GUID in `oldTypes`, member by member to
    // what the path names now: the number of leaf items written.
    uint32_t ConvertPersistentValue(CNrpRestorePath& path, const uint8_t* guid, const uint8_t* data, uint64_t size,
                                    NrpSymbolData* oldTypes, uint32_t depth);
    uint32_t ConvertOldType(CNrpRestorePath& path, const NrpDataTypeEntry* old, const uint8_t* data, uint64_t size,
                            NrpSymbolData* oldTypes, uint32_t depth);
    // Leaf items of one value of a type of the current table.
    uint32_t CountLeafItems(const NrpDataTypeEntry* type, uint32_t depth = 0);
    // The records of a stream (or of an image in memory, carried records skipped), restored and,
    // with `report`, reported.
    uint32_t RestoreRecords(CDataStream* stream, const uint8_t* image, uint32_t count, uint32_t length,
                            NrpSymbolData* oldTypes, bool report, uint32_t& restored, uint32_t& partly);
    // Gives a pool block that the server does not keep back to the provider.
    void ReturnPoolBlock(uint64_t address);

    uint32_t m_nStaticHandles;
    uint8_t m_nSymbolVersion;
    uint32_t m_nInactiveHandles;
    uint32_t m_bPoolRequestPending;
    uint32_t m_bDownloadBusy;
    uint32_t m_nOnlineChanges;
    NrpSymbolData* m_pSymbolData;
    NrpHandleList m_inactive;
    CNrpPendingRequestTable m_pending;
    std::atomic<uint32_t> m_nInvokeCounter;
    CNrpOwnedBlock m_clientModeBlock;  // the map's first block and buckets: given back after the map
    CGuardedHashMap64 m_clientModes;
    IHcUnknown* m_pTimeConversion;
    uint32_t m_nServerMode;
    uint32_t m_nContextState;
    CNrpWatchList** m_pContexts;
    uint32_t m_nContexts;
    uint32_t m_nContextCycle;  // the tick of the contexts
    uint32_t m_nMinWatchSize;
    uint32_t m_nParseSuppression;
    // Handles asked for by the pool request in flight: a confirmation never adds more.
    uint32_t m_nPoolRequested;
    // Levels of the path parse in progress, and the characters they cut.
    uint32_t m_nParseDepth;
    CNrpTextCuts* m_pParseCuts;
    // The next notification handle; 0 is never given out.
    uint32_t m_nNextNotificationHandle;
    CNrpSamplingGate m_samplingGate;
    // Holds interrupts off around the read-modify-write of a static bit symbol's byte.
    CNrpIrqGuard m_bitGuard;

    friend class CNrpPathParser;
};
