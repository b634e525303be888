/*
 * Calls methods described in a type table on a live object and checks what arrives in the callee
 * and what comes back. Input bytes are packed in parameter order; the server finds the function
 * through the object's function table, places the values in registers, stack slots or a stack
 * image, and packs outputs and the return value into the answer. Simple callees show the results,
 * while two probes record registers and stack for the placement rules. An object must be
 * registered with the server before a call, and the probes' records are globals shared by the
 * tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "NrpMethodCall.h"
#include "NrpTestServer.h"

using namespace NrpTest;

extern "C"
{
// As the tests read it: entry 0 is RSP at entry, 1 to 4 are RCX, RDX, R8 and R9, 5 to 8 are XMM0
// to XMM3 as 64-bit patterns, and from 9 on come the stack arguments behind the home area.
extern uint64_t ProbeRecord[12];
extern uint8_t ProbeImage[64];
extern uint64_t ProbeIntegerResult;
extern double ProbeDoubleResult;
extern uint64_t ProbeStackOffset;
extern uint64_t ProbeStackValue;
void RegisterProbe();
void StackProbe();
}

namespace
{
// ---- Callees in the x64 Windows convention ---------------------------------------------------

struct Object
{
    // Must stay first: the function table is expected at the start of the object, as in a C++
    // object with virtual functions.
    void* const* functions;
    // Added to the result by some callees, so a right answer also proves that the object pointer
    // arrived.
    int32_t bias;
};

// The ms_abi attribute makes the compiler use the Windows convention for these callees even on a
// host whose own convention differs.
extern "C" __attribute__((ms_abi)) int32_t MsAdd(Object* self, int32_t a, int32_t b) { return a + b + self->bias; }
extern "C" __attribute__((ms_abi)) float MsHalf(Object*, float x) { return x / 2; }
extern "C" __attribute__((ms_abi)) double MsScale(Object* self, double x, int32_t k) { return x * k + self->bias; }
// With the object in first place, e is the fifth argument and the first one passed on the stack.
extern "C" __attribute__((ms_abi)) int64_t MsFifth(Object*, int64_t, int64_t, int64_t, int64_t e) { return e; }
struct Pair
{
    int64_t first;
    int64_t second;
};
// A 16-byte result does not fit a register, so the caller passes the address of a result buffer as
// a hidden first argument. The object then moves to RDX and a to R8.
extern "C" __attribute__((ms_abi)) Pair MsPair(Object* self, int64_t a) { return Pair{a, self->bias}; }
// Three elements go to data, the count (in/out by reference) becomes 3, tail gets a marker.
// The pointers lie in the answer as packed: at any alignment.
extern "C" __attribute__((ms_abi)) void MsFill(Object*, uint8_t* count, uint8_t* data, uint8_t* tail)
{
    for (int32_t i = 0; i < 3; ++i)
    {
        int32_t v = 100 + i;
        std::memcpy(data + 4 * i, &v, 4);
    }
    int32_t three = 3;
    int32_t marker = 77;
    std::memcpy(count, &three, 4);
    std::memcpy(tail, &marker, 4);
}
extern "C" __attribute__((ms_abi)) int32_t MsLength(Object*, const char* text) { return int32_t(std::strlen(text)); }
extern "C" __attribute__((ms_abi)) int32_t MsSumBounded(Object*, const uint8_t* values)
{
    int16_t v[3];
    std::memcpy(v, values, sizeof v);
    return v[0] + v[1] + v[2];
}

template <typename F>
void* Fn(F f)
{
    return reinterpret_cast<void*>(f);
}

// A type whose methods the tests call, and an object with a function table for them.
class MethodTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TypeSpec t = Struct("FB", 8, {});
        // The second argument of Method is the slot in the function table filled below. Slot 10
        // stays null and slot 40 lies past the table, for calls that must be refused. Probe and
        // Stack share slot 9, so the test of the stack image has to swap the function in that
        // slot.
        t.methods = {
            Method("Add", 1, 4, "DINT", {Param("a", "DINT", 4), Param("b", "DINT", 4)}),
            Method("Half", 2, 4, "REAL", {Param("x", "REAL", 4, 0x1, 4)}),
            Method("Scale", 3, 8, "LREAL", {Param("x", "LREAL", 8, 0x1, 5), Param("k", "DINT", 4)}),
            Method("Fifth", 4, 8, "LINT",
                   {Param("a", "LINT", 8), Param("b", "LINT", 8), Param("c", "LINT", 8), Param("e", "LINT", 8)}),
            Method("Pair", 5, 16, "ST_Pair", {Param("a", "LINT", 8)}),
            Method("Fill", 6, 0, "",
                   {Param("count", "DINT", 4, 0x1 | 0x2 | 0x4), Param("data", "DINT", 4, 0x2 | 0x4),
                    Param("tail", "DINT", 4, 0x2 | 0x4)}),
            Method("Length", 7, 4, "DINT", {Param("text", "STRING", 1, 0x1 | 0x4)}),
            Method("Bounded", 8, 4, "DINT", {Param("values", "INT", 2, 0x1 | 0x4 | 0x10)}),
            Method("Probe", 9, 8, "LINT",
                   {Param("a", "LINT", 8), Param("f", "LREAL", 8, 0x1, 5), Param("c", "LINT", 8),
                    Param("d", "LINT", 8), Param("e", "LINT", 8), Param("g", "LINT", 8)}),
            Method("Missing", 10, 4, "DINT"),
            Method("Beyond", 40, 4, "DINT"),
            Method("Stack", 9, 8, "LINT",
                   {Param("a", "BYTE", 1, 0x1, 17), Param("p", "DINT", 4, 0x1 | 0x4), Param("w", "DINT", 4, 0x1)},
                   0x1),
        };
        t.methods[1].returnTypeId = 4;  // REAL32: floating point
        t.methods[2].returnTypeId = 5;  // REAL64
        t.methods[4].returnAlign = 8;
        // Ties data to the first parameter, counted from 1: a count of 10 makes data 10 DINTs, 40
        // bytes.
        t.methods[5].params[1].lengthParam = 1;
        t.methods[6].params[0].guid = {0x95, 0x19, 0x07, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1A};
        t.methods[11].returnAlign = 8;
        t.methods[11].params[0].align = 1;
        t.methods[11].params[2].align = 4;
        ASSERT_TRUE(server.Install(WriteTable({}, {t})));
        type = NrpSearchTypes(server.CurrentTable(), "FB");
        ASSERT_NE(type, nullptr);
        table[1] = Fn(MsAdd);
        table[2] = Fn(MsHalf);
        table[3] = Fn(MsScale);
        table[4] = Fn(MsFifth);
        table[5] = Fn(MsPair);
        table[6] = Fn(MsFill);
        table[7] = Fn(MsLength);
        table[8] = Fn(MsSumBounded);
        table[9] = Fn(RegisterProbe);
        object.functions = table;
        object.bias = 1000;
        // The 12 is the number of entries in `table` and must follow its size, because it decides
        // which slots a call may use.
        server.RegisterObject(&object, 12);
    }

    const NrpMethodEntry* M(const char* name) { return server.NrpFindMethod(type, name, 1); }

    // The size of `output` is the room offered. On success the vector is resized to the length the
    // call reports, so a test that uses it again sets its size first; on failure it keeps its
    // size.
    uint32_t Call(const char* name, const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                  void* self = nullptr)
    {
        uint32_t length = uint32_t(output.size());
        uint32_t r = server.NrpCallMethod(M(name), self != nullptr ? self : &object, uint32_t(input.size()),
                                          input.empty() ? nullptr : input.data(), &length, output.data(), context, 0, 0);
        if (r == 0)
            output.resize(length);
        return r;
    }

    template <typename T>
    static std::vector<uint8_t> Bytes(std::initializer_list<T> values)
    {
        std::vector<uint8_t> out;
        for (T v : values)
        {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
            out.insert(out.end(), p, p + sizeof v);
        }
        return out;
    }

    template <typename T>
    static T At(const std::vector<uint8_t>& bytes, size_t offset)
    {
        T v{};
        std::memcpy(&v, bytes.data() + offset, sizeof v);
        return v;
    }

    CNrpTestServer server;
    NrpDataTypeIndexEntry* type = nullptr;
    void* table[12] = {};
    Object object{};
    void* context = reinterpret_cast<void*>(0xC0DE);
};

TEST_F(MethodTest, IntegerFloatingAndHiddenReturns)
{
    std::vector<uint8_t> out(4);
    ASSERT_EQ(Call("Add", Bytes<int32_t>({5, 7}), out), 0u);
    EXPECT_EQ(At<int32_t>(out, 0), 1012);
    out.assign(4, 0);
    ASSERT_EQ(Call("Half", Bytes<float>({3.0f}), out), 0u);
    EXPECT_EQ(At<float>(out, 0), 1.5f);  // a REAL32 written as 4 bytes of single precision
    out.assign(8, 0);
    // Parameters follow each other without gaps: 8 bytes of x and 4 of k, 12 in all. The result is
    // 2.5 * 4 + 1000 = 1010.
    std::vector<uint8_t> in = Bytes<double>({2.5});
    std::vector<uint8_t> k = Bytes<int32_t>({4});
    in.insert(in.end(), k.begin(), k.end());
    ASSERT_EQ(Call("Scale", in, out), 0u);
    EXPECT_EQ(At<double>(out, 0), 1010.0);
    out.assign(8, 0);
    ASSERT_EQ(Call("Fifth", Bytes<int64_t>({1, 2, 3, 44}), out), 0u);
    EXPECT_EQ(At<int64_t>(out, 0), 44);
    out.assign(16, 0);
    ASSERT_EQ(Call("Pair", Bytes<int64_t>({-9}), out), 0u);
    EXPECT_EQ(At<int64_t>(out, 0), -9);
    EXPECT_EQ(At<int64_t>(out, 8), 1000);
}

TEST_F(MethodTest, RegistersAndStackSlotsAsTheCalleeSeesThem)
{
    ProbeIntegerResult = 0x1122334455667788;
    std::vector<uint8_t> in = Bytes<int64_t>({11});
    std::vector<uint8_t> f = Bytes<double>({0.25});
    std::vector<uint8_t> rest = Bytes<int64_t>({33, 44, 55, 66});
    in.insert(in.end(), f.begin(), f.end());
    in.insert(in.end(), rest.begin(), rest.end());
    std::vector<uint8_t> out(8);
    ASSERT_EQ(Call("Probe", in, out), 0u);
    // The caller keeps RSP a multiple of 16 before the call, and the return address takes 8 bytes,
    // so the remainder at entry is 8.
    EXPECT_EQ(ProbeRecord[0] % 16, 8u);                         // RSP at entry
    EXPECT_EQ(ProbeRecord[1], reinterpret_cast<uintptr_t>(&object));  // RCX: the object
    EXPECT_EQ(ProbeRecord[2], 11u);                             // RDX: the first parameter
    double second = 0;
    std::memcpy(&second, &ProbeRecord[7], 8);
    EXPECT_EQ(second, 0.25);                                    // XMM2: the REAL64 in third position
    EXPECT_EQ(ProbeRecord[4], 33u);                             // R9
    EXPECT_EQ(ProbeRecord[9], 44u);                             // after the 32-byte home area
    EXPECT_EQ(ProbeRecord[10], 55u);
    EXPECT_EQ(At<uint64_t>(out, 0), 0x1122334455667788u);
    // A null length pointer is answered with E_POINTER and not with the size error, although the
    // input is also 8 bytes short.
    EXPECT_EQ(server.NrpCallMethod(M("Probe"), &object, uint32_t(in.size() - 8), in.data(), nullptr, out.data(),
                                   context, 0, 0),
              uint32_t(E_POINTER));
}

TEST_F(MethodTest, TheThunkPlacesEachValueByPositionAndFlag)
{
    for (uint64_t n = 0; n <= 6; ++n)
    {
        // The thunk takes its n arguments from values[0] to values[n - 1] and writes the result
        // over values[n], so the array needs one more place than there are arguments. The flag
        // with the same index says whether that result is floating point.
        uint64_t values[8] = {101, 102, 103, 104, 105, 106, 0, 0};
        uint8_t flags[8] = {};
        ProbeDoubleResult = 6.5;
        flags[n] = 1;  // the result is floating point
        std::memset(ProbeRecord, 0, sizeof ProbeRecord);
        DynamicCallThunk(Fn(RegisterProbe), n, values, flags);
        EXPECT_EQ(ProbeRecord[0] % 16, 8u) << n;
        for (uint64_t i = 0; i < 4 && i < n; ++i)
        {
            EXPECT_EQ(ProbeRecord[1 + i], values[i]) << n << " " << i;
            EXPECT_EQ(ProbeRecord[5 + i], values[i]) << n << " " << i;  // as 64 bits in XMMi
        }
        if (n > 4)
        {
            EXPECT_EQ(ProbeRecord[9], 105u);
        }
        if (n > 5)
        {
            EXPECT_EQ(ProbeRecord[10], 106u);
        }
        double result = 0;
        std::memcpy(&result, &values[n], 8);
        EXPECT_EQ(result, 6.5) << n;
    }
}

TEST_F(MethodTest, InputAndOutputLengthsAreExact)
{
    std::vector<uint8_t> out(4);
    std::vector<uint8_t> longer = Bytes<int32_t>({5, 7});
    longer.push_back(0);
    EXPECT_EQ(Call("Add", longer, out), uint32_t(NRPERR_SIZE));
    std::vector<uint8_t> shorter = Bytes<int32_t>({5, 7});
    shorter.pop_back();
    EXPECT_EQ(Call("Add", shorter, out), uint32_t(NRPERR_SIZE));
    std::vector<uint8_t> small(3);
    EXPECT_EQ(Call("Add", Bytes<int32_t>({5, 7}), small), uint32_t(NRPERR_SIZE));
    // What a call cannot reach.
    EXPECT_EQ(server.NrpCallMethod(M("Add"), nullptr, 8, longer.data(), nullptr, out.data(), context, 0, 0),
              uint32_t(NRPERR_NOT_PERMITTED));
    EXPECT_EQ(Call("Missing", {}, out), uint32_t(NRPERR_INVALID_STATE));
    EXPECT_EQ(Call("Beyond", {}, out), uint32_t(NRPERR_INVALID_STATE));  // the slot lies past the table
    // Has the very same function table but was not registered, and that alone makes the call fail.
    Object stranger{table, 0};
    EXPECT_EQ(Call("Add", Bytes<int32_t>({5, 7}), out, &stranger), uint32_t(NRPERR_INVALID_STATE));
}

TEST_F(MethodTest, OutputsBehindAShorterArrayMoveDown)
{
    // The output is laid out for the count that goes in: 4 + 10 * 4 + 4 = 48 bytes, with tail at
    // 44. The callee lowers the count to 3, so data shrinks to 12 bytes, tail moves from 44 to 16
    // and the length becomes 20.
    std::vector<uint8_t> out(4 + 40 + 4, 0xEE);
    ASSERT_EQ(Call("Fill", Bytes<int32_t>({10}), out), 0u);
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(At<int32_t>(out, 0), 3);
    EXPECT_EQ(At<int32_t>(out, 4), 100);
    EXPECT_EQ(At<int32_t>(out, 12), 102);
    EXPECT_EQ(At<int32_t>(out, 16), 77);
    // Too little room for ten elements.
    std::vector<uint8_t> small(4 + 36 + 4);
    EXPECT_EQ(Call("Fill", Bytes<int32_t>({10}), small), uint32_t(NRPERR_SIZE));
    // A count that makes more than 32 bits of bytes.
    std::vector<uint8_t> big(64);
    // 0x40000000 elements of 4 bytes make 2^32, which is 0 when cut to 32 bits and would then seem
    // to fit the 64 bytes of room.
    EXPECT_EQ(Call("Fill", Bytes<int32_t>({0x40000000}), big), uint32_t(NRPERR_SIZE));
}

TEST_F(MethodTest, CountParameterWidths)
{
    for (uint32_t width : {1u, 2u, 3u, 4u, 8u})
    {
        TypeSpec t = Struct("W", 0, {});
        t.methods = {Method("Fill", 6, 0, "",
                            {Param("count", "X", width, 0x1 | 0x2 | 0x4), Param("data", "DINT", 4, 0x2 | 0x4),
                             Param("tail", "DINT", 4, 0x2 | 0x4)})};
        t.methods[0].params[1].lengthParam = 1;
        // A server for each width, because the size of the count is part of the installed table.
        // Width 3 is no integer size and is refused; width 8 gives an answer of 8 + 12 + 4 = 24
        // bytes.
        CNrpTestServer s;
        ASSERT_TRUE(s.Install(WriteTable({}, {t})));
        s.RegisterObject(&object, 12);
        const NrpMethodEntry* m = s.NrpFindMethod(NrpSearchTypes(s.CurrentTable(), "W"), "Fill", 1);
        std::vector<uint8_t> in(8, 0);  // the callee writes a DINT through the count's pointer
        in[0] = 10;
        std::vector<uint8_t> out(width + 40 + 4);
        uint32_t length = uint32_t(out.size());
        uint32_t r = s.NrpCallMethod(m, &object, width, in.data(), &length, out.data(), context, 0, 0);
        if (width == 3)
        {
            EXPECT_EQ(r, uint32_t(NRPERR_INVALID_PARAMETER)) << width;
            continue;
        }
        ASSERT_EQ(r, 0u) << width;
        EXPECT_EQ(out[0], 3) << width;  // MsFill writes a DINT 3 through the pointer: its low byte
        EXPECT_EQ(length, width + 12 + 4) << width;
    }
}

TEST_F(MethodTest, BoundsAndTexts)
{
    // The bounds come first in the input, lower then upper, as two DINTs, followed by 3 - 1 + 1 =
    // 3 INTs of 2 bytes: 14 bytes in all.
    std::vector<uint8_t> in = Bytes<int32_t>({1, 3});
    std::vector<uint8_t> values = Bytes<int16_t>({1, 2, 39});
    in.insert(in.end(), values.begin(), values.end());
    std::vector<uint8_t> out(4);
    ASSERT_EQ(Call("Bounded", in, out), 0u);
    EXPECT_EQ(At<int32_t>(out, 0), 42);
    std::vector<uint8_t> reversed = Bytes<int32_t>({3, 1});
    EXPECT_EQ(Call("Bounded", reversed, out), uint32_t(NRPERR_SIZE));  // upper - lower + 1 < 0
    std::vector<uint8_t> halfPair = Bytes<int32_t>({1});
    EXPECT_EQ(Call("Bounded", halfPair, out), uint32_t(NRPERR_SIZE));
    uint32_t length = 4;
    EXPECT_EQ(server.NrpCallMethod(M("Bounded"), &object, uint32_t(in.size()), in.data(), &length, nullptr, context, 0, 0),
              uint32_t(NRPERR_INVALID_PARAMETER));  // bound pairs need an output block

    std::string text = "hello";
    std::vector<uint8_t> terminated(text.begin(), text.end());
    terminated.push_back(0);
    ASSERT_EQ(Call("Length", terminated, out), 0u);
    EXPECT_EQ(At<int32_t>(out, 0), 5);
    // Without the zero the callee's strlen would run past the input, so the call must be refused
    // before it gets there.
    std::vector<uint8_t> open(text.begin(), text.end());
    EXPECT_EQ(Call("Length", open, out), uint32_t(NRPERR_SIZE));
}

TEST_F(MethodTest, TheStackImageContract)
{
    table[9] = Fn(StackProbe);
    ProbeStackOffset = 32;  // the return value: after the object, a BYTE, a pointer and a DINT, aligned to 8
    ProbeStackValue = 0x0102030405060708;
    // The image the probe must find: the object at 0, a at 8, the pointer for p at 16, w at 24 to
    // 27, and the return value at 32, since 28 is not a multiple of 8.
    std::vector<uint8_t> in = {0x5A};
    std::vector<uint8_t> p = Bytes<int32_t>({-1});
    std::vector<uint8_t> w = Bytes<int32_t>({0x01020304});
    in.insert(in.end(), p.begin(), p.end());
    in.insert(in.end(), w.begin(), w.end());
    std::vector<uint8_t> out(8);
    ASSERT_EQ(Call("Stack", in, out), 0u);
    EXPECT_EQ(ProbeRecord[0] % 16, 8u);
    EXPECT_EQ(ProbeRecord[1], reinterpret_cast<uintptr_t>(context));  // RBX: the method context
    uint64_t self = 0;
    std::memcpy(&self, ProbeImage, 8);
    EXPECT_EQ(self, reinterpret_cast<uintptr_t>(&object));
    EXPECT_EQ(ProbeImage[8], 0x5A);  // by value at its own alignment
    uint64_t pointer = 0;
    std::memcpy(&pointer, ProbeImage + 16, 8);  // by reference: a pointer, aligned to 8
    int32_t pointed = 0;
    std::memcpy(&pointed, reinterpret_cast<void*>(pointer), 4);
    EXPECT_EQ(pointed, -1);
    EXPECT_EQ(At<uint32_t>(std::vector<uint8_t>(ProbeImage, ProbeImage + 64), 24), 0x01020304u);
    EXPECT_EQ(At<uint64_t>(out, 0), 0x0102030405060708u);

    // With the adjust flag the object passed is the object less the offset in its table's slot 0.
    table[0] = reinterpret_cast<void*>(uintptr_t(16));
    uint32_t length = 8;
    ASSERT_EQ(server.NrpCallMethod(M("Stack"), &object, uint32_t(in.size()), in.data(), &length, out.data(), context, 1,
                                   0),
              0u);
    std::memcpy(&self, ProbeImage, 8);
    EXPECT_EQ(self, reinterpret_cast<uintptr_t>(&object) - 16);
}

TEST_F(MethodTest, NoMemoryForTheRegisterArrays)
{
    std::vector<uint8_t> out(4);
    // Set after the install and right before the call, so the allocation hit is one the call
    // makes. The same input succeeds in the first test, which leaves the lack of memory as the
    // cause.
    HcPlatform::Kernel::FailNthPoolAllocation(1);
    EXPECT_EQ(Call("Add", Bytes<int32_t>({5, 7}), out), uint32_t(NRPERR_NO_MEMORY));
}
}  // namespace
