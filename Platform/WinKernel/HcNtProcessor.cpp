// Processor state of the kernel stand-in: a virtual interrupt flag per thread (user mode
// cannot change the real one), I/O ports that only record what is done to them and CPUID
// answers.

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
// Bit 1 of the flags register always reads 1.
constexpr ULONG64 kFixedFlags = 0x2;

// A running kernel's CR0: paging, write protect, numeric error, extension type, monitor
// coprocessor and protected mode.
constexpr ULONG64 kStartCr0 = 0x80050033;

// Each thread has its own flag, count and CR0, so reading or changing them takes no lock, and a
// change on one thread is not seen on another. A new thread starts with interrupts enabled and a
// count of 0.
thread_local bool InterruptFlag = true;
thread_local uint64_t DisableCount = 0;
thread_local ULONG64 Cr0 = kStartCr0;
// Shared by all threads and kept outside the mutex; being atomic, it loses no increment when
// several threads spin at once.
std::atomic<uint64_t> YieldCount{0};

struct State
{
    std::mutex lock;
    std::vector<PortAccess> log;
    std::map<USHORT, UCHAR> readValues;
    std::map<std::pair<int, int>, std::array<ULONG, 4>> cpuidLeaves;
    ULONG64 cr3 = 0;
    ULONG64 cr4 = 0;
};

State& S()
{
    // Never deleted, so the reference stays valid even for code that runs during static
    // destruction.
    static State* state = new State();
    return *state;
}

// Only the low 16 bits of the pointer value are kept and the pointer is never followed: 0x10060
// becomes port 0x60.
USHORT PortNumber(PUCHAR port) { return static_cast<USHORT>(reinterpret_cast<uintptr_t>(port)); }
}  // namespace

// The lambda returns by value, so the copy is made while the lock is held and the caller can walk
// it while other threads go on logging.
std::vector<PortAccess> PortLog() { return Detail::UnderLock(S(), [&] { return S().log; }); }

void ClearPortLog()
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().log.clear();
}

void SetPortReadValue(USHORT port, UCHAR value)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().readValues[port] = value;
}

// The pair of leaf and subleaf is the key, so an answer set for (7, 0) leaves (7, 1) to the real
// instruction. Setting the same pair again replaces the answer.
void SetCpuIdLeaf(int leaf, int subleaf, ULONG eax, ULONG ebx, ULONG ecx, ULONG edx)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().cpuidLeaves[{leaf, subleaf}] = {eax, ebx, ecx, edx};
}

void SetCr0(ULONG64 value) { Cr0 = value; }

void SetCr3(ULONG64 value)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().cr3 = value;
}

void SetCr4(ULONG64 value)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().cr4 = value;
}

bool InterruptsEnabled() { return InterruptFlag; }
void SetInterruptsEnabled(bool enabled) { InterruptFlag = enabled; }
uint64_t InterruptDisableCount() { return DisableCount; }
uint64_t YieldProcessorCount() { return YieldCount.load(); }

namespace Detail
{
// The interrupt flag, disable count and CR0 go back to their start values for the calling thread
// only, because they are thread-local. The rest is shared and is reset for all threads.
void ResetProcessor()
{
    InterruptFlag = true;
    DisableCount = 0;
    Cr0 = kStartCr0;
    YieldCount = 0;
    std::lock_guard<std::mutex> guard(S().lock);
    S().log.clear();
    S().readValues.clear();
    S().cpuidLeaves.clear();
    S().cr3 = 0;
    S().cr4 = 0;
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

void __cpuidex(int registers[4], int leaf, int subleaf)
{
    {
        // The inner block ends the lock before the instruction runs; a prepared answer takes
        // precedence over the hardware's.
        std::lock_guard<std::mutex> guard(S().lock);
        auto set = S().cpuidLeaves.find({leaf, subleaf});
        if (set != S().cpuidLeaves.end())
        {
            for (int i = 0; i < 4; ++i)
                registers[i] = static_cast<int>(set->second[i]);
            return;
        }
    }
    // The instruction itself: the compiler's <cpuid.h> brings an intrinsic of this very name.
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // CPUID takes the leaf in EAX and the subleaf in ECX, and overwrites both along with EBX and
    // EDX, so all four are bound as outputs.
    __asm__ __volatile__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(leaf), "c"(subleaf));
    registers[0] = static_cast<int>(eax);
    registers[1] = static_cast<int>(ebx);
    registers[2] = static_cast<int>(ecx);
    registers[3] = static_cast<int>(edx);
}

ULONG64 __readcr0() { return Cr0; }
void __writecr0(ULONG64 value) { Cr0 = value; }
ULONG64 __readcr3() { return Detail::UnderLock(S(), [&] { return S().cr3; }); }
ULONG64 __readcr4() { return Detail::UnderLock(S(), [&] { return S().cr4; }); }

ULONG64 __readeflags() { return kFixedFlags | (InterruptFlag ? EFLAGS_INTERRUPT_FLAG : 0); }

void __writeeflags(ULONG64 flags)
{
    // Only a change from enabled to disabled counts. Writing back flags that were saved while
    // interrupts were already off adds nothing.
    if ((flags & EFLAGS_INTERRUPT_FLAG) == 0 && InterruptFlag)
        ++DisableCount;
    InterruptFlag = (flags & EFLAGS_INTERRUPT_FLAG) != 0;
}

void _disable()
{
    // Nested calls count once: two calls in a row raise the count by 1, and a single _enable turns
    // the flag on again.
    if (InterruptFlag)
        ++DisableCount;
    InterruptFlag = false;
}

void _enable() { InterruptFlag = true; }

void YieldProcessor()
{
    ++YieldCount;
    __builtin_ia32_pause();
}

UCHAR READ_PORT_UCHAR(PUCHAR port)
{
    USHORT number = PortNumber(port);
    std::lock_guard<std::mutex> guard(S().lock);
    auto known = S().readValues.find(number);
    // A port without a prepared value reads 0.
    UCHAR value = known != S().readValues.end() ? known->second : 0;
    std::vector<PortAccess>& log = S().log;
    // A polling loop would flood the log, so a read equal to the last entry in port, value and
    // interrupt state only raises its count. Three equal reads in a row leave one entry with count
    // 3; a write in between starts a new entry.
    if (!log.empty() && !log.back().write && log.back().port == number && log.back().value == value &&
        log.back().interruptsEnabled == InterruptFlag)
        ++log.back().count;
    else
        log.push_back(PortAccess{false, number, value, InterruptFlag, 1});
    return value;
}

void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Writes are never merged, so each one keeps its own entry and its place in the order. A write
    // does not change what a later read of the port returns.
    S().log.push_back(PortAccess{true, PortNumber(port), value, InterruptFlag, 1});
}
