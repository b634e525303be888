/*
 * Keeps the name, load address, size and path of one loaded image, with four version words and a
 * flag word, and hands them out through three interfaces that share one count. Setting a name
 * triggers the lookup that fills address, size and path; the getters afterwards only read what
 * that lookup stored. The registry helpers at the end query both the broker and this object for
 * interfaces, make one call and release both again.
 */
#include "HcModuleInfo.h"

#include <cstring>

CHcModuleInfo::CHcModuleInfo(const char* imageName, uint32_t flags) : m_nFlags(flags)
{
    if (imageName != nullptr)
        SetImageName(imageName);
}

CHcModuleInfo::~CHcModuleInfo()
{
    if (m_pszPath != nullptr)
        HcMemFree(m_pszPath);
    m_pszPath = nullptr;
}

uint32_t CHcModuleInfo::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

uint32_t CHcModuleInfo::Release() { return m_nRefCount.fetch_sub(1) - 1; }

// Each interface is its own base with its own address, so the cast must happen before the pointer
// becomes void*. The plain IHcUnknown query answers the IHcModuleInfo base, which gives the object
// one stable identity. An unknown id leaves null in the out pointer.
HRESULT CHcModuleInfo::QueryInterface(const HcGuid& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    IHcUnknown* answer = nullptr;
    if (iid == IID_IHcUnknown || iid == IID_IHcModuleInfo)
        answer = static_cast<IHcModuleInfo*>(this);
    else if (iid == IID_IHcModuleFlags)
        answer = static_cast<IHcModuleFlags*>(this);
    else if (iid == IID_IHcModuleVersion)
        answer = static_cast<IHcModuleVersion*>(this);
    *object = answer;
    if (answer == nullptr)
        return HC_E_NRP_QUERY_INTERFACE;
    answer->AddRef();
    return S_OK;
}

HRESULT CHcModuleInfo::HasImageName() { return m_pszImageName != nullptr ? S_OK : HC_E_NRP_NOT_FOUND; }

HRESULT CHcModuleInfo::GetImageName(const char** name)
{
    if (m_pszImageName == nullptr)
        return HC_E_NRP_NOT_FOUND;
    if (name == nullptr)
        return E_POINTER;
    *name = m_pszImageName;
    return S_OK;
}

HRESULT CHcModuleInfo::GetImageInfo(const char** name, void** base, uint32_t* size)
{
    HRESULT result = GetImageName(name);
    if (HcFailed(result))
        return result;
    if (base == nullptr || size == nullptr)
        return E_POINTER;
    *base = m_pImageBase;
    *size = m_nImageSize;
    // The out values are already written here, so a named image that is not loaded gives its name,
    // a null base and size 0 together with the error.
    return m_pImageBase == nullptr || m_nImageSize == 0 ? HC_E_NRP_INVALID_VALUE : S_OK;
}

HRESULT CHcModuleInfo::GetImagePath(char* buffer, uint32_t length)
{
    if (buffer == nullptr || length == 0)
        return HC_E_NRP_INVALID_VALUE;
    // No lookup has run yet: the path reads empty.
    const char* path = m_pszPath != nullptr ? m_pszPath : "";
    size_t copied = std::strlen(path);
    // One byte is kept for the terminator: a 12-character path in an 8-byte buffer gives 7
    // characters and one zero. The length check above keeps length - 1 from wrapping.
    if (copied > length - 1)
        copied = length - 1;
    std::memcpy(buffer, path, copied);
    std::memset(buffer + copied, 0, length - copied);
    return S_OK;
}

void CHcModuleInfo::DeletingDestructor(uint32_t) {}

HRESULT CHcModuleInfo::GetVersion(uint32_t* words)
{
    if (words == nullptr)
        return E_POINTER;
    // The caller's array must hold all four words, 16 bytes.
    std::memcpy(words, m_version, sizeof m_version);
    return S_OK;
}

// True only when every bit of the mask is set: with flags 5, mask 4 gives true and mask 6 false.
// Mask 0 always gives true.
HRESULT CHcModuleInfo::TestFlags(uint32_t mask, bool* result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = (m_nFlags & mask) == mask;
    return S_OK;
}

void CHcModuleInfo::SetImageName(const char* imageName)
{
    m_pszImageName = imageName;
    RefreshImageInfo();
}

void* CHcModuleInfo::RefreshImageInfo()
{
    if (m_pszImageName == nullptr)
    {
        m_pImageBase = nullptr;
        m_nImageSize = 0;
        return nullptr;
    }
    // The buffer is allocated once and reused by later lookups until the destructor frees it.
    if (m_pszPath == nullptr)
    {
        m_pszPath = static_cast<char*>(HcMemAllocate(HC_MODULE_PATH_SIZE, nullptr, 0));
        if (m_pszPath != nullptr)
            m_pszPath[0] = '\0';
    }
    // Without a path buffer the base and size are still found; the path then reads empty.
    uint32_t size = 0;
    m_pImageBase = OsGetModuleInfo(m_pszImageName, &size, m_pszPath, m_pszPath != nullptr ? HC_MODULE_PATH_SIZE : 0);
    m_nImageSize = m_pImageBase != nullptr ? size : 0;
    return m_pImageBase;
}

void CHcModuleInfo::SetVersionWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    m_version[0] = w0;
    m_version[1] = w1;
    m_version[2] = w2;
    m_version[3] = w3;
}

namespace
{
template <typename Operation>
void WithRegistry(CHcModuleInfo& info, IHcObjectBroker* broker, Operation operation)
{
    if (broker == nullptr)
        return;
    IHcModuleInfoRegistry* registry = nullptr;
    IHcModuleInfo* image = nullptr;
    // A failed query resets its pointer, so nothing it may have left there is used or released
    // below.
    if (HcFailed(broker->QueryInterface(IID_IHcModuleInfoRegistry, reinterpret_cast<void**>(&registry))))
        registry = nullptr;
    if (HcFailed(info.QueryInterface(IID_IHcModuleInfo, reinterpret_cast<void**>(&image))))
        image = nullptr;
    if (registry != nullptr && image != nullptr)
        operation(registry, image);
    HcReleaseAndClear(image);
    HcReleaseAndClear(registry);
}
}  // namespace

void RegisterModuleInfo(CHcModuleInfo& info, IHcObjectBroker* broker)
{
    WithRegistry(info, broker, [](IHcModuleInfoRegistry* registry, IHcModuleInfo* image) { registry->AddModuleInfo(image); });
}

void UnregisterModuleInfo(CHcModuleInfo& info, IHcObjectBroker* broker)
{
    WithRegistry(info, broker,
                 [](IHcModuleInfoRegistry* registry, IHcModuleInfo* image) { registry->RemoveModuleInfo(image); });
}
