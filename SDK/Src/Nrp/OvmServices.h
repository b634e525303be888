// The framework's memory and time: free functions that forward to the services object published
// in DriverServices (the module object, or the driver-wide device server while one exists). With
// nothing published, memory is refused, frees and pass-throughs do nothing (0) and the time is
// the OS layer's.
#pragma once

#include <cstdint>

#include "HcModuleBase.h"

class CNrpDriverServerR0;

// The driver-wide device server while one exists, else null. Written by its constructor and
// destructor only, while no framework code runs.
extern CNrpDriverServerR0* DriverServer;

void* OvmMemAllocate(uint32_t size);
// Gives back a block of OvmMemAllocate.
void OvmMemFree(void* block);
// 100-ns units since 1601-01-01 UTC.
uint64_t OvmQueryTime();
uintptr_t OvmServicePassA(uintptr_t argument);
uintptr_t OvmServicePassB(uintptr_t argument);
// 1 with nothing published.
uint32_t OvmServicesAvailable();
