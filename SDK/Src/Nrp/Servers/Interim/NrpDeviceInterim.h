// Interim: the device-protocol base class with its operations in slot order, and just the
// behaviour the watch server relies on (requests built into bodies and sent; defaults that do
// nothing or answer 0x701). Replaced by the framework's own.
#pragma once

#include <cstdint>

#include "HcInterfaces.h"
#include "HcMemObject.h"

struct NrpNotificationAttrib;

// These values travel in the 16-bit commandId of the routing header, so changing one breaks the
// exchange with the other end. One number serves a request and its answer: both Dispatch functions
// take the same command word, and which of them is called tells the direction.
constexpr uint16_t NRP_CMD_READ_DEVICE_INFO = 1;
constexpr uint16_t NRP_CMD_READ = 2;
constexpr uint16_t NRP_CMD_WRITE = 3;
constexpr uint16_t NRP_CMD_READ_STATE = 4;
constexpr uint16_t NRP_CMD_WRITE_CONTROL = 5;
constexpr uint16_t NRP_CMD_ADD_DEVICE_NOTIFICATION = 6;
constexpr uint16_t NRP_CMD_DELETE_DEVICE_NOTIFICATION = 7;
constexpr uint16_t NRP_CMD_DEVICE_NOTIFICATION = 8;
constexpr uint16_t NRP_CMD_READ_WRITE = 9;

// By default an outgoing operation ends in one of the Send functions below, which a derived class
// ties to its transport; an incoming message enters through a Dispatch function, which leads to an
// Indication or a Confirmation. The invokeId pairs an answer with its request. Virtual functions
// take their slots in declaration order, so inserting or moving one shifts those behind it for
// callers built against the old order.
class CNrpDeviceR0 : public CHcMemObject
{
public:
    CNrpDeviceR0() = default;

    // Stands where a virtual destructor would be: the real one is protected and not virtual, so
    // delete through a pointer to this class does not compile. A derived class overrides this to
    // destroy itself as its full type.
    virtual void DeletingDestructor(uint32_t flags);

    virtual uint32_t ReadDeviceInfoRequest(const OvmAddr* target, uint32_t invokeId);
    virtual uint32_t WriteControlRequest(const OvmAddr* target, uint32_t invokeId, uint16_t state, uint16_t deviceState,
                                         uint32_t length, const void* data);
    virtual uint32_t ReadStateRequest(const OvmAddr* target, uint32_t invokeId);
    virtual uint32_t WriteRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                  uint32_t length, const void* data);
    virtual uint32_t ReadRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                 uint32_t length);
    // The two lengths have separate jobs: writeLength counts the bytes at data going out,
    // readLength is the room the requester has for the answer. Both are uint32_t, so swapped
    // arguments compile unnoticed.
    virtual uint32_t ReadWriteRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                      uint32_t readLength, uint32_t writeLength, const void* data);
    virtual uint32_t AddDeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group,
                                                  uint32_t offset, const NrpNotificationAttrib* attrib);
    virtual uint32_t DeleteDeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t handle);
    virtual uint32_t DeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t length,
                                               const void* data);

    // The source of an indication is the target of its answer: an override replies through the
    // matching Response function with the same invokeId.
    virtual uint32_t ReadDeviceInfoIndication(const OvmAddr* source, uint32_t invokeId);
    virtual uint32_t WriteControlIndication(const OvmAddr* source, uint32_t invokeId, uint16_t state,
                                            uint16_t deviceState, uint32_t length, const void* data);
    virtual uint32_t ReadStateIndication(const OvmAddr* source, uint32_t invokeId);
    virtual uint32_t WriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                     uint32_t length, const void* data);
    virtual uint32_t ReadIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                    uint32_t length);
    // The port servers override this to look for sum command groups first. There the offset is an
    // entry count, not a position: group 0xF081 with offset 3 means three writes in one request.
    virtual uint32_t ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                         uint32_t readLength, uint32_t writeLength, const void* data);
    virtual uint32_t AddDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                                     uint32_t offset, const NrpNotificationAttrib* attrib);
    virtual uint32_t DeleteDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t handle);
    virtual uint32_t DeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t length,
                                                  const void* data);

    // The From forms name the sender explicitly. Source comes before target and both have the same
    // type, so a swap compiles and sends the message the wrong way.
    virtual uint32_t ReadDeviceInfoRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId);
    virtual uint32_t WriteControlRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                             uint16_t state, uint16_t deviceState, uint32_t length, const void* data);
    virtual uint32_t ReadStateRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId);
    virtual uint32_t WriteRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint32_t group,
                                      uint32_t offset, uint32_t length, const void* data);
    virtual uint32_t ReadRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId, uint32_t group,
                                     uint32_t offset, uint32_t length);
    virtual uint32_t ReadWriteRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                          uint32_t group, uint32_t offset, uint32_t readLength, uint32_t writeLength,
                                          const void* data);
    virtual uint32_t AddDeviceNotificationRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                                      uint32_t group, uint32_t offset,
                                                      const NrpNotificationAttrib* attrib);
    virtual uint32_t DeleteDeviceNotificationRequestFrom(const OvmAddr* source, const OvmAddr* target,
                                                         uint32_t invokeId, uint32_t handle);
    virtual uint32_t DeviceNotificationRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                                   uint32_t length, const void* data);

    virtual uint32_t ReadDeviceInfoResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                            const char* name, uint32_t version);
    virtual uint32_t WriteControlResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result);
    virtual uint32_t ReadStateResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint16_t state,
                                       uint16_t deviceState);
    virtual uint32_t WriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result);
    virtual uint32_t ReadResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                                  const void* data);
    virtual uint32_t ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                                       const void* data);
    // The handle means something only when result is 0.
    virtual uint32_t AddDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                                   uint32_t handle);
    virtual uint32_t DeleteDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result);

    // Confirmations return nothing, as the exchange ends with them: a failed request shows in
    // result, which an override has to check before it uses the other values.
    virtual void ReadDeviceInfoConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result,
                                            const char* name, uint32_t version);
    virtual void WriteControlConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result);
    virtual void ReadStateConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint16_t state,
                                       uint16_t deviceState);
    virtual void WriteConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result);
    virtual void ReadConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                                  const void* data);
    virtual void ReadWriteConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                                       const void* data);
    virtual void AddDeviceNotificationConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result,
                                                   uint32_t handle);
    virtual void DeleteDeviceNotificationConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result);
    // No Response function stands opposite this one: this class has no operation for answering a
    // notification.
    virtual void DeviceNotificationConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result);

    // A body goes back through FreeBody of the object that allocated it. Whoever overrides one of
    // the pair needs to override the other, as CNrpPortServer does to take both from the port's
    // message memory.
    virtual void* AllocBody(uint32_t size);
    virtual void FreeBody(void* body);

    // The length counts the body alone; the 32-byte routing header comes on top. A 16-byte body
    // therefore makes a 48-byte message.
    virtual uint32_t SendRequest(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                                 const void* body) = 0;
    virtual uint32_t SendRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                     uint16_t command, uint32_t length, const void* body) = 0;
    virtual uint32_t SendResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                                  const void* body) = 0;

    // No length is passed along, so the body cannot be measured from here: the caller must first
    // check it against dataLength in the header, as the port servers do in DispatchMessage.
    virtual void DispatchIndication(const OvmAddr* source, uint32_t invokeId, uint16_t command, const void* body);
    // The headerError reports a failure from outside the body, apart from the result word that an
    // answer carries inside it.
    virtual void DispatchConfirmation(const OvmAddr* source, uint32_t invokeId, uint16_t command,
                                      uint32_t headerError, const void* body);

protected:
    ~CNrpDeviceR0() = default;

    uint32_t m_nState = 0;
    // CNrpServerR0 keeps its version here, with major in byte 0, minor in byte 1 and build in the
    // upper half: 2.5 build 300 is 0x012C0502.
    uint32_t m_nWord1 = 0;
    uint32_t m_nWord2 = 0;
};
