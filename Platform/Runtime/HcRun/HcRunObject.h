// A filter object of the module as hcrun holds it: one reference, and every call into it
// inside the runtime's exception frame. A call that raised answers E_FAIL; the frame keeps
// the raise for hcrun to report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HcInterfaces.h"
#include "HcRtExceptionFrame.h"

namespace HcRun
{

class CRunObject
{
public:
    CRunObject(HcPlatform::CRtExceptionFrame& frame, IHcObjectBroker* broker) : m_frame(frame), m_broker(broker) {}
    // Back to INIT and released.
    ~CRunObject();
    CRunObject(const CRunObject&) = delete;
    CRunObject& operator=(const CRunObject&) = delete;

    // Takes over the reference of a new object (or null).
    void Hold(IHcObject* object) { m_object = object; }
    bool IsHeld() const { return m_object != nullptr; }
    HcPlatform::CRtExceptionFrame& Frame() { return m_frame; }

    void SetObjectId(uint32_t objectId);
    void SetObjectName(const char* name);
    HRESULT GetPara(uint32_t pid, uint32_t* size, void*& data);
    HRESULT SetPara(uint32_t pid, uint32_t size, const void* data);
    // With the broker hcrun drives its objects with.
    HRESULT SetState(ObjectState state, const void* parameterList);
    HRESULT QueryInterface(const HcGuid& iid, void** object);

    // A parameter's value; its size first, then the bytes.
    HRESULT ReadParameter(uint32_t pid, std::vector<uint8_t>& value);
    // A parameter of a known fixed size into the field.
    HRESULT ReadField(uint32_t pid, void* field, uint32_t size);

private:
    HcPlatform::CRtExceptionFrame& m_frame;
    IHcObjectBroker* m_broker;
    IHcObject* m_object = nullptr;
};

// An interface of a module object, released at the end of a scope inside the frame.
class CRunInterface
{
public:
    explicit CRunInterface(HcPlatform::CRtExceptionFrame& frame) : m_frame(frame) {}
    ~CRunInterface();
    CRunInterface(const CRunInterface&) = delete;
    CRunInterface& operator=(const CRunInterface&) = delete;

    void** Out() { return &m_pointer; }
    void* Get() const { return m_pointer; }

private:
    HcPlatform::CRtExceptionFrame& m_frame;
    void* m_pointer = nullptr;
};

}  // namespace HcRun
