/*
 * Serves plain test memory as the values of one index group and turns recorded sends back into
 * structured notifications that a test can compare. Reads arrive through NrpReadValue and can be
 * made to fail by offset. What the server sends collects in sends, which Notifications filters by
 * command and decodes in sending order.
 */
#include "NrpNotifyTestServer.h"

#include <gtest/gtest.h>

namespace NrpTest
{
Notification DecodeNotification(const SentMessage& message)
{
    // The length excludes its own four bytes: one stamp with one 4-byte sample gives 4 + 12 + 8 +
    // 4 = 28 in a body of 32.
    Notification n{message.target, message.invokeId, {}, message.U32(0)};
    EXPECT_EQ(message.body.size(), 4u + n.length);
    size_t at = 4;
    const uint32_t stamps = message.U32(at);
    at += 4;
    for (uint32_t s = 0; s < stamps; ++s)
    {
        StreamStamp stamp{message.U64(at), {}};
        const uint32_t samples = message.U32(at + 8);
        at += 12;
        for (uint32_t i = 0; i < samples; ++i)
        {
            StreamSample sample{message.U32(at), {}};
            const uint32_t size = message.U32(at + 4);
            at += 8;
            sample.bytes.assign(message.body.begin() + long(at), message.body.begin() + long(at + size));
            at += size;
            stamp.samples.push_back(sample);
        }
        n.stamps.push_back(stamp);
    }
    EXPECT_EQ(at, message.body.size()) << "bytes after the last stamp";
    return n;
}

uint32_t CNotifyTestServer::NrpReadValue(uint32_t group, uint32_t offset, uint32_t* length, void* buffer)
{
    if (group != GROUP)
        return CNrpTestServer::NrpReadValue(group, offset, length, buffer);
    // Counted before the checks below, so refused reads count too; other groups' reads don't.
    ++reads;
    if (failing.count(offset) != 0)
        return NRPERR_INVALID_DATA;
    // The sum is 64-bit so that a large offset can't wrap past the check; offset 8190 with length
    // 4 gives 8194 and is refused.
    if (uint64_t{offset} + *length > sizeof memory)
        return NRPERR_SIZE;
    std::memcpy(buffer, memory + offset, *length);
    return 0;
}

HRESULT CNotifyTestServer::NrpGetTimeProvider(IHcUnknown** provider)
{
    if (timeProvider == nullptr)
        return E_NOTIMPL;
    // The caller gets its own reference, separate from the test's.
    timeProvider->AddRef();
    *provider = timeProvider;
    return 0;
}

uint32_t CNotifyTestServer::Add(uint32_t offset, uint32_t length, uint32_t mode, uint32_t maxDelay, uint32_t cycle,
                                uint32_t* handle, const OvmAddr& client)
{
    NrpNotificationAttrib attrib{length, mode, maxDelay, cycle, {}};
    return AddNotification(&client, 77, GROUP, offset, &attrib, handle, 0);
}

std::vector<Notification> CNotifyTestServer::Notifications() const
{
    std::vector<Notification> found;
    for (const SentMessage& m : sends)
    {
        if (m.command == NRP_CMD_DEVICE_NOTIFICATION)
            found.push_back(DecodeNotification(m));
    }
    return found;
}
}  // namespace NrpTest
