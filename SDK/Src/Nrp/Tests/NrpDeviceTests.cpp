// The device base: request and response bodies, the guaranteed answers of Read and ReadWrite,
// dispatch of bodies into indications and confirmations, the check of a message's body against
// its header, and the default services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "HcRtModuleMemory.h"
#include "HcTestSupport.h"
#include "NrpDeviceTestSupport.h"
#include "NrpTestBodies.h"

using HcPlatform::ModuleHeapLedger;
using HcPlatform::SlotOf;
using NrpTest::CListeningDevice;
using NrpTest::CSendingDevice;
using NrpTest::Join;
using NrpTest::Le32;

namespace
{
// The two addresses differ in both net id and port, so a swap of source and target shows up. The
// port of kSource appears as 32769 in the lines noted by CListeningDevice.
const OvmAddr kTarget{{{5, 23, 116, 40, 1, 1}}, 851};
const OvmAddr kSource{{{10, 0, 0, 1, 1, 1}}, 0x8001};
const uint8_t kData[] = {0xA0, 0xA1, 0xA2};

// The same three bytes as a vector, to be joined behind the fixed part of an expected body.
const std::vector<uint8_t> kDataBytes(kData, kData + 3);

// Pins the position of the virtual functions, which callers through the table rely on. Checking
// the first and last slot of most groups is enough to notice an inserted or removed function.
// Responses take eight slots, 28 to 35, where the other groups take nine, because
// DeviceNotification has no response.
TEST(NrpDevice, TableOfOperationsInItsOrder)
{
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::DeletingDestructor), 0u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::ReadDeviceInfoRequest), 1u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::DeviceNotificationRequest), 9u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::ReadDeviceInfoIndication), 10u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::ReadWriteIndication), 15u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::DeviceNotificationIndication), 18u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::ReadDeviceInfoRequestFrom), 19u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::DeviceNotificationRequestFrom), 27u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::ReadDeviceInfoResponse), 28u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::DeleteDeviceNotificationResponse), 35u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::ReadDeviceInfoConfirmation), 36u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::DeviceNotificationConfirmation), 44u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::AllocBody), 45u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::FreeBody), 46u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::SendRequest), 47u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::SendRequestFrom), 48u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::SendResponse), 49u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::DispatchIndication), 50u);
    EXPECT_EQ(SlotOf(&CNrpDeviceR0::DispatchConfirmation), 51u);
}

// The operations that carry data, each as (length, data) -> result.
struct DataOperation
{
    const char* name;
    uint16_t command;
    CSendingDevice::Kind kind;
    // Binds every argument but length and data, so one loop can drive all operations through the
    // good, the empty and the refused case.
    std::function<uint32_t(CNrpDeviceR0&, uint32_t, const void*)> call;
    // The body for (3, kData).
    std::vector<uint8_t> body;
    // Size of the part in front of the data, which is also the whole body when the length is 0.
    uint32_t fixedBytes;
};

// Each row pairs a call with the exact bytes it must produce for (3, kData). Requests and their
// From variants share the same body, as the source travels beside the body and not in it.
std::vector<DataOperation> DataOperations()
{
    using K = CSendingDevice;
    // Two 16-bit values, 5 and 7, then the data length 3 as a u32, all little-endian: 8 bytes in
    // front of the data.
    const std::vector<uint8_t> control = {0x05, 0x00, 0x07, 0x00, 3, 0, 0, 0};
    return {
        {"WriteControlRequest", 5, K::kRequest,
         [](CNrpDeviceR0& d, uint32_t n, const void* p) { return d.WriteControlRequest(&kTarget, 9, 5, 7, n, p); },
         Join(control, kDataBytes), 8},
        {"WriteControlRequestFrom", 5, K::kRequestFrom,
         [](CNrpDeviceR0& d, uint32_t n, const void* p) {
             return d.WriteControlRequestFrom(&kSource, &kTarget, 9, 5, 7, n, p);
         },
         Join(control, kDataBytes), 8},
        {"WriteRequest", 3, K::kRequest,
         [](CNrpDeviceR0& d, uint32_t n, const void* p) { return d.WriteRequest(&kTarget, 9, 0xF005, 0x40, n, p); },
         Join(Le32({0xF005, 0x40, 3}), kDataBytes), 12},
        {"WriteRequestFrom", 3, K::kRequestFrom,
         [](CNrpDeviceR0& d, uint32_t n, const void* p) {
             return d.WriteRequestFrom(&kSource, &kTarget, 9, 0xF005, 0x40, n, p);
         },
         Join(Le32({0xF005, 0x40, 3}), kDataBytes), 12},
        {"ReadWriteRequest", 9, K::kRequest,
         [](CNrpDeviceR0& d, uint32_t n, const void* p) {
             // The 16 is the length to read and stands before the write length n, in the call as
             // in the body.
             return d.ReadWriteRequest(&kTarget, 9, 0xF003, 0, 16, n, p);
         },
         Join(Le32({0xF003, 0, 16, 3}), kDataBytes), 16},
        {"ReadWriteRequestFrom", 9, K::kRequestFrom,
         [](CNrpDeviceR0& d, uint32_t n, const void* p) {
             return d.ReadWriteRequestFrom(&kSource, &kTarget, 9, 0xF003, 0, 16, n, p);
         },
         Join(Le32({0xF003, 0, 16, 3}), kDataBytes), 16},
        {"DeviceNotificationRequest", 8, K::kRequest,
         [](CNrpDeviceR0& d, uint32_t n, const void* p) { return d.DeviceNotificationRequest(&kTarget, 9, n, p); },
         Join(Le32({3}), kDataBytes), 4},
        {"DeviceNotificationRequestFrom", 8, K::kRequestFrom,
         [](CNrpDeviceR0& d, uint32_t n, const void* p) {
             return d.DeviceNotificationRequestFrom(&kSource, &kTarget, 9, n, p);
         },
         Join(Le32({3}), kDataBytes), 4},
        {"ReadResponse", 2, K::kResponse,
         [](CNrpDeviceR0& d, uint32_t n, const void* p) { return d.ReadResponse(&kTarget, 9, 0x710, n, p); },
         Join(Le32({0x710, 3}), kDataBytes), 8},
        {"ReadWriteResponse", 9, K::kResponse,
         [](CNrpDeviceR0& d, uint32_t n, const void* p) { return d.ReadWriteResponse(&kTarget, 9, 0x710, n, p); },
         Join(Le32({0x710, 3}), kDataBytes), 8},
    };
}

// Runs each operation three times on one device: with data, with length 0, and with a length but
// no data. The count in sent therefore goes 1, 2 and stays at 2.
TEST(NrpDevice, BodiesWithDataAreExactAndNullDataIsRefused)
{
    for (const DataOperation& operation : DataOperations())
    {
        SCOPED_TRACE(operation.name);
        CSendingDevice device;
        EXPECT_EQ(operation.call(device, 3, kData), 0u);
        ASSERT_EQ(device.sent.size(), 1u);
        const CSendingDevice::Sent& sent = device.sent[0];
        EXPECT_EQ(sent.kind, operation.kind);
        EXPECT_EQ(sent.command, operation.command);
        EXPECT_EQ(sent.invokeId, 9u);
        EXPECT_EQ(std::memcmp(&sent.target, &kTarget, sizeof kTarget), 0);
        if (operation.kind == CSendingDevice::kRequestFrom)
        {
            // Checked for the From variants alone, since the recorder leaves the source zeroed for
            // the others.
            EXPECT_EQ(std::memcmp(&sent.source, &kSource, sizeof kSource), 0);
        }
        EXPECT_EQ(sent.body, operation.body);

        // Length 0 with null data is sent with the fixed part alone.
        EXPECT_EQ(operation.call(device, 0, nullptr), 0u);
        ASSERT_EQ(device.sent.size(), 2u);
        EXPECT_EQ(device.sent[1].body.size(), operation.fixedBytes);

        // A length of 4 with a null pointer has to be refused before anything is copied or sent.
        // This holds for the two responses as well, which do not fall back to an error answer
        // here.
        EXPECT_EQ(operation.call(device, 4, nullptr), 0x741u);
        EXPECT_EQ(device.sent.size(), 2u) << "nothing sent";
        // The copies in sent are still alive at this point and are not counted by the ledger, so 0
        // speaks of the blocks of the device alone.
        EXPECT_EQ(ModuleHeapLedger().LiveCount(), 0u) << "every body freed";
    }
}

// Covers two ways to end without a body block: the allocation fails, or the total size does not
// fit 32 bits. Requests then send nothing, while Read and ReadWrite responses still send a short
// answer so that the requester is not left waiting.
TEST(NrpDevice, ABodyThatCannotBeHadAnswers0x70A)
{
    for (const DataOperation& operation : DataOperations())
    {
        SCOPED_TRACE(operation.name);
        // The only responses in the table are Read and ReadWrite, the two that answer even without
        // memory.
        bool answers = operation.kind == CSendingDevice::kResponse;
        CSendingDevice device;
        ModuleHeapLedger().FailNthCall(1);
        // The caller gets 0x70A even where the short answer itself went out with 0; a successful
        // fallback does not hide the failure.
        EXPECT_EQ(operation.call(device, 3, kData), 0x70Au);
        // Read and ReadWrite responses still answer, with {0x70A, 0}.
        ASSERT_EQ(device.sent.size(), answers ? 1u : 0u);
        if (answers)
        {
            EXPECT_EQ(device.sent[0].body, Le32({0x70A, 0}));
        }

        // A fixed part and length past 32 bits: refused before any allocation.
        uint64_t calls = ModuleHeapLedger().CallCount();
        // Not null, so the refusal below cannot come from the check for missing data. It is one
        // byte long and must not be read.
        static uint8_t big[1];
        // Added in 32 bits, 0xFFFFFFFD and the smallest fixed part of 4 would wrap to 1, and a
        // part of 16 to 13. A tiny block would then be allocated for a huge copy.
        EXPECT_EQ(operation.call(device, 0xFFFFFFFDu, big), 0x70Au);
        // An unchanged count also shows that the short answer of the two responses takes no block
        // from this heap.
        EXPECT_EQ(ModuleHeapLedger().CallCount(), calls);
        EXPECT_EQ(device.sent.size(), answers ? 2u : 0u);
    }
}

// The code returned by the send must reach the caller unchanged, and the body block must be freed
// on this path just as after a successful send.
TEST(NrpDevice, AFailingSendIsAnsweredAndTheBodyFreed)
{
    CSendingDevice device;
    device.answers = {0x9811};
    EXPECT_EQ(device.WriteRequest(&kTarget, 1, 2, 3, 3, kData), 0x9811u);
    EXPECT_EQ(ModuleHeapLedger().LiveCount(), 0u);
}

// A send that reports 0x70A is followed by a second, short answer with the same invoke id. Other
// failure codes are passed on without a retry.
TEST(NrpDevice, ReadResponsesAnswerOnceMoreWhenTheSendFindsNoMemory)
{
    for (bool readWrite : {false, true})
    {
        CSendingDevice device;
        // One entry only: the first send takes 0x70A, the second finds the queue empty and gets 0.
        // The result is still expected to be 0x70A, that of the first attempt.
        device.answers = {0x70A};
        uint32_t result = readWrite ? device.ReadWriteResponse(&kTarget, 5, 0, 3, kData)
                                    : device.ReadResponse(&kTarget, 5, 0, 3, kData);
        EXPECT_EQ(result, 0x70Au);
        ASSERT_EQ(device.sent.size(), 2u);
        EXPECT_EQ(device.sent[1].command, readWrite ? 9 : 2);
        EXPECT_EQ(device.sent[1].invokeId, 5u);
        EXPECT_EQ(device.sent[1].body, Le32({0x70A, 0}));

        // Any other failure of the send is only answered.
        device.answers = {0x1234};
        EXPECT_EQ(device.ReadResponse(&kTarget, 5, 0, 3, kData), 0x1234u);
        // One more entry than before, so the failure 0x1234 led to a single send.
        EXPECT_EQ(device.sent.size(), 3u);
    }
}

// Requests of fixed size need no block from the module heap, so the ledger's call count must not
// move. The invoke ids 1 to 10 follow the order of the calls, five plain requests and then the
// same five with a source.
TEST(NrpDevice, BodiesWithoutDataAreBuiltInPlace)
{
    CSendingDevice device;
    uint64_t calls = ModuleHeapLedger().CallCount();
    // Non-zero values in the reserved bytes let the comparison below see whether they are carried
    // along.
    NrpNotificationAttrib attributes{4, 3, 100000, 10000, {1, 2, 3}};
    EXPECT_EQ(device.ReadDeviceInfoRequest(&kTarget, 1), 0u);
    EXPECT_EQ(device.ReadStateRequest(&kTarget, 2), 0u);
    EXPECT_EQ(device.ReadRequest(&kTarget, 3, 0xF005, 0x10, 8), 0u);
    EXPECT_EQ(device.AddDeviceNotificationRequest(&kTarget, 4, 0xF005, 0x10, &attributes), 0u);
    EXPECT_EQ(device.DeleteDeviceNotificationRequest(&kTarget, 5, 77), 0u);
    EXPECT_EQ(device.ReadDeviceInfoRequestFrom(&kSource, &kTarget, 6), 0u);
    EXPECT_EQ(device.ReadStateRequestFrom(&kSource, &kTarget, 7), 0u);
    EXPECT_EQ(device.ReadRequestFrom(&kSource, &kTarget, 8, 1, 2, 3), 0u);
    EXPECT_EQ(device.AddDeviceNotificationRequestFrom(&kSource, &kTarget, 9, 1, 2, &attributes), 0u);
    EXPECT_EQ(device.DeleteDeviceNotificationRequestFrom(&kSource, &kTarget, 10, 78), 0u);
    EXPECT_EQ(ModuleHeapLedger().CallCount(), calls) << "no body block";
    ASSERT_EQ(device.sent.size(), 10u);
    const uint16_t commands[] = {1, 4, 2, 6, 7, 1, 4, 2, 6, 7};
    // The sizes follow from the fields: 12 is three u32 values, 40 is group and offset plus 32
    // bytes of attributes, 4 is the handle alone.
    const size_t sizes[] = {0, 0, 12, 40, 4, 0, 0, 12, 40, 4};
    for (size_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ(device.sent[i].command, commands[i]);
        EXPECT_EQ(device.sent[i].body.size(), sizes[i]);
        EXPECT_EQ(device.sent[i].kind, i < 5 ? CSendingDevice::kRequest : CSendingDevice::kRequestFrom);
    }
    EXPECT_EQ(device.sent[2].body, Le32({0xF005, 0x10, 8}));
    EXPECT_EQ(device.Word(3, 0), 0xF005u);
    // The attributes start at byte 8, behind group and offset, and are sent byte for byte as they
    // lie in memory.
    EXPECT_EQ(std::memcmp(device.sent[3].body.data() + 8, &attributes, 32), 0);
    EXPECT_EQ(device.sent[4].body, Le32({77}));

    // Null attributes are refused with E_POINTER and not with the 0x741 used for null data.
    // Nothing is sent, so the count below stays at 10.
    EXPECT_EQ(device.AddDeviceNotificationRequest(&kTarget, 4, 1, 2, nullptr), static_cast<uint32_t>(E_POINTER));
    EXPECT_EQ(device.AddDeviceNotificationRequestFrom(&kSource, &kTarget, 4, 1, 2, nullptr),
              static_cast<uint32_t>(E_POINTER));
    EXPECT_EQ(device.sent.size(), 10u);
}

// Pins the layout of the fixed-size responses: the result comes first as a u32, followed by the
// fields of that command, if it has any.
TEST(NrpDevice, ResponseBodies)
{
    CSendingDevice device;
    // Twenty characters are given on purpose: the name field has 16 bytes, so the text is cut to
    // 15 and closed with a NUL.
    EXPECT_EQ(device.ReadDeviceInfoResponse(&kTarget, 1, 0, "ABCDEFGHIJKLMNOPQRST", 0x00060103), 0u);
    EXPECT_EQ(device.WriteControlResponse(&kTarget, 2, 0x701), 0u);
    EXPECT_EQ(device.ReadStateResponse(&kTarget, 3, 0, 5, 0x1234), 0u);
    EXPECT_EQ(device.WriteResponse(&kTarget, 4, 0x702), 0u);
    EXPECT_EQ(device.AddDeviceNotificationResponse(&kTarget, 5, 0, 42), 0u);
    EXPECT_EQ(device.DeleteDeviceNotificationResponse(&kTarget, 6, 0x714), 0u);
    // A null name is allowed and gives 16 zero bytes instead of an error.
    EXPECT_EQ(device.ReadDeviceInfoResponse(&kTarget, 7, 0, nullptr, 1), 0u);
    ASSERT_EQ(device.sent.size(), 7u);
    for (const CSendingDevice::Sent& sent : device.sent)
        EXPECT_EQ(sent.kind, CSendingDevice::kResponse);
    std::vector<uint8_t> info = Le32({0, 0x00060103});
    // Fifteen characters and the terminator of the literal fill the array exactly, which is the
    // form the cut name must have.
    const char name[16] = "ABCDEFGHIJKLMNO";
    info.insert(info.end(), name, name + 16);
    EXPECT_EQ(device.sent[0].body, info) << "15 characters and a NUL";
    EXPECT_EQ(device.sent[1].body, Le32({0x701}));
    // The two 16-bit values follow the result, low byte first: 0x1234 becomes 34 12.
    EXPECT_EQ(device.sent[2].body, Join(Le32({0}), {5, 0, 0x34, 0x12}));
    EXPECT_EQ(device.sent[3].body, Le32({0x702}));
    EXPECT_EQ(device.sent[4].body, Le32({0, 42}));
    EXPECT_EQ(device.sent[5].body, Le32({0x714}));
    EXPECT_EQ(device.sent[6].body, Join(Le32({0, 1}), std::vector<uint8_t>(16, 0)));
}

// Calls the indications directly on a device that does not override them, so the answers recorded
// are those of the base. The return value tells how the send went; the outcome of the service is
// the first word of the body.
TEST(NrpDevice, DefaultServices)
{
    CSendingDevice device;
    // States the default service accepts. The order matters, because the next loop expects the
    // last one, 15, to be still in force.
    for (uint16_t state : {5, 6, 15})
    {
        device.sent.clear();
        EXPECT_EQ(device.WriteControlIndication(&kSource, 1, state, 9, 3, kData), 0u);
        EXPECT_EQ(device.Word(0, 0), 0u);
        device.ReadStateIndication(&kSource, 2);
        // The state just written is read back as a 16-bit value. The device word stays 0 although
        // the write passed 9, so the default service does not store it.
        EXPECT_EQ(device.sent[1].body, Join(Le32({0}), {static_cast<uint8_t>(state), 0, 0, 0}));
    }
    // Values around the accepted ones, including both ends of the 16-bit range. Each is answered
    // with 0x701 and must leave the state alone.
    for (uint16_t state : {0, 7, 16, 0xFFFF})
    {
        device.sent.clear();
        device.WriteControlIndication(&kSource, 1, state, 0, 0, nullptr);
        EXPECT_EQ(device.Word(0, 0), 0x701u);
        EXPECT_EQ(device.StateWord(), 15u) << "the state is kept";
    }

    // From here on the sends are counted from zero, and the invoke ids 1 to 6 match the order of
    // the answers expected.
    device.sent.clear();
    device.ReadDeviceInfoIndication(&kSource, 1);
    device.WriteIndication(&kSource, 2, 1, 2, 3, kData);
    device.ReadIndication(&kSource, 3, 1, 2, 3);
    device.ReadWriteIndication(&kSource, 4, 1, 2, 3, 3, kData);
    NrpNotificationAttrib attributes{};
    device.AddDeviceNotificationIndication(&kSource, 5, 1, 2, &attributes);
    device.DeleteDeviceNotificationIndication(&kSource, 6, 1);
    device.DeviceNotificationIndication(&kSource, 7, 3, kData);
    ASSERT_EQ(device.sent.size(), 6u) << "DeviceNotification has no answer";
    std::vector<uint8_t> info = Le32({0x701, 0});
    // Fourteen characters; the array pads the remaining two bytes with NULs, as the sent field
    // must do.
    const char name[16] = "NO_NAME_DEVICE";
    info.insert(info.end(), name, name + 16);
    EXPECT_EQ(device.sent[0].body, info);
    EXPECT_EQ(device.sent[1].body, Le32({0x701}));
    // Where a response has more than a result, the rest is sent as zero: the data length for Read
    // and ReadWrite, the handle for AddDeviceNotification.
    EXPECT_EQ(device.sent[2].body, Le32({0x701, 0}));
    EXPECT_EQ(device.sent[3].body, Le32({0x701, 0}));
    EXPECT_EQ(device.sent[4].body, Le32({0x701, 0}));
    EXPECT_EQ(device.sent[5].body, Le32({0x701}));
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(device.sent[i].invokeId, i + 1);
}

// Feeds one raw body per command to the dispatcher and compares the noted line, which shows both
// the function chosen and each decoded field.
TEST(NrpDevice, DispatchDecodesEachIndication)
{
    CListeningDevice device;
    // The last four words spell the bytes 00 to 0f in memory order, so the reserved part prints as
    // a rising sequence and a shift by a single byte would show.
    std::vector<uint8_t> attributes = Le32({4, 3, 100000, 10000, 0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C});
    struct Row
    {
        uint16_t command;
        std::vector<uint8_t> body;
        const char* call;
    };
    const Row rows[] = {
        {1, {}, "ReadDeviceInfo 32769:44 "},
        {2, Le32({0xF005, 0x10, 8}), "Read 32769:44 f005 10 8"},
        {3, Join(Le32({0xF005, 0x10, 3}), kDataBytes), "Write 32769:44 f005 10 3 a0a1a2"},
        {4, {}, "ReadState 32769:44 "},
        {5, Join({6, 0, 9, 0, 3, 0, 0, 0}, kDataBytes), "WriteControl 32769:44 6 9 3 a0a1a2"},
        {6, Join(Le32({0xF005, 0x10}), attributes),
         "AddDeviceNotification 32769:44 f005 10 4 3 100000 10000 000102030405060708090a0b0c0d0e0f"},
        {7, Le32({77}), "DeleteDeviceNotification 32769:44 77"},
        {8, Join(Le32({3}), kDataBytes), "DeviceNotification 32769:44 3 a0a1a2"},
        {9, Join(Le32({0xF003, 0, 16, 3}), kDataBytes), "ReadWrite 32769:44 f003 0 16 3 a0a1a2"},
    };
    for (const Row& row : rows)
    {
        device.calls.clear();
        // The dispatcher gets no length and has to trust the body, which is why the size check
        // must come earlier, in DispatchDeviceMessage. For commands 1 and 4 the pointer may be
        // null, as the vector is empty.
        device.DispatchIndication(&kSource, 0x44, row.command, row.body.data());
        ASSERT_EQ(device.calls.size(), 1u) << row.command;
        EXPECT_EQ(device.calls[0], row.call);
    }
    device.calls.clear();
    // Commands outside 1 to 9 are dropped without a call or an answer. The null body shows that
    // nothing is read for them.
    for (uint16_t command : {0, 10, 0xFFFF})
        device.DispatchIndication(&kSource, 1, command, nullptr);
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(device.sent.empty());
}

// The counterpart for responses. It covers bodies that are decoded, a header error that replaces
// the body, and unknown commands.
TEST(NrpDevice, DispatchDecodesEachConfirmation)
{
    CListeningDevice device;
    std::vector<uint8_t> info = Le32({0x701, 7});
    // Seventeen elements hold 16 characters and the NUL, but only the 16 are copied into the body.
    // The field then has no terminator, and the device has to add one before it hands the name on.
    const char name[17] = "SIXTEEN_CHARS_XY";
    info.insert(info.end(), name, name + 16);
    struct Row
    {
        uint16_t command;
        std::vector<uint8_t> body;
        const char* call;
    };
    // Results print in hex and states in decimal, so 0x1234 appears as 4660. The last row has the
    // error result 0x710 and still passes its data on.
    const Row rows[] = {
        {1, info, "ReadDeviceInfoC 32769:45 701 7 'SIXTEEN_CHARS_XY'"},
        {2, Join(Le32({0, 3}), kDataBytes), "ReadC 32769:45 0 3 a0a1a2"},
        {3, Le32({0x702}), "WriteC 32769:45 702"},
        {4, Join(Le32({0}), {5, 0, 0x34, 0x12}), "ReadStateC 32769:45 0 5 4660"},
        {5, Le32({0x703}), "WriteControlC 32769:45 703"},
        {6, Le32({0, 42}), "AddDeviceNotificationC 32769:45 0 42"},
        {7, Le32({0x714}), "DeleteDeviceNotificationC 32769:45 714"},
        {8, Le32({0x70C}), "DeviceNotificationC 32769:45 70c"},
        {9, Join(Le32({0x710, 3}), kDataBytes), "ReadWriteC 32769:45 710 3 a0a1a2"},
    };
    for (const Row& row : rows)
    {
        device.calls.clear();
        // The 0 is the error from the header; it means that the body is there and may be decoded.
        device.DispatchConfirmation(&kSource, 0x45, row.command, 0, row.body.data());
        ASSERT_EQ(device.calls.size(), 1u) << row.command;
        EXPECT_EQ(device.calls[0], row.call);
    }

    // A header error: the body is not read (null here), every field empty.
    const char* failed[] = {
        "ReadDeviceInfoC 32769:45 70a 0 null", "ReadC 32769:45 70a 0 null", "WriteC 32769:45 70a",
        "ReadStateC 32769:45 70a 0 0", "WriteControlC 32769:45 70a", "AddDeviceNotificationC 32769:45 70a 0",
        "DeleteDeviceNotificationC 32769:45 70a", "DeviceNotificationC 32769:45 70a", "ReadWriteC 32769:45 70a 0 null",
    };
    for (uint16_t command = 1; command <= 9; ++command)
    {
        device.calls.clear();
        // The header error takes the place of the result. Pointers are handed on as null and
        // numbers as 0, so a confirmation must expect null data.
        device.DispatchConfirmation(&kSource, 0x45, command, 0x70A, nullptr);
        ASSERT_EQ(device.calls.size(), 1u);
        EXPECT_EQ(device.calls[0], failed[command - 1]);
    }
    device.calls.clear();
    for (uint16_t command : {0, 10, 0xFFFF})
        device.DispatchConfirmation(&kSource, 1, command, 0, nullptr);
    EXPECT_TRUE(device.calls.empty());
}

// A message in a block of exactly its size, so that a read past its data is caught.
class CExactMessage
{
public:
    CExactMessage(uint16_t command, uint16_t flags, const std::vector<uint8_t>& data, uint32_t error = 0)
        : m_block(static_cast<OvmHeader*>(std::malloc(32 + data.size())))
    {
        // The message comes from kSource, so answers must go back there. The last value, 0x46, is
        // the invoke id that answers and noted lines must repeat.
        OvmHeader header{kTarget, kSource, command, flags, static_cast<uint32_t>(data.size()), error, 0x46};
        // The header takes 32 bytes and the data follows at once, with no spare room behind it.
        std::memcpy(m_block, &header, 32);
        if (!data.empty())
            std::memcpy(OvmMessageData(m_block), data.data(), data.size());
    }
    ~CExactMessage() { std::free(m_block); }
    // Copying is ruled out because the block has one owner; a second one would free it again.
    CExactMessage(const CExactMessage&) = delete;
    CExactMessage& operator=(const CExactMessage&) = delete;
    // Valid only as long as this object lives, so the message must be kept in a variable during
    // the dispatch.
    const OvmHeader* Get() const { return m_block; }

private:
    OvmHeader* m_block;
};

// The request body of each command at its exact size, with its data.
std::vector<uint8_t> ExactRequest(uint16_t command)
{
    // Where a body states a data length it is 3, matching the three bytes joined to it. Removing
    // one byte therefore makes the statement false.
    switch (command)
    {
    case 2: return Le32({1, 2, 3});
    case 3: return Join(Le32({1, 2, 3}), kDataBytes);
    case 5: return Join({5, 0, 0, 0, 3, 0, 0, 0}, kDataBytes);
    case 6: return std::vector<uint8_t>(40, 1);
    case 7: return Le32({1});
    case 8: return Join(Le32({3}), kDataBytes);
    case 9: return Join(Le32({1, 2, 8, 3}), kDataBytes);
    // Commands 1 and 4 have no request body, so nothing can be too short for them.
    default: return {};
    }
}

std::vector<uint8_t> ExactResponse(uint16_t command)
{
    switch (command)
    {
    // Result, version and 16 name bytes. All are 0x41, so the name has no NUL of its own.
    case 1: return std::vector<uint8_t>(24, 0x41);
    case 2:
    case 9: return Join(Le32({0, 3}), kDataBytes);
    case 4:
    // Both have 8 bytes: the result, then either two 16-bit values or one handle.
    case 6: return Le32({0, 1});
    default: return Le32({0});
    }
}

// The smallest valid body of each command must pass the size check and reach its indication once.
// Flags 0x0004 mark a request here, 0x0005 a response.
TEST(NrpDevice, RequestsThatFitReachTheirIndication)
{
    for (uint16_t command = 1; command <= 9; ++command)
    {
        CListeningDevice device;
        CExactMessage message(command, 0x0004, ExactRequest(command));
        device.DispatchDeviceMessage(message.Get());
        EXPECT_EQ(device.calls.size(), 1u) << command;
        EXPECT_TRUE(device.sent.empty());
    }
}

TEST(NrpDevice, ShortRequestsAreAnsweredOnceWith0x705)
{
    // Commands 1 and 4 are absent because their request body is empty and cannot be cut.
    for (uint16_t command : {2, 3, 5, 6, 7, 8, 9})
    {
        SCOPED_TRACE(command);
        std::vector<std::vector<uint8_t>> bodies;
        std::vector<uint8_t> exact = ExactRequest(command);
        // One byte less than needed. For command 2 this breaks the fixed part; for command 3 the
        // fixed part is whole, but only two of the three stated bytes are there.
        bodies.push_back(std::vector<uint8_t>(exact.begin(), exact.end() - 1));
        // The fixed part whole but its stated length 0xFFFFFFFF, in a 16-byte body.
        std::vector<uint8_t> lying(16, 0);
        // Byte offset of the stated data length, indexed by command: 8 for command 3, 4 for
        // command 5, 0 for command 8 and 12 for command 9. The other entries are unused.
        const size_t lengthAt[] = {0, 0, 0, 8, 0, 4, 0, 0, 0, 12};
        if (command == 3 || command == 5 || command == 8 || command == 9)
        {
            // A check that adds in 32 bits would be fooled: for command 3, 12 + 0xFFFFFFFF wraps
            // to 11, which seems to fit into 16 bytes.
            std::memset(lying.data() + lengthAt[command], 0xFF, 4);
            bodies.push_back(lying);
        }
        for (const std::vector<uint8_t>& body : bodies)
        {
            CListeningDevice device;
            CExactMessage message(command, 0x0004, body);
            device.DispatchDeviceMessage(message.Get());
            EXPECT_TRUE(device.calls.empty()) << "no indication sees it";
            if (command == 8)
            {
                EXPECT_TRUE(device.sent.empty()) << "a notification has no answer";
                // Command 8 has no response, so a short one is dropped silently and the checks of
                // the answer do not apply.
                continue;
            }
            ASSERT_EQ(device.sent.size(), 1u);
            const CSendingDevice::Sent& answer = device.sent[0];
            EXPECT_EQ(answer.kind, CSendingDevice::kResponse);
            EXPECT_EQ(answer.command, command);
            EXPECT_EQ(answer.invokeId, 0x46u);
            // The answer goes to the sender of the message, with its command and invoke id, so
            // that the requester can match it.
            EXPECT_EQ(std::memcmp(&answer.target, &kSource, sizeof kSource), 0);
            EXPECT_EQ(device.Word(0, 0), 0x705u);
            // These three answers carry a second word, a data length or a handle, which must be 0
            // on an error.
            if (command == 2 || command == 9 || command == 6)
            {
                EXPECT_EQ(answer.body, Le32({0x705, 0})) << "no data";
            }
        }
    }
}

// A short response may not be answered; the waiting side is told through its confirmation, with
// 0x705 as the result.
TEST(NrpDevice, ShortResponsesAreConfirmedWith0x705)
{
    for (uint16_t command = 1; command <= 9; ++command)
    {
        SCOPED_TRACE(command);
        CListeningDevice device;
        std::vector<uint8_t> exact = ExactResponse(command);
        {
            CExactMessage message(command, 0x0005, exact);
            device.DispatchDeviceMessage(message.Get());
        }
        ASSERT_EQ(device.calls.size(), 1u);
        // First the exact size, as a control: without it, a check that rejects every response
        // would pass this test too.
        EXPECT_EQ(device.calls[0].find(" 705"), std::string::npos);

        std::vector<std::vector<uint8_t>> bodies = {std::vector<uint8_t>(exact.begin(), exact.end() - 1)};
        if (command == 2 || command == 9)
        {
            // Again a stated length that wraps: 8 + 0xFFFFFFFF gives 7 in 32 bits, less than the
            // 16 bytes present.
            std::vector<uint8_t> lying = Join(Le32({0, 0xFFFFFFFF}), std::vector<uint8_t>(8, 0));
            bodies.push_back(lying);
        }
        for (const std::vector<uint8_t>& body : bodies)
        {
            device.calls.clear();
            CExactMessage message(command, 0x0005, body);
            device.DispatchDeviceMessage(message.Get());
            ASSERT_EQ(device.calls.size(), 1u);
            // The text includes the invoke id, so 705 is matched in the place of the result and
            // not in some later field.
            EXPECT_NE(device.calls[0].find(":46 705"), std::string::npos) << device.calls[0];
        }
        EXPECT_TRUE(device.sent.empty());
    }
}

TEST(NrpDevice, AResponseWithAHeaderErrorIsNotRead)
{
    CListeningDevice device;
    // There is no data at all, which would be too short for command 2. The result has to be the
    // 0x70A of the header and not 0x705, so the header error takes precedence over the size check.
    CExactMessage message(2, 0x0005, {}, 0x70A);
    device.DispatchDeviceMessage(message.Get());
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(device.calls[0], "ReadC 32769:46 70a 0 null");
}

TEST(NrpDevice, LongBodiesAndUnknownCommandsPass)
{
    // Command 2 needs 12 bytes and gets 16; surplus bytes are accepted.
    EXPECT_TRUE(NrpBodyFits(2, false, Le32({1, 2, 3, 4}).data(), 16));
    EXPECT_TRUE(NrpBodyFits(0, false, nullptr, 0));
    EXPECT_TRUE(NrpBodyFits(10, true, nullptr, 0));
    EXPECT_TRUE(NrpBodyFits(1, false, nullptr, 0));
    // The flag selects the response layout. Command 1 needs no body as a request but 24 bytes as a
    // response, so the same empty body passes above and fails here.
    EXPECT_FALSE(NrpBodyFits(1, true, nullptr, 0));
    CListeningDevice device;
    for (uint16_t command : {0, 10, 0xFFFF})
    {
        // The size check lets unknown commands through, and the dispatcher then ignores them: no
        // call is noted and no error is answered, for a request or a response.
        CExactMessage request(command, 0x0004, {});
        device.DispatchDeviceMessage(request.Get());
        CExactMessage response(command, 0x0005, {});
        device.DispatchDeviceMessage(response.Get());
    }
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(device.sent.empty());
}

// Checks that new takes the object from the module heap and that the flag makes the destructor
// give it back there.
TEST(NrpDevice, DeletingDestructorFreesWithBit0)
{
    CSendingDevice* device = new CSendingDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ModuleHeapLedger().LiveCount(), 1u) << "objects live on HcMemAllocate";
    // Destroys the object and frees its memory, so the pointer must not be used after this call.
    device->DeletingDestructor(NRP_DELETE_FREE);
    EXPECT_EQ(ModuleHeapLedger().LiveCount(), 0u);
}
}  // namespace
