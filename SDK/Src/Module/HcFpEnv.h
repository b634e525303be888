// Floating-point environment of the filters, read and written in the x87 control-word layout
// whatever the processor: on x86-64 both units (x87 and SSE) from the primitives beside this
// file, on ARM the VFP unit's FPSCR (the CE host's own implementation).
#pragma once

#include <cstdint>

// Control word fields in the x87 layout.
constexpr uint32_t HC_FP_CW_ALL = 0x1F3F;           // every significant bit
constexpr uint32_t HC_FP_CW_MASKS_ROUNDING = 0xC3F; // exception masks and rounding
constexpr uint32_t HC_FP_CW_FILTER_PRESET = 0x133F; // all masked, 64-bit precision, nearest, affine
constexpr uint32_t HC_FP_UNITS_DIFFER = 0x80000000u;

// Sets the bits under the mask on both units; answers the previous word: the x87 word with the
// masks and rounding (0xC3F) of the SSE unit, and HC_FP_UNITS_DIFFER when the units disagreed
// there. Setting that answer back restores both units exactly only when they agreed in 0xC3F;
// otherwise both get the SSE unit's masks and rounding.
uint32_t HcFpSetControl(uint32_t newWord, uint32_t mask);
// Clears the exception flags of both units; answers the OR of their six flags with bit 31 set.
uint32_t HcFpClearStatus();

// CHcFpPresetScope runs filter work under the preset and gives the caller's environment back on
// every exit, as setting the preset under the full mask, clearing the status and setting the
// saved word back under the full mask do; work nested in one scope needs no scope of its own.
// Each processor has its own (HcFpScope.h beside its environment operations).
#include "HcFpScope.h"
