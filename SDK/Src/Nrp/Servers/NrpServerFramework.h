// The framework pieces the watch server stands on: the device-protocol base class, error
// numbers, routing headers, log records, data streams, the interrupt guard and the keyed map.
#pragma once

#include "NrpDevice.h"
#include "NrpError.h"
#include "NrpGuard.h"
#include "NrpGuardedMap.h"
#include "NrpLog.h"
#include "NrpObject.h"
#include "NrpPeers.h"
#include "NrpStream.h"
#include "OvmAddr.h"
