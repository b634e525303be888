// The framework pieces the watch server stands on: the device-protocol base class, error
// numbers, log records, data streams, the interrupt guard and the keyed map.
#pragma once

#include "NrpDeviceInterim.h"
#include "NrpFrameworkInterim.h"
#include "NrpLogInterim.h"
#include "NrpStreamInterim.h"
