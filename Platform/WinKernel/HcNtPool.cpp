// Pool, MDLs and debug output of the kernel stand-in.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "Platform/WinKernel/HcNtKernel.h"
#include "Platform/WinKernel/HcNtKernelControl.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
struct State
{
    std::mutex lock;
    CBlockLedger pool{"kernel pool"};
    uint64_t mdlCalls = 0, mdlFailAt = 0;
    uint64_t probeCalls = 0, probeFailAt = 0;
    std::set<PMDL> mdls;
    std::set<PMDL> locked;
    // Freed pool blocks stay readable for a while, so a second free reads defined memory.
    std::deque<void*> quarantine;
    std::string debugOutput;
};

State& S()
{
    static State* state = new State();
    return *state;
}

constexpr size_t kQuarantine = 256;
constexpr uint8_t kNewFill = 0xCD;
}  // namespace

CBlockLedger& PoolLedger() { return S().pool; }
size_t LivePoolBlocksWithTag(ULONG tag) { return S().pool.LiveCountWithTag(tag); }

size_t LiveMdlCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().mdls.size();
}

size_t LockedMdlCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().locked.size();
}

void FailNthPoolAllocation(uint64_t nth) { S().pool.FailNthCall(nth); }

void FailNthMdlAllocation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().mdlFailAt = nth == 0 ? 0 : S().mdlCalls + nth;
}

void FailNthProbe(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().probeFailAt = nth == 0 ? 0 : S().probeCalls + nth;
}

const std::string& DebugOutput() { return S().debugOutput; }
void ClearDebugOutput() { S().debugOutput.clear(); }

void Reset()
{
    S().pool.FailNthCall(0);
    S().pool.FailFromNthCall(0);
    std::lock_guard<std::mutex> guard(S().lock);
    S().mdlFailAt = S().probeFailAt = 0;
    S().debugOutput.clear();
}

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T numberOfBytes, ULONG tag)
{
    if (S().pool.CountCallAndCheckFailure())
        return nullptr;
    void* block = std::malloc(numberOfBytes == 0 ? 1 : numberOfBytes);
    if (block == nullptr)
        return nullptr;
    std::memset(block, kNewFill, numberOfBytes);
    S().pool.Add(block, numberOfBytes, tag);
    return block;
}

void ExFreePoolWithTag(PVOID block, ULONG)
{
    if (!S().pool.Remove(block))
        return;
    std::lock_guard<std::mutex> guard(S().lock);
    S().quarantine.push_back(block);
    if (S().quarantine.size() > kQuarantine)
    {
        std::free(S().quarantine.front());
        S().quarantine.pop_front();
    }
}

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PVOID)
{
    {
        std::lock_guard<std::mutex> guard(S().lock);
        ++S().mdlCalls;
        if (S().mdlFailAt != 0 && S().mdlCalls == S().mdlFailAt)
        {
            S().mdlFailAt = 0;
            return nullptr;
        }
    }
    PMDL mdl = new MDL();
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    std::lock_guard<std::mutex> guard(S().lock);
    S().mdls.insert(mdl);
    return mdl;
}

void IoFreeMdl(PMDL mdl)
{
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (S().mdls.erase(mdl) == 0)
        {
            HcPlatform::ReportFault("IoFreeMdl of an MDL that is not allocated");
            return;
        }
        if (S().locked.count(mdl) != 0)
        {
            S().locked.erase(mdl);
            HcPlatform::ReportFault("IoFreeMdl of an MDL whose pages are still locked");
        }
    }
    delete mdl;
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION)
{
    bool raise = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        ++S().probeCalls;
        if (S().probeFailAt != 0 && S().probeCalls == S().probeFailAt)
        {
            S().probeFailAt = 0;
            raise = true;
        }
        else
        {
            S().locked.insert(mdl);
        }
    }
    if (raise)
        throw KernelException{STATUS_ACCESS_VIOLATION};
}

void MmUnlockPages(PMDL mdl)
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().locked.erase(mdl) == 0)
        HcPlatform::ReportFault("MmUnlockPages of an MDL whose pages are not locked");
}

ULONG DbgPrint(const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> guard(S().lock);
    S().debugOutput += text;
    return 0;
}
