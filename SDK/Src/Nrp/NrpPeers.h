// The runtime's services that the servers reach as device-protocol peers through the router:
// the dynamic-handle pool provider, the file service and the three loggers. What is sent to
// them, and what an answer must be to count.
#pragma once

#include <cstdint>

#include "NrpDevice.h"
#include "OvmAddr.h"

// The pool provider: blocks for dynamic handles.
constexpr OvmNetId NRP_POOL_PROVIDER_NET_ID{{127, 0, 0, 1, 1, 1}};
constexpr uint16_t NRP_POOL_PROVIDER_PORT = 1;
constexpr uint32_t NRP_POOL_INVOKE_ID = 0xFE0000;
constexpr uint32_t NRP_POOL_GROUP = 4;
constexpr uint32_t NRP_POOL_BYTES_PER_HANDLE = 160;
// A pool request asks 12 bytes back, of which the answer carries 16: the block's u64 address,
// its u32 size and 4 bytes that are not read.
constexpr uint32_t NRP_POOL_READ_LENGTH = 12;
constexpr uint32_t NRP_POOL_ANSWER_LENGTH = 16;

// The file service, on the own network id.
constexpr uint16_t NRP_FILE_SERVICE_PORT = 10000;
constexpr uint32_t NRP_FILE_INVOKE_FIRST = 0x1001;
constexpr uint32_t NRP_FILE_INVOKE_LAST = 0x1006;
constexpr uint32_t NRP_FILE_TIMEOUT_MS = 60000;

// The loggers, on the own network id.
constexpr uint16_t NRP_EVENT_LOGGER_PORT = 110;
constexpr uint32_t NRP_EVENT_LOGGER_INVOKE_ID = 0x2001;
constexpr uint32_t NRP_EVENT_LOGGER_GROUP = 2;
constexpr uint16_t NRP_RECORD_LOGGER_PORT = 131;
constexpr uint32_t NRP_RECORD_LOGGER_INVOKE_ID = 0;
constexpr uint32_t NRP_RECORD_LOGGER_GROUP = 100;
constexpr uint32_t NRP_RECORD_LOGGER_OFFSET = 810;
constexpr uint16_t NRP_NOTIFICATION_LOGGER_PORT = 100;

inline OvmAddr NrpPoolProviderAddr() { return OvmAddr{NRP_POOL_PROVIDER_NET_ID, NRP_POOL_PROVIDER_PORT}; }

// Asks the pool provider for a block for `handles` handles: a Read of group 4 whose offset is
// the bytes wanted. 0x70A when that size passes 32 bits (nothing sent); else the send's result.
uint32_t NrpRequestPoolBlock(CNrpDeviceR0* device, uint32_t handles);
// Gives a block back: a Write of group 4, offset 0, the block's address in 8 bytes.
uint32_t NrpGivePoolBlockBack(CNrpDeviceR0* device, uint64_t address);

struct NrpPoolBlock
{
    uint64_t address;
    uint32_t size;
};

// Whether a Read confirmation is the pool provider's answer to a pool request: it comes from
// the provider's address, carries the pool's invoke id, result 0 and exactly 16 data bytes;
// then the block. Anything else is not the answer and must be ignored.
bool NrpTakePoolAnswer(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length, const void* data,
                       NrpPoolBlock* block);
