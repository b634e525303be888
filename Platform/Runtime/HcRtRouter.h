// The router object with its memory services, the router's call record with the runtime's
// entry record behind its service query, and the OS-services object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "HcBlockLedger.h"
#include "HcInterfaces.h"
#include "OvmAddr.h"
#include "HcRtAllocator.h"
#include "HcRtControl.h"

namespace HcPlatform
{

// The router object of the runtime and the routing network behind it. Ports register with it
// (through the router object or the router driver's call record), peers of the runtime attach
// under addresses of their own, and every message sent is queued and delivered on the router's
// own thread, never inside the sender's call (what peers send on a second one). A message for a local port goes to the port
// registered under its number, one for another network to the port routed to that network;
// one that nobody takes is freed and recorded.
//
// Messages come from tagged heaps of the router: one for the router object's allocation, one for
// the call record's. A delivered message is in the heap its receiver gives it back to (the
// runtime allocator while one is bound in the process, else the receiver's family heap; peers
// always the router object's): when the sender's heap is another, the router hands over a
// copy and frees the original.
class CRtRouter final : public IOvmRouter, public IHcMemoryServices2, public CRtObject
{
public:
    struct PassCall
    {
        int slot;
        uintptr_t a;
        uintptr_t b;
        uintptr_t c;
    };
    // How a port reached the router.
    enum class Family
    {
        Object,
        Record,
        Peer,
    };
    // One message the router took: its header as sent, and whom it reached.
    struct Delivery
    {
        OvmHeader header;
        bool delivered;
        OvmAddr receiver;
    };

    CRtRouter(CRtControl& control, CRtAllocator& allocator);
    // Stops the delivery thread; messages still queued are freed. Ports still registered are
    // reported.
    ~CRtRouter() override;

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;

    void RouterReserved3() override;
    void RouterReserved4() override;
    // 0 (refused) for a number another port holds; port 0 gets a free number, written back.
    uint32_t RegisterPort(OvmPortInfo* port) override;
    // Waits for a delivery to the port that runs on the router's thread (unless it is the
    // caller); nothing reaches the port afterwards.
    void UnregisterPort(uint16_t port) override;
    void SendMessage(void* message) override;
    // Messages come from the router's own tagged heap.
    void* AllocateMessage(uintptr_t size, uintptr_t port, uintptr_t extra) override;
    void ReleaseMessage(uintptr_t message, uintptr_t port, uintptr_t extra) override;
    HRESULT RouterPassB(uintptr_t a, uintptr_t b, uintptr_t c) override;
    void RouterReserved11() override;
    // A route record (OvmRouteInfo).
    void AddRoute(void* route) override;
    // The routes to the network (an OvmNetId, resolved against the local id when relative).
    void RemoveRoute(void* route) override;
    uint16_t AllocatePortNumber() override;
    HRESULT RouterPassA(uintptr_t a, uintptr_t b, uintptr_t c) override;
    void GetLocalNetId(OvmNetId* netId) override;
    void RouterReserved17() override;
    HRESULT RouterPassC(uintptr_t a, uintptr_t b, uintptr_t c) override;

    HRESULT GetAllocator(IHcAllocator** allocator) override;
    HRESULT GetAllocator2(IHcAllocator2** allocator) override;

    // The call record's side (CRtRouterRecord): registration, and its own message heap.
    uint32_t RegisterRecordPort(OvmPortInfo* port);
    void* AllocateRecordMessage(uint32_t size);
    void ReleaseRecordMessage(void* message);
    CBlockLedger& RecordMessageLedger() { return m_recordMessages; }

    // A peer of the runtime under its own address (any network id); false when it is taken.
    // Peers send with SendMessage and take their messages from AllocateMessage.
    bool AttachPeer(const OvmAddr& address, OvmReceiveRecord* receive);
    void DetachPeer(const OvmAddr& address);

    // Which memory-services interfaces QueryInterface answers (both by default).
    void OfferMemoryServices(bool services, bool services2);
    // Answer of the pass-through at table position 10, 15 or 18.
    void SetPassResult(int slot, HRESULT result) { m_passResults[slot] = result; }
    void SetLocalNetId(const OvmNetId& netId);
    OvmNetId LocalNetId() const;
    void SetNextPortNumber(uint16_t port);
    // The next registration is given this number instead of the one asked for (written back).
    void RewriteNextPortNumber(uint16_t port);
    // What a registration answers (1 by default; 0 refuses).
    void SetRegisterAnswer(uint32_t answer);
    // Runs first on each delivery thread (which starts with the first message of its lane), e.g.
    // to set the interrupt level it delivers at.
    void SetDeliveryThreadStart(std::function<void()> start);

    // Until nothing is queued and nothing is being delivered.
    void WaitIdle();
    std::vector<Delivery> Traffic() const;
    std::vector<OvmRouteInfo> Routes() const;
    // The registration records as the router keeps them, by port number.
    std::map<uint16_t, OvmPortInfo> Registrations() const;
    bool IsRegistered(uint16_t port) const;
    Family FamilyOf(uint16_t port) const;

    const std::vector<PassCall>& PassCalls() const { return m_passCalls; }
    CBlockLedger& MessageLedger() { return m_messages; }

private:
    enum class Heap
    {
        Object,
        Record,
        Runtime,
        None,
    };
    struct Endpoint
    {
        OvmReceiveRecord* receive;
        Family family;
        OvmPortInfo info;
    };
    struct Key
    {
        OvmNetId netId;
        uint16_t port;
        bool operator<(const Key& other) const;
    };

    HRESULT Pass(const char* operation, int slot, uintptr_t a, uintptr_t b, uintptr_t c);
    template <typename Allocator>
    HRESULT HandOutAllocator(const char* operation, Allocator** allocator);
    void Unexpected(const char* operation);

    uint32_t Register(OvmPortInfo* port, Family family);
    void* TakeBlock(Heap heap, uint64_t size);
    void GiveBlock(Heap heap, void* block);
    Heap HeapOf(const void* block, uint64_t& size) const;
    Heap HeapFor(Family family) const;
    // The endpoint a message goes to; false when there is none. Under the lock.
    bool Resolve(const OvmAddr& target, Key& key, Endpoint& endpoint) const;
    // The lane of a message: 1 for what a peer sends or is sent, else 0. Under the lock.
    int LaneOf(const OvmHeader* message) const;
    void StartThreadLocked(int lane);
    void DeliveryThread(int lane);
    // Whether a delivery to the endpoint runs on a lane other than the caller's. Under the lock.
    bool DeliveringElsewhere(const Key& key) const;
    void Deliver(OvmHeader* message);

    CRtAllocator& m_allocator;
    CBlockLedger m_messages{"router messages"};
    CBlockLedger m_recordMessages{"call-record messages"};
    bool m_offerServices = true;
    bool m_offerServices2 = true;
    std::map<int, HRESULT> m_passResults;
    std::vector<PassCall> m_passCalls;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    OvmNetId m_netId{{10, 0, 0, 1, 1, 1}};
    uint16_t m_nextPort = 0x8000;
    uint16_t m_rewritePort = 0;
    uint32_t m_registerAnswer = 1;
    std::map<Key, Endpoint> m_endpoints;
    std::vector<OvmRouteInfo> m_routes;
    std::vector<Delivery> m_traffic;
    std::function<void()> m_threadStart;
    // What peers send and are sent is delivered on a lane of its own, so that a port that waits
    // inside a delivery for a peer's answer still reaches the peer and receives its answer, as it
    // would in the peer's own context.
    struct Lane
    {
        std::deque<OvmHeader*> queue;
        std::thread thread;
        std::thread::id threadId;
        // The endpoint a delivery is running for.
        bool delivering = false;
        Key deliveringTo{};
    };
    Lane m_lanes[2];
    bool m_stop = false;
};

class CRtOsServices final : public IHcOsServices, public CRtObject
{
public:
    struct TimeCall
    {
        uintptr_t a;
        uintptr_t b;
    };

    explicit CRtOsServices(CRtControl& control);

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;

    void OsReserved3() override;
    void OsReserved4() override;
    void OsReserved5() override;
    void OsReserved6() override;
    void OsReserved7() override;
    void OsReserved8() override;
    void OsReserved9() override;
    void OsReserved10() override;
    void OsReserved11() override;
    void OsReserved12() override;
    void OsReserved13() override;
    void OsReserved14() override;
    void OsReserved15() override;
    void OsReserved16() override;
    void OsReserved17() override;
    void OsReserved18() override;
    void OsReserved19() override;
    HRESULT GetHoldFlag(uint32_t* flag) override;
    HRESULT GetOsFlag(uint32_t* word, uintptr_t a, uintptr_t b) override;
    uint64_t GetSystemTime(uintptr_t a, uintptr_t b) override;

    void SetHoldFlag(uint32_t value) { m_holdFlag = value; }
    void SetOsFlag(uint32_t value) { m_osFlag = value; }
    void SetSystemTime(uint64_t value) { m_systemTime = value; }
    // A further interface QueryInterface answers with this object (one reference added to it).
    void Offer(const HcGuid& iid, IHcUnknown* object) { m_offered.emplace_back(iid, object); }

    // The word GetOsFlag found on entry, for each call.
    const std::vector<uint32_t>& OsFlagWordsOnEntry() const { return m_osFlagEntry; }
    const std::vector<TimeCall>& TimeCalls() const { return m_timeCalls; }

private:
    void Unexpected(const char* operation);

    uint32_t m_holdFlag = 0;
    uint32_t m_osFlag = 1;
    uint64_t m_systemTime = 0;
    std::vector<std::pair<HcGuid, IHcUnknown*>> m_offered;
    std::vector<uint32_t> m_osFlagEntry;
    std::vector<TimeCall> m_timeCalls;
};

// The router's call record. Its context points at a zero word; the service query answers the
// runtime's entry record for HC_SERVICE_CODE_RUNTIME and null for any other code. The other
// callbacks are left null.
class CRtCallRecord
{
public:
    struct QueryCall
    {
        void* context;
        uint32_t code;
        uintptr_t a;
        uintptr_t b;
    };

    struct EntryCall
    {
        void* context;
        uintptr_t a;
        uintptr_t b;
        uintptr_t c;
    };

    CRtCallRecord(CRtControl& control, IHcUnknown* runtime);
    ~CRtCallRecord();
    CRtCallRecord(const CRtCallRecord&) = delete;
    CRtCallRecord& operator=(const CRtCallRecord&) = delete;

    OvmRouterCallbacks* Record() { return &m_record; }
    HcRuntimeEntryRecord* Entry() { return &m_entry; }
    void* ContextPointer() { return &m_context; }
    // The entry record's interface (the third word); null to withhold the broker.
    void SetEntryInterface(IHcUnknown* runtime) { m_entry.runtime = runtime; }
    const std::vector<QueryCall>& QueryCalls() const { return m_queries; }
    // The entry record's callback (its fourth word) records its calls and answers this.
    void SetEntryCallResult(uintptr_t result) { m_entryResult = result; }
    std::vector<EntryCall> EntryCalls() const;

private:
    struct RecordContext
    {
        uint64_t zero;   // the word the context points at
        CRtCallRecord* self;
    };

    static void* ServiceQuery(void* context, uint32_t code, uintptr_t a, uintptr_t b);
    // Reaches the record of the one runtime alive (the callback gets the router's context).
    static uintptr_t CallEntry(void* context, uintptr_t a, uintptr_t b, uintptr_t c);
    static std::atomic<CRtCallRecord*>& CurrentCallRecord();

    CRtControl& m_control;
    RecordContext m_context;
    OvmRouterCallbacks m_record{};
    HcRuntimeEntryRecord m_entry{};
    std::vector<QueryCall> m_queries;
    mutable std::mutex m_entryLock;
    std::vector<EntryCall> m_entryCalls;
    uintptr_t m_entryResult = 0;
};

}  // namespace HcPlatform
