/*
 * Builds binary log records and hands them to an event source. The format functions parse a format
 * into one letter for each argument, pack the arguments by those letters and send the record; the
 * value functions append ints or doubles directly. Every argument enters through Append, which
 * keeps the cursor, the byte count in the header and the type signature in step. A refused format
 * or argument ends the call before anything is sent.
 */
#include "NrpLog.h"

#include <cstring>

#include "HcBase.h"
#include "NrpError.h"
#include "NrpHost.h"

namespace
{
const char kUnknownDevice[] = "Unknown Device";
// A code of its own length leaves room for the NUL; "%p" stops two characters earlier.
constexpr size_t kSignatureLimit = 30;
constexpr size_t kPointerSignatureLimit = 28;

void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

uint32_t Get32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lists the letter; false when the list has no room for it.
bool List(char* letters, uint32_t* count, char letter)
{
    if (*count >= NRP_LOG_LETTERS_MAX)
        return false;
    letters[(*count)++] = letter;
    return true;
}

// The format's letters; a writable copy of the format, when given, gets "s" over each "%a".
uint32_t ParseFormat(const char* format, uint64_t length, char* letters, uint32_t* count, char* writable)
{
    *count = 0;
    // Two examples: "%-*.*f" lists "**f", and "%5llu" lists "L".
    uint64_t at = 0;
    while (at < length)
    {
        if (format[at++] != '%')
            continue;
        // Flags, width and precision are stepped over until a letter or a second '%'; of these
        // only stars take an argument of their own, ahead of the converted value.
        while (at < length && !IsLetter(format[at]) && format[at] != '%')
        {
            if (format[at] == '*' && !List(letters, count, '*'))
                return NRPERR_INVALID_PARAMETER;
            ++at;
        }
        if (at >= length)
            return NRPERR_INVALID_PARAMETER;
        bool longLong = false;
        // A single 'l' is dropped, so "%lu" lists 'u' just as "%u" does; an 'l' that ends the
        // format stays and is refused below.
        if (format[at] == 'l' && at + 1 < length)
        {
            ++at;
            if (format[at] == 'l' && at + 1 < length)
            {
                ++at;
                longLong = true;
            }
        }
        char c = format[at];
        if (c == 'i' || c == 'u' || c == 'x' || c == 'X')
        {
            if (!List(letters, count, longLong ? 'L' : c))
                return NRPERR_INVALID_PARAMETER;
        }
        else if (std::strchr("cdefgopqsEGPQa", c) != nullptr && c != '\0')
        {
            // The "ll" prefix is taken only with the four letters above, so "%lld" is refused.
            if (longLong || !List(letters, count, c))
                return NRPERR_INVALID_PARAMETER;
            // Only the copy changes: the list keeps 'a', which Pack treats as a string just like
            // 's'.
            if (c == 'a' && writable != nullptr)
                writable[at] = 's';
        }
        else if (c != '%')
            return NRPERR_INVALID_PARAMETER;
        ++at;
        // Seventeen letters are already more than the signature can hold, so the rest cannot
        // matter: packing them ends in NRPERR_NO_MEMORY.
        if (*count > NRP_LOG_LETTERS_STOP)
            return NRPERR_NOERROR;
    }
    return NRPERR_NOERROR;
}

// Each letter fixes both the type read from the list and the code appended, so a wrong letter
// would misread the arguments after it. The caller's list is advanced in place, and arguments
// appended before a failure stay in the record.
uint32_t Pack(const char* letters, CLogMessage* record, va_list* arguments, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        bool taken = false;
        switch (letters[i])
        {
        case '*': case 'X': case 'c': case 'd': case 'i': case 'o': case 'u': case 'x':
            // Small types arrive promoted to int, and all these letters go out as "%d"; the
            // signature does not tell 'x' from 'u'.
            taken = record->AddInt(static_cast<uint32_t>(va_arg(*arguments, unsigned int)));
            break;
        case 'E': case 'G': case 'e': case 'f': case 'g':
            taken = record->AddDouble(va_arg(*arguments, double));
            break;
        // Shares the pointer's eight-byte form and "%p" code, so it also meets the pointer's lower
        // signature limit.
        case 'L': taken = record->AddPointer(uint64_t{va_arg(*arguments, unsigned long long)}); break;
        case 'P': case 'p':
        {
            const void* pointer = va_arg(*arguments, const void*);
            taken = NRP_LOG_POINTER_BYTES == 8
                        ? record->AddPointer(pointer)
                        : record->AddInt(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
            break;
        }
        case 'Q': case 'q':
        {
            // The build's argument width: a 64-bit value, or a 32-bit one in the CE build.
            if (NRP_LOG_POINTER_BYTES == 8)
            {
                uint64_t value = va_arg(*arguments, unsigned long long);
                taken = record->AddCounted(sizeof value, &value);
            }
            else
            {
                uint32_t value = va_arg(*arguments, unsigned int);
                taken = record->AddCounted(sizeof value, &value);
            }
            break;
        }
        case 'a': case 's': taken = record->AddString(va_arg(*arguments, const char*)); break;
        default: return NRPERR_INVALID_PARAMETER;
        }
        // A null string ends up here too, since AddString refuses it.
        if (!taken)
            return NRPERR_NO_MEMORY;
    }
    return NRPERR_NOERROR;
}

// Measuring stops at 257 characters, so a longer text is read no further: 256 passes, 257 is
// refused.
bool FormatRefused(const char* format) { return format == nullptr || strnlen(format, NRP_LOG_FORMAT_LIMIT + 1) > NRP_LOG_FORMAT_LIMIT; }

// Parses the format (rewriting "%a" in `writable` when given), packs the arguments and sends.
uint32_t PackAndSend(INrpEventSource* source, CLogMessage* record, const char* format, char* writable,
                     va_list* arguments)
{
    char letters[NRP_LOG_LETTERS_MAX];
    uint32_t count = 0;
    // The whole format is parsed before the first argument is read, so a bad conversion at its end
    // still leaves no argument packed.
    uint32_t result = ParseFormat(format, std::strlen(format), letters, &count, writable);
    if (result == NRPERR_NOERROR)
        result = Pack(letters, record, arguments, count);
    if (result != NRPERR_NOERROR)
        return result;
    return source->SendLogMessage(record);
}

template <typename... Values>
uint32_t SendValues(INrpEventSource* source, uint32_t flags, uint32_t eventId, Values... values)
{
    if (source == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    CLogMessage record(flags, eventId);
    // A braced list is evaluated left to right, which keeps the values in order. The leading true
    // gives the array an element when there are no values.
    bool taken[] = {true, record.AddInt(values)...};
    for (bool one : taken)
        if (!one)
            return NRPERR_NO_MEMORY;
    return source->SendLogMessage(&record);
}

template <typename... Values>
uint32_t SendDoubles(INrpEventSource* source, uint32_t flags, uint32_t eventId, Values... values)
{
    if (source == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    CLogMessage record(flags, eventId);
    bool taken[] = {record.AddDouble(values)...};
    for (bool one : taken)
        if (!one)
            return NRPERR_NO_MEMORY;
    return source->SendLogMessage(&record);
}
}  // namespace

void CNrpEventSource::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

uint32_t CNrpEventSource::SendLogMessage(CLogMessage*) { return NRPERR_SERVICE_NOT_SUPPORTED; }

const char* CNrpEventSource::GetSourceName() { return kUnknownDevice; }

CLogMessage::CLogMessage(uint32_t flags, uint32_t eventId)
{
    // Append relies on these zeros: it finds the signature's end with strlen, and it never writes
    // the zero byte that follows the last argument.
    std::memset(m_image, 0, sizeof m_image);
    std::memset(m_szSignature, 0, sizeof m_szSignature);
    Put32(m_image + 24, flags);
    Put32(m_image + 44, eventId);
    m_pCursor = m_image + NRP_LOG_ARGS_OFFSET;
    m_pStart = m_pCursor;
    m_pEndMark = m_image + NRP_LOG_END_MARK;
}

// All tests come before the first write. An int added to an empty record moves the cursor from
// offset 48 to 52, sets the byte count to 4 and makes the signature "%d".
bool CLogMessage::Append(const void* bytes, size_t size, const char* code)
{
    // The comparison is <= so that one zero byte stays behind the arguments: an empty record has
    // 303 - 48 = 255 bytes left, takes 254 and refuses 255.
    if (static_cast<size_t>(m_pEndMark - m_pCursor) <= size)
        return false;
    size_t signature = std::strlen(m_szSignature);
    if (code != nullptr)
    {
        size_t limit = std::strcmp(code, "%p") == 0 ? kPointerSignatureLimit : kSignatureLimit;
        if (signature > limit)
            return false;
    }
    std::memcpy(m_pCursor, bytes, size);
    m_pCursor += size;
    Put32(m_image + 20, Get32(m_image + 20) + static_cast<uint32_t>(size));
    if (code != nullptr)
        std::memcpy(m_szSignature + signature, code, std::strlen(code) + 1);
    return true;
}

bool CLogMessage::AddChar(char value) { return Append(&value, 1, "%c"); }

bool CLogMessage::AddCounted(uint8_t count, const void* bytes)
{
    if (count != 0 && bytes == nullptr)
        return false;
    // Count and data are joined first so that one Append takes or refuses both. The buffer holds
    // the largest count, 255, though an empty record takes at most 253 data bytes beside the
    // count.
    uint8_t packed[1 + 255];
    packed[0] = count;
    if (count != 0)
        std::memcpy(packed + 1, bytes, count);
    return Append(packed, size_t{1} + count, "%q");
}

bool CLogMessage::AddInt(int32_t value) { return Append(&value, sizeof value, "%d"); }

bool CLogMessage::AddInt(uint32_t value) { return Append(&value, sizeof value, "%d"); }

bool CLogMessage::AddDouble(double value) { return Append(&value, sizeof value, "%f"); }

bool CLogMessage::AddString(const char* text)
{
    if (text == nullptr)
        return false;
    // Longer than the argument area can hold anyway: measured no further.
    size_t length = strnlen(text, NRP_LOG_IMAGE_SIZE);
    // A text cut off at 304 gives a size of 305, which Append refuses before copying; the longest
    // text an empty record takes is 253 characters and the NUL.
    return Append(text, length + 1, "%s");
}

bool CLogMessage::AddPointer(const void* pointer) { return AddPointer(uint64_t{reinterpret_cast<uintptr_t>(pointer)}); }

bool CLogMessage::AddPointer(uint64_t value) { return Append(&value, sizeof value, "%p"); }

bool CLogMessage::AddRawPointer(const void* pointer)
{
    uint64_t value = reinterpret_cast<uintptr_t>(pointer);
    return Append(&value, sizeof value, nullptr);
}

bool CLogMessage::AddBytes(const void* bytes, uint32_t count)
{
    if (bytes == nullptr)
        return false;
    return Append(bytes, count, nullptr);
}

bool CLogMessage::SetSourceName(const char* name)
{
    if (name == nullptr || strnlen(name, NRP_LOG_SOURCE_NAME_SIZE + 1) > NRP_LOG_SOURCE_NAME_SIZE)
        return false;
    // The whole field is cleared first, so a shorter name leaves no tail of a longer one set
    // earlier.
    std::memset(m_image + 28, 0, NRP_LOG_SOURCE_NAME_SIZE);
    std::memcpy(m_image + 28, name, strnlen(name, NRP_LOG_SOURCE_NAME_SIZE));
    return true;
}

void CLogMessage::SetTime(uint64_t time) { std::memcpy(m_image + 4, &time, sizeof time); }

uint32_t CLogMessage::ArgumentBytes() const { return Get32(m_image + 20); }

uint32_t CLogMessage::Flags() const { return Get32(m_image + 24); }

uint32_t CLogMessage::EventId() const { return Get32(m_image + 44); }

uint32_t ParseLogFormat(INrpEventSource*, const char* format, uint64_t length, char* letters, uint32_t* count)
{
    if (format == nullptr || letters == nullptr || count == nullptr)
        return NRPERR_INVALID_PARAMETER;
    return ParseFormat(format, length, letters, count, nullptr);
}

uint32_t PackLogArgs(INrpEventSource*, const char* letters, CLogMessage* record, va_list* arguments, uint32_t count)
{
    if (letters == nullptr || record == nullptr || arguments == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    return Pack(letters, record, arguments, count);
}

uint32_t LogMessagePrintfV(INrpEventSource* source, uint32_t flags, const char* format, va_list* arguments)
{
    if (source == nullptr || arguments == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    CLogMessage record(flags & ~NRP_LOG_FLAG_FORMATTED, 0);
    if (FormatRefused(format))
        return NRPERR_INVALID_PARAMETER;
    // The text is the first argument, so it uses one of the 16 codes and its length plus one of
    // the 254 bytes. A format of 254 to 256 characters passes the check above but is refused here.
    if (!record.AddString(format))
        return NRPERR_NO_MEMORY;
    // The copy in the record is what is parsed: "%a" goes out as "%s" there, the caller's text
    // stays as it is.
    char* copy = reinterpret_cast<char*>(record.GetArgs());
    // The copy serves as both the format and the writable text; the arguments are appended behind
    // its NUL.
    return PackAndSend(source, &record, copy, copy, arguments);
}

uint32_t LogMessagePrintf(INrpEventSource* source, uint32_t flags, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    uint32_t result = LogMessagePrintfV(source, flags, format, &arguments);
    va_end(arguments);
    return result;
}

uint32_t LogMessageFormatV(INrpEventSource* source, uint32_t flags, uint32_t eventId, const char* format,
                           va_list* arguments)
{
    if (source == nullptr || arguments == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    CLogMessage record(flags, eventId);
    if (FormatRefused(format))
        return NRPERR_INVALID_PARAMETER;
    return PackAndSend(source, &record, format, nullptr, arguments);
}

uint32_t LogMessageFormat(INrpEventSource* source, uint32_t flags, uint32_t eventId, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    uint32_t result = LogMessageFormatV(source, flags, eventId, format, &arguments);
    va_end(arguments);
    return result;
}

// Arguments already in the record stay ahead of the new ones and count against the same limits.
// After NRPERR_NO_MEMORY the record may hold some of the new arguments.
uint32_t LogMessageTo(INrpEventSource* source, CLogMessage* record, const char* format, ...)
{
    if (source == nullptr || record == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    if (FormatRefused(format))
        return NRPERR_INVALID_PARAMETER;
    va_list arguments;
    va_start(arguments, format);
    uint32_t result = PackAndSend(source, record, format, nullptr, &arguments);
    va_end(arguments);
    return result;
}

uint32_t LogMessageInts(INrpEventSource* source, uint32_t flags, uint32_t eventId)
{
    // Sends a record without arguments, whose wire size is 49 bytes: the header and the zero byte.
    return SendValues(source, flags, eventId);
}
uint32_t LogMessageInts(INrpEventSource* source, uint32_t flags, uint32_t eventId, int32_t a)
{
    return SendValues(source, flags, eventId, a);
}
uint32_t LogMessageInts(INrpEventSource* source, uint32_t flags, uint32_t eventId, int32_t a, int32_t b)
{
    return SendValues(source, flags, eventId, a, b);
}
uint32_t LogMessageInts(INrpEventSource* source, uint32_t flags, uint32_t eventId, int32_t a, int32_t b, int32_t c)
{
    return SendValues(source, flags, eventId, a, b, c);
}
uint32_t LogMessageDoubles(INrpEventSource* source, uint32_t flags, uint32_t eventId, double a)
{
    return SendDoubles(source, flags, eventId, a);
}
uint32_t LogMessageDoubles(INrpEventSource* source, uint32_t flags, uint32_t eventId, double a, double b)
{
    return SendDoubles(source, flags, eventId, a, b);
}
uint32_t LogMessageDoubles(INrpEventSource* source, uint32_t flags, uint32_t eventId, double a, double b, double c)
{
    return SendDoubles(source, flags, eventId, a, b, c);
}
