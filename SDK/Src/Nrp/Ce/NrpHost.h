// The CE build's side of the device-protocol framework, found through the include path of the
// framework's CE library.
#pragma once

#include <cstdint>

#include "OsEvent.h"
#include "OsSync.h"
#include "OsThread.h"

// The interrupt guard of one table or container: its own critical section, or, in run-as-device
// mode, the IRQ mask of the calling processor (then the section is neither made nor deleted).
// Guarded sections do not nest.
class CNrpIrqGuard
{
public:
    void Init()
    {
        OsGuardedInit(&m_cs);
        m_bInitialised = 1;
    }
    // Once after Init; further calls do nothing.
    void Delete()
    {
        if (m_bInitialised == 0)
            return;
        m_bInitialised = 0;
        OsCsDeleteGuarded(&m_cs);
    }
    void Enter() { OsGuardedEnter(&m_cs); }
    void Leave() { OsGuardedLeave(&m_cs); }

    const CRITICAL_SECTION* Section() const { return &m_cs; }

private:
    uint32_t m_bInitialised = 0;
    CRITICAL_SECTION m_cs{};
};

// The lock of a port's receive queue: a critical section (this build never queues above
// passive level).
class CNrpQueueLock
{
public:
    void Init() { OsCsInit(&m_cs); }
    void Delete() { OsCsDelete(&m_cs); }
    void Acquire() { OsCsEnter(&m_cs); }
    void Release() { OsCsLeave(&m_cs); }

private:
    CRITICAL_SECTION m_cs{};
};

// The worker of a threaded port: a thread at CE priority 128, woken by an event named
// "W32Evt_<port>_NEW_OVMCMD_ARRIVED".
constexpr char NRP_PORT_EVENT_PREFIX[] = "W32Evt_";
constexpr int32_t NRP_PORT_WORKER_PRIORITY = 128;
// A thread running OvmRunPortWorker(port), as its handle; null when none.
void* NrpStartPortWorker(void* port);
void OvmRunPortWorker(void* port);
// What the worker does first on its thread: the CE start hook.
inline void NrpPortWorkerStarts() { OsThreadStartHook(); }
// 0 once the thread has ended.
inline uint32_t NrpWaitForPortWorker(void* thread, uint32_t milliseconds)
{
    return OsWaitForObject(thread, milliseconds);
}
inline void NrpWaitForPortWorkerForever(void* thread) { OsWaitForObject(thread, INFINITE); }
inline void NrpReleasePortWorker(void* thread) { OsReleaseThread(thread); }

// Log arguments: this build's arguments and pointers are 32 bits wide, so pointers pack as 4-byte
// integers and quads with a count of 4.
constexpr uint32_t NRP_LOG_POINTER_BYTES = 4;

// Keys under HKEY_LOCAL_MACHINE where the device servers read their settings ("LogMessageType")
// and, under "SymbolVersions", note the symbol versions of their clients.
constexpr char NRP_SYSTEM_KEY[] = "SOFTWARE\\Quorvel\\Halcyra3\\System";
constexpr char NRP_SYMBOL_VERSIONS_KEY[] = "SOFTWARE\\Quorvel\\Halcyra3\\System\\SymbolVersions";
// The prefix of the named event a device server's file operations wait on.
constexpr char NRP_ARCHIVE_EVENT_PREFIX[] = "W32Evt_";
// Once the driver-wide device server bound the OS layer: the process runs as a device when the
// DWORD "RunAsDevice" says so (0 when absent).
void NrpOsLayerBound();
