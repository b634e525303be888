// Services of the watch server that are not built yet: value access, uploads, in-process completion,
// persistent data, path texts, uploads and online change.
// Each answers "service not supported" (0x701) or E_NOTIMPL, and changes nothing.
#include "NrpWatchServer.h"

uint32_t CNrpWatchServerR0::WriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result)
{
    return CNrpDeviceR0::WriteResponse(target, invokeId, result);
}

uint32_t CNrpWatchServerR0::ReadResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                                         const void* data)
{
    return CNrpDeviceR0::ReadResponse(target, invokeId, result, length, data);
}

uint32_t CNrpWatchServerR0::ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                              uint32_t length, const void* data)
{
    return CNrpDeviceR0::ReadWriteResponse(target, invokeId, result, length, data);
}

uint32_t CNrpWatchServerR0::NrpReadValue(uint32_t, uint32_t, uint32_t*, void*)
{
    return NRPERR_SERVICE_NOT_SUPPORTED;
}

uint32_t CNrpWatchServerR0::NrpWriteValue(uint32_t, uint32_t, uint32_t, const void*)
{
    return NRPERR_SERVICE_NOT_SUPPORTED;
}

uint32_t CNrpWatchServerR0::CompletePendingRequest(uint32_t, uint32_t, uint32_t, const void*)
{
    return NRPERR_SERVICE_NOT_SUPPORTED;
}

uint32_t CNrpWatchServerR0::AddSymbolData(const NrpAddedSymbolData*) { return uint32_t(E_NOTIMPL); }
uint32_t CNrpWatchServerR0::RemoveSymbolData(const NrpAddedSymbolData*) { return uint32_t(E_NOTIMPL); }
uint32_t CNrpWatchServerR0::ReplaceSymbolData(const NrpAddedSymbolData*, const NrpAddedSymbolData*)
{
    return uint32_t(E_NOTIMPL);
}

// No persistent records until the persistent image is built: the table build counts none.
void CNrpWatchServerR0::CountArrayPersistentParts(const char*, const NrpDataTypeEntry*, const uint8_t*, uint16_t,
                                                  NrpSymbolData*, uint64_t&, uint64_t&)
{
}
void CNrpWatchServerR0::CountPersistentParts(const NrpDataTypeEntry*, NrpSymbolData*, uint64_t&, uint64_t&) {}
void CNrpWatchServerR0::WriteArrayPersistentRecords(uint32_t, const char*, const NrpDataTypeEntry*, const uint8_t*,
                                                    uint16_t, NrpSymbolData*, uint32_t, uint32_t, uint8_t*&,
                                                    uint8_t*&)
{
}
void CNrpWatchServerR0::WritePersistentRecords(uint32_t, const NrpDataTypeEntry*, NrpSymbolData*, uint32_t, uint32_t,
                                               uint8_t*&, uint8_t*&)
{
}

uint32_t CNrpWatchServerR0::PrepareSymbolOnlineChange(NrpSymbolData*) { return NRPERR_SERVICE_NOT_SUPPORTED; }

// The services below answer their requests themselves; until they are built they answer 0x701.
uint32_t CNrpWatchServerR0::SymbolUpload(const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t)
{
    return ReadResponse(requester, invokeId, NRPERR_SERVICE_NOT_SUPPORTED, 0, nullptr);
}

uint32_t CNrpWatchServerR0::DataTypeUpload(const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t)
{
    return ReadResponse(requester, invokeId, NRPERR_SERVICE_NOT_SUPPORTED, 0, nullptr);
}

uint32_t CNrpWatchServerR0::NrpAnswerUploadInfo(const OvmAddr* requester, uint32_t invokeId, uint32_t, bool)
{
    return ReadResponse(requester, invokeId, NRPERR_SERVICE_NOT_SUPPORTED, 0, nullptr);
}

uint32_t CNrpWatchServerR0::NrpReadValueByHandle(uint32_t kind, const OvmAddr* requester, uint32_t invokeId,
                                                 uint32_t, uint32_t)
{
    return kind == NRP_RESPONSE_READ ? ReadResponse(requester, invokeId, NRPERR_SERVICE_NOT_SUPPORTED, 0, nullptr)
                                     : ReadWriteResponse(requester, invokeId, NRPERR_SERVICE_NOT_SUPPORTED, 0, nullptr);
}

uint32_t CNrpWatchServerR0::NrpWriteValueByHandle(const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t,
                                                  uint32_t, const void*)
{
    return WriteResponse(requester, invokeId, NRPERR_SERVICE_NOT_SUPPORTED);
}

uint32_t CNrpWatchServerR0::NrpHandleToName(NrpHandleEntry*, char*, uint32_t, NrpSymbolData*) { return 0; }
uint32_t CNrpWatchServerR0::NrpNameByAddress(uint32_t, uint32_t, uint32_t, char*, uint32_t) { return 0; }
uint32_t CNrpWatchServerR0::NrpTypeSubPath(const NrpDataTypeEntry*, uint32_t, uint32_t, const NrpDataTypeEntry*,
                                           char*, uint32_t, uint32_t, uint64_t, uint64_t, uint32_t)
{
    return 0;
}
uint32_t CNrpWatchServerR0::NrpLinearFromIndices(uint16_t, uint32_t&, const NrpArrayInfo*, const uint32_t*,
                                                 uint32_t&)
{
    return 0;
}
uint32_t CNrpWatchServerR0::NrpIndicesFromLinear(uint32_t, uint16_t, uint32_t, const NrpArrayInfo*, uint32_t*)
{
    return 0;
}

uint32_t CNrpWatchServerR0::NrpGetHandleTypeInfo(uint32_t, HcGuid*, uint32_t*, uint32_t*, uint32_t*, NrpSymbolData*,
                                                 uint32_t)
{
    return NRPERR_SERVICE_NOT_SUPPORTED;
}

HRESULT CNrpWatchServerR0::PerformSymbolOnlineChange(const NrpAddedSymbolData*, const NrpAddedSymbolData*)
{
    return E_NOTIMPL;
}

const NrpDataTypeEntry* CNrpWatchServerR0::NrpFindTypeAtOffset(const NrpDataTypeEntry*, uint32_t, uint32_t, uint32_t)
{
    return nullptr;
}

const NrpDataTypeEntry* CNrpWatchServerR0::NrpFindTypeAtAddress(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return nullptr;
}

uint32_t CNrpWatchServerR0::SavePersistentImage(uint32_t, void*, void (*)(void*), void (*)(void*))
{
    return NRPERR_SERVICE_NOT_SUPPORTED;
}
uint32_t CNrpWatchServerR0::ApplyPersistentImage() { return NRPERR_SERVICE_NOT_SUPPORTED; }
uint32_t CNrpWatchServerR0::WritePersistentImage(CDataStream*, NrpSymbolData*) { return NRPERR_SERVICE_NOT_SUPPORTED; }
uint32_t CNrpWatchServerR0::WritePersistentTypes(CDataStream*, NrpSymbolData*) { return NRPERR_SERVICE_NOT_SUPPORTED; }
uint32_t CNrpWatchServerR0::RestorePersistentData(CDataStream*, uint8_t&, NrpSymbolData*)
{
    return NRPERR_SERVICE_NOT_SUPPORTED;
}

uint32_t CNrpWatchServerR0::NrpGetTypeNameAt(uint32_t, uint32_t, uint32_t, uint32_t*, char*)
{
    return NRPERR_SERVICE_NOT_SUPPORTED;
}
uint32_t CNrpWatchServerR0::NrpGetSymbolEntryByName(const char*, uint32_t*, void*) { return NRPERR_SERVICE_NOT_SUPPORTED; }
uint32_t CNrpWatchServerR0::NrpGetDataTypeEntryByName(const char*, uint32_t*, void*)
{
    return NRPERR_SERVICE_NOT_SUPPORTED;
}
uint32_t CNrpWatchServerR0::NrpGetUsedTypeNames(const char*, uint32_t, uint32_t*, uint32_t*, char*)
{
    return NRPERR_SERVICE_NOT_SUPPORTED;
}
uint32_t CNrpWatchServerR0::NrpGetTypeNameByPath(const char*, uint32_t*, char*) { return NRPERR_SERVICE_NOT_SUPPORTED; }

void* CNrpWatchServerR0::NrpResolveInterfaceCast(void*, NrpHandleEntry* entry, void* address, IHcUnknown** holder)
{
    if (holder != nullptr)
        *holder = nullptr;
    if (entry->interfaceType == nullptr)
        return address;
    return nullptr;
}
