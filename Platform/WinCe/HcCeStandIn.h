// Shared inside the CE stand-in only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>
#include "HcBlockLedger.h"
#include "HcCallFailure.h"

namespace HcPlatform
{
namespace Ce
{
namespace Detail
{

using HcPlatform::CCallFailure;

// Faults collected under a lock are reported after it is released.
inline void ReportAll(const std::vector<std::string>& faults)
{
    for (const std::string& fault : faults)
        ReportFault(fault);
}

std::string Narrow(const std::u16string& text);
std::u16string Widen(const std::string& text);
// Case-insensitive for A to Z.
std::u16string Folded(const std::u16string& text);

// Handles of stream devices in the one handle table; CloseHandle closes them as any other.
HANDLE OpenDeviceHandle(const std::u16string& name);
bool IsDeviceHandle(HANDLE handle, const std::u16string& name);

void ResetSync();
void ResetTime();
void ResetSystem();
void ResetTimers();
void ResetRegistry();
void ResetFiles();
void ResetPlatformDriver();

}  // namespace Detail
}  // namespace Ce
}  // namespace HcPlatform
