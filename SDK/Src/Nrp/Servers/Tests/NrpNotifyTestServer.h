// Test side of the notifications and the index-group services: a test server whose values of one
// index group are plain test memory (reads of chosen offsets fail), a decoder of the sample
// stream, and a time-conversion object that counts its references.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "HcModuleBase.h"
#include "HcRtAllocator.h"
#include "NrpTestServer.h"

namespace NrpTest
{
struct StreamSample
{
    uint32_t handle;
    std::vector<uint8_t> bytes;
};
struct StreamStamp
{
    uint64_t time;
    std::vector<StreamSample> samples;
};
struct Notification
{
    OvmAddr target;
    uint32_t invokeId;
    std::vector<StreamStamp> stamps;
    uint32_t length;  // of the stream
};

// Decodes the body of a DeviceNotification {u32 length, stream}; the stream must be whole.
Notification DecodeNotification(const SentMessage& message);

class CTimeConversionFake : public IHcTimeConversion
{
public:
    uint32_t references = 1;
    uint32_t conversions = 0;
    uint64_t add = 1000000;
    uint32_t AddRef() override { return ++references; }
    HRESULT QueryInterface(const HcGuid& iid, void** object) override
    {
        if (std::memcmp(&iid, &IID_IHcTimeConversion, sizeof iid) != 0)
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ++references;
        *object = static_cast<IHcTimeConversion*>(this);
        return 0;
    }
    uint32_t Release() override { return --references; }
    HRESULT ConvertTime(uint32_t mode, uint64_t* time) override
    {
        ++conversions;
        *time += add * mode;
        return 0;
    }
};

// The runtime's services while a test server lives: the watch lists take their slots from them.
class CServicesBinding final : public INrpDriverServices
{
public:
    CServicesBinding() : m_previous(DriverServices) { DriverServices = this; }
    ~CServicesBinding() { DriverServices = m_previous; }
    CServicesBinding(const CServicesBinding&) = delete;
    CServicesBinding& operator=(const CServicesBinding&) = delete;
    void* ServiceAlloc(uint32_t size) override { return m_heap.Allocate(size, nullptr, 0); }
    uintptr_t ServicePassA(uintptr_t) override { return 0; }
    void ServiceFree(void* block) override { m_heap.Free(block, nullptr); }
    uintptr_t ServicePassB(uintptr_t) override { return 0; }
    uintptr_t ServicePassC(uintptr_t, uintptr_t, uintptr_t) override { return 0; }
    uint32_t ServicesAvailable() override { return 1; }
    uint64_t QueryTime() override { return 0; }

private:
    INrpDriverServices* m_previous;
    HcPlatform::CRtAllocator m_heap{"watch lists"};
};

class CNotifyTestServer : public CNrpTestServer
{
    CServicesBinding m_services;

public:
    static constexpr uint32_t GROUP = 0x4020;
    uint8_t memory[8192] = {};
    std::set<uint32_t> failing;  // offsets whose reads fail with 0x706
    uint32_t reads = 0;
    IHcUnknown* timeProvider = nullptr;

    CNotifyTestServer() { AddArea(GROUP, memory, sizeof memory); }
    ~CNotifyTestServer() { ClearNotificationContexts(); }

    uint32_t NrpReadValue(uint32_t group, uint32_t offset, uint32_t* length, void* buffer) override;
    HRESULT NrpGetTimeProvider(IHcUnknown** provider) override;
    void NrpGetTimeModeOffset(uint32_t mode, uint64_t* offset) override { *offset = 100u * mode; }

    // AddNotification of the default client on GROUP.
    uint32_t Add(uint32_t offset, uint32_t length, uint32_t mode, uint32_t maxDelay, uint32_t cycle,
                 uint32_t* handle, const OvmAddr& client = Client());
    std::vector<Notification> Notifications() const;
    static OvmAddr Client() { return OvmAddr{{{10, 0, 0, 7, 1, 1}}, 32905}; }
    static OvmAddr OtherClient() { return OvmAddr{{{10, 0, 0, 8, 1, 1}}, 32905}; }

    using CNrpWatchServerR0::m_nNextNotificationHandle;
    using CNrpWatchServerR0::m_nServerMode;
    using CNrpWatchServerR0::m_pTimeConversion;
    using CNrpWatchServerR0::m_bDownloadBusy;
};
}  // namespace NrpTest
