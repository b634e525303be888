// Request texts from outside to the JSON symbol service over a declared program, parsed in place
// and by copying, and the same texts as values of the program's types: whatever the text, every
// answer that goes out is JSON, the lock is balanced, no byte outside the program's variables
// changes and nothing stays allocated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFuzzCheck.h"
#include "HcNtKernelControl.h"
#include "NrpDeclaredTable.h"
#include "NrpFuzzServer.h"
#include "NrpJson.h"

using namespace NrpTest;

namespace
{
constexpr uint8_t GUARD = 0xC3;
constexpr size_t GUARD_BYTES = 64;

class CJsonFuzzServer : public CNrpFuzzServer
{
public:
    struct Memory
    {
        uint8_t before[GUARD_BYTES];
        alignas(8) uint8_t program[sizeof(DeclaredProgram::memory)];
        uint8_t after[GUARD_BYTES];
    } memory;
    int32_t lockDepth = 0;
    uint32_t answers = 0;

    CJsonFuzzServer()
    {
        std::memset(&memory, GUARD, sizeof memory);
        std::memset(memory.program, 0, sizeof memory.program);
    }
    void Lock() override { ++lockDepth; }
    void Unlock() override { --lockDepth; }
    // The answer is checked as it goes out: its text and one zero, and JSON.
    uint32_t ReadWriteResponse(const OvmAddr*, uint32_t, uint32_t result, uint32_t length, const void* data) override;
    void* NrpGetDataAddress(uint32_t group, uint32_t offset, uint32_t* length) override
    {
        uint64_t byte = group == PROGRAM_GROUP + 1 ? offset / 8 : offset;
        uint64_t wanted = group == PROGRAM_GROUP + 1 ? 1 : *length;
        if ((group != PROGRAM_GROUP && group != PROGRAM_GROUP + 1) || byte + wanted > sizeof memory.program)
            return nullptr;
        return memory.program + byte;
    }
    bool GuardsKept() const
    {
        for (size_t i = 0; i < GUARD_BYTES; ++i)
        {
            if (memory.before[i] != GUARD || memory.after[i] != GUARD)
                return false;
        }
        return true;
    }
};

struct CFixture
{
    DeclaredProgram program;
    CJsonFuzzServer server;
    CFixture() { HcFuzzCheck(InstallDeclared(server, program)); }
};

CFixture& Fixture()
{
    static CFixture* fixture = new CFixture;
    return *fixture;
}

// A terminated text that is one JSON document.
bool IsJson(const char* text)
{
    NrpJsonReader reader(NrpJsonAllocator());
    rapidjson::BaseReaderHandler<> any;
    rapidjson::StringStream stream(text);
    return !reader.Parse<NRP_JSON_PARSE_COPY>(stream, any).IsError();
}

uint32_t CJsonFuzzServer::ReadWriteResponse(const OvmAddr*, uint32_t, uint32_t result, uint32_t length,
                                            const void* data)
{
    ++answers;
    const auto* text = static_cast<const char*>(data);
    HcFuzzCheck(result == 0 && length != 0 && text[length - 1] == 0 && std::strlen(text) == length - 1);
    HcFuzzCheck(IsJson(text));
    return 0;
}

bool Known(uint32_t result)
{
    return result == 0 || result == 0x700 || result == 0x705 || result == 0x70A || result == 0x723;
}
}  // namespace

// The kernel pool keeps freed blocks a while before it gives them back, so libFuzzer's count of
// allocations and frees never balances and its leak scan would run after every input: the
// ledger of the pool answers for leaks here instead.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> arguments(*argv, *argv + *argc);
    static char noLeakScan[] = "-detect_leaks=0";
    arguments.insert(arguments.begin() + 1, noLeakScan);
    *argc = int(arguments.size());
    arguments.push_back(nullptr);
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFixture& fixture = Fixture();
    CJsonFuzzServer& server = fixture.server;
    HcPlatform::CBlockLedger& ledger = HcPlatform::Kernel::PoolLedger();
    const size_t live = ledger.LiveCount();

    // In place, in a message of its own with the terminating zero.
    std::vector<char> message(data, data + size);
    message.push_back(0);
    const uint32_t sent = server.answers;
    const OvmAddr client{};
    const uint32_t result =
        server.JsonRequest(&client, 1, 0xF070, 0, 1u << 20, uint32_t(message.size()), message.data());
    HcFuzzCheck(Known(result));
    HcFuzzCheck(server.answers == sent + (result == 0 ? 1 : 0));
    HcFuzzCheck(server.lockDepth == 0 && server.GuardsKept());

    // By copying: the text up to its first zero.
    std::vector<char> text(data, data + size);
    text.push_back(0);
    uint32_t length = 0;
    const uint32_t copied = server.JsonRequestToBuffer(text.data(), &length, nullptr);
    HcFuzzCheck(Known(copied));
    if (copied == 0)
    {
        std::vector<char> buffer(length + 1);
        uint32_t capacity = length + 1;
        HcFuzzCheck(server.JsonRequestToBuffer(text.data(), &capacity, buffer.data()) == 0 && capacity == length);
        HcFuzzCheck(buffer[length] == 0 && IsJson(buffer.data()));
    }
    HcFuzzCheck(server.lockDepth == 0 && server.GuardsKept());

    // As the value of a structure and of an array of structures.
    struct
    {
        uint8_t before[16];
        uint8_t value[56];
        uint8_t after[16];
    } guarded;
    std::memset(&guarded, GUARD, sizeof guarded);
    const uint32_t converted = server.JsonToValue(text.data(), "ST_Data", 56, guarded.value);
    HcFuzzCheck(converted == 0 || converted == 0x700 || converted == 0x70A);
    server.JsonToValue(text.data(), "ARRAY [0..1] OF ST_Point", 32, guarded.value);
    for (size_t i = 0; i < 16; ++i)
        HcFuzzCheck(guarded.before[i] == GUARD && guarded.after[i] == GUARD);

    HcFuzzCheck(server.CurrentTable()->takenCount == 0);
    HcFuzzCheck(ledger.LiveCount() == live);
    return 0;
}
