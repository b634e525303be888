// The kernel build's side of the device-protocol framework, found through the include path of
// the framework's kernel library.
#pragma once

#include "IrqSpinLock.h"
#include "OsEvent.h"
#include "OsServices.h"
#include "OsSync.h"
#include "OsThread.h"

// The interrupt guard of one table or container: interrupts disabled on this processor and the
// runtime's hooks called (OsIrqGuardEnter). It keeps out only what interrupts this processor.
// Guarded sections do not nest and are not entered with interrupts disabled.
class CNrpIrqGuard
{
public:
    void Init() {}
    void Delete() {}
    void Enter() { OsIrqGuardEnter(); }
    void Leave() { OsIrqGuardLeave(); }
};

// The lock of a port's receive queue: a spin lock that keeps interrupts off on the holder's
// processor, so that a port can queue at raised level.
class CNrpQueueLock
{
public:
    void Init() { m_lock.Init(); }
    // The queue goes away: a lock still held is let go.
    void Delete() { m_lock.ReleaseIfHeld(); }
    void Acquire() { m_lock.Acquire(); }
    void Release() { m_lock.Release(); }

private:
    IrqSpinLock m_lock;
};

// The worker of a threaded port: a system thread at priority 16, woken by an event named
// "\Device\<port>_NEW_OVMCMD_ARRIVED".
constexpr char NRP_PORT_EVENT_PREFIX[] = "\\Device\\";
constexpr int32_t NRP_PORT_WORKER_PRIORITY = 16;
// A system thread running OvmRunPortWorker(port), as its thread object; null when none.
void* NrpStartPortWorker(void* port);
void OvmRunPortWorker(void* port);
// What the worker does first on its thread: nothing in this build.
inline void NrpPortWorkerStarts() {}
// 0 once the thread has ended.
inline uint32_t NrpWaitForPortWorker(void* thread, uint32_t milliseconds)
{
    return OsWaitForObject(thread, milliseconds);
}
// 0 ms is without limit here.
inline void NrpWaitForPortWorkerForever(void* thread) { OsWaitForObject(thread, 0); }
inline void NrpReleasePortWorker(void* thread) { OsDereferenceObject(thread); }

// Log arguments: pointers and 64-bit quads packed with 8 bytes, as this build passes them.
constexpr uint32_t NRP_LOG_POINTER_BYTES = 8;

// Where the device servers read their settings ("LogMessageType") and, under "SymbolVersions",
// note the symbol versions of their clients.
constexpr char NRP_SYSTEM_KEY[] = "\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Quorvel\\Halcyra3\\System";
constexpr char NRP_SYMBOL_VERSIONS_KEY[] =
    "\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Quorvel\\Halcyra3\\System\\SymbolVersions";
// The prefix of the named event a device server's file operations wait on.
constexpr char NRP_ARCHIVE_EVENT_PREFIX[] = "\\Device\\";
// What the driver-wide device server does once it bound the OS layer: nothing in this build.
inline void NrpOsLayerBound() {}
