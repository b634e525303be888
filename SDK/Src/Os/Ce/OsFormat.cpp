/*
 * Formats wide text in one pass over the format: plain units go straight to the sink, and each %
 * sequence is parsed into a Spec that selects the argument's type and the writer. Numbers are
 * formatted by the C library as narrow text and widened, while texts and characters are measured,
 * padded and copied here. The sink drops what does not fit but parsing goes on, so a full buffer
 * does not stop the arguments from being read. Each conversion must take exactly the argument the
 * caller passed, or those after it are misread.
 */
#include "OsFormat.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Bounded writer over the caller's buffer. With a capacity above 0, m_length stays at or below
// capacity - 1, so Finish has a unit left for the terminator.
class CWideSink
{
public:
    CWideSink(WCHAR* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    // A capacity of 0 is handled apart because 0 - 1 would wrap to a huge room. With capacity 4
    // and 3 units written the room is 0.
    size_t Room() const { return m_capacity == 0 ? 0 : m_capacity - 1 - m_length; }
    void Put(WCHAR unit)
    {
        if (Room() != 0)
            m_buffer[m_length++] = unit;
    }
    void Repeat(WCHAR unit, long count)
    {
        for (long i = 0; i < count; ++i)
            Put(unit);
    }
    void PutAscii(const char* text)
    {
        // The cast to unsigned char keeps a byte above 0x7F from being sign-extended into a unit
        // such as 0xFFE9.
        for (; *text != 0; ++text)
            Put(static_cast<unsigned char>(*text));
    }
    void PutWide(const WCHAR* text, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            Put(text[i]);
    }
    // Converts narrow text into the rest of the line; a text that does not fit is cut (each byte
    // gives at most one unit, so a prefix of Room() bytes always fits).
    void PutNarrow(const char* text, size_t bytes)
    {
        if (bytes == 0 || Room() == 0)
            return;
        size_t taken = bytes < Room() ? bytes : Room();
        int units = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(taken), m_buffer + m_length,
                                        static_cast<int>(Room()));
        // A failed conversion answers 0 and leaves the length as it was, so the next text starts
        // at the same place.
        m_length += units > 0 ? static_cast<size_t>(units) : 0;
    }
    size_t Finish()
    {
        if (m_capacity != 0)
            m_buffer[m_length] = 0;
        return m_length;
    }

private:
    WCHAR* m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
};

enum class Size
{
    Default,
    Char,
    Short,
    Long32,
    Long64,
    Pointer,
    Wide
};

// One parsed % sequence. Width and precision have their own flags because 0 is a valid value:
// "%.0s" writes no text, "%s" all of it. Left alignment is kept out of `flags` since the padding
// helpers need it too.
struct Spec
{
    std::string flags;
    int width = 0;
    bool hasWidth = false;
    int precision = 0;
    bool hasPrecision = false;
    Size size = Size::Default;
    bool leftAligned = false;
};

// The precision caps the count: "%.3s" with "abcdef" measures 3. A shorter text ends at its
// terminator.
size_t WideLength(const WCHAR* text, const Spec& spec)
{
    size_t length = 0;
    while (text[length] != 0 && (!spec.hasPrecision || length < static_cast<size_t>(spec.precision)))
        ++length;
    return length;
}

size_t NarrowLength(const char* text, const Spec& spec)
{
    size_t length = 0;
    while (text[length] != 0 && (!spec.hasPrecision || length < static_cast<size_t>(spec.precision)))
        ++length;
    return length;
}

// Writes the spaces in front of right-aligned text; PadBack does the same behind left-aligned
// text, so at most one of the two writes. The width is compared before the subtraction, which is
// unsigned and would wrap for a longer text. Width 8 with 5 units gives 3 spaces.
void PadFront(CWideSink& sink, const Spec& spec, size_t units)
{
    if (!spec.leftAligned && spec.hasWidth && static_cast<size_t>(spec.width) > units)
        sink.Repeat(u' ', static_cast<long>(spec.width - units));
}

void PadBack(CWideSink& sink, const Spec& spec, size_t units)
{
    if (spec.leftAligned && spec.hasWidth && static_cast<size_t>(spec.width) > units)
        sink.Repeat(u' ', static_cast<long>(spec.width - units));
}

void PutWideText(CWideSink& sink, const Spec& spec, const WCHAR* text)
{
    if (text == nullptr)
        text = u"(null)";
    size_t length = WideLength(text, spec);
    PadFront(sink, spec, length);
    sink.PutWide(text, length);
    PadBack(sink, spec, length);
}

void PutNarrowText(CWideSink& sink, const Spec& spec, const char* text)
{
    if (text == nullptr)
        text = "(null)";
    size_t bytes = NarrowLength(text, spec);
    // Precision counts bytes, but padding counts units, and in a double-byte code page two bytes
    // can become one unit. This call has no output buffer and only counts the units.
    int units = bytes == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(bytes), nullptr, 0);
    size_t width = units > 0 ? static_cast<size_t>(units) : 0;
    PadFront(sink, spec, width);
    sink.PutNarrow(text, bytes);
    PadBack(sink, spec, width);
}

// Numbers and floating point go through the C library's narrow formatting with the same
// flags, width and precision.
template <class Value>
void PutNumber(CWideSink& sink, const Spec& spec, const char* length, char conversion, Value value)
{
    // The width is passed as a "*" argument, 0 when none was given, and a negative one means left
    // alignment to the C library. "%-6.2f" becomes "%*.*f" with -6 and 2.
    std::string format = "%" + spec.flags + "*";
    if (spec.hasPrecision)
        format += ".*";
    format += length;
    format += conversion;
    // snprintf cuts at 511 characters, so a number padded to a greater width comes out shorter.
    char text[512];
    int width = spec.hasWidth ? (spec.leftAligned ? -spec.width : spec.width) : 0;
    if (spec.hasPrecision)
        std::snprintf(text, sizeof text, format.c_str(), width, spec.precision, value);
    else
        std::snprintf(text, sizeof text, format.c_str(), width, value);
    sink.PutAscii(text);
}

const WCHAR* ReadLength(const WCHAR* at, Spec& spec)
{
    auto follows = [&](const char16_t* text) {
        size_t n = std::char_traits<char16_t>::length(text);
        return std::char_traits<char16_t>::compare(at, text, n) == 0 ? n : 0;
    };
    size_t n;
    // Longer prefixes are tested before their own beginnings: "I64" and "I32" before "I", "ll"
    // before "l", "hh" before "h". Otherwise "I64d" would stop after the "I" and take "6" for the
    // conversion.
    if ((n = follows(u"I64")) != 0 || (n = follows(u"ll")) != 0)
        spec.size = Size::Long64;
    else if ((n = follows(u"I32")) != 0)
        spec.size = Size::Long32;
    else if ((n = follows(u"hh")) != 0)
        spec.size = Size::Char;
    else if (*at == u'h')
        spec.size = Size::Short, n = 1;
    else if (*at == u'l')
        spec.size = Size::Long32, n = 1;
    else if (*at == u'w')
        spec.size = Size::Wide, n = 1;
    else if (*at == u'I' || *at == u'z' || *at == u't' || *at == u'j')
        spec.size = Size::Pointer, n = 1;
    else if (*at == u'L')
        n = 1;
    // Without a size prefix n is 0 from the last failed comparison, and the position stays where
    // it was.
    return at + n;
}

// Reads one integer of the width the size asks for. The list comes by reference so that the
// caller's position moves on with it.
void PutInteger(CWideSink& sink, const Spec& spec, WCHAR conversion, va_list& args)
{
    char c = static_cast<char>(conversion);
    bool isSigned = c == 'd' || c == 'i';
    switch (spec.size)
    {
    case Size::Long64:
    case Size::Pointer:
        if (isSigned)
            PutNumber(sink, spec, "ll", c, static_cast<long long>(va_arg(args, int64_t)));
        else
            PutNumber(sink, spec, "ll", c, static_cast<unsigned long long>(va_arg(args, uint64_t)));
        break;
    // Arguments this small arrive promoted to int, and the casts cut them back to their own width:
    // "%hhd" with 300 prints 44, "%hu" with -1 prints 65535.
    case Size::Char:
        if (isSigned)
            PutNumber(sink, spec, "", c, static_cast<int>(static_cast<signed char>(va_arg(args, int))));
        else
            PutNumber(sink, spec, "", c, static_cast<unsigned>(static_cast<unsigned char>(va_arg(args, unsigned))));
        break;
    case Size::Short:
        if (isSigned)
            PutNumber(sink, spec, "", c, static_cast<int>(static_cast<int16_t>(va_arg(args, int))));
        else
            PutNumber(sink, spec, "", c, static_cast<unsigned>(static_cast<uint16_t>(va_arg(args, unsigned))));
        break;
    default:
        if (isSigned)
            PutNumber(sink, spec, "", c, va_arg(args, int32_t));
        else
            PutNumber(sink, spec, "", c, va_arg(args, uint32_t));
        break;
    }
}

// Writes one character with padding counted for a single unit. The argument is read as an int in
// both forms, as variadic calls promote it; the narrow form then converts its low byte through the
// system code page.
void PutCharacter(CWideSink& sink, const Spec& spec, bool wide, va_list& args)
{
    int value = va_arg(args, int);
    PadFront(sink, spec, 1);
    if (wide)
    {
        sink.Put(static_cast<WCHAR>(value));
    }
    else
    {
        char narrow = static_cast<char>(value);
        sink.PutNarrow(&narrow, 1);
    }
    PadBack(sink, spec, 1);
}
}  // namespace

size_t OsFormatWide(WCHAR* buffer, size_t capacity, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t written = OsFormatWideV(buffer, capacity, format, args);
    va_end(args);
    return written;
}

size_t OsFormatWideV(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list arguments)
{
    CWideSink sink(buffer, capacity);
    va_list args;
    // The copy is a true va_list object. Where that type is an array, the parameter is only a
    // pointer and could not bind to the helpers' va_list reference.
    va_copy(args, arguments);
    const WCHAR* at = format;
    while (*at != 0)
    {
        if (*at != u'%')
        {
            sink.Put(*at++);
            continue;
        }
        // The position of the "%" is kept so that an unknown conversion can be copied out whole.
        const WCHAR* start = at++;
        Spec spec;
        for (; *at == u'-' || *at == u'+' || *at == u' ' || *at == u'#' || *at == u'0'; ++at)
        {
            // Alignment goes through the width's sign.
            if (*at == u'-')
                spec.leftAligned = true;
            else
                spec.flags += static_cast<char>(*at);
        }
        if (*at == u'*')
        {
            spec.width = va_arg(args, int);
            spec.hasWidth = true;
            // A negative width argument means left alignment, as in C: -8 acts like "-" with width
            // 8.
            if (spec.width < 0)
            {
                spec.leftAligned = true;
                spec.width = -spec.width;
            }
            ++at;
        }
        for (; *at >= u'0' && *at <= u'9'; ++at)
        {
            spec.width = spec.width * 10 + (*at - u'0');
            spec.hasWidth = true;
        }
        if (*at == u'.')
        {
            ++at;
            spec.hasPrecision = true;
            if (*at == u'*')
            {
                spec.precision = va_arg(args, int);
                // A negative precision argument counts as none given, while a "." without digits
                // means precision 0.
                spec.hasPrecision = spec.precision >= 0;
                ++at;
            }
            for (; *at >= u'0' && *at <= u'9'; ++at)
                spec.precision = spec.precision * 10 + (*at - u'0');
        }
        at = ReadLength(at, spec);
        WCHAR conversion = *at;
        // A format that ends inside a sequence ends the output there: "50%" writes "50".
        if (conversion == 0)
            break;
        ++at;
        switch (conversion)
        {
        case u'%':
            sink.Put(u'%');
            break;
        case u'd':
        case u'i':
        case u'u':
        case u'o':
        case u'x':
        case u'X':
            PutInteger(sink, spec, conversion, args);
            break;
        case u'c':
            // %c is wide unless h or hh asks for narrow; %C below is narrow unless l or w asks for
            // wide.
            PutCharacter(sink, spec, spec.size != Size::Short && spec.size != Size::Char, args);
            break;
        case u'C':
            PutCharacter(sink, spec, spec.size == Size::Long32 || spec.size == Size::Wide, args);
            break;
        case u's':
            if (spec.size == Size::Short)
                PutNarrowText(sink, spec, va_arg(args, const char*));
            else
                PutWideText(sink, spec, va_arg(args, const WCHAR*));
            break;
        case u'S':
            if (spec.size == Size::Long32 || spec.size == Size::Wide)
                PutWideText(sink, spec, va_arg(args, const WCHAR*));
            else
                PutNarrowText(sink, spec, va_arg(args, const char*));
            break;
        case u'p':
        {
            char text[32];
            // Two upper-case digits for each byte of a pointer, zero-filled: 0x1A2B prints as
            // 00001A2B where pointers have 4 bytes. Flags other than "-" and the precision have no
            // effect.
            std::snprintf(text, sizeof text, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                          reinterpret_cast<uintptr_t>(va_arg(args, void*)));
            size_t length = std::strlen(text);
            PadFront(sink, spec, length);
            sink.PutAscii(text);
            PadBack(sink, spec, length);
            break;
        }
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            PutNumber(sink, spec, "", static_cast<char>(conversion), va_arg(args, double));
            break;
        case u'n':
            // The pointer is taken from the list though nothing is stored through it, so that the
            // next conversion finds its own argument.
            va_arg(args, void*);
            break;
        default:
            // Not a conversion: the text stands as written.
            sink.PutWide(start, static_cast<size_t>(at - start));
            break;
        }
    }
    va_end(args);
    return sink.Finish();
}
