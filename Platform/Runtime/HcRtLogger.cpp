/*
 * Simulates an event logger whose events stay available for inspection after their release.
 * CreateEventObject copies its inputs and the list's text into a new event and hands that out; the
 * caller then fetches the message, gives it a payload and sends the event. The logger owns the
 * event and the event owns its message through unique_ptr, so a count of 0 marks an object dead
 * without deleting it. That lets the logger's destructor check which references were left.
 */
#include "HcRtLogger.h"

#include <cstring>

#include "HcBlockLedger.h"
#include "HcOs.h"
#include "HcRtAllocator.h"

namespace HcPlatform
{

// The count starts with a reference that belongs to the event, which drops it in
// CRtEvent::OnLastRelease.
CRtEventMessage::CRtEventMessage(CRtControl& control, const std::string& name, bool takesTextPayload,
                                 CRtAllocator* allocator)
    : CRtObject(control, name, false, "message"), m_takesText(takesTextPayload), m_allocator(allocator)
{
}

uint32_t CRtEventMessage::AddRef() { return CountedAddRef(); }

uint32_t CRtEventMessage::Release() { return CountedRelease(); }

HRESULT CRtEventMessage::QueryInterface(const HcGuid& iid, void** object)
{
    HRESULT result;
    if (!BeginQuery(iid, object, result))
        return result;
    // The text interface is a separate base with its own address, and is offered just when the
    // message was made to take text.
    void* found = nullptr;
    if (iid == IID_IHcUnknown)
        found = static_cast<IHcEventMessage*>(this);
    else if (iid == IID_IHcTextPayload && m_takesText)
        found = static_cast<IHcTextPayload*>(this);
    return AnswerQuery(found, object);
}

HRESULT CRtEventMessage::Prepare()
{
    Enter("Prepare");
    ++m_prepares;
    return S_OK;
}

HRESULT CRtEventMessage::SetPayload(uint32_t type, const void* data, uint32_t size)
{
    Enter("SetPayload", std::to_string(type) + " " + std::to_string(size));
    ++m_payloads;
    m_payloadType = type;
    // The pointer is kept for comparison and the bytes are copied, so the payload can be inspected
    // after its block is freed. Null data leaves the copy empty whatever the size.
    m_payloadPointer = data;
    m_payload.clear();
    if (data != nullptr)
        m_payload.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // Without text payloads the block passes to this message, which gives back the one it held
    // before. With them, the caller keeps ownership.
    if (!m_takesText)
    {
        if (m_owned != nullptr)
            GiveBack(m_owned);
        m_owned = const_cast<void*>(data);
    }
    return S_OK;
}

void CRtEventMessage::OnLastRelease()
{
    if (m_owned != nullptr)
        GiveBack(m_owned);
    m_owned = nullptr;
}

void CRtEventMessage::GiveBack(void* block)
{
    // A block must return to the allocator it came from, so the runtime allocator is asked first
    // whether it served this one.
    if (m_allocator != nullptr && m_allocator->Served(block))
        m_allocator->Free(block, nullptr);
    else
        HcMemFree(block);
}

// The kind "event" lets one script entry such as "event.Send" cover every event, while the number
// tells them apart in the log.
CRtEvent::CRtEvent(CRtControl& control, size_t number, bool takesTextPayload, CRtAllocator* allocator)
    : CRtObject(control, "event#" + std::to_string(number), false, "event"),
      m_message(new CRtEventMessage(control, "message#" + std::to_string(number), takesTextPayload, allocator))
{
}

uint32_t CRtEvent::AddRef() { return CountedAddRef(); }

uint32_t CRtEvent::Release() { return CountedRelease(); }

HRESULT CRtEvent::QueryInterface(const HcGuid& iid, void** object)
{
    HRESULT result;
    if (!BeginQuery(iid, object, result))
        return result;
    return AnswerQuery(iid == IID_IHcUnknown ? static_cast<IHcEvent*>(this) : nullptr, object);
}

HRESULT CRtEvent::GetMessage(IHcEventMessage** message)
{
    Enter("GetMessage");
    if (message == nullptr)
        return E_POINTER;
    *message = nullptr;
    HRESULT code;
    if (Scripted("GetMessage", code))
        return code;
    // This reference is the caller's, so the message can outlive the last release of its event.
    m_message->AddRef();
    *message = m_message.get();
    return S_OK;
}

HRESULT CRtEvent::Send(uint32_t flags)
{
    Enter("Send", std::to_string(flags));
    // Counted before the script is asked, so a Send scripted to fail still appears in SentEvents.
    ++m_sends;
    m_sendFlags = flags;
    HRESULT code;
    if (Scripted("Send", code))
        return code;
    return S_OK;
}

void CRtEvent::OnLastRelease()
{
    // Drops the reference the message was made with; it stays alive if a caller still holds one
    // from GetMessage.
    m_message->Release();
    if (m_kept != nullptr)
    {
        IHcArgList* kept = m_kept;
        m_kept = nullptr;
        kept->Release();
    }
}

CRtLogger::CRtLogger(CRtControl& control) : CRtObject(control, "logger", true) {}

CRtLogger::~CRtLogger()
{
    for (const auto& event : m_events)
    {
        // A live event still holds its message, so the message is checked just for dead events;
        // otherwise one leak would be reported twice.
        if (event->IsAlive())
            ReportFault("logger: an event object was never released");
        else if (event->Message().IsAlive())
            ReportFault("logger: an event message was never released");
    }
}

uint32_t CRtLogger::AddRef() { return CountedAddRef(); }

uint32_t CRtLogger::Release() { return CountedRelease(); }

HRESULT CRtLogger::QueryInterface(const HcGuid& iid, void** object)
{
    HRESULT result;
    if (!BeginQuery(iid, object, result))
        return result;
    bool known = iid == IID_IHcUnknown || iid == IID_IHcLogger;
    return AnswerQuery(known ? static_cast<IHcLogger*>(this) : nullptr, object);
}

HRESULT CRtLogger::CreateEventObject(const EventRecord* record, uint32_t code, int16_t severity, IHcArgList* arguments,
                                     IHcEvent** event)
{
    Enter("CreateEventObject", Hex32(code) + " " + std::to_string(severity));
    if (event == nullptr || record == nullptr)
        return E_POINTER;
    *event = nullptr;
    HRESULT scripted;
    if (Scripted("CreateEventObject", scripted))
        return scripted;

    // Numbers follow the events stored so far: the first is event#1, and a call that failed above
    // uses up no number.
    std::unique_ptr<CRtEvent> made(new CRtEvent(m_control, m_events.size() + 1, m_takesText, m_allocator));
    made->record = *record;
    made->code = code;
    made->severity = severity;
    if (arguments != nullptr)
    {
        uint32_t count = 0;
        uint32_t total = 0;
        const HcArgEntry* entries = nullptr;
        const uint8_t* data = nullptr;
        arguments->GetCount(&count);
        arguments->GetEntries(&entries);
        arguments->GetTotalSize(&total);
        arguments->GetData(&data);
        made->entryCount = count;
        made->totalSize = total;
        uint64_t end = 0;
        for (uint32_t i = 0; i < count && entries != nullptr && data != nullptr; ++i)
        {
            const HcArgEntry& entry = entries[i];
            // The sum is formed in 64 bits: offset 0xFFFFFFF0 with size 0x20 ends at 0x100000010,
            // where 32 bits would wrap to 0x10 and seem to fit.
            uint64_t entryEnd = static_cast<uint64_t>(entry.offset) + entry.size;
            end = entryEnd > end ? entryEnd : end;
            if (entry.type != HC_ARG_TYPE_TEXT || entry.size == 0)
                continue;
            // The entry's text is not read, but its end is already noted and makes the list count
            // as malformed after the loop.
            if (entryEnd > total)
                continue;
            const char* text = reinterpret_cast<const char*>(data + entry.offset);
            // The size includes the terminator: "abc" has size 4 and adds three characters.
            // Without a terminator the entry is counted as malformed and skipped.
            if (text[entry.size - 1] != '\0')
            {
                ++m_malformed;
                continue;
            }
            made->text.append(text, entry.size - 1);
        }
        // Overruns count once for the list, however many entries pass its end.
        if (end > total)
            ++m_malformed;
        if (m_use == ArgumentUse::AddRefRelease)
        {
            arguments->AddRef();
            arguments->Release();
        }
        else if (m_use == ArgumentUse::Keep)
        {
            // The event drops this reference in OnLastRelease.
            arguments->AddRef();
            made->KeepArguments(arguments);
        }
    }
    *event = made.get();
    // The move empties made, so the pointer had to be handed out before it. Growth of the vector
    // moves the unique_ptr, not the event, and the caller's pointer stays valid.
    m_events.push_back(std::move(made));
    return S_OK;
}

std::vector<CRtEvent*> CRtLogger::SentEvents() const
{
    std::vector<CRtEvent*> sent;
    for (const auto& event : m_events)
    {
        if (event->SendCount() > 0)
            sent.push_back(event.get());
    }
    return sent;
}

size_t CRtLogger::LiveEventCount() const
{
    size_t live = 0;
    for (const auto& event : m_events)
    {
        if (event->IsAlive())
            ++live;
    }
    return live;
}

}  // namespace HcPlatform
