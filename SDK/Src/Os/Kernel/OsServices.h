// Binding of the kernel OS layer to the runtime's OS services: the memory-range registry, the
// real-time stack range with its thread-local slots, the interrupt hooks of the guarded
// sections and the page-table self-map.
#pragma once

#include <atomic>
#include <cstdint>

#include <ntddk.h>
#include "HcInterfaces.h"
#include "HcOs.h"
#include "HcRtMemoryRegistry.h"
#include "HcRtServices.h"

// Image-wide state of the binding. The count changes by atomic add only; the rest is written by
// the first bind and the last unbind alone and read without synchronisation.
extern std::atomic<uint32_t> OsBindCount;
extern uint64_t OsRtStackBase;
extern uint64_t OsRtStackTop;
extern uint64_t OsRtStackMask;
extern OsIrqEnterRoutine OsIrqEnterHook;
extern OsIrqLeaveRoutine OsIrqLeaveHook;
// The reference to the services object kept while bound.
extern IHcUnknown* OsBoundServices;
// Kept across binds: a later bind reuses a base found before.
extern OsPageTableInfo OsPageTable;

// Five-level paging: CPUID leaf 7 ECX bit 16 on the processor and CR4 bit 12 switched on.
constexpr uint32_t OS_CPUID7_ECX_LA57 = 1u << 16;
constexpr uint64_t OS_CR4_LA57 = 1ull << 12;
constexpr uint64_t OS_PAGE_MASK_4_LEVELS = 0x0000FFFFFFFFF000ull;
constexpr uint64_t OS_PAGE_MASK_5_LEVELS = 0x01FFFFFFFFFFF000ull;
// Where systems before build 14316 of version 10 map the top-level table onto itself.
constexpr uint64_t OS_FIXED_SELF_MAP_BASE = 0xFFFFF6FB7DBED000ull;
// A stack range from the base alone covers 4 MB in blocks of 16 pages.
constexpr uint64_t OS_RT_STACK_RANGE_FROM_BASE = 0x3FFFFF;
constexpr uint32_t OS_RT_STACK_PAGES_FROM_BASE = 16;
constexpr uint32_t OS_RT_TLS_INVALID_INDEX = 0xFFFFFFFFu;

// OsBindServices (HcOs.h): services given, a bind (the first of the image takes the bindings);
// null, an unbind (the last releases them). Callers keep binds and unbinds balanced.
// The stack range from IHcRtServicesEx, else from IHcRtServices; null clears it. A failure
// changes nothing.
HRESULT OsInitRtStackBounds(IHcOsServices* services);
// The page-table record from the runtime parameter, else from the processor and a search for
// the self-map; true when a self-map base is known.
bool OsInitPageTableInfo(IHcOsServices* services);

bool OsIsOnRtStack();
// Slots of the calling real-time thread's stack block; null or false off a real-time stack.
void* OsRtTlsGetValue(uint32_t index);
bool OsRtTlsSetValue(uint32_t index, void* value);

// The guard every interrupt-guarded section writes out around itself.
inline void OsIrqGuardEnter()
{
    _disable();
    if (OsIrqEnterHook != nullptr)
        OsIrqEnterHook();
}

inline void OsIrqGuardLeave()
{
    if (OsIrqLeaveHook == nullptr || OsIrqLeaveHook() == 0)
        _enable();
}
