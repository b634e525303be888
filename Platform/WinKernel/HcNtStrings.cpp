// Counted texts and the UTF-8 and UTF-16 conversions of the kernel stand-in.
#include <cstring>
#include <string>

#include <ntddk.h>
#include "HcNtStandIn.h"

namespace
{
// Works on counted strings whose Length and MaximumLength are in bytes, and converts between UTF-8
// and UTF-16. Appends go through AppendUnits, which refuses what does not fit, while
// RtlCopyUnicodeString cuts to fit. Both conversion routines hand Convert a reader that yields
// code points and an encoder that writes them; the reader remembers malformed input, and Convert
// turns that into the final status. Nothing is kept between calls, and results go to memory the
// caller supplies or to returned standard strings.
constexpr uint32_t kReplacement = 0xFFFD;

// The text must be non-null and zero-terminated, since nothing else bounds the scan. A surrogate
// pair counts as two units.
size_t UnitCount(PCWSTR text)
{
    size_t count = 0;
    while (text[count] != 0)
        ++count;
    return count;
}

// A string that fills its buffer stays without a terminator, so users of the result must go by
// Length. With Length 6 and MaximumLength 8 the zero lands at index 3; with MaximumLength 6
// nothing is written.
void TerminateWhenRoom(PUNICODE_STRING string)
{
    if (static_cast<size_t>(string->Length) + sizeof(WCHAR) <= string->MaximumLength)
        string->Buffer[string->Length / sizeof(WCHAR)] = 0;
}

NTSTATUS AppendUnits(PUNICODE_STRING destination, const WCHAR* units, size_t bytes)
{
    // The sum is taken in size_t, so 65000 + 1000 is compared as 66000 and does not wrap at 16
    // bits. A refused append leaves the destination as it was.
    if (static_cast<size_t>(destination->Length) + bytes > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    // memmove, because a string may be appended to itself or to an overlapping one. The zero test
    // keeps an empty source with a null buffer out of the call.
    if (bytes != 0)
        std::memmove(reinterpret_cast<uint8_t*>(destination->Buffer) + destination->Length, units, bytes);
    // The check above bounds the sum by MaximumLength, so the narrowing loses nothing.
    destination->Length = static_cast<USHORT>(destination->Length + bytes);
    TerminateWhenRoom(destination);
    return STATUS_SUCCESS;
}

// Code points of a UTF-8 text; an invalid sequence reads as one replacement character.
class CUtf8Reader
{
public:
    CUtf8Reader(const uint8_t* at, size_t count) : m_at(at), m_end(at + count) {}

    // Returns false only at the end of the input; malformed bytes still give true, with the
    // replacement character. E2 82 AC runs as 0x2, then 0x82, then 0x20AC.
    bool Next(uint32_t* codePoint)
    {
        if (m_at == m_end)
            return false;
        uint32_t lead = *m_at++;
        int more = 0;
        uint32_t lowest = 0;
        if (lead < 0x80)
        {
            *codePoint = lead;
            return true;
        }
        // C0 and C1 could only start overlong forms and F5 upwards would pass 0x10FFFF, so they
        // fall through to Invalid together with stray continuation bytes. The masks strip the
        // length bits from the lead.
        if (lead >= 0xC2 && lead <= 0xDF)
            more = 1, lowest = 0x80, lead &= 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF)
            more = 2, lowest = 0x800, lead &= 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4)
            more = 3, lowest = 0x10000, lead &= 0x07;
        else
            return Invalid(codePoint);
        uint32_t value = lead;
        for (int i = 0; i < more; ++i)
        {
            // The offending byte is not consumed and is read next as a lead of its own: C3 41
            // gives one replacement character and then 'A'.
            if (m_at == m_end || (*m_at & 0xC0) != 0x80)
                return Invalid(codePoint);
            value = (value << 6) | (*m_at++ & 0x3F);
        }
        // Catches well-shaped sequences with forbidden values: E0 80 80 is 0, below 0x800; ED A0
        // 80 is the surrogate 0xD800; F4 90 80 80 is 0x110000. The whole sequence is already
        // consumed here, so it yields a single replacement.
        if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return Invalid(codePoint);
        *codePoint = value;
        return true;
    }

    bool SawInvalid() const { return m_invalid; }

private:
    // Returns true so that reading goes on past the bad sequence; the flag stays set for the rest
    // of the text.
    bool Invalid(uint32_t* codePoint)
    {
        m_invalid = true;
        *codePoint = kReplacement;
        return true;
    }

    const uint8_t* m_at;
    const uint8_t* m_end;
    bool m_invalid = false;
};

// Code points of a UTF-16 text; a lone surrogate reads as one replacement character.
class CUtf16Reader
{
public:
    CUtf16Reader(const WCHAR* at, size_t count) : m_at(at), m_end(at + count) {}

    bool Next(uint32_t* codePoint)
    {
        if (m_at == m_end)
            return false;
        uint32_t unit = *m_at++;
        if (unit < 0xD800 || unit > 0xDFFF)
        {
            *codePoint = unit;
            return true;
        }
        // A high surrogate takes the next unit only if that is a low one; otherwise the next unit
        // is left to be read by itself. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (unit <= 0xDBFF && m_at != m_end && *m_at >= 0xDC00 && *m_at <= 0xDFFF)
        {
            *codePoint = 0x10000 + ((unit - 0xD800) << 10) + (*m_at++ - 0xDC00u);
            return true;
        }
        m_invalid = true;
        *codePoint = kReplacement;
        return true;
    }

    bool SawInvalid() const { return m_invalid; }

private:
    const WCHAR* m_at;
    const WCHAR* m_end;
    bool m_invalid = false;
};

// Needs room for four bytes and a code point of at most 0x10FFFF, which both readers guarantee.
// 0x20AC becomes E2 82 AC.
size_t EncodeUtf8(uint32_t codePoint, uint8_t* out)
{
    if (codePoint < 0x80)
    {
        out[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    if (codePoint < 0x800)
    {
        out[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000)
    {
        out[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 4;
}

size_t EncodeUtf16(uint32_t codePoint, WCHAR* out)
{
    if (codePoint < 0x10000)
    {
        out[0] = static_cast<WCHAR>(codePoint);
        return 1;
    }
    // The 20 bits left after the subtraction split into ten and ten: 0x1F600 leaves 0xF600, which
    // gives D83D and DE00.
    codePoint -= 0x10000;
    out[0] = static_cast<WCHAR>(0xD800 + (codePoint >> 10));
    out[1] = static_cast<WCHAR>(0xDC00 + (codePoint & 0x3FF));
    return 2;
}

// Writes whole encoded characters while they fit; the element is a byte or a UTF-16 unit.
template <class Reader, class Element, class Encode>
NTSTATUS Convert(Reader reader, Element* destination, ULONG destinationBytes, PULONG writtenBytes, Encode encode)
{
    // Counted in 64 bits so that the fit test below cannot wrap near the ULONG limit.
    uint64_t written = 0;
    NTSTATUS status = STATUS_SUCCESS;
    uint32_t codePoint;
    while (reader.Next(&codePoint))
    {
        // Four elements hold the longest encoding, a four-byte UTF-8 character; UTF-16 uses two at
        // most.
        Element encoded[4];
        uint64_t bytes = encode(codePoint, encoded) * sizeof(Element);
        // With a null destination nothing is stored or limited, so the call measures the size
        // needed.
        if (destination != nullptr)
        {
            // A character that does not fit is left out whole, so the output never ends in half a
            // sequence. What was written before it stays, and its size is still reported.
            if (written + bytes > destinationBytes)
            {
                status = STATUS_BUFFER_TOO_SMALL;
                break;
            }
            std::memcpy(reinterpret_cast<uint8_t*>(destination) + written, encoded, static_cast<size_t>(bytes));
        }
        written += bytes;
    }
    if (writtenBytes != nullptr)
        *writtenBytes = static_cast<ULONG>(written);
    // Running out of room takes precedence over the note about replaced characters.
    if (status == STATUS_SUCCESS && reader.SawInvalid())
        status = STATUS_SOME_NOT_MAPPED;
    return status;
}
}  // namespace

namespace HcPlatform
{
namespace Kernel
{
namespace Detail
{
// Covers ASCII and the Latin-1 letters, where the cases lie 0x20 apart. 0xF7 is the division sign,
// not a letter, and 0xFF is left alone because its capital lies outside Latin-1.
WCHAR UpcaseUnit(WCHAR unit)
{
    if ((unit >= u'a' && unit <= u'z') || (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7))
        return static_cast<WCHAR>(unit - 0x20);
    return unit;
}

std::u16string Folded(const std::u16string& text)
{
    std::u16string folded = text;
    for (char16_t& unit : folded)
        unit = UpcaseUnit(unit);
    return folded;
}

// Copies by Length, so embedded zeros survive and no terminator is needed.
std::u16string Text(PCUNICODE_STRING string)
{
    if (string == nullptr || string->Buffer == nullptr)
        return std::u16string();
    return std::u16string(string->Buffer, string->Length / sizeof(WCHAR));
}

std::string Utf8(const std::u16string& text)
{
    // Three bytes per unit is the worst case: a single unit, or the replacement for a lone
    // surrogate, takes up to three, and a pair takes four for two units. Convert therefore cannot
    // run short and its status is not looked at.
    std::string out(text.size() * 3, '\0');
    ULONG written = 0;
    Convert(CUtf16Reader(text.data(), text.size()), reinterpret_cast<uint8_t*>(&out[0]),
            static_cast<ULONG>(out.size()), &written, EncodeUtf8);
    out.resize(written);
    return out;
}
}  // namespace Detail
}  // namespace Kernel
}  // namespace HcPlatform

// The string points at the caller's text without copying it, so the text must outlive it. "abc"
// gives Length 3 and MaximumLength 4, the terminator counted.
void RtlInitAnsiString(PANSI_STRING destination, PCSZ source)
{
    size_t length = source != nullptr ? std::strlen(source) : 0;
    destination->Length = static_cast<USHORT>(length);
    destination->MaximumLength = static_cast<USHORT>(source != nullptr ? length + 1 : 0);
    destination->Buffer = const_cast<PCHAR>(source);
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source)
{
    if (source == nullptr)
        return STATUS_SUCCESS;
    return AppendUnits(destination, source, UnitCount(source) * sizeof(WCHAR));
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    return AppendUnits(destination, source->Buffer, source->Length);
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    if (source == nullptr)
    {
        destination->Length = 0;
        return;
    }
    USHORT bytes = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
    // Clears an odd last byte so that no unit is split: a MaximumLength of 5 takes at most 4 bytes
    // of a longer source.
    bytes = static_cast<USHORT>(bytes & ~1u);
    if (bytes != 0)
        std::memmove(destination->Buffer, source->Buffer, bytes);
    destination->Length = bytes;
    TerminateWhenRoom(destination);
}

// The sign gives the order, by unit value and not by any locale. When one text is a prefix of the
// other the byte lengths decide: "ab" against "abcd" gives 4 - 8 = -4.
LONG RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive)
{
    size_t units1 = string1->Length / sizeof(WCHAR);
    size_t units2 = string2->Length / sizeof(WCHAR);
    for (size_t i = 0; i < units1 && i < units2; ++i)
    {
        WCHAR a = string1->Buffer[i];
        WCHAR b = string2->Buffer[i];
        if (caseInSensitive)
        {
            a = HcPlatform::Kernel::Detail::UpcaseUnit(a);
            b = HcPlatform::Kernel::Detail::UpcaseUnit(b);
        }
        if (a != b)
            return static_cast<LONG>(a) - static_cast<LONG>(b);
    }
    return static_cast<LONG>(string1->Length) - static_cast<LONG>(string2->Length);
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source,
                                      BOOLEAN allocateDestinationString)
{
    if (allocateDestinationString)
        return STATUS_INVALID_PARAMETER;  // not served by the stand-in
    size_t bytes = static_cast<size_t>(source->Length) * sizeof(WCHAR);
    // Unlike the appends, this demands room for the terminator as well.
    if (bytes + sizeof(WCHAR) > destination->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    // Going through unsigned char avoids sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < source->Length; ++i)
        destination->Buffer[i] = static_cast<unsigned char>(source->Buffer[i]);
    destination->Buffer[source->Length] = 0;
    destination->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string)
{
    if (base == 0)
        base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16)
        return STATUS_INVALID_PARAMETER;
    // Base 2 needs up to 32 digits for a ULONG. They arrive lowest first, so 26 in base 16 is
    // stored as A, 1 and reversed below to "1A"; the do-while gives zero its one digit.
    char digits[33];
    size_t count = 0;
    do
    {
        digits[count++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0);
    if ((count + 1) * sizeof(WCHAR) > string->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (size_t i = 0; i < count; ++i)
        string->Buffer[i] = static_cast<WCHAR>(digits[count - 1 - i]);
    string->Buffer[count] = 0;
    string->Length = static_cast<USHORT>(count * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

NTSTATUS RtlUTF8ToUnicodeN(PWSTR destination, ULONG destinationBytes, PULONG writtenBytes, PCCH source,
                           ULONG sourceBytes)
{
    if (source == nullptr)
        return STATUS_INVALID_PARAMETER;
    return Convert(CUtf8Reader(reinterpret_cast<const uint8_t*>(source), sourceBytes), destination,
                   destinationBytes, writtenBytes, EncodeUtf16);
}

NTSTATUS RtlUnicodeToUTF8N(PCHAR destination, ULONG destinationBytes, PULONG writtenBytes, PCWCH source,
                           ULONG sourceBytes)
{
    if (source == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The division drops an odd trailing byte of the source.
    return Convert(CUtf16Reader(source, sourceBytes / sizeof(WCHAR)), reinterpret_cast<uint8_t*>(destination),
                   destinationBytes, writtenBytes, EncodeUtf8);
}
