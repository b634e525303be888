// A port's receive queue: a ring of 512 messages in one block from HcMemAllocate, every member
// under the queue's own lock (the host's: a spin lock in the kernel build, a critical section in
// the CE build). The queued messages are the owner's: it frees them before it destroys the queue.
#pragma once

#include <cstdint>

#include "NrpHost.h"
#include "OvmAddr.h"

class COvmMsgQueue
{
public:
    static constexpr uint32_t kCapacity = 512;

    // An empty queue; null without memory.
    static COvmMsgQueue* Create();
    // Lets go of a lock still held and frees the block; null is left alone.
    static void Destroy(COvmMsgQueue* queue);

    // False when the queue holds its capacity already.
    bool Push(OvmHeader* message);
    // Null when empty; the slot it leaves is cleared.
    OvmHeader* Pop();
    uint32_t Count();

    COvmMsgQueue(const COvmMsgQueue&) = delete;
    COvmMsgQueue& operator=(const COvmMsgQueue&) = delete;

private:
    COvmMsgQueue() = default;
    ~COvmMsgQueue() = default;

    CNrpQueueLock m_lock;
    OvmHeader* m_slots[kCapacity];
    uint32_t m_nCapacity;
    uint32_t m_nRead;
    uint32_t m_nWrite;
    uint32_t m_nCount;
};
