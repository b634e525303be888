/*
 * Packs a printf-style call into a fixed-size binary record and hands it to an event source.
 * Arguments go into the image from byte 48 on, each adding its code to a signature string kept
 * beside it. The format string itself is stored first, so "x=%d" with one int gives 5 + 4 = 9
 * argument bytes and the signature "%s%d".
 */
#include "NrpLogInterim.h"

#include <cstdarg>
#include <cstring>

CLogMessage::CLogMessage(uint32_t flags, uint32_t eventId) : m_image{}, m_cursor(m_image + 48), m_signature{}
{
    std::memcpy(m_image + 24, &flags, 4);
    std::memcpy(m_image + 44, &eventId, 4);
}

bool CLogMessage::Append(const void* bytes, uint32_t count, const char* code)
{
    // Refusing above 30 characters leaves room in the 33 bytes for a two-character code and the
    // terminator. The cursor gets no further than byte 302, which keeps the extra byte of WireSize
    // inside the image.
    if (m_cursor + count >= m_image + 303 || std::strlen(m_signature) > 30)
        return false;
    std::memcpy(m_cursor, bytes, count);
    m_cursor += count;
    uint32_t argBytes = uint32_t(m_cursor - m_image - 48);
    std::memcpy(m_image + 20, &argBytes, 4);
    std::strcat(m_signature, code);
    return true;
}

bool CLogMessage::AddString(const char* text)
{
    return text != nullptr && Append(text, uint32_t(std::strlen(text) + 1), "%s");
}
bool CLogMessage::AddInt(int32_t value) { return Append(&value, 4, "%d"); }
bool CLogMessage::AddPointer(const void* value) { return Append(&value, 8, "%p"); }

uint32_t LogMessagePrintf(INrpEventSource* source, uint32_t flags, const char* format, ...)
{
    if (format == nullptr || std::strlen(format) > 256)
        return 0x70B;
    CLogMessage record(flags & ~0x40u, 0);
    if (!record.AddString(format))
        return 0x70A;
    va_list args;
    va_start(args, format);
    bool ok = true;
    for (const char* p = format; *p != 0 && ok; ++p)
    {
        if (*p != '%')
            continue;
        ++p;
        while (*p != 0 && !((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '%'))
            ++p;
        if (*p == 'l')
            ++p;
        switch (*p)
        {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
            ok = record.AddInt(va_arg(args, int32_t));
            break;
        case 's':
            ok = record.AddString(va_arg(args, const char*));
            break;
        case 'p':
            ok = record.AddPointer(va_arg(args, const void*));
            break;
        case '%':
            break;
        default:
            ok = false;
        }
        // Without this stop, a format ending in a lone % would let the loop step past the
        // terminator.
        if (*p == 0)
            break;
    }
    va_end(args);
    if (!ok)
        return 0x70A;
    return source->SendLogMessage(&record);
}
