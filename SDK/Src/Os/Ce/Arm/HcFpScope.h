// The filters' floating-point scope on ARM (HcFpEnv.h): the environment operations themselves,
// each one read and one write of the FPSCR.
#pragma once

#include <cstdint>

#include "HcFpEnv.h"

class CHcFpPresetScope
{
public:
    CHcFpPresetScope() : m_saved(HcFpSetControl(HC_FP_CW_FILTER_PRESET, HC_FP_CW_ALL)) {}
    ~CHcFpPresetScope()
    {
        HcFpClearStatus();
        HcFpSetControl(m_saved, HC_FP_CW_ALL);
    }
    CHcFpPresetScope(const CHcFpPresetScope&) = delete;
    CHcFpPresetScope& operator=(const CHcFpPresetScope&) = delete;

private:
    uint32_t m_saved;
};
