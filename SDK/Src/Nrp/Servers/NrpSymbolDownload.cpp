// Installing a new symbol table. A full download starts a new symbol version: every handle that
// clients hold becomes invalid at once. An online change keeps the version and carries the
// handles over.
#include "NrpWatchServer.h"

uint32_t CNrpWatchServerR0::NrpSymbolDownload2(NrpSymbolData*& table)
{
    NrpSymbolData* newTable = table;
    NrpSymbolData* oldTable = m_pSymbolData;
    table = nullptr;
    if (newTable == nullptr)
        return 0;
    const bool logger = NrpGetEventSource() != nullptr;
    m_pSymbolData = newTable;
    m_bDownloadBusy = 1;

    if (newTable->poolsPrepared == 0)
    {
        newTable->freeList = NrpHandleList{};
        for (uint32_t j = 0; j < newTable->poolSizes[0]; ++j)
            NrpFreeListAppend(newTable->freeList, &newTable->poolEntries[0][j]);
        newTable->takenCount = 0;
    }
    if (logger)
        m_nOnlineChanges = newTable->onlineChange != 0 ? m_nOnlineChanges + 1 : 0;

    // Handles that lost their symbol in an earlier change: carried over only by an online change.
    NrpHandleList inactive = m_inactive;
    m_inactive = NrpHandleList{};
    m_nInactiveHandles = 0;

    if (newTable->symbolCount != 0 && newTable->onlineChange != 0 && oldTable != nullptr)
    {
        if (newTable->poolsPrepared == 0)
            StartFirstVersion();
        MoveHandlesOnline(newTable, oldTable, inactive);
    }
    // The handles are numbered as for a full download; an online-change table without a table
    // to replace has no handles to keep, and is numbered the same way so that it has any.
    else if (newTable->symbolCount != 0)
    {
        m_nSymbolVersion = m_nSymbolVersion == 255 ? 1 : uint8_t(m_nSymbolVersion + 1);
        NrpSymbolVersionChanged();
        const uint32_t version = uint32_t{m_nSymbolVersion} << 24;
        m_nStaticHandles = 0;
        for (uint32_t i = 0; i < newTable->symbolCount; ++i)
        {
            newTable->symbolIndex[i].staticHandle = version + m_nStaticHandles;
            newTable->staticHandles[m_nStaticHandles++] = &newTable->symbolIndex[i];
        }
        for (uint32_t j = 0; j < newTable->poolSizes[0]; ++j)
        {
            newTable->poolEntries[0][j].handle = version | NRP_HANDLE_DYNAMIC | j;
            newTable->poolPointers[0][j] = &newTable->poolEntries[0][j];
        }
        // The watches of the first notification context sample with the new table; the old
        // table's handles go with it.
        SampleFirstContext();
    }

    table = oldTable;
    m_bDownloadBusy = 0;
    newTable->poolsPrepared = 0;
    newTable->loaded = 1;
    return 0;
}

void CNrpWatchServerR0::StartFirstVersion()
{
    // Handles of version 0 could read as no handle at all.
    if (m_nSymbolVersion != 0)
        return;
    m_nSymbolVersion = 1;
    NrpSymbolVersionChanged();
}
