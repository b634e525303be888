// Every test starts on an unbound kernel layer over a clean kernel.
#include "Platform/Common/HcTestSupport.h"
#include "Platform/WinKernel/HcNtKernelControl.h"
#include "SDK/Src/Os/Kernel/OsServices.h"

namespace
{
void ResetKernelLayer()
{
    OsBindCount = 0;
    OsIrqEnterHook = nullptr;
    OsIrqLeaveHook = nullptr;
    HcPlatform::Kernel::Reset();
}

HcPlatform::CProcessResetRegistrar resetKernelLayer(ResetKernelLayer);
}  // namespace
