/*
 * Captures the traffic and log output of the server under test and feeds it memory, symbol tables
 * and pool answers. The send overrides copy every message into sends, and log records arrive
 * through CLogCapture as decoded text in logs. Nothing is answered on its own: a test lets the
 * server send, then calls Serve, which walks the recorded sends and calls ReadConfirmation on the
 * same server. Symbol data goes in through Install or InstallBytes, after which HandleOf can
 * resolve paths.
 */
#include "NrpTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "HcNtKernelControl.h"
#include "HcTestSupport.h"

namespace NrpTest
{
namespace
{
HcPlatform::CProcessResetRegistrar resetKernel(HcPlatform::Kernel::Reset);

const OvmAddr PoolProvider{{{127, 0, 0, 1, 1, 1}}, 1};

SentMessage Record(SentMessage::Kind kind, const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                   uint16_t command, uint32_t length, const void* body)
{
    // A null address is recorded as a value-initialized one, so tests can compare addresses
    // without a null check.
    SentMessage m{kind, source != nullptr ? *source : OvmAddr{}, target != nullptr ? *target : OvmAddr{}, invokeId,
                  command, {}};
    // The bytes are copied because the caller's buffer may not outlive the call; NrpSendMessage
    // frees its message right after recording. With a null body the record stays empty, whatever
    // length says.
    if (body != nullptr)
        m.body.assign(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + length);
    return m;
}
}  // namespace

uint32_t SentMessage::U32(size_t at) const
{
    uint32_t v = 0;
    std::memcpy(&v, &body.at(at), 4);
    return v;
}

uint64_t SentMessage::U64(size_t at) const
{
    uint64_t v = 0;
    std::memcpy(&v, &body.at(at), 8);
    return v;
}

// ---- Log records ----------------------------------------------------------------------------

LogLine DecodeLogRecord(CLogMessage* message)
{
    const uint8_t* image = message->GetHeader();
    LogLine line{};
    std::memcpy(&line.severity, image + 24, 4);
    const char* signature = message->GetSignature();
    const uint8_t* at = message->GetArgs();
    // Without a leading text argument there is no format to print, so only the severity is
    // returned and the text stays empty.
    if (std::strncmp(signature, "%s", 2) != 0)
        return line;
    const char* format = reinterpret_cast<const char*>(at);
    at += std::strlen(format) + 1;
    // Three cursors run in step from here: p over the format, code over the two-character
    // signature entries, at over the packed argument bytes. For signature "%s%d%s" the first entry
    // was the format itself, so code starts at "%d".
    const char* code = signature + 2;
    std::string out;
    for (const char* p = format; *p != 0; ++p)
    {
        if (*p != '%')
        {
            out += *p;
            continue;
        }
        const char* start = p++;
        // Skips flags, width and precision up to the conversion letter. For "%08lx" this stops at
        // the l, and the next step moves on to the x.
        while (*p != 0 && !((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '%'))
            ++p;
        if (*p == 'l')
            ++p;
        if (*p == '%')
        {
            // A doubled percent prints one and uses up neither a signature entry nor argument
            // bytes.
            out += '%';
            continue;
        }
        std::string conversion(start, p + 1);
        // Integers are stored in four bytes and passed on as int32_t, so an l modifier would make
        // snprintf expect a wider type where long has 64 bits. "%08lx" becomes "%08x".
        if (conversion.size() >= 2 && conversion[conversion.size() - 2] == 'l')
            conversion.erase(conversion.size() - 2, 1);
        char text[600];
        // The signature decides how many bytes are taken from the record; the conversion in the
        // format only decides how the value looks.
        if (std::strncmp(code, "%d", 2) == 0)
        {
            int32_t v = 0;
            std::memcpy(&v, at, 4);
            at += 4;
            std::snprintf(text, sizeof text, conversion.c_str(), v);
        }
        else if (std::strncmp(code, "%s", 2) == 0)
        {
            std::snprintf(text, sizeof text, conversion.c_str(), reinterpret_cast<const char*>(at));
            at += std::strlen(reinterpret_cast<const char*>(at)) + 1;
        }
        else if (std::strncmp(code, "%p", 2) == 0)
        {
            uint64_t v = 0;
            std::memcpy(&v, at, 8);
            at += 8;
            // Pointers ignore the format's own conversion and print as bare lowercase hex, so
            // 0x1F00 gives "1f00".
            std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
        }
        else
        {
            std::snprintf(text, sizeof text, "<?>");
        }
        code += 2;
        out += text;
    }
    line.text = out;
    return line;
}

uint32_t CNrpTestServer::CLogCapture::SendLogMessage(CLogMessage* message)
{
    m_server.logs.push_back(DecodeLogRecord(message));
    return 0;
}

// ---- Pool provider -----------------------------------------------------------------------------

CPoolProviderFake::CPoolProviderFake() : m_ledger("pool provider") {}

CPoolProviderFake::~CPoolProviderFake()
{
    // Frees what the server never gave back, so a server that still uses one of these blocks must
    // not outlive this object.
    for (void* block : m_blocks)
    {
        m_ledger.Remove(block);
        std::free(block);
    }
}

void CPoolProviderFake::Serve(CNrpTestServer& server)
{
    // The loop compares against the current size each time, because a confirmation handled below
    // may make the server send again; such messages are served in the same call.
    for (; m_nSendsSeen < server.sends.size(); ++m_nSendsSeen)
    {
        // A copy, since a send appended during ReadConfirmation can reallocate the vector and
        // would leave a reference dangling.
        const SentMessage send = server.sends[m_nSendsSeen];
        if (std::memcmp(&send.target, &PoolProvider, sizeof PoolProvider) != 0 || send.U32(0) != 4)
            continue;
        // A give-back is a 20-byte body whose last eight bytes, from offset 12, hold the block
        // address. An address not found in m_blocks is ignored.
        if (send.command == NRP_CMD_WRITE && send.body.size() == 20)
        {
            void* block = reinterpret_cast<void*>(uintptr_t(send.U64(12)));
            for (size_t i = 0; i < m_blocks.size(); ++i)
            {
                if (m_blocks[i] == block)
                {
                    m_ledger.Remove(block);
                    std::free(block);
                    m_blocks.erase(m_blocks.begin() + i);
                    break;
                }
            }
            continue;
        }
        if (send.command != NRP_CMD_READ || send.invokeId != NRP_POOL_INVOKE_ID)
            continue;
        // Counted before the mode is looked at, so Requests() includes those left unanswered in
        // Silent mode.
        ++m_nRequestsSeen;
        if (mode == Mode::Silent)
            continue;
        uint64_t bytes = answerBytes != 0 ? answerBytes : send.U32(4);
        // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes are allocated
        // as 112, while the ledger and the answer still say 100.
        void* block = std::aligned_alloc(16, (bytes + 15) & ~uint64_t{15});
        m_ledger.Add(block, bytes);
        m_blocks.push_back(block);
        uint8_t answer[16] = {};
        uint64_t address = reinterpret_cast<uintptr_t>(block);
        uint32_t size = uint32_t(bytes);
        std::memcpy(answer, &address, 8);
        std::memcpy(answer + 8, &size, 4);
        OvmAddr from = PoolProvider;
        // The block exists and counts in LiveBlocks() in every case below, even where the answer
        // is short, an error or from another address. It stays until a Write names it or the
        // destructor runs.
        switch (mode)
        {
        case Mode::Short:
            server.ReadConfirmation(&from, NRP_POOL_INVOKE_ID, 0, 12, answer);
            break;
        case Mode::Error:
            server.ReadConfirmation(&from, NRP_POOL_INVOKE_ID, 0x70A, 0, nullptr);
            break;
        case Mode::OtherSource:
            from.port = 2;
            server.ReadConfirmation(&from, NRP_POOL_INVOKE_ID, 0, 16, answer);
            break;
        case Mode::Twice:
            server.ReadConfirmation(&from, NRP_POOL_INVOKE_ID, 0, 16, answer);
            server.ReadConfirmation(&from, NRP_POOL_INVOKE_ID, 0, 16, answer);
            break;
        default:
            server.ReadConfirmation(&from, NRP_POOL_INVOKE_ID, 0, 16, answer);
            break;
        }
    }
}

// ---- Test server ------------------------------------------------------------------------------

CNrpTestServer::CNrpTestServer() : m_log(*this) {}

CNrpTestServer::~CNrpTestServer()
{
    // Must happen in this destructor: once the base destructor runs, virtual calls no longer reach
    // the overrides here. It also comes before the balance check so that any locking it does is
    // counted.
    ClearSymbols();
    EXPECT_EQ(lockDepth, 0) << "Lock and Unlock out of balance";
}

std::vector<std::string> CNrpTestServer::LogTexts() const
{
    std::vector<std::string> texts;
    for (const LogLine& line : logs)
        texts.push_back(line.text);
    return texts;
}

bool CNrpTestServer::Logged(const std::string& text) const
{
    for (const LogLine& line : logs)
    {
        if (line.text == text)
            return true;
    }
    return false;
}

void CNrpTestServer::ClearRecords()
{
    sends.clear();
    logs.clear();
}

void CNrpTestServer::AddArea(uint32_t group, void* base, uint64_t length)
{
    // A second call for the same group replaces the first. The memory is not owned and must stay
    // valid while the server may ask for it.
    m_areas[group] = Area{static_cast<uint8_t*>(base), length};
}

void CNrpTestServer::RegisterObject(const void* object, uint64_t slots) { m_tables[object] = slots; }

bool CNrpTestServer::Install(const TableImage& image, const HeaderSpec& header)
{
    return InstallBytes(SymbolDataWrite(image, header));
}

bool CNrpTestServer::InstallBytes(const std::vector<uint8_t>& write)
{
    NrpSymbolDataHeader header{};
    std::memcpy(&header, write.data(), sizeof header);
    // The areas are located by the header's own length field, not by the struct size, so a test
    // can vary that field. The data-type area follows directly behind the symbol area.
    const uint8_t* symbols = write.data() + header.headerLength;
    NrpSymbolData* table = AllocSymbolData(&header, symbols, symbols + header.symbolAreaLength);
    if (table == nullptr)
        return false;
    NrpSymbolDownload2(table);
    FreeSymbolData(table);
    return true;
}

uint32_t CNrpTestServer::HandleOf(const std::string& path, uint32_t* result)
{
    // Gives the lookup a place for its result when the caller does not want it.
    uint32_t cell = 0;
    return NrpGetHandleByName(path.c_str(), uint32_t(path.size()), result != nullptr ? result : &cell, nullptr,
                              nullptr, 0, 0xFFFFFFFF);
}

uint32_t CNrpTestServer::SendRequest(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                                     const void* body)
{
    // Recorded before sendResult is returned, so a send that is set to fail still shows up in
    // sends.
    sends.push_back(Record(SentMessage::Request, &ownAddress, target, invokeId, command, length, body));
    return sendResult;
}

uint32_t CNrpTestServer::SendRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                         uint16_t command, uint32_t length, const void* body)
{
    sends.push_back(Record(SentMessage::RequestFrom, source, target, invokeId, command, length, body));
    return sendResult;
}

uint32_t CNrpTestServer::SendResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                                      const void* body)
{
    sends.push_back(Record(SentMessage::Response, &ownAddress, target, invokeId, command, length, body));
    return sendResult;
}

uint32_t CNrpTestServer::NrpSendMessage(OvmHeader* message)
{
    // The body starts with the header, so U32 and U64 offsets on such a record count from the
    // start of OvmHeader, not from its data.
    sends.push_back(Record(SentMessage::Message, &message->source, &message->target, message->invokeId,
                           message->commandId, sizeof(OvmHeader) + message->dataLength, message));
    // The message is used up here even when sendResult reports an error, so the caller must not
    // touch it afterwards.
    FreeBody(message);
    return sendResult;
}

OvmAddr* CNrpTestServer::NrpGetOwnAddr(OvmAddr* address)
{
    *address = ownAddress;
    return address;
}

INrpEventSource* CNrpTestServer::NrpGetEventSource() { return hasLogger ? &m_log : nullptr; }

void* CNrpTestServer::NrpGetDataAddress(uint32_t group, uint32_t offset, uint32_t* length)
{
    auto found = m_areas.find(group);
    if (found == m_areas.end() || length == nullptr)
        return nullptr;
    // The sum is formed in 64 bits so it cannot wrap: offset 0xFFFFFFF0 with length 0x20 gives
    // 0x100000010 and is refused. A range that ends exactly at the area's end is accepted.
    if (uint64_t{offset} + *length > found->second.length)
        return nullptr;
    return found->second.base + offset;
}

void CNrpTestServer::Lock()
{
    // Only counts, without blocking; the depth must be back at zero when the server is destroyed.
    ++lockCalls;
    ++lockDepth;
}

void CNrpTestServer::Unlock()
{
    ++unlockCalls;
    --lockDepth;
}

HRESULT CNrpTestServer::NrpGetObject(uint32_t objectId, const HcGuid& iid, void** object)
{
    // A broker set by the test decides alone, and its failure does not fall back to the base
    // class.
    if (objectBroker)
        return objectBroker(objectId, iid, object);
    return CNrpWatchServerR0::NrpGetObject(objectId, iid, object);
}

uint64_t CNrpTestServer::NrpFunctionTableSize(const void* object)
{
    auto found = m_tables.find(object);
    return found != m_tables.end() ? found->second : 0;
}
}  // namespace NrpTest
