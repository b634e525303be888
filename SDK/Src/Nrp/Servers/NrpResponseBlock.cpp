// Response blocks: the body of a Read or ReadWrite answer, made before its value is produced.
#include <cstring>

#include "NrpWatchServer.h"

NrpResponseBlock* CNrpWatchServerR0::NrpAllocResponse(uint32_t length)
{
    const uint64_t size = sizeof(NrpResponseBlock) + uint64_t{length};
    if (size > UINT32_MAX)
        return nullptr;
    auto* block = static_cast<NrpResponseBlock*>(MemAllocate(uint32_t(size)));
    if (block == nullptr)
        return nullptr;
    // The data too: a value may fill less than its slot.
    std::memset(static_cast<void*>(block), 0, size);
    block->length = length;
    return block;
}

uint32_t CNrpWatchServerR0::NrpSendResponse(uint32_t kind, const OvmAddr* requester, uint32_t invokeId,
                                            NrpResponseBlock* block)
{
    const uint32_t length = block->result == 0 ? block->length : 0;
    const uint32_t sent = kind == NRP_RESPONSE_READ
                              ? ReadResponse(requester, invokeId, block->result, length, block->Data())
                              : ReadWriteResponse(requester, invokeId, block->result, length, block->Data());
    MemFree(block);
    return sent;
}
