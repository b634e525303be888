// The kernel stand-in's hardware and other drivers: registers keep what hardware keeps,
// requests go back the way they came, and what a test leaves is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcTestSupport.h"
#include "StandInTestSupport.h"

namespace Kernel = HcPlatform::Kernel;
using StandInTest::CCaptureFaults;

namespace
{
// Drives PCI configuration space, debug printing, I/O requests and memory mappings through the
// kernel routines a driver would call, then checks the results through the Kernel namespace's own
// queries. The last two tests break rules on purpose. Their CCaptureFaults object has to exist
// before the wrong call and stay alive through Kernel::Reset, because Reset is what reports the
// things still held.
HcPlatform::CProcessResetRegistrar resetKernel(Kernel::Reset);

TEST(KernelStandInHardware, BaseAddressRegistersKeepTheirSizeAndFlags)
{
    std::vector<uint8_t> configuration(256, 0);
    const uint32_t bars[3] = {0xFEB00008u, 0x0000E001u, 0};
    std::memcpy(&configuration[0x10], bars, sizeof bars);
    Kernel::AddPciFunction(0, 5, configuration, {0x4000, 0x100, 0});
    // Writing ones and reading back is how a driver sizes a base address register. Size 0x4000
    // leaves 0xFFFFC000, and the kept flags of 0xFEB00008 add 8; size 0x100 leaves 0xFFFFFF00 plus
    // the I/O bit 1. The register with size 0 stays 0.
    uint32_t ones[3] = {~0u, ~0u, ~0u};
    EXPECT_EQ(HalSetBusDataByOffset(PCIConfiguration, 0, 5, ones, 0x10, 12), 12u);
    uint32_t read[3] = {};
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 5, read, 0x10, 12), 12u);
    EXPECT_EQ(read[0], 0xFFFFC008u) << "memory: the size's bits and the four flag bits";
    EXPECT_EQ(read[1], 0xFFFFFF01u) << "I/O: the two flag bits";
    EXPECT_EQ(read[2], 0u) << "no register";
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 6, read, 0, 4), 0u) << "no function";
    EXPECT_EQ(HalGetBusDataByOffset(Cmos, 0, 5, read, 0, 4), 0u);
}

TEST(KernelStandInHardware, DebugOutputTakesWideTexts)
{
    Kernel::ClearDebugOutput();
    DbgPrint("%S|%ls|%ws|%hs|%s|%x|%llx|%5d|%-3s|%%\n", u"wide", u"long", u"ws", "narrow", "plain", 0xABu,
             0x123456789ull, 42, "a");
    EXPECT_EQ(Kernel::DebugOutput(), "wide|long|ws|narrow|plain|ab|123456789|   42|a  |%\n");
}

TEST(KernelStandInHardware, RequestsGoBackTheWayTheyCame)
{
    Kernel::SetHcPnpPresent(true);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\HcPnp");
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &device), STATUS_SUCCESS);
    EXPECT_EQ(Kernel::ObjectReferences(file), 1u);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, 0);
    IO_STATUS_BLOCK status{};
    PIRP built = IoBuildDeviceIoControlRequest(0x2A0000, device, nullptr, 0, nullptr, 0, 0, &event, &status);
    PIRP allocated = IoAllocateIrp(1, 0);
    EXPECT_EQ(Kernel::LiveRequestCount(), 2u);

    CCaptureFaults capture;
    // A request from IoBuildDeviceIoControlRequest belongs to the I/O manager, so freeing it by
    // hand is a fault. The request survives that call, so IoCallDriver can still complete it
    // below, which takes the live count from 2 to 1.
    IoFreeIrp(built);
    EXPECT_TRUE(capture.Mentions("built request"));
    EXPECT_EQ(IoCallDriver(device, built), STATUS_INVALID_DEVICE_REQUEST) << "an unknown code";
    EXPECT_TRUE(Kernel::IsEventSignalled(&event)) << "a built request ends by its event";
    EXPECT_EQ(status.Status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Kernel::LiveRequestCount(), 1u);

    // The request from IoAllocateIrp and the file object's one reference are still held here, so
    // the reset reports both.
    Kernel::Reset();
    EXPECT_TRUE(capture.Mentions("left allocated"));
    EXPECT_TRUE(capture.Mentions("references left on the file object"));
    (void)allocated;
}

TEST(KernelStandInHardware, MappingsAndViewsLeftAreReported)
{
    PHYSICAL_ADDRESS physical;
    physical.QuadPart = 0xFEB00010;
    PVOID mapped = MmMapIoSpace(physical, 0x100, MmNonCached);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mapped) & 0xFFF, 0x10u) << "the page offset is kept";
    CCaptureFaults capture;
    // The wrong size is reported, yet the mapping is gone afterwards: the repeated call with the
    // right size finds nothing to unmap.
    MmUnmapIoSpace(mapped, 0x200);
    EXPECT_TRUE(capture.Mentions("size"));
    MmUnmapIoSpace(mapped, 0x100);
    EXPECT_TRUE(capture.Mentions("not mapped"));

    HANDLE process = Kernel::OpenProcessHandle();
    UNICODE_STRING sectionName;
    RtlInitUnicodeString(&sectionName, u"\\device\\physicalmemory");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &sectionName, 0, nullptr, nullptr);
    HANDLE section = nullptr;
    EXPECT_EQ(ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes), STATUS_OBJECT_NAME_NOT_FOUND)
        << "the name's case counts without OBJ_CASE_INSENSITIVE";
    InitializeObjectAttributes(&attributes, &sectionName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    ASSERT_EQ(ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes), STATUS_SUCCESS);
    PVOID base = nullptr;
    LARGE_INTEGER offset;
    // The offset is rounded down to a 64 KB boundary, 0x12345 to 0x10000, and the size grows by
    // the bytes skipped: 0x100 + 0x2345 = 0x2445. The byte asked for therefore lies 0x2345 above
    // base.
    offset.QuadPart = 0x12345;
    SIZE_T size = 0x100;
    ASSERT_EQ(ZwMapViewOfSection(section, process, &base, 0, 0, &offset, &size, ViewUnmap, 0, PAGE_READWRITE),
              STATUS_SUCCESS);
    EXPECT_EQ(offset.QuadPart, 0x10000);
    EXPECT_EQ(size, 0x2445u);
    EXPECT_EQ(ZwUnmapViewOfSection(NtCurrentProcess(), base), STATUS_NOT_MAPPED_VIEW) << "another process";
    ZwClose(section);
    // Closing the section does not remove its view, and the unmap through the wrong process was
    // refused, so the view is still there to be reported along with the open process handle.
    Kernel::Reset();
    EXPECT_TRUE(capture.Mentions("view"));
    EXPECT_TRUE(capture.Mentions("process handle"));
}

}  // namespace
