#include "HcFpPrimitives.h"

namespace
{
thread_local bool VirtualInterruptFlag = true;
thread_local uint64_t RecordedDisables = 0;
thread_local uint64_t RecordedRestores = 0;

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
}  // namespace

void HcFpSetInterruptHook(HcFpDisableInterruptsRoutine disable, HcFpRestoreInterruptsRoutine restore)
{
    bool recorded = disable == nullptr || restore == nullptr;
    DisableHook = recorded ? RecordedDisable : disable;
    RestoreHook = recorded ? RecordedRestore : restore;
}

HcFpInterruptRecord HcFpDefaultInterruptRecord()
{
    return HcFpInterruptRecord{RecordedDisables, RecordedRestores, VirtualInterruptFlag};
}

void HcFpResetInterruptHook()
{
    HcFpSetInterruptHook(nullptr, nullptr);
    VirtualInterruptFlag = true;
    RecordedDisables = 0;
    RecordedRestores = 0;
}

void FpuInit() { __asm__ __volatile__("fninit" ::: "memory"); }

void FpuClearExceptions() { __asm__ __volatile__("fnclex" ::: "memory"); }

void FpuStoreStatus(uint16_t* status)
{
    if (status != nullptr)
        __asm__ __volatile__("fnstsw %0" : "=m"(*status)::"memory");
}

void FpuStoreEnvironment(HcFpuEnvironment* environment)
{
    if (environment != nullptr)
        __asm__ __volatile__("fnstenv %0" : "=m"(*environment)::"memory");
}

void FpuGetControlWord(uint32_t* word)
{
    if (word == nullptr)
        return;
    *word = 0;
    *word = StoreControlWord();
}

void FpuLoadControlWord(uint16_t word) { __asm__ __volatile__("fldcw %0\n\tfwait" ::"m"(word) : "memory"); }

void FpuSetControlWord(uint16_t newWord, uint16_t* oldWord)
{
    if (oldWord != nullptr)
        *oldWord = StoreControlWord();
    LoadControlWord(newWord);
}

void FpuUnmaskInvalidZeroDivide()
{
    WithInterruptsDisabled([] { LoadControlWord(static_cast<uint16_t>(StoreControlWord() & 0xFFFA)); });
}

void FpuSetDoublePrecision()
{
    WithInterruptsDisabled([] { LoadControlWord(static_cast<uint16_t>((StoreControlWord() & 0xFCFA) | 0x200)); });
}

void FpuSaveState(void* state)
{
    if (state == nullptr)
        return;
    WithInterruptsDisabled([state] {
        __asm__ __volatile__("cld\n\tfnsave %0\n\tfwait" : "=m"(*static_cast<HcFpuSaveArea*>(state))::"memory");
    });
}

void FpuRestoreState(void* state)
{
    WithInterruptsDisabled(
        [state] { __asm__ __volatile__("frstor %0" ::"m"(*static_cast<HcFpuSaveArea*>(state)) : "memory"); });
}

void FpuSaveStateFx(void* state)
{
    if (state != nullptr)
        __asm__ __volatile__("fxsave64 %0" : "=m"(*static_cast<HcFpuFxSaveArea*>(state))::"memory");
}

void FpuRestoreStateFx(void* state)
{
    __asm__ __volatile__("fxrstor64 %0" ::"m"(*static_cast<HcFpuFxSaveArea*>(state)) : "memory");
}

void SseGetControl(uint32_t* word)
{
    if (word != nullptr)
        __asm__ __volatile__("stmxcsr %0" : "=m"(*word)::"memory");
}

void SseSetControl(uint32_t word) { __asm__ __volatile__("ldmxcsr %0" ::"m"(word) : "memory"); }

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
    SseSetControl((mxcsr | HC_MXCSR_MASKS) & 0xFFFFFD40u);
    return 0;
}
