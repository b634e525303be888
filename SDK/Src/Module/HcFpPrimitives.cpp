#include "HcFpPrimitives.h"

#include "HcOs.h"

namespace
{
thread_local bool VirtualInterruptFlag = true;
thread_local uint64_t RecordedDisables = 0;
thread_local uint64_t RecordedRestores = 0;

// The answer lets calls nest: an outer call gets 1 and an inner one 0, so the inner restore leaves
// the flag off and only the outer one turns it on.
uint64_t RecordedDisable()
{
    ++RecordedDisables;
    uint64_t previous = VirtualInterruptFlag ? 1 : 0;
    VirtualInterruptFlag = false;
    return previous;
}

void RecordedRestore(uint64_t previous)
{
    ++RecordedRestores;
    VirtualInterruptFlag = previous != 0;
}

HcFpDisableInterruptsRoutine DisableHook = RecordedDisable;
HcFpRestoreInterruptsRoutine RestoreHook = RecordedRestore;

// Runs the body with the host's interrupts disabled and gives the previous state back.
template <class Body>
void WithInterruptsDisabled(Body body)
{
    // The restore is a plain call after the body, so a body must not throw.
    uint64_t previous = DisableHook();
    body();
    RestoreHook(previous);
}

uint16_t StoreControlWord()
{
    uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word)::"memory");
    return word;
}

void LoadControlWord(uint16_t word) { __asm__ __volatile__("fldcw %0" ::"m"(word) : "memory"); }

struct CpuidRegisters
{
    uint32_t eax, ebx, ecx, edx;
};

CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf)
{
    CpuidRegisters r;
    __asm__ __volatile__("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
    return r;
}

// The instruction faults unless the system has set OSXSAVE, so that bit must be tested first.
uint64_t ReadXcr0()
{
    uint32_t low, high;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

// CPUID leaf 1 ECX: OSXSAVE, AVX. Leaf 7 EBX: AVX2, AVX512F. XCR0: SSE and YMM state; opmask,
// upper ZMM halves and ZMM16-31.
constexpr uint32_t kOsXsave = 1u << 27;
constexpr uint32_t kAvx = 1u << 28;
constexpr uint32_t kAvx2 = 1u << 5;
constexpr uint32_t kAvx512F = 1u << 16;
constexpr uint64_t kXcr0Ymm = 0x6;
constexpr uint64_t kXcr0Zmm = 0xE6;
}  // namespace

void HcFpSetInterruptHook(HcFpDisableInterruptsRoutine disable, HcFpRestoreInterruptsRoutine restore)
{
    // One null routine replaces both, because a restore routine must receive the state its own
    // disable routine answered.
    bool recorded = disable == nullptr || restore == nullptr;
    DisableHook = recorded ? RecordedDisable : disable;
    RestoreHook = recorded ? RecordedRestore : restore;
}

HcFpInterruptRecord HcFpDefaultInterruptRecord()
{
    return HcFpInterruptRecord{RecordedDisables, RecordedRestores, VirtualInterruptFlag};
}

// Only the calling thread's flag and counters are reset; the hooks change for every thread.
void HcFpResetInterruptHook()
{
    HcFpSetInterruptHook(nullptr, nullptr);
    VirtualInterruptFlag = true;
    RecordedDisables = 0;
    RecordedRestores = 0;
}

uint32_t HcFpProcessorVectorState()
{
    // Leaf 7 is read further down, so a processor that does not report it is turned away here.
    if (Cpuid(0, 0).eax < 7)
        return 0;
    const uint32_t features = Cpuid(1, 0).ecx;
    if ((features & (kOsXsave | kAvx)) != (kOsXsave | kAvx))
        return 0;
    const uint64_t xcr0 = ReadXcr0();
    const uint32_t extended = Cpuid(7, 0).ebx;
    if ((xcr0 & kXcr0Ymm) != kXcr0Ymm || (extended & kAvx2) == 0)
        return 0;
    uint32_t state = HC_OS_FP_STATE_AVX;
    // Reached only with AVX2 present and YMM state enabled, so the AVX-512 bit never appears
    // without the AVX bit.
    if ((xcr0 & kXcr0Zmm) == kXcr0Zmm && (extended & kAvx512F) != 0)
        state |= HC_OS_FP_STATE_AVX512;
    return state;
}

void FpuInit() { __asm__ __volatile__("fninit" ::: "memory"); }

void FpuStoreEnvironment(HcFpuEnvironment* environment)
{
    if (environment != nullptr)
        __asm__ __volatile__("fnstenv %0" : "=m"(*environment)::"memory");
}

void FpuSetControlWord(uint16_t newWord, uint16_t* oldWord)
{
    if (oldWord != nullptr)
        *oldWord = StoreControlWord();
    LoadControlWord(newWord);
}

void FpuUnmaskInvalidZeroDivide()
{
    // Reading and loading form one step for interrupt code on this processor. For example, 0x037F
    // becomes 0x037A: bits 0 and 2 are cleared.
    WithInterruptsDisabled([] { LoadControlWord(static_cast<uint16_t>(StoreControlWord() & 0xFFFA)); });
}

void FpuSetDoublePrecision()
{
    // The AND also clears the precision field, bits 8 and 9, before 0x200 selects 53 bits: 0x037F
    // becomes 0x027A.
    WithInterruptsDisabled([] { LoadControlWord(static_cast<uint16_t>((StoreControlWord() & 0xFCFA) | 0x200)); });
}

void FpuSaveState(void* state)
{
    if (state == nullptr)
        return;
    WithInterruptsDisabled([state] {
        // The fwait holds the processor until the save is done, before interrupts come back.
        __asm__ __volatile__("cld\n\tfnsave %0\n\tfwait" : "=m"(*static_cast<HcFpuSaveArea*>(state))::"memory");
    });
}

// Has no null test, unlike the save: the state must point to a full 108-byte image.
void FpuRestoreState(void* state)
{
    WithInterruptsDisabled(
        [state] { __asm__ __volatile__("frstor %0" ::"m"(*static_cast<HcFpuSaveArea*>(state)) : "memory"); });
}

// Unlike FpuSaveState, this leaves the x87 unit as it was and does not use the interrupt hooks.
void FpuSaveStateFx(void* state)
{
    if (state != nullptr)
        __asm__ __volatile__("fxsave64 %0" : "=m"(*static_cast<HcFpuFxSaveArea*>(state))::"memory");
}

void FpuRestoreStateFx(void* state)
{
    // The area must be non-null and aligned; the instruction also reloads MXCSR from it.
    __asm__ __volatile__("fxrstor64 %0" ::"m"(*static_cast<HcFpuFxSaveArea*>(state)) : "memory");
}

uint32_t SseClearExceptions()
{
    uint32_t mxcsr;
    SseGetControl(&mxcsr);
    SseSetControl(mxcsr & ~HC_MXCSR_FLAGS);
    return 0;
}

uint32_t SseClearAndMaskAll()
{
    uint32_t mxcsr;
    SseGetControl(&mxcsr);
    SseSetControl((mxcsr & ~HC_MXCSR_FLAGS) | HC_MXCSR_MASKS);
    return 0;
}

uint32_t SseUnmaskInvalidZeroDivide()
{
    uint32_t mxcsr;
    SseGetControl(&mxcsr);
    // The constant clears the six flags and mask bits 7 and 9, so 0x1F80 becomes 0x1D00. Rounding,
    // DAZ and FTZ keep their values.
    SseSetControl((mxcsr | HC_MXCSR_MASKS) & 0xFFFFFD40u);
    return 0;
}
