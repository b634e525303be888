// The module information: which image the module is (name, load address, size, path), its
// version words and its flags, as the runtime's module-information registry reads them.
#pragma once

#include <atomic>
#include <cstdint>

#include "HcInterfaces.h"

// Bytes of the path buffer, its terminating zero included.
constexpr uint32_t HC_MODULE_PATH_SIZE = 260;

// Held in this order: image, version and flags tables. All three share one count, which never
// destroys the object: the module object owns it.
class CHcModuleInfo final : public IHcModuleInfo, public IHcModuleVersion, public IHcModuleFlags
{
public:
    // With a name, the image is looked up at once.
    explicit CHcModuleInfo(const char* imageName = nullptr, uint32_t flags = 0);
    ~CHcModuleInfo();
    CHcModuleInfo(const CHcModuleInfo&) = delete;
    CHcModuleInfo& operator=(const CHcModuleInfo&) = delete;

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;

    HRESULT HasImageName() override;
    HRESULT GetImageName(const char** name) override;
    HRESULT GetImageInfo(const char** name, void** base, uint32_t* size) override;
    HRESULT GetImagePath(char* buffer, uint32_t length) override;
    // Keeps its table slot; the owner destroys the object.
    void DeletingDestructor(uint32_t flags) override;

    HRESULT GetVersion(uint32_t* words) override;
    HRESULT TestFlags(uint32_t mask, bool* result) override;

    // The text must outlive the object (the module object passes a constant); the image is
    // looked up again.
    void SetImageName(const char* imageName);
    // Looks the named image up: its base (answered), size and path. Without a name, or when
    // the image is not loaded, base null and size 0.
    void* RefreshImageInfo();
    void SetVersionWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);

    uint32_t RefCount() const { return m_nRefCount.load(); }

private:
    std::atomic<uint32_t> m_nRefCount{0};
    const char* m_pszImageName = nullptr;
    void* m_pImageBase = nullptr;
    uint32_t m_nImageSize = 0;
    char* m_pszPath = nullptr;   // owned; null until the first lookup, or when no block was had
    uint32_t m_version[4] = {0, 0, 0, 0};
    uint32_t m_nFlags = 0;
};

// Adds the information to (or removes it from) the broker's module-information registry.
// Silent: nothing happens when the broker has no registry.
void RegisterModuleInfo(CHcModuleInfo& info, IHcObjectBroker* broker);
void UnregisterModuleInfo(CHcModuleInfo& info, IHcObjectBroker* broker);
