// Stand-in of the runtime OS's system library: the memory, system time and loaded-image
// functions that the runtime-OS image imports (HcOsSys.h), built as the
// shared library libHcOsSys.so. This header is the control side that tests and the runtime's
// command-line front end use; the image sees only the four imports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HcBlockLedger.h"

namespace HcPlatform
{

struct OsSysAllocateCall
{
    uint64_t size;
    const char* sourceText;
    uint32_t line;
};

// The allocator's ledger: live blocks, failure injection (FailNthCall and so on). New blocks
// are filled with OS_SYS_NEW_FILL.
CBlockLedger& OsSysLedger();
constexpr uint8_t OS_SYS_NEW_FILL = 0xA5;
std::vector<OsSysAllocateCall> OsSysAllocateCalls();
std::vector<void*> OsSysFreeCalls();

// The loaded-image table. An image set here is found as given, and a hidden one is not found
// at all; any other name is looked up among the shared objects loaded into the process, by
// file name (any case), with the span of its loaded segments as its size.
void OsSysSetImage(const std::string& name, void* base, uint32_t size, const std::string& path);
void OsSysHideImage(const std::string& name);
// Lookups answered so far.
uint32_t OsSysLookupCount();

// A fixed system time (100-ns units since 1601-01-01 UTC) in place of the clock.
void OsSysSetSystemTime(uint64_t time);
void OsSysUseClock();

// Back to the load-time state: no images set or hidden, the clock, the call logs cleared.
// The ledger keeps its blocks.
void OsSysReset();

}  // namespace HcPlatform
