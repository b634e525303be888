// Counted texts of the CE OS layer: COsUnicodeString always owns a buffer from HcMemAllocate
// with room for capacity / 2 + 1 characters, and its text always ends with a terminator inside
// it. Sizes that do not fit the 16-bit fields, and failed allocations, leave a string as it was.
#pragma once

#include <cstdint>

#include <windows.h>

// A counted UTF-16 text: lengths in bytes, without the terminator.
struct OsCountedText
{
    uint16_t Length;
    uint16_t MaximumLength;
    WCHAR* Buffer;
};

// A counted text of the system code page.
struct OsNarrowString
{
    uint16_t Length;
    uint16_t MaximumLength;
    char* Buffer;
};

constexpr uint32_t OS_STATUS_UNSUCCESSFUL = 0xC0000001u;
// The most characters a counted text holds.
constexpr uint32_t OS_COUNTED_TEXT_MAX_CHARACTERS = 0x7FFF;

class COsUnicodeString
{
public:
    // No buffer yet.
    COsUnicodeString();
    // A copy of the wide text (null: no buffer).
    explicit COsUnicodeString(const WCHAR* text);
    // A buffer of the source's capacity + 2 bytes with its text; none for a source without one.
    COsUnicodeString(const COsUnicodeString& source);
    COsUnicodeString& operator=(const COsUnicodeString&) = delete;
    ~COsUnicodeString() { Free(); }

    // An empty text with room for that many characters; the old buffer goes.
    bool Allocate(uint32_t capacity);
    // The text in a buffer of its own size; the old buffer goes.
    bool Assign(const WCHAR* text);
    // The multibyte text (system code page) into the existing buffer, cut to its capacity;
    // OS_STATUS_UNSUCCESSFUL without a buffer or a text.
    uint32_t Assign(const char* text);
    // In place while the capacity allows, else into a new buffer of the combined size.
    void Append(const COsUnicodeString& other);
    void Append(const WCHAR* text);
    // A new buffer of n characters' capacity with at most n characters of the text.
    void Truncate(uint32_t characters);
    void Free();

    const OsCountedText* Get() const { return &m_string; }
    // Null without a buffer; else always terminated.
    const WCHAR* Buffer() const { return m_string.Buffer; }
    uint16_t Length() const { return m_string.Length; }
    uint16_t Capacity() const { return m_string.MaximumLength; }
    int32_t Status() const { return m_nStatus; }
    bool OwnsBuffer() const { return m_bOwnsBuffer != 0; }

private:
    // Appends `units` characters, then the terminator.
    void AppendUnits(const WCHAR* text, size_t units);
    // Takes a buffer holding the text and room for `capacity` bytes; false when it cannot be had.
    bool Take(const WCHAR* text, size_t units, uint32_t capacity);

    uint32_t m_bOwnsBuffer;
    OsCountedText m_string;
    int32_t m_nStatus;
};

// The UTF-8 text as a zero-terminated UTF-16 text in a new block of HcMemAllocate (given back
// with HcMemFree); `characters` receives its units, the terminator included. False, with
// nothing written, for a null argument, a text that does not convert or no memory.
bool OsUtf8ToWide(const char* text, WCHAR** wide, uint32_t* characters);

// The text in the system code page, terminated. With `allocate` a new buffer of the right size
// (free it with OsFreeNarrowString); without, the narrow string's buffer must hold the text
// and its terminator. 0 or OS_STATUS_UNSUCCESSFUL.
uint32_t OsUnicodeStringToNarrow(OsNarrowString* narrow, const COsUnicodeString& source, uint32_t allocate);
void OsFreeNarrowString(OsNarrowString* narrow);
