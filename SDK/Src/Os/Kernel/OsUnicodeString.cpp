/*
 * Builds, joins, compares and converts counted UTF-16 texts on top of the kernel's Rtl string
 * routines. The owning constructors get their buffer from TakeBuffer, which also sets the
 * ownership flag the destructor goes by; the borrowing one leaves that flag at 0. Failures of
 * allocation, number conversion and appending collect in the object's status, whereas Assign only
 * returns its own. OsUtf8ToWide stands apart from the class and hands its caller a plain
 * zero-terminated block.
 */
#include "OsUnicodeString.h"

#include <cstring>

#include "HcOs.h"
#include "OsMem.h"

namespace
{
// Digits of the value in the base; bases the conversion refuses count as base 10.
size_t DigitCount(uint32_t value, uint32_t base)
{
    // Keeps the loop below finite: with a base of 0 or 1 the division would fail or never shrink
    // the value.
    if (base != 2 && base != 8 && base != 16)
        base = 10;
    size_t digits = 1;
    while (value >= base)
    {
        value /= base;
        ++digits;
    }
    return digits;
}

// Texts whose UTF-16 bytes still fit a USHORT length.
constexpr size_t kLongestCountedText = 0x7FFE;
}  // namespace

COsUnicodeString::COsUnicodeString(USHORT capacity) : m_ownsBuffer(0), m_string{0, 0, nullptr}, m_status(0)
{
    TakeBuffer(capacity);
}

COsUnicodeString::COsUnicodeString(int32_t value, uint32_t base)
    : m_ownsBuffer(0), m_string{0, 0, nullptr}, m_status(0)
{
    // 255 in base 16 has 2 digits, so 2 x (2 + 1) = 6 bytes: both digits and the terminator. The
    // longest case, 31 digits in base 2, takes 64 bytes.
    size_t digits = value < 0 ? 0 : DigitCount(static_cast<uint32_t>(value), base);
    TakeBuffer(static_cast<USHORT>(2 * (digits + 1)));
    if (m_status == STATUS_SUCCESS)
        m_status = RtlIntegerToUnicodeString(static_cast<ULONG>(value), base, &m_string);
}

COsUnicodeString::COsUnicodeString(PCWSTR text) : m_ownsBuffer(0), m_string{0, 0, nullptr}, m_status(0)
{
    RtlInitUnicodeString(&m_string, text);
}

// The copy always owns what it allocates, also when its source borrowed.
COsUnicodeString::COsUnicodeString(const COsUnicodeString& source)
    : m_ownsBuffer(0), m_string{0, 0, nullptr}, m_status(0)
{
    // The capacity is copied rather than the length, so the copy has the same room for appends as
    // its source.
    TakeBuffer(source.m_string.MaximumLength);
    if (m_status != STATUS_SUCCESS)
        return;
    USHORT bytes = source.m_string.Length;
    if (bytes != 0)
        std::memcpy(m_string.Buffer, source.m_string.Buffer, bytes);
    // The buffer was zeroed, so whatever capacity lies past the text reads as terminators.
    m_string.Length = bytes;
    m_status = source.m_status;
}

COsUnicodeString::~COsUnicodeString()
{
    if (m_ownsBuffer != 0 && m_string.Buffer != nullptr)
        ExFreePoolWithTag(m_string.Buffer, OS_POOL_TAG);
}

void COsUnicodeString::TakeBuffer(USHORT capacity)
{
    // A capacity of 0 is no failure: the string stays empty with a null buffer, owns nothing and
    // keeps status 0.
    if (capacity == 0)
        return;
    void* buffer = ExAllocatePoolWithTag(PagedPool, capacity, OS_POOL_TAG);
    if (buffer == nullptr)
    {
        m_status = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    std::memset(buffer, 0, capacity);
    m_ownsBuffer = 1;
    m_string.Buffer = static_cast<PWCH>(buffer);
    m_string.MaximumLength = capacity;
}

void COsUnicodeString::Keep(NTSTATUS status)
{
    // Success never clears an earlier failure, so one look at the status after a chain of appends
    // is enough.
    if (!NT_SUCCESS(status))
        m_status = status;
}

void COsUnicodeString::Append(const COsUnicodeString& other)
{
    Keep(RtlAppendUnicodeStringToString(&m_string, &other.m_string));
}

void COsUnicodeString::Append(PCWSTR text) { Keep(RtlAppendUnicodeToString(&m_string, text)); }

NTSTATUS COsUnicodeString::Assign(const char* text)
{
    // Checked first because the counted lengths are 16 bits wide. At the limit, 0x7FFE characters
    // make 0xFFFC bytes, or 0xFFFE with the terminator, which a USHORT still holds.
    if (text != nullptr && std::strlen(text) > kLongestCountedText)
        return STATUS_BUFFER_OVERFLOW;
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, text);
    // The last argument, 0, forbids a new allocation: the text must fit the capacity already
    // there, or the call fails.
    return RtlAnsiStringToUnicodeString(&m_string, &ansi, 0);
}

void COsUnicodeString::CopyTo(COsUnicodeString& other) const { RtlCopyUnicodeString(&other.m_string, &m_string); }

bool COsUnicodeString::Equals(const COsUnicodeString& other) const
{
    return RtlCompareUnicodeString(&m_string, &other.m_string, 0) == 0;
}

bool OsUtf8ToWide(const char* text, WCHAR** wide, uint32_t* size)
{
    if (text == nullptr || wide == nullptr || size == nullptr)
        return false;
    size_t length = std::strlen(text);
    if (length > 0xFFFFFFFFu)
        return false;
    ULONG needed = 0;
    // A null destination makes this a measuring pass that only reports the UTF-16 bytes needed,
    // without a terminator.
    if (!NT_SUCCESS(RtlUTF8ToUnicodeN(nullptr, 0, &needed, text, static_cast<ULONG>(length))))
        return false;
    // Added in 64 bits so that the terminator cannot wrap the sum. For "abc", needed is 6 and the
    // block 8 bytes.
    uint64_t bytes = static_cast<uint64_t>(needed) + sizeof(WCHAR);
    if (bytes > 0xFFFFFFFFu)
        return false;
    WCHAR* buffer = static_cast<WCHAR*>(HcMemAllocate(bytes, nullptr, 0));
    if (buffer == nullptr)
        return false;
    ULONG written = 0;
    // Offered only the measured bytes, not the whole block, so the last character stays free for
    // the terminator: index 6 / 2 = 3 for "abc".
    if (!NT_SUCCESS(RtlUTF8ToUnicodeN(buffer, needed, &written, text, static_cast<ULONG>(length))))
    {
        HcMemFree(buffer);
        return false;
    }
    buffer[written / sizeof(WCHAR)] = 0;
    *wide = buffer;
    *size = static_cast<uint32_t>(written + sizeof(WCHAR));
    return true;
}
