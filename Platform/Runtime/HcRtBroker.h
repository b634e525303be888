// The runtime's object broker: objects by object id and interface id, class providers, static
// objects and module information. It holds one reference on everything registered with it
// until that is unregistered.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "HcInterfaces.h"
#include "HcRtControl.h"

namespace HcPlatform
{

class CRtBroker final : public IHcObjectBroker,
                        public IHcStaticObjectRegistry,
                        public IHcModuleInfoRegistry,
                        public CRtObject
{
public:
    struct LogText
    {
        uint32_t level;
        std::string text;
    };
    struct StaticObject
    {
        IHcStaticObjectProvider* provider;
        std::string name;
    };

    explicit CRtBroker(CRtControl& control);

    uint32_t AddRef() override;
    HRESULT QueryInterface(const HcGuid& iid, void** object) override;
    uint32_t Release() override;

    // Registering an object id or class id twice answers E_FAIL; an unknown one on
    // unregistering HC_E_NRP_NOT_FOUND. GetObjectInterface looks at registered objects first,
    // then at the runtime's own; an id found nowhere answers HC_E_NRP_NOT_FOUND.
    HRESULT RegisterClassProvider(const HcGuid& classId, IHcClassProvider* provider) override;
    HRESULT RegisterObject(uint32_t objectId, IHcUnknown* object) override;
    HRESULT GetObjectInterface(uint32_t objectId, const HcGuid& iid, void** object) override;
    HRESULT UnregisterClassProvider(const HcGuid& classId) override;
    HRESULT UnregisterObject(uint32_t objectId) override;
    void WriteLogText(uint32_t level, const char* format, ...) override;

    HRESULT AddStaticObject(const HcGuid& id, IHcStaticObjectProvider* provider, const char* name) override;
    HRESULT RemoveStaticObject(const HcGuid& id) override;

    HRESULT AddModuleInfo(IHcModuleInfo* info) override;
    HRESULT RemoveModuleInfo(IHcModuleInfo* info) override;

    // The runtime's own objects (router, logger, OS services, cyclic callers). The broker does
    // not count references on them: their owner does.
    void AddRuntimeObject(uint32_t objectId, IHcUnknown* object);
    void RemoveRuntimeObject(uint32_t objectId);

    // Whether QueryInterface answers the two registries (both do by default).
    void OfferStaticObjectRegistry(bool offer) { m_offerStatic = offer; }
    void OfferModuleInfoRegistry(bool offer) { m_offerModuleInfo = offer; }

    IHcUnknown* RegisteredObject(uint32_t objectId) const;
    size_t RegisteredObjectCount() const { return m_objects.size(); }
    IHcClassProvider* ClassProvider(const HcGuid& classId) const;
    std::vector<HcGuid> ClassIds() const;   // in registration order
    const std::map<std::string, StaticObject>& StaticObjects() const { return m_staticObjects; }
    const std::vector<IHcModuleInfo*>& ModuleInfos() const { return m_moduleInfos; }
    const std::vector<LogText>& LogTexts() const { return m_logTexts; }
    // Everything still registered.
    size_t RegistrationCount() const;
    // Drops every registration and its reference, for a test that leaves them on purpose.
    void ReleaseRegistrations();

private:
    std::map<uint32_t, IHcUnknown*> m_objects;
    std::map<uint32_t, IHcUnknown*> m_runtimeObjects;
    std::vector<std::pair<HcGuid, IHcClassProvider*>> m_classProviders;   // in registration order
    std::map<std::string, StaticObject> m_staticObjects;
    std::vector<IHcModuleInfo*> m_moduleInfos;
    std::vector<LogText> m_logTexts;
    bool m_offerStatic = true;
    bool m_offerModuleInfo = true;
};

}  // namespace HcPlatform
