// Values behind handles: reads and writes of every base type, members, array ranges and
// dereferences, bits, getters and setters, interface casts, copies along a layout, read-only
// symbols, the handle checks, the by-group operations and the response blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "NrpTestServer.h"

using namespace NrpTest;

namespace
{
constexpr uint32_t PLC = 0x4040;
constexpr uint32_t BYTES = 0x4020;  // byte memory whose members have bit addresses in 0x4021
constexpr uint32_t BITS = 0x4021;
constexpr uint32_t FAR = 0x4030;    // no memory here: values go through NrpReadValue and NrpWriteValue
constexpr uint32_t OBJECTS = 0x100000;
const OvmAddr Client{{{10, 9, 8, 7, 1, 1}}, 30000};

struct Text21
{
    char c[21];
};

// A function block as the program keeps it: its function table first.
struct Fb
{
    void* const* functions;
    int32_t v;
    int32_t x;
    char name[24];
    uint8_t rest[24];
};
static_assert(sizeof(Fb) == 64, "a function block fills its variable");

struct Calls
{
    int inc = 0, getX = 0, setX = 0, getName = 0, setName = 0, getU = 0, go = 0, query = 0;
    int32_t lockDepthAtCall = -1;
    char setNameSaw[21] = {};
} calls;
CNrpTestServer* current = nullptr;

void NoteLock()
{
    if (current != nullptr)
        calls.lockDepthAtCall = current->lockDepth;
}

Fb queryTarget{};

extern "C"
{
__attribute__((ms_abi)) void ValInc(Fb* self, int32_t a)
{
    ++calls.inc;
    NoteLock();
    self->v += a;
}
__attribute__((ms_abi)) int32_t ValGetX(Fb* self)
{
    ++calls.getX;
    NoteLock();
    return self->x;
}
__attribute__((ms_abi)) void ValSetX(Fb* self, int32_t v)
{
    ++calls.setX;
    self->x = v;
}
__attribute__((ms_abi)) Text21 ValGetName(Fb*)
{
    ++calls.getName;
    Text21 t{};
    std::strcpy(t.c, "abcdefghijklmnopqrs");
    return t;
}
__attribute__((ms_abi)) void ValSetName(Fb* self, const char* text)
{
    ++calls.setName;
    std::memcpy(calls.setNameSaw, text, sizeof calls.setNameSaw);
    std::memcpy(self->name, text, 21);
}
__attribute__((ms_abi)) int32_t ValGetU(Fb*)
{
    ++calls.getU;
    NoteLock();
    return 77;
}
__attribute__((ms_abi)) void ValGo(Fb*) { ++calls.go; }
// Answers the interface asked for by its marker through the block {u32 marker, u64 interface}.
__attribute__((ms_abi)) uint8_t ValQuery(Fb*, uint8_t* block)
{
    ++calls.query;
    uint32_t marker = 0;
    std::memcpy(&marker, block, 4);
    if (marker != 7)
        return 0;
    uint64_t itf = reinterpret_cast<uintptr_t>(&queryTarget);
    std::memcpy(block + 4, &itf, 8);
    return 1;
}
}

void* const FbFunctions[9] = {
    reinterpret_cast<void*>(&ValGo),      reinterpret_cast<void*>(&ValGo),      reinterpret_cast<void*>(&ValGo),
    reinterpret_cast<void*>(&ValInc),     reinterpret_cast<void*>(&ValGetX),    reinterpret_cast<void*>(&ValSetX),
    reinterpret_cast<void*>(&ValGetName), reinterpret_cast<void*>(&ValSetName), reinterpret_cast<void*>(&ValGetU),
};
void* const QueryFunctions[5] = {nullptr, nullptr, nullptr, reinterpret_cast<void*>(&ValGo),
                                 reinterpret_cast<void*>(&ValQuery)};

// An object that answers one interface by QueryInterface; the interface's Release counts and
// its method slot 3 is called as the program's methods are.
int releases = 0;
struct CGuidItf : IHcUnknown
{
    uint32_t AddRef() override { return 1; }
    HRESULT QueryInterface(const HcGuid&, void**) override { return E_NOINTERFACE; }
    uint32_t Release() override { return uint32_t(++releases); }
    virtual __attribute__((ms_abi)) void Go() { ++calls.go; }
};
CGuidItf guidItf;

struct CUnknownFake : IHcUnknown
{
    HcGuid asked{};
    int queries = 0;
    uint32_t AddRef() override { return 1; }
    HRESULT QueryInterface(const HcGuid& iid, void** object) override
    {
        ++queries;
        asked = iid;
        *object = &guidItf;
        return S_OK;
    }
    uint32_t Release() override { return 1; }
};

struct BaseType
{
    const char* type;
    uint32_t size;
    uint32_t id;
};
const BaseType BaseTypes[] = {
    {"BOOL", 1, 33},  {"BYTE", 1, 17},  {"SINT", 1, 16},   {"USINT", 1, 17},       {"WORD", 2, 18},
    {"INT", 2, 2},    {"UINT", 2, 18},  {"DWORD", 4, 19},  {"DINT", 4, 3},         {"UDINT", 4, 19},
    {"REAL", 4, 4},   {"LWORD", 8, 21}, {"LINT", 8, 20},   {"ULINT", 8, 21},       {"LREAL", 8, 5},
    {"TIME", 4, 65},  {"LTIME", 8, 65}, {"STRING(2)", 3, 30}, {"STRING(10)", 11, 30}, {"WSTRING(5)", 12, 31},
};
constexpr uint32_t BASE_STRIDE = 16;

// Group 0x4040, 1024 bytes:
//   B.<type> at 16 * i, one per base type     MAIN.st : ST_Outer at 400   MAIN.arr : ARRAY [0..9] OF INT at 432
//   MAIN.ptr : POINTER TO ST_Inner at 456     MAIN.ro : DINT at 464 (read-only)
//   MAIN.rost : ST_Outer at 472 (read-only)   MAIN.lay : ST_Layout at 504    MAIN.pairs : ARRAY [0..2] OF ST_Pair at 520
//   MAIN.alias : T_Layout at 536              MAIN.fb : FB_Val at 576        MAIN.rofb : FB_Val at 640 (read-only)
//   MAIN.qobj, MAIN.uobj : object pointers at 704, 712
// Group 0x4020: MAIN.bits : ST_Bits at 10; MAIN.flag : a bit symbol in 0x4021 (byte 20, bit 5).
// Group 0x4030: MAIN.far : ST_Outer at 0 (no memory). Group 0x100000: MAIN.obj : ST_Outer at 0x10.
TableImage ValueTable()
{
    std::vector<SymbolSpec> symbols;
    for (uint32_t i = 0; i < std::size(BaseTypes); ++i)
    {
        SymbolSpec s = Symbol(std::string("B.") + BaseTypes[i].type, BaseTypes[i].type, BASE_STRIDE * i,
                              BaseTypes[i].size);
        s.dataType = BaseTypes[i].id;
        symbols.push_back(s);
    }
    TypeSpec inner = Struct("ST_Inner", 16, {Member("x", "DINT", 0, 4, 3), Member("y", "LREAL", 8, 8, 5)});
    TypeSpec outer = Struct("ST_Outer", 32, {Member("a", "INT", 0, 2, 2), Member("inner", "ST_Inner", 8, 16),
                                             Member("arr", "ARRAY [1..3] OF INT", 24, 6)});
    TypeSpec bits = Struct("ST_Bits", 4, {Member("b", "BOOL", 3, 1, 33, 0x20)});
    TypeSpec noRestore = Struct("ST_Skip", 4, {Member("k", "DINT", 0, 4, 3)});
    noRestore.flags = NRP_TYPEF_NORESTORE;
    TypeSpec layout = Struct("ST_Layout", 16,
                             {Member("a", "DINT", 0, 4, 3), Member("P", "DINT", 4, 4, 3, NRP_TYPEF_PROPERTY),
                              Member("s", "DINT", 4, 4, 3, NRP_TYPEF_STATIC), Member("b", "BOOL", 66, 1, 33, 0x20),
                              Member("n", "ST_Skip", 12, 4)});
    TypeSpec pair = Struct("ST_Pair", 4, {Member("x", "INT", 0, 2, 2), Member("P", "INT", 2, 2, 2, NRP_TYPEF_PROPERTY)});
    TypeSpec fb = Struct("FB_Val", 64,
                         {Member("v", "DINT", 8, 4, 3), Member("X", "DINT", 0, 4, 3, 0x40),
                          Member("Name", "STRING(20)", 0, 21, 30, 0x40), Member("U", "DINT", 0, 4, 3, 0x40),
                          Member("G", "DINT", 0, 4, 3, 0x40)});
    MethodSpec getName = Method("__getName", 6, 21, "STRING(20)");
    getName.returnTypeId = 30;
    fb.methods = {Method("Inc", 3, 0, "", {Param("a", "DINT", 4, 0x1, 3)}),
                  Method("__getX", 4, 4, "DINT"),
                  Method("__setX", 5, 0, "", {Param("v", "DINT", 4, 0x1, 3)}),
                  getName,
                  Method("__setName", 7, 0, "", {Param("t", "STRING(20)", 21, 0x1 | 0x4, 30)}),
                  Method("__getU", 8, 4, "DINT", {}, NRP_METHODF_UNLOCKED),
                  Method("__getG", 4, 4, "DINT")};
    TypeSpec query = Struct("I_Query", 8, {});
    query.word8 = 0x00070000;
    query.methods = {Method("Go", 3), Method("Query", 4, 1, "BOOL", {Param("q", "T_Query", 12, 0x1 | 0x4)})};
    TypeSpec guid = Struct("I_Guid", 8, {});
    guid.guid = Guid16{0xAB, 0xCD};
    guid.methods = {Method("Go", 3)};

    symbols.push_back(Symbol("MAIN.st", "ST_Outer", 400, 32));
    symbols.push_back(Symbol("MAIN.arr", "ARRAY [0..9] OF INT", 432, 20));
    symbols.push_back(Symbol("MAIN.ptr", "POINTER TO ST_Inner", 456, 8));
    symbols.push_back(Symbol("MAIN.ro", "DINT", 464, 4, PLC, NRP_SYMF_READONLY));
    symbols.push_back(Symbol("MAIN.rost", "ST_Outer", 472, 32, PLC, NRP_SYMF_READONLY));
    symbols.push_back(Symbol("MAIN.lay", "ST_Layout", 504, 16));
    symbols.push_back(Symbol("MAIN.pairs", "ARRAY [0..2] OF ST_Pair", 520, 12));
    symbols.push_back(Symbol("MAIN.alias", "T_Layout", 536, 16));
    symbols.push_back(Symbol("MAIN.fb", "FB_Val", 576, 64));
    symbols.push_back(Symbol("MAIN.rofb", "FB_Val", 640, 64, PLC, NRP_SYMF_READONLY));
    symbols.push_back(Symbol("MAIN.qobj", "FB_Val", 704, 8, PLC, NRP_SYMF_OBJECTPTR));
    symbols.push_back(Symbol("MAIN.uobj", "FB_Val", 712, 8, PLC, NRP_SYMF_OBJECTPTR));
    symbols.push_back(Symbol("MAIN.bits", "ST_Bits", 10, 4, BYTES));
    symbols.push_back(Symbol("MAIN.flag", "BOOL", 20 * 8 + 5, 1, BITS, NRP_SYMF_BITVALUE));
    symbols.push_back(Symbol("MAIN.far", "ST_Outer", 0, 32, FAR));
    symbols.push_back(Symbol("MAIN.obj", "ST_Outer", 0x10, 32, OBJECTS));
    return WriteTable(symbols, {inner, outer, bits, noRestore, layout, pair, fb, query, guid,
                                Array("ARRAY [1..3] OF INT", "INT", 6, {{1, 3}}),
                                Array("ARRAY [0..9] OF INT", "INT", 20, {{0, 10}}),
                                Array("ARRAY [0..2] OF ST_Pair", "ST_Pair", 12, {{0, 3}}),
                                Alias("POINTER TO ST_Inner", "ST_Inner", 8, 0), Alias("T_Layout", "ST_Layout", 16),
                                Alias("DINT", "", 4, 3), Alias("T_Query", "", 12)});
}

// Bit addresses of 0x4021 name bytes of 0x4020's memory; 0x4030 answers by group and offset.
class CValueServer : public CNrpTestServer
{
public:
    struct FarAccess
    {
        uint32_t group, offset, length;
    };
    std::vector<FarAccess> farReads, farWrites;

    void* NrpGetDataAddress(uint32_t group, uint32_t offset, uint32_t* length) override
    {
        if (group == BITS)
            return CNrpTestServer::NrpGetDataAddress(BYTES, offset / 8, length);
        return CNrpTestServer::NrpGetDataAddress(group, offset, length);
    }
    uint32_t NrpReadValue(uint32_t group, uint32_t offset, uint32_t* length, void* buffer) override
    {
        if (group != FAR)
            return CNrpTestServer::NrpReadValue(group, offset, length, buffer);
        farReads.push_back({group, offset, *length});
        std::memset(buffer, 0x5A, *length);
        return 0;
    }
    uint32_t NrpWriteValue(uint32_t group, uint32_t offset, uint32_t length, const void* data) override
    {
        if (group != FAR)
            return CNrpTestServer::NrpWriteValue(group, offset, length, data);
        farWrites.push_back({group, offset, length});
        return 0;
    }
};

struct Answer
{
    uint32_t result;
    std::vector<uint8_t> data;
};

class ValueAccess : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Install(ValueTable()));
        server.AddArea(PLC, memory, sizeof memory);
        server.AddArea(BYTES, bytes, sizeof bytes);
        for (Fb* f : {Fb576(), Fb640()})
        {
            f->functions = FbFunctions;
            f->v = 5;
            f->x = 12;
            server.RegisterObject(f, 9);
        }
        queryFb.functions = QueryFunctions;
        server.RegisterObject(&queryFb, 5);
        queryTarget.functions = QueryFunctions;
        server.RegisterObject(&queryTarget, 4);
        server.RegisterObject(&guidItf, 4);
        Put<void*>(704, &queryFb);
        Put<void*>(712, &unknown);
        Put<void*>(456, pointee);
        calls = Calls{};
        releases = 0;
        current = &server;
        server.ClearRecords();
        server.lockCalls = server.unlockCalls = 0;
    }
    void TearDown() override { current = nullptr; }

    template <typename T>
    void Put(uint32_t at, T v)
    {
        std::memcpy(memory + at, &v, sizeof v);
    }
    Fb* Fb576() { return reinterpret_cast<Fb*>(memory + 576); }
    Fb* Fb640() { return reinterpret_cast<Fb*>(memory + 640); }

    uint32_t Handle(const std::string& path)
    {
        uint32_t code = 0;
        uint32_t h = server.HandleOf(path, &code);
        EXPECT_NE(h, 0u) << path << " " << std::hex << code;
        return h;
    }
    Answer Read(uint32_t handle, uint32_t length)
    {
        server.sends.clear();
        server.NrpReadByHandle(NRP_RESPONSE_READ, &Client, 42, handle, length);
        EXPECT_EQ(server.sends.size(), 1u);
        if (server.sends.empty())
            return Answer{0xFFFFFFFF, {}};
        const SentMessage& m = server.sends.back();
        EXPECT_EQ(m.command, NRP_CMD_READ);
        EXPECT_EQ(m.invokeId, 42u);
        Answer a{m.U32(0), std::vector<uint8_t>(m.body.begin() + 8, m.body.end())};
        EXPECT_EQ(m.U32(4), a.data.size());
        if (a.result != 0)
        {
            EXPECT_TRUE(a.data.empty());
        }
        return a;
    }
    uint32_t Write(uint32_t handle, const std::vector<uint8_t>& data, uint32_t group = 0xF005)
    {
        return server.NrpWriteByHandle(group, handle, uint32_t(data.size()), data.data());
    }
    std::vector<uint8_t> At(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }
    static std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = uint8_t(seed + 17 * i);
        return v;
    }
    uint32_t Locks() const { return server.lockCalls; }

    alignas(16) uint8_t memory[1024] = {};
    alignas(16) uint8_t bytes[64] = {};
    alignas(16) uint8_t pointee[16] = {};
    Fb queryFb{};
    CUnknownFake unknown;
    CValueServer server;
};

TEST_F(ValueAccess, EveryBaseTypeReadsAndWritesByItsStaticHandle)
{
    for (uint32_t i = 0; i < std::size(BaseTypes); ++i)
    {
        const BaseType& t = BaseTypes[i];
        SCOPED_TRACE(t.type);
        uint8_t* at = memory + BASE_STRIDE * i;
        const uint32_t h = Handle(std::string("B.") + t.type);
        ASSERT_FALSE(NrpIsDynamicHandle(h));
        // Values of 1, 2 and 4 bytes move in one access; others under the server lock.
        const uint32_t locking = (t.size == 1 || t.size == 2 || t.size == 4) ? 0 : 1;
        const std::vector<uint8_t> value = Pattern(t.size, uint8_t(i + 1));
        uint32_t before = Locks();
        EXPECT_EQ(Write(h, value), 0u);
        EXPECT_EQ(At(at, t.size), value);
        EXPECT_EQ(Locks() - before, locking);
        // More than the symbol holds is refused and changes nothing.
        EXPECT_EQ(Write(h, Pattern(t.size + 1, 0x40)), uint32_t(NRPERR_SIZE));
        EXPECT_EQ(At(at, t.size), value);
        // A read answers the symbol's size at most, or the length asked for.
        before = Locks();
        Answer a = Read(h, t.size + 4);
        EXPECT_EQ(a.result, 0u);
        EXPECT_EQ(a.data, value);
        EXPECT_EQ(Locks() - before, locking);
        Answer first = Read(h, 1);
        EXPECT_EQ(first.data, std::vector<uint8_t>(1, value[0]));
        // Fewer bytes write only those.
        if (t.size > 1)
        {
            EXPECT_EQ(Write(h, {0xEE}), 0u);
            EXPECT_EQ(at[0], 0xEE);
            EXPECT_EQ(At(at + 1, t.size - 1), std::vector<uint8_t>(value.begin() + 1, value.end()));
        }
        // The same through the by-group operations.
        uint8_t buffer[16] = {};
        uint32_t length = sizeof buffer;
        EXPECT_EQ(server.NrpWriteValue(0xF005, h, t.size, value.data()), 0u);
        EXPECT_EQ(server.NrpReadValue(0xF005, h, &length, buffer), 0u);
        EXPECT_EQ(length, t.size);
        EXPECT_EQ(At(buffer, t.size), value);
    }
}

TEST_F(ValueAccess, MembersArrayRangesAndDereferencesByTheirDynamicHandles)
{
    struct
    {
        const char* path;
        uint32_t size;
        uint8_t* at;
    } cases[] = {
        {"MAIN.st.a", 2, memory + 400},          {"MAIN.st.inner", 16, memory + 408},
        {"MAIN.st.inner.y", 8, memory + 416},    {"MAIN.st.arr[2]", 2, memory + 426},
        {"MAIN.st.arr[1-3]", 6, memory + 424},   {"MAIN.arr[2-4]", 6, memory + 436},
        {"MAIN.arr[9]", 2, memory + 450},        {"MAIN.ptr^", 16, pointee},
        {"MAIN.ptr^.y", 8, pointee + 8},         {"MAIN.ptr^.x", 4, pointee},
    };
    uint8_t seed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const uint32_t h = Handle(c.path);
        ASSERT_TRUE(NrpIsDynamicHandle(h));
        const std::vector<uint8_t> value = Pattern(c.size, seed++);
        EXPECT_EQ(Write(h, value), 0u);
        EXPECT_EQ(At(c.at, c.size), value);
        EXPECT_EQ(Write(h, Pattern(c.size + 1, 0)), uint32_t(NRPERR_SIZE));
        EXPECT_EQ(At(c.at, c.size), value);
        Answer a = Read(h, 64);
        EXPECT_EQ(a.result, 0u);
        EXPECT_EQ(a.data, value);
        EXPECT_EQ(Read(h, 1).data, std::vector<uint8_t>(1, value[0]));
        uint8_t buffer[32] = {};
        uint32_t length = sizeof buffer;
        EXPECT_EQ(server.NrpReadValue(0xF005, h, &length, buffer), 0u);
        EXPECT_EQ(At(buffer, length), value);
        EXPECT_EQ(server.NrpReleaseHandle(h, nullptr), 0u);
    }
    // A null pointer cannot be followed.
    Put<void*>(456, nullptr);
    const uint32_t h = Handle("MAIN.ptr^.y");
    EXPECT_EQ(Read(h, 8).result, uint32_t(NRPERR_NOT_PERMITTED));
    EXPECT_EQ(Write(h, Pattern(8, 0)), uint32_t(NRPERR_NOT_PERMITTED));
}

TEST_F(ValueAccess, BitsReadAsOneByteAndWriteOneBit)
{
    // A static bit symbol: byte 20 of 0x4020, bit 5.
    const uint32_t flag = Handle("MAIN.flag");
    bytes[20] = 0x20;
    EXPECT_EQ(Read(flag, 4).data, std::vector<uint8_t>{1});
    EXPECT_EQ(Read(flag, 0).result, uint32_t(NRPERR_SIZE));
    EXPECT_EQ(Write(flag, {0, 0}), uint32_t(NRPERR_SIZE));
    bytes[20] = 0xFF;
    EXPECT_EQ(Write(flag, {2}), 0u);  // by handle: bit 0 of the data byte
    EXPECT_EQ(bytes[20], 0xDF);
    EXPECT_EQ(server.NrpWriteValue(0xF005, flag, 1, "\x02"), 0u);  // by group: any non-zero byte sets
    EXPECT_EQ(bytes[20], 0xFF);
    uint8_t bit = 9;
    uint32_t length = 4;
    EXPECT_EQ(server.NrpReadValue(0xF005, flag, &length, &bit), 0u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(bit, 1u);
    length = 0;
    EXPECT_EQ(server.NrpReadValue(0xF005, flag, &length, &bit), uint32_t(NRPERR_SIZE));
    // A bit member: byte 10 of 0x4020, bit 3; its neighbours stay.
    const uint32_t member = Handle("MAIN.bits.b");
    bytes[10] = 0xF7;
    EXPECT_EQ(Read(member, 1).data, std::vector<uint8_t>{0});
    EXPECT_EQ(Write(member, {3}), 0u);
    EXPECT_EQ(bytes[10], 0xFF);
    EXPECT_EQ(Read(member, 1).data, std::vector<uint8_t>{1});
    EXPECT_EQ(server.NrpWriteValue(0xF005, member, 1, "\x02"), 0u);
    EXPECT_EQ(bytes[10], 0xF7);
    length = 1;
    EXPECT_EQ(server.NrpReadValue(0xF005, member, &length, &bit), 0u);
    EXPECT_EQ(bit, 0u);
    EXPECT_EQ(Read(member, 0).result, uint32_t(NRPERR_SIZE));
}

TEST_F(ValueAccess, StaticBitWritesHoldInterruptsOff)
{
    // Interrupt-level code shares a static bit symbol's byte: both write paths keep it out of
    // the read-modify-write, and a refused length takes no guard.
    const uint32_t flag = Handle("MAIN.flag");
    bytes[20] = 0;
    uint64_t disables = HcPlatform::Kernel::InterruptDisableCount();
    EXPECT_EQ(Write(flag, {1}), 0u);
    EXPECT_EQ(HcPlatform::Kernel::InterruptDisableCount(), disables + 1) << "by handle";
    EXPECT_EQ(server.NrpWriteValue(0xF005, flag, 1, "\x00"), 0u);
    EXPECT_EQ(HcPlatform::Kernel::InterruptDisableCount(), disables + 2) << "by group";
    EXPECT_EQ(Write(flag, {1, 1}), uint32_t(NRPERR_SIZE));
    EXPECT_EQ(HcPlatform::Kernel::InterruptDisableCount(), disables + 2);
    EXPECT_EQ(bytes[20], 0);
    EXPECT_TRUE(HcPlatform::Kernel::InterruptsEnabled());
}

TEST_F(ValueAccess, TheHandleChecksAnswerInTheirOrder)
{
    const uint32_t x = Handle("B.DINT");
    const uint32_t member = Handle("MAIN.st.a");
    const uint32_t version = uint32_t{server.SymbolVersion()} << 24;
    NrpHandleEntry* entry = server.Entry(member);
    struct
    {
        const char* what;
        uint32_t handle;
        uint32_t code;
    } cases[] = {
        {"another version", x + (1u << 24), NRPERR_SYMBOL_VERSION_INVALID},
        {"static index beyond", version + 0x1000, NRPERR_INVALID_OFFSET},
        {"free dynamic entry", version | NRP_HANDLE_DYNAMIC | 700, NRPERR_SYMBOL_NOT_FOUND},
        {"dynamic beyond the pools", version | NRP_HANDLE_DYNAMIC | 0x7FFFFF, NRPERR_SYMBOL_NOT_FOUND},
    };
    uint8_t buffer[8] = {};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Read(c.handle, 4).result, c.code);
        EXPECT_EQ(Write(c.handle, {1, 2}), c.code);
        uint32_t length = 4;
        EXPECT_EQ(server.NrpReadValue(0xF005, c.handle, &length, buffer), c.code);
        EXPECT_EQ(server.NrpWriteValue(0xF005, c.handle, 2, buffer), c.code);
    }
    // A symbol record that is gone, and a dynamic handle whose symbol an online change removed.
    NrpSymbolIndexEntry** slot = &server.CurrentTable()->staticHandles[x & NRP_HANDLE_STATIC_MASK];
    NrpSymbolIndexEntry* kept = *slot;
    *slot = nullptr;
    EXPECT_EQ(Read(x, 4).result, uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    EXPECT_EQ(Write(x, {1}), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    *slot = kept;
    NrpSymbolIndexEntry* symbol = entry->symbol;
    entry->symbol = nullptr;
    EXPECT_EQ(Read(member, 4).result, uint32_t(NRPERR_SYMBOL_NOT_ACTIVE));
    EXPECT_EQ(Write(member, {1}), uint32_t(NRPERR_SYMBOL_NOT_ACTIVE));
    uint32_t length = 4;
    EXPECT_EQ(server.NrpReadValue(0xF005, member, &length, buffer), uint32_t(NRPERR_SYMBOL_NOT_ACTIVE));
    entry->symbol = symbol;
    // Without a table nothing is loaded.
    CValueServer empty;
    EXPECT_EQ(empty.NrpWriteByHandle(0xF005, x, 1, buffer), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
    EXPECT_EQ(empty.NrpReadValue(0xF005, x, &length, buffer), uint32_t(NRPERR_SYMBOL_NOT_FOUND));
}

TEST_F(ValueAccess, ReadOnlySymbolsRefuseEveryWrite)
{
    const uint32_t ro = Handle("MAIN.ro");
    const uint32_t member = Handle("MAIN.rost.inner.x");
    const uint32_t setter = Handle("MAIN.rofb.X");
    const uint32_t method = Handle("MAIN.rofb#Inc");
    Put<int32_t>(464, 99);
    const int32_t one = 1;
    for (uint32_t group : {0xF005u, 0xF018u})
    {
        for (uint32_t h : {ro, member, setter, method})
        {
            EXPECT_EQ(server.NrpWriteByHandle(group, h, 4, &one), uint32_t(NRPERR_ACCESS_DENIED));
            EXPECT_EQ(server.NrpWriteValue(group, h, 4, &one), uint32_t(NRPERR_ACCESS_DENIED));
        }
    }
    EXPECT_EQ(calls.setX + calls.inc, 0);
    EXPECT_EQ(Fb640()->x, 12);
    EXPECT_EQ(Fb640()->v, 5);
    int32_t value = 0;
    std::memcpy(&value, memory + 464, 4);
    EXPECT_EQ(value, 99);
    // Reads and getters stay; a method is not called through a read either.
    EXPECT_EQ(Read(ro, 4).data, (std::vector<uint8_t>{99, 0, 0, 0}));
    EXPECT_EQ(Read(setter, 4).data, (std::vector<uint8_t>{12, 0, 0, 0}));
    EXPECT_EQ(Read(method, 4).result, uint32_t(NRPERR_ACCESS_DENIED));
    EXPECT_EQ(calls.inc, 0);
}

TEST_F(ValueAccess, PropertiesCallTheirGetterAndSetter)
{
    const uint32_t x = Handle("MAIN.fb.X");
    Answer a = Read(x, 4);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, (std::vector<uint8_t>{12, 0, 0, 0}));
    EXPECT_EQ(calls.lockDepthAtCall, 1);  // under the server lock
    const int32_t v = -3;
    EXPECT_EQ(server.NrpWriteByHandle(0xF005, x, 4, &v), 0u);
    EXPECT_EQ(Fb576()->x, -3);
    const int32_t one = 1;
    EXPECT_EQ(server.NrpWriteValue(0xF005, x, 4, &one), 0u);
    EXPECT_EQ(Fb576()->x, 1);
    int32_t got = 0;
    uint32_t length = 4;
    EXPECT_EQ(server.NrpReadValue(0xF005, x, &length, &got), 0u);
    EXPECT_EQ(got, 1);
    // A getter that runs without the lock is called after the lock is let go.
    calls.lockDepthAtCall = -1;
    EXPECT_EQ(Read(Handle("MAIN.fb.U"), 4).data, (std::vector<uint8_t>{77, 0, 0, 0}));
    EXPECT_EQ(calls.lockDepthAtCall, 0);
    // Without a setter, and a method handle where a value is read.
    EXPECT_EQ(server.NrpWriteByHandle(0xF005, Handle("MAIN.fb.G"), 4, &v), uint32_t(NRPERR_SERVICE_NOT_SUPPORTED));
    EXPECT_EQ(server.NrpWriteValue(0xF005, Handle("MAIN.fb.G"), 4, &v), uint32_t(NRPERR_NOT_PERMITTED));
    const uint32_t inc = Handle("MAIN.fb#Inc");
    EXPECT_EQ(server.NrpReadValue(0xF005, inc, &length, &got), uint32_t(NRPERR_NOT_PERMITTED));
    EXPECT_EQ(server.NrpWriteValue(0xF005, inc, 4, &v), uint32_t(NRPERR_NOT_PERMITTED));
    // A method handle written: the data are the method's input.
    EXPECT_EQ(server.NrpWriteByHandle(0xF005, inc, 4, &v), 0u);
    EXPECT_EQ(Fb576()->v, 2);
    EXPECT_EQ(server.NrpWriteByHandle(0xF005, inc, 2, &v), uint32_t(NRPERR_SIZE));  // input must be exact
    EXPECT_EQ(calls.inc, 1);
    EXPECT_EQ(server.lockDepth, 0);
}

TEST_F(ValueAccess, TextPropertiesAnswerAndTakeTheLengthGiven)
{
    const uint32_t name = Handle("MAIN.fb.Name");
    // Longer than asked: the getter fills the whole text, the answer is its start.
    Answer a = Read(name, 5);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), "abcde");
    Answer whole = Read(name, 21);
    EXPECT_EQ(whole.result, 0u);
    ASSERT_EQ(whole.data.size(), 21u);
    EXPECT_STREQ(reinterpret_cast<const char*>(whole.data.data()), "abcdefghijklmnopqrs");
    // No room for the whole text.
    HcPlatform::Kernel::FailNthPoolAllocation(2);
    EXPECT_EQ(Read(name, 5).result, uint32_t(NRPERR_NO_MEMORY));
    HcPlatform::Kernel::FailNthPoolAllocation(0);
    // A shorter text reaches the setter zero-filled to the parameter's size.
    std::memset(calls.setNameSaw, 0x77, sizeof calls.setNameSaw);
    EXPECT_EQ(server.NrpWriteByHandle(0xF005, name, 2, "xy"), 0u);
    EXPECT_EQ(calls.setName, 1);
    char expected[21] = {'x', 'y'};
    EXPECT_EQ(std::memcmp(calls.setNameSaw, expected, sizeof expected), 0);
}

TEST_F(ValueAccess, InterfaceCastsGoThroughTheQueryMethodOrQueryInterface)
{
    // The cast type's marker: its method 1 answers the interface.
    const uint32_t go = Handle("MAIN.qobj#<<I_Query>>Go");
    EXPECT_EQ(server.NrpWriteByHandle(0xF005, go, 0, nullptr), 0u);
    EXPECT_EQ(calls.query, 1);
    EXPECT_EQ(calls.go, 1);
    // Without a marker the object is asked for the type's GUID, and the interface released after.
    NrpHandleEntry* entry = server.Entry(Handle("MAIN.uobj#Inc"));
    ASSERT_NE(entry, nullptr);
    entry->interfaceType = server.NrpFindDataType("I_Guid", nullptr);
    const int32_t one = 1;
    EXPECT_EQ(server.NrpWriteByHandle(0xF005, entry->handle, 4, &one), 0u);
    EXPECT_EQ(unknown.queries, 1);
    EXPECT_EQ(unknown.asked.Data1, 0xCDABu);
    EXPECT_EQ(calls.go, 2);
    EXPECT_EQ(releases, 1);
    // A query that does not answer: no object, no call.
    auto* query = const_cast<NrpDataTypeEntry*>(server.NrpFindDataType("I_Query", nullptr));
    NrpPutU32(query, 8, 0x00080000);
    EXPECT_EQ(server.NrpWriteByHandle(0xF005, go, 0, nullptr), uint32_t(NRPERR_NOT_PERMITTED));
    EXPECT_EQ(calls.go, 2);
}

TEST_F(ValueAccess, LayoutCopiesSkipPropertiesStaticsAndUnrestoredTypes)
{
    std::memset(memory + 504, 0xAA, 48);
    std::vector<uint8_t> data(16, 0x11);
    data[8] = 0x04;  // bit 66: bit 2 of byte 8
    const uint32_t lay = Handle("MAIN.lay");
    EXPECT_EQ(Write(lay, data, 0xF018), 0u);
    std::vector<uint8_t> expected(16, 0xAA);
    std::memset(expected.data(), 0x11, 4);  // a
    expected[8] = 0xAE;                      // only bit 2 of byte 8 taken
    EXPECT_EQ(At(memory + 504, 16), expected);
    // By the plain group the whole value is copied.
    EXPECT_EQ(Write(lay, data), 0u);
    EXPECT_EQ(At(memory + 504, 16), data);
    // Short data change only the bytes they hold.
    std::memset(memory + 504, 0xAA, 16);
    EXPECT_EQ(Write(lay, {1, 2}, 0xF018), 0u);
    expected.assign(16, 0xAA);
    expected[0] = 1;
    expected[1] = 2;
    EXPECT_EQ(At(memory + 504, 16), expected);
    // Each array element along its type; an alias along the type it names; a dynamic handle too.
    EXPECT_EQ(Write(Handle("MAIN.pairs"), std::vector<uint8_t>(12, 0x22), 0xF018), 0u);
    EXPECT_EQ(At(memory + 520, 12), (std::vector<uint8_t>{0x22, 0x22, 0xAA, 0xAA, 0x22, 0x22, 0xAA, 0xAA, 0x22,
                                                          0x22, 0xAA, 0xAA}));
    EXPECT_EQ(Write(Handle("MAIN.alias"), std::vector<uint8_t>(16, 0x33), 0xF018), 0u);
    EXPECT_EQ(At(memory + 536, 8), (std::vector<uint8_t>{0x33, 0x33, 0x33, 0x33, 0xAA, 0xAA, 0xAA, 0xAA}));
    std::memset(memory + 400, 0xAA, 32);
    const uint32_t st = Handle("MAIN.st.inner");
    EXPECT_EQ(Write(st, std::vector<uint8_t>(16, 0x44), 0xF018), 0u);
    EXPECT_EQ(At(memory + 408, 16), (std::vector<uint8_t>{0x44, 0x44, 0x44, 0x44, 0xAA, 0xAA, 0xAA, 0xAA, 0x44,
                                                          0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}));
    EXPECT_EQ(Write(st, std::vector<uint8_t>(17, 0x44), 0xF018), uint32_t(NRPERR_SIZE));
    // Layout copies run under the lock; an absent type is refused by its result code.
    EXPECT_GE(server.lockCalls, 5u);
    uint8_t target[4] = {};
    EXPECT_EQ(server.NrpCopyByLayout(nullptr, target, data.data(), 4), 0x9811070Cu);
}

TEST_F(ValueAccess, ValuesWithoutMemoryGoThroughTheGroupOperations)
{
    // A static symbol without an address reads by its group and offset; one of 0xF005 cannot.
    uint8_t buffer[8] = {};
    uint32_t length = sizeof buffer;
    EXPECT_EQ(server.NrpReadValue(0xF005, Handle("MAIN.far"), &length, buffer), 0u);
    ASSERT_EQ(server.farReads.size(), 1u);
    EXPECT_EQ(server.farReads[0].offset, 0u);
    EXPECT_EQ(server.farReads[0].length, 8u);
    EXPECT_EQ(Read(Handle("MAIN.far"), 4).result, uint32_t(NRPERR_INVALID_DATA));
    // A dynamic handle without an address: a block filled by NrpReadValue, writes by NrpWriteValue.
    const uint32_t y = Handle("MAIN.far.inner.y");
    Answer a = Read(y, 32);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, std::vector<uint8_t>(8, 0x5A));
    EXPECT_EQ(server.farReads.back().offset, 16u);
    EXPECT_EQ(server.farReads.back().length, 8u);
    EXPECT_EQ(Write(y, Pattern(8, 1)), 0u);
    ASSERT_EQ(server.farWrites.size(), 1u);
    EXPECT_EQ(server.farWrites[0].offset, 16u);
    // An object group's member keeps a member offset, which the group operations cannot take.
    const uint32_t member = Handle("MAIN.obj.inner");
    ASSERT_NE(server.Entry(member)->memberOffset, 0u);
    EXPECT_EQ(Write(member, Pattern(4, 1)), uint32_t(NRPERR_INCOMPATIBLE));
    // The groups the operations serve.
    length = 8;
    EXPECT_EQ(server.NrpReadValue(0xF008, 0, &length, buffer), 0u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], server.SymbolVersion());
    length = 0;
    EXPECT_EQ(server.NrpReadValue(0xF008, 0, &length, buffer), uint32_t(NRPERR_SIZE));
    length = 8;
    EXPECT_EQ(server.NrpReadValue(0xF019, 0, &length, buffer), uint32_t(NRPERR_INCOMPATIBLE));
    EXPECT_EQ(server.NrpReadValue(0x4040, 0, &length, buffer), uint32_t(NRPERR_INVALID_GROUP));
    EXPECT_EQ(server.NrpReadValue(0xF005, Handle("B.INT"), nullptr, buffer), uint32_t(E_POINTER));
    EXPECT_EQ(server.NrpWriteValue(0xF019, 0, 1, buffer), uint32_t(NRPERR_INCOMPATIBLE));
    EXPECT_EQ(server.NrpWriteValue(0x4040, 0, 1, buffer), uint32_t(NRPERR_INVALID_GROUP));
    // A 4-byte symbol answers 4 bytes to a longer buffer and the first 2 to a shorter one.
    Put<int32_t>(BASE_STRIDE * 8, 0x04030201);
    length = 8;
    EXPECT_EQ(server.NrpReadValue(0xF005, Handle("B.DINT"), &length, buffer), 0u);
    EXPECT_EQ(length, 4u);
    length = 2;
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(server.NrpReadValue(0xF005, Handle("B.DINT"), &length, buffer), 0u);
    EXPECT_EQ(At(buffer, 4), (std::vector<uint8_t>{1, 2, 0, 0}));
}

TEST_F(ValueAccess, ResponseBlocksAndTheirFailures)
{
    NrpResponseBlock* block = server.NrpAllocResponse(6);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->result, 0u);
    EXPECT_EQ(block->length, 6u);
    EXPECT_EQ(At(block->Data(), 6), std::vector<uint8_t>(6, 0));
    block->result = NRPERR_INVALID_DATA;  // a failure goes out without data
    server.NrpSendResponse(NRP_RESPONSE_READWRITE, &Client, 9, block);
    ASSERT_EQ(server.sends.size(), 1u);
    EXPECT_EQ(server.sends[0].command, NRP_CMD_READ_WRITE);
    EXPECT_EQ(server.sends[0].body, (std::vector<uint8_t>{6, 7, 0, 0, 0, 0, 0, 0}));
    // A block beyond 32 bits is no block.
    EXPECT_EQ(server.NrpAllocResponse(0xFFFFFFF0), nullptr);
    // No memory for the answer: the plain response answers 0x70A.
    HcPlatform::Kernel::FailNthPoolAllocation(1);
    Answer a = Read(Handle("B.DINT"), 4);
    HcPlatform::Kernel::FailNthPoolAllocation(0);
    EXPECT_EQ(a.result, uint32_t(NRPERR_NO_MEMORY));
    // A ReadWrite answer of a value.
    server.sends.clear();
    server.NrpReadByHandle(NRP_RESPONSE_READWRITE, &Client, 5, Handle("B.BYTE"), 4);
    ASSERT_EQ(server.sends.size(), 1u);
    EXPECT_EQ(server.sends[0].command, NRP_CMD_READ_WRITE);
    EXPECT_EQ(server.sends[0].U32(4), 1u);
}

// ---- In-process requests ------------------------------------------------------------------------

const OvmAddr InProcess{{{255, 255, 0, 0, 0, 0}}, 777};

TEST(InProcessRequests, ResponsesToTheInProcessAddressCompleteTheirRecord)
{
    CNrpTestServer server;
    CNrpPendingRequestTable& table = server.PendingRequests();
    uint8_t destination[8] = {};
    NrpPendingRecord record{NRPERR_NOT_PERMITTED, sizeof destination, destination};
    const uint32_t id = server.TakeInvokeId();
    EXPECT_EQ(server.TakeInvokeId(), id + 1);
    ASSERT_TRUE(table.Insert(id, &record));
    const uint8_t twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Longer than the capacity: nothing stored.
    EXPECT_EQ(server.ReadResponse(&InProcess, id, 0, 12, twelve), uint32_t(NRPERR_SIZE));
    EXPECT_EQ(record.result, uint32_t(NRPERR_NOT_PERMITTED));
    EXPECT_EQ(record.length, 8u);
    EXPECT_EQ(destination[0], 0u);
    // Whatever the port.
    EXPECT_EQ(server.ReadWriteResponse(&InProcess, id, 0, 3, twelve), 0u);
    EXPECT_EQ(record.result, 0u);
    EXPECT_EQ(record.length, 3u);
    EXPECT_EQ(std::vector<uint8_t>(destination, destination + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(server.WriteResponse(&InProcess, id, NRPERR_INVALID_DATA), 0u);
    EXPECT_EQ(record.result, uint32_t(NRPERR_INVALID_DATA));
    EXPECT_EQ(record.length, 0u);
    EXPECT_TRUE(server.sends.empty());
    // A removed entry is never written; an unknown id is answered 0x709.
    ASSERT_TRUE(table.Remove(id));
    record = NrpPendingRecord{0x1234, 8, destination};
    EXPECT_EQ(server.ReadResponse(&InProcess, id, 0, 1, twelve), uint32_t(NRPERR_INVALID_CONTEXT));
    EXPECT_EQ(record.result, 0x1234u);
    EXPECT_TRUE(server.sends.empty());
    // Any other address goes to the router.
    OvmAddr near = InProcess;
    near.netId.b[5] = 1;
    server.ReadResponse(&near, id, 0, 1, twelve);
    EXPECT_EQ(server.sends.size(), 1u);
}

TEST_F(ValueAccess, AnInProcessReadOfAHandleCompletesTheCallersRecord)
{
    Put<int32_t>(BASE_STRIDE * 8, -7);
    int32_t value = 0;
    NrpPendingRecord record{NRPERR_NOT_PERMITTED, sizeof value, &value};
    const uint32_t id = server.TakeInvokeId();
    ASSERT_TRUE(server.PendingRequests().Insert(id, &record));
    server.sends.clear();
    server.NrpReadByHandle(NRP_RESPONSE_READ, &InProcess, id, Handle("B.DINT"), 4);
    EXPECT_TRUE(server.sends.empty());
    EXPECT_EQ(record.result, 0u);
    EXPECT_EQ(record.length, 4u);
    EXPECT_EQ(value, -7);
    EXPECT_TRUE(server.PendingRequests().Remove(id));
}
}  // namespace
