// Hardware access: PCI configuration through HcPnp or the HAL, base-address registers sized and
// mapped, system-space and process views of physical memory, and resource reports.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "HcPciFunctions.h"
#include "KernelTestSupport.h"
#include "OsHardware.h"
#include "OsMem.h"
#include "OsServices.h"

namespace Kernel = HcPlatform::Kernel;
using KernelTest::ReadAt;

namespace
{
constexpr uint32_t kBus = 2;
// The slot number holds the device in bits 0 to 4 and the function in bits 5 to 7, so this is
// 0x23.
constexpr uint32_t kSlot = 3 | 1 << 5;  // device 3, function 1
constexpr uint16_t kVendor = 0x8086;
constexpr uint16_t kDevice = 0x1533;
constexpr uint16_t kSubsystemVendor = 0x15D9;
constexpr uint16_t kSubsystem = 0x1533;
// A memory register of 4 KB, an I/O register of 32 bytes and a prefetchable 64-bit one of 1 MB.
constexpr std::array<uint32_t, 6> kBars = {0xFEB00000u, 0x0000E0C1u, 0xFC00000Cu, 0, 0, 0};
// Sizes in the order of the registers above. The 64-bit register takes two places, and its upper
// half at index 3 has size 0.
const std::vector<ULONG> kBarSizes = {0x1000, 0x20, 0x100000, 0, 0, 0};
constexpr uint8_t kInterruptLine = 11;
// The two translators add different offsets, so a physical address tells who translated it:
// 0xFEB00000 becomes 0x1FEB00000 through the HAL and 0x2FEB00000 through HcPnp.
constexpr uint64_t kHalOffset = 0x100000000ull;
constexpr uint64_t kHcPnpOffset = 0x200000000ull;

std::vector<uint8_t> Configuration(uint16_t vendor = kVendor)
{
    return HcPlatform::CPciFunctions::Space(vendor, kDevice, kSubsystemVendor, kSubsystem, kBars, kInterruptLine);
}

// Turns the recorded bytes of a request back into its structure. A wrong length is reported but
// does not stop the test, so the copy is limited to the shorter size and the rest of the record
// stays 0.
template <class Record>
Record Decode(const std::vector<uint8_t>& bytes)
{
    Record record{};
    EXPECT_EQ(bytes.size(), sizeof record);
    std::memcpy(&record, bytes.data(), bytes.size() < sizeof record ? bytes.size() : sizeof record);
    return record;
}

uint32_t BarRegister(uint32_t index)
{
    std::vector<uint8_t> configuration = Kernel::PciConfiguration(kBus, kSlot);
    // The base-address registers start at offset 0x10 and take 4 bytes each, so index 2 is read
    // from 0x18.
    return ReadAt<uint32_t>(&configuration[0x10 + 4 * index]);
}

// Bus-data calls that wrote the registers, with interrupts disabled or not.
std::vector<Kernel::BusDataAccess> Writes()
{
    std::vector<Kernel::BusDataAccess> writes;
    for (const auto& access : Kernel::BusDataAccesses())
        if (access.write)
            writes.push_back(access);
    return writes;
}

// Puts one PCI function on the bus and gives both translators their offsets. HcPnp stays absent
// until a test turns it on, so the tests begin on the HAL path.
class OsHardwareTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Kernel::AddPciFunction(kBus, kSlot, Configuration(), kBarSizes);
        Kernel::SetHalTranslationOffset(kHalOffset);
        Kernel::SetHcPnpTranslationOffset(kHcPnpOffset);
    }

    // Unmaps what is still mapped. The list holds live mappings only, so after this call the next
    // mapping a test makes is found at index 0.
    static void UnmapAll()
    {
        for (const auto& mapping : Kernel::IoSpaceMappings())
            OsUnmapIoSpace(mapping.base, static_cast<uint32_t>(mapping.size));
    }
};

TEST(OsPciBarSize, SizeFromTheValueReadBack)
{
    struct Row
    {
        uint32_t readBack;
        uint32_t size;
    };
    // The size is the lowest set bit from bit 4 up, which skips the type bits: 0xFFF00008 gives
    // 0x100000 and 0xFFFFFFF1 gives 0x10. The answer stops at 0x10000000, the value both for 0 and
    // for 0xE0000000.
    const Row rows[] = {{0xFFFFF000u, 0x1000},      {0, 0x10000000},          {0xFFFFFFF0u, 0x10},
                        {0xFFFFFFF1u, 0x10},        {0xE0000000u, 0x10000000}, {0xFFF00008u, 0x100000}};
    for (const Row& row : rows)
        EXPECT_EQ(OsPciBarSize(row.readBack), row.size) << std::hex << row.readBack;
}

TEST_F(OsHardwareTest, HcPnpConfigurationRequestAndItsReplies)
{
    Kernel::SetHcPnpPresent(true);
    uint32_t bus = kBus;
    // The bits above the device and function are filled to show that they neither reach the
    // request nor get lost when the found location is written back.
    uint32_t slot = kSlot | 0xABCD0000u;
    uint8_t buffer[300];
    OsPciIds ids{kVendor, 0, 0, kSubsystem};
    EXPECT_EQ(OsPnpReadPciConfig(4, &bus, &slot, buffer, 256, 7, &ids), 256u);
    auto requests = Kernel::HcPnpRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 0x2A0018u);
    // 268 is the 256 bytes asked for and the 12 bytes of bus, device and function that precede
    // them in the reply.
    EXPECT_EQ(requests[0].outputLength, 268u);
    auto request = Decode<OsHcPnpConfigurationRequest>(requests[0].input);
    EXPECT_EQ(request.bus, kBus);
    EXPECT_EQ(request.device, 3u);
    EXPECT_EQ(request.function, 1u);
    // The caller passed 7 and the request carries 3, so bit 2 is not handed on. Bit 0 asks for a
    // search and bit 1 says that ids were given.
    EXPECT_EQ(request.flags, 3u) << "search, and the ids are valid";
    EXPECT_EQ(request.ids.vendorId, kVendor);
    EXPECT_EQ(request.ids.subsystemId, kSubsystem);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 256), Configuration());
    EXPECT_EQ(slot, kSlot | 0xABCD0000u) << "the slot keeps its bits above 7";
    auto lookups = Kernel::DeviceLookups();
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].first, u"\\Device\\HcPnp");
    EXPECT_EQ(lookups[0].second, FILE_READ_DATA);
    EXPECT_EQ(Kernel::ObjectReferencesHeld(), 0u) << "the file object is released";

    // The copy follows the reply's length; a reply without the whole location gives nothing.
    struct Row
    {
        int64_t reply;
        uint32_t length;
        uint32_t copied;
    };
    // The count is the reply less its 12 bytes of location, limited by the caller's length. 100
    // gives 88, 12 gives a location but no data, 11 is too short even for the location, and 268
    // with room for 16 gives 16.
    const Row rows[] = {{11, 256, 0}, {12, 256, 0}, {100, 256, 88}, {268, 256, 256}, {268, 16, 16}};
    for (const Row& row : rows)
    {
        // The driver may finish the request at once or later; the outcome must be the same, so
        // each row runs both ways.
        for (bool pending : {false, true})
        {
            Kernel::SetHcPnpAnswer(STATUS_SUCCESS, pending, row.reply);
            // The filler marks untouched bytes. The buffer has 300 bytes, so the byte after a full
            // copy of 256 can still be examined.
            std::memset(buffer, 0xEE, sizeof buffer);
            // A search from the first location finds the one function.
            bus = 0;
            slot = 0;
            EXPECT_EQ(OsPnpReadPciConfig(4, &bus, &slot, buffer, row.length, 1, nullptr), row.copied) << row.reply;
            EXPECT_EQ(buffer[row.copied], 0xEE) << "nothing past the count";
            // The location is written whenever the reply holds it, even if no configuration bytes
            // follow, as in the row with 12.
            EXPECT_EQ(bus, row.reply >= 12 ? kBus : 0u) << row.reply;
            EXPECT_EQ(slot, row.reply >= 12 ? kSlot : 0u) << row.reply;
        }
    }
    EXPECT_EQ(Kernel::LiveRequestCount(), 0u) << "built requests are freed when they end";

    Kernel::SetHcPnpAnswer(STATUS_UNSUCCESSFUL, false);
    EXPECT_EQ(OsPnpReadPciConfig(4, &bus, &slot, buffer, 256, 0, nullptr), 0u);
    Kernel::SetHcPnpAnswer(STATUS_SUCCESS, false);
    Kernel::FailNthRequestAllocation(1);
    EXPECT_EQ(OsPnpReadPciConfig(4, &bus, &slot, buffer, 256, 0, nullptr), 0u);
    // The count is taken after the failures above, so that it can show that the next two calls are
    // turned away before a request is sent.
    size_t asked = Kernel::HcPnpRequests().size();
    EXPECT_EQ(OsPnpReadPciConfig(5, &bus, &slot, buffer, 256, 0, nullptr), 0u);
    EXPECT_EQ(OsPnpReadPciConfig(4, nullptr, &slot, buffer, 256, 0, nullptr), 0u);
    EXPECT_EQ(Kernel::HcPnpRequests().size(), asked) << "bus type 5 is not asked";
    EXPECT_EQ(Kernel::ObjectReferencesHeld(), 0u);
}

TEST_F(OsHardwareTest, HcPnpBarInformationAndTranslation)
{
    uint64_t values[6] = {1, 2, 3, 0, 0, 0};
    uint64_t results[6];
    EXPECT_EQ(OsPnpGetBarInfo(kBus, 3, 1, 3, values, results), static_cast<NTSTATUS>(STATUS_OBJECT_NAME_NOT_FOUND))
        << "without HcPnp the lookup's status";
    Kernel::SetHcPnpPresent(true);
    // There are six registers, so a count of 7 is refused before HcPnp is asked.
    EXPECT_EQ(OsPnpGetBarInfo(kBus, 3, 1, 7, values, results), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(Kernel::HcPnpRequests().empty());

    // The filler shows how far the results are written: with a count of 2 the third entry must
    // keep it.
    std::fill(std::begin(results), std::end(results), 0xEEull);
    EXPECT_EQ(OsPnpGetBarInfo(kBus, 3, 1, 2, values, results), STATUS_SUCCESS);
    EXPECT_EQ(results[0], 0x1000u);
    EXPECT_EQ(results[1], 0x20u);
    EXPECT_EQ(results[2], 0xEEu) << "count x 8 bytes are copied";
    auto request = Decode<OsHcPnpBarRequest>(Kernel::HcPnpRequests().back().input);
    EXPECT_EQ(request.device, 3u);
    EXPECT_EQ(request.function, 1u);
    EXPECT_EQ(request.values[1], 2u);
    EXPECT_EQ(request.values[2], 0u) << "values past the count are 0";
    EXPECT_EQ(Kernel::HcPnpRequests().back().code, 0x2A001Cu);

    // The reply must hold six 8-byte results, 48 bytes, even when only two are wanted. One byte
    // less makes the call fail although the driver reported success.
    Kernel::SetHcPnpAnswer(STATUS_SUCCESS, true, 47);
    EXPECT_EQ(OsPnpGetBarInfo(kBus, 3, 1, 2, values, results), STATUS_UNSUCCESSFUL);
    Kernel::SetHcPnpAnswer(STATUS_SUCCESS, true, 48);
    EXPECT_EQ(OsPnpGetBarInfo(kBus, 3, 1, 2, values, results), STATUS_SUCCESS);
    Kernel::SetHcPnpAnswer(STATUS_NO_SUCH_DEVICE, false);
    EXPECT_EQ(OsPnpGetBarInfo(kBus, 3, 1, 2, values, results), STATUS_NO_SUCH_DEVICE);
    Kernel::SetHcPnpAnswer(STATUS_SUCCESS, false);
    Kernel::FailNthRequestAllocation(1);
    EXPECT_EQ(OsPnpGetBarInfo(kBus, 3, 1, 2, values, results), STATUS_INSUFFICIENT_RESOURCES);

    // The address space goes in and comes back through the same variable. 1 is sent in the request
    // and returned unchanged here.
    uint32_t space = 1;
    uint64_t translated = 0;
    EXPECT_EQ(OsPnpTranslateBusAddress(kBus, 3, 1, 0x1000, 0xFEB00000u, &space, &translated), STATUS_SUCCESS);
    EXPECT_EQ(translated, 0xFEB00000u + kHcPnpOffset);
    EXPECT_EQ(space, 1u);
    auto translation = Decode<OsHcPnpTranslateRequest>(Kernel::HcPnpRequests().back().input);
    EXPECT_EQ(Kernel::HcPnpRequests().back().code, 0x2A0014u);
    EXPECT_EQ(Kernel::HcPnpRequests().back().outputLength, 16u);
    EXPECT_EQ(translation.length, 0x1000u);
    EXPECT_EQ(translation.busAddress, 0xFEB00000u);
    EXPECT_EQ(translation.addressSpace, 1u);
    Kernel::FailNthRequestAllocation(1);
    EXPECT_EQ(OsPnpTranslateBusAddress(kBus, 3, 1, 0x1000, 0, &space, &translated), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Kernel::ObjectReferencesHeld(), 0u);
}

TEST_F(OsHardwareTest, ConfigurationUsersTakeHcPnpThenTheHal)
{
    // Without HcPnp the HAL answers.
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 0, 0, 0, 0, 0), kBars[0]);
    // One register costs a single read of the whole 256-byte configuration from offset 0, not a
    // read of 4 bytes.
    EXPECT_EQ(Kernel::BusDataAccesses().size(), 1u);
    EXPECT_EQ(Kernel::BusDataAccesses()[0].offset, 0u);
    EXPECT_EQ(Kernel::BusDataAccesses()[0].answer, 256u);
    // Register 1 holds 0xE0C1. Its low bit only marks I/O space and is removed, which leaves the
    // port 0xE0C0.
    EXPECT_EQ(OsPciGetIoBase(kBus, kSlot, 1, 0, 0, 0, 0, 0), 0xE0C0u);
    EXPECT_EQ(OsPciGetInterruptLine(kBus, kSlot, 0, 0, 0, 0), kInterruptLine);
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 6, 0, 0, 0, 0), 0u);
    Kernel::LimitBusDataReads(255);
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 0, 0, 0, 0, 0), 0u) << "fewer than 256 bytes";
    // A limit of 0 lifts the restriction, so that the HAL can answer in full again below.
    Kernel::LimitBusDataReads(0);

    // With HcPnp the HAL is asked only when HcPnp gave nothing.
    Kernel::SetHcPnpPresent(true);
    size_t halReads = Kernel::BusDataAccesses().size();
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 2, 0, 0, 0, 0), kBars[2]);
    EXPECT_EQ(Kernel::BusDataAccesses().size(), halReads);
    // A reply of 11 bytes is shorter than the location and yields no data, which sends the call on
    // to the HAL.
    Kernel::SetHcPnpAnswer(STATUS_SUCCESS, false, 11);
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 2, 0, 0, 0, 0), kBars[2]);
    EXPECT_EQ(Kernel::BusDataAccesses().size(), halReads + 1);
    // 100 bytes yield 88 of configuration. That is not nothing, so the HAL is not asked, yet it is
    // fewer than the 256 needed, so the answer is 0.
    Kernel::SetHcPnpAnswer(STATUS_SUCCESS, false, 100);
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 2, 0, 0, 0, 0), 0u) << "HcPnp gave 88 bytes";
    EXPECT_EQ(Kernel::BusDataAccesses().size(), halReads + 1);
}

TEST_F(OsHardwareTest, IdFilters)
{
    struct Row
    {
        OsPciIds ids;
        bool matches;
    };
    // An id of 0 matches anything and the others must be equal, each compared on its own. The
    // failing rows have one wrong id apiece, so each of the four comparisons is exercised.
    const Row rows[] = {
        {{0, 0, 0, 0}, true},
        {{kVendor, kDevice, kSubsystemVendor, kSubsystem}, true},
        {{kVendor, 0, 0, 0}, true},
        {{0, 0, 0, kSubsystem}, true},
        {{0x1234, 0, 0, 0}, false},
        {{0, 0x1234, 0, 0}, false},
        {{0, 0, 0x1234, 0}, false},
        {{0, 0, 0, 0x1234}, false},
    };
    for (const Row& row : rows)
    {
        const OsPciIds& ids = row.ids;
        uint32_t bar = OsPciGetBar(kBus, kSlot, 0, ids.vendorId, ids.deviceId, ids.subsystemVendorId, ids.subsystemId);
        EXPECT_EQ(bar, row.matches ? kBars[0] : 0u) << ids.vendorId << " " << ids.subsystemId;
        EXPECT_EQ(
            OsPciGetInterruptLine(kBus, kSlot, ids.vendorId, ids.deviceId, ids.subsystemVendorId, ids.subsystemId),
            row.matches ? kInterruptLine : 0);
    }
    // Adding 1 to the slot changes the device from 3 to 4 and keeps function 1.
    EXPECT_EQ(OsPciGetBar(kBus, kSlot + 1, 0, 0, 0, 0, 0), 0u) << "no function there";
}

TEST_F(OsHardwareTest, ReadConfigAnyLengthAndTheSearchingForm)
{
    uint8_t buffer[8];
    EXPECT_EQ(OsPciReadConfig(4, kBus, kSlot, buffer, 8), 8u);
    EXPECT_EQ(ReadAt<uint16_t>(buffer), kVendor);
    // The second function has another vendor, so the search from bus 0 has to use the ids: without
    // them the function on bus 2 would match too.
    Kernel::AddPciFunction(5, 0x1F, Configuration(0x10EC), {});
    Kernel::SetHcPnpPresent(true);
    uint32_t bus = 0;
    uint32_t slot = 0x12345600u;
    OsPciIds ids{0x10EC, 0, 0, 0};
    EXPECT_EQ(OsPciReadConfigEx(4, &bus, &slot, buffer, 8, &ids), 8u);
    EXPECT_EQ(bus, 5u);
    EXPECT_EQ(slot, 0x1234561Fu) << "function 0, device 31, the upper bits kept";
    EXPECT_EQ(Decode<OsHcPnpConfigurationRequest>(Kernel::HcPnpRequests().back().input).flags, 3u);

    // Without HcPnp the HAL reads at the caller's location, which stays.
    Kernel::SetHcPnpPresent(false);
    bus = kBus;
    slot = kSlot;
    EXPECT_EQ(OsPciReadConfigEx(4, &bus, &slot, buffer, 8, &ids), 8u);
    EXPECT_EQ(slot, kSlot);
    // Bus data type 4 is PCI configuration; type 0 is another kind, which the HAL answers with 0
    // bytes.
    EXPECT_EQ(OsPciReadConfig(0, kBus, kSlot, buffer, 8), 0u) << "the HAL has no such bus data";
}

// The registers hold all ones only inside the interrupt guard, which the hooks see.
std::vector<size_t> GuardLog;
// The guard hooks note how many bus accesses had been made when the guard was entered and when it
// was left, so the log shows which accesses lie inside.
void GuardEnter() { GuardLog.push_back(Kernel::BusDataAccesses().size()); }
uint32_t GuardLeave()
{
    GuardLog.push_back(Kernel::BusDataAccesses().size());
    return 0;
}

TEST_F(OsHardwareTest, BarSizingWithTheHal)
{
    OsIrqEnterHook = GuardEnter;
    OsIrqLeaveHook = GuardLeave;
    GuardLog.clear();
    uint32_t values[3] = {kBars[0], kBars[1], kBars[2]};
    uint32_t sizes[3] = {};
    // The last argument chooses the way: 0 sizes through the HAL, 1 through HcPnp.
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 3, values, sizes, 0), 1u);
    EXPECT_EQ(sizes[0], 0x1000u);
    EXPECT_EQ(sizes[1], 0x20u);
    EXPECT_EQ(sizes[2], 0x100000u);
    auto accesses = Kernel::BusDataAccesses();
    ASSERT_EQ(accesses.size(), 3u);
    EXPECT_TRUE(accesses[0].write);
    // Three registers of 4 bytes are written with ones in a single access. The order must be ones,
    // read-back, old values, because the device answers at no valid address until the last write.
    EXPECT_EQ(accesses[0].data, std::vector<uint8_t>(12, 0xFF));
    EXPECT_FALSE(accesses[1].write);
    EXPECT_EQ(accesses[1].offset, 0x10u);
    EXPECT_EQ(ReadAt<uint32_t>(&accesses[1].data[0]), 0xFFFFF000u);
    // The 32-byte I/O register reads back as 0xFFFFFFE1. Without the type bits its lowest set bit
    // is 0x20, the size expected above.
    EXPECT_EQ(ReadAt<uint32_t>(&accesses[1].data[4]), 0xFFFFFFE1u);
    EXPECT_TRUE(accesses[2].write);
    for (const auto& access : accesses)
        EXPECT_FALSE(access.interruptsEnabled);
    // The guard was entered before the first access and left after the third, so the registers
    // never hold ones outside it.
    EXPECT_EQ(GuardLog, (std::vector<size_t>{0, 3}));
    EXPECT_TRUE(Kernel::InterruptsEnabled());
    EXPECT_EQ(BarRegister(0), kBars[0]);
    EXPECT_EQ(BarRegister(2), kBars[2]);

    // A failing read still restores; a failing write leaves at once.
    Kernel::FailNthBusDataRead(1);
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 3, values, sizes, 0), 0u);
    // The first call made two writes. The second adds two more, since the old values are written
    // back even though the read between them failed.
    EXPECT_EQ(Writes().size(), 4u);
    EXPECT_EQ(BarRegister(0), kBars[0]);
    Kernel::FailNthBusDataWrite(1);
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 3, values, sizes, 0), 0u);
    // A failed first write is the last access of the call: only one more write is recorded, and
    // there is no restore.
    EXPECT_EQ(Writes().size(), 5u);
    // Three calls log one entry and one exit each, whichever way they ended.
    EXPECT_EQ(GuardLog.size(), 6u) << "the guard is left every time";
    EXPECT_TRUE(Kernel::InterruptsEnabled());
    size_t before = Kernel::BusDataAccesses().size();
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 7, values, sizes, 0), 0u);
    EXPECT_EQ(Kernel::BusDataAccesses().size(), before) << "count 7 touches nothing";
}

TEST_F(OsHardwareTest, BarSizingThroughHcPnp)
{
    Kernel::SetHcPnpPresent(true);
    // The second value has its top bit set to test the step from 32 to 64 bits: it must arrive as
    // 0x80000001, not with the upper half filled with ones.
    uint32_t values[2] = {0xFEB00000u, 0x80000001u};
    uint32_t sizes[2] = {};
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 2, values, sizes, 1), 1u);
    EXPECT_EQ(sizes[0], 0x1000u);
    EXPECT_EQ(sizes[1], 0x20u);
    auto request = Decode<OsHcPnpBarRequest>(Kernel::HcPnpRequests().back().input);
    EXPECT_EQ(request.values[1], 0x80000001u) << "widened, not sign-extended";
    EXPECT_TRUE(Kernel::BusDataAccesses().empty());
    // 40 bytes hold five results, short of the 48 a complete reply needs, so the sizing fails.
    Kernel::SetHcPnpAnswer(STATUS_SUCCESS, false, 40);
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 2, values, sizes, 1), 0u);
}

TEST_F(OsHardwareTest, MappingARegisterTranslatesItsValue)
{
    // The HAL's PCI bus translates without HcPnp; the low four bits go after translation.
    void* mapped = OsPciMapBar(kBus, kSlot, 2, 0x4000, 0, 0, 0, 0);
    ASSERT_NE(mapped, nullptr);
    auto translations = Kernel::HalTranslations();
    ASSERT_EQ(translations.size(), 1u);
    EXPECT_EQ(translations[0].interfaceType, PCIBus);
    EXPECT_EQ(translations[0].bus, kBus);
    EXPECT_EQ(translations[0].busAddress, 0xFC00000Cu) << "the value with its low bits";
    EXPECT_EQ(translations[0].addressSpace, 0u);
    auto mappings = Kernel::IoSpaceMappings();
    ASSERT_EQ(mappings.size(), 1u);
    // The order of translation and masking can be followed here: 0xFC00000C becomes 0x1FC00000C,
    // and dropping the low four bits gives 0x1FC000000.
    EXPECT_EQ(mappings[0].physical, 0xFC000000u + kHalOffset);
    EXPECT_EQ(mappings[0].size, 0x4000u);
    EXPECT_EQ(mappings[0].cacheType, MmNonCached);
    UnmapAll();

    Kernel::SetHcPnpPresent(true);
    ASSERT_NE(OsPciMapBar(kBus, kSlot, 2, 0x4000, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(Kernel::IoSpaceMappings()[0].physical, 0xFC000000u + kHcPnpOffset);
    EXPECT_EQ(Decode<OsHcPnpTranslateRequest>(Kernel::HcPnpRequests().back().input).length, 0x4000u);
    UnmapAll();

    // HcPnp now fails for the configuration and the translation alike. The HAL still supplies the
    // register, so its translation has to fail as well before the mapping is given up.
    Kernel::SetHcPnpAnswer(STATUS_UNSUCCESSFUL, false);
    Kernel::FailNthHalTranslation(1);
    EXPECT_EQ(OsPciMapBar(kBus, kSlot, 2, 0x4000, 0, 0, 0, 0), nullptr) << "both translations failing";
    EXPECT_EQ(OsPciMapBar(kBus, kSlot, 6, 0x4000, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(OsPciMapBar(kBus, kSlot, 0, 0x1000, 0x1234, 0, 0, 0), nullptr);
    EXPECT_TRUE(Kernel::IoSpaceMappings().empty());
}

TEST_F(OsHardwareTest, SizeAndMapSizesAllSixAndMapsTheChosenOne)
{
    uint32_t size = 0;
    void* mapped = OsPciSizeAndMapBar(kBus, kSlot, 0, &size, kVendor, kDevice, 0, 0);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(size, 0x1000u);
    auto accesses = Kernel::BusDataAccesses();
    // The four accesses are the header read, the write of ones, the read-back and the write of the
    // old values. All six registers go together, hence 24 bytes, even though only one is mapped.
    ASSERT_EQ(accesses.size(), 4u);
    EXPECT_EQ(accesses[0].offset, 0u);
    EXPECT_EQ(accesses[0].answer, 64u) << "the header's first 64 bytes";
    EXPECT_EQ(accesses[1].data, std::vector<uint8_t>(24, 0xFF));
    EXPECT_FALSE(accesses[1].interruptsEnabled);
    const std::vector<uint8_t> configuration = Configuration();
    // The restored bytes are those read from offsets 0x10 to 0x27 of the header, so the upper half
    // of a 64-bit register returns as well.
    EXPECT_EQ(accesses[3].data, std::vector<uint8_t>(configuration.begin() + 0x10, configuration.begin() + 0x28));
    for (uint32_t index = 0; index < 6; ++index)
        EXPECT_EQ(BarRegister(index), kBars[index]);
    EXPECT_EQ(Kernel::IoSpaceMappings()[0].physical, 0xFEB00000u + kHalOffset);
    EXPECT_EQ(Kernel::IoSpaceMappings()[0].size, 0x1000u);
    UnmapAll();

    struct Row
    {
        OsPciIds ids;
        bool maps;
    };
    // Unlike OsPciGetBar, a zero is a wildcard only when both ids of its pair are zero. A
    // subsystem vendor with subsystem 0 is compared as it stands and does not match.
    const Row rows[] = {
        {{0, 0, 0, 0}, true},
        {{kVendor, kDevice, kSubsystemVendor, kSubsystem}, true},
        {{kVendor, kDevice, kSubsystemVendor, 0}, false},  // a pair compares whole
        {{kVendor, kDevice, 0, kSubsystem}, false},
        {{kVendor, 0x1234, 0, 0}, false},
    };
    for (const Row& row : rows)
    {
        const OsPciIds& ids = row.ids;
        void* answer = OsPciSizeAndMapBar(kBus, kSlot, 0, &size, ids.vendorId, ids.deviceId, ids.subsystemVendorId,
                                          ids.subsystemId);
        EXPECT_EQ(answer != nullptr, row.maps) << ids.subsystemVendorId << " " << ids.subsystemId;
        UnmapAll();
    }

    // A vendor of 0xFFFF is what a PCI read returns where no device answers, so it counts as
    // absent even with no ids to match.
    Kernel::AddPciFunction(kBus, kSlot + 1, Configuration(0xFFFF), kBarSizes);
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot + 1, 0, &size, 0, 0, 0, 0), nullptr) << "vendor 0xFFFF";
    size_t before = Kernel::BusDataAccesses().size();
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot, 6, &size, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(Kernel::BusDataAccesses().size(), before) << "the index is checked before the device is touched";

    size = 0;
    Kernel::FailNthHalTranslation(1);
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot, 2, &size, 0, 0, 0, 0), nullptr);
    // The caller may therefore find a new size although no address was returned.
    EXPECT_EQ(size, 0x100000u) << "the size is written before the translation";
    // The first read is the header and the second is the read-back, so this failure comes while
    // the registers hold ones.
    Kernel::FailNthBusDataRead(2);
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot, 0, &size, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(BarRegister(0), kBars[0]) << "restored after a failed read-back";
    EXPECT_TRUE(Kernel::IoSpaceMappings().empty());
}

TEST_F(OsHardwareTest, IoSpaceCachedFromVersion51On)
{
    struct Row
    {
        ULONG major;
        ULONG minor;
        MEMORY_CACHING_TYPE cacheType;
    };
    // Version 5.1 is the first that maps cached; 5.0 lies just below the limit. 10.0 shows that
    // the major number is compared before the minor one.
    const Row rows[] = {
        {4, 0, MmNonCached}, {5, 0, MmNonCached}, {5, 1, MmCached}, {6, 0, MmCached}, {10, 0, MmCached}};
    for (const Row& row : rows)
    {
        Kernel::SetOsVersion(row.major, row.minor, 1000, 2, u"");
        void* mapped = OsMapIoSpaceCached(0xFEB01234ull, uint32_t{0x100});
        ASSERT_NE(mapped, nullptr);
        EXPECT_EQ(Kernel::IoSpaceMappings()[0].cacheType, row.cacheType) << row.major << "." << row.minor;
        // The address does not start on a page, and the returned pointer keeps its offset 0x234
        // within the page.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(mapped) & 0xFFF, 0x234u);
        OsUnmapIoSpace(mapped, 0x100);
    }
    // A size of 0 is refused in both the 32-bit and the 64-bit form.
    EXPECT_EQ(OsMapIoSpace(0xFEB00000ull, uint32_t{0}), nullptr);
    EXPECT_EQ(OsMapIoSpaceCached(0xFEB00000ull, uint64_t{0}), nullptr);
    void* large = OsMapIoSpace(0x100000000ull, uint64_t{0x180000000ull});
    EXPECT_EQ(Kernel::IoSpaceMappings()[0].size, 0x180000000ull);
    EXPECT_EQ(Kernel::IoSpaceMappings()[0].cacheType, MmNonCached);
    // The size exceeds 32 bits, so the kernel routine is called directly with all of it; the cast
    // in UnmapAll would cut it to 0x80000000.
    MmUnmapIoSpace(large, 0x180000000ull);
    OsUnmapIoSpace(nullptr, 0x100);
}

TEST_F(OsHardwareTest, ResourceReports)
{
    // These two objects only lend their addresses, which the report has to pass on unchanged.
    int driver = 0;
    int device = 0;
    OsDriverObject = reinterpret_cast<PDRIVER_OBJECT>(&driver);
    OsDeviceObject = reinterpret_cast<PDEVICE_OBJECT>(&device);
    CM_PARTIAL_RESOURCE_DESCRIPTOR isa[2] = {};
    isa[0].Type = CmResourceTypePort;
    isa[0].u.Port.Start.QuadPart = 0x3F8;
    isa[0].u.Port.Length = 8;
    isa[1].Type = CmResourceTypeInterrupt;
    isa[1].u.Interrupt.Level = 4;
    CM_PARTIAL_RESOURCE_DESCRIPTOR pci[1] = {};
    pci[0].Type = CmResourceTypeMemory;
    pci[0].u.Memory.Start.QuadPart = 0xFEB00000;
    pci[0].u.Memory.Length = 0x1000;
    auto partials = [](const CM_PARTIAL_RESOURCE_DESCRIPTOR* descriptors, size_t count) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(descriptors);
        // A partial descriptor takes 20 bytes: 4 for the type, share and flags and 16 for the
        // union.
        return std::vector<uint8_t>(bytes, bytes + 20 * count);
    };
    auto header = [](uint32_t interfaceType, uint32_t count) {
        // The 16 bytes before the descriptors are the interface type, the bus number, the version
        // with the revision, and the count. Bus and version are expected to be 0, so only the
        // first and last are filled in.
        std::vector<uint8_t> bytes(16, 0);
        std::memcpy(&bytes[0], &interfaceType, 4);
        std::memcpy(&bytes[12], &count, 4);
        return bytes;
    };
    auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> bytes;
        for (const auto& part : parts)
            bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    const std::vector<uint8_t> one = {1, 0, 0, 0};
    const std::vector<uint8_t> two = {2, 0, 0, 0};

    Kernel::SetResourceReportAnswer(STATUS_SUCCESS, 1);
    // 7 is neither of the answers 0 and 1, so it shows whether the call wrote the result at all.
    uint32_t conflict = 7;
    OsReportResourceUsage(isa, 2, nullptr, 0, &conflict);
    EXPECT_EQ(conflict, 1u) << "the conflict flag widened";
    OsReportResourceUsage(nullptr, 0, pci, 1, &conflict);
    Kernel::SetResourceReportAnswer(STATUS_SUCCESS, 0);
    OsReportResourceUsage(isa, 2, pci, 1, &conflict);
    EXPECT_EQ(conflict, 0u);
    auto reports = Kernel::ResourceReports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].deviceList, join({one, header(Isa, 2), partials(isa, 2)}));
    EXPECT_EQ(reports[1].deviceList, join({one, header(PCIBus, 1), partials(pci, 1)}));
    EXPECT_EQ(reports[2].deviceList,
              join({two, header(Isa, 2), partials(isa, 2), header(PCIBus, 1), partials(pci, 1)}));
    // 36 is the 4-byte list count and two headers of 16 bytes; the three descriptors add 60, for
    // 96 in all.
    EXPECT_EQ(reports[2].deviceList.size(), 36u + 3 * 20);
    EXPECT_EQ(reports[0].className, u"Halcyra Resources");
    EXPECT_EQ(reports[0].driver, OsDriverObject);
    EXPECT_EQ(reports[0].device, OsDeviceObject);
    EXPECT_FALSE(reports[0].hasDriverList);
    EXPECT_EQ(reports[0].overrideConflict, 0);
    EXPECT_EQ(reports[0].listPool, PagedPool);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u) << "the list is freed";

    conflict = 7;
    // The counts decide, not the pointers: both pointers are valid here and still nothing is
    // reported.
    OsReportResourceUsage(isa, 0, pci, 0, &conflict);
    EXPECT_EQ(conflict, 7u) << "nothing to report writes nothing";
    Kernel::FailNthPoolAllocation(1);
    OsReportResourceUsage(isa, 1, nullptr, 0, &conflict);
    // If the list cannot be allocated, the caller is told of a conflict, and the count below stays
    // at three because no report is made.
    EXPECT_EQ(conflict, 1u) << "no list";
    EXPECT_EQ(Kernel::ResourceReports().size(), 3u);
}

// Views go into a process only for a kernel-mode request naming it.
TEST_F(OsHardwareTest, ViewsOnlyIntoTheProcessAKernelRequestNames)
{
    int memory = 0;
    Kernel::SetPhysicalAddress(&memory, 0x12345678);
    OsPhysicalViewRecord physical{&memory, 0x2000};
    OsBusMemoryRecord bus{PCIBus, 0, 0xFEB01234u, 0, 0x100};
    HANDLE process = Kernel::OpenProcessHandle();

    struct Refusal
    {
        KPROCESSOR_MODE mode;
        HANDLE process;
    };
    // A user-mode caller, a missing handle and the current-process pseudo-handle are each turned
    // away. The view has to go into a process that the request names explicitly.
    const Refusal refusals[] = {{UserMode, process}, {KernelMode, nullptr}, {KernelMode, NtCurrentProcess()}};
    for (const Refusal& refusal : refusals)
    {
        Kernel::SetPreviousMode(refusal.mode);
        EXPECT_EQ(OsMapPhysicalView(refusal.process, &physical), nullptr);
        EXPECT_EQ(OsMapBusMemoryView(refusal.process, &bus, 1), nullptr);
        EXPECT_EQ(OsUnmapView(refusal.process, reinterpret_cast<void*>(0x40000000000ull)), STATUS_ACCESS_DENIED);
    }
    // The refusals come before any work: no section was opened and no view was mapped or unmapped.
    EXPECT_TRUE(Kernel::SectionOpens().empty());
    EXPECT_TRUE(Kernel::ViewLog().empty());

    Kernel::SetPreviousMode(KernelMode);
    void* view = OsMapPhysicalView(process, &physical);
    ASSERT_NE(view, nullptr);
    auto opens = Kernel::SectionOpens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, u"\\Device\\PhysicalMemory");
    EXPECT_EQ(opens[0].access, SECTION_ALL_ACCESS);
    EXPECT_EQ(opens[0].attributes, OBJ_CASE_INSENSITIVE);
    auto views = Kernel::LiveViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].process, process);
    EXPECT_EQ(views[0].offsetAsked, 0x12345678u);
    // Views begin on 64 KB boundaries, so the offset 0x12345678 is rounded down to 0x12340000. The
    // returned pointer makes up for the difference of 0x5678.
    EXPECT_EQ(views[0].offset, 0x12340000u);
    EXPECT_EQ(views[0].sizeAsked, 0x2000u);
    EXPECT_EQ(views[0].zeroBits, 4u);
    EXPECT_EQ(views[0].inherit, ViewUnmap);
    EXPECT_EQ(views[0].protection, PAGE_READWRITE);
    EXPECT_EQ(static_cast<uint8_t*>(view) - static_cast<uint8_t*>(views[0].base), 0x5678);
    EXPECT_EQ(Kernel::OpenObjectHandleCount(), 1u) << "the section handle is closed, the process's stays";
    EXPECT_EQ(Kernel::ObjectReferencesHeld(), 0u);
    EXPECT_EQ(OsUnmapView(process, view), STATUS_SUCCESS);
    EXPECT_TRUE(Kernel::LiveViews().empty());

    // A bus range: both ends translated, the view from the start's page, uncached.
    void* busView = OsMapBusMemoryView(process, &bus, 1);
    ASSERT_NE(busView, nullptr);
    views = Kernel::LiveViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].offsetAsked, 0xFEB01000u + kHalOffset);
    // The range 0xFEB01234 to 0xFEB01334 is mapped from the page 0xFEB01000, so the 0x234 bytes
    // before the start are added to the length 0x100.
    EXPECT_EQ(views[0].sizeAsked, 0x334u);
    // 0x204 is PAGE_READWRITE with PAGE_NOCACHE, since the range belongs to a device.
    EXPECT_EQ(views[0].protection, 0x204u);
    EXPECT_EQ(static_cast<uint8_t*>(busView) - static_cast<uint8_t*>(views[0].base),
              static_cast<ptrdiff_t>(0xFEB01234u + kHalOffset - views[0].offset))
        << "the view's base lies where the mapping rounded the offset down to";
    auto translations = Kernel::HalTranslations();
    ASSERT_EQ(translations.size(), 2u);
    // The end of the range is translated by a call of its own: 0xFEB01234 and 0x100 make
    // 0xFEB01334.
    EXPECT_EQ(translations[1].busAddress, 0xFEB01334u);
    EXPECT_EQ(OsUnmapView(process, busView), STATUS_SUCCESS);

    EXPECT_EQ(OsMapBusMemoryView(process, &bus, 0), nullptr);
    OsBusMemoryRecord empty{PCIBus, 0, 0xFEB01234u, 0, 0};
    EXPECT_EQ(OsMapBusMemoryView(process, &empty, 1), nullptr) << "start and end must differ";
    OsBusMemoryRecord io{Isa, 0, 0x3F8, 1, 8};
    EXPECT_EQ(OsMapBusMemoryView(process, &io, 1), nullptr) << "I/O space";
    // The second translation is that of the range's end, so this covers a start that translates
    // and an end that does not.
    Kernel::FailNthHalTranslation(2);
    EXPECT_EQ(OsMapBusMemoryView(process, &bus, 1), nullptr);
    Kernel::FailNthViewMapping(1);
    EXPECT_EQ(OsMapPhysicalView(process, &physical), nullptr);
    Kernel::FailNthSectionOpen(1);
    EXPECT_EQ(OsMapPhysicalView(process, &physical), nullptr);
    EXPECT_TRUE(Kernel::LiveViews().empty());
    // The failures in the middle of the work must also give back the references they had taken.
    EXPECT_EQ(Kernel::ObjectReferencesHeld(), 0u);
    ZwClose(process);
}

TEST_F(OsHardwareTest, NothingAboveThePassiveLevel)
{
    Kernel::SetHcPnpPresent(true);
    HANDLE process = Kernel::OpenProcessHandle();
    int memory = 0;
    OsPhysicalViewRecord physical{&memory, 0x1000};
    OsBusMemoryRecord busRecord{PCIBus, 0, 0xFEB00000u, 0, 0x100};
    CM_PARTIAL_RESOURCE_DESCRIPTOR descriptor{};
    uint32_t bus = kBus;
    uint32_t slot = kSlot;
    uint8_t buffer[256];
    uint64_t values[6] = {};
    uint64_t results[6] = {};
    uint32_t sizes[6] = {};
    uint32_t values32[6] = {};
    uint32_t space = 0;
    uint64_t translated = 0;
    uint32_t size = 0;
    uint32_t conflict = 7;
    PHYSICAL_ADDRESS address{};
    PHYSICAL_ADDRESS out{};

    // The calls up to the return to the passive level must fail by themselves. The arguments are
    // otherwise usable, so the raised level is the reason for the refusal.
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    EXPECT_EQ(OsPnpReadPciConfig(4, &bus, &slot, buffer, 256, 0, nullptr), 0u);
    EXPECT_EQ(OsPnpGetBarInfo(kBus, 3, 1, 1, values, results), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(OsPnpTranslateBusAddress(kBus, 3, 1, 1, 0, &space, &translated), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(OsPciReadConfig(4, kBus, kSlot, buffer, 256), 0u);
    EXPECT_EQ(OsPciReadConfigEx(4, &bus, &slot, buffer, 256, nullptr), 0u);
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 1, values32, sizes, 0), 0u);
    EXPECT_EQ(OsPciGetBarSizes(kBus, kSlot, 1, values32, sizes, 1), 0u);
    EXPECT_EQ(OsPciGetBar(kBus, kSlot, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(OsPciGetIoBase(kBus, kSlot, 1, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(OsPciGetInterruptLine(kBus, kSlot, 0, 0, 0, 0), 0u);
    EXPECT_EQ(OsPciMapBar(kBus, kSlot, 0, 0x1000, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(OsPciSizeAndMapBar(kBus, kSlot, 0, &size, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(OsMapIoSpace(0x1000ull, uint32_t{0x1000}), nullptr);
    EXPECT_EQ(OsMapIoSpaceCached(0x1000ull, uint32_t{0x1000}), nullptr);
    EXPECT_EQ(OsMapPhysicalView(process, &physical), nullptr);
    EXPECT_EQ(OsMapBusMemoryView(process, &busRecord, 1), nullptr);
    EXPECT_EQ(OsUnmapView(process, &memory), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(OsGetPhysicalAddress(&memory).QuadPart, 0);
    EXPECT_EQ(OsGetPhysicalMemoryRanges(), nullptr);
    EXPECT_EQ(OsHalGetBusData(4, kBus, kSlot, buffer, 4), 0u);
    EXPECT_EQ(OsHalSetBusData(4, kBus, kSlot, buffer, 4), 0u);
    EXPECT_EQ(OsHalTranslateBusAddress(PCIBus, 0, address, &space, &out), 0);
    OsReportResourceUsage(&descriptor, 1, nullptr, 0, &conflict);
    // The report routine has no return value; the unchanged 7 is the sign that it did nothing.
    EXPECT_EQ(conflict, 7u);
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);

    // The empty logs show that the calls gave up before reaching the kernel services, not that
    // those services refused them.
    EXPECT_TRUE(Kernel::DeviceLookups().empty());
    EXPECT_TRUE(Kernel::BusDataAccesses().empty());
    EXPECT_TRUE(Kernel::HalTranslations().empty());
    EXPECT_TRUE(Kernel::IoSpaceMappings().empty());
    EXPECT_TRUE(Kernel::SectionOpens().empty());
    EXPECT_TRUE(Kernel::ResourceReports().empty());
    ZwClose(process);
}

TEST_F(OsHardwareTest, PassThroughs)
{
    uint8_t buffer[4];
    EXPECT_EQ(OsHalGetBusData(4, kBus, kSlot, buffer, 4), 4u);
    EXPECT_EQ(ReadAt<uint16_t>(buffer), kVendor);
    uint32_t value = 0x12345678;
    EXPECT_EQ(OsHalSetBusData(4, kBus, kSlot, &value, 4), 4u);
    PHYSICAL_ADDRESS busAddress;
    busAddress.QuadPart = 0x1000;
    PHYSICAL_ADDRESS translated{};
    uint32_t space = 0;
    EXPECT_EQ(OsHalTranslateBusAddress(PCIBus, 1, busAddress, &space, &translated), 1);
    EXPECT_EQ(static_cast<uint64_t>(translated.QuadPart), 0x1000 + kHalOffset);
    PHYSICAL_MEMORY_RANGE range{};
    range.BaseAddress.QuadPart = 0x1000;
    range.NumberOfBytes.QuadPart = 0x9F000;
    Kernel::SetPhysicalMemoryRanges({range});
    PHYSICAL_MEMORY_RANGE* ranges = OsGetPhysicalMemoryRanges();
    ASSERT_NE(ranges, nullptr);
    EXPECT_EQ(ranges[0].NumberOfBytes.QuadPart, 0x9F000);
    // The array has no count: an entry with 0 bytes ends it, here right after the one range that
    // was set.
    EXPECT_EQ(ranges[1].NumberOfBytes.QuadPart, 0);
    // The array comes from the pool and belongs to the caller, who must free it.
    ExFreePool(ranges);
    int memory = 0;
    Kernel::SetPhysicalAddress(&memory, 0xABC000);
    EXPECT_EQ(OsGetPhysicalAddress(&memory).QuadPart, 0xABC000);
}

}  // namespace
