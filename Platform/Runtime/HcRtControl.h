// What every object of the simulated runtime shares: one log of calls in the order they came,
// a script that tells an operation to fail or to answer null, and reference counts that report
// any use after the last release.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HcBase.h"
#include "HcGuid.h"
#include "HcRtExceptionFrame.h"

namespace HcPlatform
{

std::string Hex32(uint32_t value);       // "0x0000BF0B"
std::string HexWord(uint64_t value);     // "0x1234" (no padding)
std::string GuidText(const HcGuid& id);  // "{B2D5D4E2-07F6-44F4-A292-92CA8035AA86}"

// The operation at a position of an interface's table (AddRef at 0), as a caller that knows
// only the position reaches it; the first argument of the call is the interface pointer.
template <typename Function>
Function TableEntry(const void* interfacePointer, size_t slot)
{
    void* const* table = *static_cast<void* const* const*>(interfacePointer);
    return reinterpret_cast<Function>(table[slot]);
}

// Entries read "<object>.<operation>" followed by the arguments, separated by blanks.
class CRtCallLog
{
public:
    void Add(const std::string& entry);
    std::vector<std::string> Entries() const;
    void Clear();
    // Entries that begin with the prefix.
    size_t Count(const std::string& prefix) const;
    // Position of the first entry at or after from that begins with the prefix; npos if none.
    size_t Find(const std::string& prefix, size_t from = 0) const;
    // Whether entries beginning with these prefixes occur in this order.
    bool InOrder(std::initializer_list<std::string> prefixes) const;

    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
};

// Keys are "<object>.<operation>", as in the log.
class CRtScript
{
public:
    // The operation answers the code (and null outs), doing nothing else, for `times` calls
    // (-1: every call) after `skip` calls that behave normally.
    void Fail(const std::string& operation, HRESULT code, int times = -1, int skip = 0);
    // The operation answers success with null outs (or a null answer).
    void AnswerNull(const std::string& operation, int times = -1, int skip = 0);
    void Clear(const std::string& operation);
    void ClearAll();

    // Whether this call is scripted; then the code to answer and whether only null was asked.
    bool Take(const std::string& operation, HRESULT& code, bool& answerNull);

private:
    struct Entry
    {
        HRESULT code;
        bool answerNull;
        int times;
        int skip;
    };
    std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
};

struct CRtControl
{
    CRtCallLog log;
    CRtScript script;
    CRtExceptionFrame frame;
};

// Reference counting of a stand-in object. Objects the runtime owns start with the runtime's
// own reference, so reaching 0 means someone released more than they took; objects handed
// to a caller start with the caller's reference and die at 0. Any call on a dead object, and
// any release below 0, is reported as a fault. AddRef and Release are logged as well.
class CRtObject
{
public:
    CRtObject(const CRtObject&) = delete;
    CRtObject& operator=(const CRtObject&) = delete;

    uint32_t RefCount() const;
    bool IsAlive() const { return m_count.load() > 0; }
    // The name in the log ("broker", "event#2"); the script knows the object by its kind
    // ("event"), so that one entry covers every object of a kind.
    const std::string& Name() const { return m_name; }

protected:
    CRtObject(CRtControl& control, const std::string& name, bool runtimeHolds, const std::string& kind = std::string());
    virtual ~CRtObject() = default;

    uint32_t CountedAddRef();
    uint32_t CountedRelease();
    // Called when the count reaches 0 for an object handed to a caller.
    virtual void OnLastRelease() {}

    // Logs the call; reports a fault when the object is dead.
    void Enter(const char* operation, const std::string& arguments = std::string());
    // Whether the script takes this call of the operation, and the code it answers (S_OK for
    // a null answer).
    bool Scripted(const char* operation, HRESULT& code);

    // The head every QueryInterface shares: logged, the out pointer tested and cleared, the
    // script asked. False when the result is the answer already.
    bool BeginQuery(const HcGuid& iid, void** object, HRESULT& result);
    // The end: the interface found, with one reference added, or HC_E_NRP_QUERY_INTERFACE.
    HRESULT AnswerQuery(void* found, void** object);

    CRtControl& m_control;

private:
    std::atomic<int64_t> m_count;
    std::string m_name;
    std::string m_kind;
    bool m_runtimeHolds;
};

}  // namespace HcPlatform
