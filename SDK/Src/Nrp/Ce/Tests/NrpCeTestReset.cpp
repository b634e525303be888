// Every test starts on an unbound CE layer out of run-as-device mode over a clean CE stand-in.
#include "Platform/Common/HcTestSupport.h"
#include "Platform/WinCe/HcCeControl.h"
#include "SDK/Src/Os/Ce/OsCeServices.h"
#include "SDK/Src/Os/Ce/OsCeSync.h"

namespace
{
void ResetCeLayer()
{
    OsBindCount = 0;
    OsServicesReference = nullptr;
    RunAsDeviceFlag = 0;
    HcPlatform::Ce::Reset();
}

HcPlatform::CProcessResetRegistrar resetCeLayer(ResetCeLayer);
}  // namespace
