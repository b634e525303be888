// The runtime's file service on the own network id, port 10000, and the loggers on ports 100,
// 110 and 131, as peers of the simulated router.
//
// The file service answers the file protocol over files in a temporary folder of its own:
// a Write of group 100 opens a file for writing (created empty; the data are its name) and
// answers the handle in the result word, a Write of group 101 opens one for reading (0xFFFFFFFF
// when it does not exist), a Write to a handle at offset 0xFFFFFFFF appends its data or, without
// data, closes the file, and a Read of a handle at offset 0xFFFFFFFF answers up to the bytes
// asked for. Everything else is answered 0x701. The controls script its answers; set them
// while nothing is under way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "HcRtPeer.h"

namespace HcPlatform
{

class CRtFileService final : public CRtPeer
{
public:
    CRtFileService(CRtRouter& router, const OvmNetId& netId);
    // Closes what is still open and removes the folder.
    ~CRtFileService() override;

    const std::string& Folder() const { return m_folder; }
    std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }
    // The file's bytes, or empty when it does not exist.
    std::vector<uint8_t> Contents(const std::string& name) const;
    void Store(const std::string& name, const std::vector<uint8_t>& bytes) const;
    bool Exists(const std::string& name) const;

    // The answers to requests with this invoke id carry this result word instead (once each).
    void AnswerOnce(uint32_t invokeId, uint32_t result);
    // Requests are taken and not answered.
    void SetSilent(bool silent) { m_silent = silent; }
    // Answers come from this port of the own network id.
    void AnswerFromPort(uint16_t port) { m_fromPort = port; }
    void DelayAnswers(uint32_t milliseconds) { m_delayMs = milliseconds; }
    size_t OpenFiles() const;

protected:
    void OnMessage(const OvmHeader* message) override;

private:
    uint32_t Open(const std::string& name, bool writing);

    std::string m_folder;
    mutable std::mutex m_filesLock;
    std::map<uint32_t, FILE*> m_files;
    uint32_t m_nextHandle = 1;
    std::map<uint32_t, uint32_t> m_scripted;
    bool m_silent = false;
    uint16_t m_fromPort = 0;
    uint32_t m_delayMs = 0;
};

// One of the loggers: every message is kept (ReceivedMessages); Writes are answered 0,
// DeviceNotifications not at all.
class CRtLogPort final : public CRtPeer
{
public:
    CRtLogPort(CRtRouter& router, const OvmAddr& address);
    ~CRtLogPort() override;

protected:
    void OnMessage(const OvmHeader* message) override;
};

}  // namespace HcPlatform
