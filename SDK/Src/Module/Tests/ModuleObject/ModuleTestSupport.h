// Module objects over the simulated runtime, the runtime-OS image's OS layer and the
// system-library stand-in, with the image-wide values put back after every test.
#pragma once

#include <gtest/gtest.h>

#include <new>

#include "HcFilterModule.h"
#include "HcOsSysControl.h"
#include "HcSimRuntime.h"
#include "HcStaticList.h"
#include "OsRtOs.h"

namespace ModuleTest
{

// Where the stand-in's image table puts the module's image.
inline void* ImageBase() { return reinterpret_cast<void*>(0x7F0000100000ull); }
constexpr uint32_t kImageSize = 0x46000;
constexpr const char* kImagePath = "/opt/halcyra/modules/HcFilter.hmx";

// Made as a host makes it: memory from HcMemAllocate, constructed in place; given back
// through its deleting destructor.
inline CHcFilterModule* NewModule(HcImageFlavour flavour = HcImageFlavour::RuntimeOs)
{
    void* memory = HcMemAllocate(sizeof(CHcFilterModule), nullptr, 0);
    return memory != nullptr ? new (memory) CHcFilterModule(flavour) : nullptr;
}

inline void DeleteModule(CHcModuleBase*& module)
{
    if (module != nullptr)
        module->DeletingDestructor(1);
    module = nullptr;
}

class ModuleTest : public testing::Test
{
protected:
    HcPlatform::CSimRuntime runtime;
    CHcFilterModule* module = nullptr;

    void SetUp() override
    {
        HcPlatform::OsSysSetImage("HcFilter.hmx", ImageBase(), kImageSize, kImagePath);
        module = NewModule();
        ASSERT_NE(module, nullptr);
    }

    // Undoes what a test left: a detach after the last counted one changes nothing.
    void TearDown() override
    {
        if (module == nullptr)
            return;
        module->UnbindOsServices();
        for (int i = 0; i < 4; ++i)
            module->DetachFromRuntime();
        CHcModuleBase* base = module;
        DeleteModule(base);
        module = nullptr;
    }

    void Attach(CHcModuleBase* target = nullptr, uintptr_t a = 0, uintptr_t b = 0)
    {
        (target != nullptr ? target : module)->AttachToRuntime(runtime.CallRecord().Record(), a, b);
    }
};

}  // namespace ModuleTest
