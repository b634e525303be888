/*
 * Simulates a cyclic caller that modules register with and whose cycle runs on request. AddModule
 * fills the cookie and stores a copy beside the handler, RunCycle calls each stored handler with
 * the one shared task, and RemoveModule compares the cookie with the copy before it drops the
 * reference. The cookie is found by its address, so the block must stay where it is until it is
 * removed. The list has no lock of its own.
 */
#include "HcRtCycleCaller.h"

#include <cstring>

#include "HcBlockLedger.h"

namespace HcPlatform
{

CRtCycleTask::CRtCycleTask(CRtControl& control) : CRtObject(control, "task", true) {}

uint32_t CRtCycleTask::AddRef() { return CountedAddRef(); }

uint32_t CRtCycleTask::Release() { return CountedRelease(); }

HRESULT CRtCycleTask::QueryInterface(const HcGuid& iid, void** object)
{
    HRESULT result;
    if (!BeginQuery(iid, object, result))
        return result;
    // The class has two bases, so the cast selects the interface part whose address the caller
    // must receive.
    return AnswerQuery(iid == IID_IHcUnknown ? static_cast<IHcCycleTask*>(this) : nullptr, object);
}

HRESULT CRtCycleTask::TaskReserved3()
{
    Enter("TaskReserved3");
    ReportFault("task: unexpected call of TaskReserved3");
    return E_NOTIMPL;
}

HRESULT CRtCycleTask::GetCycleTime(uint32_t* cycleTime)
{
    Enter("GetCycleTime");
    if (cycleTime == nullptr)
        return E_POINTER;
    HRESULT code;
    if (Scripted("GetCycleTime", code))
        return code;
    *cycleTime = m_cycleTime;
    return S_OK;
}

CRtCycleCaller::CRtCycleCaller(CRtControl& control) : CRtObject(control, "caller", true), m_task(control) {}

uint32_t CRtCycleCaller::AddRef() { return CountedAddRef(); }

uint32_t CRtCycleCaller::Release() { return CountedRelease(); }

HRESULT CRtCycleCaller::QueryInterface(const HcGuid& iid, void** object)
{
    HRESULT result;
    if (!BeginQuery(iid, object, result))
        return result;
    bool known = iid == IID_IHcUnknown || iid == IID_IHcCycleCaller;
    return AnswerQuery(known ? static_cast<IHcCycleCaller*>(this) : nullptr, object);
}

HRESULT CRtCycleCaller::AddModule(HcCycleCookie* cookie, IHcCycleHandler* handler, uint32_t a, uint32_t b)
{
    Enter("AddModule", HexWord(a) + " " + HexWord(b));
    if (cookie == nullptr || handler == nullptr)
        return E_POINTER;
    HRESULT code;
    if (Scripted("AddModule", code))
        return code;
    for (const Registration& registration : m_registrations)
    {
        if (registration.cookie == cookie)
        {
            ReportFault("caller: AddModule with a cookie already registered");
            return E_FAIL;
        }
    }
    ++m_serial;
    // The serial sits above the low four bits and the index within them: word 2 of the first
    // registration is 0xC0C00012, of the second 0xC0C00022.
    for (uint32_t i = 0; i < 11; ++i)
        cookie->words[i] = 0xC0C00000u | (m_serial << 4) | i;
    handler->AddRef();
    m_registrations.push_back(Registration{cookie, handler, a, b, *cookie});
    return S_OK;
}

HRESULT CRtCycleCaller::RemoveModule(HcCycleCookie* cookie)
{
    Enter("RemoveModule");
    HRESULT code;
    if (Scripted("RemoveModule", code))
        return code;
    for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it)
    {
        if (it->cookie != cookie)
            continue;
        // A changed cookie is reported, yet the registration is still removed.
        if (std::memcmp(cookie, &it->filled, sizeof *cookie) != 0)
            ReportFault("caller: the cookie changed while registered");
        // erase invalidates the iterator, so the handler is copied out first. It is released last,
        // when the list no longer names it.
        IHcCycleHandler* handler = it->handler;
        m_registrations.erase(it);
        handler->Release();
        return S_OK;
    }
    ReportFault("caller: RemoveModule with a cookie it did not fill");
    return HC_E_NRP_NOT_FOUND;
}

std::vector<HRESULT> CRtCycleCaller::RunCycle()
{
    std::vector<HRESULT> results;
    // Looping over a copy keeps the iteration valid when a handler adds or removes modules; one
    // added now is first called in the next cycle.
    std::vector<Registration> registrations = m_registrations;
    for (const Registration& registration : registrations)
    {
        results.push_back(m_control.frame.Call("CycleUpdate", E_FAIL, [&] {
            return registration.handler->CycleUpdate(&m_task);
        }));
    }
    return results;
}

void CRtCycleCaller::ReleaseRegistrations()
{
    std::vector<Registration> registrations;
    // The list is emptied before the first Release runs handler code.
    registrations.swap(m_registrations);
    for (const Registration& registration : registrations)
        registration.handler->Release();
}

}  // namespace HcPlatform
