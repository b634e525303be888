// The CE host's control object over the simulated runtime, with the image loaded as the
// runtime library's start-up routine leaves it: static initialisers run, DllMain(1) called.
#pragma once

#include <gtest/gtest.h>

#include "HcCeControl.h"
#include "HcFilterCtrl.h"
#include "HcSimRuntime.h"

namespace CeHostTest
{

inline HINSTANCE Instance() { return reinterpret_cast<HINSTANCE>(0x10000); }
constexpr DWORD kImageSize = 0x52000;

class CeHost : public testing::Test
{
protected:
    void SetUp() override
    {
        HcPlatform::Ce::SetImage(u"HcFilterW32.dll", Instance(), kImageSize, u"\\Windows\\HcFilterW32.dll");
        ASSERT_EQ(DllMain(Instance(), DLL_PROCESS_ATTACH, nullptr), TRUE);
    }
    void TearDown() override
    {
        DllMain(Instance(), DLL_PROCESS_DETACH, nullptr);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }

    // A control object from DllGetHcCtrl, with its one reference.
    IHcCtrl* NewControl()
    {
        void* control = nullptr;
        EXPECT_EQ(DllGetHcCtrl(&control), S_OK);
        return static_cast<IHcCtrl*>(control);
    }

    HcPlatform::CSimRuntime runtime;
};

}  // namespace CeHostTest
