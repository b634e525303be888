/*
 * Puts the module's image-wide values and the OS layers back to their start state, through a reset
 * function registered statically.
 */
#include "HcTestSupport.h"
#include "ModuleTestSupport.h"

namespace
{
void ResetModuleValues()
{
    ModuleAttachCount = 0;
    HcExceptionSupportHook = nullptr;
    StaticInitializerTable = nullptr;
    StaticInitializerCount = 0;
    RunStaticInitializers();
    OsRtOsReset();
    HcPlatform::OsSysReset();
}

HcPlatform::CProcessResetRegistrar registrar(ResetModuleValues);
}  // namespace
