// Device servers started as the driver images start them, on real threads through the simulated
// router: the driver-wide server bound through the router driver's call record and attached to
// the runtime, a device server beside it, and a client port that reads, writes, sends sum
// commands and saves and restores retain data through the runtime's file service across a
// restart of the server. Built over each host's layer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../NrpDeclaredTable.h"
#include "HcRtFileService.h"
#include "HcRtRouterRecord.h"
#include "HcRtServices.h"
#include "HcSimRuntime.h"
#include "NrpDriverServer.h"
#include "NrpHostTestSupport.h"
#include "NrpIndexGroups.h"
#include "NrpNotifications.h"
#include "NrpTestDevicePort.h"
#include "OvmServices.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Appends the four bytes in the machine's own order, which the expected texts below take to be
// little-endian: 0x01020304 goes out as 04 03 02 01.
void Put32(Bytes& bytes, uint32_t value)
{
    uint8_t raw[4];
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
}

// The runtime's real-time services as the OS layer takes them: no hooks, no stack range.
class CRtServicesFake final : public IHcRtServices
{
public:
    uint32_t AddRef() override { return ++refs; }
    // Clears *object before looking at the id, so a refused id leaves the caller with null and not
    // a stale pointer. On success the caller owns one reference and must release it.
    HRESULT QueryInterface(const HcGuid& iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IHcRtServices) && !(iid == IID_IHcUnknown))
            return E_NOINTERFACE;
        *object = static_cast<IHcRtServices*>(this);
        AddRef();
        return S_OK;
    }
    // Only counts and never deletes, because the object is a member of the test fixture and dies
    // with it.
    uint32_t Release() override { return --refs; }
    void RtReserved3() override {}
    void RtReserved4() override {}
    void RtReserved5() override {}
    void RtReserved6() override {}
    void RtReserved7() override {}
    void RtReserved8() override {}
    void RtReserved9() override {}
    void RtReserved10() override {}
    void RtReserved11() override {}
    void RtReserved12() override {}
    void RtReserved13() override {}
    void RtReserved14() override {}
    void RtReserved15() override {}
    void RtReserved16() override {}
    // Writes both outputs without a null check, so the caller must pass two valid pointers; both
    // come back null along with E_NOTIMPL.
    HRESULT GetIrqHooks(OsIrqEnterRoutine* enter, OsIrqLeaveRoutine* leave) override
    {
        *enter = nullptr;
        *leave = nullptr;
        return E_NOTIMPL;
    }
    void RtReserved18() override {}
    void RtReserved19() override {}
    void RtReserved20() override {}
    HRESULT GetRtStackBase(uint64_t*) override { return E_NOTIMPL; }
    // Starts at one for the fixture itself. A count back at one after a detach shows that the
    // references taken in between were returned.
    uint32_t refs = 1;
};

// The image's own server on port 500, and a device server with a program variable that a
// handler of group 0x4020 serves.
class CDriverServer final : public CNrpDriverServerR0
{
public:
    CDriverServer() : CNrpDriverServerR0(0x2000, NRP_DRIVER_ALLOCATOR_PORT, "Driver") {}
    // Closes in the most derived destructor, while this class's overrides are still in force; once
    // the base destructor runs, virtual calls no longer reach them.
    ~CDriverServer() { Close(); }
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
};

// An eight-byte variable behind the index group interface. Each request is answered through the
// responder before the method returns, a refusal too, so the requester gets a result in either
// case.
class CVariableHandler final : public INrpIndexGroupHandler
{
public:
    uint32_t AddRef() override { return ++refs; }
    HRESULT QueryInterface(const HcGuid&, void**) override { return E_NOINTERFACE; }
    uint32_t Release() override { return --refs; }
    HRESULT HandlerReserved3() override { return E_NOTIMPL; }
    HRESULT Read(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t offset,
                 uint32_t length) override
    {
        // The sum is taken in 64 bits, so a large offset cannot wrap round and pass: 0xFFFFFFFF +
        // 4 would be 3 in 32 bits. Offset 4 with length 4 gives 8 and is served; offset 5 with
        // length 4 gives 9 and is refused with no data.
        if (offset + uint64_t{length} > sizeof variable)
            return responder->ReadResponse(requester, invokeId, static_cast<HRESULT>(0x98110703u), 0, nullptr);
        return responder->ReadResponse(requester, invokeId, S_OK, length, variable + offset);
    }
    HRESULT ReadWrite(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t,
                      uint32_t, uint32_t, const void*) override
    {
        return responder->ReadWriteResponse(requester, invokeId, static_cast<HRESULT>(0x98110701u), 0, nullptr);
    }
    HRESULT HandlerReserved6() override { return E_NOTIMPL; }
    HRESULT Write(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t offset,
                  uint32_t length, const void* data) override
    {
        // The same bound as in Read, and it has to come before the copy: a refused write leaves
        // the variable as it was.
        if (offset + uint64_t{length} > sizeof variable)
            return responder->WriteResponse(requester, invokeId, static_cast<HRESULT>(0x98110703u));
        std::memcpy(variable + offset, data, length);
        return responder->WriteResponse(requester, invokeId, S_OK);
    }
    // Counts only; the fixture owns the handler. The restart test expects one again at the end,
    // after two servers have registered and unregistered it.
    uint32_t refs = 1;
    uint8_t variable[8] = {};
};

class CDeviceServer final : public CNrpServerR0
{
public:
    // The test finds the retain file under the same text "Plc". A second server built with the
    // same arguments can therefore load what the first one saved.
    CDeviceServer() : CNrpServerR0(851, "Plc", 2, 0) {}
    ~CDeviceServer() { Close(); }
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    uint32_t AcceptSymbolVersion(const OvmHeader*) override { return 1; }
};

using CClient = NrpTest::CThreadDevicePort<NrpTest::CConfirmedDevice>;

class ServersEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        NrpTest::LimitTimedWaits(20000);
        runtime.OsServices().Offer(IID_IHcRtServices, &rtServices);
    }
    // Lets the router finish its deliveries while the fixture's members still exist; they are
    // destroyed right after this.
    void TearDown() override { runtime.Router().WaitIdle(); }

    // Starts a device server on port 851 with its handler, as a host does.
    void StartDevice(CDeviceServer& device)
    {
        // Open reports success with a non-zero value, unlike the two HRESULT calls below. A failed
        // ASSERT leaves only this helper, and the test body that called it goes on.
        ASSERT_NE(device.Open(record.Record()), 0u);
        ASSERT_EQ(device.CreateTables(8, 8), S_OK);
        ASSERT_EQ(device.RegisterHandler(0x4020, &handler), S_OK);
    }
    // `lines` is the total number of answer lines the client should hold afterwards, not the
    // number this request adds: after four earlier answers the first call passes 5.
    void Control(CClient& client, uint32_t invokeId, uint16_t state, size_t lines)
    {
        ASSERT_EQ(client.WriteControlRequest(&device, invokeId, state, 0, 0, nullptr), 0u);
        ASSERT_TRUE(client.WaitFor(lines));
    }
    // Builds the message by hand: 36 bytes are the 32-byte header and a 4-byte mode. `client` must
    // point to an open port before the call, since it is used without a check.
    void SetRetainMode(uint32_t mode)
    {
        CClient& sender = *client;
        OvmHeader* message = sender.AllocMessage(36);
        OvmAddr from{};
        sender.GetOwnAddr(&from);
        *message = OvmHeader{device, from, OVM_CMD_SET_RETAIN_MODE, 0, 4, 0, 1};
        std::memcpy(OvmMessageData(message), &mode, 4);
        sender.Send(message);
        // This command adds no line to the client's answers, so there is nothing to wait for
        // there; the idle router is the sign that the message has been delivered.
        runtime.Router().WaitIdle();
    }

    // Declared first and so destroyed last: the record, the file service and the log port below
    // are built on it.
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CRtRouterRecord record{runtime};
    CRtServicesFake rtServices;
    HcPlatform::CRtFileService files{runtime.Router(), runtime.Router().LocalNetId()};
    HcPlatform::CRtLogPort logger{runtime.Router(), OvmAddr{runtime.Router().LocalNetId(), 100}};
    CVariableHandler handler;
    // The address requests go to; its port must match the 851 that CDeviceServer opens.
    OvmAddr device{runtime.Router().LocalNetId(), 851};
    // Points to the test's own local port, not owned here. It is null until the test sets it and
    // must not be used once that port's block has ended.
    CClient* client = nullptr;
};
}  // namespace

TEST_F(ServersEndToEnd, ServedThroughTheRouterAndRestoredAcrossARestart)
{
    CDriverServer driver;
    // Both globals are set by the constructor, before Open. The second comparison needs the cast
    // because a base interface may sit at another address within the object.
    EXPECT_EQ(DriverServer, &driver);
    EXPECT_EQ(DriverServices, static_cast<INrpDriverServices*>(&driver));
    ASSERT_NE(driver.Open(record.Record()), 0u);
    // Its wake-up event came from the host's pool and would go back through the runtime
    // allocator that the attach binds: the worker stops first, and the port handles what it
    // receives at once.
    driver.StopWorker();
    // Starts at a value other than the expected one, so a zero below can only have been written by
    // Attach.
    uint32_t status = 9;
    driver.Attach(nullptr, &status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(driver.OsLayerBound());
    EXPECT_NE(RuntimeAllocator, nullptr);
    EXPECT_EQ(ModuleAttachCount, 1u);

    {
    // Made with new because its life ends through DeletingDestructor(NRP_DELETE_FREE) further
    // down, not at the end of the block.
    auto* first = new CDeviceServer();
    StartDevice(*first);
    CClient user(0, "Client");
    client = &user;
    ASSERT_NE(user.Open(record.Record()), 0u);

    // A write and a read of the variable, the server's own group, and a sum read of both.
    Bytes value;
    Put32(value, 0x01020304);
    ASSERT_EQ(user.WriteRequest(&device, 1, 0x4020, 0, 4, value.data()), 0u);
    ASSERT_EQ(user.ReadRequest(&device, 2, 0x4020, 0, 4), 0u);
    // Offset 4 of the server's own group is the value RetainValue returns; this write is what the
    // save below puts in the file.
    ASSERT_EQ(user.WriteRequest(&device, 3, IG_DEVICE_SERVER, 4, 4, value.data()), 0u);
    Bytes sum;
    for (uint32_t group : {0x4020u, uint32_t{IG_DEVICE_SERVER}})
    {
        // One entry of the sum read is {group, offset, length}, 12 bytes. The variable is read
        // from offset 0 and the server's own group from offset 4, four bytes each.
        Put32(sum, group);
        Put32(sum, group == IG_DEVICE_SERVER ? 4 : 0);
        Put32(sum, 4);
    }
    // The offset field carries the number of entries, 2. The answer needs 24 bytes: 8 for the
    // error and length of each entry, plus 4 bytes of data for each.
    ASSERT_EQ(user.ReadWriteRequest(&device, 4, IG_SUM_READ_EX, 2, 24, uint32_t(sum.size()), sum.data()), 0u);
    ASSERT_TRUE(user.WaitFor(4));
    auto lines = user.Lines();
    // A line gives the service, the invoke id and the result, then the length and bytes where data
    // is returned. The four answers are expected in the order of their requests.
    EXPECT_EQ(lines[0], "Write 1 0");
    EXPECT_EQ(lines[1], "Read 2 0 4 04030201");
    EXPECT_EQ(lines[2], "Write 3 0");
    // The heads come first and the data after them: {error 0, length 4} twice, then 04030201 for
    // each entry.
    EXPECT_EQ(lines[3], "ReadWrite 4 0 24 000000000400000000000000040000000403020104030201");

    // Save in retain mode 2, restart the server, load.
    SetRetainMode(2);
    // Invoke id 5, state 7, and five lines in total. State 7 makes the server save, as the file
    // contents below show; state 8 later makes it load.
    Control(user, 5, 7, 5);
    EXPECT_EQ(user.Lines()[4], "WriteControl 5 0");
    // Eight bytes: a leading word of 1, then the retain value 0x01020304 with its low byte first.
    EXPECT_EQ(files.Contents("Plc"), (Bytes{1, 0, 0, 0, 4, 3, 2, 1}));
    // Unregistered before the server goes, so that the reference to the fixture's handler is given
    // back.
    ASSERT_EQ(first->UnregisterHandler(0x4020), S_OK);
    first->DeletingDestructor(NRP_DELETE_FREE);
    runtime.Router().WaitIdle();

    auto* second = new CDeviceServer();
    StartDevice(*second);
    // The new server starts from zero, so the value found after the load can only have come from
    // the file.
    EXPECT_EQ(second->RetainValue(), 0u);
    // Sent again because the mode went to the first server, and this is a new object.
    SetRetainMode(2);
    Control(user, 6, 8, 6);
    EXPECT_EQ(user.Lines()[5], "WriteControl 6 0");
    EXPECT_EQ(second->RetainValue(), 0x01020304u);
    // The save and the load have both closed the file they used.
    EXPECT_EQ(files.OpenFiles(), 0u);

    user.Close();
    ASSERT_EQ(second->UnregisterHandler(0x4020), S_OK);
    second->DeletingDestructor(NRP_DELETE_FREE);
    }
    // What was made while the runtime allocator was bound is gone before the detach unbinds it.
    driver.Detach();
    // The attach is undone step by step: the allocator pointer is null again, the count is back at
    // zero and the OS layer is released. Only then is the port closed.
    EXPECT_EQ(RuntimeAllocator, nullptr);
    EXPECT_EQ(ModuleAttachCount, 0u);
    EXPECT_FALSE(driver.OsLayerBound());
    driver.Close();
    runtime.Router().WaitIdle();
    EXPECT_EQ(handler.refs, 1u);
}

// ---------------------------------------------------------------------------------------------
// A device server with a declared program

namespace
{
// Serves the declared program's variables from its memory area.
class CSymbolServer final : public CNrpServerR0
{
public:
    CSymbolServer() : CNrpServerR0(852, "Symbols", 2, 0) {}
    ~CSymbolServer() { Close(); }
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    uint32_t AcceptSymbolVersion(const OvmHeader*) override { return 1; }
    // Gives a pointer straight into the program's memory, valid only while this server lives.
    // `length` is read as the size wanted and is not changed.
    void* NrpGetDataAddress(uint32_t group, uint32_t offset, uint32_t* length) override
    {
        // Null is the answer for another group, a missing length or a range that leaves the
        // memory. The 64-bit sum keeps a large offset from wrapping, and `length` is tested before
        // it is read.
        if (group != NrpTest::PROGRAM_GROUP || length == nullptr || uint64_t{offset} + *length > sizeof program.memory)
            return nullptr;
        return program.memory + offset;
    }
    NrpTest::DeclaredProgram program;
};

// Holds its own copy of the bytes, because the notification's buffer is used only during the
// indication.
struct Sample
{
    uint32_t handle;
    Bytes bytes;
};

// Keeps the sample stream of every DeviceNotification it is sent, decoded.
class CNotifiedDevice : public NrpTest::CConfirmedDevice
{
public:
    // Arrives on the port's thread while the test thread waits or reads, so the results are stored
    // under m_notifyLock. Decoding works on a local copy and needs no lock. Samples decoded before
    // a stream turns out to be broken are kept as well.
    uint32_t DeviceNotificationIndication(const OvmAddr*, uint32_t, uint32_t length, const void* data) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::vector<Sample> decoded;
        bool whole = Decode(Bytes(bytes, bytes + length), decoded);
        std::lock_guard<std::mutex> guard(m_notifyLock);
        // Once one stream was broken this stays false, so a single check at the end of the test
        // covers the notifications before it.
        m_bWhole = m_bWhole && whole;
        m_samples.insert(m_samples.end(), decoded.begin(), decoded.end());
        ++m_nNotifications;
        m_notified.notify_all();
        return 0;
    }
    // Until a sample of `handle` with these bytes is in, or 10 s.
    bool WaitForSample(uint32_t handle, const Bytes& bytes)
    {
        std::unique_lock<std::mutex> guard(m_notifyLock);
        // The condition is tested before the first wait and searches the whole history, so a
        // sample that arrived before the call is found too. On a timeout the result is that of a
        // last search.
        return m_notified.wait_for(guard, std::chrono::seconds(10), [&] {
            for (const Sample& s : m_samples)
                if (s.handle == handle && s.bytes == bytes)
                    return true;
            return false;
        });
    }
    size_t NotificationCount()
    {
        std::lock_guard<std::mutex> guard(m_notifyLock);
        return m_nNotifications;
    }
    bool AllWhole()
    {
        std::lock_guard<std::mutex> guard(m_notifyLock);
        return m_bWhole;
    }

private:
    // {stamps, {time, samples, {handle, size, bytes}...}...}, nothing after the last stamp.
    static bool Decode(const Bytes& stream, std::vector<Sample>& samples)
    {
        // Copies the word out because it may lie at an unaligned place. It checks no bounds: each
        // caller first makes sure that four bytes are there.
        auto u32 = [&](size_t at) {
            uint32_t v = 0;
            std::memcpy(&v, stream.data() + at, 4);
            return v;
        };
        if (stream.size() < 4)
            return false;
        size_t at = 4;
        for (uint32_t stamp = u32(0); stamp > 0; --stamp)
        {
            // A stamp's head is 12 bytes: 8 of time, which is skipped, and a 4-byte sample count.
            if (at + 12 > stream.size())
                return false;
            uint32_t count = u32(at + 8);
            at += 12;
            for (; count > 0; --count)
            {
                // The first test must come first: it proves that the size field can be read, which
                // the second then uses to check the sample's bytes.
                if (at + 8 > stream.size() || at + 8 + u32(at + 4) > stream.size())
                    return false;
                const uint32_t size = u32(at + 4);
                samples.push_back(Sample{u32(at), Bytes(stream.begin() + long(at + 8), stream.begin() + long(at + 8 + size))});
                at += 8 + size;
            }
        }
        // Bytes left over also make the stream broken. One stamp with one 4-byte sample must be
        // exactly 4 + 12 + 8 + 4 = 28 bytes long.
        return at == stream.size();
    }
    std::mutex m_notifyLock;
    std::condition_variable m_notified;
    std::vector<Sample> m_samples;
    size_t m_nNotifications = 0;
    bool m_bWhole = true;
};

using CSymbolClient = NrpTest::CThreadDevicePort<CNotifiedDevice>;

// Two lower-case digits a byte, high half first, to match the client's lines: 0xD2 becomes "d2".
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
// Symbol names are sent without a closing zero, the length alone ending them; the JSON texts ask
// for one.
Bytes Text(const std::string& text, bool zero = false)
{
    Bytes bytes(text.begin(), text.end());
    if (zero)
        bytes.push_back(0);
    return bytes;
}
// The u32 a line ends with, in hex (a handle read) or in decimal (a notification handle).
uint32_t HexWordAtEnd(const std::string& line)
{
    // A line too short to hold a word gives 0, which the tests reject as a handle.
    if (line.size() < 8)
        return 0;
    uint32_t value = 0;
    // Goes from the last byte to the first, as the low byte is printed first: "d2040000" is read
    // as 00, 00, 04, d2 and gives 0x4D2.
    for (int k = 3; k >= 0; --k)
        value = value << 8 | uint32_t(std::stoul(line.substr(line.size() - 8 + 2 * size_t(k), 2), nullptr, 16));
    return value;
}
// Takes what follows the last space, so "AddDeviceNotification 18 0 7" gives 7. Text that is no
// number makes stoul throw.
uint32_t NumberAtEnd(const std::string& line) { return uint32_t(std::stoul(line.substr(line.rfind(' ') + 1))); }
}  // namespace

TEST_F(ServersEndToEnd, SymbolsByNameAndHandleNotificationsSumsAndJson)
{
    CDriverServer driver;
    ASSERT_NE(driver.Open(record.Record()), 0u);
    driver.StopWorker();
    uint32_t status = 9;
    driver.Attach(nullptr, &status);
    ASSERT_EQ(status, 0u);
    {
    auto* server = new CSymbolServer();
    NrpTest::DeclaredProgram& program = server->program;
    // Offset 8 is where Prog.dint lies. The read by name below must return this value as 44332211.
    program.Set<int32_t>(8, 0x11223344);
    ASSERT_NE(server->Open(record.Record()), 0u);
    ASSERT_TRUE(NrpTest::InstallDeclared(*server, program));
    // Its owner makes the notification contexts and runs the first one cyclically.
    ASSERT_EQ(server->CreateNotificationContexts(0, 1), 0u);
    const OvmAddr symbols{runtime.Router().LocalNetId(), 852};
    CSymbolClient user(0, "Client");
    ASSERT_NE(user.Open(record.Record()), 0u);
    size_t expected = 0;
    // Waits for one more line than before and returns it. It must be called once for each request
    // that produces a line, in the order sent, or later checks look at the wrong answer. After a
    // timeout it returns an empty text and does not index past the end.
    auto next = [&]() -> std::string {
        ++expected;
        EXPECT_TRUE(user.WaitFor(expected));
        auto lines = user.Lines();
        return lines.size() >= expected ? lines[expected - 1] : std::string();
    };

    // By name: a handle, and a value.
    const Bytes counterName = Text("Prog.counter");
    ASSERT_EQ(user.ReadWriteRequest(&symbols, 10, NRP_IG_HANDLE_BY_NAME, 0, 4, uint32_t(counterName.size()),
                                    counterName.data()), 0u);
    std::string line = next();
    // The prefix is 17 characters: id 10, result 0 and a length of 4. This is an ASSERT because
    // the handle cut from the end is used in the steps that follow.
    ASSERT_EQ(line.substr(0, 17), "ReadWrite 10 0 4 ") << line;
    const uint32_t counter = HexWordAtEnd(line);
    EXPECT_NE(counter, 0u);
    const Bytes dintName = Text("prog.DINT");
    // The case differs from the declared Prog.dint on purpose: the lookup must find it all the
    // same.
    ASSERT_EQ(user.ReadWriteRequest(&symbols, 11, NRP_IG_VALUE_BY_NAME, 0, 4, uint32_t(dintName.size()),
                                    dintName.data()), 0u);
    EXPECT_EQ(next(), "ReadWrite 11 0 4 44332211");
    const Bytes missing = Text("Prog.none");
    ASSERT_EQ(user.ReadWriteRequest(&symbols, 12, NRP_IG_VALUE_BY_NAME, 0, 4, uint32_t(missing.size()),
                                    missing.data()), 0u);
    // A failed request brings the error code in decimal and a length of 0, with no bytes after it.
    EXPECT_EQ(next(), "ReadWrite 12 " + std::to_string(uint32_t{NRPERR_SYMBOL_NOT_FOUND}) + " 0");

    // By handle: written, read back.
    const Bytes value{0xD2, 0x04};
    ASSERT_EQ(user.WriteRequest(&symbols, 13, NRP_IG_VALUE_BY_HANDLE, counter, 2, value.data()), 0u);
    EXPECT_EQ(next(), "Write 13 0");
    // The bytes D2 04 are 0x04D2, which is 1234; the handle leads to the 16-bit counter at offset
    // 0.
    EXPECT_EQ(program.Get<int16_t>(0), 1234);
    ASSERT_EQ(user.ReadRequest(&symbols, 14, NRP_IG_VALUE_BY_HANDLE, counter, 2), 0u);
    EXPECT_EQ(next(), "Read 14 0 2 d204");

    // Sum commands: handles by name (one name is unknown), then a write and a read of both handles.
    Bytes byName;
    for (const char* name : {"Prog.dint", "Prog.none"})
    {
        // A sum read-write entry has four words: group, offset, length to read and length to
        // write. The names may not follow their own entries; they come after both, in the same
        // order.
        Put32(byName, NRP_IG_HANDLE_BY_NAME);
        Put32(byName, 0);
        Put32(byName, 4);
        Put32(byName, uint32_t(std::strlen(name)));
    }
    for (const char* name : {"Prog.dint", "Prog.none"})
        byName.insert(byName.end(), name, name + std::strlen(name));
    // 24 bytes leave room for two 8-byte heads and two handles. Only 20 come back, since the
    // unknown name returns no data.
    ASSERT_EQ(user.ReadWriteRequest(&symbols, 15, IG_SUM_READ_WRITE, 2, 24, uint32_t(byName.size()), byName.data()),
              0u);
    line = next();
    // After the 18 characters of text come both heads: {0, 4} for the known name and {0x710, 0}
    // for the unknown one. The one handle returned is then the last word of the line.
    ASSERT_EQ(line.substr(0, 50), "ReadWrite 15 0 20 00000000040000001007000000000000") << line;
    const uint32_t dint = HexWordAtEnd(line);
    EXPECT_NE(dint, 0u);
    EXPECT_NE(dint, counter);

    Bytes entries;
    // For access by handle, the handle stands in the offset field. These two entries serve as the
    // heads of both the sum write and the sum read.
    Put32(entries, NRP_IG_VALUE_BY_HANDLE);
    Put32(entries, counter);
    Put32(entries, 2);
    Put32(entries, NRP_IG_VALUE_BY_HANDLE);
    Put32(entries, dint);
    Put32(entries, 4);
    Bytes writes = entries;
    // The data follows the heads without padding: 39 30 is 0x3039 = 12345 for the counter, and the
    // next four bytes are 0x12345678 for the other variable.
    writes.insert(writes.end(), {0x39, 0x30, 0x78, 0x56, 0x34, 0x12});
    // A sum write answers with one 4-byte result for each entry, so 8 bytes are asked for.
    ASSERT_EQ(user.ReadWriteRequest(&symbols, 16, IG_SUM_WRITE, 2, 8, uint32_t(writes.size()), writes.data()), 0u);
    EXPECT_EQ(next(), "ReadWrite 16 0 8 0000000000000000");
    EXPECT_EQ(program.Get<int16_t>(0), 12345);
    EXPECT_EQ(program.Get<int32_t>(8), 0x12345678);
    // 22 bytes: two 8-byte heads, then 2 bytes of the counter and 4 of the other value.
    ASSERT_EQ(user.ReadWriteRequest(&symbols, 17, IG_SUM_READ_EX, 2, 22, uint32_t(entries.size()), entries.data()),
              0u);
    EXPECT_EQ(next(), "ReadWrite 17 0 22 00000000020000000000000004000000393078563412");

    // A cyclic notification of one handle's value, and one on change of the other's.
    NrpNotificationAttrib cyclic{4, NRP_TRANS_CYCLIC, 0, 0, {}};
    NrpNotificationAttrib onChange{2, NRP_TRANS_ONCHANGE, 0, 0, {}};
    ASSERT_EQ(user.AddDeviceNotificationRequest(&symbols, 18, NRP_IG_VALUE_BY_HANDLE, dint, &cyclic), 0u);
    line = next();
    // Only the first 26 characters are fixed; the notification handle after them is chosen by the
    // server.
    ASSERT_EQ(line.substr(0, 26), "AddDeviceNotification 18 0") << line;
    const uint32_t everyCycle = NumberAtEnd(line);
    ASSERT_EQ(user.AddDeviceNotificationRequest(&symbols, 19, NRP_IG_VALUE_BY_HANDLE, counter, &onChange), 0u);
    line = next();
    ASSERT_EQ(line.substr(0, 26), "AddDeviceNotification 19 0") << line;
    const uint32_t changes = NumberAtEnd(line);
    EXPECT_NE(everyCycle, changes);

    // The test takes the part of the cyclic task and runs the first context itself.
    EXPECT_EQ(server->CycleNotifications(0, 0), 0u);
    EXPECT_TRUE(user.WaitForSample(everyCycle, {0x78, 0x56, 0x34, 0x12}));
    // The on-change notification sends its value in the first pass too, though the counter has not
    // been written since the request.
    EXPECT_TRUE(user.WaitForSample(changes, {0x39, 0x30}));
    ASSERT_EQ(user.WriteRequest(&symbols, 30, NRP_IG_VALUE_BY_HANDLE, counter, 2, value.data()), 0u);
    EXPECT_EQ(next(), "Write 30 0");
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(server->CycleNotifications(0, 0), 0u);
    // The counter's earlier sample was 12345, so a match with 1234 can only come from a pass after
    // the write above.
    EXPECT_TRUE(user.WaitForSample(changes, value));

    ASSERT_EQ(user.DeleteDeviceNotificationRequest(&symbols, 20, everyCycle), 0u);
    EXPECT_EQ(next(), "DeleteDeviceNotification 20 0");
    ASSERT_EQ(user.DeleteDeviceNotificationRequest(&symbols, 21, changes), 0u);
    EXPECT_EQ(next(), "DeleteDeviceNotification 21 0");
    // The same handle a second time: it is no longer known, and the answer is an error and not a
    // silent success.
    ASSERT_EQ(user.DeleteDeviceNotificationRequest(&symbols, 22, changes), 0u);
    EXPECT_EQ(next(), "DeleteDeviceNotification 22 " + std::to_string(uint32_t{NRPERR_NOTIFY_HANDLE_INVALID}));
    // Notifications still on their way must be counted first; otherwise a late one would look as
    // if it had been sent after the deletion.
    runtime.Router().WaitIdle();
    const size_t sent = user.NotificationCount();
    EXPECT_EQ(server->CycleNotifications(0, 0), 0u);
    // Gives a wrongly sent notification the time to arrive before the count is compared.
    runtime.Router().WaitIdle();
    EXPECT_EQ(user.NotificationCount(), sent);
    EXPECT_TRUE(user.AllWhole());

    // JSON requests: a read by name and a write of a member.
    const Bytes read = Text(R"({"symbol":"Prog.counter"})", true);
    // 1000 is only the room offered for the answer; the line reports the length really used.
    ASSERT_EQ(user.ReadWriteRequest(&symbols, 23, NRP_IG_JSON, 0, 1000, uint32_t(read.size()), read.data()), 0u);
    const Bytes answer = Text(R"({"symbol":"Prog.counter","value":1234})", true);
    // The closing zero counts as part of the answer: 38 characters of text give a length of 39.
    EXPECT_EQ(next(), "ReadWrite 23 0 " + std::to_string(answer.size()) + " " + Hex(answer));
    const Bytes write = Text(R"({"symbol":"Prog.data","value":{"a":3}})", true);
    ASSERT_EQ(user.ReadWriteRequest(&symbols, 24, NRP_IG_JSON, 0, 1000, uint32_t(write.size()), write.data()), 0u);
    line = next();
    // Only the result is checked here. That the write took effect shows in the memory below, where
    // member a lies at offset 136.
    EXPECT_EQ(line.substr(0, 15), "ReadWrite 24 0 ") << line;
    EXPECT_EQ(program.Get<int16_t>(136), 3);

    // The handles go back.
    Bytes handle;
    Put32(handle, counter);
    // The handle to release travels as the written data, not in the offset field as it does for
    // reading and writing values.
    ASSERT_EQ(user.WriteRequest(&symbols, 25, NRP_IG_RELEASE_HANDLE, 0, 4, handle.data()), 0u);
    EXPECT_EQ(next(), "Write 25 0");
    // Put32 appends, so without this the second request would send the first handle again.
    handle.clear();
    Put32(handle, dint);
    ASSERT_EQ(user.WriteRequest(&symbols, 26, NRP_IG_RELEASE_HANDLE, 0, 4, handle.data()), 0u);
    EXPECT_EQ(next(), "Write 26 0");

    user.Close();
    // The contexts that CreateNotificationContexts made are cleared before their server goes, and
    // the server goes before the driver detaches.
    EXPECT_EQ(server->ClearNotificationContexts(), 0u);
    server->DeletingDestructor(NRP_DELETE_FREE);
    runtime.Router().WaitIdle();
    }
    driver.Detach();
    driver.Close();
    runtime.Router().WaitIdle();
}

// ---------------------------------------------------------------------------------------------
// The driver-wide server alone

namespace
{
class CPlainDriver final : public CNrpDriverServerR0
{
public:
    explicit CPlainDriver(uint16_t port) : CNrpDriverServerR0(0x2000, port, "Driver") {}
    // Open, and the worker stopped (its event from the host's pool is gone before any attach).
    uint32_t OpenWithoutWorker(const OvmRouterCallbacks* record)
    {
        // The worker is started by Open, so it can only be stopped afterwards. The result of Open
        // is kept for the caller, and the stop is carried out whatever that result is.
        uint32_t opened = Open(record);
        StopWorker();
        return opened;
    }
    ~CPlainDriver() { Close(); }
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
};

class DriverWideServer : public testing::Test
{
protected:
    void SetUp() override { runtime.OsServices().Offer(IID_IHcRtServices, &rtServices); }
    void TearDown() override { runtime.Router().WaitIdle(); }
    HcPlatform::CSimRuntime runtime;
    HcPlatform::CRtRouterRecord record{runtime};
    CRtServicesFake rtServices;
};
}  // namespace

TEST_F(DriverWideServer, PublishedWhileItLivesAndAnnouncedWhileOpen)
{
    {
        CPlainDriver driver(851);
        EXPECT_EQ(DriverServer, &driver);
        uint32_t word = 0;
        driver.GetVersionWord(nullptr, &word);
        EXPECT_EQ(word, NRP_DRIVER_VERSION_WORD);
        // Without a record nothing is served; the time is the OS's.
        EXPECT_EQ(OvmMemAllocate(16), nullptr);
        uint64_t before = 0, after = 0;
        OsQuerySystemTime(&before);
        uint64_t time = OvmQueryTime();
        OsQuerySystemTime(&after);
        // The two readings of the OS clock enclose the one under test. Equality is allowed because
        // the clock need not advance between calls.
        EXPECT_GE(time, before);
        EXPECT_LE(time, after);
        // Starts at 0 so that the 2 must come from Attach: before Open there is no record, and the
        // attach is refused.
        uint32_t status = 0;
        driver.Attach(nullptr, &status);
        EXPECT_EQ(status, 2u);

        ASSERT_NE(driver.Open(record.Record()), 0u);
        void* block = OvmMemAllocate(16);
        EXPECT_NE(block, nullptr);
        OvmMemFree(block);
        driver.Close();
        auto calls = record.PortCalls();
        // One call from Open, carrying the constructor's 0x2000, and one from Close. The refused
        // attach before them left no call.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].at, 16);
        EXPECT_EQ(calls[0].port, 0x2000);
        EXPECT_EQ(calls[1].at, 24);
    }
    // The destructor takes both globals back, so nothing is left pointing to the dead driver.
    EXPECT_EQ(DriverServer, nullptr);
    EXPECT_EQ(DriverServices, nullptr);
}

TEST_F(DriverWideServer, OnlyPort500BindsTheRuntimeAllocator)
{
    {
        CPlainDriver other(851);
        ASSERT_NE(other.OpenWithoutWorker(record.Record()), 0u);
        uint32_t status = 9;
        other.Attach(nullptr, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_TRUE(other.OsLayerBound());
        // On another port the OS layer is bound as usual, but the attach is not counted and the
        // allocator stays unbound.
        EXPECT_EQ(ModuleAttachCount, 0u);
        EXPECT_EQ(RuntimeAllocator, nullptr);
        // A second bind while one is in place answers 1; so does a bind of null after the detach
        // below.
        EXPECT_EQ(other.BindOsLayer(reinterpret_cast<IHcUnknown*>(&rtServices)), 1u);
        other.Detach();
        EXPECT_FALSE(other.OsLayerBound());
        EXPECT_EQ(other.BindOsLayer(nullptr), 1u);
    }
    {
        CPlainDriver driver(NRP_DRIVER_ALLOCATOR_PORT);
        ASSERT_NE(driver.OpenWithoutWorker(record.Record()), 0u);
        uint32_t status = 9;
        driver.Attach(nullptr, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(ModuleAttachCount, 1u);
        EXPECT_NE(RuntimeAllocator, nullptr);
        driver.Detach();
        EXPECT_EQ(ModuleAttachCount, 0u);
        EXPECT_EQ(RuntimeAllocator, nullptr);
        EXPECT_EQ(RuntimeAllocator2, nullptr);
        // A detach without a counted attach changes no count.
        driver.Detach();
        EXPECT_EQ(ModuleAttachCount, 0u);
    }
    // The two attaches and the repeated bind have returned what references they took to the
    // services.
    EXPECT_EQ(rtServices.refs, 1u);
}

// ---------------------------------------------------------------------------------------------
// Servers of the router-object family

namespace
{
// Stores what reaches the indications and sends no answer, so a test can see which requests were
// passed on, and in which order.
template <class Base>
class CRecordingServer final : public Base
{
public:
    using Base::Base;
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    uint32_t WriteControlIndication(const OvmAddr*, uint32_t invokeId, uint16_t state, uint16_t deviceState,
                                    uint32_t length, const void*) override
    {
        controls.push_back(std::to_string(invokeId) + " " + std::to_string(state) + " " + std::to_string(deviceState) +
                           " " + std::to_string(length));
        return 0;
    }
    uint32_t ReadStateIndication(const OvmAddr*, uint32_t invokeId) override
    {
        states.push_back(invokeId);
        return 0;
    }
    // Carries no `override`, so that the template compiles over a base with or without such a
    // virtual method; where the base has one with this signature, this replaces it.
    bool ShouldQueue(OvmHeader*) { return false; }
    std::vector<std::string> controls;
    std::vector<uint32_t> states;
};

class CQueueServer final : public CNrpQueueServerR0
{
public:
    CQueueServer() : CNrpQueueServerR0(0, "Queue", 0) {}
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    // False lets the request be handled within Receive, so the test can look at `controls`
    // straight after the call.
    bool ShouldQueue(OvmHeader*) override { return false; }
    uint32_t WriteControlIndication(const OvmAddr*, uint32_t invokeId, uint16_t state, uint16_t deviceState,
                                    uint32_t length, const void*) override
    {
        controls.push_back(std::to_string(invokeId) + " " + std::to_string(state) + " " + std::to_string(deviceState) +
                           " " + std::to_string(length));
        return 0;
    }
    std::vector<std::string> controls;
};

class ObjectServers : public testing::Test
{
protected:
    void TearDown() override { runtime.Router().WaitIdle(); }
    // Makes a request to the server as if port 4000 on the same net had sent it. The message comes
    // from the server's own AllocMessage, and the tests pass it to Receive without freeing it.
    template <class Server>
    OvmHeader* Request(Server& server, uint16_t command, uint32_t invokeId, const Bytes& data, uint32_t error = 0)
    {
        OvmAddr own{};
        server.GetOwnAddr(&own);
        OvmHeader* message = server.AllocMessage(uint32_t(32 + data.size()));
        *message = OvmHeader{own, OvmAddr{own.netId, 4000}, command, OVM_FLAG_NRP_COMMAND, uint32_t(data.size()), error,
                             invokeId};
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!data.empty())
            std::memcpy(OvmMessageData(message), data.data(), data.size());
        return message;
    }
    // Reads the router's record of its traffic, so no port has to be open at the target to see
    // what was sent to it. The wait comes first so that answers still under way are included.
    std::vector<HcPlatform::CRtRouter::Delivery> AnswersTo(uint16_t port)
    {
        runtime.Router().WaitIdle();
        std::vector<HcPlatform::CRtRouter::Delivery> answers;
        for (const auto& d : runtime.Router().Traffic())
            if (d.header.target.port == port)
                answers.push_back(d);
        return answers;
    }
    HcPlatform::CSimRuntime runtime;
};
}  // namespace

TEST_F(ObjectServers, TheRingDefersWhileTheOsServicesAskAndAnswersWhenFull)
{
    CRecordingServer<CNrpRingServerR0> server(uint16_t{0}, "Ring", uint32_t{1});
    ASSERT_EQ(server.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    runtime.OsServices().SetHoldFlag(0);
    server.Receive(Request(server, NRP_CMD_READ_STATE, 1, {}));
    // With the flag at 0 the request is handled inside Receive; no cycle is needed.
    EXPECT_EQ(server.states, (std::vector<uint32_t>{1}));

    runtime.OsServices().SetHoldFlag(1);
    // Fills the ring to its last place, with ids that rise from 100 so that the order can be
    // checked later.
    for (uint32_t k = 0; k < NrpReceiveRing::CAPACITY; ++k)
        server.Receive(Request(server, NRP_CMD_READ_STATE, 100 + k, {}));
    EXPECT_EQ(server.states.size(), 1u);
    // Full: a short request gets a 36-byte answer of its own, one with an error is dropped.
    server.Receive(Request(server, NRP_CMD_READ_STATE, 500, {1, 2, 3}));
    server.Receive(Request(server, NRP_CMD_READ_STATE, 501, {}, 9));
    auto answers = AnswersTo(4000);
    // One answer only: request 500 was refused, and 501, which carried an error itself, got none.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].header.invokeId, 500u);
    EXPECT_EQ(answers[0].header.errorCode, uint32_t{OVM_ERR_QUEUE_FULL});
    // Four bytes of data though the request had three: the answer is a new message of 32 + 4
    // bytes, not the request sent back.
    EXPECT_EQ(answers[0].header.dataLength, 4u);
    EXPECT_EQ(answers[0].header.stateFlags, OVM_FLAG_NRP_COMMAND | OVM_FLAG_RESPONSE);

    // The drain comes first; the cycle of the first notification context answers (there are
    // no contexts yet).
    EXPECT_EQ(server.ProcessCycle(), uint32_t{NRPERR_INVALID_PARAMETER});
    // The hold flag is still 1, so the drain does not depend on it. The count is the first request
    // plus a full ring; neither 500 nor 501 was kept.
    ASSERT_EQ(server.states.size(), 1 + NrpReceiveRing::CAPACITY);
    // The ring hands the requests on in the order they came in.
    for (uint32_t k = 0; k < NrpReceiveRing::CAPACITY; ++k)
        EXPECT_EQ(server.states[1 + k], 100 + k);
    // With a context in place the same call returns 0, so the error above came from the missing
    // context and not from the drain.
    ASSERT_EQ(server.CreateNotificationContexts(0, 1), 0u);
    EXPECT_EQ(server.ProcessCycle(), 0u);
    EXPECT_EQ(server.ClearNotificationContexts(), 0u);
    EXPECT_EQ(server.Close(), S_OK);
}

TEST_F(ObjectServers, ARingWithoutOsServicesStaysClosed)
{
    CRecordingServer<CNrpRingServerR0> server(uint16_t{0}, "Ring", uint32_t{1});
    runtime.Withdraw(HC_OID_OS_SERVICES);
    EXPECT_LT(server.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), 0);
    EXPECT_EQ(server.GetOpenResult(), 0u);
    // The failed open must leave no port registered with the router.
    EXPECT_FALSE(runtime.Router().IsRegistered(server.GetOwnPort()));
}

TEST_F(ObjectServers, AQueueServerTakesASuspendWithoutItsData)
{
    CQueueServer server;
    ASSERT_EQ(server.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    // Two 16-bit words and a 32-bit length: state 13, device state 7, no further data. The
    // indication must get a device state of 0, not the 7 that was sent.
    Bytes suspend{13, 0, 7, 0, 0, 0, 0, 0};
    server.Receive(Request(server, NRP_CMD_WRITE_CONTROL, 8, suspend));
    EXPECT_EQ(server.controls, (std::vector<std::string>{"8 13 0 0"}));
    CLogMessage record(0, 0);
    // The server is open here, so this answer is not about its state: a queue server does not
    // offer the service.
    EXPECT_EQ(server.SendLogMessage(&record), uint32_t{NRPERR_SERVICE_NOT_SUPPORTED});
    server.Close();
}

TEST_F(ObjectServers, AnObjectServerLogsOnlyWhileOpen)
{
    HcPlatform::CRtLogPort logger{runtime.Router(), OvmAddr{runtime.Router().LocalNetId(), 100}};
    CRecordingServer<CNrpObjServerR0> server(uint16_t{0}, "Obj", uint32_t{1});
    CLogMessage record(0, 0);
    record.AddString("x");
    // The same record is refused before Open and accepted after it, so the state of the server
    // decides and not the message.
    EXPECT_EQ(server.SendLogMessage(&record), uint32_t{NRPERR_INVALID_STATE});
    ASSERT_EQ(server.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false), S_OK);
    EXPECT_EQ(server.SendLogMessage(&record), 0u);
    runtime.Router().WaitIdle();
    // The router being idle means the message was delivered; the log port may still be working on
    // it, so it needs a wait of its own.
    logger.WaitIdle();
    auto received = logger.ReceivedMessages();
    ASSERT_EQ(received.size(), 1u);
    // A log message travels as a device notification, not under a command of its own.
    EXPECT_EQ(received[0].header.commandId, NRP_CMD_DEVICE_NOTIFICATION);
    server.Close();
}
