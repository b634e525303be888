// A port of the base family for the tests of the port base and the device base: its messages
// come from a tagged heap of its own (a message freed elsewhere, or left behind, fails the test)
// and Send records the message and keeps it until the port goes.
#pragma once

#include <cstdint>
#include <vector>

#include "HcRtAllocator.h"
#include "OvmPort.h"

namespace NrpTest
{

class CRecordingPort final : public COvmPortR0
{
public:
    CRecordingPort() : COvmPortR0(851, "RecordingPort", 1, 0) {}
    ~CRecordingPort()
    {
        for (OvmHeader* message : sent)
            FreeMessage(message);
    }

    uint32_t Send(OvmHeader* message) override
    {
        sent.push_back(message);
        return sendAnswer;
    }
    void Receive(OvmHeader* message) override { FreeMessage(message); }
    OvmHeader* AllocMessage(uint32_t size) override
    {
        return static_cast<OvmHeader*>(heap.AllocateMessage(size, this));
    }
    void FreeMessage(OvmHeader* message) override { heap.Free(message, this); }

    // A message of the heap with the header's fields and `length` data bytes 0x10, 0x11, ...
    OvmHeader* Make(uint16_t command, uint32_t length, uint32_t error = 0, uint16_t flags = 0x0004)
    {
        OvmHeader* message = AllocMessage(32 + length);
        const OvmAddr target{{{10, 0, 0, 1, 1, 1}}, 851};
        const OvmAddr source{{{5, 23, 116, 40, 1, 1}}, 0x8123};
        message->target = target;
        message->source = source;
        message->commandId = command;
        message->stateFlags = flags;
        message->dataLength = length;
        message->errorCode = error;
        message->invokeId = 0xA1B2C3D4;
        for (uint32_t i = 0; i < length; ++i)
            OvmMessageData(message)[i] = static_cast<uint8_t>(0x10 + i);
        return message;
    }

    using COvmPortR0::RefuseForFullQueue;

    HcPlatform::CRtAllocator heap{"port messages"};
    std::vector<OvmHeader*> sent;
    uint32_t sendAnswer = 1;
};

}  // namespace NrpTest
