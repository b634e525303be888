/*
 * Each call looks at DriverServices anew, so publishing or withdrawing the object takes effect
 * with the next call.
 */
#include "OvmServices.h"

#include "HcOs.h"

CNrpDriverServerR0* DriverServer = nullptr;

void* OvmMemAllocate(uint32_t size) { return DriverServices != nullptr ? DriverServices->ServiceAlloc(size) : nullptr; }

// Free blocks while the services object they came from is still published; with none, the pointer
// is dropped and nothing is released.
void OvmMemFree(void* block)
{
    if (DriverServices != nullptr)
        DriverServices->ServiceFree(block);
}

uint64_t OvmQueryTime()
{
    if (DriverServices != nullptr)
        return DriverServices->QueryTime();
    uint64_t time = 0;
    OsQuerySystemTime(&time);
    return time;
}

uintptr_t OvmServicePassA(uintptr_t argument)
{
    return DriverServices != nullptr ? DriverServices->ServicePassA(argument) : 0;
}

uintptr_t OvmServicePassB(uintptr_t argument)
{
    return DriverServices != nullptr ? DriverServices->ServicePassB(argument) : 0;
}

uint32_t OvmServicesAvailable() { return DriverServices != nullptr ? DriverServices->ServicesAvailable() : 1; }
