#include "HcFilterModule.h"

#include "HcFtrPT1.h"

using namespace HcFilterHcCom;

const HcFilterClassEntry HcFilterClassTable[HC_FILTER_CLASS_COUNT] = {
    {CHcFtrPT1::ClassId, CHcFtrPT1::ClassName, &CHcFtrPT1::CreateInstance},
    {HcFilterClassId(0x05320102), "HcFilter!CHcFtrIIRCoeff", nullptr},
    {HcFilterClassId(0x05320103), "HcFilter!CHcFtrIIRSpec", nullptr},
    {HcFilterClassId(0x05320104), "HcFilter!CHcFtrMovAvg", nullptr},
    {HcFilterClassId(0x05320105), "HcFilter!CHcFtrPT2", nullptr},
    {HcFilterClassId(0x05320106), "HcFilter!CHcFtrPT3", nullptr},
    {HcFilterClassId(0x05320107), "HcFilter!CHcFtrPTn", nullptr},
    {HcFilterClassId(0x05320108), "HcFilter!CHcFtrIIRSos", nullptr},
    {HcFilterClassId(0x05320109), "HcFilter!CHcFtrNotch", nullptr},
    {HcFilterClassId(0x05320110), "HcFilter!CHcFtrLeadLag", nullptr},
    {HcFilterClassId(0x05320111), "HcFilter!CHcFtrPT2oscillation", nullptr},
    {HcFilterClassId(0x05320112), "HcFilter!CHcFtrPTt", nullptr},
    {HcFilterClassId(0x05320113), "HcFilter!CHcFtrMedian", nullptr},
    {HcFilterClassId(0x05320114), "HcFilter!CHcFtrActualValue", nullptr},
    {HcFilterClassId(0x05320115), "HcFilter!CHcFtrGaussian", nullptr},
};

namespace
{
const HcFilterClassEntry* FindClass(const HcGuid& classId)
{
    for (const HcFilterClassEntry& entry : HcFilterClassTable)
    {
        if (entry.classId == classId)
            return &entry;
    }
    return nullptr;
}
}  // namespace

const char* HcModuleImageName(HcImageFlavour flavour)
{
    switch (flavour)
    {
    case HcImageFlavour::Kernel:
        return "HcFilter.sys";
    case HcImageFlavour::Ce:
        return "HcFilterW32.dll";
    case HcImageFlavour::RuntimeOs:
        return "HcFilter.hmx";
    }
    return nullptr;
}

CHcFilterModule::CHcFilterModule(HcImageFlavour flavour)
{
    m_info.SetImageName(HcModuleImageName(flavour));
    m_info.SetVersionWords(1, 1, 7, 0);
}

HRESULT CHcFilterModule::ModuleClassFactory(uint32_t operation, uint32_t index, HcGuid* classId, const HcGuid* iid,
                                            void** object, const char** name)
{
    if (classId == nullptr)
        return E_POINTER;
    switch (operation)
    {
    case HC_FACTORY_CLASS_BY_INDEX:
        if (index >= HC_FILTER_CLASS_COUNT)
            return S_FALSE;
        *classId = HcFilterClassTable[index].classId;
        return S_OK;
    case HC_FACTORY_CREATE:
    {
        if (iid == nullptr)
            return E_POINTER;
        const HcFilterClassEntry* entry = FindClass(*classId);
        if (entry == nullptr)
            return HC_E_NRP_INVALID_CLASS_ID;
        if (entry->create == nullptr)
            return E_NOTIMPL;
        return entry->create(*iid, object);
    }
    case HC_FACTORY_CLASS_NAME:
    {
        if (name == nullptr)
            return E_POINTER;
        const HcFilterClassEntry* entry = FindClass(*classId);
        if (entry == nullptr)
            return HC_E_NRP_INVALID_CLASS_ID;
        *name = entry->className;
        return S_OK;
    }
    case HC_FACTORY_OWN_CLASS:
        return FindClass(*classId) != nullptr ? S_OK : HC_E_NRP_INVALID_CLASS_ID;
    default:
        return HC_E_NRP_INVALID_CLASS_ID;
    }
}

void CHcFilterModule::DeletingDestructor(uint32_t flags)
{
    this->~CHcFilterModule();
    if ((flags & 1) != 0)
        HcMemFree(this);
}
