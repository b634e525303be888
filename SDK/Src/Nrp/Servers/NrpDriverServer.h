// The device server a driver image runs for itself: a full device server whose threaded port is
// opened through the router driver's call record, and the image's provider of routing-layer
// memory and time while it exists (published in DriverServices and DriverServer). Attaching to
// the runtime binds the OS layer and, on port 500, the runtime allocator that every port's
// messages come from.
#pragma once

#include <cstdint>

#include "NrpDeviceServer.h"

constexpr uint16_t NRP_DRIVER_ALLOCATOR_PORT = 500;
constexpr uint32_t NRP_DRIVER_VERSION_WORD = 0x00060103;

class CNrpDriverServerR0 : public CNrpServerR0, public INrpDriverServices
{
public:
    // Port type 2, flags 9; publishes itself.
    CNrpDriverServerR0(uint16_t announcedPort, uint16_t port, const char* name);
    // Withdraws what it published; the time source goes.
    ~CNrpDriverServerR0();

    void DeletingDestructor(uint32_t flags) override;

    // ---- INrpDriverServices: the call record's callbacks, 0 and nothing without a record ----
    void* ServiceAlloc(uint32_t size) override;
    uintptr_t ServicePassA(uintptr_t argument) override;
    void ServiceFree(void* block) override;
    uintptr_t ServicePassB(uintptr_t argument) override;
    uintptr_t ServicePassC(uintptr_t a, uintptr_t b, uintptr_t c) override;
    uint32_t ServicesAvailable() override { return 1; }
    // The time source's when one is held, else the OS system time.
    uint64_t QueryTime() override;

    // ---- Port ----
    // The threaded port's open, then the record's announce callback while the record is held.
    uint32_t Open(const OvmRouterCallbacks* record) override;
    // The withdraw callback first.
    void Close() override;
    OvmHeader* RecordAllocMessage(uint32_t size) override;

    uint32_t AcceptSymbolVersion(const OvmHeader*) override { return 1; }

    // ---- Added operations ----
    // Status 0 when the OS layer is bound (and, on port 500, the runtime allocator), else 2.
    virtual void Attach(void* unused, uint32_t* status);
    virtual void GetVersionWord(void* unused, uint32_t* word);
    virtual void Detach();
    virtual uint32_t ReleaseContexts();
    virtual uint32_t Reserved1() { return 0; }
    virtual uint32_t Reserved2() { return 0; }
    virtual void SetValueWord(uint32_t value) { m_nValueWord = value; }
    virtual uint32_t GetValueWord() { return m_nValueWord; }
    virtual void GetDeviceWord(uint32_t* word);
    // 1 when there is nothing to do (bound twice, or unbound while not bound).
    virtual uint32_t BindOsLayer(IHcUnknown* services);
    virtual void* GetAnnouncePointer() { return nullptr; }

    bool OsLayerBound() const { return m_nOsBound != 0; }
    bool AttachCounted() const { return m_bCounted; }

private:
    uint16_t m_nAnnouncedPort;
    uint32_t m_nValueWord = 0;
    uint32_t m_nOsBound = 0;
    // A time operation's holder: no operation here sets it.
    INrpDriverServices* m_pTimeSource = nullptr;
    uint32_t m_nOsServicesId = HC_OID_OS_SERVICES;
    // This object's attach was counted in ModuleAttachCount (its detach subtracts only then).
    bool m_bCounted = false;
};
