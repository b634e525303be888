// The filters' floating-point scope on x86-64 (HcFpEnv.h).
#pragma once

#include <cstdint>

#include "HcFpEnv.h"
#include "HcFpPrimitives.h"

// Runs filter work under the preset and leaves both units on every exit exactly as setting the
// preset under the full mask, clearing the status and setting the saved word back leave them
// (flags cleared; x87 masks and rounding those of the SSE unit when the two disagreed), with the
// fewest instructions: each load of a control word that would change nothing is left out.
// The filters compute on the SSE unit only. The x87 word is loaded when its masks, precision
// or rounding differ from the preset; its infinity bit alone does not make it loaded, for that
// bit does nothing on any x87 unit since the 80387, while loading a word that toggles it costs
// about 60 ns. Work nested in one scope needs no scope of its own.
class CHcFpPresetScope
{
public:
    CHcFpPresetScope()
    {
        FpuGetControlWord(&m_x87);
        SseGetControl(&m_mxcsr);
        const uint32_t sse = HcFpCommonToSse(m_mxcsr, HC_FP_CW_FILTER_PRESET);
        if (sse != m_mxcsr)
            SseSetControl(sse);
        m_bX87Loaded = (m_x87 & kX87Arithmetic) != (HC_FP_CW_FILTER_PRESET & kX87Arithmetic);
        if (m_bX87Loaded)
            FpuLoadControlWord(HC_FP_CW_FILTER_PRESET);
    }
    ~CHcFpPresetScope()
    {
        uint16_t status;
        FpuStoreStatus(&status);
        if ((status & kX87Exceptions) != 0)
            FpuClearExceptions();
        SseSetControl(m_mxcsr & ~HC_MXCSR_FLAGS);
        const uint32_t restored =
            (m_x87 & HC_FP_CW_ALL & ~HC_FP_CW_MASKS_ROUNDING) | (HcFpSseToCommon(m_mxcsr) & HC_FP_CW_MASKS_ROUNDING);
        const uint32_t current = m_bX87Loaded ? HC_FP_CW_FILTER_PRESET : m_x87 & HC_FP_CW_ALL;
        if (current != restored)
            FpuLoadControlWord(static_cast<uint16_t>(restored));
    }
    CHcFpPresetScope(const CHcFpPresetScope&) = delete;
    CHcFpPresetScope& operator=(const CHcFpPresetScope&) = delete;

private:
    // Masks, precision and rounding: what x87 arithmetic depends on.
    static constexpr uint32_t kX87Arithmetic = 0xF3F;
    // Flags, stack fault, error summary and busy: what fnclex clears.
    static constexpr uint16_t kX87Exceptions = 0x80FF;

    uint32_t m_x87;
    uint32_t m_mxcsr;
    bool m_bX87Loaded;
};
