// Every test starts on an unbound layer over a clean kernel.
#include "HcFpPrimitives.h"
#include "HcNtKernelControl.h"
#include "HcTestSupport.h"
#include "OsDriver.h"
#include "OsFpuContext.h"
#include "OsHardware.h"
#include "OsImages.h"
#include "OsMem.h"
#include "OsPageMap.h"
#include "OsServices.h"

namespace
{
// Puts the kernel layer's globals back to their unbound, empty values and then clears the
// simulated kernel. The static registrar object below hands this function to the test platform, so
// the tests themselves need not call it.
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
    OsReservationList = nullptr;
    OsDriverObject = nullptr;
    OsDeviceObject = nullptr;
    // Comes last, once the layer no longer holds pointers to objects of the kernel state being
    // cleared.
    HcPlatform::Kernel::Reset();
}

HcPlatform::CProcessResetRegistrar resetKernelLayer(ResetKernelLayer);
}  // namespace
