// The full device server: router commands, the checked dispatch, responses that end in process,
// the handler and pending-request tables behind its interfaces, the sum commands, the log sink,
// the file data stream, and retain data saved and loaded through the file service on real
// threads through the simulated router.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "HcRtFileService.h"
#include "HcRtRouterRecord.h"
#include "HcSimRuntime.h"
#include "NrpDeviceServer.h"
#include "NrpFileDataStream.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Appends the value in the byte order of the machine. The tests compare with lists such as {1, 0,
// 0, 0} for 1, so they count on a little-endian host.
void Put32(Bytes& bytes, uint32_t value)
{
    uint8_t raw[4];
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
}
// Reads four bytes without a bounds check, so at + 4 must not exceed the size. In a
// device-protocol answer, offset 0 holds the result; in answers to reads and read-writes, offset 4
// holds the data length and offset 8 starts the data.
uint32_t Get32(const Bytes& bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// A copy of one outgoing message. It owns its bytes, so a test can look at it after the message
// itself has been freed.
struct Sent
{
    OvmHeader header;
    Bytes data;
};

// A server whose port sends nowhere: every message it sends is kept, its message memory is
// HcMemAllocate's.
class CTestServer final : public CNrpServerR0
{
public:
    explicit CTestServer(const char* name = "Retain") : CNrpServerR0(851, name, 2, 0)
    {
        m_ownAddr = OvmAddr{{{10, 0, 0, 1, 1, 1}}, 851};
    }

    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    uint32_t AcceptSymbolVersion(const OvmHeader*) override { return 1; }
    // The copy has to be made before FreeMessage, since both header and data live in the message.
    // Messages are kept in sending order, which lets a test tell a log record from the answer that
    // follows it.
    uint32_t Send(OvmHeader* message) override
    {
        Sent sent{*message, Bytes(OvmMessageData(message), OvmMessageData(message) + message->dataLength)};
        sends.push_back(sent);
        FreeMessage(message);
        return 1;
    }
    // While failAllocations is set, each allocation the server makes through this override yields
    // null. Deliver takes its memory from HcMemAllocate directly, so the switch affects what the
    // server sends and not what it is given.
    OvmHeader* RecordAllocMessage(uint32_t size) override
    {
        if (failAllocations)
            return nullptr;
        return static_cast<OvmHeader*>(HcMemAllocate(size, nullptr, 0));
    }
    void RecordFreeMessage(OvmHeader* message) override { HcMemFree(message); }

    // A device-protocol request from a client, through the port's message handling.
    void Deliver(uint16_t command, const Bytes& body, uint32_t invokeId = 7,
                 OvmAddr from = OvmAddr{{{10, 0, 0, 2, 1, 1}}, 30000}, uint16_t flags = OVM_FLAG_NRP_COMMAND)
    {
        // 32 bytes are taken for the header ahead of the body, so a 12-byte read request needs 44.
        // The message is handed over to DispatchMessage and must not be used or freed here
        // afterwards.
        auto* message = static_cast<OvmHeader*>(HcMemAllocate(32 + body.size(), nullptr, 0));
        *message = OvmHeader{m_ownAddr, from, command, flags, uint32_t(body.size()), 0, invokeId};
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // a length of zero.
        if (!body.empty())
            std::memcpy(OvmMessageData(message), body.data(), body.size());
        DispatchMessage(message);
    }
    // Needs at least one message in sends, because back() on an empty vector is undefined. The
    // reference also ends with the next send or clear, as the vector may move or destroy its
    // elements.
    const Sent& Last() const { return sends.back(); }

    std::vector<Sent> sends;
    bool failAllocations = false;
};

const OvmAddr kClient{{{10, 0, 0, 2, 1, 1}}, 30000};

// The fixed 12-byte head of a read request, three 32-bit words. The write request starts with the
// same head, so WriteBody builds on it.
Bytes ReadBody(uint32_t group, uint32_t offset, uint32_t length)
{
    Bytes b;
    Put32(b, group);
    Put32(b, offset);
    Put32(b, length);
    return b;
}
Bytes WriteBody(uint32_t group, uint32_t offset, const Bytes& data)
{
    Bytes b = ReadBody(group, offset, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
// The head is 16 bytes here, with the length to read before the length written. The sum commands
// use the same layout, but their offset word carries the number of entries.
Bytes ReadWriteBody(uint32_t group, uint32_t offset, uint32_t readLength, const Bytes& data)
{
    Bytes b;
    Put32(b, group);
    Put32(b, offset);
    Put32(b, readLength);
    Put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Counts its references and records what reaches it.
class CCallback final : public INrpRequestCallback
{
public:
    uint32_t AddRef() override { return ++refs; }
    HRESULT QueryInterface(const HcGuid&, void**) override { return E_NOINTERFACE; }
    // Only counts and never deletes, because the tests keep this object on the stack. A count that
    // reaches zero would therefore show up in a test as a wrong number and not as a destroyed
    // object.
    uint32_t Release() override { return --refs; }
    // Leaves a line of decimal numbers: user word, result, length. User word 42 with result 0 and
    // two bytes of data gives "ReadDone 42 0 2". The data itself is not kept.
    HRESULT ReadDone(const OvmAddr*, uint32_t userWord, uint32_t result, uint32_t length, const void*) override
    {
        calls.push_back("ReadDone " + std::to_string(userWord) + " " + std::to_string(result) + " " +
                        std::to_string(length));
        return 0;
    }
    HRESULT ReadWriteDone(const OvmAddr*, uint32_t userWord, uint32_t result, uint32_t, const void*) override
    {
        calls.push_back("ReadWriteDone " + std::to_string(userWord) + " " + std::to_string(result));
        return 0;
    }
    HRESULT WriteDone(const OvmAddr*, uint32_t userWord, uint32_t result) override
    {
        calls.push_back("WriteDone " + std::to_string(userWord) + " " + std::to_string(result));
        return 0;
    }
    // Starts at 1 for the test's own reference, so a value of 3 means that two references are held
    // elsewhere.
    uint32_t refs = 1;
    std::vector<std::string> calls;
};

// Answers group reads with four bytes 01 02 03 04 and writes with 0, through the responder.
class CHandler final : public INrpIndexGroupHandler
{
public:
    uint32_t AddRef() override { return ++refs; }
    HRESULT QueryInterface(const HcGuid&, void**) override { return E_NOINTERFACE; }
    uint32_t Release() override { return --refs; }
    HRESULT HandlerReserved3() override { return E_NOTIMPL; }
    // Answers before it returns, through the responder it was given, and passes on the responder's
    // result. The requester and invoke id go back unchanged, since they lead the answer to the
    // request it belongs to.
    HRESULT Read(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t,
                 uint32_t) override
    {
        calls.push_back("Read");
        const uint8_t value[4] = {1, 2, 3, 4};
        return responder->ReadResponse(requester, invokeId, S_OK, 4, value);
    }
    // Answers with a failing HRESULT and no data. The client is expected to see NRPERR_SIZE for
    // it, which shows that the responder turns HRESULTs into protocol error codes.
    HRESULT ReadWrite(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t,
                      uint32_t, uint32_t, const void*) override
    {
        calls.push_back("ReadWrite");
        return responder->ReadWriteResponse(requester, invokeId, static_cast<HRESULT>(0x98110705u), 0, nullptr);
    }
    HRESULT HandlerReserved6() override { return E_NOTIMPL; }
    // E_FAIL carries no protocol code of its own, and the tests expect it to arrive as
    // NRPERR_GENERIC.
    HRESULT Write(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t, uint32_t,
                  const void*) override
    {
        calls.push_back("Write");
        return responder->WriteResponse(requester, invokeId, E_FAIL);
    }
    uint32_t refs = 1;
    std::vector<std::string> calls;
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// Router commands and dispatch

TEST(DeviceServer, RetainModeAndValueTakeExactlyFourBytes)
{
    CTestServer server;
    Bytes three;
    Put32(three, 3);
    // The last argument clears the device-protocol flag, which makes this a router command. Its
    // outcome is then found in the header's errorCode with no data behind it, whereas a
    // device-protocol answer carries the result in its first four data bytes.
    server.Deliver(OVM_CMD_SET_RETAIN_MODE, three, 1, kClient, 0);
    EXPECT_EQ(server.RetainMode(), 3u);
    ASSERT_EQ(server.sends.size(), 1u);
    EXPECT_EQ(server.Last().header.errorCode, 0u);
    EXPECT_EQ(server.Last().header.dataLength, 0u);
    EXPECT_TRUE(OvmAddrEqual(&server.Last().header.target, &kClient));

    // Eight bytes whose first four would be a valid mode. The refusal has to come from the length
    // alone, and the mode must stay at 3 and not be taken from the leading word.
    Bytes eight = three;
    Put32(eight, 1);
    server.Deliver(OVM_CMD_SET_RETAIN_MODE, eight, 2, kClient, 0);
    EXPECT_EQ(server.RetainMode(), 3u);
    EXPECT_EQ(server.Last().header.errorCode, uint32_t{OVM_ERR_DATA_SIZE});

    Bytes value;
    Put32(value, 0xCAFE);
    server.Deliver(OVM_CMD_SET_RETAIN_VALUE, value, 3, kClient, 0);
    EXPECT_EQ(server.RetainValue(), 0xCAFEu);
    EXPECT_EQ(server.Last().header.errorCode, 0u);
}

TEST(DeviceServer, AMessageFromTheInProcessNetIdIsDropped)
{
    CTestServer server;
    // The tables and a registered request are needed for the test to mean anything: the forged
    // answer carries a valid id, so only its sender address can be the reason for dropping it.
    ASSERT_EQ(server.CreateTables(4, 4), S_OK);
    CCallback callback;
    uint32_t id = 0;
    ASSERT_EQ(server.RegisterRequest(&callback, 5, 100, &id), S_OK);
    Bytes answer;
    Put32(answer, 0);
    Put32(answer, 0);
    // A forged answer and a forged request from the in-process network id: nothing handled.
    server.Deliver(NRP_CMD_READ, answer, id, OvmAddr{NrpInProcessNetId, 30000},
                   OVM_FLAG_NRP_COMMAND | OVM_FLAG_RESPONSE);
    server.Deliver(NRP_CMD_READ, ReadBody(IG_DEVICE_SERVER, 4, 4), 9, OvmAddr{NrpInProcessNetId, 1});
    EXPECT_TRUE(callback.calls.empty());
    EXPECT_TRUE(server.sends.empty());
    // Success here shows that the entry was still in the table, so the forged answer did not use
    // up the pending request.
    EXPECT_EQ(server.RemoveRequest(id), S_OK);
}

TEST(DeviceServer, AShortRequestIsAnsweredOnceWithASizeError)
{
    CTestServer server;
    Bytes body = ReadBody(IG_DEVICE_SERVER, 4, 4);
    // One byte less than the 12-byte head of a read request. The answer still has the full form,
    // with the size error as its result and a data length of 0.
    body.resize(11);
    server.Deliver(NRP_CMD_READ, body);
    ASSERT_EQ(server.sends.size(), 1u);
    EXPECT_EQ(Get32(server.Last().data, 0), uint32_t{NRPERR_SIZE});
    EXPECT_EQ(Get32(server.Last().data, 4), 0u);
}

TEST(DeviceServer, ReadResponsesEndInProcessOrInOneMessage)
{
    CTestServer server;
    uint32_t value = 0x11223344;
    // The record describes where an in-process answer is to go, here four bytes into the variable
    // below. The table is given its address, so record and destination have to stay alive until
    // Remove(77).
    NrpPendingRecord record{NRPERR_NOT_PERMITTED, 4, nullptr};
    uint32_t into = 0;
    record.destination = &into;
    ASSERT_TRUE(server.PendingRequests().Insert(77, &record));
    // Any port of the in-process network id.
    OvmAddr self{NrpInProcessNetId, 1234};
    EXPECT_EQ(server.ReadResponse(&self, 77, 0, 4, &value), 0u);
    EXPECT_EQ(into, value);
    EXPECT_TRUE(server.sends.empty());
    // No record was inserted under 78. An in-process answer without a waiting record is refused,
    // and it is not sent as a message instead.
    EXPECT_EQ(server.ReadResponse(&self, 78, 0, 4, &value), uint32_t{NRPERR_INVALID_CONTEXT});
    server.PendingRequests().Remove(77);

    // A length of 4 with no data behind it is refused before anything is sent: after the next call
    // there is just one message in sends.
    EXPECT_EQ(server.ReadResponse(&kClient, 5, 0, 4, nullptr), uint32_t{NRPERR_NULL_DATA});
    EXPECT_EQ(server.ReadWriteResponse(&kClient, 5, 0, 4, &value), 0u);
    ASSERT_EQ(server.sends.size(), 1u);
    EXPECT_EQ(server.Last().header.commandId, NRP_CMD_READ_WRITE);
    EXPECT_EQ(server.Last().header.stateFlags, 0x0005);
    // Four bytes of result, four of length and four of data make 12.
    EXPECT_EQ(server.Last().header.dataLength, 12u);
    EXPECT_EQ(Get32(server.Last().data, 8), value);

    // Without memory the short answer goes (through a message of its own, which also fails here).
    server.failAllocations = true;
    EXPECT_EQ(server.ReadResponse(&kClient, 6, 0, 4, &value), uint32_t{NRPERR_NO_MEMORY});
}

// ---------------------------------------------------------------------------------------------
// Service interfaces and tables

TEST(DeviceServer, InterfacesByIdShareOneCount)
{
    CTestServer server;
    // Each interface is a separate base of the server and may sit at its own address, so the
    // expected pointers come from static_cast and not from the plain object address. IHcUnknown
    // has to lead to the same pointer each time, here the INrpServerServices part.
    struct
    {
        HcGuid iid;
        void* expected;
    } cases[] = {
        {IID_IHcUnknown, static_cast<INrpServerServices*>(&server)},
        {IID_INrpServerServices, static_cast<INrpServerServices*>(&server)},
        {IID_INrpServerLookup, static_cast<INrpServerLookup*>(&server)},
        {IID_INrpResponder, static_cast<INrpResponder*>(&server)},
        {IID_INrpRequester, static_cast<INrpRequester*>(&server)},
        {IID_INrpRequesterFrom, static_cast<INrpRequesterFrom*>(&server)},
        {IID_INrpFileAccess, static_cast<INrpFileAccess*>(&server)},
    };
    uint32_t count = 0;
    for (const auto& c : cases)
    {
        void* part = nullptr;
        EXPECT_EQ(server.QueryInterface(c.iid, &part), S_OK);
        EXPECT_EQ(part, c.expected);
        EXPECT_EQ(server.InterfaceReferences(), ++count);
    }
    // Starts as a non-null pointer so that the check after the failed query shows it was actively
    // cleared. A caller that ignores the error then holds null and not a stale pointer.
    void* part = &server;
    EXPECT_EQ(server.QueryInterface(HcObjectModelId(0x0000FFFF), &part), NRP_E_NO_INTERFACE);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(server.QueryInterface(IID_INrpResponder, nullptr), E_POINTER);
    // The references came through different interfaces but are all given back through one. This
    // works only because the parts share a single count, which falls from 7 to 0.
    while (count > 0)
        EXPECT_EQ(static_cast<INrpResponder*>(&server)->Release(), --count);

    INrpServerLookup* lookup = &server;
    EXPECT_EQ(lookup->LookupReserved3(), NRP_E_NOT_SUPPORTED);
    EXPECT_EQ(lookup->LookupReserved8(), S_OK);
    INrpFileAccess* file = &server;
    EXPECT_EQ(file->FileReserved3(), E_NOTIMPL);
}

TEST(DeviceServer, TablesAreMadeOnceAndAnswerWithoutThem)
{
    CTestServer server;
    CCallback callback;
    CHandler handler;
    uint32_t id = 0;
    EXPECT_EQ(server.RegisterRequest(&callback, 0, 0, &id), NRP_E_NOT_INITIALIZED);
    EXPECT_EQ(server.RegisterHandler(0x4020, &handler), NRP_E_NOT_INITIALIZED);
    EXPECT_EQ(server.RemoveRequest(1), NRP_E_NOT_INITIALIZED);
    EXPECT_EQ(server.RegisterRequest(nullptr, 0, 0, &id), E_POINTER);
    // The first number sizes the handler table and the second the request table. With 0 for the
    // second there is no request table, so registering a request still answers "not initialized"
    // further down, although the creation itself succeeded.
    EXPECT_EQ(server.CreateTables(2, 0), S_OK);
    // Tables can't be created again or resized while they exist, not even to add the one left out
    // the first time.
    EXPECT_EQ(server.CreateTables(2, 2), NRP_E_INVALID_STATE);
    EXPECT_EQ(server.RegisterRequest(&callback, 0, 0, &id), NRP_E_NOT_INITIALIZED);
    // The refused registrations left no reference behind. Otherwise a caller would leak its
    // callback on each failure, having no id with which to remove it.
    EXPECT_EQ(callback.refs, 1u);
}

TEST(DeviceServer, RequestIdsCountFrom0x10001AndWrap)
{
    CTestServer server;
    // Room for one handler and two pending requests, small enough for the third registration to
    // find the table full.
    ASSERT_EQ(server.CreateTables(1, 2), S_OK);
    CCallback callback;
    uint32_t first = 0, second = 0;
    ASSERT_EQ(server.RegisterRequest(&callback, 1, 10, &first), S_OK);
    ASSERT_EQ(server.RegisterRequest(&callback, 2, 10, &second), S_OK);
    EXPECT_EQ(first, 0x10001u);
    EXPECT_EQ(second, 0x10002u);
    // One reference belongs to the test and one to each of the two entries, although both hold the
    // same callback. The refused third registration below must leave this number as it is.
    EXPECT_EQ(callback.refs, 3u);
    uint32_t third = 0;
    EXPECT_EQ(server.RegisterRequest(&callback, 3, 10, &third), NRP_E_NO_MEMORY);
    EXPECT_EQ(callback.refs, 3u);
    EXPECT_EQ(server.RemoveRequest(second), S_OK);
    // The refused registration took 0x10003.
    uint32_t id = 0;
    // The first request keeps its entry throughout, and each round fills and frees the other one.
    // Starting from 0x10004, the loop uses up the remaining 65532 ids to reach the last one,
    // 0x1FFFF.
    for (uint32_t k = 0x10004; k <= 0x1FFFF; ++k)
    {
        ASSERT_EQ(server.RegisterRequest(&callback, 0, 0, &id), S_OK);
        ASSERT_EQ(server.RemoveRequest(id), S_OK);
    }
    EXPECT_EQ(id, 0x1FFFFu);
    // After 0x1FFFF the lower 16 bits go back to zero while the upper bit stays, so the id is
    // 0x10000 and never 0. This request is not removed, which fills the two-entry table again.
    ASSERT_EQ(server.RegisterRequest(&callback, 0, 0, &id), S_OK);
    EXPECT_EQ(id, 0x10000u);
    // The next id meets the first entry: the table keeps one reference per value.
    ASSERT_EQ(server.RegisterRequest(&callback, 9, 0, &id), S_OK);
    EXPECT_EQ(id, 0x10001u);
    EXPECT_EQ(callback.refs, 3u);
    // Gives back the references of both entries still in the table, which leaves the test's own.
    server.FreeTables();
    EXPECT_EQ(callback.refs, 1u);
}

TEST(DeviceServer, AConfirmationReachesItsCallbackOnceAndOnlyFromItsTarget)
{
    CTestServer server;
    ASSERT_EQ(server.CreateTables(1, 4), S_OK);
    CCallback callback;
    uint32_t id = 0;
    ASSERT_EQ(server.RegisterRequest(&callback, 42, 100, &id), S_OK);
    Bytes answer;
    Put32(answer, 0);
    Put32(answer, 2);
    answer.push_back(9);
    answer.push_back(8);
    server.Deliver(NRP_CMD_READ, answer, id, kClient, OVM_FLAG_NRP_COMMAND | OVM_FLAG_RESPONSE);
    // The same answer a second time. The first one removed the entry, so this one finds nothing to
    // call, and the callback is neither called twice nor released twice.
    server.Deliver(NRP_CMD_READ, answer, id, kClient, OVM_FLAG_NRP_COMMAND | OVM_FLAG_RESPONSE);
    EXPECT_EQ(callback.calls, (std::vector<std::string>{"ReadDone 42 0 2"}));
    EXPECT_EQ(callback.refs, 1u);

    // Sent through the requester: the answer counts only from the address asked.
    const OvmAddr peer{{{10, 0, 0, 3, 1, 1}}, 851};
    INrpRequester* requester = &server;
    ASSERT_EQ(requester->Write(&callback, 100, &peer, 7, 0x4020, 0, 0, nullptr), S_OK);
    // The requester picks the id itself and does not return it, so the test reads it from the
    // message that was sent.
    uint32_t sentId = server.Last().header.invokeId;
    Bytes result;
    Put32(result, 0);
    // Right id, wrong sender: the request went to peer and this answer comes from kClient. It must
    // not reach the callback, and it must also leave the entry in place for the real answer that
    // follows.
    server.Deliver(NRP_CMD_WRITE, result, sentId, kClient, OVM_FLAG_NRP_COMMAND | OVM_FLAG_RESPONSE);
    EXPECT_EQ(callback.calls.size(), 1u);
    server.Deliver(NRP_CMD_WRITE, result, sentId, peer, OVM_FLAG_NRP_COMMAND | OVM_FLAG_RESPONSE);
    EXPECT_EQ(callback.calls.back(), "WriteDone 7 0");
    EXPECT_EQ(callback.refs, 1u);

    // A send that fails leaves no entry behind.
    server.failAllocations = true;
    // The entry is made before the message can be sent, so a failed send has to take it out again.
    // Otherwise the callback would keep a reference for a request that never left.
    EXPECT_EQ(requester->Read(&callback, 100, &peer, 7, 0x4020, 0, 4), static_cast<HRESULT>(0x9811070Au));
    EXPECT_EQ(callback.refs, 1u);
}

TEST(DeviceServer, AHandlerServesItsGroupThroughTheResponder)
{
    CTestServer server;
    ASSERT_EQ(server.CreateTables(4, 0), S_OK);
    CHandler handler;
    ASSERT_EQ(server.RegisterHandler(0x4020, &handler), S_OK);
    EXPECT_EQ(handler.refs, 2u);
    server.Deliver(NRP_CMD_READ, ReadBody(0x4020, 0, 4));
    EXPECT_EQ(Get32(server.Last().data, 0), 0u);
    // The handler's bytes 1, 2, 3, 4 read as a little-endian word.
    EXPECT_EQ(Get32(server.Last().data, 8), 0x04030201u);
    server.Deliver(NRP_CMD_WRITE, WriteBody(0x4020, 0, {1}));
    EXPECT_EQ(Get32(server.Last().data, 0), uint32_t{NRPERR_GENERIC});
    server.Deliver(NRP_CMD_READ_WRITE, ReadWriteBody(0x4020, 0, 4, {1}));
    EXPECT_EQ(Get32(server.Last().data, 0), uint32_t{NRPERR_SIZE});
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"Read", "Write", "ReadWrite"}));
    // The handler receives the server as its responder in each call. The count is back at 0 after
    // three calls, so no reference to the server outlives a dispatched request.
    EXPECT_EQ(server.InterfaceReferences(), 0u);
    // Another group goes to the watch server.
    server.Deliver(NRP_CMD_READ, ReadBody(0x4021, 0, 4));
    EXPECT_EQ(Get32(server.Last().data, 0), uint32_t{NRPERR_SERVICE_NOT_SUPPORTED});

    // Replaced: the old one released; after FreeTables the table's reference stays with it.
    CHandler other;
    ASSERT_EQ(server.RegisterHandler(0x4020, &other), S_OK);
    EXPECT_EQ(handler.refs, 1u);
    INrpIndexGroupHandler* found = nullptr;
    ASSERT_EQ(server.FindHandler(0x4020, &found), S_OK);
    EXPECT_EQ(found, &other);
    // One reference for the test, one for the table and one that FindHandler took for its caller,
    // who has to release it.
    EXPECT_EQ(other.refs, 3u);
    found->Release();
    server.FreeTables();
    EXPECT_EQ(other.refs, 2u);
}

TEST(DeviceServer, OwnGroupHoldsTheRetainValueAndChecksVersions)
{
    CTestServer server;
    // The version is packed into one word: 3 in the lowest byte, 1 in the next and 99 in the upper
    // 16 bits.
    server.SetServerVersion(3 | (1 << 8) | (99u << 16));
    Bytes value;
    Put32(value, 0xBEEF);
    server.Deliver(NRP_CMD_WRITE, WriteBody(IG_DEVICE_SERVER, 4, value));
    EXPECT_EQ(server.RetainValue(), 0xBEEFu);
    server.Deliver(NRP_CMD_READ, ReadBody(IG_DEVICE_SERVER, 4, 4));
    EXPECT_EQ(Get32(server.Last().data, 8), 0xBEEFu);
    // A length of 2 is refused and not answered with half of the value.
    server.Deliver(NRP_CMD_READ, ReadBody(IG_DEVICE_SERVER, 4, 2));
    EXPECT_EQ(Get32(server.Last().data, 0), uint32_t{NRPERR_SIZE});

    // Each case is checked against a required 3, 1, 100. Own 3, 1, 99 is too low. Own 3, 2, 0
    // passes although its last part is smaller, since the second part already decides. Equal
    // versions pass as well.
    struct
    {
        uint32_t own;
        uint32_t expected;
    } cases[] = {{3 | (1 << 8) | (99u << 16), NRPERR_INCOMPATIBLE}, {3 | (2 << 8), 0}, {3 | (1 << 8) | (100u << 16), 0}};
    for (const auto& c : cases)
    {
        server.SetServerVersion(c.own);
        server.sends.clear();
        Bytes required;
        Put32(required, 3 | (1 << 8) | (100u << 16));
        server.Deliver(NRP_CMD_WRITE, WriteBody(IG_DEVICE_SERVER, 5, required));
        // The answer comes last, after the log record of a refusal.
        EXPECT_EQ(Get32(server.Last().data, 0), c.expected) << c.own;
        EXPECT_EQ(server.sends.size(), c.expected != 0 ? 2u : 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Sum commands

namespace
{
// The heads of all entries come first and their data follows in the same order without padding.
// Entries of 4 and 2 bytes give 2 * 12 + 6 = 30 bytes.
Bytes SumWrite(const std::vector<Bytes>& entries, uint32_t group = 0x4020)
{
    Bytes b;
    for (const Bytes& e : entries)
    {
        Put32(b, group);
        Put32(b, 0);
        Put32(b, uint32_t(e.size()));
    }
    for (const Bytes& e : entries)
        b.insert(b.end(), e.begin(), e.end());
    return b;
}
}  // namespace

TEST(DeviceServer, SumCommandSizesAreCheckedIn64Bits)
{
    CTestServer server;
    ASSERT_EQ(server.CreateTables(4, 0), S_OK);
    CHandler handler;
    ASSERT_EQ(server.RegisterHandler(0x4020, &handler), S_OK);
    Bytes exact = SumWrite({{1, 2, 3, 4}, {5, 6}});
    ASSERT_EQ(exact.size(), 30u);
    // With two entries, 18 bytes can't hold the 24 bytes of heads, 31 bytes leave one unused, and
    // a read length of 7 has no room for two 4-byte results. The last count is chosen to overflow:
    // 0x15555556 * 12 is 0x100000008, which cut to 32 bits is 8, exactly the data supplied. Only a
    // 64-bit product refuses it.
    struct
    {
        uint32_t count;
        Bytes data;
        uint32_t readLength;
        uint32_t result;
        uint32_t answered;
    } cases[] = {
        {2, exact, 8, 0, 8},
        {2, Bytes(exact.begin(), exact.begin() + 18), 8, NRPERR_SIZE, 0},
        {2, [&] { Bytes b = exact; b.push_back(0); return b; }(), 8, NRPERR_SIZE, 0},
        {2, exact, 7, NRPERR_SIZE, 0},
        {0, {}, 0, 0, 0},
        {0x15555556, Bytes(8, 0), 8, NRPERR_SIZE, 0},
    };
    for (const auto& c : cases)
    {
        server.sends.clear();
        server.Deliver(NRP_CMD_READ_WRITE, ReadWriteBody(IG_SUM_WRITE, c.count, c.readLength, c.data));
        ASSERT_EQ(server.sends.size(), 1u);
        EXPECT_EQ(Get32(server.Last().data, 0), c.result) << c.count;
        EXPECT_EQ(Get32(server.Last().data, 4), c.answered) << c.count;
    }
    // Both entries reached the handler, whose write answers E_FAIL.
    server.sends.clear();
    // The command as a whole succeeds while each write in it fails. The results of the entries
    // stand one after another from offset 8, four bytes each.
    server.Deliver(NRP_CMD_READ_WRITE, ReadWriteBody(IG_SUM_WRITE, 2, 8, exact));
    EXPECT_EQ(Get32(server.Last().data, 8), uint32_t{NRPERR_GENERIC});
    EXPECT_EQ(Get32(server.Last().data, 12), uint32_t{NRPERR_GENERIC});
}

TEST(DeviceServer, SumReadsPackTheirDataWithoutGaps)
{
    CTestServer server;
    ASSERT_EQ(server.CreateTables(4, 0), S_OK);
    CHandler handler;
    ASSERT_EQ(server.RegisterHandler(0x4020, &handler), S_OK);
    Bytes entries = ReadBody(0x4020, 0, 4);
    Bytes refused = ReadBody(0x4021, 0, 4);
    entries.insert(entries.end(), refused.begin(), refused.end());
    // 24 bytes leave room for a result and a length per entry, 2 * 8, and for the 4 bytes each
    // entry asks for.
    server.Deliver(NRP_CMD_READ_WRITE, ReadWriteBody(IG_SUM_READ_EX, 2, 24, entries));
    const Bytes& d = server.Last().data;
    ASSERT_EQ(Get32(d, 0), 0u);
    // The refused entry adds its result and a length of 0 but no data, so 16 + 4 = 20 bytes come
    // back and not 24. The data starts behind all result pairs, at 8 + 16 = 24.
    ASSERT_EQ(Get32(d, 4), 20u);
    EXPECT_EQ(Get32(d, 8), 0u);
    EXPECT_EQ(Get32(d, 12), 4u);
    EXPECT_EQ(Get32(d, 16), uint32_t{NRPERR_SERVICE_NOT_SUPPORTED});
    EXPECT_EQ(Get32(d, 20), 0u);
    EXPECT_EQ(Get32(d, 24), 0x04030201u);

    // 24 bytes and N = 3: refused; N = 1 serves only the first triple.
    server.Deliver(NRP_CMD_READ_WRITE, ReadWriteBody(IG_SUM_READ_EX, 3, 100, entries));
    EXPECT_EQ(Get32(server.Last().data, 0), uint32_t{NRPERR_SIZE});
    handler.calls.clear();
    server.Deliver(NRP_CMD_READ_WRITE, ReadWriteBody(IG_SUM_READ_EX, 1, 100, entries));
    // One result pair of 8 bytes and 4 bytes of data. The second head in the request is left
    // unread, so surplus input is accepted here, unlike in the sum write.
    EXPECT_EQ(Get32(server.Last().data, 4), 12u);
    EXPECT_EQ(handler.calls.size(), 1u);
}

TEST(DeviceServer, SumCommandsNeedAFreeInProcessEntry)
{
    CTestServer server;
    // Must outlive their entries, as the table is given their addresses. The loop at the end takes
    // them all out before the array goes away.
    NrpPendingRecord records[CNrpPendingRequestTable::ENTRIES];
    for (uint32_t k = 0; k < CNrpPendingRequestTable::ENTRIES; ++k)
        ASSERT_TRUE(server.PendingRequests().Insert(1000 + k, &records[k]));
    // Asks for no entries at all and would otherwise succeed, so the busy answer can only come
    // from the full table.
    server.Deliver(NRP_CMD_READ_WRITE, ReadWriteBody(IG_SUM_WRITE, 0, 0, {}));
    EXPECT_EQ(Get32(server.Last().data, 0), uint32_t{NRPERR_BUSY});
    for (uint32_t k = 0; k < CNrpPendingRequestTable::ENTRIES; ++k)
        server.PendingRequests().Remove(1000 + k);
}

// ---------------------------------------------------------------------------------------------
// Log sink

TEST(DeviceServer, LogMessagesGoByTheirRoute)
{
    // Each row gives the registry value and the ports that get a message, in order. Types 2 and 4
    // send to a second port as well, and type 5 sends nothing but still reports success. Without a
    // registry value the type is 0.
    struct
    {
        bool present;
        uint32_t type;
        std::vector<uint16_t> ports;
    } cases[] = {{false, 0, {100}}, {true, 1, {110}}, {true, 2, {110, 100}}, {true, 3, {131}}, {true, 4, {131, 100}},
                 {true, 5, {}}};
    for (const auto& c : cases)
    {
        // The kernel state is shared by all tests of the process, so it is cleared before each
        // case and once more at the end. The registry value has to be in place before the server
        // is constructed, because nothing asks the server to read it later.
        HcPlatform::Kernel::Reset();
        if (c.present)
            HcPlatform::Kernel::SetRegistryDword(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Quorvel\\Halcyra3\\System",
                                                 u"LogMessageType", c.type);
        CTestServer server;
        EXPECT_EQ(server.LogMessageType(), c.type);
        CLogMessage record(0x12, 0);
        record.AddString("text");
        EXPECT_EQ(server.SendLogMessage(&record), 0u);
        std::vector<uint16_t> ports;
        for (const Sent& s : server.sends)
            ports.push_back(s.header.target.port);
        EXPECT_EQ(ports, c.ports) << c.type;
        if (c.type == 2)
        {
            // The message is a write request: group, offset and length take 12 bytes, and the log
            // record begins after them. This is why the checks below add 12 to each position
            // within the record.
            const Bytes& body = server.sends[0].data;
            EXPECT_EQ(Get32(body, 0), 2u);   // group
            EXPECT_EQ(Get32(body, 4), 6u);   // offset for flag 0x2
            EXPECT_EQ(Get32(body, 12), 1u);  // version word
            EXPECT_EQ(Get32(body, 12 + 12), 1u);      // event id 0 becomes 1
            EXPECT_EQ(Get32(body, 12 + 16), 0x341u);  // formatter form with 0x40
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data() + 12 + 44)),
                      "HcEventFormatter.HcXmlFormatter");
            EXPECT_EQ(server.sends[0].header.invokeId, uint32_t{NRP_EVENT_LOGGER_INVOKE_ID});
        }
    }
    HcPlatform::Kernel::Reset();
}

TEST(DeviceServer, TheTextFormCarriesTheServersName)
{
    HcPlatform::Kernel::Reset();
    HcPlatform::Kernel::SetRegistryDword(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Quorvel\\Halcyra3\\System",
                                         u"LogMessageType", 1);
    {
        CTestServer server("Srv");
        CLogMessage record(0x94, 9);
        record.AddString("hello %s");
        record.AddString("x");
        EXPECT_EQ(server.SendLogMessage(&record), 0u);
        ASSERT_EQ(server.sends.size(), 1u);
        const Bytes& data = server.sends[0].data;
        // The text form goes to offset 7, where the record without the text flag in the previous
        // test went to 6.
        EXPECT_EQ(Get32(data, 4), 7u);
        // Drops the write request's 12-byte head, so the positions below count from the start of
        // the record.
        Bytes body(data.begin() + 12, data.end());
        EXPECT_EQ(Get32(body, 16), 0x10341u);
        // Compared with the record's own size there are 82 more bytes, plus the three letters of
        // "Srv" and their terminator.
        EXPECT_EQ(body.size(), record.WireSize() + 82 + 3 + 1);
        std::string tail(reinterpret_cast<const char*>(body.data() + 78), 4);
        EXPECT_EQ(tail, "%s%s");
        const char* text = reinterpret_cast<const char*>(body.data() + 82);
        EXPECT_STREQ(text, "hello %s");
        // The server's name is put between the format and its first argument. "hello %s" takes 9
        // bytes with its terminator, so the name starts at 9 and the argument at 9 + 4 = 13. The
        // "%s%s" in front of the text has one placeholder for each of the two strings that follow
        // the format.
        EXPECT_STREQ(text + 9, "Srv");
        EXPECT_STREQ(text + 13, "x");
    }
    HcPlatform::Kernel::Reset();
}

TEST(DeviceServer, SuppressedAndOverlongLogs)
{
    CTestServer server;
    CLogMessage record(0, 0);
    server.SetLogSuppression(1);
    // A suppressed record is refused and not counted, so the log count covers only records that
    // were let through.
    EXPECT_EQ(server.SendLogMessage(&record), uint32_t{NRPERR_BUSY});
    EXPECT_EQ(server.LogCount(), 0u);
    server.SetLogSuppression(0);
    // A format of 257 characters is refused outright: nothing is sent, not even a shortened text.
    std::string format(257, 'a');
    INrpServerServices* services = &server;
    EXPECT_EQ(services->LogPrint(0, format.c_str()), static_cast<HRESULT>(0x9811070Bu));
    EXPECT_TRUE(server.sends.empty());
    EXPECT_EQ(services->LogPrintEx(0, 5, "%d", 3), S_OK);
    EXPECT_EQ(server.sends.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// File data stream

namespace
{
// A file of bytes behind INrpFileAccess; reads answer at most `chunk` bytes.
class CFileFake final : public INrpFileAccess
{
public:
    uint32_t AddRef() override { return ++refs; }
    HRESULT QueryInterface(const HcGuid&, void**) override { return E_NOINTERFACE; }
    uint32_t Release() override { return --refs; }
    HRESULT FileReserved3() override { return E_NOTIMPL; }
    HRESULT FileReserved4() override { return E_NOTIMPL; }
    // Takes the bytes even when it is set to fail and notes each length, zero included. The tests
    // count these entries to see how often the stream flushed.
    HRESULT Write(uint32_t, const void* data, uint32_t length) override
    {
        writes.push_back(length);
        const auto* bytes = static_cast<const uint8_t*>(data);
        file.insert(file.end(), bytes, bytes + length);
        return writeResult;
    }
    HRESULT Read(uint32_t, void* buffer, uint32_t* length) override
    {
        ++reads;
        // A failing read still claims 4 bytes without writing any. A stream that trusted the
        // length before looking at the result would hand out whatever its buffer held.
        if (readResult != S_OK)
        {
            *length = 4;
            return readResult;
        }
        // Limited by the request and by what is left of the file. At the end it answers S_OK with
        // a length of 0, so the stream has to recognise the end from the length. The position
        // never passes the size, which keeps the subtraction from wrapping.
        uint32_t n = std::min<uint32_t>(*length, uint32_t(file.size() - at));
        std::memcpy(buffer, file.data() + at, n);
        at += n;
        *length = n;
        return S_OK;
    }
    uint32_t refs = 1;
    Bytes file;
    size_t at = 0;
    std::vector<uint32_t> writes;
    int reads = 0;
    HRESULT writeResult = S_OK;
    HRESULT readResult = S_OK;
};
}  // namespace

TEST(FileDataStream, ReadsRefillOnceAndEndWithNotFound)
{
    CFileFake fake;
    fake.file = {1, 0, 0, 0, 2, 0, 0, 0};
    {
        CFileDataStream stream(&fake, NRP_STREAM_READ, 0x4000);
        EXPECT_EQ(fake.refs, 2u);
        uint32_t a = 0, b = 0, c = 0;
        uint8_t peeked[4];
        // Peek fills the buffer but leaves the position alone, so the next value read starts with
        // the same four bytes.
        EXPECT_TRUE(stream.Peek(peeked, 4));
        stream.GetUInt32(a);
        EXPECT_EQ(std::memcmp(peeked, &a, 4), 0);
        stream.GetUInt32(b);
        // The buffer is larger than the file, so a single read serves the peek and both values.
        // The third value needs another read, which gets nothing, and that becomes
        // NRPERR_NOT_FOUND.
        EXPECT_EQ(fake.reads, 1);
        EXPECT_EQ(a, 1u);
        EXPECT_EQ(b, 2u);
        stream.GetUInt32(c);
        EXPECT_EQ(stream.GetError(), uint32_t{NRPERR_NOT_FOUND});
    }
    EXPECT_EQ(fake.refs, 1u);
}

TEST(FileDataStream, WritesFlushAtTheEndUnlessAnErrorOrTheModeSaysNo)
{
    CFileFake fake;
    {
        // The inner scope ends the stream so that its destructor runs before the check. Two values
        // of 4 bytes stay in the buffer and leave as one write of 8.
        CFileDataStream stream(&fake, NRP_STREAM_WRITE, 0x4000);
        stream.PutUInt32(1);
        stream.PutUInt32(5);
    }
    EXPECT_EQ(fake.writes, (std::vector<uint32_t>{8}));
    {
        CFileDataStream stream(&fake, NRP_STREAM_WRITE, 0x4000);
    }
    // The final flush happens even if nothing was put, as a write of length 0.
    EXPECT_EQ(fake.writes, (std::vector<uint32_t>{8, 0}));
    {
        CFileDataStream stream(&fake, NRP_STREAM_WRITE | NRP_STREAM_NO_FINAL_FLUSH, 0x4000);
        stream.PutUInt32(1);
    }
    EXPECT_EQ(fake.writes.size(), 2u);
    fake.writeResult = static_cast<HRESULT>(0x98110705u);
    {
        // The buffer holds just one value, so putting the second forces a flush, and that fails.
        // The error stays with the stream, and the destructor then skips its flush: one write is
        // added and not two.
        CFileDataStream stream(&fake, NRP_STREAM_WRITE, 4);
        stream.PutUInt32(1);
        stream.PutUInt32(2);
        EXPECT_EQ(stream.GetError(), uint32_t{NRPERR_SIZE});
    }
    EXPECT_EQ(fake.writes.size(), 3u);
}

TEST(FileDataStream, AFailedReadTakesNoBytesAndGrowKeepsTheUnread)
{
    CFileFake fake;
    fake.file = {1, 2, 3, 4, 5};
    // The 4-byte buffer is filled with 1, 2, 3, 4, and the first GetUChar takes the 1. Grow has to
    // carry over the unread 2, 3, 4, and Take(4) then reads once more to place the 5 right behind
    // them.
    CFileDataStream stream(&fake, NRP_STREAM_READ, 4);
    uint8_t one = 0;
    stream.GetUChar(one);
    EXPECT_TRUE(stream.Grow(16));
    EXPECT_EQ(stream.Capacity(), 16u);
    const auto* taken = static_cast<const uint8_t*>(stream.Take(4));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(Bytes(taken, taken + 4), (Bytes{2, 3, 4, 5}));
    fake.readResult = E_FAIL;
    uint8_t next = 0;
    stream.GetUChar(next);
    EXPECT_EQ(stream.GetError(), uint32_t{NRPERR_GENERIC});
    // The fake claimed 4 bytes along with its error. The stream being at its end shows that none
    // of them were counted.
    EXPECT_TRUE(stream.AtEnd());
}

TEST(FileDataStream, WithoutABufferWritesEnd)
{
    CFileFake fake;
    CFileDataStream stream(&fake, NRP_STREAM_WRITE, 0);
    // With a capacity of 0 there is nowhere to put the value, so the stream takes on an error,
    // which the caller has to ask for.
    stream.PutUInt32(7);
    EXPECT_EQ(stream.GetError(), uint32_t{NRPERR_NO_MEMORY});
}

// ---------------------------------------------------------------------------------------------
// Retain data through the file service, on the router's thread

namespace
{
// The full server opened through the router driver's call record.
class CRoutedServer final : public CNrpServerR0
{
public:
    CRoutedServer() : CNrpServerR0(851, "Retain", 2, 0) {}
    // Closed here and not left to the base class, because the overrides of this class no longer
    // apply once the base destructor runs. Tests may have closed the server already, so Close must
    // bear being called again.
    ~CRoutedServer() { Close(); }
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    uint32_t AcceptSymbolVersion(const OvmHeader*) override { return 1; }
    // A state change's answer, as its requester would get it.
    uint32_t Save()
    {
        uint32_t result = SaveConfig();
        CompleteSaveConfig(result);
        return result;
    }
    uint32_t Load()
    {
        uint32_t result = LoadConfig();
        CompleteLoadConfig(result);
        return result;
    }
    // The retain mode, set as by a message from port 0 of the server's own device (so nothing
    // answers it).
    void SetRetainMode(uint32_t mode)
    {
        OvmAddr own{};
        GetOwnAddr(&own);
        Bytes b;
        Put32(b, mode);
        // 32 bytes for the header and 4 for the mode, which has to match the data length of 4
        // given in the header.
        auto* message = AllocMessage(36);
        *message = OvmHeader{own, OvmAddr{own.netId, 0}, OVM_CMD_SET_RETAIN_MODE, 0, 4, 0, 1};
        std::memcpy(OvmMessageData(message), b.data(), 4);
        DispatchMessage(message);
    }
};

class RetainData : public testing::Test
{
protected:
    void SetUp() override
    {
        // The limit is static state that outlives each test, so it is set before the server opens
        // and put back to 0 after the last test of the suite.
        HcPlatform::Kernel::SetTimedWaitLimit(2000);
        ASSERT_NE(server.Open(record.Record()), 0u);
    }
    static void TearDownTestSuite() { HcPlatform::Kernel::SetTimedWaitLimit(0); }
    void TearDown() override
    {
        // The server is closed first so that it starts nothing new, then the router finishes what
        // is still under way before the members are destroyed.
        server.Close();
        runtime.Router().WaitIdle();
    }
    // The order of these members matters. The runtime is built first because the others are
    // constructed from it, and the server comes after them, so it is destroyed before the services
    // and the router it talks to.
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CRtRouterRecord record{runtime};
    HcPlatform::CRtFileService files{runtime.Router(), runtime.Router().LocalNetId()};
    HcPlatform::CRtLogPort logger{runtime.Router(), OvmAddr{runtime.Router().LocalNetId(), 100}};
    CRoutedServer server;
    const OvmAddr nobody{{{0, 0, 0, 0, 0, 0}}, 0};
};
}  // namespace

TEST_F(RetainData, SavedAndLoadedAcrossARestart)
{
    server.SetRetainMode(2);
    Bytes value;
    Put32(value, 0x12345678);
    EXPECT_EQ(server.WriteIndication(&nobody, 1, IG_DEVICE_SERVER, 4, 4, value.data()), 0u);
    // A control write with state 7 triggers the save. The file is checked straight after the call,
    // so the save has to be finished by the time it returns.
    EXPECT_EQ(server.WriteControlIndication(&nobody, 2, 7, 0, 0, nullptr), 0u);
    // The file is 8 bytes: a word with the value 1, then the retain value in little-endian order.
    EXPECT_EQ(files.Contents("Retain"), (Bytes{1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(files.OpenFiles(), 0u);

    // The second server uses the same port, 851, so the first one has to be closed before it
    // opens.
    server.Close();
    CRoutedServer restarted;
    ASSERT_NE(restarted.Open(record.Record()), 0u);
    restarted.SetRetainMode(2);
    EXPECT_EQ(restarted.Load(), 0u);
    EXPECT_EQ(restarted.RetainValue(), 0x12345678u);
    EXPECT_EQ(files.OpenFiles(), 0u);
    restarted.Close();
    runtime.Router().WaitIdle();
}

TEST_F(RetainData, ModesDecideWhatIsSavedAndLoaded)
{
    // Mode 0 does not save. Mode 1 saves but does not load: the stored file holds 9 and the value
    // stays 0 after state 8. Modes 2 and 3 both try to load and differ in whether a missing file
    // counts as a failure.
    server.SetRetainMode(0);
    server.WriteControlIndication(&nobody, 1, 7, 0, 0, nullptr);
    EXPECT_FALSE(files.Exists("Retain"));
    server.SetRetainMode(1);
    files.Store("Retain", {1, 0, 0, 0, 9, 0, 0, 0});
    server.WriteControlIndication(&nobody, 2, 8, 0, 0, nullptr);
    EXPECT_EQ(server.RetainValue(), 0u);

    // Without the file: mode 3 warns and succeeds, mode 2 fails.
    std::remove(files.PathOf("Retain").c_str());
    server.SetRetainMode(3);
    EXPECT_EQ(server.Load(), 0u);
    server.SetRetainMode(2);
    EXPECT_EQ(server.Load(), uint32_t{NRPERR_NOT_FOUND});
    // A file too short for the value leaves it unchanged.
    files.Store("Retain", {1, 0, 0, 0});
    // The file holds the leading word but ends before the value. That end is reported as "not
    // found", the same code as for a missing file, and the file has to be closed on this path too.
    EXPECT_EQ(server.Load(), uint32_t{NRPERR_NOT_FOUND});
    EXPECT_EQ(server.RetainValue(), 0u);
    EXPECT_EQ(files.OpenFiles(), 0u);
}

TEST_F(RetainData, FailedWritesAndClosesFailTheSave)
{
    server.SetRetainMode(1);
    // 0x1002 makes the write fail and 0x1003 below the close. A failed close has to fail the save
    // as well, even though every byte was written before it.
    files.AnswerOnce(0x1002, 0x70A);
    EXPECT_EQ(server.Save(), uint32_t{NRPERR_NO_MEMORY});
    files.AnswerOnce(0x1003, 0x706);
    EXPECT_EQ(server.Save(), uint32_t{NRPERR_INVALID_DATA});
    // An open answered "missing" is tried once more with offset 2.
    files.AnswerOnce(0x1001, 0xFFFFFFFF);
    // The faked answer is used up by the first open, so the second one reaches the file service
    // and the save goes through.
    EXPECT_EQ(server.Save(), 0u);
    EXPECT_EQ(files.Contents("Retain").size(), 8u);
}

TEST_F(RetainData, AnAnswerFromElsewhereOrTooLateChangesNothing)
{
    server.SetRetainMode(1);
    // The answer arrives but bears another port than the one asked. It is ignored like a
    // stranger's, so the save waits until it times out.
    files.AnswerFromPort(10001);
    EXPECT_EQ(server.Save(), uint32_t{NRPERR_TIMEOUT});
    files.AnswerFromPort(0);
    files.SetSilent(true);
    EXPECT_EQ(server.Save(), uint32_t{NRPERR_TIMEOUT});
    files.SetSilent(false);
    // Leftovers of the unanswered requests are worked off before the next save, which then shows
    // that two timeouts left the server fit for use.
    runtime.Router().WaitIdle();
    files.WaitIdle();
    EXPECT_EQ(server.Save(), 0u);
}
