// Names of the result codes that the module and the runtime answer, for hcrun's messages.
#pragma once

#include <string>

#include "HcBase.h"
#include "HcRtExceptionFrame.h"

namespace HcRun
{

// "FTR_E_TIME_CONSTANT", "HC_E_NRP_SIZE", "E_POINTER"; empty for a code without a name. A
// device-protocol code with a record number folded into bits 12-15 is named by its plain code.
std::string ResultName(HRESULT code);
// "0xA5322003 FTR_E_TIME_CONSTANT", "0x98113705 HC_E_NRP_SIZE (record 3)", "0x12345678".
std::string ResultText(HRESULT code);
// The 1-based record number folded into a device-protocol code, or 0.
uint32_t FoldedRecordNumber(HRESULT code);
// "the module raised HC_EXC_OUT_OF_MEMORY (0xE8910102) in HcSetObjPara".
std::string RaiseText(const HcPlatform::CRtExceptionFrame::Raise& raise);

}  // namespace HcRun
