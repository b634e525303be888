// Every test starts on an unbound layer over a clean kernel.
#include "Platform/Common/HcTestSupport.h"
#include "Platform/WinKernel/HcNtKernelControl.h"
#include "SDK/Src/Module/HcFpPrimitives.h"
#include "SDK/Src/Os/Kernel/OsFpuContext.h"
#include "SDK/Src/Os/Kernel/OsImages.h"
#include "SDK/Src/Os/Kernel/OsDriver.h"
#include "SDK/Src/Os/Kernel/OsMem.h"
#include "SDK/Src/Os/Kernel/OsPageMap.h"
#include "SDK/Src/Os/Kernel/OsServices.h"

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
    OsBindCount = 0;
    OsRtStackBase = 0;
    OsRtStackTop = 0;
    OsRtStackMask = 0;
    OsIrqEnterHook = nullptr;
    OsIrqLeaveHook = nullptr;
    OsBoundServices = nullptr;
    OsPageTable = OsPageTableInfo{0, 0, 0, 0};
    DriverInstance = nullptr;
    DriverNameCopy = nullptr;
    DriverImagePath = nullptr;
    OsPageMapLock.Init();
    HcPlatform::Kernel::Reset();
}

HcPlatform::CProcessResetRegistrar resetKernelLayer(ResetKernelLayer);
}  // namespace
