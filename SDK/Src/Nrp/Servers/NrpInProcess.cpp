// Requests that code of the same process hands to the watch server directly: their responses
// complete an entry of the in-process request table instead of going to the router.
#include <cstring>

#include "NrpWatchServer.h"

// Diverts the watch server's responses by their target. One whose network id equals this constant
// completes a waiting record in the pending request table, found by its invoke id; any other goes
// on to the base class. The three response methods share this path and differ in whether they
// carry data.
const OvmNetId NrpInProcessNetId = {{255, 255, 0, 0, 0, 0}};

bool NrpIsInProcess(const OvmAddr* address)
{
    // Only the network id counts; the port may be anything.
    return address != nullptr && std::memcmp(&address->netId, &NrpInProcessNetId, sizeof NrpInProcessNetId) == 0;
}

// Holds the guard to the end, so that the record and its destination stay in place during the
// copy.
uint32_t CNrpPendingRequestTable::Complete(uint32_t invokeId, uint32_t result, uint32_t length, const void* data)
{
    CNrpGuardedSection section(m_guard);
    Entry* entry = Find(invokeId, nullptr);
    if (entry == nullptr || entry->record == nullptr)
        return NRPERR_INVALID_CONTEXT;
    NrpPendingRecord* record = entry->record;
    if (result != 0)
    {
        // A failed request is also complete: the record takes the error, and the call itself
        // returns 0.
        record->result = result;
        record->length = 0;
        return 0;
    }
    // Until now record->length is the room at the destination; afterwards it is the number of
    // bytes delivered. With room for 16, an answer of 4 sets it to 4, while one of 20 is refused
    // and leaves the record unchanged.
    if (length > record->length || (length != 0 && (data == nullptr || record->destination == nullptr)))
        return NRPERR_SIZE;
    record->result = 0;
    record->length = length;
    if (length != 0)
        std::memcpy(record->destination, data, length);
    return 0;
}

uint32_t CNrpWatchServerR0::CompletePendingRequest(uint32_t invokeId, uint32_t result, uint32_t length,
                                                   const void* data)
{
    return m_pending.Complete(invokeId, result, length, data);
}

uint32_t CNrpWatchServerR0::WriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result)
{
    if (NrpIsInProcess(target))
        return CompletePendingRequest(invokeId, result, 0, nullptr);
    return CNrpDeviceR0::WriteResponse(target, invokeId, result);
}

uint32_t CNrpWatchServerR0::ReadResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                                         const void* data)
{
    if (NrpIsInProcess(target))
        return CompletePendingRequest(invokeId, result, length, data);
    return CNrpDeviceR0::ReadResponse(target, invokeId, result, length, data);
}

uint32_t CNrpWatchServerR0::ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                              uint32_t length, const void* data)
{
    if (NrpIsInProcess(target))
        return CompletePendingRequest(invokeId, result, length, data);
    return CNrpDeviceR0::ReadWriteResponse(target, invokeId, result, length, data);
}
