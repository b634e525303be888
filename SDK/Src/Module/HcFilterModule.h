// The image's module object: the module base with the class factory of the fifteen filter
// classes, named after the image it is built into.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "HcModuleBase.h"

// The three images of the module.
enum class HcImageFlavour
{
    Kernel,    // kernel-mode driver
    Ce,        // Windows CE DLL
    RuntimeOs  // image for the runtime's own OS
};

// "HcFilter.sys", "HcFilterW32.dll" or "HcFilter.hmx"; null for a value that names no image.
const char* HcModuleImageName(HcImageFlavour flavour);

// Makes one object of the class, hands out the asked interface with the object's one
// reference, and destroys the object again when the query fails. HC_E_NRP_OUT_OF_MEMORY when
// the object's memory is not available.
typedef HRESULT (*HcFilterCreateFunction)(const HcGuid& iid, void** object);

struct HcFilterClassEntry
{
    HcGuid classId;
    const char* className;
    // Null for a class not built into this image: creating it answers E_NOTIMPL.
    HcFilterCreateFunction create;
};

constexpr size_t HC_FILTER_CLASS_COUNT = 15;
// In factory order, made from the class list.
extern const std::array<HcFilterClassEntry, HC_FILTER_CLASS_COUNT> HcFilterClassTable;

class CHcFilterModule : public CHcModuleBase
{
public:
    explicit CHcFilterModule(HcImageFlavour flavour);

    HRESULT ModuleClassFactory(uint32_t operation, uint32_t index, HcGuid* classId, const HcGuid* iid,
                               void** object, const char** name) override;
    void DeletingDestructor(uint32_t flags) override;

protected:
    ~CHcFilterModule() = default;
};
