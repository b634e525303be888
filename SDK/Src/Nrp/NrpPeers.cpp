/*
 * Sends the pool provider a read to get a block or a write to return one, and unpacks the block
 * from a confirmation. The same address and invoke id go into the requests and into the check of
 * the answer.
 */
#include "NrpPeers.h"

#include <cstring>

uint32_t NrpRequestPoolBlock(CNrpDeviceR0* device, uint32_t handles)
{
    if (device == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    // Multiplied in 64 bits so that an overflow shows: 26843545 handles give 4294967200 bytes and
    // pass, one more is refused.
    uint64_t bytes = uint64_t{handles} * NRP_POOL_BYTES_PER_HANDLE;
    if (bytes > UINT32_MAX)
        return NRPERR_NO_MEMORY;
    OvmAddr provider = NrpPoolProviderAddr();
    return device->ReadRequest(&provider, NRP_POOL_INVOKE_ID, NRP_POOL_GROUP, static_cast<uint32_t>(bytes),
                               NRP_POOL_READ_LENGTH);
}

uint32_t NrpGivePoolBlockBack(CNrpDeviceR0* device, uint64_t address)
{
    if (device == nullptr)
        return static_cast<uint32_t>(E_POINTER);
    OvmAddr provider = NrpPoolProviderAddr();
    return device->WriteRequest(&provider, NRP_POOL_INVOKE_ID, NRP_POOL_GROUP, 0, sizeof address, &address);
}

bool NrpTakePoolAnswer(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length, const void* data,
                       NrpPoolBlock* block)
{
    OvmAddr provider = NrpPoolProviderAddr();
    if (source == nullptr || data == nullptr || block == nullptr || !OvmAddrEqual(source, &provider) ||
        invokeId != NRP_POOL_INVOKE_ID || result != NRPERR_NOERROR || length != NRP_POOL_ANSWER_LENGTH)
        return false;
    // The block is written only once every test has passed, so other confirmations leave it
    // untouched.
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::memcpy(&block->address, bytes, sizeof block->address);
    std::memcpy(&block->size, bytes + 8, sizeof block->size);
    return true;
}
