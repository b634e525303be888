// A watch server for the fuzz targets: sends nothing, logs nothing, has no memory behind its
// index groups; and a runtime allocator with a limit, as a runtime has one, so that a table
// asking for gigabytes is refused for memory instead of taking them.
#pragma once

#include <cstdlib>

#include "HcOs.h"
#include "NrpWatchServer.h"

class CNrpFuzzAllocator : public IHcAllocator
{
public:
    static constexpr uint64_t LIMIT = uint64_t{4} << 20;
    void* Allocate(uint64_t size, const char*, uint32_t) override { return size <= LIMIT ? std::malloc(size) : nullptr; }
    void* AllocateMessage(int64_t, void*) override { return nullptr; }
    void Free(void* block, void*) override { std::free(block); }
    void Reserved3() override {}
    uint64_t MaxSize(uint8_t) override { return LIMIT; }

    // Binds the allocator for the whole run.
    static void Bind()
    {
        static CNrpFuzzAllocator allocator;
        RuntimeAllocator = &allocator;
    }
};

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
