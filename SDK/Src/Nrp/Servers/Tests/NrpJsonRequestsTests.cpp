// The JSON symbol service over the declared program: framing, keys and states, the bounds of the
// places, a well-formed answer, nesting, the lock, memory failures and read-only symbols.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "NrpDeclaredTable.h"
#include "NrpJsonHandler.h"
#include "NrpJsonTestServer.h"

using namespace NrpTest;

namespace
{
// Fill byte for the program memory. SetUp writes it everywhere, so a variable that a test has not
// set reads as the pattern and not as zero: an untouched INT is 0xA5A5, that is -23131. A test
// that expects a certain value must store it first.
constexpr uint8_t GUARD = 0xA5;

// Gives each test a new program and a new server that knows the declared symbols and reaches the
// program memory as the area PROGRAM_GROUP. Tests send a request with Ask, then look at the reply,
// at the raw bytes by offset, or at the counters and records the test server keeps. ExpectRefused
// adds a comparison of the whole memory around one failing request.
class JsonRequests : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here leaves SetUp, and googletest then skips the test body, so no test
        // runs against a server without its symbols.
        ASSERT_TRUE(InstallDeclared(server, program));
        std::memset(program.memory, GUARD, sizeof program.memory);
        server.AddArea(PROGRAM_GROUP, program.memory, sizeof program.memory);
        // Comes last, so that the counts of sends and answers start with the test's own requests.
        server.ClearRecords();
    }

    // The default read length of 1 MiB is far above the answers here, so only a test that passes
    // its own length meets the limit.
    JsonReply Ask(const std::string& request, uint32_t readLength = 1u << 20)
    {
        return AskInPlace(server, request, readLength);
    }

    // The request fails with the code, and the memory outside [from, to) is as it was.
    void ExpectRefused(const std::string& request, uint32_t code, uint32_t from, uint32_t to)
    {
        // The copy is taken before the request goes out. The range is half open: with 0 and 2,
        // bytes 0 and 1 may change and byte 2 may not. With from equal to to, as in 0 and 0, the
        // condition below holds for all bytes and the request must change nothing.
        std::vector<uint8_t> before(program.memory, program.memory + sizeof program.memory);
        EXPECT_EQ(Ask(request).result, code) << request;
        for (uint32_t i = 0; i < sizeof program.memory; ++i)
        {
            if (i < from || i >= to)
            {
                EXPECT_EQ(program.memory[i], before[i]) << request << " changed byte " << i;
            }
        }
    }

    // Stays declared before the server: members are destroyed in reverse order, so the memory
    // handed to AddArea outlives the server that points to it.
    DeclaredProgram program;
    CJsonTestServer server;
};

// ---- Framing -------------------------------------------------------------------------------------

TEST_F(JsonRequests, TheMessageFraming)
{
    const OvmAddr client{};
    char empty[1] = {0};
    // The length decides, not the buffer: with length 0 the zero byte in it does not count, and
    // the code is 0x705. An empty text, asked below, is a parse failure instead, with 0x700.
    EXPECT_EQ(server.JsonRequest(&client, 1, 0xF070, 0, 100, 0, empty), 0x705u);
    // Written as single characters because a string literal would add the closing zero, whose
    // absence is what gives 0x706.
    char unterminated[] = {'{', '}'};
    EXPECT_EQ(server.JsonRequest(&client, 1, 0xF070, 0, 100, 2, unterminated), 0x706u);
    EXPECT_EQ(Ask(" \t\r\n").result, 0x700u);
    EXPECT_EQ(Ask("").result, 0x700u);
    EXPECT_EQ(Ask("{").result, 0x700u);
    EXPECT_EQ(Ask("{} {}").result, 0x700u);      // text after the root value
    EXPECT_EQ(Ask("[1,]").result, 0x700u);        // no trailing commas
    EXPECT_EQ(Ask("// c\n{}").result, 0x700u);    // no comments
    EXPECT_EQ(Ask("{\"a\":NaN}").result, 0x700u);
    EXPECT_EQ(Ask(" {} ").json, "{}");
    // An embedded zero ends the text.
    std::string zero = std::string("{\"a\":1}") + '\0' + "garbage";
    // Copied by iterators, since a copy through a C string would stop at the embedded zero. The
    // message has 16 bytes: 7 of JSON, the zero, 7 of garbage and the final zero. The answer has
    // 8, the JSON and its zero.
    std::vector<char> message(zero.begin(), zero.end());
    message.push_back(0);
    EXPECT_EQ(server.JsonRequest(&client, 1, 0xF070, 0, 100, uint32_t(message.size()), message.data()), 0u);
    EXPECT_EQ(server.answers.back().data, std::string("{\"a\":1}") + '\0');
    EXPECT_EQ(server.sends.size(), 0u);  // the answer goes out through the response only
}

TEST_F(JsonRequests, TheAnswerAndItsZeroMustFitTheReadLength)
{
    const std::string request = R"({"symbol":"Prog.counter"})";
    program.Set<int16_t>(0, 5);
    const std::string answer = R"({"symbol":"Prog.counter","value":5})";
    // The answer has 35 characters, so 36 is the smallest read length that works. With 35 only the
    // closing zero is missing, and that is already refused with 0x705.
    JsonReply fits = Ask(request, uint32_t(answer.size() + 1));
    EXPECT_EQ(fits.result, 0u);
    EXPECT_EQ(fits.json, answer);
    EXPECT_EQ(Ask(request, uint32_t(answer.size())).result, 0x705u);
}

TEST_F(JsonRequests, AFailedSendIsStillAnswered)
{
    // The failing send does not become the result of the request, and the single recorded answer
    // shows that no second one is tried.
    server.sendResult = 0x70A;
    EXPECT_EQ(Ask(R"({"a":1})").result, 0u);
    EXPECT_EQ(server.answers.size(), 1u);
}

// Uses CNrpTestServer and not the fixture's server, so that the response passes through the device
// base and can be checked as the bytes that are sent. The second half repeats the request with one
// pool allocation failing at a time.
TEST(JsonRequestResponse, TheAnswerGoesOutAsOneReadWriteResponse)
{
    DeclaredProgram program;
    CNrpTestServer server;  // the device base sends the response
    ASSERT_TRUE(InstallDeclared(server, program));
    server.AddArea(PROGRAM_GROUP, program.memory, sizeof program.memory);
    program.Set<int16_t>(0, 42);
    const std::string request = R"({"symbol":"Prog.counter"})";
    const std::string answer = R"({"symbol":"Prog.counter","value":42})";
    const OvmAddr client{{{192, 168, 0, 9, 1, 1}}, 32905};
    // Builds the message anew for each call, as JsonRequest takes a writable buffer, and clears
    // the records first, so that the number of sends belongs to this call alone.
    auto ask = [&] {
        std::vector<char> message(request.begin(), request.end());
        message.push_back(0);
        server.ClearRecords();
        return server.JsonRequest(&client, 5, 0xF070, 0, 1000, uint32_t(message.size()), message.data());
    };
    ASSERT_EQ(ask(), 0u);
    ASSERT_EQ(server.sends.size(), 1u);
    const SentMessage& sent = server.sends[0];
    EXPECT_EQ(sent.kind, SentMessage::Response);
    EXPECT_EQ(sent.command, NRP_CMD_READ_WRITE);
    EXPECT_EQ(sent.invokeId, 5u);
    // The body is a 32-bit result, a 32-bit length and then the data from byte 8. Here the answer
    // has 36 characters, so the length is 37 with the zero and the body has 45 bytes.
    EXPECT_EQ(sent.U32(0), 0u);
    EXPECT_EQ(sent.U32(4), answer.size() + 1);
    EXPECT_EQ(std::string(sent.body.begin() + 8, sent.body.end()), answer + '\0');
    // No memory for the response: the short answer goes out once, and the request counts as
    // answered.
    HcPlatform::CBlockLedger& ledger = HcPlatform::Kernel::PoolLedger();
    // The difference of the two call counts is the number of pool allocations one request makes.
    // It is measured on a repeated request, after the one above has already run.
    const uint64_t first = ledger.CallCount();
    ask();
    const uint64_t calls = ledger.CallCount() - first;
    bool shortAnswer = false;
    // Counts from 1, because 0 is the argument that switches the failing off.
    for (uint64_t nth = 1; nth <= calls; ++nth)
    {
        HcPlatform::Kernel::FailNthPoolAllocation(nth);
        const uint32_t result = ask();
        // Switched off before the checks, so that a failure still pending cannot hit a later
        // allocation.
        HcPlatform::Kernel::FailNthPoolAllocation(0);
        // A request that returns an error must have sent nothing. A result of 0 means that one
        // response went out, either the full answer or the short one.
        if (result != 0)
        {
            EXPECT_TRUE(result == 0x700 || result == 0x70A) << nth;
            EXPECT_TRUE(server.sends.empty()) << nth;
            continue;
        }
        ASSERT_EQ(server.sends.size(), 1u) << nth;
        // The short answer carries its error in the body, while JsonRequest itself returned 0. It
        // is the 8-byte head alone: result 0x70A and length 0.
        if (server.sends[0].U32(0) == 0x70A)
        {
            EXPECT_EQ(server.sends[0].body.size(), 8u);
            EXPECT_EQ(server.sends[0].U32(4), 0u);
            shortAnswer = true;
        }
    }
    // Without this the loop would also pass if the short answer never occurred.
    EXPECT_TRUE(shortAnswer);
}

// The length is both input and output: the room in the buffer going in, the length of the answer
// without its zero coming out. The steps try no buffer, one byte too few, an exact fit and one
// byte to spare.
TEST_F(JsonRequests, TheInProcessFormCopiesIntoTheCallersBuffer)
{
    const char* request = R"({"a":{"b":2}})";
    const std::string answer = R"({"a":{"b":2}})";
    const uint32_t n = uint32_t(answer.size());
    uint32_t length = 0;
    // Without a buffer the call only reports the length, here 13, whatever the length held before.
    EXPECT_EQ(server.JsonRequestToBuffer(request, &length, nullptr), 0u);
    EXPECT_EQ(length, n);
    // Four bytes more than the answer, all 'x', so that a write past the given length shows.
    std::vector<char> buffer(n + 4, 'x');
    // With room for 12 of 13 characters the call fails as a whole: the length keeps its value and
    // no first part of the answer is copied.
    length = n - 1;
    EXPECT_EQ(server.JsonRequestToBuffer(request, &length, buffer.data()), 0x705u);
    EXPECT_EQ(length, n - 1);
    EXPECT_EQ(buffer[0], 'x');
    // An exact fit succeeds without a closing zero, so a caller must go by the length and not
    // treat the buffer as a C string.
    length = n;
    EXPECT_EQ(server.JsonRequestToBuffer(request, &length, buffer.data()), 0u);
    EXPECT_EQ(std::string(buffer.data(), n), answer);
    EXPECT_EQ(buffer[n], 'x');  // no room for the zero
    // With room for 14 the zero is written at index 13, but the reported length stays 13.
    length = n + 1;
    EXPECT_EQ(server.JsonRequestToBuffer(request, &length, buffer.data()), 0u);
    EXPECT_EQ(length, n);
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(server.JsonRequestToBuffer(request, nullptr, buffer.data()), uint32_t(E_POINTER));
    EXPECT_EQ(server.JsonRequestToBuffer("  ", &length, buffer.data()), 0x700u);
    // The text is not changed.
    char text[] = R"({"symbol":"Prog.data","value":{"a":3}})";
    const std::string copy = text;
    length = 1000;
    std::vector<char> out(1000);
    EXPECT_EQ(server.JsonRequestToBuffer(text, &length, out.data()), 0u);
    EXPECT_EQ(std::string(text), copy);
    // The store was really made, so the unchanged text is not due to a request that did nothing.
    // Member "a" lies at the start of Prog.data, byte 136.
    EXPECT_EQ(program.Get<int16_t>(136), 3);
}

// ---- Keys and states -----------------------------------------------------------------------------

TEST_F(JsonRequests, KeysAndStates)
{
    program.Set<int16_t>(0, 42);
    program.Set<int16_t>(2, 3);
    struct Case
    {
        const char* request;
        const char* answer;  // null: refused with 0x700
    };
    // The order matters, since the cases share one memory. The first stores 9 over the 42 set
    // above, and the later ones expect to read that 9; Prog.mode keeps its 3, which answers with
    // the enum name "Stopped". A new case that stores another value has to go after those that
    // read it.
    const Case cases[] = {
        // Keys in capitals.
        {R"({"SYMBOL":"prog.COUNTER","Value":9})", R"({"SYMBOL":"prog.COUNTER","value":9})"},
        {R"({"Symbol":"Prog.counter","DataType":null,"INFO":null})",
         R"({"Symbol":"Prog.counter","value":9,"DataType":"INT","INFO":{"size":2}})"},
        // "symbols" after "symbol" is an other key.
        {R"({"symbol":"Prog.counter","symbols":{"a":{"b":2}}})",
         R"({"symbol":"Prog.counter","value":9,"symbols":{"a":{"b":2}}})"},
        // Two request objects apart: the second knows nothing of the first.
        {R"([{"symbol":"Prog.mode"},{"info":null,"datatype":null}])",
         R"([{"symbol":"Prog.mode","value":3,"enum":"Stopped"},{"info":null,"datatype":null}])"},
        // A value before the symbol is echoed; an other key answers first.
        {R"({"value":1,"symbol":"Prog.counter"})", R"({"value":1,"symbol":"Prog.counter","value":9})"},
        {R"({"symbol":"Prog.counter","note":{"a":{"c":[]}},"b":true})", nullptr},
        {R"({"symbol":"Prog.counter","note":{"a":{"c":2}},"b":true})",
         R"({"symbol":"Prog.counter","value":9,"note":{"a":{"c":2}},"b":true})"},
        // Values for answered keys are dropped, not stored.
        {R"({"symbol":"Prog.counter","info":5,"timestamp":{"x":1},"datatype":7})",
         R"({"symbol":"Prog.counter","value":9,"info":{"size":2},"timestamp":null,"datatype":"INT"})"},
        // A second symbol: the first stays unanswered.
        {R"({"symbol":"Prog.counter","symbol":"Prog.mode"})",
         R"({"symbol":"Prog.counter","symbol":"Prog.mode","value":3,"enum":"Stopped"})"},
        {R"({"symbol":"Prog.counter","value":9,"symbol":"Prog.nothing"})",
         R"({"symbol":"Prog.counter","symbol":"Prog.nothing","error":{"Prog.nothing":"unknown"}})"},
        // Scalars and documents that are no request.
        {"5", "5"},
        {R"(["a",null,true,-1,1.5,18446744073709551615])", R"(["a",null,true,-1,1.5,18446744073709551615])"},
        {R"({"symbol":5,"x":1})", R"({"symbol":5,"x":1})"},
        // A type that is not there.
        {R"({"datatype":"T_Missing"})", R"({"datatype":null})"},
        {R"({"datatype":"INT","x":1})", R"({"datatype":{"name":"INT","size":2},"x":1})"},
    };
    for (const Case& c : cases)
    {
        JsonReply reply = Ask(c.request);
        if (c.answer == nullptr)
        {
            EXPECT_EQ(reply.result, 0x700u) << c.request;  // an array that is no variable's value
            continue;
        }
        EXPECT_EQ(reply.result, 0u) << c.request;
        EXPECT_JSON(c.answer, reply.json) << c.request;
    }
    EXPECT_EQ(program.Get<int16_t>(0), 9);  // the store of the first case, the later values dropped
}

TEST_F(JsonRequests, TheTimestamp)
{
    EXPECT_JSON(R"({"timestamp":null})", Ask(R"({"timestamp":0})").json);
    // The time counts units of 100 ns from 1601, as a FILETIME does. The added 5 shows as
    // .0000005, so all seven decimals must be printed.
    server.jsonTime = 133000000000000000ull + 5;
    EXPECT_JSON(R"({"timestamp":"2022-06-18T04:26:40.0000005"})", Ask(R"({"timestamp":0})").json);
    server.jsonTime = 0x8000000000000000ull;  // no text for it
    EXPECT_JSON(R"({"timestamp":null})", Ask(R"({"timestamp":0})").json);
}

TEST_F(JsonRequests, ABitVariableChangesOnlyItsBit)
{
    // Prog.bit: bit 5 of byte 250, as a bit symbol of the bit group.
    CNrpSymbolDesc bit("bit", "Prog.", &program.tBool, PROGRAM_BITS, 250 * 8 + 5, NRP_SYMF_BITVALUE);
    CNrpSymbolDesc* list[1] = {&bit};
    void* block = nullptr;
    ASSERT_EQ(BuildSymbolDownload(1, list, &block), S_OK);
    ASSERT_TRUE(InstallDownloadBlock(server, block));
    HcMemFree(block);
    program.memory[250] = 0x00;
    EXPECT_JSON(R"({"symbol":"Prog.bit","value":false})", Ask(R"({"symbol":"Prog.bit"})").json);
    // All bits but bit 5, whose mask is 0x20. A read that tested the whole byte would give true
    // here. Storing true must then give 0xFF and storing 0 must give 0xDF again, with the seven
    // neighbours as they were. The symbol's offset counts in bits: 250 * 8 + 5 = 2005.
    program.memory[250] = 0xDF;
    EXPECT_JSON(R"({"symbol":"Prog.bit","value":false})", Ask(R"({"symbol":"Prog.bit"})").json);
    EXPECT_JSON(R"({"symbol":"Prog.bit","value":true})", Ask(R"({"symbol":"Prog.bit","value":true})").json);
    EXPECT_EQ(program.memory[250], 0xFF);
    EXPECT_JSON(R"({"symbol":"Prog.bit","value":false})", Ask(R"({"symbol":"Prog.bit","value":0})").json);
    EXPECT_EQ(program.memory[250], 0xDF);
    EXPECT_EQ(server.lockCalls, server.unlockCalls);
}

TEST_F(JsonRequests, MembersAndElementsByKey)
{
    // The answer lists the members that the request does not set too, such as the pointer, so the
    // 56 bytes of Prog.data must not hold the fill pattern.
    std::memset(program.memory + 136, 0, 56);
    // Mixes the ways to reach a member: by name, by a nested object or array, by a dotted path and
    // by an index. They apply in the order of the text: "pair" stores 7 and 8, then "pair[1]"
    // replaces the 8 with 9.
    JsonReply reply = Ask(R"({"symbol":"Prog.data","value":{"a":5,"pt":{"y":2.5},"pair":[7,8],"pt.x":1.25,)"
                          R"("pair[1]":9,"text":"hi","mode":2,"d":-3}})");
    ASSERT_EQ(reply.result, 0u);
    // The pointer member reads as its own bytes.
    EXPECT_JSON(R"({"symbol":"Prog.data","value":{"a":5,"mode":2,"pt":{"x":1.25,"y":2.5},"pair":[7,9],)"
                R"("text":"hi","d":-3,"p":"AAAAAAAAAAA="}})",
                reply.json);
    // Read from the raw bytes, so that a matching mistake in storing and reading cannot hide: pt.y
    // is at offset 16 of the structure, pair[1] at 24 + 2.
    EXPECT_EQ(program.Get<int16_t>(136), 5);
    EXPECT_EQ(program.Get<double>(136 + 16), 2.5);
    EXPECT_EQ(program.Get<int16_t>(136 + 24 + 2), 9);
    // Arrays of structures, element by element.
    std::memset(program.memory + 192, 0, 32);
    EXPECT_JSON(R"({"symbol":"Prog.points","value":[{"x":1.0,"y":2.0},{"x":3.0,"y":0.0}]})",
                Ask(R"({"symbol":"Prog.points","value":[{"x":1,"y":2},{"x":3}]})").json);
    // A two-dimensional array row by row.
    EXPECT_JSON(R"({"symbol":"Prog.grid","value":[[1,2,3],[4,5,6]]})",
                Ask(R"({"symbol":"Prog.grid","value":[[1,2,3],[4,5,6]]})").json);
    // The last element of the 2 by 3 array has index 1 * 3 + 2 = 5, at 4 bytes each.
    EXPECT_EQ(program.Get<int32_t>(104 + 5 * 4), 6);
}

// ---- Bounds ---------------------------------------------------------------------------------------

TEST_F(JsonRequests, AValueOutOfItsPlaceEndsTheRequest)
{
    // Each stores nothing outside the variable it names; what was stored before the failure stays.
    ExpectRefused(R"({"symbol":"Prog.counter","value":1,"value":2})", 0x700, 0, 2);
    // The first "value" was stored before the second one ended the request; nothing is rolled
    // back.
    EXPECT_EQ(program.Get<int16_t>(0), 1);
    // The window of 4 bytes is the two elements. The third value has no place, and byte 100 must
    // stay as it is.
    ExpectRefused(R"({"symbol":"Prog.pair","value":[1,2,3]})", 0x700, 96, 100);
    EXPECT_EQ(program.Get<int16_t>(98), 2);
    ExpectRefused(R"({"symbol":"Prog.pair","value":[[1]]})", 0x700, 96, 100);
    ExpectRefused(R"({"symbol":"Prog.grid","value":[[1,2,3],[4,5,6],[7]]})", 0x700, 104, 128);
    ExpectRefused(R"({"symbol":"Prog.grid","value":[[1,2,3,4]]})", 0x700, 104, 128);
    ExpectRefused(R"({"symbol":"Prog.points","value":[{"x":1},{"x":2},{"x":3}]})", 0x700, 192, 224);
    // The pointer is not followed, neither by a nested object nor by a path, so that a request
    // cannot store outside the 56 bytes of the structure through it.
    ExpectRefused(R"({"symbol":"Prog.data","value":{"p^":{"x":1}}})", 0x700, 136, 192);
    ExpectRefused(R"({"symbol":"Prog.data","value":{"p^.x":1}})", 0x700, 136, 192);
    ExpectRefused(R"({"symbol":"Prog.data","value":{"pt#M":1}})", 0x700, 136, 192);
    ExpectRefused(R"({"symbol":"Prog.data","value":{"nope":1}})", 0x700, 136, 192);
    ExpectRefused(R"({"symbol":"Prog.data","value":{"a":[1]}})", 0x700, 136, 192);
    // An INT has no members, so nothing at all may change, not even the variable itself.
    ExpectRefused(R"({"symbol":"Prog.counter","value":{"a":1}})", 0x700, 0, 0);
    // An id whose width exceeds its place.
    CNrpBaseTypeDesc wide("T_Wide", 1, 5, 0, TestGuid(20));
    CNrpSymbolDesc narrow("narrow", "Prog.", &wide, PROGRAM_GROUP, 251);
    CNrpSymbolDesc* list[1] = {&narrow};
    void* block = nullptr;
    ASSERT_EQ(BuildSymbolDownload(1, list, &block), S_OK);
    ASSERT_TRUE(InstallDownloadBlock(server, block));
    HcMemFree(block);
    // The window is empty: a store is refused outright and not cut down to the place. The read
    // below answers null for the same reason, as the wider value would take in bytes after the
    // variable.
    ExpectRefused(R"({"symbol":"Prog.narrow","value":1.5})", 0x700, 0, 0);
    ExpectRefused(R"({"symbol":"Prog.narrow","value":1})", 0x700, 0, 0);
    EXPECT_JSON(R"({"symbol":"Prog.narrow","value":null})", Ask(R"({"symbol":"Prog.narrow"})").json);
}

// A key that is echoed needs exactly one value after it, or the answer is no JSON. A number or a
// boolean under "datatype" becomes null, an object or array under "symbol" or "datatype" ends the
// request, and whatever stands under "parameter" here, even an object, is dropped for one null.
TEST_F(JsonRequests, TheAnswerStaysWellFormed)
{
    struct Case
    {
        const char* request;
        const char* answer;  // null: refused with 0x700
    };
    const Case cases[] = {
        {R"({"datatype":5,"x":1})", R"({"datatype":null,"x":1})"},
        {R"({"datatype":true})", R"({"datatype":null})"},
        {R"({"symbol":{"k":"Prog.counter"}})", nullptr},
        {R"({"symbol":["Prog.counter"]})", nullptr},
        {R"({"datatype":{"a":1}})", nullptr},
        {R"({"datatype":[1]})", nullptr},
        {R"({"parameter":{},"symbol":"Prog.counter"})", R"({"parameter":null,"symbol":"Prog.counter","value":0})"},
        {R"({"parameter":{"a":1}})", R"({"parameter":null})"},
        {R"([{"parameter":5},{"datatype":5}])", R"([{"parameter":null},{"datatype":null}])"},
    };
    // The case with "parameter" before "symbol" reads this variable and expects 0, not the fill
    // pattern.
    program.Set<int16_t>(0, 0);
    for (const Case& c : cases)
    {
        JsonReply reply = Ask(c.request);
        if (c.answer == nullptr)
        {
            EXPECT_EQ(reply.result, 0x700u) << c.request;
            continue;
        }
        EXPECT_EQ(reply.result, 0u) << c.request;
        EXPECT_JSON(c.answer, reply.json) << c.request;
    }
}

// ---- Nesting --------------------------------------------------------------------------------------

std::string Nested(size_t depth)
{
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    for (size_t i = 0; i < depth; ++i)
        text += "}";
    return text;
}

// Runs the reader over a handler of its own, since the capacity must be read from the handler
// after the parse. The text is const, hence the copying parse flags. The check is an EXPECT
// because a fatal assertion cannot be used in a function that returns a value.
uint32_t CapacityAfter(CNrpWatchServerR0& server, const std::string& text)
{
    CNrpJsonRequestHandler handler(server, false);
    NrpJsonReader reader(NrpJsonAllocator());
    rapidjson::StringStream stream(text.c_str());
    EXPECT_TRUE(reader.Parse<NRP_JSON_PARSE_COPY>(stream, handler));
    return handler.CursorCapacity();
}

TEST_F(JsonRequests, TheCursorsGrowThreefold)
{
    // The sizes fit one cursor for each open object and one more: 9 levels fill the first 10, the
    // tenth level triples them to 30, 29 levels fill those, and the thirtieth gives 90.
    EXPECT_EQ(CapacityAfter(server, Nested(9)), 10u);
    EXPECT_EQ(CapacityAfter(server, Nested(10)), 30u);
    EXPECT_EQ(CapacityAfter(server, Nested(29)), 30u);
    EXPECT_EQ(CapacityAfter(server, Nested(30)), 90u);
    // The cursors that were there before the growth must survive it, or the closing half of the
    // text would come out wrong.
    EXPECT_JSON(Nested(30), Ask(Nested(30)).json);
    // No memory for the larger array ends the request (0x700); no memory for the reader's or the
    // writer's stack raises (0x70A).
    HcPlatform::CBlockLedger& ledger = HcPlatform::Kernel::PoolLedger();
    // Ten levels are the least that need a larger array, and they need it once. So exactly one of
    // the failing allocations may give 0x700, which is what the count at the end checks.
    const std::string text = Nested(10);
    uint32_t length = 0;
    const uint64_t first = ledger.CallCount();
    ASSERT_EQ(server.JsonRequestToBuffer(text.c_str(), &length, nullptr), 0u);
    const uint64_t calls = ledger.CallCount() - first;
    uint32_t refused = 0;
    for (uint64_t nth = 1; nth <= calls; ++nth)
    {
        HcPlatform::Kernel::FailNthPoolAllocation(nth);
        const uint32_t result = server.JsonRequestToBuffer(text.c_str(), &length, nullptr);
        HcPlatform::Kernel::FailNthPoolAllocation(0);
        // Here 0 is not accepted: a request that loses one of these allocations may not report
        // success.
        EXPECT_TRUE(result == 0x700 || result == 0x70A) << nth;
        refused += result == 0x700 ? 1 : 0;
    }
    EXPECT_EQ(refused, 1u);
}

// Thread entry. It cannot fail the test itself, so it hands back 1 for success and 0 otherwise as
// a pointer value. With no request key in it the text is echoed, so the answer must be as long as
// the request, 600001 characters.
void* DeepRequest(void* argument)
{
    auto* server = static_cast<CJsonTestServer*>(argument);
    const std::string text = Nested(100000);
    uint32_t length = 0;
    uint32_t result = server->JsonRequestToBuffer(text.c_str(), &length, nullptr);
    return reinterpret_cast<void*>(uintptr_t(result == 0 && length == text.size() ? 1 : 0));
}

TEST_F(JsonRequests, DeepDocumentsRunOnASmallStack)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 128 KiB for 100000 levels is about 1.3 bytes a level, so a parser or handler that called
    // itself for each level would overflow the stack.
    pthread_attr_setstacksize(&attributes, 128 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, DeepRequest, &server), 0);
    void* answered = nullptr;
    // The join must come before the test ends, because the thread works on the fixture's server.
    pthread_join(thread, &answered);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(answered, reinterpret_cast<void*>(1));
}

// ---- The lock -------------------------------------------------------------------------------------

TEST_F(JsonRequests, TheLockIsBalancedOnEveryPath)
{
    struct Case
    {
        const char* request;
        uint32_t result;
        uint32_t locks;  // calls of the server's Lock
    };
    // Four bytes, the closing zero included, so that the STRING read finds its end and does not
    // run into the fill pattern.
    std::memcpy(program.memory + 49, "abc", 4);
    // A plain store takes the lock once and the read for the answer once more, so two objects with
    // a store each make 2 * 2 = 4. In the cases that fail, the locks taken up to the failure must
    // still be released; the refused store to Prog.ro takes one.
    const Case cases[] = {
        {R"({"a":1})", 0, 0},
        {R"({"symbol":"Prog.counter"})", 0, 1},                       // the value read
        {R"({"symbol":"Prog.counter","value":3})", 0, 2},             // the store, then the read
        {R"({"symbol":"Prog.text"})", 0, 2},                          // a STRING read takes it again
        {R"({"symbol":"Prog.counter","value":"x","value":[1]})", 0x700, 2},  // failing inside "value"
        {R"({"symbol":"Prog.counter","value":1,"value":2})", 0x700, 2},
        {R"({"value":1})", 0, 1},
        {R"([{"symbol":"Prog.counter","value":1},{"symbol":"Prog.counter","value":2}])", 0, 4},
        {R"({"symbol":"Prog.ro","value":1})", 0x723, 1},
    };
    for (const Case& c : cases)
    {
        // The call counters are reset for each case, but lockDepth is not: it has to come back to
        // 0 by itself, and a lock left held would show in the following cases as well.
        server.lockCalls = server.unlockCalls = 0;
        EXPECT_EQ(Ask(c.request).result, c.result) << c.request;
        EXPECT_EQ(server.lockCalls, c.locks) << c.request;
        EXPECT_EQ(server.unlockCalls, c.locks) << c.request;
        EXPECT_EQ(server.lockDepth, 0) << c.request;
    }
}

// ---- Memory ---------------------------------------------------------------------------------------

TEST_F(JsonRequests, NoMemoryAtAnyAllocation)
{
    // One request that combines stores, info, a data type, plain echo and a nesting of 12, which
    // is more than the first 10 cursors hold, so that the loop also reaches the allocation of the
    // larger array.
    const std::string request =
        R"([{"symbol":"Prog.data","value":{"a":1,"pt":{"x":2}},"info":null},{"datatype":"ST_Data"},)"
        R"({"symbols":0},)" + Nested(12) + R"(,{"symbol":"Prog.data.pt.y","value":4.5}])";
    HcPlatform::CBlockLedger& ledger = HcPlatform::Kernel::PoolLedger();
    const uint64_t first = ledger.CallCount();
    JsonReply full = Ask(request);
    ASSERT_EQ(full.result, 0u);
    const uint64_t calls = ledger.CallCount() - first;
    // Keeps the loop from passing with next to nothing tried.
    ASSERT_GT(calls, 5u);
    // Taken after a complete request, so that blocks the server may keep from its first run belong
    // to the baseline and do not count as leaks.
    const size_t live = ledger.LiveCount();
    for (uint64_t nth = 1; nth <= calls; ++nth)
    {
        const size_t sent = server.answers.size();
        HcPlatform::Kernel::FailNthPoolAllocation(nth);
        JsonReply reply = Ask(request);
        HcPlatform::Kernel::FailNthPoolAllocation(0);
        // A failing allocation may be survived, but then the answer must be equal to the full one.
        // With an error no answer may go out, not even a part. In both cases the lock is free and
        // the number of live blocks is back at the baseline.
        EXPECT_TRUE(reply.result == 0x700 || reply.result == 0x70A || reply.result == 0) << nth;
        if (reply.result == 0)
        {
            EXPECT_EQ(reply.json, full.json) << nth;
        }
        else
        {
            EXPECT_EQ(server.answers.size(), sent) << nth;
        }
        EXPECT_EQ(server.lockDepth, 0) << nth;
        EXPECT_EQ(ledger.LiveCount(), live) << nth;
    }
}

// ---- Read-only symbols ------------------------------------------------------------------------------

TEST_F(JsonRequests, AReadOnlySymbolRefusesStoresAndStillAnswersReads)
{
    program.Set<int16_t>(128, 11);
    // An integer, a string and a real are each refused with 0x723, and the empty window demands
    // that no byte changes.
    ExpectRefused(R"({"symbol":"Prog.ro","value":5})", 0x723, 0, 0);
    ExpectRefused(R"({"symbol":"Prog.ro","value":"AQI="})", 0x723, 0, 0);
    ExpectRefused(R"({"symbol":"Prog.ro","value":1.5})", 0x723, 0, 0);
    // The same refusal is asked for through AskCopying, as ExpectRefused only uses the in-place
    // form.
    EXPECT_EQ(AskCopying(server, R"({"symbol":"Prog.ro","value":5})").result, 0x723u);
    EXPECT_EQ(program.Get<int16_t>(128), 11);
    EXPECT_JSON(R"({"symbol":"Prog.ro","value":11,"info":{"comment":"read only","size":2,)"
                R"("attributes":[{"name":"unit","value":"mm"},{"name":"note"}]}})",
                Ask(R"({"symbol":"Prog.ro","info":null})").json);
    // Null stores nothing and is taken.
    EXPECT_EQ(Ask(R"({"symbol":"Prog.ro","value":null})").result, 0u);
}
}  // namespace
