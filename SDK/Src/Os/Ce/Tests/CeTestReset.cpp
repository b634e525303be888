// Every test starts on an unbound layer over a clean CE stand-in.
#include "Platform/Common/HcTestSupport.h"
#include "Platform/WinCe/HcCeControl.h"
#include "SDK/Src/Module/HcModuleBase.h"
#include "SDK/Src/Os/Ce/HcFilterCtrl.h"
#include "SDK/Src/Os/Ce/OsCeMem.h"
#include "SDK/Src/Os/Ce/OsCeServices.h"
#include "SDK/Src/Os/Ce/OsCeSync.h"
#include "SDK/Src/Os/Ce/OsCeTime.h"

namespace
{
void ResetCeLayer()
{
    RuntimeAllocator = nullptr;
    RuntimeAllocator2 = nullptr;
    OsMemMultiTryEventCount = 0;
    OsStallFrequency = 0;
    OsStallTicksPerMicrosecond = 0;
    OsBindCount = 0;
    OsServicesReference = nullptr;
    RunAsDeviceFlag = 0;
    ModuleAttachCount = 0;
    HcCeInstance = nullptr;
    HcPlatform::Ce::Reset();
}

HcPlatform::CProcessResetRegistrar resetCeLayer(ResetCeLayer);
}  // namespace
