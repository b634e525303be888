// Arbitrary messages into a device-protocol port's handling: any header (every command id,
// request or response, any error and flags) and any body, in a block of exactly the header and
// the data it states. The stated data length is kept when the input holds it, so bodies whose
// own lengths disagree with the header come through. Every indication and confirmation reads
// all the data it is handed; each arrival of a device-protocol request of a known command that
// has an answer gets exactly one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "HcFuzzCheck.h"
#include "NrpFuzzMessage.h"
#include "NrpTestDevicePort.h"

namespace
{
uint8_t Touch(const void* data, uint32_t length)
{
    const volatile uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint8_t sum = 0;
    for (uint32_t i = 0; data != nullptr && i < length; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

class CReadingDevice : public CNrpDeviceR0
{
public:
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }

    uint32_t WriteControlIndication(const OvmAddr* s, uint32_t i, uint16_t state, uint16_t device, uint32_t length,
                                    const void* data) override
    {
        sum += Touch(data, length);
        return CNrpDeviceR0::WriteControlIndication(s, i, state, device, length, data);
    }
    uint32_t WriteIndication(const OvmAddr* s, uint32_t i, uint32_t group, uint32_t offset, uint32_t length,
                             const void* data) override
    {
        sum += Touch(data, length);
        return CNrpDeviceR0::WriteIndication(s, i, group, offset, length, data);
    }
    uint32_t ReadWriteIndication(const OvmAddr* s, uint32_t i, uint32_t group, uint32_t offset, uint32_t readLength,
                                 uint32_t writeLength, const void* data) override
    {
        sum += Touch(data, writeLength);
        return CNrpDeviceR0::ReadWriteIndication(s, i, group, offset, readLength, writeLength, data);
    }
    uint32_t AddDeviceNotificationIndication(const OvmAddr* s, uint32_t i, uint32_t group, uint32_t offset,
                                             const NrpNotificationAttrib* attributes) override
    {
        sum += Touch(attributes, sizeof *attributes);
        return CNrpDeviceR0::AddDeviceNotificationIndication(s, i, group, offset, attributes);
    }
    uint32_t DeviceNotificationIndication(const OvmAddr*, uint32_t, uint32_t length, const void* data) override
    {
        sum += Touch(data, length);
        return 0;
    }
    void ReadDeviceInfoConfirmation(const OvmAddr*, uint32_t, uint32_t, const char* name, uint32_t) override
    {
        if (name != nullptr)
            sum += Touch(name, static_cast<uint32_t>(std::strlen(name)));
    }
    void ReadConfirmation(const OvmAddr*, uint32_t, uint32_t, uint32_t length, const void* data) override
    {
        sum += Touch(data, length);
    }
    void ReadWriteConfirmation(const OvmAddr*, uint32_t, uint32_t, uint32_t length, const void* data) override
    {
        sum += Touch(data, length);
    }

    uint8_t sum = 0;
};

class CFuzzPort final : public NrpTest::CObjDevicePort<CReadingDevice>
{
public:
    CFuzzPort() : NrpTest::CObjDevicePort<CReadingDevice>(851, "Fuzz") {}
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    uint32_t SendResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                          const void* body) override
    {
        ++responses;
        return NrpTest::CObjDevicePort<CReadingDevice>::SendResponse(target, invokeId, command, length, body);
    }
    int responses = 0;
};

CNrpExactAllocator Allocator;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OvmHeader header;
    if (!NrpFuzzHeader(data, size, header))
        return 0;
    uint16_t command = header.commandId;
    bool request = (header.stateFlags & OVM_FLAG_NRP_COMMAND) != 0 && (header.stateFlags & OVM_FLAG_RESPONSE) == 0;
    bool answered = request && command >= NRP_CMD_READ_DEVICE_INFO && command <= NRP_CMD_READ_WRITE &&
                    command != NRP_CMD_DEVICE_NOTIFICATION;
    bool device = (header.stateFlags & OVM_FLAG_NRP_COMMAND) != 0;

    // The port holds no router: what it sends is freed at once.
    RuntimeAllocator = &Allocator;
    CFuzzPort port;
    // The same message twice, each in a block of exactly its header and stated data, so that a
    // read past the stated data is caught: each arrival is answered once.
    for (int arrival = 1; arrival <= 2; ++arrival)
    {
        OvmHeader* message = NrpFuzzMessage(header, data);
        port.Receive(message);
        if (device)
            HcFuzzCheck(port.responses == (answered ? arrival : 0));
    }
    RuntimeAllocator = nullptr;
    return 0;
}
