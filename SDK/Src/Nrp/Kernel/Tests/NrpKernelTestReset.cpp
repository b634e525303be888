// Every test starts on an unbound kernel layer over a clean kernel.
#include "HcNtKernelControl.h"
#include "HcTestSupport.h"
#include "OsServices.h"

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
