// The memory of the portable code in unit tests that link no host (HcMemAllocate, HcMemFree,
// OsMemMaxSize and the runtime-allocator bindings of HcOs.h): the runtime allocator while one
// is bound, as in every host, else a heap of its own on the block ledger.
#pragma once

#include "HcBlockLedger.h"

namespace HcPlatform
{

// The ledger of the unbound heap, with its failure injection.
CBlockLedger& ModuleHeapLedger();

}  // namespace HcPlatform
