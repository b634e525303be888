// Every test starts on an unbound layer over a clean CE stand-in.
#include "HcCeControl.h"
#include "HcCeProcessorControl.h"
#include "HcFilterCtrl.h"
#include "HcModuleBase.h"
#include "OsArm.h"
#include "HcTestSupport.h"
#include "OsMem.h"
#include "OsServices.h"
#include "OsSync.h"
#include "OsTime.h"

namespace
{
// Pointers are only cleared here, not released, so each test has to balance its own references.
// The stall values go back to 0 so that the frequency is queried anew.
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
    ArmCycleCounterStarted = 0;
    HcPlatform::Ce::Reset();
    HcPlatform::Ce::ResetProcessor();
}

// Constructing this object at static initialisation hands over the reset function; nothing here
// calls it directly.
HcPlatform::CProcessResetRegistrar resetCeLayer(ResetCeLayer);
}  // namespace
