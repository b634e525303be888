/*
 * Runs message handlers as endpoints of the router. A delivery thread of the router calls Entry,
 * which queues the message; the peer's own thread takes it out in Run, records a copy, calls
 * OnMessage and releases the message, while Respond sends an answer back through the same router.
 * The queue, the record and the flags m_stop and m_handling are guarded by m_lock, and m_changed
 * wakes whoever waits on them. The pool provider is such a peer: it hands out malloc blocks by
 * message and keeps a ledger of those not yet returned.
 */
#include "HcRtPeer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace HcPlatform
{
namespace
{
constexpr uint16_t kRead = 2;
constexpr uint16_t kWrite = 3;
constexpr uint32_t kPoolInvokeId = 0xFE0000;
constexpr uint32_t kPoolGroup = 4;
constexpr uint32_t kNotSupported = 0x701;

// Gives 0 when fewer than four bytes are left at the offset, so a short request fails the
// comparisons in OnMessage instead of being read past its end.
uint32_t Word(const std::vector<uint8_t>& data, size_t at)
{
    uint32_t value = 0;
    if (data.size() >= at + 4)
        std::memcpy(&value, data.data() + at, 4);
    return value;
}
}  // namespace

CRtPeer::CRtPeer(CRtRouter& router, const OvmAddr& address) : m_router(router), m_address(address)
{
    // The router keeps the address of this record, not a copy, so the object has to stay in place
    // while it is attached.
    m_record.context = this;
    m_record.entry = Entry;
}

CRtPeer::~CRtPeer()
{
    if (m_started)
        ReportFault("peer: destroyed while it runs; its own destructor stops it first");
}

void CRtPeer::Start()
{
    m_thread = std::thread([this] { Run(); });
    if (!m_router.AttachPeer(m_address, &m_record))
        ReportFault("peer: its address is taken");
    m_started = true;
}

void CRtPeer::Stop()
{
    if (!m_started)
        return;
    // Detaching waits for an Entry call under way, and Entry needs m_lock, so this comes before
    // the lock is taken. Afterwards nothing new is queued, and once the thread is joined the queue
    // can be emptied without the lock.
    m_router.DetachPeer(m_address);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        m_changed.notify_all();
    }
    m_thread.join();
    for (OvmHeader* message : m_queue)
        m_router.ReleaseMessage(reinterpret_cast<uintptr_t>(message), 0, 0);
    m_queue.clear();
    m_started = false;
}

void CRtPeer::Entry(void* context, OvmHeader* message)
{
    CRtPeer& self = *static_cast<CRtPeer*>(context);
    std::lock_guard<std::mutex> guard(self.m_lock);
    self.m_queue.push_back(message);
    self.m_changed.notify_all();
}

void CRtPeer::Run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;)
    {
        m_changed.wait(guard, [&] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        OvmHeader* message = m_queue.front();
        m_queue.pop_front();
        const uint8_t* data = OvmMessageData(message);
        m_received.push_back(Received{*message, std::vector<uint8_t>(data, data + message->dataLength)});
        // Set under the same lock that emptied the queue; otherwise WaitIdle could see an empty
        // queue while the message is still being handled.
        m_handling = true;
        guard.unlock();
        OnMessage(message);
        m_router.ReleaseMessage(reinterpret_cast<uintptr_t>(message), 0, 0);
        guard.lock();
        m_handling = false;
        m_changed.notify_all();
    }
}

void CRtPeer::WaitIdle()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_queue.empty() && !m_handling; });
}

std::vector<CRtPeer::Received> CRtPeer::ReceivedMessages() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

void CRtPeer::Respond(const OvmHeader* request, const void* body, uint32_t length, const OvmAddr* from,
                      const uint32_t* invokeId)
{
    OvmHeader* answer = static_cast<OvmHeader*>(m_router.AllocateMessage(sizeof(OvmHeader) + length, 0, 0));
    if (answer == nullptr)
        return;
    *answer = OvmHeader{request->source, from != nullptr ? *from : m_address, request->commandId, 0x0005, length, 0,
                        invokeId != nullptr ? *invokeId : request->invokeId};
    if (length != 0)
        std::memcpy(OvmMessageData(answer), body, length);
    m_router.SendMessage(answer);
}

CRtPoolProvider::CRtPoolProvider(CRtRouter& router)
    : CRtPeer(router, OvmAddr{{{127, 0, 0, 1, 1, 1}}, 1})
{
    // The thread calls the virtual OnMessage, so it may start only when this class is constructed,
    // not in the base constructor.
    Start();
}

CRtPoolProvider::~CRtPoolProvider()
{
    // The handler must be at rest before the ledger is read, or it could still hand out a block.
    Stop();
    m_blocks.ReportAndForgetLeaks();
}

void CRtPoolProvider::TakeBackBlocks()
{
    std::lock_guard<std::mutex> guard(m_blocksLock);
    for (void* block : m_handedOut)
    {
        // Remove decides who frees: a block that OnMessage has just taken out of the ledger but
        // not yet out of the list is not freed twice.
        if (m_blocks.Remove(block))
            std::free(block);
    }
    m_handedOut.clear();
}

void CRtPoolProvider::OnMessage(const OvmHeader* message)
{
    if (m_silent)
        return;
    if (m_delayMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
    std::vector<uint8_t> data(OvmMessageData(message), OvmMessageData(message) + message->dataLength);
    const OvmAddr* from = m_hasFrom ? &m_from : nullptr;
    const uint32_t* invokeId = m_hasInvokeId ? &m_invokeId : nullptr;
    bool pool = message->invokeId == kPoolInvokeId && Word(data, 0) == kPoolGroup;
    if (pool && message->commandId == kRead && data.size() >= 12)
    {
        // The block size asked for travels in the second word of the request, bytes 4 to 7.
        uint32_t size = Word(data, 4);
        void* block = std::malloc(size != 0 ? size : 1);
        m_blocks.Add(block, size);
        {
            std::lock_guard<std::mutex> guard(m_blocksLock);
            m_handedOut.push_back(block);
        }
        // {u32 result 0, u32 length}, then the block's address and size in 16 bytes, cut or
        // padded with zeros to the length answered.
        uint8_t info[16] = {};
        uint64_t address = reinterpret_cast<uintptr_t>(block);
        std::memcpy(info, &address, 8);
        std::memcpy(info + 8, &size, 4);
        // With m_length 16 the body has 24 bytes; with 10 it has 18, which hold the whole address
        // and two bytes of the size.
        std::vector<uint8_t> body(8 + m_length, 0);
        std::memcpy(body.data() + 4, &m_length, 4);
        std::memcpy(body.data() + 8, info, m_length < 16 ? m_length : 16);
        Respond(message, body.data(), static_cast<uint32_t>(body.size()), from, invokeId);
        return;
    }
    if (pool && message->commandId == kWrite && data.size() >= 20 && Word(data, 8) == 8)
    {
        uint64_t address;
        std::memcpy(&address, data.data() + 12, 8);
        void* block = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
        if (m_blocks.Remove(block))
        {
            std::free(block);
            std::lock_guard<std::mutex> guard(m_blocksLock);
            m_handedOut.erase(std::remove(m_handedOut.begin(), m_handedOut.end(), block), m_handedOut.end());
        }
        uint32_t result = 0;
        Respond(message, &result, 4, from, invokeId);
        return;
    }
    // Any other request: not supported, in the shape of its response.
    if (message->commandId < 1 || message->commandId > 9 || message->commandId == 8 || (message->stateFlags & 1) != 0)
        return;
    // Indexed by command less one: command 2 takes sizes[1], 8 bytes, the error code and a zero
    // length. Command 8 has no size and is turned away above, since the copy of the code needs
    // four bytes. Messages with flag bit 0, which Respond sets through 0x0005, are not answered,
    // so two peers cannot answer each other without end.
    const uint32_t sizes[] = {24, 8, 4, 8, 4, 8, 4, 0, 8};
    std::vector<uint8_t> body(sizes[message->commandId - 1], 0);
    std::memcpy(body.data(), &kNotSupported, 4);
    Respond(message, body.data(), static_cast<uint32_t>(body.size()), from, invokeId);
}

}  // namespace HcPlatform
