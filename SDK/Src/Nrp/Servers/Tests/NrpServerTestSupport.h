// For device servers under test: the in-process completion of pending records, the rule by
// which the answers to requests a server hands to itself (its sum entries) reach their caller.
#pragma once

#include <cstring>

#include "NrpDeviceServer.h"

namespace NrpTest
{

template <class Server>
class CInProcessCompletion : public Server
{
public:
    using Server::Server;

    uint32_t WriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result) override
    {
        if (NrpIsInProcess(target))
            return CompletePendingRequest(invokeId, result, 0, nullptr);
        return Server::WriteResponse(target, invokeId, result);
    }
    // An error stores itself and length 0; data longer than the record's capacity is refused
    // (0x705) and the record kept.
    uint32_t CompletePendingRequest(uint32_t invokeId, uint32_t result, uint32_t length, const void* data) override
    {
        NrpPendingRecord* record = nullptr;
        if (!this->PendingRequests().Lookup(invokeId, &record))
            return NRPERR_INVALID_CONTEXT;
        if (result != 0)
        {
            record->result = result;
            record->length = 0;
            return 0;
        }
        if (length > record->length)
            return NRPERR_SIZE;
        record->result = 0;
        record->length = length;
        if (length != 0)
            std::memcpy(record->destination, data, length);
        return 0;
    }
};

}  // namespace NrpTest
