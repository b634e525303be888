/*
 * Places the driver object and its module in HcMemAllocate blocks; without memory for the module,
 * initialization still answers success and the exit has nothing to delete.
 */
#include "HcDriver.h"

#include <new>

#include "HcOs.h"

CHcDriverBase* CreateDriverObject()
{
    void* memory = HcMemAllocate(sizeof(CHcDriver), nullptr, 0);
    return memory != nullptr ? new (memory) CHcDriver() : nullptr;
}

NTSTATUS CHcDriver::OnDriverInit(PDRIVER_OBJECT, PUNICODE_STRING)
{
    void* memory = HcMemAllocate(sizeof(CHcFilterModule), nullptr, 0);
    m_pModule = memory != nullptr ? new (memory) CHcFilterModule(HcImageFlavour::Kernel) : nullptr;
    return STATUS_SUCCESS;
}

void CHcDriver::OnDriverExit()
{
    if (m_pModule != nullptr)
        m_pModule->DeletingDestructor(OS_DELETE_FREE);
}
