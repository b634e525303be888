/*
 * Keeps message pointers in a ring: the read and write indexes wrap at the capacity, while a
 * separate count tells full from empty, so each slot can be used. Push and Pop touch only
 * pointers, never the messages.
 */
#include "OvmMsgQueue.h"

#include <cstring>
#include <new>

#include "HcOs.h"

COvmMsgQueue* COvmMsgQueue::Create()
{
    void* block = HcMemAllocate(sizeof(COvmMsgQueue), nullptr, 0);
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, sizeof(COvmMsgQueue));
    COvmMsgQueue* queue = new (block) COvmMsgQueue();
    queue->m_lock.Init();
    queue->m_nCapacity = kCapacity;
    return queue;
}

void COvmMsgQueue::Destroy(COvmMsgQueue* queue)
{
    if (queue == nullptr)
        return;
    queue->m_lock.Delete();
    queue->~COvmMsgQueue();
    HcMemFree(queue);
}

bool COvmMsgQueue::Push(OvmHeader* message)
{
    m_lock.Acquire();
    // A refused message stays the caller's to answer or free.
    bool taken = m_nCount < m_nCapacity;
    if (taken)
    {
        m_slots[m_nWrite] = message;
        // With 512 slots, a write to slot 511 takes the index back to 0.
        m_nWrite = m_nWrite + 1 == m_nCapacity ? 0 : m_nWrite + 1;
        ++m_nCount;
    }
    m_lock.Release();
    return taken;
}

OvmHeader* COvmMsgQueue::Pop()
{
    m_lock.Acquire();
    OvmHeader* message = nullptr;
    if (m_nCount != 0)
    {
        message = m_slots[m_nRead];
        m_slots[m_nRead] = nullptr;
        m_nRead = m_nRead + 1 == m_nCapacity ? 0 : m_nRead + 1;
        --m_nCount;
    }
    m_lock.Release();
    return message;
}

uint32_t COvmMsgQueue::Count()
{
    m_lock.Acquire();
    uint32_t count = m_nCount;
    m_lock.Release();
    return count;
}
