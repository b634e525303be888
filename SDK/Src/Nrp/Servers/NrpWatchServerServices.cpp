// Services of the watch server that are not built yet: the index-group services and
// notifications. Each answers "service not supported" (0x701) or E_NOTIMPL, and changes nothing.
#include "NrpWatchServer.h"

uint32_t CNrpWatchServerR0::WriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                            uint32_t offset, uint32_t length, const void* data)
{
    return CNrpDeviceR0::WriteIndication(source, invokeId, group, offset, length, data);
}

uint32_t CNrpWatchServerR0::ReadIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                           uint32_t offset, uint32_t length)
{
    return CNrpDeviceR0::ReadIndication(source, invokeId, group, offset, length);
}

uint32_t CNrpWatchServerR0::ReadWriteIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                                uint32_t offset, uint32_t readLength, uint32_t writeLength,
                                                const void* data)
{
    return CNrpDeviceR0::ReadWriteIndication(source, invokeId, group, offset, readLength, writeLength, data);
}

uint32_t CNrpWatchServerR0::AddDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                                            uint32_t offset, const NrpNotificationAttrib* attrib)
{
    return CNrpDeviceR0::AddDeviceNotificationIndication(source, invokeId, group, offset, attrib);
}

uint32_t CNrpWatchServerR0::DeleteDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId,
                                                               uint32_t handle)
{
    return CNrpDeviceR0::DeleteDeviceNotificationIndication(source, invokeId, handle);
}

void CNrpWatchServerR0::DeviceNotificationConfirmation(const OvmAddr*, uint32_t, uint32_t) {}

uint32_t CNrpWatchServerR0::AddNotification(const OvmAddr*, uint32_t, uint32_t, uint32_t,
                                            const NrpNotificationAttrib*, uint32_t*, uint32_t)
{
    return NRPERR_SERVICE_NOT_SUPPORTED;
}

uint32_t CNrpWatchServerR0::DeleteNotification(const OvmAddr*, uint32_t) { return NRPERR_SERVICE_NOT_SUPPORTED; }

uint32_t CNrpWatchServerR0::GetNotificationTick() { return 0; }
void CNrpWatchServerR0::SetNotificationTick(uint32_t) {}
uint32_t CNrpWatchServerR0::CreateNotificationContexts(uint32_t, uint32_t) { return NRPERR_SERVICE_NOT_SUPPORTED; }
uint32_t CNrpWatchServerR0::GrowNotificationContexts(uint32_t) { return NRPERR_SERVICE_NOT_SUPPORTED; }
uint32_t CNrpWatchServerR0::ClearNotificationContexts() { return NRPERR_SERVICE_NOT_SUPPORTED; }








