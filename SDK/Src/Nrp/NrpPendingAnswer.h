// The one answer a server waits for from a peer (a pool block, a file operation): a
// confirmation counts only when its invoke id is the one awaited and it comes from the peer the
// request went to. The waiter ends its wait under the same lock through which an answer is
// taken, so an answer that comes after the wait gave up is dropped and never reaches the
// waiter's buffer. Safe from any context a confirmation arrives in.
#pragma once

#include <cstdint>

#include "NrpHost.h"
#include "OvmAddr.h"

class CNrpPendingAnswer
{
public:
    CNrpPendingAnswer();
    ~CNrpPendingAnswer();
    CNrpPendingAnswer(const CNrpPendingAnswer&) = delete;
    CNrpPendingAnswer& operator=(const CNrpPendingAnswer&) = delete;

    // Awaits the answer to `invokeId` from `peer`; its data (up to `capacity` bytes) goes into
    // the buffer, which must stay until Finish. A wait still open is dropped.
    void Expect(const OvmAddr& peer, uint32_t invokeId, void* buffer, uint32_t capacity);
    // A confirmation: true when it is the awaited answer, which is then taken (result, length
    // and data kept); false when nothing is awaited, the invoke id or the sender differ, or the
    // answer came already.
    bool Complete(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length, const void* data);
    // Ends the wait: true when the answer came. From here on nothing reaches the buffer.
    bool Finish();
    bool IsPending();

    uint32_t Result() const { return m_nResult; }
    // The data length the answer stated; at most the capacity of it was copied.
    uint32_t Length() const { return m_nLength; }

private:
    enum class State
    {
        Idle,
        Waiting,
        Answered,
    };

    CNrpQueueLock m_lock;
    State m_state = State::Idle;
    OvmAddr m_peer{};
    uint32_t m_nInvokeId = 0;
    void* m_pBuffer = nullptr;
    uint32_t m_nCapacity = 0;
    uint32_t m_nResult = 0;
    uint32_t m_nLength = 0;
};
