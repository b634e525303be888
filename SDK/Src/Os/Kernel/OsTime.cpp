// Times from the kernel's shared user-data page.
#include <cstdint>

#include <ntddk.h>
#include "HcOs.h"

namespace
{
// One 64-bit load: the kernel writes each time whole, so no torn value is ever read.
uint64_t ReadTime(const volatile KSYSTEM_TIME* field)
{
    return __atomic_load_n(reinterpret_cast<const volatile uint64_t*>(field), __ATOMIC_RELAXED);
}
}  // namespace

void OsQuerySystemTime(uint64_t* time)
{
    if (time == nullptr)
        return;
    *time = ReadTime(&SharedUserData->SystemTime);
}
