// The router object with its memory services, the router's call record with the runtime's
// entry record behind its service query, and the OS-services object.
#pragma once

#include <map>
#include <vector>

#include "HcBlockLedger.h"
#include "HcInterfaces.h"
#include "HcRtAllocator.h"
#include "HcRtControl.h"

namespace HcPlatform
{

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

    CRtRouter(CRtControl& control, CRtAllocator& allocator);
    ~CRtRouter() override;

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;

    void RouterReserved3() override;
    void RouterReserved4() override;
    uint32_t RegisterPort(OvmPortInfo* port) override;
    void UnregisterPort(uint16_t port) override;
    void SendMessage(void* message) override;
    // Messages come from the router's own tagged heap.
    void* AllocateMessage(uintptr_t size, uintptr_t port, uintptr_t extra) override;
    void ReleaseMessage(uintptr_t message, uintptr_t port, uintptr_t extra) override;
    HRESULT RouterPassB(uintptr_t a, uintptr_t b, uintptr_t c) override;
    void RouterReserved11() override;
    void AddRoute(void* route) override;
    void RemoveRoute(void* route) override;
    uint16_t AllocatePortNumber() override;
    HRESULT RouterPassA(uintptr_t a, uintptr_t b, uintptr_t c) override;
    void GetLocalNetId(OvmNetId* netId) override;
    void RouterReserved17() override;
    HRESULT RouterPassC(uintptr_t a, uintptr_t b, uintptr_t c) override;

    HRESULT GetAllocator(IHcAllocator** allocator) override;
    HRESULT GetAllocator2(IHcAllocator2** allocator) override;

    // Which memory-services interfaces QueryInterface answers (both by default).
    void OfferMemoryServices(bool services, bool services2);
    // Answer of the pass-through at table position 10, 15 or 18.
    void SetPassResult(int slot, HRESULT result) { m_passResults[slot] = result; }
    void SetLocalNetId(const OvmNetId& netId) { m_netId = netId; }
    void SetNextPortNumber(uint16_t port) { m_nextPort = port; }

    const std::vector<PassCall>& PassCalls() const { return m_passCalls; }
    CBlockLedger& MessageLedger() { return m_messages; }
    const std::vector<void*>& SentMessages() const { return m_sent; }

private:
    HRESULT Pass(const char* operation, int slot, uintptr_t a, uintptr_t b, uintptr_t c);
    template <typename Allocator>
    HRESULT HandOutAllocator(const char* operation, Allocator** allocator);
    void Unexpected(const char* operation);

    CRtAllocator& m_allocator;
    CBlockLedger m_messages{"router messages"};
    bool m_offerServices = true;
    bool m_offerServices2 = true;
    std::map<int, HRESULT> m_passResults;
    std::vector<PassCall> m_passCalls;
    std::vector<void*> m_sent;
    OvmNetId m_netId{{10, 0, 0, 1, 1, 1}};
    uint16_t m_nextPort = 0x8000;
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

    CRtCallRecord(CRtControl& control, IHcUnknown* runtime);
    CRtCallRecord(const CRtCallRecord&) = delete;
    CRtCallRecord& operator=(const CRtCallRecord&) = delete;

    OvmRouterCallbacks* Record() { return &m_record; }
    HcRuntimeEntryRecord* Entry() { return &m_entry; }
    void* ContextPointer() { return &m_context; }
    // The entry record's interface (the third word); null to withhold the broker.
    void SetEntryInterface(IHcUnknown* runtime) { m_entry.runtime = runtime; }
    const std::vector<QueryCall>& QueryCalls() const { return m_queries; }

private:
    struct RecordContext
    {
        uint64_t zero;   // the word the context points at
        CRtCallRecord* self;
    };

    static void* ServiceQuery(void* context, uint32_t code, uintptr_t a, uintptr_t b);

    CRtControl& m_control;
    RecordContext m_context;
    OvmRouterCallbacks m_record{};
    HcRuntimeEntryRecord m_entry{};
    std::vector<QueryCall> m_queries;
};

}  // namespace HcPlatform
