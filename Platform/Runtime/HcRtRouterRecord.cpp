/*
 * Fills the router driver's callback record and passes its calls to the simulated runtime's
 * router. Each callback finds its owning object through the self pointer behind the context it is
 * given. Opening a port and allocating a message ask the runtime's script first, so a scripted
 * refusal ends there. One lock guards the noted calls and the two pass-through answers; it is not
 * held while the router or the log is called.
 */
#include "HcRtRouterRecord.h"

#include <string>

// Every callback lies in the router's image.
#define HC_ROUTER_IMAGE __attribute__((section("hc_router_image"), noinline, used))

namespace HcPlatform
{

CRtRouterRecord::CRtRouterRecord(CSimRuntime& runtime) : m_runtime(runtime)
{
    // A copy taken at construction: a later SetLocalNetId on the router does not change it.
    m_record.netId = runtime.Router().LocalNetId();
    // The context lies inside this object, so the object must stay in place and outlive every user
    // of the record.
    m_record.context = &m_context;
    m_record.announcePort = AnnouncePort;
    m_record.withdrawPort = WithdrawPort;
    m_record.openPort = OpenPort;
    m_record.closePort = ClosePort;
    m_record.send = SendMessage;
    m_record.allocateMessage = AllocateMessage;
    m_record.freeMessage = FreeMessage;
    m_record.passB = PassB;
    m_record.serviceQuery = ServiceQuery;
    m_record.passA = PassA;
}

void CRtRouterRecord::SetPassResult(int at, uintptr_t result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // 72 picks the first answer and any other value the second, which serves 112; Pass must index
    // the same way.
    m_passResults[at == 72 ? 0 : 1] = result;
}

std::vector<CRtRouterRecord::PassCall> CRtRouterRecord::PassCalls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_passCalls;
}

std::vector<CRtRouterRecord::PortCall> CRtRouterRecord::PortCalls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_portCalls;
}

uintptr_t CRtRouterRecord::Pass(int at, uintptr_t a, uintptr_t b, uintptr_t c)
{
    m_runtime.Log().Add("record.Pass" + std::to_string(at) + " " + HexWord(a) + " " + HexWord(b) + " " + HexWord(c));
    std::lock_guard<std::mutex> guard(m_lock);
    m_passCalls.push_back(PassCall{at, a, b, c});
    return m_passResults[at == 72 ? 0 : 1];
}

HC_ROUTER_IMAGE uint32_t CRtRouterRecord::OpenPort(void* context, OvmPortInfo* port)
{
    CRtRouterRecord& self = Of(context);
    self.m_runtime.Log().Add("record.OpenPort " + std::to_string(port != nullptr ? port->port : 0));
    HRESULT code;
    bool answerNull;
    // A scripted call answers 0, the router's own refusal value, and registers nothing.
    if (self.m_runtime.Script().Take("record.OpenPort", code, answerNull))
        return 0;
    return self.m_runtime.Router().RegisterRecordPort(port);
}

HC_ROUTER_IMAGE void CRtRouterRecord::ClosePort(void* context, uint16_t port)
{
    CRtRouterRecord& self = Of(context);
    self.m_runtime.Log().Add("record.ClosePort " + std::to_string(port));
    self.m_runtime.Router().UnregisterPort(port);
}

HC_ROUTER_IMAGE uintptr_t CRtRouterRecord::SendMessage(void* context, uintptr_t message, uintptr_t, uintptr_t)
{
    CRtRouterRecord& self = Of(context);
    self.m_runtime.Router().SendMessage(reinterpret_cast<void*>(message));
    return 0;
}

HC_ROUTER_IMAGE void* CRtRouterRecord::AllocateMessage(void* context, uint32_t size, void*)
{
    CRtRouterRecord& self = Of(context);
    HRESULT code;
    bool answerNull;
    if (self.m_runtime.Script().Take("record.AllocateMessage", code, answerNull))
        return nullptr;
    return self.m_runtime.Router().AllocateRecordMessage(size);
}

HC_ROUTER_IMAGE void CRtRouterRecord::FreeMessage(void* context, void* message, void*)
{
    // Goes back to the call-record heap that AllocateMessage takes from, not to the router
    // object's heap.
    Of(context).m_runtime.Router().ReleaseRecordMessage(message);
}

HC_ROUTER_IMAGE uintptr_t CRtRouterRecord::PassB(void* context, uintptr_t a, uintptr_t b, uintptr_t c)
{
    return Of(context).Pass(72, a, b, c);
}

HC_ROUTER_IMAGE void* CRtRouterRecord::ServiceQuery(void* context, uint32_t code, uintptr_t a, uintptr_t b)
{
    // The query goes on with the simulated record's own context, since that one leads to a
    // CRtCallRecord and the one received here to a CRtRouterRecord.
    OvmRouterCallbacks* simulated = Of(context).m_runtime.CallRecord().Record();
    return simulated->serviceQuery(simulated->context, code, a, b);
}

HC_ROUTER_IMAGE uintptr_t CRtRouterRecord::PassA(void* context, uintptr_t a, uintptr_t b, uintptr_t c)
{
    return Of(context).Pass(112, a, b, c);
}

HC_ROUTER_IMAGE void CRtRouterRecord::AnnouncePort(void* context, uint16_t port, void* data)
{
    CRtRouterRecord& self = Of(context);
    self.m_runtime.Log().Add("record.AnnouncePort " + std::to_string(port));
    std::lock_guard<std::mutex> guard(self.m_lock);
    // The call is noted and the router is not told. The data pointer is kept as it came, so its
    // target may be gone when PortCalls is read.
    self.m_portCalls.push_back(PortCall{16, port, data});
}

HC_ROUTER_IMAGE void CRtRouterRecord::WithdrawPort(void* context, uint16_t port)
{
    CRtRouterRecord& self = Of(context);
    self.m_runtime.Log().Add("record.WithdrawPort " + std::to_string(port));
    std::lock_guard<std::mutex> guard(self.m_lock);
    self.m_portCalls.push_back(PortCall{24, port, nullptr});
}

}  // namespace HcPlatform
