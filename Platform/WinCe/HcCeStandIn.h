// Shared inside the CE stand-in only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Common/HcBlockLedger.h"
#include "Platform/WinCe/HcCeSystem.h"

namespace HcPlatform
{
namespace Ce
{
namespace Detail
{

// Failure of the nth call counted from the moment it is armed.
struct CNthFailure
{
    uint64_t calls = 0;
    uint64_t failAt = 0;  // absolute call number, 0 none

    void FailNth(uint64_t nth) { failAt = nth == 0 ? 0 : calls + nth; }
    bool CountCall() { return ++calls == failAt; }
};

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

void ResetSync();
void ResetTime();
void ResetSystem();
void ResetTimers();
void ResetRegistry();
void ResetFiles();

}  // namespace Detail
}  // namespace Ce
}  // namespace HcPlatform
