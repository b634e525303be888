// The framework pieces the watch server stands on: the device-protocol base class, error
// numbers, routing headers, log records, data streams, the interrupt guard and the keyed map.
#pragma once

#include "NrpDevice.h"
#include "NrpError.h"
#include "NrpGuard.h"
#include "NrpGuardedMap.h"
#include "NrpLogInterim.h"
#include "NrpObject.h"
#include "NrpStreamInterim.h"
#include "OvmAddr.h"
