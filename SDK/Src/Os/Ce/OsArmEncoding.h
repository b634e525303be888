// A32 encodings of the instructions the ARM routines are made of (OsArm.h), each with the
// register r0, as the real routines emit them. Coprocessor registers are named (CRn, CRm,
// opc2), opc1 0.
#pragma once

#include <cstdint>

constexpr uint32_t ArmMrcWord(uint32_t coprocessor, uint32_t crn, uint32_t crm, uint32_t opc2)
{
    return 0xEE100010u | crn << 16 | coprocessor << 8 | opc2 << 5 | crm;
}

constexpr uint32_t ArmMcrWord(uint32_t coprocessor, uint32_t crn, uint32_t crm, uint32_t opc2)
{
    return 0xEE000010u | crn << 16 | coprocessor << 8 | opc2 << 5 | crm;
}

// The transfer register's field, which the words above leave as r0.
constexpr uint32_t OS_A32_RT_FIELD = 0x0000F000u;

constexpr uint32_t OS_A32_MRS_CPSR = 0xE10F0000u;
constexpr uint32_t OS_A32_CPSID_I = 0xF10C0080u;
constexpr uint32_t OS_A32_CPSIE_I = 0xF1080080u;
constexpr uint32_t OS_A32_READ_MAIN_ID = ArmMrcWord(15, 0, 0, 0);
constexpr uint32_t OS_A32_READ_PMCR = ArmMrcWord(15, 9, 12, 0);
constexpr uint32_t OS_A32_WRITE_PMCR = ArmMcrWord(15, 9, 12, 0);
constexpr uint32_t OS_A32_WRITE_COUNT_ENABLE_SET = ArmMcrWord(15, 9, 12, 1);
constexpr uint32_t OS_A32_READ_CYCLE_COUNT = ArmMrcWord(15, 9, 13, 0);
constexpr uint32_t OS_A32_READ_DEBUG_C1C0 = ArmMrcWord(14, 1, 0, 0);
constexpr uint32_t OS_A32_READ_DEBUG_C1C1 = ArmMrcWord(14, 1, 1, 0);
constexpr uint32_t OS_A32_WRITE_DEBUG_C6C0 = ArmMcrWord(14, 6, 0, 0);
constexpr uint32_t OS_A32_WRITE_DEBUG_C0C0 = ArmMcrWord(14, 0, 0, 0);
constexpr uint32_t OS_A32_WRITE_DEBUG_C0C1 = ArmMcrWord(14, 0, 1, 0);
constexpr uint32_t OS_A32_WRITE_DEBUG_C4C1 = ArmMcrWord(14, 4, 1, 0);
