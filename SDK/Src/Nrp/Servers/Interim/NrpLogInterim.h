// Interim: log records and event sources as the watch server sends them; replaced by the
// framework's own.
#pragma once

#include <cstdint>

// Pass it by pointer: m_cursor points into the object's own m_image, so a plain copy would go on
// writing to the original.
class CLogMessage
{
public:
    CLogMessage(uint32_t flags, uint32_t eventId);
    bool AddString(const char* text);
    bool AddInt(int32_t value);
    bool AddPointer(const void* value);
    uint8_t* GetHeader() { return m_image; }
    const uint8_t* GetArgs() const { return m_image + 48; }
    const char* GetSignature() const { return m_signature; }
    uint64_t WireSize() const { return uint64_t(m_cursor - m_image) + 1; }

private:
    bool Append(const void* bytes, uint32_t count, const char* code);
    uint8_t m_image[304];
    uint8_t* m_cursor;
    char m_signature[33];
};

struct INrpEventSource
{
    virtual void DeletingDestructor(uint32_t flags) = 0;
    // The message is only borrowed: LogMessagePrintf passes a record on its own stack, so a sink
    // that needs it later must copy the bytes out.
    virtual uint32_t SendLogMessage(CLogMessage* message) = 0;
    virtual const char* GetSourceName() = 0;
};

uint32_t LogMessagePrintf(INrpEventSource* source, uint32_t flags, const char* format, ...);
