// Every test starts on an unbound layer over a clean CE stand-in.
#include "HcCeControl.h"
#include "HcFilterCtrl.h"
#include "HcModuleBase.h"
#include "HcTestSupport.h"
#include "OsMem.h"
#include "OsServices.h"
#include "OsSync.h"
#include "OsTime.h"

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
