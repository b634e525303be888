/*
 * Answers the module's class-factory requests from one constant table, expanded at build time from
 * the class list. A caller can walk the class ids by index, or use an id to create an object,
 * fetch the class name or test whether the class belongs here. Requests by id search the table and
 * change nothing in it.
 */
#include "HcFilterModule.h"

#include <type_traits>
#include <utility>

#include "HcFtrClassList.h"

namespace
{
template <class Slot>
constexpr HcFilterClassEntry EntryOf()
{
    // The untaken branch is discarded, so a slot whose Class is void never has to name
    // CreateInstance, which would not compile.
    if constexpr (std::is_void<typename Slot::Class>::value)
        return HcFilterClassEntry{Slot::Info.classId, Slot::Info.className, nullptr};
    else
        return HcFilterClassEntry{Slot::Info.classId, Slot::Info.className, &Slot::Class::CreateInstance};
}

// Expands the indices in ascending order, so table position 3 holds slot 3 and factory indices
// follow the list.
template <size_t... Index>
constexpr std::array<HcFilterClassEntry, sizeof...(Index)> TableOf(std::index_sequence<Index...>)
{
    return {{EntryOf<HcFtrClassSlot<Index>>()...}};
}
}  // namespace

// Without this check, a count that is too small would silently drop the last classes.
static_assert(HC_FILTER_CLASS_COUNT == HC_FTR_CLASS_COUNT, "the factory lists every class of the list");
const std::array<HcFilterClassEntry, HC_FILTER_CLASS_COUNT> HcFilterClassTable =
    TableOf(std::make_index_sequence<HC_FILTER_CLASS_COUNT>());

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
    // Required by every operation: it receives the id in an enumeration and supplies it otherwise.
    if (classId == nullptr)
        return E_POINTER;
    switch (operation)
    {
    case HC_FACTORY_CLASS_BY_INDEX:
        // S_FALSE passes HcSucceeded, so an enumerating caller must compare with S_OK. Index 14 is
        // the last class; 15 ends the walk and leaves the id unwritten.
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

// Bit 0 of the flags decides whether the memory is freed too: 1 destroys and frees, 0 only
// destroys.
void CHcFilterModule::DeletingDestructor(uint32_t flags)
{
    this->~CHcFilterModule();
    if ((flags & 1) != 0)
        HcMemFree(this);
}
