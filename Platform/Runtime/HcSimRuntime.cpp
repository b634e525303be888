/*
 * Publishes the simulator's objects through its broker on construction and tests their reference
 * counts on destruction. Cycle callers join later through AddCycleCaller, which keeps them in the
 * map that both balance checks walk. The destructor reports each deviation it finds, while
 * IsBalanced returns false at the first one and reports nothing.
 */
#include "HcSimRuntime.h"

#include "HcBlockLedger.h"

namespace HcPlatform
{

CSimRuntime::CSimRuntime()
{
    m_broker.AddRuntimeObject(HC_OID_ROUTER, static_cast<IOvmRouter*>(&m_router));
    m_broker.AddRuntimeObject(HC_OID_LOGGER, static_cast<IHcLogger*>(&m_logger));
    m_broker.AddRuntimeObject(HC_OID_OS_SERVICES, static_cast<IHcOsServices*>(&m_osServices));
    m_logger.SetPayloadAllocator(&m_allocator);
}

CSimRuntime::~CSimRuntime()
{
    if (!m_checkBalance)
        return;
    // A count of 1 is the runtime's own reference. One AddRef without its Release leaves 2, and
    // the fault then names the object and that number.
    auto check = [](const CRtObject& object) {
        if (object.RefCount() != 1)
            ReportFault(object.Name() + ": " + std::to_string(object.RefCount()) +
                        " references at the end, the runtime's own only expected");
    };
    check(m_broker);
    check(m_router);
    check(m_osServices);
    check(m_logger);
    for (const auto& caller : m_callers)
    {
        check(*caller.second);
        check(caller.second->Task());
        if (!caller.second->Registrations().empty())
            ReportFault("caller " + Hex32(caller.first) + ": a handler is still registered");
    }
    if (m_broker.RegistrationCount() != 0)
        ReportFault("broker: registrations left at the end");
}

CRtCycleCaller& CSimRuntime::AddCycleCaller(uint32_t objectId)
{
    // Indexing creates an empty slot for a new id, so a null pointer means first use. A repeated
    // id gets the existing caller back and is not added to the broker again.
    std::unique_ptr<CRtCycleCaller>& caller = m_callers[objectId];
    if (caller == nullptr)
    {
        caller.reset(new CRtCycleCaller(m_control));
        m_broker.AddRuntimeObject(objectId, static_cast<IHcCycleCaller*>(caller.get()));
    }
    return *caller;
}

bool CSimRuntime::IsBalanced() const
{
    if (m_broker.RefCount() != 1 || m_router.RefCount() != 1 || m_osServices.RefCount() != 1 ||
        m_logger.RefCount() != 1 || m_broker.RegistrationCount() != 0)
        return false;
    for (const auto& caller : m_callers)
    {
        if (caller.second->RefCount() != 1 || caller.second->Registrations().empty() == false)
            return false;
    }
    return true;
}

}  // namespace HcPlatform
