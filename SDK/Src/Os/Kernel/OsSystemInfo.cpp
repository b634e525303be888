/*
 * Asks the system for firmware tables, physical memory size and version. Both general firmware
 * functions share two helpers: a null buffer selects the probe, which answers the size to
 * allocate, and a buffer selects the fetch, which delivers the table without its header. Lengths
 * and sizes are written on success only, but a failed fetch may already have overwritten the
 * buffer.
 */
#include "OsSystemInfo.h"

#include <cstring>

#include <ntddk.h>

static_assert(sizeof(SYSTEM_FIRMWARE_TABLE_INFORMATION) == OS_FIRMWARE_HEADER_SIZE, "firmware-table header");

namespace
{
constexpr uint64_t kPhysicalPageSize = 4096;
// The service-pack text converted: its first 64 UTF-16 units.
constexpr ULONG kServicePackBytes = 128;

SYSTEM_FIRMWARE_TABLE_INFORMATION HeaderFor(uint32_t provider, uint32_t tableId)
{
    return SYSTEM_FIRMWARE_TABLE_INFORMATION{provider, SystemFirmwareTable_Get, tableId, 0};
}

// The size a fetch needs: the length the system reports for the bare header, plus the header.
bool ProbeFirmwareTable(uint32_t provider, uint32_t tableId, uint64_t* needed)
{
    SYSTEM_FIRMWARE_TABLE_INFORMATION header = HeaderFor(provider, tableId);
    ULONG reported = 0;
    // The bare header has no room for a table, so this status is the expected answer; every other
    // one, success included, counts as failure.
    if (ZwQuerySystemInformation(SystemFirmwareTableInformation, &header, sizeof header, &reported) !=
        STATUS_BUFFER_TOO_SMALL)
        return false;
    *needed = static_cast<uint64_t>(reported) + OS_FIRMWARE_HEADER_SIZE;
    return true;
}

bool FetchFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint64_t size, uint64_t* tableLength)
{
    // The header alone would not fit a shorter buffer.
    if (size < OS_FIRMWARE_HEADER_SIZE)
        return false;
    SYSTEM_FIRMWARE_TABLE_INFORMATION header = HeaderFor(provider, tableId);
    std::memcpy(buffer, &header, sizeof header);
    // The system call takes a 32-bit length, so a larger buffer is offered only in part.
    ULONG querySize = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(size);
    ULONG reported = 0;
    if (!NT_SUCCESS(ZwQuerySystemInformation(SystemFirmwareTableInformation, buffer, querySize, &reported)))
        return false;
    std::memcpy(&header, buffer, sizeof header);
    uint64_t length = header.TableBufferLength;
    // The size must exceed table plus header by at least one byte; an exact fit is refused. A
    // probed size passes when the table is shorter than the length reported to the probe.
    if (length == 0 || length + OS_FIRMWARE_HEADER_SIZE >= size)
        return false;
    // Source and target overlap once the table is longer than the header, hence memmove.
    std::memmove(buffer, static_cast<uint8_t*>(buffer) + OS_FIRMWARE_HEADER_SIZE, static_cast<size_t>(length));
    *tableLength = length;
    return true;
}
}  // namespace

bool OsGetFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size, uint32_t* length)
{
    if (length == nullptr)
        return false;
    uint64_t answer = 0;
    bool found = buffer == nullptr ? ProbeFirmwareTable(provider, tableId, &answer)
                                   : FetchFirmwareTable(provider, tableId, buffer, size, &answer);
    // A probe can pass 32 bits by adding the header; it then fails instead of giving a cut length.
    if (!found || answer > 0xFFFFFFFFu)
        return false;
    *length = static_cast<uint32_t>(answer);
    return true;
}

bool OsGetAcpiTable(uint32_t tableId, void* buffer, uint32_t size, uint32_t* length)
{
    return OsGetFirmwareTable(OS_FIRMWARE_PROVIDER_ACPI, tableId, buffer, size, length);
}

bool OsGetFirmwareTableEx(uint32_t provider, uint32_t tableId, void* buffer, uint64_t* size)
{
    if (size == nullptr)
        return false;
    uint64_t answer = 0;
    bool found = buffer == nullptr ? ProbeFirmwareTable(provider, tableId, &answer)
                                   : FetchFirmwareTable(provider, tableId, buffer, *size, &answer);
    if (found)
        *size = answer;
    return found;
}

// Page counts are widened before the multiplication: 0x400000 pages of 4096 bytes give 16 GB,
// which 32 bits cannot hold. The highest address is the start of the last page, so page 0x43FFFF
// gives 0x43FFFF000.
bool OsGetMemorySize(uint64_t* size, uint64_t* highestAddress)
{
    if (size == nullptr || highestAddress == nullptr)
        return false;
    SYSTEM_BASIC_INFORMATION information;
    ULONG reported = 0;
    if (!NT_SUCCESS(ZwQuerySystemInformation(SystemBasicInformation, &information, sizeof information, &reported)))
        return false;
    *size = static_cast<uint64_t>(information.NumberOfPhysicalPages) * information.PageSize;
    *highestAddress = static_cast<uint64_t>(information.HighestPhysicalPageNumber) * kPhysicalPageSize;
    return true;
}

uint32_t OsGetVersion(OsVersionRecord* record)
{
    if (record == nullptr || record->size < sizeof(OsVersionRecord))
        return 0;
    RTL_OSVERSIONINFOW version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (!NT_SUCCESS(RtlGetVersion(&version)))
        return 0;
    record->major = version.dwMajorVersion;
    record->minor = version.dwMinorVersion;
    record->build = version.dwBuildNumber;
    record->platformId = version.dwPlatformId;
    // On entry the size covers the record and the text space behind it; on return it covers what
    // was filled.
    uint32_t room = record->size - static_cast<uint32_t>(sizeof(OsVersionRecord));
    char* text = reinterpret_cast<char*>(record + 1);
    record->size = sizeof(OsVersionRecord);
    if (room == 0)
        return 1;
    ULONG written = 0;
    // All 64 units are converted, the zeros after the text included, and each needs at least one
    // byte. With less than 64 bytes of room the conversion therefore fails and the text is left
    // empty.
    if (NT_SUCCESS(RtlUnicodeToUTF8N(text, room, &written, version.szCSDVersion, kServicePackBytes)))
    {
        text[room - 1] = 0;
        record->size += written;
    }
    else
    {
        text[0] = 0;
    }
    return 1;
}
