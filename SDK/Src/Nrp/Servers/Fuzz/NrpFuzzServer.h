// A watch server for the fuzz targets: sends nothing, logs nothing, has no memory behind its
// index groups.
#pragma once

#include "NrpWatchServer.h"

class CNrpFuzzServer : public CNrpWatchServerR0
{
public:
    ~CNrpFuzzServer() { ClearSymbols(); }
    uint32_t SendRequest(const OvmAddr*, uint32_t, uint16_t, uint32_t, const void*) override { return 0; }
    uint32_t SendRequestFrom(const OvmAddr*, const OvmAddr*, uint32_t, uint16_t, uint32_t, const void*) override
    {
        return 0;
    }
    uint32_t SendResponse(const OvmAddr*, uint32_t, uint16_t, uint32_t, const void*) override { return 0; }
    uint64_t NrpGetCurrentTime() override { return 0; }
    uint32_t NrpSendMessage(OvmHeader* message) override
    {
        FreeBody(message);
        return 0;
    }
    OvmAddr* NrpGetOwnAddr(OvmAddr* address) override
    {
        *address = OvmAddr{};
        return address;
    }
};
