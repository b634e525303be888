// The kernel image's driver object: it makes the image's one module object when the driver
// starts and deletes it when the driver goes.
#pragma once

#include "HcFilterModule.h"
#include "OsDeviceControl.h"

class CHcDriver final : public CHcModuleDriver<CHcFilterModule>
{
public:
    CHcDriver() = default;
    ~CHcDriver() = default;

    void DeletingDestructor(uint32_t flags) override { OsDeleteObject(this, flags); }
    // Without memory for the module object the driver stays without one.
    NTSTATUS OnDriverInit(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) override;
    void OnDriverExit() override;
};
