// Method traces and result events of the filter objects, and the argument list that carries an
// event's text to the runtime's logger.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "HcFtrModuleBase.h"
#include "HcInterfaces.h"
#include "HcMemObject.h"

constexpr uint32_t FTR_EVT_TRACE = 1;
constexpr uint32_t FTR_EVT_NO_CALLER = 0x1006;

constexpr EventRecord FTR_EVENT_METHOD_TRACE = {EVENTCLASS_HcFilter, FTR_EVT_TRACE, EVENT_SEVERITY_TRACE};
constexpr EventRecord FTR_EVENT_NO_CALLER = {EVENTCLASS_HcFilter, FTR_EVT_NO_CALLER, EVENT_SEVERITY_ERROR};

// Bytes of an event text, its terminating zero included.
constexpr size_t HC_EVENT_TEXT_SIZE = 512;

// Severity 3 for a failure, else 0; the library's own codes get its event class.
EventRecord ResultToEvent(HRESULT code);
// Same class, code and severity.
bool IsSameEvent(const EventRecord& a, const EventRecord& b);

// The argument list of one event: entries of (type, offset, size) over one data buffer.
// Destroyed by the Release that takes its count to 0.
class CTraceArgs final : public IHcArgList, public CHcMemObject
{
public:
    // A list holding exactly the one text; null when one of its blocks is not available.
    static CTraceArgs* CreateForText(const char* text);

    // Appends a zero-terminated text entry; false, nothing written, when it does not fit.
    bool AddText(const char* text);

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;
    HRESULT GetCount(uint32_t* count) override;
    HRESULT GetEntries(const HcArgEntry** entries) override;
    HRESULT GetTotalSize(uint32_t* size) override;
    HRESULT GetData(const uint8_t** data) override;
    virtual void DeletingDestructor(uint32_t flags);

private:
    CTraceArgs() = default;
    ~CTraceArgs();

    std::atomic<uint32_t> m_nRefCount{0};
    uint32_t m_nEntryCount = 0;
    uint32_t m_nDataSize = 0;
    HcArgEntry* m_pEntries = nullptr;
    uint8_t* m_pData = nullptr;
    uint32_t m_nEntryCapacity = 0;
};
