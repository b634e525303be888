/*
 * Answers file requests over a temporary folder and acknowledges writes sent to the logger ports.
 * OnMessage decodes a request, works on the open files, lets a scripted result replace the
 * computed one and then responds. The handle table and the scripted results share m_filesLock.
 * Start comes last in the constructor, once the folder is set, and Stop comes first in the
 * destructor, before the files are closed.
 */
#include "HcRtFileService.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "HcBlockLedger.h"

namespace HcPlatform
{
namespace
{
constexpr uint16_t kRead = 2;
constexpr uint16_t kWrite = 3;
constexpr uint16_t kNotification = 8;
constexpr uint32_t kOpenForWriting = 100;
constexpr uint32_t kOpenForReading = 101;
constexpr uint32_t kWholeFile = 0xFFFFFFFF;
constexpr uint32_t kMissing = 0xFFFFFFFF;
constexpr uint32_t kNotSupported = 0x701;
constexpr uint32_t kNotFound = 0x70C;

// Copies the bytes because the data need not be aligned for a 32-bit read. The caller must have
// checked that four bytes exist at this position.
uint32_t Word(const uint8_t* data, size_t at)
{
    uint32_t value;
    std::memcpy(&value, data + at, sizeof value);
    return value;
}
}  // namespace

CRtFileService::CRtFileService(CRtRouter& router, const OvmNetId& netId) : CRtPeer(router, OvmAddr{netId, 10000})
{
    char pattern[] = "/tmp/hc-file-service-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array.
    if (mkdtemp(pattern) == nullptr)
        ReportFault("file service: no temporary folder");
    m_folder = pattern;
    Start();
}

CRtFileService::~CRtFileService()
{
    Stop();
    for (auto& open : m_files)
        std::fclose(open.second);
    std::string command = "rm -rf '" + m_folder + "'";
    if (std::system(command.c_str()) != 0)
        ReportFault("file service: folder not removed");
}

std::vector<uint8_t> CRtFileService::Contents(const std::string& name) const
{
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(PathOf(name).c_str(), "rb"))
    {
        uint8_t buffer[4096];
        size_t n;
        // A file of 10000 bytes arrives as 4096, 4096 and 1808 bytes; the next read gives 0 and
        // ends the loop.
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
    }
    return bytes;
}

void CRtFileService::Store(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    FILE* file = std::fopen(PathOf(name).c_str(), "wb");
    if (file == nullptr)
        return;
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

bool CRtFileService::Exists(const std::string& name) const { return access(PathOf(name).c_str(), F_OK) == 0; }

void CRtFileService::AnswerOnce(uint32_t invokeId, uint32_t result)
{
    std::lock_guard<std::mutex> guard(m_filesLock);
    // A second result for the same id replaces one that is still waiting.
    m_scripted[invokeId] = result;
}

size_t CRtFileService::OpenFiles() const
{
    std::lock_guard<std::mutex> guard(m_filesLock);
    return m_files.size();
}

uint32_t CRtFileService::Open(const std::string& name, bool writing)
{
    // Names are plain file names inside the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return kMissing;
    FILE* file = std::fopen(PathOf(name).c_str(), writing ? "wb" : "rb");
    if (file == nullptr)
        return kMissing;
    // The mutex is not recursive, so OnMessage must call Open without holding it.
    std::lock_guard<std::mutex> guard(m_filesLock);
    uint32_t handle = m_nextHandle++;
    m_files[handle] = file;
    return handle;
}

void CRtFileService::OnMessage(const OvmHeader* message)
{
    // Bit 0x0004 must be set and bit 0x0001 clear: flags 0x0004 pass, 0x0005 are ignored.
    if ((message->stateFlags & 0x0005) != 0x0004 || message->commandId == kNotification)
        return;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(message + 1);
    uint32_t length = message->dataLength;
    uint32_t result = kNotSupported;
    std::vector<uint8_t> read;
    // Testing for 12 bytes first keeps the subtraction from wrapping. With length 20, a stated
    // size of 8 fits and 9 does not, which leaves the result at kNotSupported.
    if (message->commandId == kWrite && length >= 12 && length - 12 >= Word(data, 8))
    {
        uint32_t group = Word(data, 0);
        uint32_t offset = Word(data, 4);
        uint32_t bytes = Word(data, 8);
        std::string text(reinterpret_cast<const char*>(data + 12), bytes);
        if (group == kOpenForWriting || group == kOpenForReading)
            result = Open(text, group == kOpenForWriting);
        else if (offset == kWholeFile)
        {
            std::lock_guard<std::mutex> guard(m_filesLock);
            auto open = m_files.find(group);
            if (open == m_files.end())
                result = kNotFound;
            else if (bytes == 0)
            {
                // The stream is gone whatever fclose answers, so the handle is erased even when
                // closing fails.
                result = std::fclose(open->second) == 0 ? 0 : kNotFound;
                m_files.erase(open);
            }
            else
                result = std::fwrite(data + 12, 1, bytes, open->second) == bytes ? 0 : kNotFound;
        }
    }
    else if (message->commandId == kRead && length >= 12 && Word(data, 4) == kWholeFile)
    {
        std::lock_guard<std::mutex> guard(m_filesLock);
        auto open = m_files.find(Word(data, 0));
        if (open == m_files.end())
            result = kNotFound;
        else
        {
            // The buffer is sized to the request and then cut to what fread delivered. Asking for
            // 100 bytes with 30 left answers 30, and a further read answers 0 bytes with result 0,
            // which is how the end of the file shows.
            read.resize(Word(data, 8));
            read.resize(std::fread(read.data(), 1, read.size(), open->second));
            result = 0;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_filesLock);
        // The script is asked after the work is done, so a scripted result changes the answer but
        // not the effect on the file. The entry is used up even when the service is silent.
        auto scripted = m_scripted.find(message->invokeId);
        if (scripted != m_scripted.end())
        {
            result = scripted->second;
            m_scripted.erase(scripted);
        }
    }
    if (m_silent)
        return;
    // No lock is held here, so a delayed answer does not block OpenFiles or AnswerOnce.
    if (m_delayMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
    OvmAddr from = Address();
    if (m_fromPort != 0)
        from.port = m_fromPort;
    // A Read that yields 3 bytes is answered with 4 + 4 + 3 = 11 bytes; one that fails has a
    // length word of 0 and takes 8.
    uint8_t head[8];
    std::memcpy(head, &result, 4);
    uint32_t n = static_cast<uint32_t>(read.size());
    std::memcpy(head + 4, &n, 4);
    // A Read answer: result, length, the bytes; a Write answer: the result.
    std::vector<uint8_t> body(head, head + (message->commandId == kRead ? 8 : 4));
    body.insert(body.end(), read.begin(), read.end());
    Respond(message, body.data(), static_cast<uint32_t>(body.size()), &from);
}

CRtLogPort::CRtLogPort(CRtRouter& router, const OvmAddr& address) : CRtPeer(router, address) { Start(); }

// Stop is called here because a message delivered after this destructor could no longer reach this
// class's OnMessage.
CRtLogPort::~CRtLogPort() { Stop(); }

void CRtLogPort::OnMessage(const OvmHeader* message)
{
    if ((message->stateFlags & 0x0005) == 0x0004 && message->commandId == kWrite)
    {
        uint32_t result = 0;
        Respond(message, &result, sizeof result);
    }
}

}  // namespace HcPlatform
