/*
 * Makes GUIDs, tests whether a range has room and prints memory as hex text. The dump feeds each
 * character through CDumpText, which stores what fits but counts everything, so a caller can learn
 * the full length from a buffer that is too small.
 */
#include "OsUtility.h"

#include <cstring>

#include <ntddk.h>

// OsCreateGuid copies the system's GUID byte for byte into the caller's form, which relies on
// equal sizes.
static_assert(sizeof(GUID) == sizeof(HcGuid), "one layout for both GUID forms");

uint32_t OsCreateGuid(HcGuid* guid)
{
    if (guid == nullptr || KeGetCurrentIrql() > PASSIVE_LEVEL)
        return 0;
    GUID made;
    if (ExUuidCreate(&made) != STATUS_SUCCESS)
        return 0;
    std::memcpy(guid, &made, sizeof made);
    return 1;
}

uint32_t OsRangeHasRoom(uint64_t start, uint64_t end, uint32_t count)
{
    // An end below the start gives a negative difference and so 0. An exact fit is refused too:
    // 0x1000 to 0x1100 with a count of 0x100 compares 256 > 256.
    return static_cast<int64_t>(end - start) > static_cast<int64_t>(count) ? 1 : 0;
}

namespace
{
// Appends within the capacity, keeping room for the terminator; counts everything.
class CDumpText
{
public:
    CDumpText(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}
    void Put(char c)
    {
        if (m_length + 1 < m_capacity)
            m_buffer[m_length] = c;
        ++m_length;
    }
    void Put(const char* text)
    {
        while (*text != 0)
            Put(*text++);
    }
    size_t Finish()
    {
        // A dump of 70 characters into a capacity of 5 stores 4, puts the terminator at index 4
        // and still answers 70.
        if (m_capacity != 0)
            m_buffer[m_length < m_capacity ? m_length : m_capacity - 1] = 0;
        return m_length;
    }

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
};
}  // namespace

size_t OsHexDump(const void* bytes, uint32_t length, char* buffer, size_t capacity)
{
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    CDumpText text(buffer, capacity);
    // The 64-bit offset cannot wrap when the length is close to 2^32. A length of 20 gives two
    // lines, of 16 and 4 bytes.
    for (uint64_t line = 0; line < length; line += 16)
    {
        uint64_t count = length - line < 16 ? length - line : 16;
        for (uint64_t position = 0; position < 16; ++position)
        {
            if (position == 8)
                text.Put("  ");
            if (position < count)
            {
                text.Put(kDigits[data[line + position] >> 4]);
                text.Put(kDigits[data[line + position] & 0xF]);
                text.Put(' ');
            }
            else
            {
                // Fills the missing bytes of a short last line so that its text column starts
                // where the others do.
                text.Put("   ");
            }
        }
        text.Put(" - ");
        for (uint64_t position = 0; position < count; ++position)
        {
            uint8_t byte = data[line + position];
            text.Put(byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.');
        }
        text.Put('\n');
    }
    return text.Finish();
}
