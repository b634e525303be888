/*
 * Sets the run-as-device flag from the registry; a failed read gives 0.
 */
#include "NrpHost.h"

#include "OsRegistryForms.h"

void NrpOsLayerBound()
{
    uint32_t value = 0;
    RunAsDeviceFlag = OsRegReadDword(NRP_SYSTEM_KEY, "RunAsDevice", &value) ? value : 0;
}
