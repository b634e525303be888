// The driver frame: entry and unload with what they make and give back, the set-up's failures,
// the image path, the dispatch routines and the floating-point context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "HcFpPrimitives.h"
#include "HcNtKernelControl.h"
#include "HcStaticList.h"
#include "HcTestSupport.h"
#include "OsFpuContext.h"
#include "OsImages.h"
#include "OsMem.h"
#include "OsPageMap.h"

namespace Kernel = HcPlatform::Kernel;
using DriverTest::CLoadedDriver;
using DriverTest::CModuleDouble;
using HcPlatform::SlotOf;

namespace
{
// A registry path as the entry gets it. Tests that need the image path to come from the registry
// put an ImagePath value under this key.
const std::u16string kService = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\HcFilter";
const std::u16string kPlatform = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Quorvel\\Halcyra3";

// The two writes belong together: CurrentVersion holds "3.1", and that text is the name of the
// subkey where DriverAutoLoadDir is stored. Changing one without the other breaks the lookup.
void SetAutoLoadDir(const std::u16string& directory)
{
    Kernel::SetRegistryString(kPlatform, u"CurrentVersion", u"3.1");
    Kernel::SetRegistryString(kPlatform + u"\\3.1", u"DriverAutoLoadDir", directory);
}

// Each operation's position in the virtual table is checked against its place in this list.
// Inserting or moving a virtual function in the base class shifts the slots behind it and fails
// here, even where the code still compiles.
TEST(OsDriverFrame, TableOfOperationsInItsOrder)
{
    const size_t slots[] = {
        SlotOf(&CHcDriverBase::DeletingDestructor), SlotOf(&CHcDriverBase::IrpDispatch),
        SlotOf(&CHcDriverBase::IrpDeviceControl),   SlotOf(&CHcDriverBase::IrpWrite),
        SlotOf(&CHcDriverBase::IrpRead),            SlotOf(&CHcDriverBase::IrpCreate),
        SlotOf(&CHcDriverBase::IrpClose),           SlotOf(&CHcDriverBase::DriverInit),
        SlotOf(&CHcDriverBase::DriverExit),         SlotOf(&CHcDriverBase::OnDriverInit),
        SlotOf(&CHcDriverBase::OnDriverExit),       SlotOf(&CHcDriverBase::Reserved),
        SlotOf(&CHcDriverBase::IrpShutdown),
    };
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
        EXPECT_EQ(slots[i], i);
    // The derived classes add no operation of their own.
    EXPECT_EQ(SlotOf(&CHcModuleDriver<CModuleDouble>::IrpShutdown), 12u);
    // An override takes over the base's slot, so OnDriverExit stays at 10 in the derived class as
    // in the list above.
    EXPECT_EQ(SlotOf(&DriverTest::CTestDriver::OnDriverExit), 10u);
}

TEST(OsDriverFrame, EntryMakesTheDeviceTheLinkAndTheDriverObject)
{
    // The constructor runs the driver entry, here with no registry path, and the destructor clears
    // up after it. EntryStatus is what the entry answered.
    CLoadedDriver loaded(nullptr);
    ASSERT_EQ(loaded.EntryStatus(), STATUS_SUCCESS);
    // The order matters as much as the calls. The link comes last, so a failure there finds a
    // device and a shutdown registration to undo, which the link failure test relies on.
    EXPECT_EQ(Kernel::IoCalls(), (std::vector<std::string>{"IoCreateDeviceSecure \\Device\\HCFILTER",
                                                            "IoRegisterShutdownNotification \\Device\\HCFILTER",
                                                            "IoCreateSymbolicLink \\DosDevices\\HCFILTER \\Device\\HCFILTER"}));
    std::vector<Kernel::DeviceRecord> devices = Kernel::Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, u"\\Device\\HCFILTER");
    EXPECT_EQ(devices[0].type, FILE_DEVICE_UNKNOWN);
    EXPECT_EQ(devices[0].extensionSize, 8u);
    EXPECT_FALSE(devices[0].exclusive);
    EXPECT_TRUE(devices[0].secure);
    // In this descriptor the protected list grants full access to the system account and the
    // built-in administrators and to no one else.
    EXPECT_EQ(devices[0].sddl, u"D:P(A;;GA;;;SY)(A;;GA;;;BA)");
    EXPECT_EQ(devices[0].characteristics, FILE_DEVICE_SECURE_OPEN);
    EXPECT_TRUE(Kernel::IsShutdownRegistered(loaded.Device()));
    ASSERT_EQ(Kernel::SymbolicLinks().size(), 1u);
    EXPECT_EQ(Kernel::SymbolicLinks()[0].first, u"\\DosDevices\\HCFILTER");

    DRIVER_OBJECT& driver = loaded.Object();
    EXPECT_EQ(driver.DriverUnload, DriverUnload);
    // All slots are compared, not just the ones in use, so a handler put on a major function
    // outside the ones named below fails the test too.
    for (int major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major)
    {
        PDRIVER_DISPATCH expected = nullptr;
        if (major == IRP_MJ_CREATE || major == IRP_MJ_CLOSE || major == IRP_MJ_READ || major == IRP_MJ_WRITE ||
            major == IRP_MJ_DEVICE_CONTROL)
            expected = DriverDispatch;
        else if (major == IRP_MJ_SHUTDOWN)
            expected = DriverDispatchShutdown;
        else if (major == IRP_MJ_CLEANUP)
            expected = DriverDispatchCleanup;
        EXPECT_EQ(driver.MajorFunction[major], expected) << "major function " << major;
    }

    ASSERT_NE(loaded.Driver(), nullptr);
    EXPECT_EQ(loaded.Driver()->DriverObject(), &driver);
    EXPECT_EQ(loaded.Driver()->DeviceObject(), loaded.Device());
    ASSERT_NE(loaded.Driver()->SpinLock(), nullptr);
    // The lock is made by the entry and must start at zero, which is its free state.
    EXPECT_EQ(*loaded.Driver()->SpinLock(), 0u);
    EXPECT_EQ(loaded.Driver()->Connected(), 0u);
    EXPECT_NE(loaded.Driver()->Module(), nullptr);
    EXPECT_EQ(CModuleDouble::calls, std::vector<std::string>{"construct"});
    EXPECT_STREQ(DriverNameCopy, "HCFILTER");
    // These are pointer comparisons: the image record shares the driver's own name and path
    // buffers and has no copies. The unload therefore has to clear the record along with the
    // buffers.
    EXPECT_EQ(OsDriverImage.name, DriverNameCopy);
    EXPECT_EQ(OsDriverImage.imagePath, DriverImagePath);
    EXPECT_EQ(OsDriverImage.start, DriverTest::OwnImage);
    EXPECT_EQ(OsDriverImage.size, sizeof DriverTest::OwnImage);
    EXPECT_EQ(GetStaticDestructorCount(), 1) << "the one exit function of the image";
}

TEST(OsDriverFrame, EntryClearsThePageMapLock)
{
    // The lock is left owned on purpose, so that the entry finds it in a used state.
    OsPageMapLock.Acquire();
    // Since the lock is not released, the IRQL is put back by hand; the entry has to run at
    // PASSIVE_LEVEL.
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
    CLoadedDriver loaded;
    EXPECT_EQ(OsPageMapLock.Owner(), nullptr);
    OsPageMapLock.Acquire();
    // Had the entry left the earlier ownership in place, this second acquisition by the same
    // thread would count as a recursion.
    EXPECT_EQ(OsPageMapLock.RecursionCount(), 0u) << "the lock was free again";
    OsPageMapLock.Release();
}

TEST(OsDriverFrame, UnloadGivesEverythingBackModuleFirst)
{
    // Counted before the driver exists and compared after it has gone, so blocks from the entry
    // and from the unload both show up in the difference.
    size_t poolBefore = Kernel::LivePoolBlocksWithTag(OS_POOL_TAG);
    {
        CLoadedDriver loaded;
        ASSERT_EQ(loaded.EntryStatus(), STATUS_SUCCESS);
        // This count marks where the entry's calls end. The unload's calls are read from this
        // index on.
        size_t entryCalls = Kernel::IoCalls().size();
        loaded.Unload();
        // The double notes how many I/O calls had been made when it was deleted. With three calls
        // from the entry it must note 3; a 4 would mean that the device went first and the module
        // lost it while still alive.
        EXPECT_EQ(CModuleDouble::ioCallsAtDelete, entryCalls) << "the module object goes before the device";
        std::vector<std::string> calls = Kernel::IoCalls();
        ASSERT_EQ(calls.size(), entryCalls + 2);
        EXPECT_EQ(calls[entryCalls], "IoDeleteDevice \\Device\\HCFILTER");
        EXPECT_EQ(calls[entryCalls + 1], "IoDeleteSymbolicLink \\DosDevices\\HCFILTER");
    }
    // Checked after the scope has closed: the explicit Unload and the later destructor together
    // delete the module once.
    EXPECT_EQ(CModuleDouble::calls, (std::vector<std::string>{"construct", "delete"}));
    EXPECT_TRUE(Kernel::Devices().empty());
    EXPECT_TRUE(Kernel::SymbolicLinks().empty());
    EXPECT_EQ(Kernel::ShutdownRegistrationCount(), 0u);
    EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), poolBefore);
    EXPECT_EQ(GetStaticDestructorCount(), 0);
    // The globals outlive the driver object, so they are set back to null; otherwise they would
    // point at freed memory.
    EXPECT_EQ(DriverInstance, nullptr);
    EXPECT_EQ(DriverNameCopy, nullptr);
    EXPECT_EQ(DriverImagePath, nullptr);
    EXPECT_EQ(OsDriverImage.name, nullptr);
    EXPECT_EQ(OsDriverImage.start, nullptr);
}

TEST(OsDriverFrame, DeviceCreationFailureIsAnsweredAndNothingFollows)
{
    // The count starts at 1, so the first creation is refused. The entry must hand this status on
    // unchanged.
    Kernel::FailNthDeviceCreation(1, STATUS_OBJECT_NAME_COLLISION);
    CLoadedDriver loaded;
    EXPECT_EQ(loaded.EntryStatus(), STATUS_OBJECT_NAME_COLLISION);
    // A refused call is still recorded, hence one entry in the list although no device came of it.
    EXPECT_EQ(Kernel::IoCalls(), std::vector<std::string>{"IoCreateDeviceSecure \\Device\\HCFILTER"});
    EXPECT_EQ(DriverInstance, nullptr);
    EXPECT_EQ(loaded.Object().DriverUnload, nullptr);
    // The module object is made only once the device exists, so this failure leaves none to
    // delete.
    EXPECT_TRUE(CModuleDouble::calls.empty());
}

TEST(OsDriverFrame, LinkFailureUndoesTheDeviceAndRunsTheExitList)
{
    Kernel::FailNthSymbolicLinkCreation(1, STATUS_ACCESS_DENIED);
    CLoadedDriver loaded;
    EXPECT_EQ(loaded.EntryStatus(), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(Kernel::Devices().empty());
    EXPECT_EQ(Kernel::ShutdownRegistrationCount(), 0u);
    EXPECT_TRUE(Kernel::SymbolicLinks().empty());
    // The system does not call the unload routine of a driver whose entry failed, so the entry has
    // to run the exit functions itself before it returns.
    EXPECT_EQ(GetStaticDestructorCount(), 0);
    EXPECT_EQ(DriverInstance, nullptr);
    EXPECT_EQ(loaded.Object().DriverUnload, nullptr);
}

// Whichever allocation fails during the entry, the entry either fails with nothing left or
// succeeds, and its unload then leaves nothing.
TEST(OsDriverFrame, EveryAllocationFailureOfTheEntryLeavesNothingBehind)
{
    Kernel::SetRegistryString(kService, u"ImagePath", u"\\SystemRoot\\drivers\\HcFilter.sys");
    int refused = 0;
    // The loop has no bound of its own. It moves the failure one allocation further each round
    // until the entry no longer reaches it.
    for (uint64_t nth = 1;; ++nth)
    {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        Kernel::FailNthPoolAllocation(nth);
        uint64_t before = Kernel::PoolLedger().CallCount();
        uint64_t entryCalls = 0;
        NTSTATUS status;
        {
            CLoadedDriver loaded;
            // Read inside the scope and before the destructor, so that calls made by the unload do
            // not count as calls of the entry.
            entryCalls = Kernel::PoolLedger().CallCount() - before;
            status = loaded.EntryStatus();
            if (status == STATUS_SUCCESS)
                EXPECT_EQ(loaded.Object().DriverUnload, DriverUnload);
            else
                EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
        }
        // Zero switches the failure off, so an unused one cannot hit the checks or the next round.
        Kernel::FailNthPoolAllocation(0);
        EXPECT_TRUE(Kernel::Devices().empty());
        EXPECT_TRUE(Kernel::SymbolicLinks().empty());
        EXPECT_EQ(Kernel::ShutdownRegistrationCount(), 0u);
        EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 0u);
        EXPECT_EQ(Kernel::OpenKeyHandleCount(), 0u);
        EXPECT_EQ(DriverInstance, nullptr);
        EXPECT_EQ(GetStaticDestructorCount(), 0);
        // A round may also succeed although an allocation was refused, where the driver can do
        // without the memory. Only entries that failed are counted.
        refused += status != STATUS_SUCCESS ? 1 : 0;
        // Every allocation of the entry has been tried once the failure no longer falls in it.
        if (nth > entryCalls)
            break;
    }
    // The three name texts, the driver object, the name copy, the path buffer and the lock.
    EXPECT_EQ(refused, 7);
}

TEST(OsDriverFrame, WithoutItsModuleObjectTheDriverServesNoControlCode)
{
    // The module object gets no memory, yet the entry succeeds: the driver loads without its
    // module and refuses the control codes instead.
    CModuleDouble::withholdMemory = true;
    CLoadedDriver loaded;
    ASSERT_EQ(loaded.EntryStatus(), STATUS_SUCCESS);
    EXPECT_EQ(loaded.Driver()->Module(), nullptr);
    // The router is listed first, so that the refusal of Connect comes from the absent module
    // object.
    DriverTest::ListRouterImage();
    DriverTest::CRouterRecord router;
    // A fill pattern: if it is still there afterwards, the refused request wrote nothing to the
    // caller's output.
    uint32_t output = 0xAAAAAAAA;
    uint32_t input = 7;
    EXPECT_EQ(loaded.Connect(router), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(loaded.Control(IoctlGetVersion, &input, 4, &output, 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(loaded.Control(IoctlDisconnect, nullptr, 0, nullptr, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(output, 0xAAAAAAAAu);
    EXPECT_EQ(loaded.Driver()->Connected(), 0u);
}

// One case for the image path: what the registry holds, what the entry is given and the path that
// must come out.
struct PathRow
{
    const char* name;
    const char16_t* registryPath;  // null: no registry path
    int cutLength;                 // < 0: the whole text
    const char16_t* imagePathValue;  // null: no value
    const char16_t* autoLoadDir;     // null: none
    // UTF-8 text: U+00E4 in the first row comes out as the two bytes C3 A4.
    std::string expected;
};

TEST(OsDriverFrame, ImagePathRules)
{
    // The value is stored under this spelling in all rows, so the lower case row shows that the
    // key is found whatever its case.
    const std::u16string mixed = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\HcFilter";
    const PathRow rows[] = {
        {"registry key in any case", mixed.c_str(), -1, u"\\??\\C:\\Tr\u00E4ger\\HcFilter.sys", nullptr,
         "\\??\\C:\\Tr\xC3\xA4ger\\HcFilter.sys"},
        {"lower case key", u"\\registry\\machine\\system\\currentcontrolset\\services\\hcfilter", -1,
         u"C:\\x.sys", nullptr, "C:\\x.sys"},
        {"key without the value", mixed.c_str(), -1, nullptr, u"C:\\A\\", ""},
        {"a path, not a key", u"C:\\drv\\HcFilter.sys", -1, nullptr, nullptr, "C:\\drv\\HcFilter.sys"},
        {"read by its length only", u"C:\\drv\\HcFilter.sysXYZ", 19, nullptr, nullptr, "C:\\drv\\HcFilter.sys"},
        {"\\Registry without its backslash", u"\\RegistryX\\HcFilter", -1, u"C:\\x.sys", nullptr,
         "\\RegistryX\\HcFilter"},
        {"no registry path", nullptr, -1, nullptr, u"C:\\Halcyra\\AutoLoad\\", "C:\\Halcyra\\AutoLoad\\HCFILTER.hmx"},
        {"no registry path and no directory", nullptr, -1, nullptr, nullptr, ""},
        {"empty registry path", u"", -1, nullptr, u"C:\\A\\", ""},
    };
    for (const PathRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty registry, so no value or directory of an earlier row can
        // answer for it.
        Kernel::Reset();
        if (row.imagePathValue != nullptr)
            Kernel::SetRegistryString(mixed, u"ImagePath", row.imagePathValue);
        else
            Kernel::CreateRegistryKey(mixed);
        // Set after the reset, which would otherwise remove it.
        if (row.autoLoadDir != nullptr)
            SetAutoLoadDir(row.autoLoadDir);
        UNICODE_STRING path;
        if (row.registryPath != nullptr)
        {
            RtlInitUnicodeString(&path, row.registryPath);
            // Length counts bytes, two for each character: 19 characters make 38. The "XYZ" behind
            // them stays in memory, so reading on to the terminator would show in the result.
            if (row.cutLength >= 0)
                path.Length = static_cast<USHORT>(2 * row.cutLength);
        }
        char imagePath[OS_DRIVER_PATH_SIZE];
        // Filled with a letter, so the terminator and the zero in the last byte must come from the
        // routine and not from the stack.
        std::memset(imagePath, 'x', sizeof imagePath);
        DriverFindImagePath(row.registryPath != nullptr ? &path : nullptr, imagePath);
        EXPECT_EQ(std::string(imagePath), row.expected);
        EXPECT_EQ(imagePath[OS_DRIVER_PATH_SIZE - 1], 0);
        EXPECT_EQ(Kernel::OpenKeyHandleCount(), 0u);
    }
}

TEST(OsDriverFrame, LongPathsAreBounded)
{
    // A registry path of more than 259 characters is cut to 259.
    std::u16string longPath(300, u'p');
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, longPath.c_str());
    char imagePath[OS_DRIVER_PATH_SIZE];
    DriverFindImagePath(&path, imagePath);
    // 259 characters and the terminator make 260.
    EXPECT_EQ(std::string(imagePath), std::string(259, 'p'));

    // The name and ".hmx" go behind a directory only when all of it fits the 520 bytes.
    char directory[OS_DRIVER_PATH_SIZE];
    std::memset(directory, 0, sizeof directory);
    // 507 characters, 12 for "HCFILTER.hmx" and the terminator make exactly 520, so this is the
    // longest directory that fits.
    std::memset(directory, 'd', 507);
    DriverAppendImageName(directory);
    EXPECT_EQ(std::string(directory), std::string(507, 'd') + "HCFILTER.hmx");
    std::memset(directory, 0, sizeof directory);
    std::memset(directory, 'd', 508);
    DriverAppendImageName(directory);
    // With 508 characters the sum is 521. The buffer is emptied, not left as a bare directory or
    // cut short, so a caller sees no path at all.
    EXPECT_EQ(std::string(directory), "");

    // Through the entry: the path the driver keeps.
    Kernel::SetRegistryString(kService, u"ImagePath", u"\\SystemRoot\\drivers\\HcFilter.sys");
    CLoadedDriver loaded(kService.c_str());
    char own[64] = {};
    EXPECT_EQ(OsGetOwnImagePath(own, sizeof own), 1u);
    EXPECT_STREQ(own, "\\SystemRoot\\drivers\\HcFilter.sys");
}

// A driver object whose handlers answer what the test says and record what they got.
class CDispatchDriver final : public CHcDriverBase
{
public:
    CDispatchDriver() = default;
    NTSTATUS IrpDeviceControl(DriverIoctlRequest& request) override
    {
        // Copied by value, so that the test can look at the fields after the dispatch routine has
        // returned.
        ioctl = request;
        return answer;
    }
    NTSTATUS IrpRead(DriverIoRequest& request) override
    {
        io = request;
        // Reads and writes are recorded and then passed to the base class, so the tests see its
        // own answer; only device control takes its answer from the test.
        return CHcDriverBase::IrpRead(request);
    }
    NTSTATUS IrpWrite(DriverIoRequest& request) override
    {
        io = request;
        return CHcDriverBase::IrpWrite(request);
    }

    NTSTATUS answer = STATUS_SUCCESS;
    DriverIoctlRequest ioctl{};
    DriverIoRequest io{};
};

// The driver object is one of the test's; the device is a plain one.
class OsDispatchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        lock = 0;
        driver.SetSystemObjects(&lock, nullptr, &device);
        // The dispatch routines are free functions and find their driver object through this
        // global, so it must be set before a request is sent.
        DriverInstance = &driver;
        // Buffered I/O is set at first so that the switch made by a create request can be seen.
        // The second flag has to survive it.
        device.Flags = DO_BUFFERED_IO | DO_DEVICE_INITIALIZING;
    }
    // The driver is a member of the fixture and goes with it, so the global must not keep its
    // address.
    void TearDown() override { DriverInstance = nullptr; }

    // Chooses the routine by major function just as the entry fills the driver's table: cleanup
    // and shutdown have routines of their own and the rest share one.
    NTSTATUS Dispatch(Kernel::CIrp& irp)
    {
        UCHAR major = IoGetCurrentIrpStackLocation(irp.Get())->MajorFunction;
        if (major == IRP_MJ_CLEANUP)
            return DriverDispatchCleanup(&device, irp.Get());
        if (major == IRP_MJ_SHUTDOWN)
            return DriverDispatchShutdown(&device, irp.Get());
        return DriverDispatch(&device, irp.Get());
    }

    KSPIN_LOCK lock = 0;
    DEVICE_OBJECT device{};
    CDispatchDriver driver;
};

TEST_F(OsDispatchTest, CreateSwitchesToDirectIoAndEveryPlainRequestSucceeds)
{
    FILE_OBJECT file{};
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_SHUTDOWN})
    {
        SCOPED_TRACE(static_cast<int>(major));
        Kernel::CIrp irp(major);
        irp.FileObject(&file);
        EXPECT_EQ(Dispatch(irp), STATUS_SUCCESS);
        EXPECT_EQ(irp.Completions(), 1u);
        EXPECT_EQ(irp.Get()->IoStatus.Status, STATUS_SUCCESS);
        EXPECT_EQ(irp.Get()->IoStatus.Information, 0u);
    }
    // The create request swaps buffered for direct I/O and keeps the other flag, so the flags are
    // changed bit by bit and not overwritten.
    EXPECT_EQ(device.Flags, DO_DIRECT_IO | DO_DEVICE_INITIALIZING);
}

TEST_F(OsDispatchTest, ReadsAndWritesTransferNothing)
{
    uint8_t buffer[100];
    FILE_OBJECT file{};
    struct Row
    {
        UCHAR major;
        bool withBuffer;
        ULONG length;
        int64_t offset;
    };
    const Row rows[] = {
        {IRP_MJ_READ, true, 100, 0x123456789},
        {IRP_MJ_READ, false, 0, 0},
        {IRP_MJ_WRITE, true, 1, 7},
        {IRP_MJ_WRITE, false, 64, -1},
    };
    for (const Row& row : rows)
    {
        Kernel::CIrp irp = Kernel::CIrp::Transfer(row.major, row.withBuffer ? buffer : nullptr, row.length, row.offset);
        irp.FileObject(&file);
        std::memset(buffer, 0x5A, sizeof buffer);
        EXPECT_EQ(Dispatch(irp), STATUS_SUCCESS);
        EXPECT_EQ(irp.Completions(), 1u);
        EXPECT_EQ(irp.Get()->IoStatus.Status, STATUS_SUCCESS);
        EXPECT_EQ(irp.Get()->IoStatus.Information, 0u);
        // A missing buffer is handed on as null together with the length asked for, as in the last
        // row with 64, so a handler cannot take a length above zero as proof of a buffer.
        EXPECT_EQ(driver.io.buffer, row.withBuffer ? buffer : nullptr);
        EXPECT_EQ(driver.io.length, row.length);
        // Only the low 32 bits of the offset arrive: 0x123456789 becomes 0x23456789, and -1
        // becomes 0xFFFFFFFF.
        EXPECT_EQ(driver.io.byteOffset, static_cast<uint32_t>(row.offset));
        // The handler gets the address of the request's own field, so a count it writes there is
        // what the request reports.
        EXPECT_EQ(driver.io.information, &irp.Get()->IoStatus.Information);
        EXPECT_EQ(driver.io.irp, irp.Get());
        EXPECT_EQ(driver.io.fileObject, &file);
        EXPECT_EQ(buffer[0], 0x5A);
    }
}

TEST_F(OsDispatchTest, DeviceControlCompletesByTheHandlersAnswer)
{
    uint8_t input[6] = {1, 2, 3, 4, 5, 6};
    uint8_t output[4];
    struct Row
    {
        NTSTATUS answer;
        size_t completions;
        NTSTATUS requestStatus;
        bool pendingBit;
    };
    // The handler's answer decides who completes the request. STATUS_PENDING leaves it open and
    // marks its stack location; other answers complete it once with that value, even one such as
    // E_POINTER that is not an NTSTATUS.
    const Row rows[] = {
        {STATUS_SUCCESS, 1, STATUS_SUCCESS, false},
        {STATUS_PENDING, 0, STATUS_PENDING, true},
        {STATUS_INVALID_PARAMETER, 1, STATUS_INVALID_PARAMETER, false},
        {E_POINTER, 1, E_POINTER, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.answer);
        driver.answer = row.answer;
        Kernel::CIrp irp = Kernel::CIrp::DeviceControl(0x222206, input, sizeof input, output, sizeof output);
        EXPECT_EQ(Dispatch(irp), row.answer);
        EXPECT_EQ(irp.Completions(), row.completions);
        EXPECT_EQ(irp.Get()->IoStatus.Status, row.requestStatus);
        EXPECT_EQ((irp.Stack()->Control & SL_PENDING_RETURNED) != 0, row.pendingBit);
        EXPECT_EQ(irp.Get()->IoStatus.Information, 0u);
        EXPECT_EQ(driver.ioctl.code, 0x222206u);
        EXPECT_EQ(driver.ioctl.input, input);
        EXPECT_EQ(driver.ioctl.inputLength, 6u);
        EXPECT_EQ(driver.ioctl.output, output);
        EXPECT_EQ(driver.ioctl.outputLength, 4u);
    }
    ASSERT_FALSE(Kernel::Mappings().empty());
    EXPECT_EQ(Kernel::Mappings()[0].priority, static_cast<ULONG>(HighPagePriority));

    // The last row left E_POINTER as the answer.
    driver.answer = STATUS_SUCCESS;
    Kernel::CIrp unmappable = Kernel::CIrp::DeviceControl(0x222206, input, sizeof input, output, sizeof output);
    // The count begins here, so the mapping refused is the one for the next request. The handler
    // is still called and has to check its output for null.
    Kernel::FailNthMapping(1);
    Dispatch(unmappable);
    EXPECT_EQ(driver.ioctl.output, nullptr) << "an output that cannot be mapped reaches the handler as null";
    Kernel::CIrp noOutput = Kernel::CIrp::DeviceControl(0x222206, input, sizeof input, nullptr, 0);
    Dispatch(noOutput);
    EXPECT_EQ(driver.ioctl.output, nullptr);
}

TEST_F(OsDispatchTest, RequestRoutinesOfTheFrame)
{
    Kernel::CIrp completed(IRP_MJ_CREATE);
    // The status comes back as the return value, so a dispatch routine can complete a request and
    // return in one statement.
    EXPECT_EQ(DriverCompleteRequest(completed.Get(), STATUS_ACCESS_DENIED), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Kernel::Completions().back().status, STATUS_ACCESS_DENIED);

    Kernel::CIrp cancelled(IRP_MJ_READ);
    // A leftover count, there to show that cancelling sets it back to zero.
    cancelled.Get()->IoStatus.Information = 9;
    EXPECT_EQ(DriverCancelRequest(cancelled.Get()), STATUS_CANCELLED);
    EXPECT_EQ(Kernel::Completions().back().status, STATUS_CANCELLED);
    EXPECT_EQ(Kernel::Completions().back().information, 0u);

    Kernel::CIrp marked(IRP_MJ_READ);
    marked.Get()->IoStatus.Information = 9;
    DriverMarkCancelled(marked.Get());
    EXPECT_EQ(marked.Get()->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(marked.Get()->IoStatus.Information, 0u);
    // Marking only fills in the status; completing the request is left to the caller.
    EXPECT_EQ(marked.Completions(), 0u);

    Kernel::CIrp pending(IRP_MJ_READ);
    EXPECT_EQ(DriverMarkPending(pending.Get()), STATUS_PENDING);
    EXPECT_NE(pending.Stack()->Control & SL_PENDING_RETURNED, 0);
    EXPECT_EQ(pending.Completions(), 0u);

    EXPECT_EQ(DriverInitForward(nullptr, nullptr), STATUS_SUCCESS) << "the driver object's DriverInit";
    EXPECT_EQ(DriverAnswerOne(), 1u);
    EXPECT_EQ(DriverAnswerArgument(0x1234), 0x1234u);
    EXPECT_EQ(DriverImageVersion(), 0x01010700u);
    EXPECT_STREQ(GetDriverName(), "HCFILTER");
}

// These tests change the processor's real MXCSR and x87 control word, so both are kept at the
// start and loaded again at the end, or the altered exception masks would reach later tests.
class OsFpuContextDriverTest : public OsDispatchTest
{
protected:
    void SetUp() override
    {
        OsDispatchTest::SetUp();
        SseGetControl(&m_mxcsr);
        FpuGetControlWord(&m_x87);
    }
    void TearDown() override
    {
        SseSetControl(m_mxcsr);
        FpuLoadControlWord(static_cast<uint16_t>(m_x87));
        OsDispatchTest::TearDown();
    }

    uint32_t m_mxcsr = 0;
    uint32_t m_x87 = 0;
};

// Adds to its argument rather than returning a constant, so an answer of exactly 0x55 also proves
// that it was called with 0.
uint64_t AfterSaveAnswering55(uint64_t argument) { return argument + 0x55; }

TEST_F(OsFpuContextDriverTest, EnterSetsCr0UnderTheLockAndLeaveRestoresIt)
{
    struct Row
    {
        uint64_t before;
        uint64_t during;
    };
    // Entering clears EM (0x04) and TS (0x08) and sets NE (0x20) in CR0. So 0x8005003B loses 0x08
    // and becomes 0x80050033, 0x0E becomes 0x02 and then 0x22, and the third value already fits
    // and stays.
    const Row rows[] = {{0x8005003B, 0x80050033}, {0x0E, 0x22}, {0x80050033, 0x80050033}};
    HcFpuFxSaveArea area;
    FpuAfterSaveHook = AfterSaveAnswering55;
    // No entry has run here to choose the routines. Save and restore must be of the same form as
    // the area, since the two forms lay it out differently.
    FpuSaveHook = FpuSaveStateFx;
    FpuRestoreHook = FpuRestoreStateFx;
    for (const Row& row : rows)
    {
        Kernel::SetCr0(row.before);
        // This form takes the lock without changing the IRQL, so the caller has to be at
        // DISPATCH_LEVEL already.
        Kernel::SetCurrentIrql(DISPATCH_LEVEL);
        uint64_t disables = Kernel::InterruptDisableCount();
        uint64_t saved = 0;
        EXPECT_EQ(FpuContextEnter(&area, &saved), 0x55u) << "the after-save routine's answer, called with 0";
        EXPECT_EQ(saved, row.before);
        EXPECT_EQ(__readcr0(), row.during);
        // The lock is held from enter to leave, while interrupts are disabled only for the moment
        // of each CR0 switch.
        EXPECT_NE(lock, 0u);
        EXPECT_TRUE(Kernel::InterruptsEnabled());
        FpuContextLeave(&area, saved);
        EXPECT_EQ(__readcr0(), row.before);
        EXPECT_EQ(lock, 0u);
        EXPECT_TRUE(Kernel::InterruptsEnabled());
        // One disable belongs to enter and one to leave.
        EXPECT_EQ(Kernel::InterruptDisableCount(), disables + 2) << "CR0 is switched with interrupts disabled";
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        Kernel::SetCurrentIrql(PASSIVE_LEVEL);
    }
}

TEST_F(OsFpuContextDriverTest, X87AndRaiseFormsUnmaskInvalidAndZeroDivide)
{
    HcFpuSaveArea area;
    // This word masks all six exceptions, the low bits 0x3F.
    FpuLoadControlWord(0x037F);
    Kernel::SetCr0(0x8005003B);
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    uint64_t saved = 0;
    FpuContextEnterX87(&area, &saved);
    uint32_t word = 0;
    FpuGetControlWord(&word);
    // Invalid operation is bit 0x01 and zero divide is bit 0x04; 0x3F without these two is 0x3A.
    EXPECT_EQ(word & 0x3F, 0x3Au) << "invalid operation and zero divide unmasked";
    EXPECT_EQ(__readcr0(), 0x80050033u);
    FpuContextLeaveX87(&area, saved);
    FpuGetControlWord(&word);
    // The mask leaves out bits 6 and 7, which hold no setting: 0x037F & 0x1F3F is 0x033F.
    EXPECT_EQ(word & 0x1F3F, 0x033Fu) << "the caller's word comes back";
    EXPECT_EQ(lock, 0u);
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);

    // No real IRQL, so the check below shows that the old level was written.
    KIRQL old = 0xFF;
    FpuContextEnterRaise(&area, &saved, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    FpuGetControlWord(&word);
    EXPECT_EQ(word & 0x3F, 0x3Au);
    // The old level is handed back here, and leaving lowers the IRQL to it after the raise done by
    // entering.
    FpuContextLeaveRaise(&area, saved, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(__readcr0(), 0x8005003Bu);
    EXPECT_EQ(lock, 0u);

    DriverLockAcquire(&old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // The driver lock is the same one that guards the floating-point context, so it must not be
    // taken between enter and leave.
    EXPECT_NE(lock, 0u);
    DriverLockRelease(old);
    EXPECT_EQ(lock, 0u);
}

// Enter needs somewhere to put what leave will want back. If an output is null it has to return
// before taking the lock or raising the IRQL, since neither could be undone afterwards.
TEST_F(OsFpuContextDriverTest, NothingIsEnteredWithoutItsOutputs)
{
    HcFpuSaveArea area;
    uint64_t saved = 0;
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    EXPECT_EQ(FpuContextEnter(nullptr, &saved), 0u);
    EXPECT_EQ(FpuContextEnter(&area, nullptr), 0u);
    FpuContextEnterX87(&area, nullptr);
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
    FpuContextEnterRaise(&area, &saved, nullptr);
    DriverLockAcquire(nullptr);
    EXPECT_EQ(lock, 0u);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(__readcr0(), 0x80050033u);
}

TEST(OsDriverFrame, ProcessorFeatureChoosesTheContextRoutinesAtEntry)
{
    for (bool fxsr : {true, false})
    {
        SCOPED_TRACE(fxsr ? "FXSR" : "no FXSR");
        // The routines are globals, so the choice of the previous round is removed before the
        // entry makes a new one.
        OsResetFpuContextRoutines();
        // The feature bit is in EDX, the last argument, and has to be in place before the driver
        // is loaded, because the entry reads it.
        Kernel::SetCpuIdLeaf(1, 0, 0, 0, 0, fxsr ? OS_CPUID_FEATURE_FXSR : 0);
        CLoadedDriver loaded;
        ASSERT_EQ(loaded.EntryStatus(), STATUS_SUCCESS);
        // The three routines change as one set; a mix would restore an area in a form it was not
        // saved in.
        EXPECT_EQ(FpuSaveHook, fxsr ? FpuSaveStateFx : FpuSaveState);
        EXPECT_EQ(FpuRestoreHook, fxsr ? FpuRestoreStateFx : FpuRestoreState);
        EXPECT_EQ(FpuAfterSaveHook, fxsr ? OsFpuAfterSaveFx : OsFpuAfterSaveNone);
    }
}

}  // namespace
