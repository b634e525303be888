// CE hardware access over the platform driver "KRV1:": each request as the driver sees it, the
// answers taken from it, the sizing sequences under the global lock, and a missing device.
// Built where pointers are 4 bytes (the driver's records hold 32-bit addresses).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "HcCeControl.h"
#include "HcCeProcessorControl.h"
#include "HcPciFunctions.h"
#include "OsHardware.h"
#include "OsSync.h"

namespace Ce = HcPlatform::Ce;

namespace
{
constexpr uint32_t kBus = 1;
// The shift binds first, so this is 4 | 64 = 68: device 4 in the low five bits and function 2 in
// the three above.
constexpr uint32_t kSlot = 4 | 2 << 5;
constexpr uint16_t kVendor = 0x10B5;
constexpr uint16_t kDevice = 0x9030;
constexpr uint16_t kSubsystemVendor = 0x10B5;
constexpr uint16_t kSubsystem = 0x2695;
// The low bits of a register are flags. Bit 0 in 0xE0C1 marks I/O space, and bit 3 in 0xFC000008
// marks prefetchable memory. The address must be used without them.
constexpr std::array<uint32_t, 6> kBars = {0xFEB00000u, 0x0000E0C1u, 0xFC000008u, 0, 0, 0};
// Sizes in the order of kBars; 0 stands for a register that is not implemented.
const std::vector<DWORD> kBarSizes = {0x1000, 0x20, 0x100000, 0, 0, 0};
// Added by the virtual driver when it translates, so that a translated address can be told from a
// raw one.
constexpr uint32_t kTranslationOffset = 0x01000000;

std::vector<uint8_t> Configuration(uint16_t vendor = kVendor)
{
    // The closing 9 is the interrupt line that ConfigurationReads expects back.
    return HcPlatform::CPciFunctions::Space(vendor, kDevice, kSubsystemVendor, kSubsystem, kBars, 9);
}

std::vector<uint8_t> Bytes(const void* data, size_t count)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + count);
}

// Reads a base address register straight from the virtual function's configuration. No request is
// recorded, so the request counts in the tests stay right. Registers start at offset 0x10, so
// index 2 lies at 0x18.
uint32_t Register(uint32_t index)
{
    std::vector<uint8_t> configuration = Ce::PciConfiguration(kBus, kSlot);
    uint32_t value;
    std::memcpy(&value, &configuration[0x10 + 4 * index], 4);
    return value;
}

uintptr_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

class OsCeHardwareTest : public testing::Test
{
protected:
    // Each test starts with the driver present and one function on the bus. Watching the global
    // lock makes every recorded request tell whether the lock was held when it was sent.
    void SetUp() override
    {
        Ce::SetPlatformDriverPresent(true);
        Ce::AddPciFunction(kBus, kSlot, Configuration(), kBarSizes);
        Ce::SetPlatformTranslationOffset(kTranslationOffset);
        Ce::WatchCriticalSection(&OsGlobalLock);
    }

    // Runs after each test and checks how the device was opened in all of them, including opens
    // that failed. Mappings a test left behind are released last, after the checks.
    void TearDown() override
    {
        for (const auto& open : Ce::DeviceOpens())
        {
            EXPECT_EQ(open.name, u"KRV1:");
            EXPECT_EQ(open.access, GENERIC_READ | GENERIC_WRITE);
            EXPECT_EQ(open.share, FILE_SHARE_READ | FILE_SHARE_WRITE);
            EXPECT_EQ(open.disposition, OPEN_EXISTING);
            EXPECT_EQ(open.flags, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL);
        }
        EXPECT_EQ(Ce::OpenHandleCount(), 0u) << "every request closes its handle";
        for (const auto& mapping : Ce::PlatformMappings())
            OsUnmapIoSpace(reinterpret_cast<void*>(static_cast<uintptr_t>(mapping.address)), mapping.length);
    }

    // The latest request, as a copy. At least one must have been sent.
    static Ce::PlatformRequest Last() { return Ce::PlatformRequests().back(); }
};

TEST_F(OsCeHardwareTest, MappingsAllocationsAndQueries)
{
    void* mapped = OsMapIoSpace(0x123456789ull, 0x100);
    Ce::PlatformRequest request = Last();
    EXPECT_EQ(request.code, 0x150800u);
    EXPECT_EQ(request.input, (std::vector<uint32_t>{0x23456789u, 0x100}))
        << "the physical address's low 32 bits";
    EXPECT_EQ(request.outputSize, 4u);
    // The list must have an entry before it is indexed.
    ASSERT_EQ(Ce::PlatformMappings().size(), 1u);
    EXPECT_EQ(Address(mapped), Ce::PlatformMappings()[0].address);
    void* cached = OsMapIoSpaceCached(0xFEB00000ull, 0x40);
    EXPECT_EQ(Last().code, 0x150800u) << "both forms alike";
    EXPECT_EQ(OsUnmapIoSpace(cached, 0x40), 0u);
    request = Last();
    EXPECT_EQ(request.code, 0x150804u);
    EXPECT_EQ(request.input, (std::vector<uint32_t>{static_cast<uint32_t>(Address(cached)), 0x40}));
    EXPECT_EQ(request.outputSize, 0u);
    // Counted before the null unmap, to show that it succeeds without reaching the driver.
    size_t requests = Ce::PlatformRequests().size();
    EXPECT_EQ(OsUnmapIoSpace(nullptr, 0x40), 0u);
    EXPECT_EQ(Ce::PlatformRequests().size(), requests) << "a null address sends nothing";
    // The next request with this code fails, and the unmap then answers 0xC0000001 and not 0. The
    // mapping stays and is left to TearDown.
    Ce::FailNthPlatformRequest(0x150804, 1);
    EXPECT_EQ(OsUnmapIoSpace(mapped, 0x100), 0xC0000001u);
    Ce::FailNthPlatformRequest(0x150800, 1);
    EXPECT_EQ(OsMapIoSpace(0x1000ull, 0x100), nullptr);

    // The record's address needs 33 bits, and the low half 0xFEB01234 is what gets sent. The
    // length comes from the argument, 0x200, not from the record's 0x100.
    OsBusMemoryRecord record{5, 0, 0x1FEB01234ull, 0, 0x100};
    void* view = OsMapBusMemoryView(&record, 0x200);
    EXPECT_EQ(Last().input, (std::vector<uint32_t>{0xFEB01234u, 0x200})) << "bytes 8 to 11, untranslated";
    OsUnmapIoSpace(view, 0x200);

    Ce::SetPlatformAllocation(0x08001000, 0xB0002000);
    // Starts at 7 to tell a written output from one left alone.
    uint32_t first = 7;
    // The driver returns two words: the second is the answer and the first goes through the
    // pointer.
    EXPECT_EQ(OsAllocateContiguous(0x3000, &first), 0xB0002000u);
    EXPECT_EQ(first, 0x08001000u);
    EXPECT_EQ(Last().code, 0x150818u);
    EXPECT_EQ(Last().input, std::vector<uint32_t>{0x3000});
    EXPECT_EQ(Last().outputSize, 8u);
    Ce::FailNthPlatformRequest(0x150818, 1);
    first = 7;
    EXPECT_EQ(OsAllocateContiguous(0x3000, &first), 0u);
    // A failed allocation leaves the caller's variable as it was.
    EXPECT_EQ(first, 7u);
    OsFreeContiguous(0xB0002000);
    EXPECT_EQ(Last().code, 0x15081Cu);
    EXPECT_EQ(Last().input, std::vector<uint32_t>{0xB0002000u});
    EXPECT_EQ(Last().outputSize, 0u);

    Ce::SetPlatformQueryAnswer({1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t answer[8] = {};
    EXPECT_EQ(OsPlatformQuery(0x55, answer), 1u);
    EXPECT_EQ(Bytes(answer, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Last().code, 0x150880u);
    EXPECT_EQ(Last().input, std::vector<uint32_t>{0x55});
    Ce::SetPlatformReturnedBytes(0x150880, 7);
    EXPECT_EQ(OsPlatformQuery(0x55, answer), 0u) << "8 bytes must come back";
    EXPECT_EQ(OsPlatformQuery(0x55, nullptr), 0u);
}

TEST_F(OsCeHardwareTest, ConfigurationReads)
{
    // The arguments after the register index are the four ids the function must have; zeros accept
    // any function.
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 0, 0, 0, 0, 0), kBars[0]);
    Ce::PlatformRequest request = Last();
    EXPECT_EQ(request.code, 0x150808u);
    // The request names the bus, the slot and the 256 bytes wanted. The output has 4 bytes more
    // for the count word in front of the data.
    EXPECT_EQ(request.input, (std::vector<uint32_t>{4, kBus, kSlot, 256}));
    EXPECT_EQ(request.outputSize, 260u) << "length + 4";
    EXPECT_EQ(request.returned, 260u);
    EXPECT_EQ(request.data, Configuration());
    EXPECT_FALSE(request.watchedSectionHeld) << "a single request takes no lock";
    // The flag bits are removed: the register holds 0xE0C1 and the base is 0xE0C0. OsPciGetBar
    // above gives the register as it is.
    EXPECT_EQ(OsPciGetIoBase(kBus, kSlot, 1, 0, 0, 0, 0, 0), 0xE0C0u);
    EXPECT_EQ(OsPciGetInterruptLine(kBus, kSlot, 0, 0, 0, 0), 9u);
    size_t requests = Ce::PlatformRequests().size();
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 6, 0, 0, 0, 0), 0u);
    EXPECT_EQ(Ce::PlatformRequests().size(), requests) << "no seventh register";

    // Any answer but the 256 bytes gives 0.
    Ce::LimitPlatformReads(255);
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 0, 0, 0, 0, 0), 0u) << "the count word differs";
    // Zero lifts the limit, so the next failure comes from the returned size alone.
    Ce::LimitPlatformReads(0);
    Ce::SetPlatformReturnedBytes(0x150808, 255 + 4);
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 0, 0, 0, 0, 0), 0u) << "255 bytes returned";
    // Ends the forced size, so that the empty slot is the one reason left for the 0.
    Ce::SetPlatformReturnedBytes(0x150808, -1);
    EXPECT_EQ(OsPciGetBar(kBus, kSlot + 1, 0, 0, 0, 0, 0), 0u) << "no function there";

    struct Row
    {
        OsPciIds ids;
        bool matches;
    };
    // Each id is checked on its own. A zero accepts anything, while any other value must be equal,
    // so one wrong id is enough to give 0.
    const Row rows[] = {
        {{0, 0, 0, 0}, true},          {{kVendor, kDevice, kSubsystemVendor, kSubsystem}, true},
        {{kVendor, 0, 0, 0}, true},    {{0x1234, 0, 0, 0}, false},
        {{0, 0x1234, 0, 0}, false},    {{0, 0, 0x1234, 0}, false},
        {{0, 0, 0, 0x1234}, false},
    };
    for (const Row& row : rows)
    {
        const OsPciIds& ids = row.ids;
        EXPECT_EQ(OsPciGetBar(kBus, kSlot, 0, ids.vendorId, ids.deviceId, ids.subsystemVendorId, ids.subsystemId),
                  row.matches ? kBars[0] : 0u);
    }
}

TEST_F(OsCeHardwareTest, MappingARegister)
{
    void* mapped = OsPciMapBar(kBus, kSlot, 2, 0x4000, 0, 0, 0, 0);
    ASSERT_NE(mapped, nullptr);
    auto requests = Ce::PlatformRequests();
    // The three requests are the configuration read, the translation and the mapping.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].code, 0x15080Cu);
    EXPECT_EQ(requests[1].input, (std::vector<uint32_t>{5, kBus, kBars[2], 0, 0, 0}))
        << "PCI bus, the register with its low bits, high half 0, the space's address, 0";
    EXPECT_EQ(requests[1].addressSpace, 0u) << "memory space";
    EXPECT_EQ(requests[1].outputSize, 4u);
    // The register 0xFC000008 without its flags is 0xFC000000, and the offset makes it 0xFD000000.
    // The length is the caller's 0x4000, not the register's own size of 0x100000.
    EXPECT_EQ(requests[2].input, (std::vector<uint32_t>{0xFC000000u + kTranslationOffset, 0x4000}))
        << "translated, without the low four bits";
    EXPECT_EQ(Address(mapped), Ce::PlatformMappings()[0].address);

    Ce::SetPlatformReturnedBytes(0x15080C, 0);
    EXPECT_EQ(OsPciMapBar(kBus, kSlot, 2, 0x4000, 0, 0, 0, 0), nullptr) << "a translation must return 4 bytes";
    EXPECT_EQ(OsPciMapBar(kBus, kSlot, 2, 0x4000, 0x1234, 0, 0, 0), nullptr);
}

TEST_F(OsCeHardwareTest, SizingUnderTheGlobalLock)
{
    // The routine restores the registers from these values, so they must be what the registers
    // hold before the call.
    uint32_t values[3] = {kBars[0], kBars[1], kBars[2]};
    // Filled with 7 so that a size never written would show.
    uint32_t sizes[3] = {7, 7, 7};
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 3, values, sizes), 1u);
    EXPECT_EQ(sizes[0], 0x1000u);
    EXPECT_EQ(sizes[1], 0x20u);
    EXPECT_EQ(sizes[2], 0x100000u);
    auto requests = Ce::PlatformRequests();
    // Sizing writes all ones, reads the registers back and then writes the old values. A PCI
    // register keeps only the bits above its size: for 0x1000 it reads 0xFFFFF000, and the
    // complement plus one gives 0x1000 again.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].code, 0x150810u);
    // The last two words are the offset of the first register, 0x10, and the length, 3 * 4 = 12
    // bytes.
    EXPECT_EQ(requests[0].input, (std::vector<uint32_t>{4, kBus, kSlot, 0, 0x10, 12}));
    EXPECT_EQ(requests[0].data, std::vector<uint8_t>(12, 0xFF));
    EXPECT_EQ(requests[1].code, 0x150814u);
    EXPECT_EQ(requests[2].data, Bytes(values, 12)) << "the caller's values written back";
    // The lock must span all three requests, because the registers hold no usable address between
    // the first write and the last.
    for (const auto& request : requests)
    {
        EXPECT_TRUE(request.watchedSectionHeld);
        EXPECT_EQ(request.outputSize, 4u);
    }
    EXPECT_FALSE(Ce::IsCriticalSectionHeldByCaller(&OsGlobalLock));
    // The function's own register holds its old address again.
    EXPECT_EQ(Register(2), kBars[2]);

    // A failing write leaves at once; a failing read still writes the values back.
    Ce::FailNthPlatformRequest(0x150810, 1);
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 3, values, sizes), 0u);
    // Three requests from the sizing above and the one failed write.
    EXPECT_EQ(Ce::PlatformRequests().size(), 4u) << "no restore after a failed write";
    EXPECT_EQ(sizes[0], 0u) << "the sizes are cleared first";
    EXPECT_FALSE(Ce::IsCriticalSectionHeldByCaller(&OsGlobalLock));
    Ce::FailNthPlatformRequest(0x150814, 1);
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 3, values, sizes), 0u);
    requests = Ce::PlatformRequests();
    // The failed read costs three more requests, since the write-back still follows it.
    EXPECT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests.back().data, Bytes(values, 12));
    EXPECT_EQ(Register(0), kBars[0]);
    // A short read-back fails too.
    Ce::LimitPlatformReads(8);
    // Only 8 of the 12 bytes come back, so no sizes are answered.
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 3, values, sizes), 0u);
    Ce::LimitPlatformReads(0);

    // A function has six base address registers, so a count of 7 is refused before any request.
    size_t before = Ce::PlatformRequests().size();
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 7, values, sizes), 0u);
    EXPECT_EQ(Ce::PlatformRequests().size(), before) << "count 7 sends nothing";

    // In run-as-device mode the lock masks IRQs.
    RunAsDeviceFlag = 1;
    uint64_t masks = Ce::IrqMaskCalls();
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 1, values, sizes), 1u);
    // IRQs are masked once for the whole sequence, not once per request.
    EXPECT_EQ(Ce::IrqMaskCalls(), masks + 1);
    EXPECT_FALSE(Ce::IrqMasked());
    // The flag is global and would change how the lock works in later tests.
    RunAsDeviceFlag = 0;
}

TEST_F(OsCeHardwareTest, SizeAndMapSizesAllSixAndTranslatesInsideTheLock)
{
    uint32_t size = 0;
    void* mapped = OsPciSizeAndMapBar(kBus, kSlot, 0, &size, kVendor, kDevice, 0, 0);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(size, 0x1000u);
    auto requests = Ce::PlatformRequests();
    // In order: the configuration read, all ones written, the read-back, the restore, the
    // translation and the mapping.
    ASSERT_EQ(requests.size(), 6u);
    // This routine reads 148 bytes of the configuration, not 256, and the count word makes the
    // output 152.
    EXPECT_EQ(requests[0].input, (std::vector<uint32_t>{4, kBus, kSlot, 148}));
    EXPECT_EQ(requests[0].outputSize, 152u);
    EXPECT_EQ(requests[1].input, (std::vector<uint32_t>{4, kBus, kSlot, 0, 0x10, 24}));
    EXPECT_EQ(requests[3].data, Bytes(kBars.data(), 24)) << "all six restored";
    EXPECT_EQ(requests[4].code, 0x15080Cu);
    EXPECT_EQ(requests[4].input[2], kBars[0]) << "the value kept from before the sizing";
    // Requests 1 to 4 run from the write of all ones to the translation.
    for (size_t index = 1; index <= 4; ++index)
        EXPECT_TRUE(requests[index].watchedSectionHeld) << index;
    EXPECT_FALSE(requests[5].watchedSectionHeld) << "the mapping comes after the lock";
    // The mapped length is the size just found, 0x1000, and the address is 0xFEB00000 plus the
    // offset, 0xFFB00000.
    EXPECT_EQ(requests[5].input, (std::vector<uint32_t>{0xFEB00000u + kTranslationOffset, 0x1000}));

    struct Row
    {
        OsPciIds ids;
        bool maps;
    };
    // The subsystem ids are judged as a pair here. Both may be zero, as in the call above with
    // only vendor and device given, but a zero beside a real value is a mismatch, even when that
    // value is right.
    const Row rows[] = {
        {{0, 0, 0, 0}, true},
        {{kVendor, kDevice, kSubsystemVendor, kSubsystem}, true},
        {{kVendor, kDevice, kSubsystemVendor, 0}, false},
        {{0, 0, 0, kSubsystem}, false},
        {{0x1234, 0, 0, 0}, false},
    };
    for (const Row& row : rows)
    {
        const OsPciIds& ids = row.ids;
        void* answer = OsPciSizeAndMapBar(kBus, kSlot, 0, &size, ids.vendorId, ids.deviceId, ids.subsystemVendorId,
                                          ids.subsystemId);
        EXPECT_EQ(answer != nullptr, row.maps) << ids.subsystemVendorId << " " << ids.subsystemId;
    }

    // The index is looked at after all six were sized and restored.
    size_t before = Ce::PlatformRequests().size();
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot, 6, &size, 0, 0, 0, 0), nullptr);
    // The four are the read, the write, the read-back and the restore. No translation or mapping
    // follows for index 6.
    EXPECT_EQ(Ce::PlatformRequests().size(), before + 4);
    EXPECT_EQ(Register(0), kBars[0]);

    size = 0;
    Ce::FailNthPlatformRequest(0x15080C, 1);
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot, 2, &size, 0, 0, 0, 0), nullptr);
    // The caller can find a size even though the answer is null, so the size alone does not mean
    // success.
    EXPECT_EQ(size, 0x100000u) << "the size is written before the translation";
    // Only the write of all ones fails. The restore uses the same code but is the second such
    // request, so it passes. OsPciGetBarSizes differs: it sends no restore after a failed write.
    Ce::FailNthPlatformRequest(0x150810, 1);
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot, 0, &size, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(Ce::PlatformRequests().back().data, Bytes(kBars.data(), 24)) << "restored whatever happened";
    EXPECT_FALSE(Ce::IsCriticalSectionHeldByCaller(&OsGlobalLock));

    // A vendor of 0xFFFF is what PCI reads give where no function answers, so it counts as absent
    // although data came back.
    Ce::AddPciFunction(kBus, kSlot + 1, Configuration(0xFFFF), kBarSizes);
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot + 1, 0, &size, 0, 0, 0, 0), nullptr) << "vendor 0xFFFF";
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot + 2, 0, &size, 0, 0, 0, 0), nullptr) << "no data";
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot, 0, nullptr, 0, 0, 0, 0), nullptr);
}

TEST_F(OsCeHardwareTest, WithoutTheDeviceEveryOperationFails)
{
    // The opening of the device now fails, and each operation must turn that into its own failure
    // answer.
    Ce::SetPlatformDriverPresent(false);
    uint32_t values[1] = {0};
    uint32_t sizes[1] = {};
    uint32_t size = 0;
    uint32_t first = 0;
    uint8_t answer[8];
    OsBusMemoryRecord record{5, 0, 0xFEB00000u, 0, 0x100};
    EXPECT_EQ(OsMapIoSpace(0x1000ull, 0x100), nullptr);
    EXPECT_EQ(OsMapIoSpaceCached(0x1000ull, 0x100), nullptr);
    // Unmapping reports a status, so its failure is 0xC0000001, where the other operations answer
    // 0 or null.
    EXPECT_EQ(OsUnmapIoSpace(reinterpret_cast<void*>(0xC0000000u), 0x100), 0xC0000001u);
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(OsPciGetIoBase(kBus, kSlot, 1, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(OsPciGetInterruptLine(kBus, kSlot, 0, 0, 0, 0), 0u);
    EXPECT_EQ(OsPciMapBar(kBus, kSlot, 0, 0x1000, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 1, values, sizes), 0u);
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot, 0, &size, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(OsMapBusMemoryView(&record, 0x100), nullptr);
    EXPECT_EQ(OsAllocateContiguous(0x1000, &first), 0u);
    EXPECT_EQ(OsPlatformQuery(1, answer), 0u);
    // This one has no answer to check; it just has to return.
    OsFreeContiguous(1);
    // Every operation tried to open the device first, and without a handle none of them sent a
    // request.
    EXPECT_TRUE(Ce::PlatformRequests().empty());
    EXPECT_FALSE(Ce::DeviceOpens().empty());
    for (const auto& open : Ce::DeviceOpens())
        EXPECT_EQ(open.handle, INVALID_HANDLE_VALUE);
}

// Uses no fixture: these operations give their fixed answers without the driver being set up.
TEST(OsCeHardware, OperationsWithoutACounterpartAnswerZero)
{
    uint32_t bus = 0;
    uint32_t slot = 0;
    uint8_t buffer[4];
    uint64_t values[1] = {};
    uint32_t space = 0;
    uint64_t translated = 0;
    // The report must leave this variable alone, so it starts at 7 and not at 0.
    uint32_t conflict = 7;
    OsPhysicalViewRecord record{buffer, 4};
    EXPECT_EQ(OsPnpReadPciConfig(4, &bus, &slot, buffer, 4, 0, nullptr), 0u);
    EXPECT_EQ(OsPnpGetBarInfo(0, 0, 0, 1, values, values), 0u);
    EXPECT_EQ(OsPnpTranslateBusAddress(0, 0, 0, 4, 0, &space, &translated), 0u);
    EXPECT_EQ(OsMapPhysicalView(&record), nullptr);
    EXPECT_EQ(OsUnmapView(buffer), 0u);
    OsReportResourceUsage(nullptr, 0, nullptr, 0, &conflict);
    EXPECT_EQ(conflict, 7u);
}

}  // namespace
