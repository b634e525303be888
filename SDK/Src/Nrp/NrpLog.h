// Log messages of the servers: a compact binary record carrying packed arguments and the
// signature of their types, formatted where it is received, and the event-source interface
// through which a built record is delivered.
//
// The record's first 304 bytes are its image and wire form:
//   0 u32 0 | 4 u64 time stamp (set by the sink) | 12 u32 0 | 16 u32 0 | 20 u32 argument bytes |
//   24 u32 flag word | 28 char[16] source name (set by the sink) | 44 u32 event id |
//   48 the packed arguments (at most 254 bytes; the rest stays 0).
// A sink sends the first WireSize bytes: the header, the arguments and one zero byte.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "HcMemObject.h"
#include "NrpObject.h"

class CLogMessage;

struct INrpEventSource
{
    virtual void DeletingDestructor(uint32_t flags) = 0;               // 0
    virtual uint32_t SendLogMessage(CLogMessage* message) = 0;         // 1
    virtual const char* GetSourceName() = 0;                           // 2
};

// Delivers nothing (0x701) and is named "Unknown Device".
class CNrpEventSource : public INrpEventSource, public CHcMemObject
{
public:
    CNrpEventSource() = default;
    ~CNrpEventSource() = default;
    void DeletingDestructor(uint32_t flags) override;
    uint32_t SendLogMessage(CLogMessage* message) override;
    const char* GetSourceName() override;
};

constexpr size_t NRP_LOG_IMAGE_SIZE = 304;
constexpr size_t NRP_LOG_ARGS_OFFSET = 48;
// An argument is taken only while it ends below this byte.
constexpr size_t NRP_LOG_END_MARK = 303;
constexpr size_t NRP_LOG_SOURCE_NAME_SIZE = 16;
// Room for 16 two-character codes and a NUL.
constexpr size_t NRP_LOG_SIGNATURE_SIZE = 33;
// The flag bit LogMessagePrintf clears.
constexpr uint32_t NRP_LOG_FLAG_FORMATTED = 0x40;
// Formats longer than this are refused.
constexpr size_t NRP_LOG_FORMAT_LIMIT = 256;
// The letters a format may list; ParseLogFormat stops once more than 16 are listed.
constexpr uint32_t NRP_LOG_LETTERS_MAX = 24;
constexpr uint32_t NRP_LOG_LETTERS_STOP = 16;

class CLogMessage : public CHcMemObject
{
public:
    CLogMessage() : CLogMessage(0, 0) {}
    CLogMessage(uint32_t flags, uint32_t eventId);
    CLogMessage(const CLogMessage&) = delete;
    CLogMessage& operator=(const CLogMessage&) = delete;

    // Each appender answers false and changes nothing when the argument does not fit below the
    // end mark, or (for those that write a code) the signature holds 30 characters already (28
    // for "%p").
    bool AddChar(char value);
    // A count byte and that many bytes ("%q"); a count with null bytes is refused.
    bool AddCounted(uint8_t count, const void* bytes);
    bool AddInt(int32_t value);
    bool AddInt(uint32_t value);
    bool AddDouble(double value);
    // The text with its NUL ("%s"); null is refused.
    bool AddString(const char* text);
    bool AddPointer(const void* pointer);
    // A 64-bit value under the pointer's code.
    bool AddPointer(uint64_t value);
    // Without a code.
    bool AddRawPointer(const void* pointer);
    bool AddBytes(const void* bytes, uint32_t count);

    uint8_t* GetHeader() { return m_image; }
    uint8_t* GetData() { return m_image; }
    uint8_t* GetArgs() { return m_image + NRP_LOG_ARGS_OFFSET; }
    uint8_t* GetArgsStart() { return m_pStart; }
    uint8_t* GetCursor() { return m_pCursor; }
    const char* GetSignature() const { return m_szSignature; }
    uint64_t WireSize() const { return static_cast<uint64_t>(m_pCursor - m_image) + 1; }
    // False for a name longer than 16 characters (or none); the field keeps at most 16 and
    // no NUL when it is full.
    bool SetSourceName(const char* name);
    void SetTime(uint64_t time);

    uint32_t ArgumentBytes() const;
    uint32_t Flags() const;
    uint32_t EventId() const;

private:
    bool Append(const void* bytes, size_t size, const char* code);

    uint8_t m_image[NRP_LOG_IMAGE_SIZE];
    uint8_t* m_pCursor;
    uint8_t* m_pStart;
    uint8_t* m_pEndMark;
    char m_szSignature[NRP_LOG_SIGNATURE_SIZE];
};

// The argument letters of a printf format (the first `length` characters): "*" for each width
// or precision star, a conversion's letter, "L" for "ll" before i, u, x or X. Answers 0, or
// 0x70B for a conversion not taken or a format that ends inside one. The format is never
// written. Once more than 16 letters are listed the rest is not looked at; `letters` has room
// for NRP_LOG_LETTERS_MAX.
uint32_t ParseLogFormat(INrpEventSource* source, const char* format, uint64_t length, char* letters, uint32_t* count);
// Appends each argument as its letter says (the build's widths): 0, 0x70A for an argument the
// record refuses, 0x70B for an unknown letter.
uint32_t PackLogArgs(INrpEventSource* source, const char* letters, CLogMessage* record, va_list* arguments,
                     uint32_t count);

// A record with the flag word (without NRP_LOG_FLAG_FORMATTED) and event id 0, the format text
// as its first argument and the arguments after it, sent through the source: the source's
// answer, or 0x70B / 0x70A as the format or the arguments are refused (nothing sent).
uint32_t LogMessagePrintf(INrpEventSource* source, uint32_t flags, const char* format, ...);
// As LogMessagePrintf with the event id, the flag word as given and no format text sent.
uint32_t LogMessageFormat(INrpEventSource* source, uint32_t flags, uint32_t eventId, const char* format, ...);
// The two with the caller's argument list.
uint32_t LogMessagePrintfV(INrpEventSource* source, uint32_t flags, const char* format, va_list* arguments);
uint32_t LogMessageFormatV(INrpEventSource* source, uint32_t flags, uint32_t eventId, const char* format,
                           va_list* arguments);
// The arguments into a record the caller has prepared, which is then sent.
uint32_t LogMessageTo(INrpEventSource* source, CLogMessage* record, const char* format, ...);
uint32_t LogMessageInts(INrpEventSource* source, uint32_t flags, uint32_t eventId);
uint32_t LogMessageInts(INrpEventSource* source, uint32_t flags, uint32_t eventId, int32_t a);
uint32_t LogMessageInts(INrpEventSource* source, uint32_t flags, uint32_t eventId, int32_t a, int32_t b);
uint32_t LogMessageInts(INrpEventSource* source, uint32_t flags, uint32_t eventId, int32_t a, int32_t b, int32_t c);
uint32_t LogMessageDoubles(INrpEventSource* source, uint32_t flags, uint32_t eventId, double a);
uint32_t LogMessageDoubles(INrpEventSource* source, uint32_t flags, uint32_t eventId, double a, double b);
uint32_t LogMessageDoubles(INrpEventSource* source, uint32_t flags, uint32_t eventId, double a, double b, double c);
