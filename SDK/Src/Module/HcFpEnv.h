// Floating-point environment of the filters: both units (x87 and SSE) are read and written
// in the x87 control-word layout.
#pragma once

#include <cstdint>

#include "HcFpPrimitives.h"

// Control word fields in the x87 layout.
constexpr uint32_t HC_FP_CW_ALL = 0x1F3F;           // every significant bit
constexpr uint32_t HC_FP_CW_MASKS_ROUNDING = 0xC3F; // exception masks and rounding
constexpr uint32_t HC_FP_CW_FILTER_PRESET = 0x133F; // all masked, 64-bit precision, nearest, affine
constexpr uint32_t HC_FP_UNITS_DIFFER = 0x80000000u;

// SSE control in the common layout: MXCSR masks (bits 7..12) to bits 0..5, rounding (13..14)
// to 10..11, precision fixed at 53 bits (0x200).
inline uint32_t HcFpSseToCommon(uint32_t mxcsr) { return ((mxcsr >> 7) & 0x3F) | (((mxcsr >> 13) & 3) << 10) | 0x200; }
// Writes masks and rounding of the common word into MXCSR; flags, DAZ and FTZ keep their values.
inline uint32_t HcFpCommonToSse(uint32_t mxcsr, uint32_t word)
{
    return (mxcsr & ~(HC_MXCSR_MASKS | (3u << 13))) | ((word & 0x3F) << 7) | (((word >> 10) & 3) << 13);
}

// Sets the bits under the mask on both units; answers the previous word: the x87 word with the
// masks and rounding (0xC3F) of the SSE unit, and HC_FP_UNITS_DIFFER when the units disagreed
// there. Setting that answer back restores both units exactly only when they agreed in 0xC3F;
// otherwise both get the SSE unit's masks and rounding.
uint32_t HcFpSetControl(uint32_t newWord, uint32_t mask);
// Clears the exception flags of both units; answers the OR of their six flags with bit 31 set.
uint32_t HcFpClearStatus();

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
