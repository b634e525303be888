// Firmware tables, the size of physical memory and the version record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "OsSystemInfo.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
constexpr uint32_t kFacp = 0x50434146;  // "FACP"

// Bytes 1, 8, 15 and so on, modulo 256. Neighbours always differ, so data left a few bytes out of
// place would not compare equal.
std::vector<uint8_t> Pattern(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// The usual two calls: a null buffer of size 0 asks for the size, then a buffer of that size takes
// the table. For 100 bytes the probe answers 100 + 16 + 16 = 132, while the fetch answers the bare
// table length, 100.
TEST(OsFirmwareTable, ProbeThenFetchAtThatSize)
{
    Kernel::SetFirmwareTable(OS_FIRMWARE_PROVIDER_ACPI, kFacp, Pattern(100));
    uint32_t needed = 0;
    ASSERT_TRUE(OsGetAcpiTable(kFacp, nullptr, 0, &needed));
    EXPECT_EQ(needed, 132u) << "the length reported for header and table, plus the header";
    std::vector<uint8_t> buffer(needed, 0xEE);
    uint32_t length = 0;
    ASSERT_TRUE(OsGetAcpiTable(kFacp, buffer.data(), needed, &length));
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 100), Pattern(100)) << "moved to the start";
}

// Header and table together take 16 + 100 = 116 bytes, yet a buffer of exactly 116 is refused and
// 117 is the smallest accepted. A refused call leaves the caller's length at 7.
TEST(OsFirmwareTable, SizesAroundTheTable)
{
    Kernel::SetFirmwareTable(OS_FIRMWARE_PROVIDER_ACPI, kFacp, Pattern(100));
    struct Case
    {
        uint32_t size;
        bool fetched;
    };
    const Case cases[] = {{50, false}, {115, false}, {116, false}, {117, true}};
    for (const Case& c : cases)
    {
        std::vector<uint8_t> buffer(c.size);
        uint32_t length = 7;
        EXPECT_EQ(OsGetFirmwareTable(OS_FIRMWARE_PROVIDER_ACPI, kFacp, buffer.data(), c.size, &length), c.fetched)
            << c.size;
        EXPECT_EQ(length, c.fetched ? 100u : 7u) << c.size;
    }
}

// Every refusal here answers false and leaves the length alone, which the 7 set at the start shows
// after the four calls.
TEST(OsFirmwareTable, NothingToFetch)
{
    Kernel::SetFirmwareTable(OS_FIRMWARE_PROVIDER_ACPI, kFacp, {});
    uint32_t length = 7;
    std::vector<uint8_t> buffer(64);
    EXPECT_FALSE(OsGetAcpiTable(kFacp, nullptr, 0, &length)) << "an empty table needs no larger buffer";
    EXPECT_FALSE(OsGetAcpiTable(kFacp, buffer.data(), 64, &length)) << "a table of length 0";
    EXPECT_FALSE(OsGetAcpiTable(0x54445353, buffer.data(), 64, &length)) << "no such table";
    EXPECT_FALSE(OsGetFirmwareTable(0x464D5252, kFacp, nullptr, 0, &length)) << "another provider";
    EXPECT_EQ(length, 7u);
    EXPECT_FALSE(OsGetAcpiTable(kFacp, nullptr, 0, nullptr));
}

// 8 bytes cannot hold the 16-byte header, so the call is refused before the system is asked at
// all; the empty query list shows this.
TEST(OsFirmwareTable, ABufferShorterThanTheHeaderIsNotWritten)
{
    Kernel::SetFirmwareTable(OS_FIRMWARE_PROVIDER_ACPI, kFacp, Pattern(4));
    std::vector<uint8_t> buffer(8, 0xEE);
    uint32_t length = 0;
    EXPECT_FALSE(OsGetAcpiTable(kFacp, buffer.data(), 8, &length));
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xEE));
    EXPECT_TRUE(Kernel::SystemQueries().empty());
}

// Here size works in both directions: the buffer size going in, the table length coming out. The
// probe leaves 40 + 32 = 72, which the fetch then uses as its buffer size.
TEST(OsFirmwareTable, WideSizeForm)
{
    Kernel::SetFirmwareTable(0x4649524D, 1, Pattern(40));
    uint64_t size = 0;
    ASSERT_TRUE(OsGetFirmwareTableEx(0x4649524D, 1, nullptr, &size));
    EXPECT_EQ(size, 72u);
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    ASSERT_TRUE(OsGetFirmwareTableEx(0x4649524D, 1, buffer.data(), &size));
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 40), Pattern(40));
    // 56 is 40 + 16, exactly header and table, and is refused like the 116 in the narrow form.
    size = 56;
    EXPECT_FALSE(OsGetFirmwareTableEx(0x4649524D, 1, buffer.data(), &size));
    EXPECT_EQ(size, 56u);
    EXPECT_FALSE(OsGetFirmwareTableEx(0x4649524D, 1, nullptr, nullptr));
}

// 2^22 pages of 2^12 bytes are 2^34 bytes, which 32-bit arithmetic would turn into 0. The highest
// address is the start of the last page: 0x4FFFFF * 0x1000.
TEST(OsMemorySize, PagesTimesPageSizeIn64Bits)
{
    SYSTEM_BASIC_INFORMATION information{};
    information.PageSize = 4096;
    information.NumberOfPhysicalPages = 1u << 22;
    information.HighestPhysicalPageNumber = 0x4FFFFF;
    Kernel::SetBasicInformation(information);
    uint64_t size = 0;
    uint64_t highest = 0;
    ASSERT_TRUE(OsGetMemorySize(&size, &highest));
    EXPECT_EQ(size, 1ull << 34);
    EXPECT_EQ(highest, 0x4FFFFF000ull);

    Kernel::FailNthSystemQuery(1, STATUS_UNSUCCESSFUL);
    // A value the query would not produce, so an output written despite the failure would be
    // noticed.
    size = highest = 5;
    EXPECT_FALSE(OsGetMemorySize(&size, &highest));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(OsGetMemorySize(nullptr, &highest));
    EXPECT_FALSE(OsGetMemorySize(&size, nullptr));
}

// A record of the given total size, its text area filled with 0xEE.
struct CRecord
{
    // The buffer never gets smaller than the fixed record, even if the size stored in it claims
    // less. A claimed size of 19 can thus be tried without reading past the end.
    explicit CRecord(uint32_t size) : bytes(size < sizeof(OsVersionRecord) ? sizeof(OsVersionRecord) : size, 0xEE)
    {
        std::memcpy(bytes.data(), &size, sizeof size);
    }
    OsVersionRecord* Head() { return reinterpret_cast<OsVersionRecord*>(bytes.data()); }
    // The text follows the 20-byte fixed part directly.
    const char* Text() const { return reinterpret_cast<const char*>(bytes.data()) + sizeof(OsVersionRecord); }

    std::vector<uint8_t> bytes;
};

// A size below 20 is refused with nothing written. From 20 on the numbers are filled in, and the
// text only if all 64 converted units fit: 20 + 64 = 84. The size is then set to what was used, 84
// for a buffer of 100 and 20 where the text was left out.
TEST(OsVersion, RecordsOfEachSize)
{
    Kernel::SetOsVersion(10, 0, 22631, 2, u"Service Pack 1");
    struct Case
    {
        uint32_t size;
        uint32_t answer;
        uint32_t sizeAfter;
        std::string text;
    };
    const Case cases[] = {
        {19, 0, 19, ""},
        {20, 1, 20, ""},
        {21, 1, 20, ""},                  // the 64 units do not fit: an empty text
        {84, 1, 84, "Service Pack 1"},    // 64 bytes: the text and its zeros
        {100, 1, 84, "Service Pack 1"},
    };
    for (const Case& c : cases)
    {
        CRecord record(c.size);
        EXPECT_EQ(OsGetVersion(record.Head()), c.answer) << c.size;
        EXPECT_EQ(record.Head()->size, c.sizeAfter) << c.size;
        if (c.answer == 0)
        {
            EXPECT_EQ(record.Head()->major, 0xEEEEEEEEu) << "nothing written";
            continue;
        }
        EXPECT_EQ(record.Head()->major, 10u);
        EXPECT_EQ(record.Head()->minor, 0u);
        EXPECT_EQ(record.Head()->build, 22631u);
        EXPECT_EQ(record.Head()->platformId, 2u);
        if (c.size > 20)
        {
            EXPECT_EQ(std::string(record.Text()), c.text) << c.size;
            // At size 21 this byte is the whole text area; at size 100 it lies well beyond the 64
            // converted bytes.
            EXPECT_EQ(record.bytes.back(), 0) << c.size << ": a zero in the last byte";
        }
    }
    CRecord record(100);
    OsGetVersion(record.Head());
    EXPECT_EQ(record.Text()[50], 0) << "the 64 converted units include the zeros after the text";
    // Offset 64 in the text is byte 84 of the record, the first one after the converted units.
    // Only the last byte of the 100 is zeroed besides them.
    EXPECT_EQ(static_cast<uint8_t>(record.Text()[64]), 0xEE) << "and nothing beyond them";
}

// The last letter takes two bytes in UTF-8, so 64 units become 65 bytes. A record of 84 has room
// for 64 and falls back to an empty text and size 20; 85 is just enough.
TEST(OsVersion, NonAsciiServicePackNeedsItsUtf8Bytes)
{
    Kernel::SetOsVersion(6, 1, 7601, 2, u"Paket \u00DC");
    CRecord tight(84);
    EXPECT_EQ(OsGetVersion(tight.Head()), 1u);
    EXPECT_EQ(tight.Head()->size, 20u);
    EXPECT_STREQ(tight.Text(), "");
    CRecord room(85);
    EXPECT_EQ(OsGetVersion(room.Head()), 1u);
    EXPECT_EQ(room.Head()->size, 85u);
    EXPECT_STREQ(room.Text(), "Paket \xC3\x9C");
}

// A failing query answers 0 and leaves the size as the caller set it. A null record gives the same
// answer.
TEST(OsVersion, FailedQuery)
{
    Kernel::FailVersionQuery(STATUS_UNSUCCESSFUL);
    CRecord record(84);
    EXPECT_EQ(OsGetVersion(record.Head()), 0u);
    EXPECT_EQ(record.Head()->size, 84u);
    EXPECT_EQ(OsGetVersion(nullptr), 0u);
}

}  // namespace
