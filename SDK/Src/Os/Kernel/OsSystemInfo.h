// System information of the kernel: firmware tables, the size of physical memory and the
// operating-system version. Passive level only.
#pragma once

#include <cstdint>

// The provider signature "ACPI".
constexpr uint32_t OS_FIRMWARE_PROVIDER_ACPI = 0x41435049;
// Header of a firmware-table buffer; the table follows it.
constexpr uint32_t OS_FIRMWARE_HEADER_SIZE = 16;

// Without a buffer: the size a fetch needs goes to `length`. With one: the table is moved to the
// start of the buffer and its length written; the table must be shorter than the buffer by more
// than the header. A buffer shorter than the header is refused.
bool OsGetFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size, uint32_t* length);
bool OsGetAcpiTable(uint32_t tableId, void* buffer, uint32_t size, uint32_t* length);
// `size`: the buffer size in, the size needed or the table length out.
bool OsGetFirmwareTableEx(uint32_t provider, uint32_t tableId, void* buffer, uint64_t* size);

// Physical pages times the page size, and the highest physical page times 4096.
bool OsGetMemorySize(uint64_t* size, uint64_t* highestAddress);

// Filled in place. `size` is the record's total size on entry (at least 20) and 20 plus the
// service-pack text's bytes on return; the UTF-8 text follows the head.
struct OsVersionRecord
{
    uint32_t size;
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t platformId;
};
static_assert(sizeof(OsVersionRecord) == 20, "head of the version record");

// 1 on success; 0 for a record shorter than its head or a failed version query.
uint32_t OsGetVersion(OsVersionRecord* record);
