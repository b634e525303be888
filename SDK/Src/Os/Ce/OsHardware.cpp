/*
 * Turns PCI and physical-memory calls into requests to the platform driver. Each request opens the
 * device, sends one control code and closes the handle, so no handle lives between calls; the
 * helpers build the input records and judge the answers. Sizing overwrites the base-address
 * registers with ones, reads them back and writes the old values again, all under the global lock,
 * because the registers hold no usable address in between. The functions at the end send nothing.
 */
#include "OsHardware.h"

#include <cstring>

#include "OsSync.h"

static_assert(sizeof(void*) == 4, "the platform driver's records hold 32-bit addresses of this process");

namespace
{
constexpr uint32_t kStatusUnsuccessful = 0xC0000001u;
constexpr uint32_t kBarBytes = OS_PCI_BAR_COUNT * 4;
// What sizing reads of the configuration: the ids and the registers.
constexpr uint32_t kSizingHeaderBytes = 148;
constexpr uint32_t kAllOnes[OS_PCI_BAR_COUNT] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};

// The cast to 32 bits loses nothing, since the assertion above holds pointers to 4 bytes.
uint32_t AddressWord(const void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }
void* AddressOf(uint32_t word) { return reinterpret_cast<void*>(static_cast<uintptr_t>(word)); }

// One request on a handle of its own; false when the device cannot be opened or the request
// fails.
bool Request(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize, DWORD* returned)
{
    *returned = 0;
    HANDLE device = CreateFileW(OS_PLATFORM_DRIVER, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return false;
    BOOL answered = DeviceIoControl(device, code, const_cast<void*>(input), inputSize, output, outputSize, returned,
                                    nullptr);
    CloseHandle(device);
    return answered != FALSE;
}

// Bytes of configuration read from offset 0, at most 256: the request's count word must be
// the length asked.
uint32_t ReadConfiguration(uint32_t bus, uint32_t slot, uint8_t* data, uint32_t length)
{
    if (length > OS_PCI_CONFIGURATION_SIZE)
        return 0;
    const uint32_t input[4] = {OS_PCI_CONFIGURATION, bus, slot, length};
    // The count word and the data's address; the driver is told length + 4 bytes, so the record
    // has room for that many.
    uint32_t output[(OS_PCI_CONFIGURATION_SIZE + 4) / 4] = {0, AddressWord(data)};
    DWORD returned = 0;
    // The returned size includes the count word: 256 bytes asked should come back as 260. Testing
    // for less than 4 keeps the subtraction below from wrapping.
    if (!Request(OS_PLATFORM_READ_BUS_DATA, input, sizeof input, output, length + 4, &returned) ||
        output[0] != length || returned < 4)
        return 0;
    return returned - 4;
}

// A write or read of configuration at an offset: true when the driver moved the bytes asked.
bool AtOffset(DWORD code, uint32_t bus, uint32_t slot, const void* data, uint32_t offset, uint32_t length)
{
    // The data travels by its address, so one record serves both directions. For a read the memory
    // behind `data` is filled in spite of the const, so it must be writable.
    const uint32_t input[6] = {OS_PCI_CONFIGURATION, bus, slot, AddressWord(data), offset, length};
    uint32_t moved = 0;
    DWORD returned = 0;
    return Request(code, input, sizeof input, &moved, sizeof moved, &returned) && returned == 4 && moved == length;
}

// A register's bus address translated on the PCI bus, memory space.
bool Translate(uint32_t bus, uint32_t busAddress, uint32_t* translated)
{
    uint32_t space = 0;
    const uint32_t input[6] = {OS_PCI_BUS, bus, busAddress, 0, AddressWord(&space), 0};
    // The output word starts out holding the address of the caller's result. Nothing is copied
    // from it afterwards; only the size answered is checked.
    uint32_t output = AddressWord(translated);
    DWORD returned = 0;
    return Request(OS_PLATFORM_TRANSLATE, input, sizeof input, &output, sizeof output, &returned) && returned == 4;
}

void* Map(uint32_t physical, uint32_t size)
{
    const uint32_t input[2] = {physical, size};
    uint32_t mapped = 0;
    DWORD returned = 0;
    // The size answered is not tested: if no word comes back, `mapped` is still 0 and the result
    // is null.
    if (!Request(OS_PLATFORM_MAP, input, sizeof input, &mapped, sizeof mapped, &returned))
        return nullptr;
    return AddressOf(mapped);
}

}  // namespace

void* OsMapIoSpace(uint64_t physical, uint32_t size) { return Map(static_cast<uint32_t>(physical), size); }

void* OsMapIoSpaceCached(uint64_t physical, uint32_t size) { return Map(static_cast<uint32_t>(physical), size); }

uint32_t OsUnmapIoSpace(void* address, uint32_t size)
{
    if (address == nullptr)
        return 0;
    const uint32_t input[2] = {AddressWord(address), size};
    DWORD returned = 0;
    return Request(OS_PLATFORM_UNMAP, input, sizeof input, nullptr, 0, &returned) ? 0 : kStatusUnsuccessful;
}

bool OsPciReadWholeConfiguration(uint32_t bus, uint32_t slot, uint8_t* configuration)
{
    // A partial read counts as a failure, though part of the buffer may be filled by then.
    return ReadConfiguration(bus, slot, configuration, OS_PCI_CONFIGURATION_SIZE) == OS_PCI_CONFIGURATION_SIZE;
}

// Translated on the PCI bus by the driver.
void* OsPciMapBarValue(uint32_t bus, uint32_t, uint32_t value, uint32_t size)
{
    uint32_t translated = 0;
    if (!Translate(bus, value, &translated))
        return nullptr;
    // The low four bits of a memory register are flags, not address: 0xF0000008 is mapped at
    // 0xF0000000.
    return Map(translated & ~0xFu, size);
}

uint32_t OsPciGetBarSizes(uint32_t bus, uint32_t slot, uint32_t count, const uint32_t* values, uint32_t* sizes)
{
    // The limit on the count keeps the requests within `scratch`. These early failures leave
    // `sizes` untouched; later ones leave it zeroed.
    if (count > OS_PCI_BAR_COUNT || sizes == nullptr || (values == nullptr && count != 0))
        return 0;
    for (uint32_t index = 0; index < count; ++index)
        sizes[index] = 0;
    uint32_t scratch[OS_PCI_BAR_COUNT];
    std::memcpy(scratch, kAllOnes, sizeof scratch);
    uint32_t bytes = count * 4;
    OsGlobalLockEnter();
    if (!AtOffset(OS_PLATFORM_WRITE_AT_OFFSET, bus, slot, scratch, OS_PCI_BARS, bytes))
    {
        OsGlobalLockLeave();
        return 0;
    }
    // A PCI register written with ones reads back with ones only in the address bits it decodes. A
    // 64 KB memory region gives 0xFFFF0000, whose complement plus 1 is 0x10000.
    bool read = AtOffset(OS_PLATFORM_READ_AT_OFFSET, bus, slot, scratch, OS_PCI_BARS, bytes);
    // The old values go back before the lock is left and before the read is judged, so a failed
    // read does not leave the sizing pattern in the registers. `values` must therefore be what the
    // registers held.
    AtOffset(OS_PLATFORM_WRITE_AT_OFFSET, bus, slot, values, OS_PCI_BARS, bytes);
    OsGlobalLockLeave();
    if (!read)
        return 0;
    for (uint32_t index = 0; index < count; ++index)
        sizes[index] = OsPciBarSize(scratch[index]);
    return 1;
}

void* OsPciSizeAndMapBar(uint32_t bus, uint32_t slot, uint32_t index, uint32_t* size, uint16_t vendorId,
                         uint16_t deviceId, uint16_t subsystemVendorId, uint16_t subsystemId)
{
    if (size == nullptr)
        return nullptr;
    uint8_t header[kSizingHeaderBytes] = {};
    // The ids are matched before any register is written, so a function that does not match keeps
    // its registers untouched.
    if (ReadConfiguration(bus, slot, header, sizeof header) == 0 ||
        !OsPciFunctionMatches(header, OsPciIds{vendorId, deviceId, subsystemVendorId, subsystemId}))
        return nullptr;
    uint32_t kept[OS_PCI_BAR_COUNT];
    // The registers' content from before sizing, needed both to restore them and to translate the
    // chosen one.
    std::memcpy(kept, header + OS_PCI_BARS, sizeof kept);
    uint32_t scratch[OS_PCI_BAR_COUNT];
    std::memcpy(scratch, kAllOnes, sizeof scratch);
    uint32_t translated = 0;
    OsGlobalLockEnter();
    bool written = AtOffset(OS_PLATFORM_WRITE_AT_OFFSET, bus, slot, scratch, OS_PCI_BARS, kBarBytes);
    bool read = AtOffset(OS_PLATFORM_READ_AT_OFFSET, bus, slot, scratch, OS_PCI_BARS, kBarBytes);
    // The restore comes before the results and the index are checked, so the failure exit below
    // also runs after it.
    AtOffset(OS_PLATFORM_WRITE_AT_OFFSET, bus, slot, kept, OS_PCI_BARS, kBarBytes);
    if (!written || !read || index >= OS_PCI_BAR_COUNT)
    {
        OsGlobalLockLeave();
        return nullptr;
    }
    *size = OsPciBarSize(scratch[index]);
    // Translation takes the kept value, as `scratch` now holds the size pattern. `size` is already
    // set here and stays set when translating or mapping fails.
    bool translatedHere = Translate(bus, kept[index], &translated);
    OsGlobalLockLeave();
    if (!translatedHere)
        return nullptr;
    return Map(translated & ~0xFu, *size);
}

void* OsMapBusMemoryView(const OsBusMemoryRecord* record, uint32_t size)
{
    if (record == nullptr)
        return nullptr;
    return Map(static_cast<uint32_t>(record->busAddress), size);
}

uint32_t OsAllocateContiguous(uint32_t size, uint32_t* first)
{
    if (first == nullptr)
        return 0;
    uint32_t answer[2] = {};
    DWORD returned = 0;
    // A failed request leaves `first` unwritten, so the caller must look at the answer before
    // using it.
    if (!Request(OS_PLATFORM_ALLOCATE, &size, sizeof size, answer, sizeof answer, &returned))
        return 0;
    *first = answer[0];
    return answer[1];
}

void OsFreeContiguous(uint32_t value)
{
    DWORD returned = 0;
    Request(OS_PLATFORM_RELEASE, &value, sizeof value, nullptr, 0, &returned);
}

uint32_t OsPlatformQuery(uint32_t value, void* eightBytes)
{
    if (eightBytes == nullptr)
        return 0;
    DWORD returned = 0;
    // The buffer must have room for 8 bytes; a shorter answer counts as a failure.
    return Request(OS_PLATFORM_QUERY, &value, sizeof value, eightBytes, 8, &returned) && returned == 8 ? 1 : 0;
}

// These stubs leave their output parameters unwritten, so callers must go by the 0 answered.
uint32_t OsPnpReadPciConfig(uint32_t, uint32_t*, uint32_t*, void*, uint32_t, uint32_t, const OsPciIds*) { return 0; }
uint32_t OsPnpGetBarInfo(uint32_t, uint32_t, uint32_t, uint32_t, const uint64_t*, uint64_t*) { return 0; }
uint32_t OsPnpTranslateBusAddress(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t*, uint64_t*) { return 0; }
void* OsMapPhysicalView(const OsPhysicalViewRecord*) { return nullptr; }
uint32_t OsUnmapView(void*) { return 0; }
void OsReportResourceUsage(const void*, uint32_t, const void*, uint32_t, uint32_t*) {}
