// Device-protocol endpoints for tests that send real messages between ports through the
// simulated router: a device class joined with a port, each body sent as one port message
// (the header filled from the port's own address, flags 0x0004 for requests and 0x0005 for
// responses), and every device-protocol message the port receives handed to the device after
// its body is checked against the header.
//
//   HcPlatform::CSimRuntime runtime;
//   NrpTest::CObjDevicePort<> server(851, "Server");           // answers with the defaults
//   NrpTest::CObjDevicePort<NrpTest::CConfirmedDevice> client(0, "Client");
//   server.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false);
//   client.Open(&runtime.Broker(), OVM_KEEP_PORT, OVM_KEEP_TYPE, false);
//   OvmAddr to;
//   server.GetOwnAddr(&to);
//   client.ReadStateRequest(&to, 1);
//   client.WaitFor(1);                                       // "ReadState 1 0 0 0"
//   client.Close(); server.Close();
//
// CThreadDevicePort is the same over a threaded port, opened with a call record.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "NrpDevice.h"
#include "OvmCallbackPort.h"
#include "OvmObjPort.h"

namespace NrpTest
{

template <class Device, class Port>
class CDevicePortBase : public Device, public Port
{
public:
    template <class... PortArguments>
    explicit CDevicePortBase(PortArguments&&... arguments) : Port(std::forward<PortArguments>(arguments)...)
    {
    }

    uint32_t SendRequest(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                         const void* body) override
    {
        return SendOne(nullptr, target, invokeId, command, length, body, OVM_FLAG_NRP_COMMAND);
    }
    uint32_t SendRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint16_t command,
                             uint32_t length, const void* body) override
    {
        return SendOne(source, target, invokeId, command, length, body, OVM_FLAG_NRP_COMMAND);
    }
    uint32_t SendResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                          const void* body) override
    {
        return SendOne(nullptr, target, invokeId, command, length, body, OVM_FLAG_NRP_COMMAND | OVM_FLAG_RESPONSE);
    }

    void DispatchMessage(OvmHeader* message) override
    {
        if ((message->stateFlags & OVM_FLAG_NRP_COMMAND) == 0)
            this->DefaultHandler(message);
        else
            this->DispatchDeviceMessage(message);
        this->FreeMessage(message);
    }

private:
    uint32_t SendOne(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint16_t command,
                     uint32_t length, const void* body, uint16_t flags)
    {
        uint64_t size = uint64_t{sizeof(OvmHeader)} + length;
        OvmHeader* message = size > UINT32_MAX ? nullptr : this->AllocMessage(static_cast<uint32_t>(size));
        if (message == nullptr)
            return NRPERR_NO_MEMORY;
        this->FillHeaderTo(message, command, length, &target->netId, target->port, invokeId, 0, flags);
        if (source != nullptr)
            message->source = *source;
        if (length != 0)
            std::memcpy(OvmMessageData(message), body, length);
        return this->Send(message) != 0 ? 0 : this->GetPortStatus();
    }
};

// Bound to the router object; it handles each message as it arrives, in the router's context.
template <class Device = CNrpDeviceR0>
class CObjDevicePort : public CDevicePortBase<Device, COvmObjPortR0>
{
public:
    CObjDevicePort(uint16_t port, const char* name)
        : CDevicePortBase<Device, COvmObjPortR0>(port, name, OVM_OBJ_PORT_DEFAULT_TYPE, 0)
    {
    }
    // Both bases' deleting destructors: the object destroys as itself.
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    void Receive(OvmHeader* message) override { this->DispatchMessage(message); }
};

// Bound to the router driver's call record, with a worker thread: opened with Open(record)
// (e.g. HcPlatform::CRtRouterRecord's), it hands messages that arrive above passive level to
// its worker. Close it before it goes.
template <class Device = CNrpDeviceR0>
class CThreadDevicePort : public CDevicePortBase<Device, COvmThreadPortR0>
{
public:
    CThreadDevicePort(uint16_t port, const char* name)
        : CDevicePortBase<Device, COvmThreadPortR0>(port, name, OVM_THREAD_PORT_TYPE, 0)
    {
    }
    ~CThreadDevicePort() { this->FinishLeftWorker(); }
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    OvmHeader* RecordAllocMessage(uint32_t size) override
    {
        const OvmRouterCallbacks* record = this->CallRecord();
        if (record == nullptr)
            return nullptr;
        return static_cast<OvmHeader*>(record->allocateMessage(record->context, size, this));
    }
    const char* GetServerName() override { return this->Name(); }
};

// Records every confirmation as a line ("Read <invoke id> <result> <length> <data in hex>",
// "ReadState <invoke id> <result> <state> <device state>", ...), from whichever thread it
// arrives on, and lets a test wait for them.
class CConfirmedDevice : public CNrpDeviceR0
{
public:
    // Until `count` confirmations are in, or 10 s; false on the timeout.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_arrived.wait_for(guard, std::chrono::seconds(10), [&] { return m_lines.size() >= count; });
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    // The address each confirmation came from, in order.
    std::vector<OvmAddr> Sources()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sources;
    }

    void ReadDeviceInfoConfirmation(const OvmAddr* s, uint32_t i, uint32_t r, const char* name,
                                    uint32_t version) override
    {
        Add(s, "ReadDeviceInfo", i, r, {version}, name != nullptr ? name : "");
    }
    void WriteControlConfirmation(const OvmAddr* s, uint32_t i, uint32_t r) override
    {
        Add(s, "WriteControl", i, r, {}, "");
    }
    void ReadStateConfirmation(const OvmAddr* s, uint32_t i, uint32_t r, uint16_t state, uint16_t device) override
    {
        Add(s, "ReadState", i, r, {state, device}, "");
    }
    void WriteConfirmation(const OvmAddr* s, uint32_t i, uint32_t r) override { Add(s, "Write", i, r, {}, ""); }
    void ReadConfirmation(const OvmAddr* s, uint32_t i, uint32_t r, uint32_t length, const void* data) override
    {
        Add(s, "Read", i, r, {length}, Hex(data, length));
    }
    void ReadWriteConfirmation(const OvmAddr* s, uint32_t i, uint32_t r, uint32_t length, const void* data) override
    {
        Add(s, "ReadWrite", i, r, {length}, Hex(data, length));
    }
    void AddDeviceNotificationConfirmation(const OvmAddr* s, uint32_t i, uint32_t r, uint32_t handle) override
    {
        Add(s, "AddDeviceNotification", i, r, {handle}, "");
    }
    void DeleteDeviceNotificationConfirmation(const OvmAddr* s, uint32_t i, uint32_t r) override
    {
        Add(s, "DeleteDeviceNotification", i, r, {}, "");
    }
    void DeviceNotificationConfirmation(const OvmAddr* s, uint32_t i, uint32_t r) override
    {
        Add(s, "DeviceNotification", i, r, {}, "");
    }

private:
    static std::string Hex(const void* data, uint32_t length)
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (uint32_t k = 0; data != nullptr && k < length; ++k)
        {
            uint8_t byte = static_cast<const uint8_t*>(data)[k];
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    }
    void Add(const OvmAddr* source, const char* what, uint32_t invokeId, uint32_t result,
             std::initializer_list<uint32_t> fields, const std::string& tail)
    {
        std::string line = std::string(what) + " " + std::to_string(invokeId) + " " + std::to_string(result);
        for (uint32_t field : fields)
            line += " " + std::to_string(field);
        if (!tail.empty())
            line += " " + tail;
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
        m_sources.push_back(*source);
        m_arrived.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::string> m_lines;
    std::vector<OvmAddr> m_sources;
};

}  // namespace NrpTest
