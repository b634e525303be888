// Every test starts with nothing published and the runtime allocator unbound; each host's reset
// puts back its own layer.
#include "HcTestSupport.h"
#include "OvmServices.h"

namespace
{
void ResetPublished()
{
    DriverServices = nullptr;
    DriverServer = nullptr;
    RuntimeAllocator = nullptr;
    RuntimeAllocator2 = nullptr;
}

HcPlatform::CProcessResetRegistrar resetPublished(ResetPublished);
}  // namespace
