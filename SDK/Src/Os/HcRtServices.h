// The runtime's real-time services, as the OS layer takes them from the OS-services object:
// the two interrupt hooks of every interrupt-guarded section and the address range of the
// real-time threads' stacks, and the runtime parameter with the page-table self-map.
#pragma once

#include <cstdint>

#include "HcInterfaces.h"

// Called with interrupts disabled, on entry to and on leaving a guarded section. The leave
// hook answers 0 when interrupts may be enabled again.
typedef void (*OsIrqEnterRoutine)();
typedef uint32_t (*OsIrqLeaveRoutine)();

struct IHcRtServices : IHcUnknown
{
    virtual void RtReserved3() = 0;    // 3
    virtual void RtReserved4() = 0;    // 4
    virtual void RtReserved5() = 0;    // 5
    virtual void RtReserved6() = 0;    // 6
    virtual void RtReserved7() = 0;    // 7
    virtual void RtReserved8() = 0;    // 8
    virtual void RtReserved9() = 0;    // 9
    virtual void RtReserved10() = 0;   // 10
    virtual void RtReserved11() = 0;   // 11
    virtual void RtReserved12() = 0;   // 12
    virtual void RtReserved13() = 0;   // 13
    virtual void RtReserved14() = 0;   // 14
    virtual void RtReserved15() = 0;   // 15
    virtual void RtReserved16() = 0;   // 16
    virtual HRESULT GetIrqHooks(OsIrqEnterRoutine* enter, OsIrqLeaveRoutine* leave) = 0;  // 17
    virtual void RtReserved18() = 0;   // 18
    virtual void RtReserved19() = 0;   // 19
    virtual void RtReserved20() = 0;   // 20
    // The lowest address of the real-time stacks.
    virtual HRESULT GetRtStackBase(uint64_t* base) = 0;   // 21
};

struct IHcRtServicesEx : IHcRtServices
{
    virtual void RtReserved22() = 0;   // 22
    virtual void RtReserved23() = 0;   // 23
    virtual void RtReserved24() = 0;   // 24
    virtual void RtReserved25() = 0;   // 25
    virtual void RtReserved26() = 0;   // 26
    virtual void RtReserved27() = 0;   // 27
    // The stack range (both ends included) and the pages of one thread's stack block.
    virtual HRESULT GetRtStackInfo(uint64_t* base, uint64_t* top, uint32_t* pagesPerBlock) = 0;   // 28
};

constexpr HcGuid IID_IHcRtServices = HcObjectModelId(0x02000102);
constexpr HcGuid IID_IHcRtServicesEx = {0x02000102, 0x0000, 0x0000, {0xEF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};

// Runtime parameter of the OS-services object: the page-table record.
constexpr uint32_t PID_RtPagingInfo = 0x02002000u;

struct OsPageTableInfo
{
    uint64_t selfMapBase;   // where the top-level table maps itself; 0 when not known
    uint64_t addressMask;   // the virtual-address bits the tables translate
    uint32_t bitsPerLevel;
    uint32_t levels;        // 4 or 5
};
static_assert(sizeof(OsPageTableInfo) == 24, "page-table record");
