// The simulated Halcyra runtime: broker, router with memory services, OS services, logger,
// cyclic callers and the router's call record, sharing one call log and one script.
//
// When it goes, every runtime object must be back at the runtime's own reference, nothing may
// still be registered with the broker or a cyclic caller, and every event object must have
// been released; anything else is reported as a fault.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "HcRtAllocator.h"
#include "HcRtBroker.h"
#include "HcRtControl.h"
#include "HcRtCycleCaller.h"
#include "HcRtLogger.h"
#include "HcRtRouter.h"

namespace HcPlatform
{

class CSimRuntime
{
public:
    CSimRuntime();
    ~CSimRuntime();
    CSimRuntime(const CSimRuntime&) = delete;
    CSimRuntime& operator=(const CSimRuntime&) = delete;

    CRtCallLog& Log() { return m_control.log; }
    CRtScript& Script() { return m_control.script; }
    // Every call of the runtime into a module goes through it.
    CRtExceptionFrame& Frame() { return m_control.frame; }
    CRtAllocator& Allocator() { return m_allocator; }
    CRtBroker& Broker() { return m_broker; }
    CRtRouter& Router() { return m_router; }
    CRtOsServices& OsServices() { return m_osServices; }
    CRtLogger& Logger() { return m_logger; }
    CRtCallRecord& CallRecord() { return m_callRecord; }

    // A cyclic caller the broker finds under the object id.
    CRtCycleCaller& AddCycleCaller(uint32_t objectId);
    CRtCycleCaller& CycleCaller(uint32_t objectId) { return *m_callers.at(objectId); }
    // The broker no longer finds the runtime object (HC_OID_LOGGER and so on).
    void Withdraw(uint32_t objectId) { m_broker.RemoveRuntimeObject(objectId); }

    // Skips the checks at destruction, for a test that leaves references on purpose.
    void SkipBalanceCheck() { m_checkBalance = false; }
    // Whether every runtime object is at the runtime's own reference and nothing is registered.
    bool IsBalanced() const;

private:
    CRtControl m_control;
    CRtAllocator m_allocator{"runtime"};
    CRtBroker m_broker{m_control};
    CRtRouter m_router{m_control, m_allocator};
    CRtOsServices m_osServices{m_control};
    CRtLogger m_logger{m_control};
    CRtCallRecord m_callRecord{m_control, static_cast<IHcObjectBroker*>(&m_broker)};
    std::map<uint32_t, std::unique_ptr<CRtCycleCaller>> m_callers;
    bool m_checkBalance = true;
};

}  // namespace HcPlatform
