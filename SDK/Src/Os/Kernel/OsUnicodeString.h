// Kernel counted texts for the OS layer: COsUnicodeString owns or borrows the buffer of a
// UNICODE_STRING, and OsUtf8ToWide turns the portable code's UTF-8 into UTF-16.
#pragma once

#include <cstdint>

#include <ntddk.h>

class COsUnicodeString
{
public:
    // Owning: an empty text in a zeroed paged buffer of that many bytes. The status is
    // STATUS_INSUFFICIENT_RESOURCES when the buffer cannot be had.
    explicit COsUnicodeString(USHORT capacity);
    // Owning: the value in that base in 2 x (digits + 1) bytes; a negative value gets room for
    // the terminator only, so the conversion fails and its status is kept.
    COsUnicodeString(int32_t value, uint32_t base);
    // Borrowing the text.
    explicit COsUnicodeString(PCWSTR text);
    // Owning a new buffer of the source's capacity with the source's text and status.
    COsUnicodeString(const COsUnicodeString& source);
    COsUnicodeString& operator=(const COsUnicodeString&) = delete;
    ~COsUnicodeString();

    // A failing append keeps its status in the string.
    void Append(const COsUnicodeString& other);
    void Append(PCWSTR text);
    // The multibyte text converted into the existing buffer; answers the status.
    NTSTATUS Assign(const char* text);
    void CopyTo(COsUnicodeString& other) const;
    // Case-sensitive.
    bool Equals(const COsUnicodeString& other) const;

    UNICODE_STRING* Get() { return &m_string; }
    const UNICODE_STRING* Get() const { return &m_string; }
    PWCH Buffer() const { return m_string.Buffer; }
    USHORT Length() const { return m_string.Length; }
    USHORT Capacity() const { return m_string.MaximumLength; }
    // 0, or the last failing status.
    NTSTATUS Status() const { return m_status; }
    bool OwnsBuffer() const { return m_ownsBuffer != 0; }

private:
    void TakeBuffer(USHORT capacity);
    void Keep(NTSTATUS status);

    uint8_t m_ownsBuffer;
    UNICODE_STRING m_string;
    NTSTATUS m_status;
};

// UTF-8 text as a zero-terminated UTF-16 text in a new block of HcMemAllocate (given back with
// HcMemFree); `size` receives the block's bytes, the terminator included. False, with nothing
// written, for a null argument, a failed conversion or no memory.
bool OsUtf8ToWide(const char* text, WCHAR** wide, uint32_t* size);
