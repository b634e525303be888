// The interrupt guard around single stores and short table updates: no allocation, no wait and
// no call that may block inside. What it is differs by host (NrpHost.h of the build).
#pragma once

#include "NrpHost.h"

class CNrpGuardedSection
{
public:
    explicit CNrpGuardedSection(CNrpIrqGuard& guard) : m_guard(guard) { m_guard.Enter(); }
    ~CNrpGuardedSection() { m_guard.Leave(); }
    CNrpGuardedSection(const CNrpGuardedSection&) = delete;
    CNrpGuardedSection& operator=(const CNrpGuardedSection&) = delete;

private:
    CNrpIrqGuard& m_guard;
};
