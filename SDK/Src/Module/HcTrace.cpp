/*
 * Turns method steps and results of a filter object into logger events. ReportResult, ReportEvent
 * and TraceMethodStep lead to TraceResult or TraceMethod, which build a text, wrap it in a
 * reference-counted CTraceArgs and have the logger put a new event into a slot of the object. A
 * trace event is then sent at once; a result event is sent only if it differs from the last one
 * sent and reaches the trace level. Without a logger nothing is built.
 */
#include "HcTrace.h"

#include <cstring>

namespace
{
constexpr uint32_t kFilterCodeBits = 0xA5320000u;

// Appends as much of the text as fits, always leaving the buffer terminated.
void AppendBounded(char* buffer, size_t capacity, const char* text)
{
    size_t length = 0;
    // The scan stops at capacity - 1 even if no zero was found, so the terminator written at the
    // end stays inside the buffer. The capacity must be at least 1, as 0 would wrap.
    while (length < capacity - 1 && buffer[length] != '\0')
        ++length;
    while (length < capacity - 1 && *text != '\0')
        buffer[length++] = *text++;
    buffer[length] = '\0';
}

// The object's name, a dot and the method text.
void BuildEventText(CHcFtrModuleBase& object, const char* methodText, char (&text)[HC_EVENT_TEXT_SIZE])
{
    std::memset(text, 0, sizeof text);
    object.HcGetObjectName(text, HC_EVENT_TEXT_SIZE - 1);
    AppendBounded(text, sizeof text, ".");
    if (methodText != nullptr)
        AppendBounded(text, sizeof text, methodText);
}

// Replaces the event object in the slot with a new one for this event. The list lives only for
// the logger's call: we hold our own reference across it, so whatever the logger adds or drops,
// the list goes exactly when its last holder lets go. False when the list could not be built.
bool CreateEvent(IHcLogger* logger, const EventRecord& event, const char* text, IHcEvent*& slot)
{
    HcReleaseAndClear(slot);
    CTraceArgs* arguments = CTraceArgs::CreateForText(text);
    if (arguments == nullptr)
        return false;
    // A new list has count 0, so this makes it 1. A logger that keeps the list raises it to 2 and
    // our Release leaves 1; one that keeps nothing lets our Release destroy it.
    arguments->AddRef();
    logger->CreateEventObject(&event, event.code, event.severity, arguments, &slot);
    arguments->Release();
    return true;
}

// A message that takes text payloads as they are gets the constant text; any other gets a
// copy that it owns from then on.
void AttachPayload(IHcEventMessage* message, const char* payload)
{
    uint32_t size = static_cast<uint32_t>(std::strlen(payload) + 1);
    void* textPayload = nullptr;
    message->QueryInterface(IID_IHcTextPayload, &textPayload);
    if (textPayload != nullptr)
    {
        // The interface is only asked for to learn whether the message supports it, so its
        // reference goes back at once; the caller's reference keeps the message alive for
        // SetPayload.
        static_cast<IHcTextPayload*>(textPayload)->Release();
        message->SetPayload(HC_PAYLOAD_TYPE_TEXT, payload, size);
        return;
    }
    void* copy = HcMemAllocate(size, nullptr, 0);
    // Without memory for the copy the event is still sent, just without its payload.
    if (copy == nullptr)
        return;
    std::memcpy(copy, payload, size);
    message->SetPayload(HC_PAYLOAD_TYPE_TEXT, copy, size);
}
}  // namespace

EventRecord ResultToEvent(HRESULT code)
{
    uint32_t bits = static_cast<uint32_t>(code);
    EventRecord event{};
    event.severity = code < 0 ? EVENT_SEVERITY_ERROR : EVENT_SEVERITY_SUCCESS;
    // All bits of the mask must be set, not just some. 0xA5321006 passes and becomes class
    // EVENTCLASS_HcFilter with code 0x1006; its top bit makes the HRESULT negative, so the
    // severity is that of an error. Other codes keep all their bits and the zero event class.
    if ((bits & kFilterCodeBits) == kFilterCodeBits)
    {
        event.eventClass = EVENTCLASS_HcFilter;
        event.code = bits & ~kFilterCodeBits;
    }
    else
    {
        event.code = bits;
    }
    return event;
}

bool IsSameEvent(const EventRecord& a, const EventRecord& b)
{
    return a.eventClass == b.eventClass && a.code == b.code && a.severity == b.severity;
}

void TraceMethod(CHcFtrModuleBase& object, const EventRecord* event, const char* methodText, const char* payload)
{
    if (object.m_pLogger == nullptr || event == nullptr)
        return;
    char text[HC_EVENT_TEXT_SIZE];
    BuildEventText(object, methodText, text);
    if (!CreateEvent(object.m_pLogger, *event, text, object.m_pLastTraceEvent))
        return;
    IHcEvent* traceEvent = object.m_pLastTraceEvent;
    if (traceEvent == nullptr)
        return;
    IHcEventMessage* message = nullptr;
    traceEvent->GetMessage(&message);
    if (message != nullptr)
    {
        // The message is prepared and given its payload before Send, and our reference on it is
        // held until Send has returned.
        message->Prepare();
        if (payload != nullptr)
            AttachPayload(message, payload);
    }
    traceEvent->Send(0);
    if (message != nullptr)
        message->Release();
}

void TraceResult(CHcFtrModuleBase& object, const EventRecord* event, const char* methodText)
{
    if (object.m_pLogger == nullptr || event == nullptr)
        return;
    char text[HC_EVENT_TEXT_SIZE];
    BuildEventText(object, methodText, text);
    // The event object is made for every result, sent or not: it is what GetLastEvent lends.
    if (!CreateEvent(object.m_pLogger, *event, text, object.m_pLastResultEvent))
        return;
    // Compared with the last event sent, not the last one reported. If A is sent, B is held back
    // by the trace level and A comes again, the second A is dropped, because B never reached
    // m_lastSentEvent.
    if (IsSameEvent(*event, object.m_lastSentEvent))
        return;
    if (event->severity < object.m_nTraceLevel)
        return;
    if (object.m_pLastResultEvent == nullptr)
        return;
    object.m_pLastResultEvent->Send(0);
    object.m_lastSentEvent.eventClass = event->eventClass;
    object.m_lastSentEvent.code = event->code;
    object.m_lastSentEvent.severity = event->severity;
}

void CHcFtrModuleBase::TraceMethodStep(const char* methodText, const char* payload)
{
    if (m_nTraceLevel == 0)
        TraceMethod(*this, &FTR_EVENT_METHOD_TRACE, methodText, payload);
}

void CHcFtrModuleBase::ReportResult(HRESULT result, const char* methodText)
{
    EventRecord event = ResultToEvent(result);
    TraceResult(*this, &event, methodText);
}

void CHcFtrModuleBase::ReportEvent(const EventRecord& event, const char* methodText)
{
    TraceResult(*this, &event, methodText);
}

CTraceArgs* CTraceArgs::CreateForText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text);
    // The size with its terminator must fit the 32-bit m_nDataSize; the longest text accepted,
    // 0xFFFFFFFE bytes, gives 0xFFFFFFFF.
    if (length >= 0xFFFFFFFFu)
        return nullptr;
    CTraceArgs* list = new CTraceArgs;
    if (list == nullptr)
        return nullptr;
    list->m_pEntries = static_cast<HcArgEntry*>(HcMemAllocate(sizeof(HcArgEntry), nullptr, 0));
    if (list->m_pEntries != nullptr)
    {
        list->m_nEntryCapacity = 1;
        list->m_pData = static_cast<uint8_t*>(HcMemAllocate(length + 1, nullptr, 0));
    }
    // Covers both failures: without the entry block the data block is not requested and m_pData is
    // still null. The destructor frees whichever block exists.
    if (list->m_pData == nullptr)
    {
        list->DeletingDestructor(1);
        return nullptr;
    }
    // Set before AddText, which checks against it. For "abc" the size is 4, and the entry of
    // offset 0 and size 4 just fits.
    list->m_nDataSize = static_cast<uint32_t>(length + 1);
    list->AddText(text);
    return list;
}

CTraceArgs::~CTraceArgs()
{
    if (m_pEntries != nullptr)
        HcMemFree(m_pEntries);
    if (m_pData != nullptr)
        HcMemFree(m_pData);
}

void CTraceArgs::DeletingDestructor(uint32_t flags)
{
    this->~CTraceArgs();
    // Bit 0 asks for the object's memory to be given back too; without it only the destructor
    // runs.
    if ((flags & 1) != 0)
        CHcMemObject::operator delete(this);
}

bool CTraceArgs::AddText(const char* text)
{
    if (text == nullptr || m_nEntryCount >= m_nEntryCapacity)
        return false;
    uint64_t offset = 0;
    if (m_nEntryCount != 0)
    {
        const HcArgEntry& previous = m_pEntries[m_nEntryCount - 1];
        offset = static_cast<uint64_t>(previous.offset) + previous.size;
    }
    // Offset and size are added in 64 bits, so the sum cannot wrap below m_nDataSize and let the
    // copy run past the buffer.
    uint64_t size = static_cast<uint64_t>(std::strlen(text)) + 1;
    if (offset + size > m_nDataSize)
        return false;
    std::memcpy(m_pData + offset, text, static_cast<size_t>(size));
    m_pEntries[m_nEntryCount] = HcArgEntry{HC_ARG_TYPE_TEXT, static_cast<uint32_t>(offset), static_cast<uint32_t>(size)};
    ++m_nEntryCount;
    return true;
}

uint32_t CTraceArgs::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

HRESULT CTraceArgs::QueryInterface(const HcGuid& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (iid != IID_IHcArgList)
        return HC_E_NRP_QUERY_INTERFACE;
    *object = static_cast<IHcArgList*>(this);
    AddRef();
    return S_OK;
}

uint32_t CTraceArgs::Release()
{
    // The new count is kept in a local because the object, counter included, may be gone when it
    // is returned.
    uint32_t count = m_nRefCount.fetch_sub(1) - 1;
    if (count == 0)
        DeletingDestructor(1);
    return count;
}

HRESULT CTraceArgs::GetCount(uint32_t* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = m_nEntryCount;
    return S_OK;
}

HRESULT CTraceArgs::GetEntries(const HcArgEntry** entries)
{
    if (entries == nullptr)
        return E_POINTER;
    *entries = m_pEntries;
    return S_OK;
}

HRESULT CTraceArgs::GetTotalSize(uint32_t* size)
{
    if (size == nullptr)
        return E_POINTER;
    uint32_t total = 0;
    for (uint32_t i = 0; i < m_nEntryCount; ++i)
    {
        // Entries of type 0 do not count towards the total; a list with the one text "abc" gives
        // 4.
        if (m_pEntries[i].type != 0)
            total += m_pEntries[i].size;
    }
    *size = total;
    return S_OK;
}

HRESULT CTraceArgs::GetData(const uint8_t** data)
{
    if (data == nullptr)
        return E_POINTER;
    *data = m_pData;
    return S_OK;
}
