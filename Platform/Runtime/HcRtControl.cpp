/*
 * Gives the simulated runtime's objects a shared call log, a script of planned answers and checked
 * reference counting. A method of such an object calls Enter, which logs the call and reports one
 * made after the last release, then Scripted, which may supply the result instead. Log entries
 * start with the object's name, script entries are looked up by its kind. Log and script each have
 * a lock of their own.
 */
#include "HcRtControl.h"

#include <cinttypes>
#include <cstdio>

#include "HcBlockLedger.h"

namespace HcPlatform
{

// Padded to eight digits, so 0xBF0B becomes 0x0000BF0B; searches in the log must use the padded
// form.
std::string Hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

std::string HexWord(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

std::string GuidText(const HcGuid& id)
{
    // The text takes 38 characters and the terminator, which fits.
    char text[48];
    std::snprintf(text, sizeof text, "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1,
                  id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                  id.Data4[6], id.Data4[7]);
    return text;
}

void CRtCallLog::Add(const std::string& entry)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back(entry);
}

std::vector<std::string> CRtCallLog::Entries() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy made under the lock, so the caller can walk it while other threads add
    // entries.
    return m_entries;
}

void CRtCallLog::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.clear();
}

size_t CRtCallLog::Count(const std::string& prefix) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t count = 0;
    for (const std::string& entry : m_entries)
    {
        // A prefix can cover several operations: "broker.Register" counts both RegisterObject and
        // RegisterClassProvider.
        if (entry.compare(0, prefix.size(), prefix) == 0)
            ++count;
    }
    return count;
}

size_t CRtCallLog::Find(const std::string& prefix, size_t from) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = from; i < m_entries.size(); ++i)
    {
        if (m_entries[i].compare(0, prefix.size(), prefix) == 0)
            return i;
    }
    return npos;
}

// Searches for each prefix behind the previous match. Other entries may lie between, and a prefix
// given twice needs two entries.
bool CRtCallLog::InOrder(std::initializer_list<std::string> prefixes) const
{
    size_t from = 0;
    for (const std::string& prefix : prefixes)
    {
        size_t at = Find(prefix, from);
        if (at == npos)
            return false;
        from = at + 1;
    }
    return true;
}

void CRtScript::Fail(const std::string& operation, HRESULT code, int times, int skip)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces an earlier plan for the same operation; plans do not queue up.
    m_entries[operation] = Entry{code, false, times, skip};
}

void CRtScript::AnswerNull(const std::string& operation, int times, int skip)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries[operation] = Entry{S_OK, true, times, skip};
}

void CRtScript::Clear(const std::string& operation)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.erase(operation);
}

void CRtScript::ClearAll()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.clear();
}

// Uses up the skips first, then the answers. With skip 1 and times 2 the first call runs normally,
// the second and third get the planned answer, and the entry is gone. With times at 0 it stays
// until cleared.
bool CRtScript::Take(const std::string& operation, HRESULT& code, bool& answerNull)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_entries.find(operation);
    if (found == m_entries.end())
        return false;
    Entry& entry = found->second;
    if (entry.skip > 0)
    {
        --entry.skip;
        return false;
    }
    code = entry.code;
    answerNull = entry.answerNull;
    if (entry.times > 0 && --entry.times == 0)
        m_entries.erase(found);
    return true;
}

CRtObject::CRtObject(CRtControl& control, const std::string& name, bool runtimeHolds, const std::string& kind)
    : m_control(control), m_count(1), m_name(name), m_kind(kind.empty() ? name : kind), m_runtimeHolds(runtimeHolds)
{
}

uint32_t CRtObject::RefCount() const
{
    int64_t count = m_count.load();
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

uint32_t CRtObject::CountedAddRef()
{
    m_control.log.Add(m_name + ".AddRef");
    int64_t count = m_count.fetch_add(1) + 1;
    // The count was zero or less before this call, so the object had already seen its last
    // release.
    if (count <= 1)
        ReportFault(m_name + ": AddRef after the last release");
    return static_cast<uint32_t>(count);
}

uint32_t CRtObject::CountedRelease()
{
    m_control.log.Add(m_name + ".Release");
    int64_t count = m_count.fetch_sub(1) - 1;
    if (count < 0)
    {
        ReportFault(m_name + ": Release after the last release");
        // Puts the count back to zero, so that one release too many does not upset later counts.
        m_count.fetch_add(1);
        return 0;
    }
    if (count == 0)
    {
        if (m_runtimeHolds)
            ReportFault(m_name + ": released more often than referenced");
        else
            OnLastRelease();
    }
    return static_cast<uint32_t>(count);
}

void CRtObject::Enter(const char* operation, const std::string& arguments)
{
    std::string entry = m_name + "." + operation;
    if (!arguments.empty())
        entry += " " + arguments;
    m_control.log.Add(entry);
    if (m_count.load() <= 0)
        ReportFault(m_name + ": " + operation + " called after the last release");
}

bool CRtObject::Scripted(const char* operation, HRESULT& code)
{
    bool answerNull;
    // The null flag is not passed on: the caller sees S_OK and returns with its output still
    // cleared.
    return m_control.script.Take(m_kind + "." + operation, code, answerNull);
}

// True means that the caller is to look up the interface; false means that result already holds
// the final answer.
bool CRtObject::BeginQuery(const HcGuid& iid, void** object, HRESULT& result)
{
    Enter("QueryInterface", GuidText(iid));
    if (object == nullptr)
    {
        result = E_POINTER;
        return false;
    }
    *object = nullptr;
    return !Scripted("QueryInterface", result);
}

HRESULT CRtObject::AnswerQuery(void* found, void** object)
{
    if (found == nullptr)
        return HC_E_NRP_QUERY_INTERFACE;
    *object = found;
    // The reference belongs to the caller, and the log shows it as an AddRef entry behind the
    // query.
    CountedAddRef();
    return S_OK;
}

}  // namespace HcPlatform
