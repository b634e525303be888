// Every test starts on an unbound CE layer out of run-as-device mode over a clean CE stand-in.
#include "HcCeControl.h"
#include "HcTestSupport.h"
#include "OsServices.h"
#include "OsSync.h"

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
