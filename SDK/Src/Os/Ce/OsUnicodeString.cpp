/*
 * Keeps counted UTF-16 texts in heap buffers and converts between them and narrow text. Take is
 * the one place that gives a string a new buffer: constructors, Allocate, the wide Assign and
 * Truncate go through it directly, and AppendUnits uses it on a temporary string when the text has
 * to grow. Lengths and capacities are in bytes while the callers count characters, so values are
 * doubled or halved at each crossing. The free functions at the end return blocks that the caller
 * must give back.
 */
#include "OsUnicodeString.h"

#include <cstring>
#include <utility>

#include "HcOs.h"

namespace
{
size_t UnitsOf(const WCHAR* text)
{
    size_t units = 0;
    while (text[units] != 0)
        ++units;
    return units;
}
}  // namespace

COsUnicodeString::COsUnicodeString() : m_bOwnsBuffer(0), m_string{0, 0, nullptr}, m_nStatus(0) {}

COsUnicodeString::COsUnicodeString(const WCHAR* text) : COsUnicodeString() { Assign(text); }

COsUnicodeString::COsUnicodeString(const COsUnicodeString& source) : COsUnicodeString()
{
    if (source.m_string.Buffer == nullptr)
        return;
    if (!Take(source.m_string.Buffer, source.m_string.Length / 2, source.m_string.MaximumLength))
        return;
    // The status is copied only with the text; after a failed allocation it stays 0.
    m_nStatus = source.m_nStatus;
}

// Builds the new buffer completely before it frees the old one, so `text` may point into the
// string's own buffer, as Truncate does, and a failure changes nothing.
bool COsUnicodeString::Take(const WCHAR* text, size_t units, uint32_t capacity)
{
    if (capacity > 0xFFFF || units * 2 > capacity)
        return false;
    // capacity / 2 + 1 characters: the last one for the terminator.
    uint64_t bytes = (static_cast<uint64_t>(capacity) / 2 + 1) * sizeof(WCHAR);
    // A capacity of 10 bytes gives 10 / 2 + 1 = 6 characters, so 12 bytes are requested. An odd
    // capacity of 7 gives 4 characters, 8 bytes.
    WCHAR* buffer = static_cast<WCHAR*>(HcMemAllocate(bytes, nullptr, 0));
    if (buffer == nullptr)
        return false;
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    if (units != 0)
        std::memcpy(buffer, text, units * sizeof(WCHAR));
    Free();
    m_bOwnsBuffer = 1;
    m_string.Buffer = buffer;
    m_string.Length = static_cast<uint16_t>(units * 2);
    m_string.MaximumLength = static_cast<uint16_t>(capacity);
    return true;
}

bool COsUnicodeString::Allocate(uint32_t capacity)
{
    // Checked before the doubling: the largest accepted value, 0x7FFF, becomes 0xFFFE bytes and
    // still fits the 16-bit field.
    if (capacity > OS_COUNTED_TEXT_MAX_CHARACTERS)
        return false;
    return Take(nullptr, 0, capacity * 2);
}

bool COsUnicodeString::Assign(const WCHAR* text)
{
    if (text == nullptr)
    {
        // A null text drops the old buffer although the answer is false, whereas a text that is
        // too long leaves the string alone.
        Free();
        return false;
    }
    size_t units = UnitsOf(text);
    if (units > OS_COUNTED_TEXT_MAX_CHARACTERS)
        return false;
    return Take(text, units, static_cast<uint32_t>(units * 2));
}

// Never allocates, so Allocate or another call must have provided the buffer first; the capacity
// stays as it is.
uint32_t COsUnicodeString::Assign(const char* text)
{
    if (text == nullptr || m_string.Buffer == nullptr)
        return OS_STATUS_UNSUCCESSFUL;
    // The terminator takes the unit behind the capacity.
    size_t units = CeCrt::mbstowcs(m_string.Buffer, text, m_string.MaximumLength / 2);
    m_string.Buffer[units] = 0;
    m_string.Length = static_cast<uint16_t>(units * 2);
    return 0;
}

void COsUnicodeString::Append(const COsUnicodeString& other)
{
    if (other.m_string.Buffer != nullptr)
        AppendUnits(other.m_string.Buffer, other.m_string.Length / 2);
}

void COsUnicodeString::Append(const WCHAR* text)
{
    if (text != nullptr)
        AppendUnits(text, UnitsOf(text));
}

void COsUnicodeString::AppendUnits(const WCHAR* text, size_t units)
{
    size_t have = m_string.Length / 2;
    uint64_t combined = (static_cast<uint64_t>(have) + units) * 2;
    if (combined > OS_COUNTED_TEXT_MAX_CHARACTERS * 2)
        return;
    // With 3 characters in a 6-byte capacity, adding 2 gives 10 bytes and needs a new buffer. The
    // new capacity is exactly 10, without slack, so the next non-empty append allocates again.
    if (m_string.Buffer == nullptr || combined > m_string.MaximumLength)
    {
        COsUnicodeString grown;
        if (!grown.Take(m_string.Buffer, have, static_cast<uint32_t>(combined)))
            return;
        // The temporary takes over the old buffer and, its own flag being 1 from Take, frees it
        // when it goes out of scope.
        std::swap(m_string, grown.m_string);
        m_bOwnsBuffer = 1;
    }
    std::memcpy(m_string.Buffer + have, text, units * sizeof(WCHAR));
    m_string.Buffer[have + units] = 0;
    m_string.Length = static_cast<uint16_t>(combined);
}

void COsUnicodeString::Truncate(uint32_t characters)
{
    if (characters > OS_COUNTED_TEXT_MAX_CHARACTERS)
        return;
    size_t have = m_string.Buffer != nullptr ? m_string.Length / 2 : 0;
    // The capacity follows the argument even when the text is shorter: 3 characters truncated to
    // 10 keep length 6 and get capacity 20. A string without a buffer gets an empty one.
    Take(m_string.Buffer, have < characters ? have : characters, characters * 2);
}

void COsUnicodeString::Free()
{
    if (m_bOwnsBuffer != 0 && m_string.Buffer != nullptr)
        HcMemFree(m_string.Buffer);
    m_bOwnsBuffer = 0;
    m_string = OsCountedText{0, 0, nullptr};
}

bool OsUtf8ToWide(const char* text, WCHAR** wide, uint32_t* characters)
{
    if (text == nullptr || wide == nullptr || characters == nullptr)
        return false;
    // The first call only measures. The length -1 includes the terminator, so "ab" gives 3 units.
    int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (units <= 0)
        return false;
    WCHAR* buffer = static_cast<WCHAR*>(HcMemAllocate(static_cast<uint64_t>(units) * sizeof(WCHAR), nullptr, 0));
    if (buffer == nullptr)
        return false;
    // The outputs are written only after the second pass has produced the measured count;
    // otherwise the block goes back here.
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, units) != units)
    {
        HcMemFree(buffer);
        return false;
    }
    *wide = buffer;
    *characters = static_cast<uint32_t>(units);
    return true;
}

uint32_t OsUnicodeStringToNarrow(OsNarrowString* narrow, const COsUnicodeString& source, uint32_t allocate)
{
    if (narrow == nullptr || source.Buffer() == nullptr)
        return OS_STATUS_UNSUCCESSFUL;
    uint32_t units = source.Length() / 2;
    // The text and its terminator.
    uint32_t needed = units + 1;
    // When allocating, the old contents of the narrow string are not looked at and an earlier
    // buffer is not freed, so it may come in uninitialised. Five characters need 6 bytes.
    if (allocate != 0)
    {
        char* buffer = static_cast<char*>(HcMemAllocate(needed, nullptr, 0));
        if (buffer == nullptr)
            return OS_STATUS_UNSUCCESSFUL;
        narrow->Buffer = buffer;
        narrow->MaximumLength = static_cast<uint16_t>(needed);
    }
    else if (narrow->Buffer == nullptr || narrow->MaximumLength < needed)
    {
        return OS_STATUS_UNSUCCESSFUL;
    }
    narrow->Length = static_cast<uint16_t>(units);
    // A source length of 0 is an error for WideCharToMultiByte, so an empty text skips the call.
    // With an explicit length the call adds no terminator; the line after it does.
    if (units != 0)
        WideCharToMultiByte(CP_ACP, 0, source.Buffer(), static_cast<int>(units), narrow->Buffer, static_cast<int>(units),
                            nullptr, nullptr);
    narrow->Buffer[units] = 0;
    return 0;
}

// The buffer must come from HcMemAllocate, as it does after a conversion with `allocate`. Clearing
// the fields makes a second call harmless.
void OsFreeNarrowString(OsNarrowString* narrow)
{
    if (narrow == nullptr)
        return;
    if (narrow->Buffer != nullptr)
        HcMemFree(narrow->Buffer);
    *narrow = OsNarrowString{0, 0, nullptr};
}
