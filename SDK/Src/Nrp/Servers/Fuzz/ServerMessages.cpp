// Arbitrary messages into the full device server's message handling: router commands, requests
// of every command (sum commands, the server's own index group, a registered handler's group,
// the watch server's), confirmations of its pending requests and of the file protocol, each in
// a block of exactly the header and the data it states. Every device-protocol request of a
// command that has an answer gets exactly one, but for a state change asked from port 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Fuzz/NrpFuzzMessage.h"
#include "HcFuzzCheck.h"
#include "HcOs.h"
#include "NrpDeviceServer.h"

namespace
{
// Answers group 0x4020 at once: reads with as many zero bytes as asked (up to 64).
class CHandler final : public INrpIndexGroupHandler
{
public:
    uint32_t AddRef() override { return 2; }
    HRESULT QueryInterface(const HcGuid&, void**) override { return E_NOINTERFACE; }
    uint32_t Release() override { return 1; }
    HRESULT HandlerReserved3() override { return E_NOTIMPL; }
    HRESULT Read(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t,
                 uint32_t length) override
    {
        static const uint8_t zeros[64] = {};
        return responder->ReadResponse(requester, invokeId, S_OK, length < 64 ? length : 64, zeros);
    }
    HRESULT ReadWrite(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t,
                      uint32_t, uint32_t writeLength, const void* data) override
    {
        return responder->ReadWriteResponse(requester, invokeId, S_OK, writeLength < 64 ? writeLength : 64, data);
    }
    HRESULT HandlerReserved6() override { return E_NOTIMPL; }
    HRESULT Write(INrpResponder* responder, const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t, uint32_t,
                  const void*) override
    {
        return responder->WriteResponse(requester, invokeId, S_OK);
    }
};

// The port holds no router: what it sends is counted and freed. The file service never
// answers here, so the state changes find no file at once instead of waiting for one.
class CFuzzServer final : public CNrpServerR0
{
public:
    CFuzzServer() : CNrpServerR0(851, "Fuzz", 2, 0)
    {
        m_ownAddr = OvmAddr{{{10, 0, 0, 1, 1, 1}}, 851};
        CreateTables(4, 4);
        RegisterHandler(0x4020, &handler);
    }
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    uint32_t AcceptSymbolVersion(const OvmHeader*) override { return 0; }
    uint32_t Send(OvmHeader* message) override
    {
        // Answers to the requester; the log sink's and the file protocol's requests go elsewhere.
        if (OvmAddrEqual(&message->target, &requester) && (message->stateFlags & OVM_FLAG_RESPONSE) != 0)
            ++answers;
        FreeMessage(message);
        return 1;
    }
    uint32_t OpenRetainFile(const char*) override { return NRPERR_NOT_FOUND; }
    uint32_t OpenBootFile(const char*, uint32_t) override { return NRPERR_NOT_FOUND; }

    CHandler handler;
    OvmAddr requester{};
    int answers = 0;
};

CNrpExactAllocator Allocator;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OvmHeader header;
    if (!NrpFuzzHeader(data, size, header))
        return 0;
    uint16_t command = header.commandId;
    bool device = (header.stateFlags & OVM_FLAG_NRP_COMMAND) != 0;
    bool request = device && (header.stateFlags & OVM_FLAG_RESPONSE) == 0;
    bool inProcess = NrpIsInProcess(&header.source);
    bool answered = request && !inProcess && command >= NRP_CMD_READ_DEVICE_INFO && command <= NRP_CMD_READ_WRITE &&
                    command != NRP_CMD_DEVICE_NOTIFICATION;
    // A SAVECFG or LOADCFG whose requester has port 0 is carried out unanswered.
    if (answered && command == NRP_CMD_WRITE_CONTROL && header.source.port == 0 && header.dataLength >= 8)
    {
        uint16_t state;
        uint32_t length;
        std::memcpy(&state, data + sizeof header, sizeof state);
        std::memcpy(&length, data + sizeof header + 4, sizeof length);
        if ((state == 7 || state == 8) && uint64_t{8} + length <= header.dataLength)
            answered = false;
    }

    RuntimeAllocator = &Allocator;
    {
        CFuzzServer server;
        server.requester = header.source;
        OvmHeader* message = NrpFuzzMessage(header, data);
        server.DispatchMessage(message);
        if (device)
            HcFuzzCheck(server.answers == (answered ? 1 : 0));
        server.FreeTables();
    }
    RuntimeAllocator = nullptr;
    return 0;
}
