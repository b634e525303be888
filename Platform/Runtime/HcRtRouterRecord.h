// The router driver's call record: the callbacks through which ports of the call-record family
// (and the module object, by its service query) reach the router. Opening a port registers it
// with the simulated runtime's router, sending queues the message there, and messages come from
// the router's call-record heap; the service query answers the runtime's entry record.
//
// The callbacks lie in the router's image (the section hc_router_image), where the kernel
// host's checks of a record look for them. The record serves the router driver (HcRouter/) and,
// with no kernel, the call-record ports of either host.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "HcInterfaces.h"
#include "HcSimRuntime.h"

namespace HcPlatform
{

class CRtRouterRecord
{
public:
    struct PassCall
    {
        int at;  // byte of the callback in the record: 72 or 112
        uintptr_t a;
        uintptr_t b;
        uintptr_t c;
    };
    struct PortCall
    {
        int at;  // 16 announce, 24 withdraw
        uint16_t port;
        void* data;
    };

    explicit CRtRouterRecord(CSimRuntime& runtime);
    CRtRouterRecord(const CRtRouterRecord&) = delete;
    CRtRouterRecord& operator=(const CRtRouterRecord&) = delete;

    OvmRouterCallbacks* Record() { return &m_record; }
    CSimRuntime& Runtime() { return m_runtime; }

    // What the pass-throughs at byte 72 and 112 and the announce callback answer.
    void SetPassResult(int at, uintptr_t result);
    std::vector<PassCall> PassCalls() const;
    std::vector<PortCall> PortCalls() const;

    // The callbacks, as the record holds them; each takes the record's context first.
    static uint32_t OpenPort(void* context, OvmPortInfo* port);
    static void ClosePort(void* context, uint16_t port);
    static uintptr_t SendMessage(void* context, uintptr_t message, uintptr_t, uintptr_t);
    static void* AllocateMessage(void* context, uint32_t size, void* port);
    static void FreeMessage(void* context, void* message, void* port);
    static uintptr_t PassB(void* context, uintptr_t a, uintptr_t b, uintptr_t c);
    static void* ServiceQuery(void* context, uint32_t code, uintptr_t a, uintptr_t b);
    static uintptr_t PassA(void* context, uintptr_t a, uintptr_t b, uintptr_t c);
    static void AnnouncePort(void* context, uint16_t port, void* data);
    static void WithdrawPort(void* context, uint16_t port);

private:
    struct RecordContext
    {
        uint64_t zero;  // the word the context points at
        CRtRouterRecord* self;
    };

    static CRtRouterRecord& Of(void* context) { return *static_cast<RecordContext*>(context)->self; }
    uintptr_t Pass(int at, uintptr_t a, uintptr_t b, uintptr_t c);

    CSimRuntime& m_runtime;
    RecordContext m_context{0, this};
    OvmRouterCallbacks m_record{};
    mutable std::mutex m_lock;
    std::vector<PassCall> m_passCalls;
    std::vector<PortCall> m_portCalls;
    uintptr_t m_passResults[2] = {0, 0};
};

}  // namespace HcPlatform
