// The device-control link: each control code by its input and output, the requestor and the
// connection state; the checks of the router's call record; the record the module object
// gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "HcNtKernelControl.h"
#include "OsDeviceControl.h"

namespace Kernel = HcPlatform::Kernel;
using DriverTest::CLoadedDriver;
using DriverTest::CModuleDouble;
using DriverTest::CRouterRecord;
using DriverTest::RouterImage;

namespace
{
// Sends each control code through a loaded driver and compares the status, the output bytes, the
// calls that reach the module and the connection state, then tests the check of the router's call
// record by itself. CLoadedDriver carries the requests, CRouterRecord supplies the record a
// connect points to, and CModuleDouble logs the module's calls in a list shared by all its
// instances. Because that list and the kernel's fault settings are shared, they are cleared or
// armed just before the request under test. A test that connects also disconnects before its
// driver goes out of scope.
typedef std::vector<std::string> Calls;

// One request with the state it starts from and what must be seen afterwards. Each row runs on a
// freshly loaded driver, so rows do not depend on their order.
struct ControlRow
{
    const char* name;
    uint32_t code;
    uint32_t inputLength;
    uint32_t outputLength;  // 0: no output buffer
    bool connected;
    KPROCESSOR_MODE requestor;
    // Makes the kernel's first mapping after this point fail, as if the output buffer could not be
    // mapped.
    bool unmappedOutput;
    NTSTATUS status;
    // Gives only the bytes that are written; the rest of the buffer is expected to keep its fill.
    std::vector<uint8_t> outputAfter;  // empty: the output keeps its fill
    // The module calls caused by this request alone, in order; empty when the request must be
    // turned down before it reaches the module.
    Calls calls;
    bool connectedAfter;
};

const std::vector<uint8_t> kZero2 = {0, 0};
const std::vector<uint8_t> kZero4 = {0, 0, 0, 0};
// The little-endian word 2, written when a bind arrives before a connect.
const std::vector<uint8_t> kTwo = {2, 0, 0, 0};
// Read as a little-endian word, these bytes are 0x00060103.
const std::vector<uint8_t> kVersion = {0x03, 0x01, 0x06, 0x00};
// Not zero, so that an output of zeros written by the driver differs from one left alone.
constexpr uint8_t kFill = 0xAA;

class OsDeviceControlTest : public testing::Test
{
protected:
    // The record check looks for the router's image among the loaded modules; without it every
    // connect would be refused.
    void SetUp() override { DriverTest::ListRouterImage(); }
};

TEST_F(OsDeviceControlTest, EachCodeByItsBuffers)
{
    // Uses a function number that the driver does not handle, to reach its answer for unknown
    // codes.
    const uint32_t IoctlUnknown = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x882, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
    // The rows also pin the order of the checks: a 7-byte connect while connected reports the
    // state, not the length. Connect and the reserved code treat the output as optional, so a
    // wrong size or a failed mapping is ignored and the buffer left alone, while bind, unbind and
    // version refuse both. A bind before a connect still succeeds and still reaches the module;
    // only the word 2 in the output tells the difference. A 6-byte bind input carries no port, so
    // no port call is made.
    const ControlRow rows[] = {
        {"connect, 2-byte output", IoctlConnect, 8, 2, false, KernelMode, false, STATUS_SUCCESS, kZero2, {"attach"}, true},
        {"connect, no output", IoctlConnect, 8, 0, false, KernelMode, false, STATUS_SUCCESS, {}, {"attach"}, true},
        {"connect, 1-byte output", IoctlConnect, 8, 1, false, KernelMode, false, STATUS_SUCCESS, {}, {"attach"}, true},
        {"connect, 4-byte output", IoctlConnect, 8, 4, false, KernelMode, false, STATUS_SUCCESS, {}, {"attach"}, true},
        {"connect, unmapped output", IoctlConnect, 8, 2, false, KernelMode, true, STATUS_SUCCESS, {}, {"attach"}, true},
        {"connect, 7-byte input", IoctlConnect, 7, 2, false, KernelMode, false, STATUS_INVALID_PARAMETER, {}, {}, false},
        {"connect while connected", IoctlConnect, 8, 2, true, KernelMode, false, STATUS_INVALID_DEVICE_STATE, {}, {}, true},
        {"connect, 7 bytes while connected", IoctlConnect, 7, 0, true, KernelMode, false, STATUS_INVALID_DEVICE_STATE,
         {}, {}, true},
        {"connect from user mode", IoctlConnect, 8, 2, false, UserMode, false, STATUS_ACCESS_DENIED, {}, {}, false},
        {"bind with a port", IoctlBindOsServices, 8, 4, true, KernelMode, false, STATUS_SUCCESS, kZero4,
         {"port 0x1234", "bind"}, true},
        {"bind without a port", IoctlBindOsServices, 6, 4, true, KernelMode, false, STATUS_SUCCESS, kZero4, {"bind"},
         true},
        {"bind before connect", IoctlBindOsServices, 8, 4, false, KernelMode, false, STATUS_SUCCESS, kTwo,
         {"port 0x1234", "bind"}, false},
        {"bind, 7-byte input", IoctlBindOsServices, 7, 4, true, KernelMode, false, STATUS_INVALID_PARAMETER, {}, {},
         true},
        {"bind, 3-byte output", IoctlBindOsServices, 8, 3, true, KernelMode, false, STATUS_INVALID_PARAMETER, {}, {},
         true},
        {"bind, unmapped output", IoctlBindOsServices, 8, 4, true, KernelMode, true, E_POINTER, {}, {}, true},
        {"bind from user mode", IoctlBindOsServices, 8, 4, true, UserMode, false, STATUS_ACCESS_DENIED, {}, {}, true},
        {"disconnect", IoctlDisconnect, 0, 0, true, KernelMode, false, STATUS_SUCCESS, {}, {"detach"}, false},
        {"disconnect, unconnected", IoctlDisconnect, 0, 0, false, KernelMode, false, STATUS_INVALID_DEVICE_STATE, {},
         {}, false},
        {"disconnect from user mode", IoctlDisconnect, 0, 0, true, UserMode, false, STATUS_ACCESS_DENIED, {}, {}, true},
        {"unbind", IoctlUnbindOsServices, 0, 4, true, KernelMode, false, STATUS_SUCCESS, kZero4, {"unbind"}, true},
        {"unbind, 8-byte output", IoctlUnbindOsServices, 0, 8, true, KernelMode, false, STATUS_INVALID_PARAMETER, {},
         {}, true},
        {"unbind, unmapped output", IoctlUnbindOsServices, 0, 4, true, KernelMode, true, E_POINTER, {}, {}, true},
        {"reserved, 4-byte output", IoctlReserved, 0, 4, false, KernelMode, false, STATUS_SUCCESS, kZero4, {}, false},
        {"reserved, 8-byte output", IoctlReserved, 0, 8, false, KernelMode, false, STATUS_SUCCESS, {}, {}, false},
        {"reserved, no output", IoctlReserved, 0, 0, false, KernelMode, false, STATUS_SUCCESS, {}, {}, false},
        {"reserved, unmapped output", IoctlReserved, 0, 4, false, KernelMode, true, STATUS_SUCCESS, {}, {}, false},
        {"version", IoctlGetVersion, 4, 4, false, KernelMode, false, STATUS_SUCCESS, kVersion, {"version 0x1234"},
         false},
        {"version, 8-byte output", IoctlGetVersion, 4, 8, false, KernelMode, false, STATUS_INVALID_PARAMETER, {}, {},
         false},
        {"version, 3-byte input", IoctlGetVersion, 3, 4, false, KernelMode, false, STATUS_INVALID_PARAMETER, {}, {},
         false},
        {"version, unmapped output", IoctlGetVersion, 4, 4, false, KernelMode, true, E_POINTER, {}, {}, false},
        {"version from user mode", IoctlGetVersion, 4, 4, false, UserMode, false, STATUS_ACCESS_DENIED, {}, {}, false},
        {"unknown code", IoctlUnknown, 4, 4, true, KernelMode, false, STATUS_UNSUCCESSFUL, {}, {}, true},
    };
    for (const ControlRow& row : rows)
    {
        // Names the row in each failure message, since all rows share the same checks.
        SCOPED_TRACE(row.name);
        CLoadedDriver loaded;
        ASSERT_EQ(loaded.EntryStatus(), STATUS_SUCCESS);
        CRouterRecord router;
        if (row.connected)
        {
            // Brings the driver into the connected state with a normal connect, before the log is
            // cleared and any fault is armed.
            ASSERT_EQ(loaded.Connect(router), STATUS_SUCCESS);
        }
        // Drops "construct" and the "attach" of the preparing connect, so that only calls made by
        // the row's own request are compared.
        CModuleDouble::calls.clear();

        // Input: the record's address for a connect, else a routing address with port 0x1234
        // (or the version request's word 0x1234).
        uint8_t input[8] = {10, 1, 2, 3, 1, 1, 0x34, 0x12};
        // A connect passes the address of the record and not the record itself, so its input is
        // one 8-byte pointer and 7 bytes cannot hold it. In the default input, bytes 6 and 7 are
        // 0x34 and 0x12, which give port 0x1234 in little-endian order.
        if (row.code == IoctlConnect)
            std::memcpy(input, &router.address, sizeof router.address);
        else if (row.code == IoctlGetVersion)
            std::memcpy(input, "\x34\x12\0\0", 4);
        std::vector<uint8_t> output(row.outputLength, kFill);
        // A length of 0 goes with a null buffer, which is how the rows without output are sent.
        Kernel::CIrp irp = Kernel::CIrp::DeviceControl(row.code, input, row.inputLength,
                                                       row.outputLength != 0 ? output.data() : nullptr,
                                                       row.outputLength, row.requestor);
        // Armed only now, so that loading and connecting cannot use up the failure meant for this
        // request.
        if (row.unmappedOutput)
            Kernel::FailNthMapping(1);
        EXPECT_EQ(loaded.Send(irp), row.status);
        // A request must be completed exactly once, whether it succeeds or is refused, and with
        // the same status that the dispatch call returns.
        EXPECT_EQ(irp.Completions(), 1u);
        EXPECT_EQ(Kernel::Completions().back().status, row.status);
        // The byte count stays 0 even in rows where output is written, so a caller cannot learn
        // from it whether the buffer was filled.
        EXPECT_EQ(Kernel::Completions().back().information, 0u);

        std::vector<uint8_t> expected = row.outputAfter;
        // An empty outputAfter stands for a buffer left alone: the 4-byte connect expects AA AA AA
        // AA. A shorter list would be padded with the fill up to the buffer's length.
        if (expected.empty())
            expected.assign(row.outputLength, kFill);
        else
            expected.resize(row.outputLength, kFill);
        EXPECT_EQ(output, expected);
        EXPECT_EQ(CModuleDouble::calls, row.calls);
        EXPECT_EQ(loaded.Driver()->Connected(), row.connectedAfter ? 1u : 0u);
        // The module gets the address of the caller's input buffer itself, not of a copy. The
        // check is skipped for refused binds, where the module was not called.
        if (row.code == IoctlBindOsServices && !row.calls.empty())
        {
            EXPECT_EQ(CModuleDouble::lastBindInput, reinterpret_cast<uintptr_t>(input));
        }
        // Asks the driver and not the row, since a connect may have changed the state. The
        // disconnect brings the module's detach before the driver is unloaded.
        if (loaded.Driver()->Connected() != 0)
        {
            EXPECT_EQ(loaded.Control(IoctlDisconnect, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
        }
    }
}

// Walks through a full life cycle and then a second connect. The module is constructed once but
// attached twice, so it outlives a connection and must be able to attach again after a detach.
TEST_F(OsDeviceControlTest, ConnectAndDisconnectFollowEachOther)
{
    CLoadedDriver loaded;
    CRouterRecord router;
    // Starts with all bits set, so the zero read after the bind must have been written by the
    // driver.
    uint32_t status = 0xFFFFFFFF;
    // Bytes 6 and 7 are 0x00 and 0x02, in little-endian order port 0x0200, logged as "port 0x200".
    uint8_t address[8] = {10, 1, 2, 3, 1, 1, 0x00, 0x02};
    EXPECT_EQ(loaded.Connect(router), STATUS_SUCCESS);
    EXPECT_EQ(loaded.Control(IoctlBindOsServices, address, 8, &status, 4), STATUS_SUCCESS);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(loaded.Control(IoctlUnbindOsServices, nullptr, 0, &status, 4), STATUS_SUCCESS);
    EXPECT_EQ(loaded.Control(IoctlDisconnect, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(loaded.Connect(router), STATUS_SUCCESS) << "a disconnected driver connects again";
    EXPECT_EQ(loaded.Control(IoctlDisconnect, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(CModuleDouble::calls, (Calls{"construct", "attach", "port 0x200", "bind", "unbind", "detach", "attach",
                                            "detach"}));
}

// The values that were checked must be the values that are used. The driver therefore keeps its
// own copy, and the module is given a pointer into the driver, not into the router's memory.
TEST_F(OsDeviceControlTest, TheModuleUsesACopyOfTheRecord)
{
    CLoadedDriver loaded;
    CRouterRecord router;
    ASSERT_EQ(loaded.Connect(router), STATUS_SUCCESS);
    ASSERT_NE(CModuleDouble::lastRecord, nullptr);
    EXPECT_NE(CModuleDouble::lastRecord, &router.record) << "not the router's memory";
    EXPECT_EQ(std::memcmp(CModuleDouble::lastRecord, &router.record, sizeof router.record), 0);
    // Remembered before the router's record is overwritten, because the original value is gone
    // from there afterwards.
    void* checked = reinterpret_cast<void*>(router.record.serviceQuery);

    // The router rewrites its record after the check: what the module holds stays.
    router.record.serviceQuery = nullptr;
    router.record.context = nullptr;
    EXPECT_EQ(reinterpret_cast<void*>(loaded.Driver()->RouterRecord().serviceQuery), checked);
    EXPECT_EQ(loaded.Driver()->RouterRecord().context, &router.contextWord);
    // The module's pointer leads to the driver's copy, so that copy has to live for as long as the
    // module is attached.
    EXPECT_EQ(CModuleDouble::lastRecord, &loaded.Driver()->RouterRecord());
    EXPECT_EQ(loaded.Control(IoctlDisconnect, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
}

TEST_F(OsDeviceControlTest, ARefusedRecordLeavesTheDriverUnconnected)
{
    CLoadedDriver loaded;
    CRouterRecord router;
    // The first address after the router's image, which is just outside the accepted range.
    router.record.send = reinterpret_cast<OvmRecordPassThrough>(RouterImage + sizeof RouterImage);
    EXPECT_EQ(loaded.Connect(router), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(loaded.Driver()->Connected(), 0u);
    EXPECT_EQ(CModuleDouble::calls, Calls{"construct"});
    // The driver's own record is still empty after the refusal, and the log holds no "attach": the
    // check comes before any state is changed.
    EXPECT_EQ(loaded.Driver()->RouterRecord().serviceQuery, nullptr);
}

// IsRouterCallRecordValid on its own.
class OsRouterRecordTest : public OsDeviceControlTest
{
protected:
    // Runs the check on the current record and also tests its promise about the copy: on success
    // it equals the record in full, and on refusal not one byte is written. The 0x77 fill is what
    // makes a partial write visible.
    bool Valid()
    {
        OvmRouterCallbacks copy{};
        std::memset(&copy, 0x77, sizeof copy);
        bool valid = IsRouterCallRecordValid(&router.record, &copy);
        OvmRouterCallbacks untouched;
        std::memset(&untouched, 0x77, sizeof untouched);
        if (valid)
            EXPECT_EQ(std::memcmp(&copy, &router.record, sizeof copy), 0) << "the copy is the record";
        else
            EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0) << "a refused record leaves no copy";
        return valid;
    }

    // Writes a callback by its byte offset, so that one loop can cover members of different
    // function types.
    void SetWord(size_t offset, uintptr_t value)
    {
        std::memcpy(reinterpret_cast<uint8_t*>(&router.record) + offset, &value, sizeof value);
    }

    CRouterRecord router;
};

// Tests both edges of the image for each callback: base and base + size - 1 are accepted, base - 1
// and base + size are refused.
TEST_F(OsRouterRecordTest, EachCallbackIsNullOrInsideTheRouterImage)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(RouterImage);
    const uintptr_t size = sizeof RouterImage;
    ASSERT_TRUE(Valid());
    // The callbacks lie at offsets 16 to 112 in steps of 8, which makes (112 - 16) / 8 + 1 = 13 of
    // them. One added to the record needs this range extended.
    for (size_t offset = 16; offset <= 112; offset += 8)
    {
        SCOPED_TRACE(offset);
        CRouterRecord fresh;
        // Undoes the last round's null, so that just one callback differs from a good record at a
        // time.
        router = fresh;
        // The copied context still points at the word inside fresh, so it is aimed back at this
        // record's own word.
        router.record.context = &router.contextWord;
        SetWord(offset, base - 1);
        EXPECT_FALSE(Valid());
        SetWord(offset, base);
        EXPECT_TRUE(Valid());
        SetWord(offset, base + size - 1);
        EXPECT_TRUE(Valid());
        SetWord(offset, base + size);
        EXPECT_FALSE(Valid());
        SetWord(offset, 0);
        // Offset 80 is the service query, the only callback in the loop for which null is refused.
        EXPECT_EQ(Valid(), offset != 80) << "only the service query may not be null";
    }
}

// Builds a record with nothing but a context and a service query to show that this is enough, then
// takes the service query away.
TEST_F(OsRouterRecordTest, OnlyTheServiceQueryIsNeeded)
{
    OvmRouterCallbacks bare{};
    bare.context = &router.contextWord;
    bare.serviceQuery = router.record.serviceQuery;
    router.record = bare;
    EXPECT_TRUE(Valid());
    router.record.serviceQuery = nullptr;
    EXPECT_FALSE(Valid()) << "a record of null callbacks is refused";
}

// The context is a pointer to a word, and both are checked: the pointer must not be null and must
// be a valid address, and the word it points to must not lie outside the router's image.
TEST_F(OsRouterRecordTest, TheContextMustBeValidAndPointInsideOrAtZero)
{
    router.record.context = nullptr;
    EXPECT_FALSE(Valid());
    router.record.context = &router.contextWord;
    router.contextWord = reinterpret_cast<uintptr_t>(RouterImage) + 8;
    EXPECT_TRUE(Valid());
    // One past the last byte of the image: the same half-open range applies as for the callbacks.
    router.contextWord = reinterpret_cast<uintptr_t>(RouterImage) + sizeof RouterImage;
    EXPECT_FALSE(Valid());
    router.contextWord = 0;
    // Refuses just the context's address, so the failure shows that the pointer is tested as an
    // address and not merely compared with null.
    Kernel::SetAddressValidator([&](const void* address) { return address != &router.contextWord; });
    EXPECT_FALSE(Valid());
}

// The first failing test rejects: nothing after it is looked at.
TEST_F(OsRouterRecordTest, TheChecksStopAtTheFirstThatFails)
{
    // Counts the module-list queries made so far. The kernel's record keeps growing within a test,
    // so the counts below are running totals and not counts per call.
    auto listQueries = [] {
        size_t count = 0;
        for (const Kernel::SystemQueryRecord& query : Kernel::SystemQueries())
            count += query.informationClass == SystemModuleInformation ? 1 : 0;
        return count;
    };
    const uint8_t* start = reinterpret_cast<const uint8_t*>(&router.record);
    Kernel::SetAddressValidator([&](const void* address) { return address != start + 112; });
    EXPECT_FALSE(Valid());
    EXPECT_EQ(listQueries(), 0u) << "an invalid record is not looked up in the module list";
    Kernel::SetAddressValidator(nullptr);

    // A callback just past the image, in a record whose addresses are all valid again, so the
    // check gets as far as the module list and stops there.
    router.record.announcePort = reinterpret_cast<void (*)(void*, uint16_t, void*)>(RouterImage + sizeof RouterImage);
    std::vector<const void*> before = Kernel::AddressesTested();
    EXPECT_FALSE(Valid());
    std::vector<const void*> tested = Kernel::AddressesTested();
    // The two addresses are the record's start and its byte 112; a third would be the context.
    EXPECT_EQ(tested.size(), before.size() + 2) << "the context is not tested once a callback fails";
    EXPECT_EQ(listQueries(), 2u) << "the list is asked once its size is known";
}

// Shows what the check relies on apart from the callbacks: two addresses within the record and a
// loaded module with the router's file name.
TEST_F(OsRouterRecordTest, TheRecordItselfAndTheRouterImage)
{
    const uint8_t* start = reinterpret_cast<const uint8_t*>(&router.record);
    Kernel::SetAddressValidator([&](const void* address) { return address != start; });
    EXPECT_FALSE(Valid());
    // Byte 112 is where the last callback starts, so the test of this address covers the far end
    // of the record.
    Kernel::SetAddressValidator([&](const void* address) { return address != start + 112; });
    EXPECT_FALSE(Valid());
    Kernel::SetAddressValidator([&](const void* address) { return address != start + 8; });
    EXPECT_TRUE(Valid()) << "only the first byte and byte 112 of the record are tested";
    Kernel::SetAddressValidator(nullptr);

    // The network id is not looked at.
    std::memset(&router.record.netId, 0xFF, sizeof router.record.netId);
    EXPECT_TRUE(Valid());

    // The router's image in any case of its name; without it nothing is accepted.
    Kernel::SetLoadedModules({{"\\SystemRoot\\drivers\\HCROUTER.SYS", 20, RouterImage, sizeof RouterImage}});
    EXPECT_TRUE(Valid());
    // The 20 is where the file name starts in the path: 1 + 10 + 1 + 7 + 1 characters come before
    // it. Base and size are the same as for the router, so only the name can cause the refusal.
    Kernel::SetLoadedModules({{"\\SystemRoot\\drivers\\HcFilter.sys", 20, RouterImage, sizeof RouterImage}});
    EXPECT_FALSE(Valid());
}

}  // namespace
