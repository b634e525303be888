// Interim: the pieces of the device-protocol framework that the watch server stands on and that
// are being built beside it (error numbers, the interrupt guard, the keyed map). Only what the
// server needs, with the framework's own names; replaced by the framework's headers.
#pragma once

#include <cstdint>

#include "HcInterfaces.h"

enum NrpError : uint32_t
{
    NRPERR_NOERROR = 0,
    NRPERR_GENERIC = 0x700,
    NRPERR_SERVICE_NOT_SUPPORTED = 0x701,
    NRPERR_INVALID_GROUP = 0x702,
    NRPERR_INVALID_OFFSET = 0x703,
    NRPERR_NOT_PERMITTED = 0x704,
    NRPERR_SIZE = 0x705,
    NRPERR_INVALID_DATA = 0x706,
    NRPERR_BUSY = 0x708,
    NRPERR_INVALID_CONTEXT = 0x709,
    NRPERR_NO_MEMORY = 0x70A,
    NRPERR_INVALID_PARAMETER = 0x70B,
    NRPERR_NOT_FOUND = 0x70C,
    NRPERR_INCOMPATIBLE = 0x70E,
    NRPERR_SYMBOL_NOT_FOUND = 0x710,
    NRPERR_SYMBOL_VERSION_INVALID = 0x711,
    NRPERR_INVALID_STATE = 0x712,
    NRPERR_NO_MORE_HANDLES = 0x716,
    NRPERR_NOT_INITIALIZED = 0x718,
    NRPERR_INVALID_ARRAY_INDEX = 0x721,
    NRPERR_SYMBOL_NOT_ACTIVE = 0x722,
    NRPERR_ACCESS_DENIED = 0x723,
    NRPERR_OUT_OF_RANGE = 0x734,
    NRPERR_NULL_DATA = 0x741,
};

inline uint32_t NrpErrorToHResult(uint32_t number) { return number == 0 ? 0 : (number ^ 0x98110000u) | 0x18110000u; }

// Interrupts held off for the scope.
class CNrpInterruptGuard
{
public:
    CNrpInterruptGuard() {}
    ~CNrpInterruptGuard() {}
    CNrpInterruptGuard(const CNrpInterruptGuard&) = delete;
    CNrpInterruptGuard& operator=(const CNrpInterruptGuard&) = delete;
};

// The 8-byte-keyed map: its owner sets up the first block and the buckets.
struct CGuardedHashMap64
{
    struct Node
    {
        Node* next;
        uint64_t key;
        uint32_t value;
    };
    struct Block
    {
        Block* next;
        uint32_t nodes;
    };
    Block* firstBlock;
    Node* freeHead;
    Node** buckets;
    uint32_t entries;
    uint32_t bucketCount;
};
static_assert(sizeof(CGuardedHashMap64::Node) == 24 && sizeof(CGuardedHashMap64::Block) == 16, "map records");

// The 32-byte routing header.
struct OvmHeader
{
    OvmAddr target;
    OvmAddr source;
    uint16_t commandId;
    uint16_t stateFlags;
    uint32_t dataLength;
    uint32_t errorCode;
    uint32_t invokeId;
};
static_assert(sizeof(OvmHeader) == 32, "routing header");
