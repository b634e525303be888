// Test and simulation controls of the kernel stand-in: what tests inspect and inject.
#pragma once

#include <string>
#include <vector>

#include "Platform/Common/HcBlockLedger.h"
#include "Platform/WinKernel/HcNtKernel.h"

namespace HcPlatform
{
namespace Kernel
{

// Pool.
CBlockLedger& PoolLedger();
size_t LivePoolBlocksWithTag(ULONG tag);
// Pool type of a live block.
POOL_TYPE PoolTypeOf(const void* block);
// The nth call from now (1 = the next) fails; 0 cancels.
void FailNthPoolAllocation(uint64_t nth);

// MDLs and locked pages.
struct MdlRequest
{
    PVOID address;
    ULONG length;
    BOOLEAN secondaryBuffer;
    BOOLEAN chargeQuota;
    PVOID irp;
};
struct ProbeRequest
{
    PMDL mdl;
    KPROCESSOR_MODE accessMode;
    LOCK_OPERATION operation;
};
size_t LiveMdlCount();
size_t LockedMdlCount();
bool IsMdlLive(PMDL mdl);
bool IsMdlLocked(PMDL mdl);
MdlRequest LastMdlRequest();
ProbeRequest LastProbeRequest();
void FailNthMdlAllocation(uint64_t nth);
// The next `count` MDL allocations fail; 0 cancels.
void FailNextMdlAllocations(uint64_t count);
void FailNthProbe(uint64_t nth);

// Contiguous memory.
CBlockLedger& ContiguousLedger();
int64_t LastContiguousHighestAddress();

// Interrupt request level of the calling thread (each thread is a processor of its own).
void SetCurrentIrql(KIRQL irql);

// Dispatcher: events and waits. Waits with a timeout answer at once.
struct WaitRecord
{
    PVOID object;
    KWAIT_REASON waitReason;
    KPROCESSOR_MODE waitMode;
    BOOLEAN alertable;
    bool hasTimeout;
    int64_t timeout;  // 100 ns units, negative = relative
    NTSTATUS status;
};
std::vector<WaitRecord> Waits();
// Names given to IoCreateSynchronizationEvent, in call order (failed calls included).
std::vector<std::u16string> EventNamesAsked();
size_t OpenHandleCount();
bool IsHandleOpen(HANDLE handle);
bool IsEventSignalled(PKEVENT event);
void FailNthEventCreation(uint64_t nth);

// Processor: port accesses in order. Consecutive reads of one port with the same answer and
// interrupt state are one record with a count.
struct PortAccess
{
    bool write;
    USHORT port;
    UCHAR value;
    bool interruptsEnabled;
    uint64_t count;
};
std::vector<PortAccess> PortLog();
void ClearPortLog();
// What reads of the port answer (0 until set).
void SetPortReadValue(USHORT port, UCHAR value);
// Interrupt flag of the calling thread's processor.
bool InterruptsEnabled();
void SetInterruptsEnabled(bool enabled);
uint64_t InterruptDisableCount();

// Everything DbgPrint wrote since the last clear.
std::string DebugOutput();
void ClearDebugOutput();

// Reports every MDL, page lock and event handle still held as a fault and drops it, then puts
// the stand-in back into its start state (injections, records, IRQL, interrupt flag).
void Reset();

}  // namespace Kernel
}  // namespace HcPlatform
