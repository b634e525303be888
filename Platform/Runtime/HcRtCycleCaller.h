// A cyclic caller of the runtime with its real-time task. It holds one reference on every
// registered handler and runs one cycle when asked.
#pragma once

#include <vector>

#include "HcInterfaces.h"
#include "HcRtControl.h"

namespace HcPlatform
{

class CRtCycleTask final : public IHcCycleTask, public CRtObject
{
public:
    explicit CRtCycleTask(CRtControl& control);

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;
    HRESULT TaskReserved3() override;
    HRESULT GetCycleTime(uint32_t* cycleTime) override;

    void SetCycleTime(uint32_t cycleTime) { m_cycleTime = cycleTime; }

private:
    uint32_t m_cycleTime = 10000;
};

class CRtCycleCaller final : public IHcCycleCaller, public CRtObject
{
public:
    struct Registration
    {
        HcCycleCookie* cookie;
        IHcCycleHandler* handler;
        uint32_t a;
        uint32_t b;
        HcCycleCookie filled;
    };

    explicit CRtCycleCaller(CRtControl& control);

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;
    // Fills the cookie and keeps a reference on the handler.
    HRESULT AddModule(HcCycleCookie* cookie, IHcCycleHandler* handler, uint32_t a, uint32_t b) override;
    // Takes back the cookie it filled (the same block, unchanged) and drops the reference.
    HRESULT RemoveModule(HcCycleCookie* cookie) override;

    // One cycle: CycleUpdate of every registered handler with the task; their answers in order
    // (E_FAIL for a handler that raised, which the runtime's frame keeps).
    std::vector<HRESULT> RunCycle();

    CRtCycleTask& Task() { return m_task; }
    const std::vector<Registration>& Registrations() const { return m_registrations; }
    // Drops every registration and its reference, for a test that leaves them on purpose.
    void ReleaseRegistrations();

private:
    CRtCycleTask m_task;
    std::vector<Registration> m_registrations;
    uint32_t m_serial = 0;
};

}  // namespace HcPlatform
