// The runtime's event logger. Every event object it makes is kept for inspection with what it
// was made from (record, code, severity, the argument list's text), its message and payload,
// and how often it was sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HcInterfaces.h"
#include "HcRtControl.h"

namespace HcPlatform
{

class CRtAllocator;

// A message either takes text payloads as they are (it answers IID_IHcTextPayload), or owns
// the payload copy handed to it and gives it back when it dies: to the runtime allocator when
// that served it (a module whose allocations it serves while attached), else with HcMemFree.
class CRtEventMessage final : public IHcEventMessage, public IHcTextPayload, public CRtObject
{
public:
    CRtEventMessage(CRtControl& control, const std::string& name, bool takesTextPayload,
                    CRtAllocator* allocator = nullptr);

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;
    HRESULT Prepare() override;
    HRESULT SetPayload(uint32_t type, const void* data, uint32_t size) override;

    bool TakesTextPayload() const { return m_takesText; }
    int PrepareCount() const { return m_prepares; }
    int PayloadCount() const { return m_payloads; }
    uint32_t PayloadType() const { return m_payloadType; }
    const void* PayloadPointer() const { return m_payloadPointer; }
    // The payload's bytes as they were handed over.
    const std::vector<uint8_t>& Payload() const { return m_payload; }

private:
    void OnLastRelease() override;
    void GiveBack(void* block);

    bool m_takesText;
    CRtAllocator* m_allocator;
    int m_prepares = 0;
    int m_payloads = 0;
    uint32_t m_payloadType = 0;
    const void* m_payloadPointer = nullptr;
    void* m_owned = nullptr;
    std::vector<uint8_t> m_payload;
};

class CRtEvent final : public IHcEvent, public CRtObject
{
public:
    // Logged as event#n, its message as message#n.
    CRtEvent(CRtControl& control, size_t number, bool takesTextPayload, CRtAllocator* allocator = nullptr);

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;
    HRESULT GetMessage(IHcEventMessage** message) override;
    HRESULT Send(uint32_t flags) override;

    // What CreateEventObject was given.
    EventRecord record{};
    uint32_t code = 0;
    int16_t severity = 0;
    std::string text;           // the text entries of the argument list, in order
    uint32_t entryCount = 0;
    uint32_t totalSize = 0;

    int SendCount() const { return m_sends; }
    uint32_t LastSendFlags() const { return m_sendFlags; }
    CRtEventMessage& Message() { return *m_message; }
    const CRtEventMessage& Message() const { return *m_message; }
    // Keeps the argument list until this event dies.
    void KeepArguments(IHcArgList* arguments) { m_kept = arguments; }

private:
    void OnLastRelease() override;

    std::unique_ptr<CRtEventMessage> m_message;
    IHcArgList* m_kept = nullptr;
    int m_sends = 0;
    uint32_t m_sendFlags = 0;
};

class CRtLogger final : public IHcLogger, public CRtObject
{
public:
    // What the logger does with the argument list during CreateEventObject, besides reading it.
    enum class ArgumentUse
    {
        Read,           // no reference taken
        AddRefRelease,  // one taken and dropped within the call
        Keep,           // one taken and kept until the event dies
    };

    explicit CRtLogger(CRtControl& control);
    ~CRtLogger() override;

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;
    // Scripted failure: no event, the code answered; AnswerNull: no event, S_OK.
    HRESULT CreateEventObject(const EventRecord* record, uint32_t code, int16_t severity, IHcArgList* arguments,
                              IHcEvent** event) override;

    void SetTextPayloadMessages(bool takesText) { m_takesText = takesText; }
    void SetArgumentUse(ArgumentUse use) { m_use = use; }
    // The runtime allocator that payload copies may come from.
    void SetPayloadAllocator(CRtAllocator* allocator) { m_allocator = allocator; }

    size_t EventCount() const { return m_events.size(); }
    CRtEvent& Event(size_t index) { return *m_events[index]; }
    CRtEvent& LastEvent() { return *m_events.back(); }
    // Events sent at least once, in creation order.
    std::vector<CRtEvent*> SentEvents() const;
    size_t LiveEventCount() const;
    // Argument lists seen during CreateEventObject whose entries did not fit their data.
    int MalformedArgumentLists() const { return m_malformed; }

private:
    bool m_takesText = false;
    ArgumentUse m_use = ArgumentUse::Read;
    CRtAllocator* m_allocator = nullptr;
    std::vector<std::unique_ptr<CRtEvent>> m_events;
    int m_malformed = 0;
};

}  // namespace HcPlatform
