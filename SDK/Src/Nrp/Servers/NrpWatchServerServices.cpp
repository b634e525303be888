// Services of the watch server that are not built yet: persistent data, uploads and online
// change.
// Each answers "service not supported" (0x701) or E_NOTIMPL, and changes nothing.
#include "NrpWatchServer.h"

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


HRESULT CNrpWatchServerR0::PerformSymbolOnlineChange(const NrpAddedSymbolData*, const NrpAddedSymbolData*)
{
    return E_NOTIMPL;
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

