// Test side of the JSON symbol service: the test server with the answers it sends captured, a
// settable JSON time and bit addresses over the program memory, and the requests it is asked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "NrpJsonTestSupport.h"
#include "NrpTestServer.h"

namespace NrpTest
{
// Bit addresses of the program memory: the bit group beside a byte group counts bits.
constexpr uint32_t PROGRAM_BITS = 0x4041;

class CJsonTestServer : public CNrpTestServer
{
public:
    struct Sent
    {
        OvmAddr target;
        uint32_t invokeId;
        uint32_t result;
        std::string data;
    };
    std::vector<Sent> answers;
    uint64_t jsonTime = 0;

    uint32_t ReadWriteResponse(const OvmAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                               const void* data) override
    {
        answers.push_back(Sent{*target, invokeId, result, std::string(static_cast<const char*>(data), length)});
        return sendResult;
    }
    uint64_t NrpGetJsonTime() override { return jsonTime; }
    void* NrpGetDataAddress(uint32_t group, uint32_t offset, uint32_t* length) override
    {
        if (group != PROGRAM_BITS)
            return CNrpTestServer::NrpGetDataAddress(group, offset, length);
        uint32_t one = 1;
        return CNrpTestServer::NrpGetDataAddress(PROGRAM_GROUP_OF_BITS, offset / 8, &one);
    }

    static constexpr uint32_t PROGRAM_GROUP_OF_BITS = 0x4040;
};

struct JsonReply
{
    uint32_t result;
    std::string json;
};

// A request as the index group service hands it over: the text and its zero in a message of its
// own; the answer is what the server sent, without its zero.
inline JsonReply AskInPlace(CJsonTestServer& server, const std::string& request, uint32_t readLength = 1u << 20)
{
    std::vector<char> message(request.begin(), request.end());
    message.push_back(0);
    const size_t before = server.answers.size();
    const OvmAddr client{{{192, 168, 0, 9, 1, 1}}, 32905};
    JsonReply reply{server.JsonRequest(&client, 77, 0xF070, 0, readLength, uint32_t(message.size()), message.data()),
                    ""};
    EXPECT_EQ(server.lockDepth, 0) << request;
    if (reply.result != 0)
    {
        EXPECT_EQ(server.answers.size(), before) << request;
        return reply;
    }
    EXPECT_EQ(server.answers.size(), before + 1) << request;
    if (server.answers.size() != before + 1)
        return reply;
    const CJsonTestServer::Sent& sent = server.answers.back();
    EXPECT_EQ(sent.result, 0u);
    EXPECT_EQ(sent.invokeId, 77u);
    EXPECT_EQ(std::memcmp(&sent.target, &client, sizeof client), 0);
    EXPECT_FALSE(sent.data.empty());
    if (!sent.data.empty())
    {
        EXPECT_EQ(sent.data.back(), '\0') << request;
        reply.json = sent.data.substr(0, sent.data.size() - 1);
        EXPECT_EQ(reply.json.find('\0'), std::string::npos);
    }
    return reply;
}

// The in-process form: the text parsed by copying, the answer into a buffer.
inline JsonReply AskCopying(CJsonTestServer& server, const std::string& request)
{
    uint32_t length = 0;
    JsonReply reply{server.JsonRequestToBuffer(request.c_str(), &length, nullptr), ""};
    EXPECT_EQ(server.lockDepth, 0) << request;
    if (reply.result != 0)
        return reply;
    std::vector<char> buffer(length + 1, 'x');
    uint32_t capacity = length + 1;
    reply.result = server.JsonRequestToBuffer(request.c_str(), &capacity, buffer.data());
    EXPECT_EQ(capacity, length);
    reply.json.assign(buffer.data(), length);
    return reply;
}
}  // namespace NrpTest
