// The port base: the default answer of an unhandled message, copies, responses and the port's
// own fields, over a port whose messages come from a tagged heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HcTestSupport.h"
#include "NrpPortTestSupport.h"

using HcPlatform::SlotOf;
using NrpTest::CRecordingPort;

namespace
{
// The tests call the port's operations directly and then look at what was sent and what is still
// allocated. Most use CRecordingPort: Make builds a message on its heap, sent messages collect in
// sent, and the heap's ledger gives block sizes and can make a coming allocation fail. From these
// a test tells whether an operation reused the block, made a new one or freed it, and so who owns
// the message afterwards. A message still owned by the test is freed by it, while one that was
// sent is left to the port.
bool SameAddr(const OvmAddr& a, const OvmAddr& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(OvmPort, TableOfOperationsInItsOrder)
{
    // The position in this list is the slot the function must have, so inserting, removing or
    // moving a virtual function shifts those behind it and fails here.
    const size_t slots[] = {
        SlotOf(&COvmPortR0::Send),           SlotOf(&COvmPortR0::Receive),
        SlotOf(&COvmPortR0::DefaultHandler), SlotOf(&COvmPortR0::AllocMessage),
        SlotOf(&COvmPortR0::FreeMessage),    SlotOf(&COvmPortR0::DuplicateMessage),
        SlotOf(&COvmPortR0::CopyMessage),    SlotOf(&COvmPortR0::NewMessageWithHeader),
        SlotOf(&COvmPortR0::CopyBytes),      SlotOf(&COvmPortR0::CopyWholeMessage),
        SlotOf(&COvmPortR0::CopyHeader),     SlotOf(&COvmPortR0::SetOwnAddr),
        SlotOf(&COvmPortR0::ReplyWithError), SlotOf(&COvmPortR0::IsResponse),
        SlotOf(&COvmPortR0::GetOwnNetId),    SlotOf(&COvmPortR0::GetOwnPort),
        SlotOf(&COvmPortR0::GetOwnAddr),     SlotOf(&COvmPortR0::GetOpenResult),
        SlotOf(&COvmPortR0::GetPortStatus),  SlotOf(&COvmPortR0::FillHeader),
        SlotOf(&COvmPortR0::FillHeaderTo),   SlotOf(&COvmPortR0::MakeResponse),
        SlotOf(&COvmPortR0::SetResponse),    SlotOf(&COvmPortR0::ResponseHeaderFrom),
        SlotOf(&COvmPortR0::NewEmptyResponse), SlotOf(&COvmPortR0::SetErrorCode),
        SlotOf(&COvmPortR0::GetNoValue),     SlotOf(&COvmPortR0::SetName),
        SlotOf(&COvmPortR0::AppendName),
    };
    // Keeps an entry from being dropped from the end of the list unnoticed. A virtual function
    // added to the class after AppendName is not detected by this test.
    ASSERT_EQ(sizeof slots / sizeof slots[0], 29u);
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
        EXPECT_EQ(slots[i], i);
}

TEST(OvmPort, AnUnhandledCommandIsAnsweredOnceWithError11)
{
    CRecordingPort port;
    OvmHeader* request = port.Make(999, 6);
    port.DefaultHandler(request);
    ASSERT_EQ(port.sent.size(), 1u);
    const OvmHeader* answer = port.sent[0];
    EXPECT_NE(answer, request);
    // The answer is a bare header in a new block; the request's 6 data bytes are not carried
    // along.
    EXPECT_EQ(port.heap.Ledger().SizeOf(answer), 32u);
    EXPECT_TRUE(SameAddr(answer->target, request->source));
    EXPECT_TRUE(SameAddr(answer->source, request->target));
    EXPECT_EQ(answer->commandId, 999);
    EXPECT_EQ(answer->stateFlags, 0x0005);
    EXPECT_EQ(answer->dataLength, 0u);
    EXPECT_EQ(answer->errorCode, 11u);
    EXPECT_EQ(answer->invokeId, 0xA1B2C3D4u);
    EXPECT_TRUE(port.heap.Served(request)) << "the request stays the caller's";
    // DefaultHandler does not take over the message it is given, so its caller must free it, as
    // here.
    port.FreeMessage(request);
}

TEST(OvmPort, NoAnswerToError11OrWithoutMemory)
{
    CRecordingPort port;
    // A message that already carries error 11 gets no answer. Otherwise two ports that both lack
    // the command could answer each other without end.
    OvmHeader* answered = port.Make(999, 0, 11);
    port.DefaultHandler(answered);
    EXPECT_TRUE(port.sent.empty());

    OvmHeader* request = port.Make(999, 0);
    // Set after both messages are made, so the allocation that fails is the one for the answer.
    port.heap.Ledger().FailNthCall(1);
    port.DefaultHandler(request);
    EXPECT_TRUE(port.sent.empty());
    // Both messages are still allocated: the handler frees its input neither when it declines to
    // answer nor when memory runs out.
    EXPECT_EQ(port.heap.LiveCount(), 2u);
    port.FreeMessage(answered);
    port.FreeMessage(request);
}

TEST(OvmPort, CopyMessageCopiesWhatFitsAndStatesTheNewLength)
{
    const uint32_t length = 20;
    // With 20 data bytes these are one below the header, the header alone, one byte short of the
    // message, its exact 52 bytes, and 8 bytes more.
    for (uint32_t size : {31u, 32u, 32 + length - 1, 32 + length, 32 + length + 8})
    {
        SCOPED_TRACE(size);
        CRecordingPort port;
        OvmHeader* message = port.Make(3, length);
        OvmHeader* copy = port.CopyMessage(message, size);
        if (size < 32)
        {
            EXPECT_EQ(copy, nullptr);
            // The one call counted is that of Make; the size is refused before the heap is asked.
            EXPECT_EQ(port.heap.allocateCalls.size(), 1u) << "nothing allocated";
            port.FreeMessage(message);
            continue;
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(port.heap.Ledger().SizeOf(copy), size);
        // The length follows the requested size, not the bytes copied: at size 60 it is 28,
        // although the message supplies 20 and the last 8 bytes have no source.
        EXPECT_EQ(copy->dataLength, size - 32);
        uint32_t copied = size < 32 + length ? size : 32 + length;
        // The first 20 bytes must be identical. The comparison stops there because dataLength is
        // restated for the new size.
        EXPECT_EQ(std::memcmp(copy, message, 20), 0);
        EXPECT_EQ(std::memcmp(OvmMessageData(copy), OvmMessageData(message), copied - 32), 0);
        EXPECT_EQ(copy->invokeId, message->invokeId);
        port.FreeMessage(copy);
        port.FreeMessage(message);
    }
}

TEST(OvmPort, DuplicatesWholeMessagesAndRefusesSizesPast32Bits)
{
    CRecordingPort port;
    OvmHeader* message = port.Make(3, 9);
    OvmHeader* copy = port.DuplicateMessage(message);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(port.heap.Ledger().SizeOf(copy), 41u);
    EXPECT_EQ(std::memcmp(copy, message, 41), 0);
    port.FreeMessage(copy);

    // 32 + the stated length does not fit a u32: nothing is read past the block.
    message->dataLength = 0xFFFFFFF0u;
    // As a u32 the sum would wrap: 0xFFFFFFF0 + 32 gives 16, smaller than the header itself. The
    // size must therefore be checked before it is used for an allocation or a copy.
    EXPECT_EQ(port.DuplicateMessage(message), nullptr);
    // One call for the message and one for the earlier copy; the refused duplicate adds none.
    EXPECT_EQ(port.heap.allocateCalls.size(), 2u);
    port.FreeMessage(message);
}

TEST(OvmPort, NewMessageWithHeaderCopiesTheHeaderAlone)
{
    CRecordingPort port;
    OvmHeader* message = port.Make(2, 12);
    EXPECT_EQ(port.NewMessageWithHeader(message, 31), nullptr);
    OvmHeader* fresh = port.NewMessageWithHeader(message, 40);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(std::memcmp(fresh, message, 20), 0);
    // 40 - 32 = 8, taken from the requested size although the source message states 12.
    EXPECT_EQ(fresh->dataLength, 8u);
    EXPECT_EQ(fresh->errorCode, message->errorCode);
    EXPECT_EQ(fresh->invokeId, message->invokeId);
    // 0xCD is what a fresh block of this heap holds, so the caller has to fill the data before
    // sending.
    EXPECT_EQ(OvmMessageData(fresh)[0], 0xCD) << "the data is not copied";
    port.FreeMessage(fresh);
    port.heap.Ledger().FailNthCall(1);
    EXPECT_EQ(port.NewMessageWithHeader(message, 40), nullptr);
    port.FreeMessage(message);
}

TEST(OvmPort, SetResponseTwiceRestoresTheAddressesAndKeepsTheFlag)
{
    CRecordingPort port;
    OvmHeader* message = port.Make(2, 0, 0, 0x0014);
    // SetResponse changes the header in place, so the old addresses have to be saved first.
    OvmHeader original = *message;
    port.SetResponse(message);
    EXPECT_TRUE(SameAddr(message->target, original.source));
    EXPECT_TRUE(SameAddr(message->source, original.target));
    EXPECT_EQ(message->stateFlags, 0x0015);
    EXPECT_TRUE(port.IsResponse(message));
    // The addresses are swapped on each call without looking at the flag, while the response bit
    // is set and not toggled: 0x0014 becomes 0x0015 and stays so. A second call therefore aims the
    // message at its first target again, still marked as a response.
    port.SetResponse(message);
    EXPECT_TRUE(SameAddr(message->target, original.target));
    EXPECT_TRUE(SameAddr(message->source, original.source));
    EXPECT_EQ(message->stateFlags, 0x0015);
    port.FreeMessage(message);
}

TEST(OvmPort, ReplyWithErrorSendsTheSameBlockBack)
{
    CRecordingPort port;
    OvmHeader* message = port.Make(3, 6);
    // Copied now, because the swap overwrites the source field.
    OvmAddr sender = message->source;
    port.ReplyWithError(message, 4);
    ASSERT_EQ(port.sent.size(), 1u);
    // Unlike DefaultHandler, this operation turns the caller's own block into the reply and hands
    // it to Send. The caller must not free it afterwards, and the test does not.
    EXPECT_EQ(port.sent[0], message);
    EXPECT_TRUE(SameAddr(message->target, sender));
    EXPECT_EQ(message->errorCode, 4u);
    EXPECT_EQ(message->stateFlags, 0x0005);
    EXPECT_EQ(message->dataLength, 6u);
    EXPECT_EQ(OvmMessageData(message)[5], 0x15) << "the data unchanged";
}

TEST(OvmPort, EmptyResponseAndHeaders)
{
    CRecordingPort port;
    OvmHeader* request = port.Make(7, 4, 0x705);
    OvmHeader* response = port.NewEmptyResponse(request);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(port.heap.Ledger().SizeOf(response), 32u);
    EXPECT_EQ(response->dataLength, 0u);
    EXPECT_TRUE(SameAddr(response->target, request->source));
    // The request's error is carried into the response, but its 4 data bytes are not.
    EXPECT_EQ(response->errorCode, 0x705u);
    EXPECT_EQ(response->stateFlags, 0x0005);
    port.FreeMessage(response);

    const OvmNetId id{{127, 0, 0, 1, 1, 1}};
    // Fills the header of the existing block again. The source is not an argument: it comes from
    // the port's own address, so SetOwnAddr decides what receivers see as the sender.
    port.FillHeaderTo(request, 2, 12, &id, 10000, 0x1001, 0, 0x0004);
    OvmAddr own;
    port.GetOwnAddr(&own);
    EXPECT_TRUE(SameAddr(request->source, own));
    EXPECT_EQ(std::memcmp(request->target.netId.b, id.b, 6), 0);
    EXPECT_EQ(request->target.port, 10000);
    EXPECT_EQ(request->commandId, 2);
    EXPECT_EQ(request->dataLength, 12u);
    EXPECT_EQ(request->invokeId, 0x1001u);
    EXPECT_EQ(request->errorCode, 0u);
    EXPECT_EQ(request->stateFlags, 0x0004);
    port.FreeMessage(request);
}

// Supplies empty bodies for receiving, allocating and freeing and leaves the rest to the base, so
// the tests see the base's own answers, including that of Send.
class CDefaultPort final : public COvmPortR0
{
public:
    CDefaultPort() = default;
    CDefaultPort(const char* name) : COvmPortR0(3, name, 7, 9) {}
    void Receive(OvmHeader*) override {}
    OvmHeader* AllocMessage(uint32_t) override { return nullptr; }
    void FreeMessage(OvmHeader*) override {}
};

TEST(OvmPort, ConstructionNamesAndFixedAnswers)
{
    CDefaultPort unset;
    EXPECT_EQ(unset.GetOwnPort(), 0);
    EXPECT_STREQ(unset.Name(), "");
    EXPECT_EQ(unset.PortType(), 0xFFFFFFFFu);
    EXPECT_EQ(unset.PortFlags(), 0u);
    EXPECT_EQ(unset.GetOpenResult(), 0u);
    EXPECT_EQ(unset.GetPortStatus(), 0u);
    EXPECT_EQ(unset.GetNoValue(), 0xFFFFFFFFu);
    EXPECT_EQ(unset.Send(nullptr), 0u) << "the base hands nothing over";

    // A null name at construction gives an empty name, whereas SetName with null returns null and
    // leaves the current name.
    CDefaultPort unnamed(nullptr);
    EXPECT_STREQ(unnamed.Name(), "");
    EXPECT_EQ(unnamed.GetOwnPort(), 3);
    EXPECT_EQ(unnamed.SetName(nullptr), nullptr);
    // The 40 digits are cut to the 30 characters that a port name holds.
    EXPECT_STREQ(unnamed.SetName("0123456789012345678901234567890123456789"), "012345678901234567890123456789");
    EXPECT_STREQ(unnamed.SetName("Port"), "Port");
    EXPECT_STREQ(unnamed.AppendName("Part"), "Port.Part");
    EXPECT_EQ(unnamed.AppendName(nullptr), nullptr);
    EXPECT_STREQ(unnamed.Name(), "Port.Part");

    const OvmAddr address{{{1, 2, 3, 4, 5, 6}}, 77};
    // Replaces the id and the port together, so the port number 3 given at construction becomes
    // 77.
    unnamed.SetOwnAddr(&address);
    OvmNetId id;
    unnamed.GetOwnNetId(&id);
    EXPECT_EQ(std::memcmp(id.b, address.netId.b, 6), 0);
    EXPECT_EQ(unnamed.GetOwnPort(), 77);

    uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t into[4] = {9, 9, 9, 9};
    unnamed.CopyBytes(into, bytes, 0);
    // The length is signed and a negative one copies nothing; taken as a size, -5 would be an
    // enormous count.
    unnamed.CopyBytes(into, bytes, -5);
    EXPECT_EQ(into[0], 9);
    unnamed.CopyBytes(into, bytes, 3);
    EXPECT_EQ(std::string(into, into + 4), std::string("\x01\x02\x03\x09", 4));
}

// A full queue's answer, shared by the queueing ports.
TEST(OvmPort, AFullQueueAnswersByTheMessage)
{
    CRecordingPort port;
    // A message that already carries an error is dropped without an answer, so a full queue does
    // not send errors back in reply to errors.
    OvmHeader* carrying = port.Make(2, 2, 0x705);
    port.RefuseForFullQueue(carrying);
    EXPECT_TRUE(port.sent.empty());
    EXPECT_EQ(port.heap.LiveCount(), 0u) << "one that carries an error is freed";

    // Two data bytes cannot hold the 4-byte answer, so a new block of 32 + 4 = 36 bytes is needed.
    OvmHeader* shortRequest = port.Make(2, 2);
    // The request is freed inside the call, so the later comparisons use this copy of its header.
    OvmHeader original = *shortRequest;
    port.RefuseForFullQueue(shortRequest);
    ASSERT_EQ(port.sent.size(), 1u);
    const OvmHeader* answer = port.sent[0];
    EXPECT_EQ(port.heap.Ledger().SizeOf(answer), 36u);
    EXPECT_TRUE(SameAddr(answer->target, original.source));
    EXPECT_TRUE(SameAddr(answer->source, original.target));
    EXPECT_EQ(answer->commandId, 2);
    EXPECT_EQ(answer->stateFlags, 0x0005);
    EXPECT_EQ(answer->dataLength, 4u);
    EXPECT_EQ(answer->errorCode, 4u);
    EXPECT_EQ(answer->invokeId, original.invokeId);
    uint32_t data;
    std::memcpy(&data, OvmMessageData(answer), 4);
    EXPECT_EQ(data, 0u);
    EXPECT_EQ(port.heap.LiveCount(), 1u) << "the request was freed";

    // Three data bytes are still too few, and the new block cannot be had: the request is freed
    // and nothing is sent. The one live block is the earlier answer.
    OvmHeader* noMemory = port.Make(2, 3);
    port.heap.Ledger().FailNthCall(1);
    port.RefuseForFullQueue(noMemory);
    EXPECT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.heap.LiveCount(), 1u);

    // These two are answered in their own block: the first has exactly the 4 data bytes needed,
    // the second has no data but command 0x500 and flags 0. Both are made before the loop body
    // first runs.
    for (OvmHeader* inPlace : {port.Make(2, 4), port.Make(0x500, 0, 0, 0)})
    {
        port.RefuseForFullQueue(inPlace);
        EXPECT_EQ(port.sent.back(), inPlace);
        EXPECT_EQ(inPlace->errorCode, 4u);
        // Tests the response bit alone, because the two messages start with different flags.
        EXPECT_NE(inPlace->stateFlags & 0x0001, 0);
    }
}
}  // namespace
