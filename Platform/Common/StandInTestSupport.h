// Shared by the stand-ins' tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HcBlockLedger.h"

namespace StandInTest
{

inline std::vector<std::string>*& CapturedFaults()
{
    static std::vector<std::string>* faults = nullptr;
    return faults;
}

// Faults raised in the scope are collected instead of failing the test.
class CCaptureFaults
{
public:
    CCaptureFaults()
    {
        CapturedFaults() = &faults;
        HcPlatform::SetFaultHandler([](const std::string& text) { CapturedFaults()->push_back(text); });
    }
    ~CCaptureFaults()
    {
        HcPlatform::SetFaultHandler([](const std::string& text) { ADD_FAILURE() << text; });
        CapturedFaults() = nullptr;
    }
    CCaptureFaults(const CCaptureFaults&) = delete;
    CCaptureFaults& operator=(const CCaptureFaults&) = delete;

    // Whether a fault collected so far holds the text.
    bool Mentions(const std::string& text) const
    {
        for (const std::string& fault : faults)
            if (fault.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> faults;
};

}  // namespace StandInTest
