#include "HcRtRouter.h"

#include <cstdlib>
#include <string>

namespace HcPlatform
{

CRtRouter::CRtRouter(CRtControl& control, CRtAllocator& allocator)
    : CRtObject(control, "router", true), m_allocator(allocator)
{
}

CRtRouter::~CRtRouter()
{
    // A message never given back is reported by the end-of-test check; the memory goes here.
    m_messages.ReportAndForgetLeaks();
}

uint32_t CRtRouter::AddRef() { return CountedAddRef(); }

uint32_t CRtRouter::Release() { return CountedRelease(); }

HRESULT CRtRouter::QueryInterface(const HcGuid& iid, void** object)
{
    HRESULT result;
    if (!BeginQuery(iid, object, result))
        return result;
    void* found = nullptr;
    if (iid == IID_IHcUnknown || iid == IID_IOvmRouter)
        found = static_cast<IOvmRouter*>(this);
    else if (iid == IID_IHcMemoryServices2 && m_offerServices2)
        found = static_cast<IHcMemoryServices2*>(this);
    else if (iid == IID_IHcMemoryServices && m_offerServices)
        found = static_cast<IHcMemoryServices*>(this);
    return AnswerQuery(found, object);
}

void CRtRouter::Unexpected(const char* operation)
{
    Enter(operation);
    ReportFault(std::string("router: unexpected call of ") + operation);
}

void CRtRouter::RouterReserved3() { Unexpected("RouterReserved3"); }
void CRtRouter::RouterReserved4() { Unexpected("RouterReserved4"); }
void CRtRouter::RouterReserved11() { Unexpected("RouterReserved11"); }
void CRtRouter::RouterReserved17() { Unexpected("RouterReserved17"); }

uint32_t CRtRouter::RegisterPort(OvmPortInfo* port)
{
    Enter("RegisterPort", HexWord(reinterpret_cast<uintptr_t>(port)));
    HRESULT code;
    if (Scripted("RegisterPort", code))
        return 0;
    return 1;
}

void CRtRouter::UnregisterPort(uint16_t port) { Enter("UnregisterPort", std::to_string(port)); }

void CRtRouter::SendMessage(void* message)
{
    Enter("SendMessage", HexWord(reinterpret_cast<uintptr_t>(message)));
    m_sent.push_back(message);
}

void* CRtRouter::AllocateMessage(uintptr_t size, uintptr_t port, uintptr_t extra)
{
    Enter("AllocateMessage", HexWord(size) + " " + HexWord(port) + " " + HexWord(extra));
    HRESULT code;
    if (Scripted("AllocateMessage", code) || m_messages.CountCallAndCheckFailure())
        return nullptr;
    void* message = std::malloc(size != 0 ? size : 1);
    if (message != nullptr)
        m_messages.Add(message, size);
    return message;
}

void CRtRouter::ReleaseMessage(uintptr_t message, uintptr_t port, uintptr_t extra)
{
    Enter("ReleaseMessage", HexWord(message) + " " + HexWord(port) + " " + HexWord(extra));
    void* block = reinterpret_cast<void*>(message);
    if (block != nullptr && m_messages.Remove(block))
        std::free(block);
}

HRESULT CRtRouter::Pass(const char* operation, int slot, uintptr_t a, uintptr_t b, uintptr_t c)
{
    Enter(operation, HexWord(a) + " " + HexWord(b) + " " + HexWord(c));
    m_passCalls.push_back(PassCall{slot, a, b, c});
    HRESULT code;
    if (Scripted(operation, code))
        return code;
    auto found = m_passResults.find(slot);
    return found != m_passResults.end() ? found->second : S_OK;
}

HRESULT CRtRouter::RouterPassB(uintptr_t a, uintptr_t b, uintptr_t c) { return Pass("RouterPassB", 10, a, b, c); }
HRESULT CRtRouter::RouterPassA(uintptr_t a, uintptr_t b, uintptr_t c) { return Pass("RouterPassA", 15, a, b, c); }
HRESULT CRtRouter::RouterPassC(uintptr_t a, uintptr_t b, uintptr_t c) { return Pass("RouterPassC", 18, a, b, c); }

void CRtRouter::AddRoute(void* route) { Enter("AddRoute", HexWord(reinterpret_cast<uintptr_t>(route))); }

void CRtRouter::RemoveRoute(void* route) { Enter("RemoveRoute", HexWord(reinterpret_cast<uintptr_t>(route))); }

uint16_t CRtRouter::AllocatePortNumber()
{
    Enter("AllocatePortNumber");
    return m_nextPort++;
}

void CRtRouter::GetLocalNetId(OvmNetId* netId)
{
    Enter("GetLocalNetId");
    if (netId != nullptr)
        *netId = m_netId;
}

template <typename Allocator>
HRESULT CRtRouter::HandOutAllocator(const char* operation, Allocator** allocator)
{
    Enter(operation);
    if (allocator == nullptr)
        return E_POINTER;
    *allocator = nullptr;
    HRESULT code;
    if (Scripted(operation, code))
        return code;
    *allocator = &m_allocator;
    return S_OK;
}

HRESULT CRtRouter::GetAllocator(IHcAllocator** allocator) { return HandOutAllocator("GetAllocator", allocator); }

HRESULT CRtRouter::GetAllocator2(IHcAllocator2** allocator) { return HandOutAllocator("GetAllocator2", allocator); }

void CRtRouter::OfferMemoryServices(bool services, bool services2)
{
    m_offerServices = services;
    m_offerServices2 = services2;
}

CRtOsServices::CRtOsServices(CRtControl& control) : CRtObject(control, "os", true) {}

uint32_t CRtOsServices::AddRef() { return CountedAddRef(); }

uint32_t CRtOsServices::Release() { return CountedRelease(); }

HRESULT CRtOsServices::QueryInterface(const HcGuid& iid, void** object)
{
    HRESULT result;
    if (!BeginQuery(iid, object, result))
        return result;
    for (const auto& offered : m_offered)
    {
        if (offered.first == iid)
        {
            offered.second->AddRef();
            *object = offered.second;
            return S_OK;
        }
    }
    bool known = iid == IID_IHcUnknown || iid == IID_IHcOsServices;
    return AnswerQuery(known ? static_cast<IHcOsServices*>(this) : nullptr, object);
}

void CRtOsServices::Unexpected(const char* operation)
{
    Enter(operation);
    ReportFault(std::string("os: unexpected call of ") + operation);
}

void CRtOsServices::OsReserved3() { Unexpected("OsReserved3"); }
void CRtOsServices::OsReserved4() { Unexpected("OsReserved4"); }
void CRtOsServices::OsReserved5() { Unexpected("OsReserved5"); }
void CRtOsServices::OsReserved6() { Unexpected("OsReserved6"); }
void CRtOsServices::OsReserved7() { Unexpected("OsReserved7"); }
void CRtOsServices::OsReserved8() { Unexpected("OsReserved8"); }
void CRtOsServices::OsReserved9() { Unexpected("OsReserved9"); }
void CRtOsServices::OsReserved10() { Unexpected("OsReserved10"); }
void CRtOsServices::OsReserved11() { Unexpected("OsReserved11"); }
void CRtOsServices::OsReserved12() { Unexpected("OsReserved12"); }
void CRtOsServices::OsReserved13() { Unexpected("OsReserved13"); }
void CRtOsServices::OsReserved14() { Unexpected("OsReserved14"); }
void CRtOsServices::OsReserved15() { Unexpected("OsReserved15"); }
void CRtOsServices::OsReserved16() { Unexpected("OsReserved16"); }
void CRtOsServices::OsReserved17() { Unexpected("OsReserved17"); }
void CRtOsServices::OsReserved18() { Unexpected("OsReserved18"); }
void CRtOsServices::OsReserved19() { Unexpected("OsReserved19"); }

HRESULT CRtOsServices::GetHoldFlag(uint32_t* flag)
{
    Enter("GetHoldFlag");
    if (flag == nullptr)
        return E_POINTER;
    HRESULT code;
    if (Scripted("GetHoldFlag", code))
        return code;
    *flag = m_holdFlag;
    return S_OK;
}

HRESULT CRtOsServices::GetOsFlag(uint32_t* word, uintptr_t a, uintptr_t b)
{
    Enter("GetOsFlag", HexWord(a) + " " + HexWord(b));
    if (word == nullptr)
        return E_POINTER;
    m_osFlagEntry.push_back(*word);
    HRESULT code;
    if (Scripted("GetOsFlag", code))
        return code;
    *word = m_osFlag;
    return S_OK;
}

uint64_t CRtOsServices::GetSystemTime(uintptr_t a, uintptr_t b)
{
    Enter("GetSystemTime", HexWord(a) + " " + HexWord(b));
    m_timeCalls.push_back(TimeCall{a, b});
    return m_systemTime;
}

CRtCallRecord::CRtCallRecord(CRtControl& control, IHcUnknown* runtime) : m_control(control), m_context{0, this}
{
    m_record.context = &m_context;
    m_record.serviceQuery = ServiceQuery;
    m_entry.version = 2;
    m_entry.runtime = runtime;
}

void* CRtCallRecord::ServiceQuery(void* context, uint32_t code, uintptr_t a, uintptr_t b)
{
    CRtCallRecord* self = static_cast<RecordContext*>(context)->self;
    self->m_control.log.Add("record.ServiceQuery " + Hex32(code) + " " + HexWord(a) + " " + HexWord(b));
    self->m_queries.push_back(QueryCall{context, code, a, b});
    HRESULT result;
    bool answerNull;
    if (self->m_control.script.Take("record.ServiceQuery", result, answerNull))
        return nullptr;
    return code == HC_SERVICE_CODE_RUNTIME ? &self->m_entry : nullptr;
}

}  // namespace HcPlatform
