/*
 * Keeps one awaited answer as a small state machine: Expect opens the wait, Complete takes the
 * matching answer, and Finish closes it, each under the lock. Expect has to run before the request
 * is sent, or a quick answer finds nothing waiting and is dropped.
 */
#include "NrpPendingAnswer.h"

#include <cstring>

CNrpPendingAnswer::CNrpPendingAnswer() { m_lock.Init(); }

CNrpPendingAnswer::~CNrpPendingAnswer() { m_lock.Delete(); }

void CNrpPendingAnswer::Expect(const OvmAddr& peer, uint32_t invokeId, void* buffer, uint32_t capacity)
{
    m_lock.Acquire();
    m_state = State::Waiting;
    m_peer = peer;
    m_nInvokeId = invokeId;
    m_pBuffer = buffer;
    // A null buffer counts as no room, so Complete then copies nothing.
    m_nCapacity = buffer != nullptr ? capacity : 0;
    m_nResult = 0;
    m_nLength = 0;
    m_lock.Release();
}

bool CNrpPendingAnswer::Complete(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                                 const void* data)
{
    m_lock.Acquire();
    bool awaited = m_state == State::Waiting && invokeId == m_nInvokeId && OvmAddrEqual(source, &m_peer);
    if (awaited)
    {
        // With a capacity of 16, an answer of 100 bytes copies 16 while Length reports 100.
        uint32_t copied = length < m_nCapacity ? length : m_nCapacity;
        if (copied != 0 && data != nullptr)
            std::memcpy(m_pBuffer, data, copied);
        m_nResult = result;
        m_nLength = length;
        m_state = State::Answered;
    }
    m_lock.Release();
    return awaited;
}

bool CNrpPendingAnswer::Finish()
{
    m_lock.Acquire();
    bool answered = m_state == State::Answered;
    m_state = State::Idle;
    m_pBuffer = nullptr;
    m_nCapacity = 0;
    m_lock.Release();
    return answered;
}

bool CNrpPendingAnswer::IsPending()
{
    m_lock.Acquire();
    bool pending = m_state == State::Waiting;
    m_lock.Release();
    return pending;
}
