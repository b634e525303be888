// ACPI serial-port devices: the walk over the COM-port interface links, the device record, the
// name blocks and physical device objects found on the way, and the memory resources.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "HcRtAllocator.h"
#include "KernelTestSupport.h"
#include "OsAcpi.h"
#include "OsMem.h"

namespace Kernel = HcPlatform::Kernel;
using KernelTest::ReadAt;

namespace
{
// Exercises the ACPI serial-port functions against a simulated plug-and-play kernel. The fixture
// adds four devices, each with a link, an object name, hardware ids and a resource list in raw
// kernel layout; its tests call the functions and compare the answers, the debug output and the
// requests the kernel recorded. The order in which devices are added decides the index each is
// found at. Faults are armed just before the call they should hit. Teardown expects no references,
// requests or pool blocks to remain, so a test must release whatever it is given.
const std::u16string kClassText = u"{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
const std::u16string kSerialMap = u"\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Builds the kernel's multi-string form as raw bytes: each text ends in a zero unit and one more
// zero ends the list. The two ids of the first device take 13 + 9 + 1 = 23 units, so 46 bytes; an
// empty list is a single zero unit of 2 bytes.
std::vector<uint8_t> MultiString(const std::vector<std::u16string>& texts)
{
    std::u16string joined;
    for (const std::u16string& text : texts)
    {
        joined += text;
        joined.push_back(0);
    }
    joined.push_back(0);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(joined.data());
    return std::vector<uint8_t>(bytes, bytes + joined.size() * 2);
}

// One full descriptor with these partial descriptors.
std::vector<uint8_t> Resources(const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& partials)
{
    // The 20 bytes in front are the list count at 0, the interface type, bus number, version and
    // revision, and the partial count at 16. Three partials of 20 bytes each make 80 bytes. The
    // fields between the two counts stay zero.
    std::vector<uint8_t> bytes(20 + 20 * partials.size(), 0);
    uint32_t one = 1;
    uint32_t count = static_cast<uint32_t>(partials.size());
    std::memcpy(&bytes[0], &one, 4);
    std::memcpy(&bytes[16], &count, 4);
    // With no partials the vector holds just 20 bytes, so even naming bytes[20] would reach past
    // its end.
    if (!partials.empty())
        std::memcpy(&bytes[20], partials.data(), 20 * partials.size());
    return bytes;
}

// Ports are filled through the Memory member as well: in this union a port has the same start and
// length layout as a memory range, and Type tells them apart.
CM_PARTIAL_RESOURCE_DESCRIPTOR Range(UCHAR type, uint64_t start, ULONG length)
{
    CM_PARTIAL_RESOURCE_DESCRIPTOR descriptor{};
    descriptor.Type = type;
    descriptor.u.Memory.Start.QuadPart = static_cast<int64_t>(start);
    descriptor.u.Memory.Length = length;
    return descriptor;
}

// Each device gets the same three resources, with a port placed between two memory ranges. Memory
// index 1 is therefore the third descriptor, which shows whether a lookup counts memory ranges or
// plain positions.
Kernel::PnpDevice Serial(const std::u16string& link, const std::u16string& objectName,
                         const std::vector<std::u16string>& hardwareIds)
{
    return Kernel::PnpDevice{
        objectName,
        link,
        OS_COMPORT_INTERFACE_CLASS,
        true,
        MultiString(hardwareIds),
        Resources({Range(CmResourceTypeMemory, 0xFED00000, 0x1000), Range(CmResourceTypePort, 0x3F8, 8),
                   Range(CmResourceTypeMemory, 0xFED01000, 0x400)})};
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Holds three ACPI devices and one PCI device. The enumeration indices used in the tests are 0, 1
// and 2 for Serial0, Serial2 and UART3, because the PCI device takes no index.
class OsAcpiTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The id marked with '*' is deliberately second here, so a lookup that simply took the
        // first string would give a different hardware id.
        first = Kernel::AddPnpDevice(Serial(u"\\??\\ACPI#PNP0501#1#" + kClassText, u"\\Device\\Serial0",
                                            {u"ACPI\\PNP0501", u"*PNP0501"}));
        // Its hardware id would match a PNP0501 filter, so only the link's PCI prefix can keep
        // this device out of the results.
        Kernel::AddPnpDevice(Serial(u"\\??\\PCI#VEN_8086&DEV_9D3D#3&11583659&0&B3#" + kClassText, u"\\Device\\Serial1",
                                    {u"*PNP0501"}));
        Kernel::AddPnpDevice(Serial(u"\\??\\ACPI#PNP0501#2#" + kClassText, u"\\Device\\Serial2", {u"ACPI\\PNP0501"}));
        Kernel::AddPnpDevice(Serial(u"\\??\\ACPI#QCOM2425#0#" + kClassText, u"\\Device\\UART3", {u"*QCOM2425"}));
        // Only Serial0 has an entry in the map; the other devices must fall back to their object
        // names.
        Kernel::SetRegistryString(kSerialMap, u"\\Device\\Serial0", u"COM1");
        // Drops whatever the setup logged, so a test reads only text from its own calls.
        Kernel::ClearDebugOutput();
    }

    // Runs after each test of the fixture, including those that inject failures, so a leak on an
    // error path shows up here even when the test checks nothing but the answer.
    void TearDown() override
    {
        EXPECT_EQ(Kernel::ObjectReferencesHeld(), 0u) << "every reference taken is dropped";
        EXPECT_EQ(Kernel::LiveRequestCount(), 0u);
        EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u);
    }

    // The record of the device at the index: its texts, or the answer when none.
    struct Found
    {
        uint32_t answer;
        std::string path;
        std::string name;
        std::string hardwareId;
    };
    // Unpacks the three texts, which follow a 16-byte head one after another, each with its own
    // terminator. For Serial0 the path has 14 characters and starts at 16, the name starts at 16 +
    // 14 + 1 = 31, and the hardware id at 16 + 14 + 4 + 2 = 36. On any answer but OS_ACPI_FOUND
    // the texts stay empty and the record is not read.
    static Found Enumerate(uint32_t index, const char* filter)
    {
        uint8_t record[256];
        uint32_t needed = 0;
        Found found{OsAcpiEnumDevice(index, filter, record, sizeof record, &needed), "", "", ""};
        if (found.answer == OS_ACPI_FOUND)
        {
            const char* text = reinterpret_cast<const char*>(record + 16);
            found.path = text;
            found.name = text + found.path.size() + 1;
            found.hardwareId = text + found.path.size() + found.name.size() + 2;
        }
        return found;
    }

    // The device object behind Serial0, kept so that the physical-device test can ask the kernel
    // for the expected answer.
    PDEVICE_OBJECT first = nullptr;
};

TEST_F(OsAcpiTest, TheRecordOfAFoundDevice)
{
    uint8_t record[64];
    // The fill makes untouched bytes visible: a refused call must leave byte 0 alone, and a
    // successful one must not write past the record.
    std::memset(record, 0xA5, sizeof record);
    uint32_t needed = 0;
    const std::string path = "ACPI/PNP0501/1";
    // The path's 14 characters, 4 for COM1, 7 for PNP0501, and 19 for the 16-byte head plus three
    // terminators: 44 bytes in all. A buffer of 43 must be refused and one of 44 accepted.
    const uint32_t size = static_cast<uint32_t>(path.size() + 4 + 7 + 19);
    EXPECT_EQ(OsAcpiEnumDevice(0, nullptr, record, size - 1, &needed), OS_ACPI_RECORD_TOO_SMALL);
    EXPECT_EQ(needed, size) << "the size needed is written before the fit test";
    EXPECT_EQ(record[0], 0xA5);

    needed = 0;
    EXPECT_EQ(OsAcpiEnumDevice(0, nullptr, record, size, &needed), OS_ACPI_FOUND);
    EXPECT_EQ(needed, size);
    // The lengths in the head leave out the terminators: 14 for the path and 4 for the name.
    EXPECT_EQ(ReadAt<uint32_t>(record), path.size());
    EXPECT_EQ(ReadAt<uint32_t>(record + 4), 4u);
    EXPECT_EQ(ReadAt<uint32_t>(record + 8), 0xA5A5A5A5u) << "the word at byte 8 stays";
    EXPECT_EQ(ReadAt<uint32_t>(record + 12), 0u);
    // Compared by explicit length, 44 - 16 = 28 bytes, because the terminators inside the text
    // would otherwise end the comparison after the path.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 16), size - 16),
              std::string("ACPI/PNP0501/1\0COM1\0PNP0501\0", size - 16));
    EXPECT_EQ(record[size], 0xA5);
    std::string output = Kernel::DebugOutput();
    EXPECT_TRUE(Contains(output, "OsAcpiEnumDevice mapped device name = COM1\n")) << output;
    EXPECT_TRUE(Contains(output, "pDevName=COM1 instPath=ACPI/PNP0501/1 hwId=PNP0501\n")) << output;
    EXPECT_TRUE(Contains(output, "OsAcpiGetDeviceName - ObDevcie Name \\Device\\Serial0\n")) << output;

    // Looks at how the list of links was asked for: by the COM-port class, for no particular
    // device, and with inactive interfaces included, so a port is found even when its interface is
    // not enabled.
    auto queries = Kernel::InterfaceQueries();
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(std::memcmp(&queries[0].interfaceClass, &OS_COMPORT_INTERFACE_CLASS, sizeof(GUID)), 0);
    EXPECT_EQ(queries[0].physicalDevice, nullptr);
    EXPECT_EQ(queries[0].flags, DEVICE_INTERFACE_INCLUDE_NONACTIVE);
}

// Covers which devices take an index, how the name and hardware id are chosen, and how a filter
// narrows the walk. An index counts only devices that pass the filter, so QCOM2425 is found at
// index 0 when filtered for and at index 2 otherwise.
TEST_F(OsAcpiTest, FiltersIndicesAndNames)
{
    Found found = Enumerate(1, nullptr);
    EXPECT_EQ(found.path, "ACPI/PNP0501/2") << "the PCI link is passed over";
    EXPECT_EQ(found.hardwareId, "ACPI\\PNP0501") << "no '*': the first string";
    EXPECT_EQ(found.name, "\\Device\\Serial2") << "not in the serial-port map: the object name";
    EXPECT_TRUE(Contains(Kernel::DebugOutput(), "OsAcpiEnumDevice device name = \\Device\\Serial2\n"));
    EXPECT_EQ(Enumerate(2, nullptr).hardwareId, "QCOM2425");
    EXPECT_EQ(Enumerate(3, nullptr).answer, OS_ACPI_NONE);

    struct Row
    {
        const char* filter;
        std::vector<std::string> paths;
    };
    // The null, empty, "0" and "0X" filters let every ACPI device through. Other filters are
    // compared whole and by case with the id the record would carry: "PNP0501" finds the first
    // device but not the second, whose id is "ACPI\PNP0501", and the lower-case form finds none.
    const Row rows[] = {
        {nullptr, {"ACPI/PNP0501/1", "ACPI/PNP0501/2", "ACPI/QCOM2425/0"}},
        {"", {"ACPI/PNP0501/1", "ACPI/PNP0501/2", "ACPI/QCOM2425/0"}},
        {"0", {"ACPI/PNP0501/1", "ACPI/PNP0501/2", "ACPI/QCOM2425/0"}},
        {"0X", {"ACPI/PNP0501/1", "ACPI/PNP0501/2", "ACPI/QCOM2425/0"}},
        {"PNP0501", {"ACPI/PNP0501/1"}},
        {"pnp0501", {}},
        {"QCOM2425", {"ACPI/QCOM2425/0"}},
    };
    for (const Row& row : rows)
    {
        std::vector<std::string> paths;
        // One try more than there are ACPI devices, so each walk must end with OS_ACPI_NONE and
        // not merely with the loop's limit.
        for (uint32_t index = 0; index < 4; ++index)
        {
            Found at = Enumerate(index, row.filter);
            if (at.answer != OS_ACPI_FOUND)
            {
                EXPECT_EQ(at.answer, OS_ACPI_NONE);
                break;
            }
            paths.push_back(at.path);
        }
        EXPECT_EQ(paths, row.paths) << (row.filter != nullptr ? row.filter : "(null)");
    }
    // A device the filter turns down is logged with the filter first and the device's own id after
    // the slash.
    EXPECT_TRUE(Contains(Kernel::DebugOutput(), "incorrect hwId:PNP0501/ACPI\\PNP0501\n"));
}

TEST_F(OsAcpiTest, AnswerCodes)
{
    uint32_t needed = 0;
    uint8_t record[128];
    // A null record is refused only when a length comes with it; with length 0 the same null
    // pointer is a valid way to ask for the size.
    EXPECT_EQ(OsAcpiEnumDevice(0, nullptr, nullptr, 4, &needed), OS_ACPI_BAD_ARGUMENTS);
    EXPECT_EQ(OsAcpiEnumDevice(0, nullptr, record, sizeof record, nullptr), OS_ACPI_BAD_ARGUMENTS);
    EXPECT_EQ(OsAcpiEnumDevice(0, nullptr, nullptr, 0, &needed), OS_ACPI_RECORD_TOO_SMALL) << "a probe of the size";
    Kernel::FailDeviceInterfaces(STATUS_UNSUCCESSFUL);
    EXPECT_EQ(OsAcpiEnumDevice(0, nullptr, record, sizeof record, &needed), OS_ACPI_NO_INTERFACES);
    Kernel::FailDeviceInterfaces(STATUS_SUCCESS);
    // Above passive level the answer is the same as when the interface list cannot be read, so a
    // caller cannot tell the two cases apart by the code.
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    EXPECT_EQ(OsAcpiEnumDevice(0, nullptr, record, sizeof record, &needed), OS_ACPI_NO_INTERFACES);
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);

    // A link that does not convert.
    std::u16string broken = u"\\??\\ACPI#PNP0501#";
    // A lone high surrogate: the '#' that follows is no low surrogate, so the link is not valid
    // UTF-16 and cannot be converted.
    broken.push_back(0xD800);
    Kernel::AddPnpDevice(Serial(broken + u"#" + kClassText, u"\\Device\\Serial9", {u"*PNP0501"}));
    // The broken link comes after three good ones, so index 3 is the first that makes the walk
    // convert it. The failure gets a code of its own rather than counting as the end of the list.
    EXPECT_EQ(OsAcpiEnumDevice(3, nullptr, record, sizeof record, &needed), OS_ACPI_CONVERSION_FAILED);
}

TEST_F(OsAcpiTest, AnEmptyListHasNoDevice)
{
    // Removes the four devices the fixture added.
    Kernel::Reset();
    uint32_t needed = 0;
    uint8_t record[16];
    EXPECT_EQ(OsAcpiEnumDevice(0, nullptr, record, sizeof record, &needed), OS_ACPI_NONE);
}

// A device that lacks something the record needs takes no index and does not stop the walk. The
// good device behind the orphan is therefore found at index 0, and when it fails too the answer is
// OS_ACPI_NONE, not an error code.
TEST_F(OsAcpiTest, DevicesThatCannotBeDescribedArePassedOver)
{
    // Without a physical device object, a failing hardware-id read, a failing name lookup.
    Kernel::PnpDevice orphan = Serial(u"\\??\\ACPI#PNP0501#0#" + kClassText, u"\\Device\\Serial8", {u"*PNP0501"});
    // The interface link and the object name are still there; only the physical device object is
    // missing.
    orphan.hasPdo = false;
    Kernel::Reset();
    Kernel::AddPnpDevice(orphan);
    Kernel::AddPnpDevice(Serial(u"\\??\\ACPI#PNP0501#1#" + kClassText, u"\\Device\\Serial0", {u"*PNP0501"}));
    EXPECT_EQ(Enumerate(0, nullptr).path, "ACPI/PNP0501/1");
    Kernel::ClearDebugOutput();
    Kernel::FailNthPropertyRead(1, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Enumerate(0, nullptr).answer, OS_ACPI_NONE);
    // The failed read is logged under OsAcpiGetPhyiscalAddress even though the call made here is
    // OsAcpiEnumDevice, so this text does not tell which of the two ran.
    EXPECT_TRUE(Contains(Kernel::DebugOutput(), "OsAcpiGetPhyiscalAddress(\\??\\ACPI#PNP0501#1#"));
    EXPECT_TRUE(Contains(Kernel::DebugOutput(), "):Failed to get translated resources status=0xc0000023 cnt=0\n"));
    // The orphan's name and device lookups come first.
    Kernel::FailNthDeviceLookup(3, STATUS_OBJECT_NAME_NOT_FOUND);
    // Lookup 3 is the first one made for the good device, so its failure leaves neither device to
    // report.
    EXPECT_EQ(Enumerate(0, nullptr).answer, OS_ACPI_NONE);
}

// The name comes back in an allocated block that the caller frees with HcMemFree. On failure the
// pointer is set to null, and a success status alone does not promise a name, as the raised-level
// case at the end shows.
TEST_F(OsAcpiTest, DeviceNames)
{
    UNICODE_STRING link;
    std::u16string text = u"\\??\\ACPI#PNP0501#1#" + kClassText;
    RtlInitUnicodeString(&link, text.c_str());
    OBJECT_NAME_INFORMATION* name = nullptr;
    ASSERT_EQ(OsAcpiGetDeviceName(&link, &name), STATUS_SUCCESS);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name->Name.Buffer, name->Name.Length / 2), u"\\Device\\Serial0");
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 1u) << "the own pool while unbound";
    HcMemFree(name);

    {
        HcPlatform::CRtAllocator runtime;
        HcPlatform::CBindRuntimeAllocator binding(runtime);
        ASSERT_EQ(OsAcpiGetDeviceName(&link, &name), STATUS_SUCCESS);
        EXPECT_TRUE(runtime.Served(name)) << "the runtime allocator while bound";
        // Freed inside the scope, while the allocator that served the block is still bound.
        HcMemFree(name);
    }

    struct Row
    {
        std::function<void()> fail;
        NTSTATUS status;
        std::string text;
    };
    // The name is queried twice, and each query has its own message, so failing the first or the
    // second shows which step was reached. A failed allocation logs nothing.
    const Row rows[] = {
        {[] { Kernel::FailNthDeviceLookup(1, STATUS_OBJECT_NAME_NOT_FOUND); }, STATUS_OBJECT_NAME_NOT_FOUND,
         "OsAcpiGetDeviceName(\\??\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}): Failed to get device "
         "object ptr status=0xc0000034\n"},
        {[] { Kernel::FailNthNameQuery(1, STATUS_ACCESS_DENIED); }, STATUS_ACCESS_DENIED,
         "OsAcpiGetDeviceName- ObQueryNameString status = 0xc0000022\n"},
        {[] { Kernel::FailNthNameQuery(2, STATUS_ACCESS_DENIED); }, STATUS_ACCESS_DENIED,
         "OsAcpiGetDeviceName - ObQueryNameString 2 status = 0xc0000022\n"},
        {[] { Kernel::FailNthPoolAllocation(1); }, STATUS_NO_MEMORY, ""},
    };
    for (const Row& row : rows)
    {
        Kernel::ClearDebugOutput();
        row.fail();
        // Starts from a non-null pointer, so the null seen after the call must have been written
        // by the function.
        name = reinterpret_cast<OBJECT_NAME_INFORMATION*>(&link);
        EXPECT_EQ(OsAcpiGetDeviceName(&link, &name), row.status);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(Kernel::DebugOutput(), row.text);
        EXPECT_EQ(Kernel::ObjectReferencesHeld(), 0u) << "the file object is released on every path";
    }

    // A device without a name.
    std::u16string unnamedText = u"\\??\\ACPI#PNP0501#7#" + kClassText;
    Kernel::AddPnpDevice(Serial(unnamedText, u"", {u"*PNP0501"}));
    UNICODE_STRING unnamed;
    RtlInitUnicodeString(&unnamed, unnamedText.c_str());
    // An object with an empty name is reported with the same status as a failed allocation.
    EXPECT_EQ(OsAcpiGetDeviceName(&unnamed, &name), STATUS_NO_MEMORY);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(OsAcpiGetDeviceName(&link, nullptr), STATUS_INVALID_PARAMETER);
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    // Taken before the call, so that equal counts afterwards prove no device lookup was tried at
    // the raised level.
    size_t lookups = Kernel::DeviceLookups().size();
    EXPECT_EQ(OsAcpiGetDeviceName(&link, &name), STATUS_SUCCESS);
    EXPECT_EQ(name, nullptr) << "no name at a raised level";
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
    EXPECT_EQ(Kernel::DeviceLookups().size(), lookups);
}

// Asks for the target device relation and hands back the device object with one reference, which
// the caller must drop. Each failure gives null, logs its own line and leaves no reference,
// request or pool block behind.
TEST_F(OsAcpiTest, ThePhysicalDeviceObjectOfTheTargetRelation)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Serial0");
    // The relations request may be answered within the call or only after it has returned as
    // pending. Both ways must give the same object and the same single reference.
    for (Kernel::RelationsAnswer answer : {Kernel::RelationsAnswer::AtOnce, Kernel::RelationsAnswer::Later})
    {
        Kernel::SetRelationsAnswer(answer);
        PDEVICE_OBJECT pdo = OsAcpiGetPdo(&name);
        EXPECT_EQ(pdo, Kernel::PhysicalDevice(first));
        EXPECT_EQ(Kernel::ObjectReferencesHeld(), 1u) << "the answer holds one reference";
        EXPECT_EQ(Kernel::ObjectReferences(pdo), 1u);
        ObDereferenceObject(pdo);
    }
    auto requests = Kernel::PnpRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].major, IRP_MJ_PNP);
    EXPECT_EQ(requests[0].minor, IRP_MN_QUERY_DEVICE_RELATIONS);
    EXPECT_EQ(requests[0].relationType, static_cast<ULONG>(TargetDeviceRelation));
    // Plug-and-play requests start out as not supported, so one that no driver handles comes back
    // as a failure instead of a false success.
    EXPECT_EQ(requests[0].presetStatus, STATUS_NOT_SUPPORTED);
    // The request enters at the top of the device stack and needs one stack location for each
    // driver below, so the depth of the named device itself could be too small.
    EXPECT_EQ(requests[0].stackCount, Kernel::AttachedDevice(first)->StackSize) << "the top device's depth";
    EXPECT_TRUE(requests[0].completionRoutine);

    struct Row
    {
        std::function<void()> prepare;
        std::string text;
    };
    const Row rows[] = {
        {[] { Kernel::SetRelationsAnswer(Kernel::RelationsAnswer::Failing, STATUS_UNSUCCESSFUL); },
         "OsAcpiGetPdo(\\Device\\Serial0):QueryDeviceRelations failed (0xc0000001)\n"},
        {[] { Kernel::SetRelationsAnswer(Kernel::RelationsAnswer::Empty); },
         "OsAcpiGetPdo(\\Device\\Serial0):QueryDeviceRelations no devices returned\n"},
        {[] { Kernel::FailNthRequestAllocation(1); }, "OsAcpiGetPdo(\\Device\\Serial0): IoAllocateIrp failed\n"},
        {[] { Kernel::FailNthDeviceLookup(1, STATUS_OBJECT_NAME_NOT_FOUND); },
         "OsAcpiGetPdo(\\Device\\Serial0): Failed to get device object ptr status=0xc0000034\n"},
    };
    for (const Row& row : rows)
    {
        // Goes back to the normal answer first; otherwise the Failing or Empty setting of an
        // earlier row would still apply to the rows that inject a different fault.
        Kernel::SetRelationsAnswer(Kernel::RelationsAnswer::AtOnce);
        Kernel::ClearDebugOutput();
        row.prepare();
        EXPECT_EQ(OsAcpiGetPdo(&name), nullptr);
        EXPECT_EQ(Kernel::DebugOutput(), row.text);
        EXPECT_EQ(Kernel::ObjectReferencesHeld(), 0u);
        EXPECT_EQ(Kernel::LiveRequestCount(), 0u);
        EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u) << "an empty relations block is freed too";
    }
}

// The event matters only to a caller that waits, and it waits only when the request was pending.
// Both cases return STATUS_MORE_PROCESSING_REQUIRED, which stops the I/O manager's completion and
// leaves the request to the caller, who still has to free it.
TEST(OsAcpiCompletion, SignalsOnlyARequestThatWasPending)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, 0);
    IRP irp{};
    irp.PendingReturned = 0;
    EXPECT_EQ(OsAcpiRequestCompletion(nullptr, &irp, &event), STATUS_MORE_PROCESSING_REQUIRED);
    EXPECT_FALSE(Kernel::IsEventSignalled(&event));
    irp.PendingReturned = 1;
    EXPECT_EQ(OsAcpiRequestCompletion(nullptr, &irp, &event), STATUS_MORE_PROCESSING_REQUIRED);
    EXPECT_TRUE(Kernel::IsEventSignalled(&event));
}

// Finds the n-th memory range of the device with a given path, then maps and unmaps it. The index
// counts memory descriptors only, so the three resources of a device give indices 0 and 1, and
// index 2 fails.
TEST_F(OsAcpiTest, MemoryResources)
{
    uint64_t start = 0;
    uint32_t length = 0;
    EXPECT_TRUE(OsAcpiGetPhyiscalAddress("ACPI/PNP0501/1", 0, &start, &length));
    EXPECT_EQ(start, 0xFED00000u);
    EXPECT_EQ(length, 0x1000u);
    EXPECT_TRUE(OsAcpiGetPhyiscalAddress("ACPI/PNP0501/1", 1, &start, &length)) << "the port is not counted";
    EXPECT_EQ(start, 0xFED01000u);
    EXPECT_EQ(length, 0x400u);
    EXPECT_FALSE(OsAcpiGetPhyiscalAddress("ACPI/PNP0501/1", 2, &start, &length));
    // The log prints the address in hexadecimal and the length in decimal: 0x400 appears as 1024.
    EXPECT_TRUE(Contains(Kernel::DebugOutput(), "): fed01000 length=1024\n"));
    EXPECT_FALSE(OsAcpiGetPhyiscalAddress("ACPI/PNP0501", 0, &start, &length)) << "paths compare whole";
    EXPECT_FALSE(OsAcpiGetPhyiscalAddress("ACPI/PNP0501/1", 0, nullptr, &length));
    auto reads = Kernel::PropertyReads();
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().property, DevicePropertyBootConfigurationTranslated);
    // The read uses a buffer of 400 bytes, which has room for the 20-byte head and (400 - 20) / 20
    // = 19 descriptors.
    EXPECT_EQ(reads.back().length, 400u);

    Kernel::ClearDebugOutput();
    Kernel::FailNthPropertyRead(1, STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(OsAcpiGetPhyiscalAddress("ACPI/PNP0501/1", 0, &start, &length));
    EXPECT_TRUE(Contains(Kernel::DebugOutput(), "):Failed to get translated resources status=0xc0000001 cnt=0\n"));

    uint32_t mappedBytes = 0;
    uint64_t mappedLength = 0;
    // Index 1 is the range at 0xFED01000 with length 0x400. The size is handed out twice, as a
    // 32-bit and as a 64-bit value, and the 32-bit one is what the unmap call takes.
    void* mapped = OsAcpiMapDevice("ACPI/PNP0501/1", 1, &mappedBytes, &mappedLength);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mappedBytes, 0x400u);
    EXPECT_EQ(mappedLength, 0x400u);
    auto mappings = Kernel::IoSpaceMappings();
    ASSERT_EQ(mappings.size(), 1u);
    EXPECT_EQ(mappings[0].physical, 0xFED01000u);
    // Device registers must be mapped uncached, or reads and writes could be served from the cache
    // and not reach the device.
    EXPECT_EQ(mappings[0].cacheType, MmNonCached);
    OsAcpiUnmapDevice(mapped, mappedBytes);
    // Unmapping null is accepted and does nothing that the mapping list would show.
    OsAcpiUnmapDevice(nullptr, 0);
    EXPECT_TRUE(Kernel::IoSpaceMappings().empty());
    EXPECT_EQ(OsAcpiMapDevice("ACPI/PNP0501/1", 2, &mappedBytes, &mappedLength), nullptr);
    EXPECT_EQ(OsAcpiMapDevice("ACPI/PNP0501/1", 0, nullptr, &mappedLength), nullptr);

    // A descriptor of no length maps nothing.
    Kernel::Reset();
    Kernel::PnpDevice empty = Serial(u"\\??\\ACPI#PNP0501#1#" + kClassText, u"\\Device\\Serial0", {u"*PNP0501"});
    empty.resources = Resources({Range(CmResourceTypeMemory, 0xFED00000, 0)});
    Kernel::AddPnpDevice(empty);
    EXPECT_EQ(OsAcpiMapDevice("ACPI/PNP0501/1", 0, &mappedBytes, &mappedLength), nullptr);
    // The byte count still holds 0x400 from the earlier mapping, so the zero shows that it is
    // written even when nothing is mapped.
    EXPECT_EQ(mappedBytes, 0u);
}

}  // namespace
