// Test side: a concrete watch server that records what it sends and logs, serves test memory
// by index group, and carries the hooks the symbol services ask (clock, cycle time, object
// broker, method-call context, function-table sizes); the dynamic-handle pool provider fake;
// program objects with function tables.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "HcBlockLedger.h"
#include "NrpTableWriter.h"
#include "NrpWatchServer.h"

namespace NrpTest
{
struct SentMessage
{
    enum Kind
    {
        Request,
        RequestFrom,
        Response,
        Message,
    } kind;
    OvmAddr source;
    OvmAddr target;
    uint32_t invokeId;
    uint16_t command;
    std::vector<uint8_t> body;  // for Message: the whole message, header included

    uint32_t U32(size_t at) const;
    uint64_t U64(size_t at) const;
};

struct LogLine
{
    uint32_t severity;
    std::string text;
};

class CNrpTestServer;

// The runtime's dynamic-handle pool provider (127.0.0.1.1.1, port 1): answers the server's
// Read of index group 4 with a block descriptor and takes the blocks back that the server's
// Writes name.
class CPoolProviderFake
{
public:
    enum class Mode
    {
        Answer,       // result 0, 16 bytes {address, size, 0}
        Silent,       // never answers
        Short,        // 12 bytes
        Error,        // result 0x70A
        OtherSource,  // the right answer from another address
        Twice,        // the right answer, then the same once more
    };

    CPoolProviderFake();
    ~CPoolProviderFake();
    CPoolProviderFake(const CPoolProviderFake&) = delete;
    CPoolProviderFake& operator=(const CPoolProviderFake&) = delete;

    Mode mode = Mode::Answer;
    // Bytes of the block answered; 0: the bytes asked for.
    uint64_t answerBytes = 0;

    // Answers every request not answered yet and takes back every block named since the last call.
    void Serve(CNrpTestServer& server);
    size_t Requests() const { return m_nRequestsSeen; }
    size_t LiveBlocks() const { return m_blocks.size(); }

private:
    HcPlatform::CBlockLedger m_ledger;
    std::vector<void*> m_blocks;
    size_t m_nRequestsSeen = 0;
    size_t m_nSendsSeen = 0;
};

// A program object: its first word points to its function table.
struct TestObject
{
    void* const* functions;
    uint8_t data[56];
};

class CNrpTestServer : public CNrpWatchServerR0
{
public:
    CNrpTestServer();
    ~CNrpTestServer();

    // ---- What the server did ----
    std::vector<SentMessage> sends;
    std::vector<LogLine> logs;
    uint32_t lockCalls = 0;
    uint32_t unlockCalls = 0;
    int32_t lockDepth = 0;
    std::vector<std::string> LogTexts() const;
    bool Logged(const std::string& text) const;
    void ClearRecords();

    // ---- Settings ----
    bool hasLogger = true;
    uint64_t clock = 0;
    uint32_t cycleTime = 0;
    void* methodContext = nullptr;
    OvmAddr ownAddress{{{10, 1, 2, 3, 1, 1}}, 851};
    uint32_t sendResult = 0;
    std::function<HRESULT(uint32_t, const HcGuid&, void**)> objectBroker;
    std::function<bool(uint32_t)> groupHook;
    // Memory an index group serves, from offset 0.
    void AddArea(uint32_t group, void* base, uint64_t length);
    // How many function-table slots a method call may use on an object; unknown objects have none.
    void RegisterObject(const void* object, uint64_t slots);

    // ---- Helpers ----
    // Builds and installs symbol data as a symbol-data Write would; false when refused.
    bool Install(const TableImage& image, const HeaderSpec& header = HeaderSpec());
    bool InstallBytes(const std::vector<uint8_t>& write);
    uint32_t HandleOf(const std::string& path, uint32_t* result = nullptr);
    NrpHandleEntry* Entry(uint32_t handle) { return NrpGetDynSymbolArrayEntry(handle, nullptr); }

    // ---- The server's own operations ----
    uint32_t SendRequest(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                         const void* body) override;
    uint32_t SendRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint16_t command,
                             uint32_t length, const void* body) override;
    uint32_t SendResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                          const void* body) override;
    uint64_t NrpGetCurrentTime() override { return clock; }
    uint32_t NrpSendMessage(OvmHeader* message) override;
    OvmAddr* NrpGetOwnAddr(OvmAddr* address) override;
    INrpEventSource* NrpGetEventSource() override;
    void* NrpGetDataAddress(uint32_t group, uint32_t offset, uint32_t* length) override;
    uint32_t NrpGetCycleTime() override { return cycleTime; }
    void* NrpGetMethodContext() override { return methodContext; }
    void Lock() override;
    void Unlock() override;
    bool NrpNotifyMethodGroupHook(uint32_t group) override { return groupHook ? groupHook(group) : true; }
    HRESULT NrpGetObject(uint32_t objectId, const HcGuid& iid, void** object) override;
    uint64_t NrpFunctionTableSize(const void* object) override;

    using CNrpWatchServerR0::m_clientModes;
    using CNrpWatchServerR0::m_nParseSuppression;

private:
    struct Area
    {
        uint8_t* base;
        uint64_t length;
    };
    class CLogCapture : public INrpEventSource
    {
    public:
        explicit CLogCapture(CNrpTestServer& server) : m_server(server) {}
        void DeletingDestructor(uint32_t) override {}
        uint32_t SendLogMessage(CLogMessage* message) override;
        const char* GetSourceName() override { return "Test Server"; }

    private:
        CNrpTestServer& m_server;
    };

    CLogCapture m_log;
    std::map<uint32_t, Area> m_areas;
    std::map<const void*, uint64_t> m_tables;
};

// The text of a log record: its format (the first text argument) printed with the arguments
// that follow it in the record.
LogLine DecodeLogRecord(CLogMessage* message);
}  // namespace NrpTest
