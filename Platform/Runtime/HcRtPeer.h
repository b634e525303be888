// Peers of the runtime on the local routing network (the pool provider here; the file service
// and the loggers beside it): each attaches to the router under its own address and handles
// what reaches it on a thread of its own, as a service of the runtime would. Its messages come
// from the router object's heap.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "HcBlockLedger.h"
#include "HcRtRouter.h"
#include "OvmAddr.h"

namespace HcPlatform
{

class CRtPeer
{
public:
    CRtPeer(const CRtPeer&) = delete;
    CRtPeer& operator=(const CRtPeer&) = delete;

    const OvmAddr& Address() const { return m_address; }
    // Until nothing waits for the peer and it handles nothing.
    void WaitIdle();
    // Headers and data of every message that reached the peer, in order.
    struct Received
    {
        OvmHeader header;
        std::vector<uint8_t> data;
    };
    std::vector<Received> ReceivedMessages() const;

protected:
    CRtPeer(CRtRouter& router, const OvmAddr& address);
    // The derived peer stops first (Stop), so that its handler is never called half destroyed.
    virtual ~CRtPeer();

    // Attaches to the router and starts the thread; the derived constructor's last step.
    void Start();
    // Detaches and ends the thread; what is still queued is freed unhandled.
    void Stop();

    // On the peer's thread; the message is freed afterwards.
    virtual void OnMessage(const OvmHeader* message) = 0;

    // A device-protocol response to the request with this body: to its source, from `from`
    // (the peer's own address unless given), flags 0x0005, its command and invoke id, or the
    // invoke id given.
    void Respond(const OvmHeader* request, const void* body, uint32_t length, const OvmAddr* from = nullptr,
                 const uint32_t* invokeId = nullptr);
    CRtRouter& Router() { return m_router; }

private:
    static void Entry(void* context, OvmHeader* message);
    void Run();

    CRtRouter& m_router;
    OvmAddr m_address;
    OvmReceiveRecord m_record{};
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<OvmHeader*> m_queue;
    std::vector<Received> m_received;
    bool m_handling = false;
    bool m_stop = false;
    bool m_started = false;
    std::thread m_thread;
};

// The dynamic-handle pool provider (127.0.0.1.1.1, port 1): a Read of group 4 with invoke id
// 0xFE0000 is answered with a block of `offset` bytes from a tagged heap of its own ({u64
// address, u32 size, 4 bytes 0}, result 0); a Write of group 4 with 8 bytes gives the block at
// that address back. Everything else is answered 0x701. The controls bend its answers so that
// a client's checks can be tried; set them while nothing is under way.
class CRtPoolProvider final : public CRtPeer
{
public:
    explicit CRtPoolProvider(CRtRouter& router);
    // Blocks still handed out are reported as leaks.
    ~CRtPoolProvider() override;

    // Takes requests and answers none.
    void SetSilent(bool silent) { m_silent = silent; }
    // Answers under another source address, with another invoke id, or with `length` data bytes
    // (the block's 16 cut or padded with zeros).
    void AnswerFrom(const OvmAddr& source) { m_from = source, m_hasFrom = true; }
    void AnswerWithInvokeId(uint32_t invokeId) { m_invokeId = invokeId, m_hasInvokeId = true; }
    void AnswerWithLength(uint32_t length) { m_length = length; }
    // Each answer waits so long first.
    void DelayAnswers(uint32_t milliseconds) { m_delayMs = milliseconds; }

    CBlockLedger& Blocks() { return m_blocks; }
    // Takes back every block still handed out, as if it had been given back.
    void TakeBackBlocks();

protected:
    void OnMessage(const OvmHeader* message) override;

private:
    CBlockLedger m_blocks{"pool blocks"};
    std::mutex m_blocksLock;
    std::vector<void*> m_handedOut;
    bool m_silent = false;
    bool m_hasFrom = false;
    OvmAddr m_from{};
    bool m_hasInvokeId = false;
    uint32_t m_invokeId = 0;
    uint32_t m_length = 16;
    uint32_t m_delayMs = 0;
};

}  // namespace HcPlatform
