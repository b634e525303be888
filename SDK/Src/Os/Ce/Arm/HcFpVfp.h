// The floating-point environment operations on ARM: the VFP unit's FPSCR read and written in
// the x87 control-word layout of HcFpEnv.h, so that the filters keep one environment contract
// on every processor.
#pragma once

#include <cstdint>

// FPSCR fields.
constexpr uint32_t HC_FPSCR_FLAGS = 0x9F;          // cumulative flags IOC, DZC, OFC, UFC, IXC, IDC
constexpr uint32_t HC_FPSCR_TRAPS = 0x9F00;        // trap enables IOE, DZE, OFE, UFE, IXE, IDE
constexpr uint32_t HC_FPSCR_ROUNDING = 0x00C00000; // RMode: 00 nearest, 01 up, 10 down, 11 to zero

// FPSCR in the common layout: a trap that is not enabled is a set mask (bits 0..5), RMode to
// the rounding bits 10..11, precision fixed at 53 bits (0x200). Cores without trapping (a
// Cortex-A15) read every exception as masked.
uint32_t HcFpVfpToCommon(uint32_t fpscr);
// Writes masks and rounding of the common word into FPSCR; flags, flush-to-zero, default NaN
// and the rest keep their values.
uint32_t HcFpCommonToVfp(uint32_t fpscr, uint32_t word);
// The cumulative flags in the x87 status layout: invalid, denormal, zero divide, overflow,
// underflow, precision in bits 0..5.
uint32_t HcFpVfpFlagsToCommon(uint32_t fpscr);

uint32_t HcFpReadFpscr();
void HcFpWriteFpscr(uint32_t fpscr);
