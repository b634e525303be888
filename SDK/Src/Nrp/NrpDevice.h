// The base of every device that speaks the device protocol: the request and response
// operations build the nine commands' bodies and hand them to the owner's send operations, the
// dispatch operations decode incoming bodies into indications and confirmations. The defaults
// answer every request with 0x701 (service not supported), except ReadState (the stored state)
// and WriteControl (states 5, 6 and 15 accepted), so that a device overrides only what it offers.
//
// Addresses are the routing-layer addresses of the device (`target`) and the requester
// (`source`). Results are device-protocol error numbers. The operations are a table in this
// order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcMemObject.h"
#include "NrpError.h"
#include "NrpObject.h"
#include "OvmAddr.h"

// Device-protocol commands.
enum NrpCommand : uint16_t
{
    NRP_CMD_READ_DEVICE_INFO = 1,
    NRP_CMD_READ = 2,
    NRP_CMD_WRITE = 3,
    NRP_CMD_READ_STATE = 4,
    NRP_CMD_WRITE_CONTROL = 5,
    NRP_CMD_ADD_DEVICE_NOTIFICATION = 6,
    NRP_CMD_DELETE_DEVICE_NOTIFICATION = 7,
    NRP_CMD_DEVICE_NOTIFICATION = 8,
    NRP_CMD_READ_WRITE = 9,
};

// Device-protocol states that the base's WriteControl accepts.
constexpr uint16_t NRP_STATE_RUN = 5;
constexpr uint16_t NRP_STATE_STOP = 6;
constexpr uint16_t NRP_STATE_CONFIG = 15;

// What a client asks of a notification (carried by AddDeviceNotification after the index
// group and offset).
struct NrpNotificationAttrib
{
    uint32_t length;        // sample size in bytes
    uint32_t transMode;
    uint32_t maxDelay;
    uint32_t cycleTime;
    uint8_t reserved[16];   // kept with the notification, not interpreted
};
static_assert(sizeof(NrpNotificationAttrib) == 32, "notification attributes");

// The name field of a ReadDeviceInfo response: at most 15 characters and a NUL.
constexpr size_t NRP_DEVICE_NAME_SIZE = 16;

// Whether a body of `length` bytes holds the fixed fields of the command and the data they
// announce (sums in 64 bits). Commands outside 1 to 9 fit any body.
bool NrpBodyFits(uint16_t command, bool response, const uint8_t* body, uint32_t length);

class CNrpDeviceR0 : public CHcMemObject
{
public:
    CNrpDeviceR0() = default;
    ~CNrpDeviceR0() = default;
    CNrpDeviceR0(const CNrpDeviceR0&) = delete;
    CNrpDeviceR0& operator=(const CNrpDeviceR0&) = delete;

    virtual void DeletingDestructor(uint32_t flags);

    // Requests: a length with null data answers 0x741 and sends nothing; a body that cannot be
    // had answers 0x70A.
    virtual uint32_t ReadDeviceInfoRequest(const OvmAddr* target, uint32_t invokeId);
    virtual uint32_t WriteControlRequest(const OvmAddr* target, uint32_t invokeId, uint16_t state,
                                         uint16_t deviceState, uint32_t length, const void* data);
    virtual uint32_t ReadStateRequest(const OvmAddr* target, uint32_t invokeId);
    virtual uint32_t WriteRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                  uint32_t length, const void* data);
    virtual uint32_t ReadRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                 uint32_t length);
    virtual uint32_t ReadWriteRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group, uint32_t offset,
                                      uint32_t readLength, uint32_t writeLength, const void* data);
    // Null attributes answer E_POINTER.
    virtual uint32_t AddDeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t group,
                                                  uint32_t offset, const NrpNotificationAttrib* attributes);
    virtual uint32_t DeleteDeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t handle);
    virtual uint32_t DeviceNotificationRequest(const OvmAddr* target, uint32_t invokeId, uint32_t length,
                                               const void* data);

    // Indications: the defaults answer with the response they send.
    virtual uint32_t ReadDeviceInfoIndication(const OvmAddr* source, uint32_t invokeId);
    virtual uint32_t WriteControlIndication(const OvmAddr* source, uint32_t invokeId, uint16_t state,
                                            uint16_t deviceState, uint32_t length, const void* data);
    virtual uint32_t ReadStateIndication(const OvmAddr* source, uint32_t invokeId);
    virtual uint32_t WriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                     uint32_t length, const void* data);
    virtual uint32_t ReadIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                    uint32_t length);
    virtual uint32_t ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                         uint32_t offset, uint32_t readLength, uint32_t writeLength,
                                         const void* data);
    virtual uint32_t AddDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                                     uint32_t offset, const NrpNotificationAttrib* attributes);
    virtual uint32_t DeleteDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId,
                                                        uint32_t handle);
    virtual uint32_t DeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t length,
                                                  const void* data);

    // Requests with an explicit source.
    virtual uint32_t ReadDeviceInfoRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId);
    virtual uint32_t WriteControlRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                             uint16_t state, uint16_t deviceState, uint32_t length,
                                             const void* data);
    virtual uint32_t ReadStateRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId);
    virtual uint32_t WriteRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                      uint32_t group, uint32_t offset, uint32_t length, const void* data);
    virtual uint32_t ReadRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                     uint32_t group, uint32_t offset, uint32_t length);
    virtual uint32_t ReadWriteRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                          uint32_t group, uint32_t offset, uint32_t readLength,
                                          uint32_t writeLength, const void* data);
    virtual uint32_t AddDeviceNotificationRequestFrom(const OvmAddr* source, const OvmAddr* target,
                                                      uint32_t invokeId, uint32_t group, uint32_t offset,
                                                      const NrpNotificationAttrib* attributes);
    virtual uint32_t DeleteDeviceNotificationRequestFrom(const OvmAddr* source, const OvmAddr* target,
                                                         uint32_t invokeId, uint32_t handle);
    virtual uint32_t DeviceNotificationRequestFrom(const OvmAddr* source, const OvmAddr* target,
                                                   uint32_t invokeId, uint32_t length, const void* data);

    // Responses. Read and ReadWrite always answer: without a body, or when the send finds no
    // memory, they send {0x70A, length 0} and answer 0x70A.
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
    virtual uint32_t AddDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result,
                                                   uint32_t handle);
    virtual uint32_t DeleteDeviceNotificationResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result);

    // Confirmations: the fields of a response; a response with an error in its header gives that
    // error and empty fields (length 0, no data, no name).
    virtual void ReadDeviceInfoConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result,
                                            const char* name, uint32_t version);
    virtual void WriteControlConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result);
    virtual void ReadStateConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint16_t state,
                                       uint16_t deviceState);
    virtual void WriteConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result);
    virtual void ReadConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                                  const void* data);
    virtual void ReadWriteConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result,
                                       uint32_t length, const void* data);
    virtual void AddDeviceNotificationConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result,
                                                   uint32_t handle);
    virtual void DeleteDeviceNotificationConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result);
    virtual void DeviceNotificationConfirmation(const OvmAddr* source, uint32_t invokeId, uint32_t result);

    // Body memory; HcMemAllocate here.
    virtual void* AllocBody(uint32_t size);
    virtual void FreeBody(void* body);

    // Supplied by the owner of a port: one message of 32 + length bytes with the own address
    // (or the given source) as source, flags 0x0004 (requests) or 0x0005 (responses). 0 when
    // the port took it, 0x70A without memory, else the port's status word.
    virtual uint32_t SendRequest(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                                 const void* body) = 0;
    virtual uint32_t SendRequestFrom(const OvmAddr* source, const OvmAddr* target, uint32_t invokeId,
                                     uint16_t command, uint32_t length, const void* body) = 0;
    virtual uint32_t SendResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t length,
                                  const void* body) = 0;

    // The body is taken as it stands: callers that know the message check it first
    // (DispatchDeviceMessage). Commands outside 1 to 9 are ignored.
    virtual void DispatchIndication(const OvmAddr* source, uint32_t invokeId, uint16_t command, const void* body);
    virtual void DispatchConfirmation(const OvmAddr* source, uint32_t invokeId, uint16_t command,
                                      uint32_t headerError, const void* body);

    // The device-protocol part of a port's message handling: a response goes to
    // DispatchConfirmation, a request to DispatchIndication, each only once its body is known to
    // fit the header's data length. A request that does not fit is answered once with 0x705 and
    // no data (a DeviceNotification, which has no answer, is dropped); a response that does not
    // fit is confirmed with 0x705 and empty fields.
    void DispatchDeviceMessage(const OvmHeader* message);

    uint32_t StateWord() const { return m_nState; }

protected:
    // Low 16 bits: the device-protocol state.
    uint32_t m_nState = 0;
    uint32_t m_nWord1 = 0;
    uint32_t m_nWord2 = 0;

private:
    enum class SendKind
    {
        Request,
        RequestFrom,
        Response,
    };
    struct Destination
    {
        SendKind kind;
        const OvmAddr* source;
        const OvmAddr* target;
        uint32_t invokeId;
        uint16_t command;
    };

    uint32_t SendBody(const Destination& to, uint32_t length, const void* body);
    // A fixed part followed by `length` data bytes in one block from AllocBody.
    uint32_t SendWithData(const Destination& to, const void* fixed, uint32_t fixedBytes, uint32_t length,
                          const void* data);
    // The Read and ReadWrite responses, with their short answer.
    uint32_t SendDataResponse(const OvmAddr* target, uint32_t invokeId, uint16_t command, uint32_t result,
                              uint32_t length, const void* data);
    // The command's response to a request whose body does not fit.
    void RefuseRequest(const OvmAddr* source, uint32_t invokeId, uint16_t command, uint32_t result);

    // The request bodies, once for both forms.
    uint32_t WriteControlTo(const Destination& to, uint16_t state, uint16_t deviceState, uint32_t length,
                            const void* data);
    uint32_t WriteTo(const Destination& to, uint32_t group, uint32_t offset, uint32_t length, const void* data);
    uint32_t ReadTo(const Destination& to, uint32_t group, uint32_t offset, uint32_t length);
    uint32_t ReadWriteTo(const Destination& to, uint32_t group, uint32_t offset, uint32_t readLength,
                         uint32_t writeLength, const void* data);
    uint32_t AddDeviceNotificationTo(const Destination& to, uint32_t group, uint32_t offset,
                                     const NrpNotificationAttrib* attributes);
    uint32_t DeleteDeviceNotificationTo(const Destination& to, uint32_t handle);
    uint32_t DeviceNotificationTo(const Destination& to, uint32_t length, const void* data);
};
