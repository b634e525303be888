// The kernel stand-in's I/O manager, memory-manager address tests and control registers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcTestSupport.h"
#include "StandInTestSupport.h"

namespace Kernel = HcPlatform::Kernel;
using StandInTest::CCaptureFaults;

namespace
{
HcPlatform::CProcessResetRegistrar resetKernel(Kernel::Reset);

// A protected access list that grants full access to the local system account and to nobody else.
// The record of the created device must return this text unchanged.
const char16_t* const kSddl = u"D:P(A;;GA;;;SY)";
constexpr GUID kClass = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// The returned string points at the caller's characters and holds no copy, so the text must
// outlive it. The callers here pass literals or constants, which do.
UNICODE_STRING Text(const char16_t* text)
{
    UNICODE_STRING string;
    RtlInitUnicodeString(&string, text);
    return string;
}

// Creates a named device with the shared SDDL text and class GUID. A failure is recorded without
// ending the test and may leave the result null, so a caller that dereferences the device should
// assert on it first.
PDEVICE_OBJECT CreateSecure(DRIVER_OBJECT& driver, const char16_t* name, ULONG extension = 8)
{
    UNICODE_STRING deviceName = Text(name);
    UNICODE_STRING sddl = Text(kSddl);
    PDEVICE_OBJECT device = nullptr;
    EXPECT_EQ(IoCreateDeviceSecure(&driver, extension, &deviceName, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, 0,
                                   &sddl, &kClass, &device),
              STATUS_SUCCESS);
    return device;
}

TEST(KernelStandInIo, SecureDeviceIsRecordedAndListedInItsDriver)
{
    DRIVER_OBJECT driver{};
    PDEVICE_OBJECT first = CreateSecure(driver, u"\\Device\\A", 8);
    PDEVICE_OBJECT second = CreateSecure(driver, u"\\Device\\B", 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The driver's list runs from newest to oldest through NextDevice, whereas Kernel::Devices()
    // below keeps the order of creation, so index 0 there is the first device.
    EXPECT_EQ(driver.DeviceObject, second) << "the newest device comes first";
    EXPECT_EQ(second->NextDevice, first);
    EXPECT_EQ(first->DriverObject, &driver);
    ASSERT_NE(first->DeviceExtension, nullptr);
    // A new extension has to be zeroed, since drivers rely on that. With an extension size of 0
    // there is no block at all and the pointer is null.
    EXPECT_EQ(std::memcmp(first->DeviceExtension, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(second->DeviceExtension, nullptr);

    std::vector<Kernel::DeviceRecord> devices = Kernel::Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, u"\\Device\\A");
    EXPECT_TRUE(devices[0].secure);
    EXPECT_EQ(devices[0].sddl, kSddl);
    EXPECT_EQ(devices[0].characteristics, FILE_DEVICE_SECURE_OPEN);
    EXPECT_EQ(devices[0].type, FILE_DEVICE_UNKNOWN);
    EXPECT_EQ(devices[0].extensionSize, 8u);
    EXPECT_EQ(std::memcmp(&devices[0].classGuid, &kClass, sizeof kClass), 0);

    // Object names are compared without regard to case, so this one collides with \Device\A. The
    // failed call leaves the output pointer null.
    UNICODE_STRING sameName = Text(u"\\DEVICE\\a");
    PDEVICE_OBJECT third = nullptr;
    EXPECT_EQ(IoCreateDevice(&driver, 0, &sameName, FILE_DEVICE_UNKNOWN, 0, 0, &third), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(third, nullptr);

    // The first device is the tail of the driver's list at this point, so this deletion has to
    // unlink from behind the head; the second then empties the list.
    IoDeleteDevice(first);
    IoDeleteDevice(second);
    EXPECT_EQ(driver.DeviceObject, nullptr);
    EXPECT_TRUE(Kernel::Devices().empty());
}

TEST(KernelStandInIo, DeletingADeviceDropsItsShutdownRegistration)
{
    DRIVER_OBJECT driver{};
    PDEVICE_OBJECT device = CreateSecure(driver, u"\\Device\\A");
    EXPECT_EQ(IoRegisterShutdownNotification(device), STATUS_SUCCESS);
    EXPECT_TRUE(Kernel::IsShutdownRegistered(device));
    // The registration is not withdrawn explicitly beforehand; deleting the device alone has to
    // bring the count back to 0.
    IoDeleteDevice(device);
    EXPECT_EQ(Kernel::ShutdownRegistrationCount(), 0u);
    EXPECT_EQ(Kernel::IoCalls(), (std::vector<std::string>{"IoCreateDeviceSecure \\Device\\A",
                                                            "IoRegisterShutdownNotification \\Device\\A",
                                                            "IoDeleteDevice \\Device\\A"}));
}

TEST(KernelStandInIo, SymbolicLinksByNameWithoutCase)
{
    UNICODE_STRING link = Text(u"\\DosDevices\\A");
    UNICODE_STRING other = Text(u"\\dosdevices\\a");
    UNICODE_STRING device = Text(u"\\Device\\A");
    EXPECT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&other, &device), STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(Kernel::SymbolicLinks().size(), 1u);
    EXPECT_EQ(Kernel::SymbolicLinks()[0].first, u"\\DosDevices\\A");
    EXPECT_EQ(Kernel::SymbolicLinks()[0].second, u"\\Device\\A");
    // The link is stored with its original spelling but found under either one. Deleting it by the
    // lower-case name removes the single entry, so the second deletion finds nothing.
    EXPECT_EQ(IoDeleteSymbolicLink(&other), STATUS_SUCCESS);
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(KernelStandInIo, InjectedFailuresAnswerTheirStatusAndCreateNothing)
{
    DRIVER_OBJECT driver{};
    UNICODE_STRING name = Text(u"\\Device\\A");
    UNICODE_STRING link = Text(u"\\DosDevices\\A");
    UNICODE_STRING sddl = Text(kSddl);
    PDEVICE_OBJECT device = nullptr;
    // The ordinal counts from 1, so both calls make the very next creation fail. They must be
    // armed before the calls they are meant for.
    Kernel::FailNthDeviceCreation(1, STATUS_INSUFFICIENT_RESOURCES);
    Kernel::FailNthSymbolicLinkCreation(1, STATUS_ACCESS_DENIED);
    EXPECT_EQ(IoCreateDeviceSecure(&driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, 0, &sddl, &kClass, &device),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(Kernel::Devices().empty());
    EXPECT_TRUE(Kernel::SymbolicLinks().empty());
    EXPECT_EQ(driver.DeviceObject, nullptr);

    // This descriptor names an owner but has no D: part. A secure device needs an access list, and
    // the call after it shows that it needs a class GUID as well.
    UNICODE_STRING noDacl = Text(u"O:SY");
    EXPECT_EQ(IoCreateDeviceSecure(&driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, 0, &noDacl, &kClass, &device),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(IoCreateDeviceSecure(&driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, 0, &sddl, nullptr, &device),
              STATUS_INVALID_PARAMETER);
}

TEST(KernelStandInIo, ARequestIsCompletedOnceAndNeverWithPending)
{
    Kernel::CIrp irp(IRP_MJ_CREATE);
    irp.Get()->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp.Get(), IO_NO_INCREMENT);
    EXPECT_EQ(irp.Completions(), 1u);
    ASSERT_EQ(Kernel::Completions().size(), 1u);
    EXPECT_EQ(Kernel::Completions()[0].status, STATUS_SUCCESS);
    EXPECT_EQ(Kernel::Completions()[0].priorityBoost, IO_NO_INCREMENT);

    CCaptureFaults capture;
    // Two faults are expected: this second completion of the same request, and the completion of a
    // new request whose status was never set.
    IoCompleteRequest(irp.Get(), IO_NO_INCREMENT);
    Kernel::CIrp pending(IRP_MJ_CLOSE);
    IoCompleteRequest(pending.Get(), IO_NO_INCREMENT);
    EXPECT_EQ(capture.faults.size(), 2u);
}

TEST(KernelStandInIo, RequestOutputIsMappedOnDemand)
{
    uint8_t input[8] = {};
    uint8_t output[4] = {};
    // The input buffer is handed over directly as the system buffer, while the output is reachable
    // only through the MDL, as the checks below show.
    Kernel::CIrp irp = Kernel::CIrp::DeviceControl(0x222206, input, 8, output, 4, UserMode);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp.Get());
    EXPECT_EQ(stack->MajorFunction, IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(stack->Parameters.DeviceIoControl.IoControlCode, 0x222206u);
    EXPECT_EQ(stack->Parameters.DeviceIoControl.InputBufferLength, 8u);
    EXPECT_EQ(stack->Parameters.DeviceIoControl.OutputBufferLength, 4u);
    EXPECT_EQ(irp.Get()->AssociatedIrp.SystemBuffer, input);
    EXPECT_EQ(irp.Get()->RequestorMode, UserMode);

    EXPECT_EQ(MmGetSystemAddressForMdlSafe(irp.Mdl(), HighPagePriority), output);
    ASSERT_EQ(Kernel::Mappings().size(), 1u);
    EXPECT_EQ(Kernel::Mappings()[0].accessMode, KernelMode);
    EXPECT_EQ(Kernel::Mappings()[0].cacheType, MmCached);
    EXPECT_EQ(Kernel::Mappings()[0].priority, static_cast<ULONG>(HighPagePriority));
    // The first call made the mapping and the MDL remembers its address. A repeated call returns
    // that address without adding a record, so the count stays at 1.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(irp.Mdl(), HighPagePriority), output);
    EXPECT_EQ(Kernel::Mappings().size(), 1u) << "a mapped MDL keeps its address";

    Kernel::CIrp mapped = Kernel::CIrp::Transfer(IRP_MJ_READ, output, 4, 0);
    // Marks the MDL as mapped beforehand, so asking for its address makes no mapping and the count
    // does not move.
    mapped.MappedMdl();
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mapped.Mdl(), HighPagePriority), output);
    EXPECT_EQ(Kernel::Mappings().size(), 1u);

    Kernel::CIrp failing = Kernel::CIrp::Transfer(IRP_MJ_WRITE, output, 4, 0);
    // Mapping may fail for lack of resources, and the caller then gets null instead of an address.
    // This is how a test reaches a driver's path for that case.
    Kernel::FailNthMapping(1);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(failing.Mdl(), HighPagePriority), nullptr);

    // With an output length of 0 there is no buffer to describe, so the request carries no MDL.
    Kernel::CIrp none = Kernel::CIrp::DeviceControl(0x222226, nullptr, 0, nullptr, 0);
    EXPECT_EQ(none.Mdl(), nullptr);
}

TEST(KernelStandInIo, ResetReportsDevicesAndLinksLeftBehind)
{
    DRIVER_OBJECT driver{};
    CreateSecure(driver, u"\\Device\\Left");
    UNICODE_STRING link = Text(u"\\DosDevices\\Left");
    UNICODE_STRING device = Text(u"\\Device\\Left");
    IoCreateSymbolicLink(&link, &device);
    {
        CCaptureFaults capture;
        Kernel::Reset();
        // Devices are reported before links, and the order and wording of both messages are fixed
        // by these checks.
        ASSERT_EQ(capture.faults.size(), 2u);
        EXPECT_EQ(capture.faults[0], "device \"\\Device\\Left\" left created");
        EXPECT_EQ(capture.faults[1], "symbolic link \"\\DosDevices\\Left\" left created");
    }
    EXPECT_TRUE(Kernel::Devices().empty());
    EXPECT_TRUE(Kernel::IoCalls().empty());
}

TEST(KernelStandInMemory, AddressValidityAndTranslation)
{
    int local = 0;
    EXPECT_TRUE(MmIsAddressValid(&local));
    EXPECT_FALSE(MmIsAddressValid(nullptr));
    void* kernelAddress = reinterpret_cast<void*>(0xFFFFF6FB7DBED000ull);
    EXPECT_FALSE(MmIsAddressValid(kernelAddress));
    EXPECT_EQ(MmGetPhysicalAddress(kernelAddress).QuadPart, 0);

    // One call makes the address both valid and translatable; before it, the address tested false
    // and translated to 0.
    Kernel::SetPhysicalAddress(kernelAddress, 0x1AD000);
    EXPECT_TRUE(MmIsAddressValid(kernelAddress));
    EXPECT_EQ(MmGetPhysicalAddress(kernelAddress).QuadPart, 0x1AD000);

    // A validator replaces the built-in answers completely: the local variable now fails, and even
    // null passes.
    Kernel::SetAddressValidator([&](const void* address) { return address != &local; });
    EXPECT_FALSE(MmIsAddressValid(&local));
    EXPECT_TRUE(MmIsAddressValid(nullptr));
    // Counts the six MmIsAddressValid calls above, including those answered by the validator. The
    // MmGetPhysicalAddress calls are not part of it.
    EXPECT_EQ(Kernel::AddressesTested().size(), 6u);
}

TEST(KernelStandInProcessor, ControlRegisters)
{
    EXPECT_EQ(__readcr0(), 0x80050033u);
    // The new value differs from the initial one by the single bit 0x8. The other thread must
    // still read the initial value, so the write may not reach shared state.
    __writecr0(0x8005003B);
    EXPECT_EQ(__readcr0(), 0x8005003Bu);
    std::thread other([] { EXPECT_EQ(__readcr0(), 0x80050033u) << "each thread is a processor"; });
    other.join();
    Kernel::SetCr3(0x1AD000);
    Kernel::SetCr4(0x1000);
    EXPECT_EQ(__readcr3(), 0x1AD000u);
    EXPECT_EQ(__readcr4(), 0x1000u);
    Kernel::Reset();
    EXPECT_EQ(__readcr0(), 0x80050033u);
    EXPECT_EQ(__readcr3(), 0u);
}

}  // namespace
