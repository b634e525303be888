// Every test starts on an unbound layer over a clean kernel.
#include "Platform/Common/HcTestSupport.h"
#include "Platform/WinKernel/HcNtKernelControl.h"
#include "SDK/Src/Module/HcFpPrimitives.h"
#include "SDK/Src/Os/Kernel/OsFpuContext.h"
#include "SDK/Src/Os/Kernel/OsImages.h"
#include "SDK/Src/Os/Kernel/OsMem.h"

namespace
{
void ResetKernelLayer()
{
    RuntimeAllocator = nullptr;
    RuntimeAllocator2 = nullptr;
    OsSetMemoryRegistry(nullptr);
    OsMemMultiTryEventCount = 0;
    OsResetFpuContextRoutines();
    HcFpResetInterruptHook();
    OsDriverImage = OsDriverImageRecord{nullptr, nullptr, nullptr, 0};
    HcPlatform::Kernel::Reset();
}

HcPlatform::CProcessResetRegistrar resetKernelLayer(ResetKernelLayer);
}  // namespace
