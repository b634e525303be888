// Test and simulation controls of the kernel stand-in: what tests inspect and inject.
#pragma once

#include <string>

#include "Platform/Common/HcBlockLedger.h"
#include "Platform/WinKernel/HcNtKernel.h"

namespace HcPlatform
{
namespace Kernel
{

CBlockLedger& PoolLedger();
size_t LivePoolBlocksWithTag(ULONG tag);
size_t LiveMdlCount();
size_t LockedMdlCount();

// The nth call from now (1 = the next) fails.
void FailNthPoolAllocation(uint64_t nth);
void FailNthMdlAllocation(uint64_t nth);
void FailNthProbe(uint64_t nth);

// Everything DbgPrint wrote since the last clear.
const std::string& DebugOutput();
void ClearDebugOutput();

// Puts the stand-in back into its start state (failure injections, captured text).
void Reset();

}  // namespace Kernel
}  // namespace HcPlatform
