/*
 * Keeps tables of what a module registers and answers lookups from them. A registering or
 * unregistering call first logs itself, then lets the script answer in its place, and only then
 * checks its arguments and touches a table, so a scripted answer leaves the tables as they were.
 * Registering adds the reference that unregistering releases. Lookups by object id also see the
 * runtime's own objects, which are held without a reference.
 */
#include "HcRtBroker.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace HcPlatform
{

// The last argument says that the runtime holds the first reference, so a count that falls to zero
// is reported as a fault instead of ending the object.
CRtBroker::CRtBroker(CRtControl& control) : CRtObject(control, "broker", true) {}

uint32_t CRtBroker::AddRef() { return CountedAddRef(); }

uint32_t CRtBroker::Release() { return CountedRelease(); }

// Each cast matters: the interfaces are separate bases with addresses of their own, and the void
// pointer must carry the one that belongs to the id asked for. A registry that is not offered
// leaves found null, which AnswerQuery turns into the error for an unknown interface.
HRESULT CRtBroker::QueryInterface(const HcGuid& iid, void** object)
{
    HRESULT result;
    if (!BeginQuery(iid, object, result))
        return result;
    void* found = nullptr;
    if (iid == IID_IHcUnknown || iid == IID_IHcObjectBroker)
        found = static_cast<IHcObjectBroker*>(this);
    else if (iid == IID_IHcStaticObjectRegistry && m_offerStatic)
        found = static_cast<IHcStaticObjectRegistry*>(this);
    else if (iid == IID_IHcModuleInfoRegistry && m_offerModuleInfo)
        found = static_cast<IHcModuleInfoRegistry*>(this);
    return AnswerQuery(found, object);
}

HRESULT CRtBroker::RegisterClassProvider(const HcGuid& classId, IHcClassProvider* provider)
{
    Enter("RegisterClassProvider", GuidText(classId));
    HRESULT code;
    if (Scripted("RegisterClassProvider", code))
        return code;
    if (provider == nullptr)
        return E_POINTER;
    // Checked before AddRef, so a refused duplicate does not cost the provider an extra reference.
    if (ClassProvider(classId) != nullptr)
        return E_FAIL;
    provider->AddRef();
    m_classProviders.emplace_back(classId, provider);
    return S_OK;
}

HRESULT CRtBroker::RegisterObject(uint32_t objectId, IHcUnknown* object)
{
    Enter("RegisterObject", Hex32(objectId));
    HRESULT code;
    if (Scripted("RegisterObject", code))
        return code;
    if (object == nullptr)
        return E_POINTER;
    // Looks at both tables, so a module cannot register an object under an id the runtime already
    // uses.
    if (m_objects.count(objectId) != 0 || m_runtimeObjects.count(objectId) != 0)
        return E_FAIL;
    object->AddRef();
    m_objects[objectId] = object;
    return S_OK;
}

// Finds an object by id and lets it answer for the interface. The reference the caller receives
// comes from the object's own QueryInterface; the broker adds none.
HRESULT CRtBroker::GetObjectInterface(uint32_t objectId, const HcGuid& iid, void** object)
{
    Enter("GetObjectInterface", Hex32(objectId) + " " + GuidText(iid));
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    HRESULT code;
    // The output is already null here. After AnswerNull this returns S_OK with a null pointer, a
    // success without an object that callers have to cope with.
    if (Scripted("GetObjectInterface", code))
        return code;
    IHcUnknown* found = RegisteredObject(objectId);
    if (found == nullptr)
    {
        auto runtime = m_runtimeObjects.find(objectId);
        if (runtime != m_runtimeObjects.end())
            found = runtime->second;
    }
    if (found == nullptr)
        return HC_E_NRP_NOT_FOUND;
    HRESULT result = found->QueryInterface(iid, object);
    // A failing object may have written to the output; callers are to see null with any failure.
    if (HcFailed(result))
        *object = nullptr;
    return result;
}

HRESULT CRtBroker::UnregisterClassProvider(const HcGuid& classId)
{
    Enter("UnregisterClassProvider", GuidText(classId));
    HRESULT code;
    if (Scripted("UnregisterClassProvider", code))
        return code;
    auto found = std::find_if(m_classProviders.begin(), m_classProviders.end(),
                              [&](const std::pair<HcGuid, IHcClassProvider*>& entry) { return entry.first == classId; });
    if (found == m_classProviders.end())
        return HC_E_NRP_NOT_FOUND;
    // Copied out first, because erase invalidates the iterator.
    IHcClassProvider* provider = found->second;
    m_classProviders.erase(found);
    // Released after the entry is gone: the release may destroy the provider or call back into the
    // broker, which then no longer finds it.
    provider->Release();
    return S_OK;
}

HRESULT CRtBroker::UnregisterObject(uint32_t objectId)
{
    Enter("UnregisterObject", Hex32(objectId));
    HRESULT code;
    if (Scripted("UnregisterObject", code))
        return code;
    auto found = m_objects.find(objectId);
    if (found == m_objects.end())
        return HC_E_NRP_NOT_FOUND;
    IHcUnknown* object = found->second;
    m_objects.erase(found);
    object->Release();
    return S_OK;
}

// Formats into a fixed buffer, so a text longer than 1023 characters is cut. A null format gives
// an empty text, which is still recorded. This call cannot be scripted, as it has no result to
// replace.
void CRtBroker::WriteLogText(uint32_t level, const char* format, ...)
{
    char text[1024] = {};
    if (format != nullptr)
    {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
    }
    Enter("WriteLogText", std::to_string(level) + " " + text);
    m_logTexts.push_back(LogText{level, text});
}

HRESULT CRtBroker::AddStaticObject(const HcGuid& id, IHcStaticObjectProvider* provider, const char* name)
{
    Enter("AddStaticObject", GuidText(id) + " " + (name != nullptr ? name : "(null)"));
    HRESULT code;
    if (Scripted("AddStaticObject", code))
        return code;
    if (provider == nullptr)
        return E_POINTER;
    // The text form serves as the map key, so equal ids give equal keys and the map needs no
    // ordering of the id type.
    std::string key = GuidText(id);
    if (m_staticObjects.count(key) != 0)
        return E_FAIL;
    provider->AddRef();
    // A null name is kept as an empty text, whereas the log shows it as "(null)".
    m_staticObjects[key] = StaticObject{provider, name != nullptr ? name : ""};
    return S_OK;
}

HRESULT CRtBroker::RemoveStaticObject(const HcGuid& id)
{
    Enter("RemoveStaticObject", GuidText(id));
    HRESULT code;
    if (Scripted("RemoveStaticObject", code))
        return code;
    auto found = m_staticObjects.find(GuidText(id));
    if (found == m_staticObjects.end())
        return HC_E_NRP_NOT_FOUND;
    IHcStaticObjectProvider* provider = found->second.provider;
    m_staticObjects.erase(found);
    provider->Release();
    return S_OK;
}

HRESULT CRtBroker::AddModuleInfo(IHcModuleInfo* info)
{
    Enter("AddModuleInfo", HexWord(reinterpret_cast<uintptr_t>(info)));
    HRESULT code;
    if (Scripted("AddModuleInfo", code))
        return code;
    if (info == nullptr)
        return E_POINTER;
    // Module infos have no id; the pointer itself tells them apart.
    if (std::find(m_moduleInfos.begin(), m_moduleInfos.end(), info) != m_moduleInfos.end())
        return E_FAIL;
    info->AddRef();
    m_moduleInfos.push_back(info);
    return S_OK;
}

HRESULT CRtBroker::RemoveModuleInfo(IHcModuleInfo* info)
{
    Enter("RemoveModuleInfo", HexWord(reinterpret_cast<uintptr_t>(info)));
    HRESULT code;
    if (Scripted("RemoveModuleInfo", code))
        return code;
    auto found = std::find(m_moduleInfos.begin(), m_moduleInfos.end(), info);
    // Null ends here as well, since AddModuleInfo never stores it.
    if (found == m_moduleInfos.end())
        return HC_E_NRP_NOT_FOUND;
    m_moduleInfos.erase(found);
    info->Release();
    return S_OK;
}

// Replaces an object already entered under the id, without a check. Should a module have
// registered the same id before, GetObjectInterface still finds the module's object first.
void CRtBroker::AddRuntimeObject(uint32_t objectId, IHcUnknown* object) { m_runtimeObjects[objectId] = object; }

void CRtBroker::RemoveRuntimeObject(uint32_t objectId) { m_runtimeObjects.erase(objectId); }

// Looks only at what modules registered, not at the runtime's own objects, and returns the pointer
// without a reference for the caller.
IHcUnknown* CRtBroker::RegisteredObject(uint32_t objectId) const
{
    auto found = m_objects.find(objectId);
    return found != m_objects.end() ? found->second : nullptr;
}

// Searches in registration order and adds no reference; RegisterClassProvider uses it to detect
// duplicates.
IHcClassProvider* CRtBroker::ClassProvider(const HcGuid& classId) const
{
    for (const auto& entry : m_classProviders)
    {
        if (entry.first == classId)
            return entry.second;
    }
    return nullptr;
}

std::vector<HcGuid> CRtBroker::ClassIds() const
{
    std::vector<HcGuid> ids;
    for (const auto& entry : m_classProviders)
        ids.push_back(entry.first);
    return ids;
}

size_t CRtBroker::RegistrationCount() const
{
    // The runtime's own objects are left out, so zero means that the modules have taken back all
    // they registered.
    return m_objects.size() + m_classProviders.size() + m_staticObjects.size() + m_moduleInfos.size();
}

void CRtBroker::ReleaseRegistrations()
{
    // Collected before the tables are cleared, and released only afterwards: a release that calls
    // back into the broker then meets empty tables and cannot disturb a loop over them.
    std::vector<IHcUnknown*> held;
    for (const auto& entry : m_objects)
        held.push_back(entry.second);
    for (const auto& entry : m_classProviders)
        held.push_back(entry.second);
    for (const auto& entry : m_staticObjects)
        held.push_back(entry.second.provider);
    for (IHcModuleInfo* info : m_moduleInfos)
        held.push_back(info);
    m_objects.clear();
    m_classProviders.clear();
    m_staticObjects.clear();
    m_moduleInfos.clear();
    for (IHcUnknown* object : held)
        object->Release();
}

}  // namespace HcPlatform
