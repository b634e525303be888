#include "OsRtOs.h"

// The module's bindings to the runtime allocator. Attach and detach keep them as in every
// build; this image's HcMemAllocate is the system library's, which does not read them.
IHcAllocator* RuntimeAllocator = nullptr;
IHcAllocator2* RuntimeAllocator2 = nullptr;

namespace
{
uint32_t BindCount = 0;
}

uint64_t OsMemMaxSize(uint8_t) { return ~0ull; }

// The runtime OS's layer takes nothing from the OS services: the count only keeps binds and
// unbinds balanced.
uint32_t OsBindServices(IHcOsServices* services)
{
    if (services != nullptr)
        ++BindCount;
    else if (BindCount > 0)
        --BindCount;
    return 0;
}

// The runtime OS switches its threads with xsave over every register set it has enabled on the
// processor, so whatever the processor and the system enable is kept.
uint32_t OsFpuSavedState() { return HC_OS_FP_STATE_AVX | HC_OS_FP_STATE_AVX512; }

// The image has no debug channel of its own (its system library offers none): the text is
// dropped.
void OsDebugOutput(const char*) {}

uint32_t OsRtOsBindCount() { return BindCount; }

void OsRtOsReset()
{
    BindCount = 0;
    RuntimeAllocator = nullptr;
    RuntimeAllocator2 = nullptr;
}
