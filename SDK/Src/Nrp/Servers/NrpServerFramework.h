// The framework pieces the watch server stands on: the device-protocol base class, error
// numbers, log records, data streams, the interrupt guard and the keyed map.
#pragma once

#include "SDK/Src/Nrp/Servers/Interim/NrpDeviceInterim.h"
#include "SDK/Src/Nrp/Servers/Interim/NrpFrameworkInterim.h"
#include "SDK/Src/Nrp/Servers/Interim/NrpLogInterim.h"
#include "SDK/Src/Nrp/Servers/Interim/NrpStreamInterim.h"
