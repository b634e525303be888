/*
 * Checks the JSON writer on its own, without a server: the tests call its operations and compare
 * the results and the text so far. A call answers 0 when it has written its part and 1 when it
 * could not. The writer holds both the text and its place in the nesting, so the order of calls
 * matters: one root value, a key before each value in an object, and Reset before the next
 * document. Misuse and lost memory both answer 1 and are told apart by Failed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "HcNtKernelControl.h"
#include "NrpJsonTestSupport.h"
#include "NrpJsonWriter.h"

using namespace NrpTest;

namespace
{
std::string TextOf(CNrpJsonWriter& writer) { return std::string(writer.Text(), writer.TextLength()); }

TEST(JsonWriter, OperationsInTheirSlots)
{
    // Callers reach an interface through its function table, so the position of each operation is
    // part of the contract, and inserting or moving one breaks callers built against the old
    // order. The list is in slot order: the loop below expects entry i in slot i.
    const size_t slots[] = {
        SlotOf(&INrpJsonWriter::AddRef),        SlotOf(&INrpJsonWriter::QueryInterface),
        SlotOf(&INrpJsonWriter::Release),       SlotOf(&INrpJsonWriter::StartObject),
        SlotOf(&INrpJsonWriter::EndObject),     SlotOf(&INrpJsonWriter::StartArray),
        SlotOf(&INrpJsonWriter::EndArray),      SlotOf(&INrpJsonWriter::Key),
        SlotOf(&INrpJsonWriter::String),        SlotOf(&INrpJsonWriter::Int),
        SlotOf(&INrpJsonWriter::Uint),          SlotOf(&INrpJsonWriter::Int64),
        SlotOf(&INrpJsonWriter::Uint64),        SlotOf(&INrpJsonWriter::Float),
        SlotOf(&INrpJsonWriter::Double),        SlotOf(&INrpJsonWriter::Bool),
        SlotOf(&INrpJsonWriter::Null),          SlotOf(&INrpJsonWriter::NotOffered17),
        SlotOf(&INrpJsonWriter::NotOffered18),  SlotOf(&INrpJsonWriter::UnixTime),
        SlotOf(&INrpJsonWriter::Ns2000Time),    SlotOf(&INrpJsonWriter::FileTime),
        SlotOf(&INrpJsonWriter::RawObject),     SlotOf(&INrpJsonWriter::RawArray),
        SlotOf(&INrpJsonWriter::KeyString),     SlotOf(&INrpJsonWriter::KeyInt),
        SlotOf(&INrpJsonWriter::KeyDouble),     SlotOf(&INrpJsonWriter::KeyBool),
        SlotOf(&INrpJsonWriter::KeyNull),       SlotOf(&INrpJsonWriter::KeyUnixTime),
        SlotOf(&INrpJsonWriter::KeyNs2000Time), SlotOf(&INrpJsonWriter::KeyFileTime),
        SlotOf(&INrpJsonWriter::NotOffered32),  SlotOf(&INrpJsonWriter::GetText),
        SlotOf(&INrpJsonWriter::Reset),
    };
    ASSERT_EQ(sizeof slots / sizeof slots[0], 35u);
    for (size_t i = 0; i < 35; ++i)
        EXPECT_EQ(slots[i], i);
}

TEST(JsonWriter, ConstantAnswersOfTheObjectModel)
{
    CNrpJsonWriter writer;
    // Five rounds give the same 2 and 1 each time, so the answers do not follow a count, and
    // Release leaves the writer usable; it lives on the stack here.
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(writer.AddRef(), 2u);
        EXPECT_EQ(writer.Release(), 1u);
    }
    void* out = &writer;
    EXPECT_EQ(writer.QueryInterface(IID_IHcUnknown, &out), E_FAIL);
    EXPECT_EQ(writer.NotOffered17(), E_NOTIMPL);
    EXPECT_EQ(writer.NotOffered18(), E_NOTIMPL);
    EXPECT_EQ(writer.NotOffered32(), E_NOTIMPL);
}

TEST(JsonWriter, EveryValueKindAndTheKeyedForms)
{
    CNrpJsonWriter w;
    EXPECT_EQ(w.StartObject(), 0);
    EXPECT_EQ(w.Key("i"), 0);
    EXPECT_EQ(w.Int(-5), 0);
    EXPECT_EQ(w.Key("u"), 0);
    EXPECT_EQ(w.Uint(4000000000u), 0);
    EXPECT_EQ(w.Key("i64"), 0);
    EXPECT_EQ(w.Int64(-5000000000), 0);
    EXPECT_EQ(w.Key("u64"), 0);
    EXPECT_EQ(w.Uint64(18446744073709551615ull), 0);
    EXPECT_EQ(w.Key("f"), 0);
    EXPECT_EQ(w.Float(1.1f), 0);
    EXPECT_EQ(w.Key("d"), 0);
    EXPECT_EQ(w.Double(100.0), 0);
    EXPECT_EQ(w.Key("b"), 0);
    EXPECT_EQ(w.Bool(true), 0);
    EXPECT_EQ(w.Key("n"), 0);
    EXPECT_EQ(w.Null(), 0);
    EXPECT_EQ(w.Key("s"), 0);
    EXPECT_EQ(w.String("a\"b"), 0);
    EXPECT_EQ(w.Key("a"), 0);
    EXPECT_EQ(w.StartArray(), 0);
    EXPECT_EQ(w.RawObject("{\"r\":1}"), 0);
    EXPECT_EQ(w.RawArray("[1,2]"), 0);
    EXPECT_EQ(w.UnixTime(0), 0);
    EXPECT_EQ(w.Ns2000Time(1500000000), 0);
    EXPECT_EQ(w.FileTime(116444736000000000ull), 0);
    EXPECT_EQ(w.EndArray(), 0);
    EXPECT_EQ(w.KeyString("ks", "v"), 0);
    EXPECT_EQ(w.KeyInt("ki", 7), 0);
    EXPECT_EQ(w.KeyDouble("kd", 0.5), 0);
    EXPECT_EQ(w.KeyBool("kb", false), 0);
    EXPECT_EQ(w.KeyNull("kn"), 0);
    // 946684800 seconds lie between the starts of 1970 and 2000, so this and the zero of the
    // nanosecond time below give the same text.
    EXPECT_EQ(w.KeyUnixTime("kt", 946684800u), 0);
    EXPECT_EQ(w.KeyNs2000Time("kt2", 0), 0);
    EXPECT_EQ(w.KeyFileTime("kt3", 0), 0);
    EXPECT_EQ(w.EndObject(), 0);
    EXPECT_EQ(TextOf(w),
              "{\"i\":-5,\"u\":4000000000,\"i64\":-5000000000,\"u64\":18446744073709551615,\"f\":1.100000023841858,"
              "\"d\":100.0,\"b\":true,\"n\":null,\"s\":\"a\\\"b\",\"a\":[{\"r\":1},[1,2],\"1970-01-01T00:00:00\","
              "\"2000-01-01T00:00:01.5\",\"1970-01-01T00:00:00\"],\"ks\":\"v\",\"ki\":7,\"kd\":0.5,\"kb\":false,"
              "\"kn\":null,\"kt\":\"2000-01-01T00:00:00\",\"kt2\":\"2000-01-01T00:00:00\","
              "\"kt3\":\"1601-01-01T00:00:00\"}");
}

TEST(JsonWriter, NotANumberAndTheInfinitiesAreNull)
{
    CNrpJsonWriter w;
    w.StartArray();
    EXPECT_EQ(w.Double(std::nan("")), 0);
    EXPECT_EQ(w.Double(INFINITY), 0);
    EXPECT_EQ(w.Float(-INFINITY), 0);
    w.EndArray();
    EXPECT_EQ(TextOf(w), "[null,null,null]");
}

TEST(JsonWriter, MisuseIsRefusedAndWritesNothing)
{
    struct Case
    {
        const char* what;
        void (*prepare)(CNrpJsonWriter&);
        HRESULT (*misuse)(CNrpJsonWriter&);
    };
    // Each row brings a new writer into a state and then makes one call that the state does not
    // allow. The lambdas capture nothing, which lets them convert to the plain function pointers
    // of Case.
    const Case cases[] = {
        {"an Int as key", [](CNrpJsonWriter& w) { w.StartObject(); }, [](CNrpJsonWriter& w) { return w.Int(1); }},
        {"a second root", [](CNrpJsonWriter& w) { w.Int(1); }, [](CNrpJsonWriter& w) { return w.Int(2); }},
        {"a second object root", [](CNrpJsonWriter& w) { w.StartObject(); w.EndObject(); },
         [](CNrpJsonWriter& w) { return w.StartObject(); }},
        {"EndArray in an object", [](CNrpJsonWriter& w) { w.StartObject(); },
         [](CNrpJsonWriter& w) { return w.EndArray(); }},
        {"EndObject in an array", [](CNrpJsonWriter& w) { w.StartArray(); },
         [](CNrpJsonWriter& w) { return w.EndObject(); }},
        {"EndObject after a dangling key", [](CNrpJsonWriter& w) { w.StartObject(); w.Key("k"); },
         [](CNrpJsonWriter& w) { return w.EndObject(); }},
        {"EndArray at the root", [](CNrpJsonWriter&) {}, [](CNrpJsonWriter& w) { return w.EndArray(); }},
        {"a raw value as key", [](CNrpJsonWriter& w) { w.StartObject(); },
         [](CNrpJsonWriter& w) { return w.RawObject("{}"); }},
        {"a null key", [](CNrpJsonWriter& w) { w.StartObject(); }, [](CNrpJsonWriter& w) { return w.Key(nullptr); }},
        {"a time as a second root", [](CNrpJsonWriter& w) { w.Null(); },
         [](CNrpJsonWriter& w) { return w.UnixTime(0); }},
    };
    for (const Case& c : cases)
    {
        CNrpJsonWriter w;
        c.prepare(w);
        const std::string before = TextOf(w);
        EXPECT_EQ(c.misuse(w), 1) << c.what;
        EXPECT_EQ(TextOf(w), before) << c.what;
        // A refused call does not mark the text as failed: what was written before is still whole,
        // and a correct call can follow.
        EXPECT_FALSE(w.Failed()) << c.what;
    }
}

TEST(JsonWriter, AKeyedTimeWithoutTextKeepsItsKey)
{
    CNrpJsonWriter w;
    w.StartObject();
    // The key goes out before the time turns out to have no text, so the answer is 1 with the key
    // already written. The writer then waits for a value, and the caller must supply one, here
    // null, before the object can be closed. In the array below there is no key, and the failed
    // time leaves nothing behind.
    EXPECT_EQ(w.KeyFileTime("t", 0xFFFFFFFFFFFFFFFFull), 1);
    EXPECT_EQ(TextOf(w), "{\"t\"");
    EXPECT_EQ(w.Null(), 0);
    EXPECT_EQ(w.EndObject(), 0);
    EXPECT_EQ(TextOf(w), "{\"t\":null}");
    CNrpJsonWriter v;
    v.StartArray();
    EXPECT_EQ(v.FileTime(0x8000000000000000ull), 1);
    EXPECT_EQ(v.EndArray(), 0);
    EXPECT_EQ(TextOf(v), "[]");
}

TEST(JsonWriter, GetTextReportsTheLengthWithItsZero)
{
    CNrpJsonWriter w;
    w.StartArray();
    w.Int(12);
    w.EndArray();  // "[12]": n = 4
    uint32_t length = 0;
    EXPECT_EQ(w.GetText(nullptr, &length), 0);
    EXPECT_EQ(length, 5u);
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // Four characters fit but not the zero: the buffer stays untouched and the length is set to
    // the 5 needed, so that the caller can try again. The low half of the result, 0x0705, is the
    // code GetValueJson answers in the same case.
    length = 4;
    EXPECT_EQ(uint32_t(w.GetText(buffer, &length)), 0x98110705u);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer[0], 'x');
    length = 5;
    EXPECT_EQ(w.GetText(buffer, &length), 0);
    EXPECT_STREQ(buffer, "[12]");
    EXPECT_EQ(buffer[5], 'x');
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(TextOf(w), "[12]");  // the text stays
    EXPECT_EQ(w.GetText(buffer, nullptr), E_POINTER);
}

TEST(JsonWriter, ResetBeginsANewDocument)
{
    CNrpJsonWriter w;
    w.StartObject();
    w.Key("a");
    // Called with an object open and a key waiting, so Reset must clear the nesting as well as the
    // text; otherwise the object that follows would count as the value of "a".
    EXPECT_EQ(w.Reset(), 0);
    EXPECT_EQ(w.TextLength(), 0u);
    EXPECT_EQ(w.StartObject(), 0);
    EXPECT_EQ(w.EndObject(), 0);
    EXPECT_EQ(TextOf(w), "{}");
    EXPECT_EQ(w.Reset(), 0);
    EXPECT_EQ(w.Int(3), 0);
    EXPECT_EQ(TextOf(w), "3");
}

TEST(JsonWriter, NoMemoryForTheTextAnswersOneAndMarksTheText)
{
    CNrpJsonWriter w;
    // Armed after the constructor, so the allocation that fails is one made for the text. Only
    // that one fails, and once Reset has cleared the mark the same call succeeds.
    HcPlatform::Kernel::FailNthPoolAllocation(1);
    EXPECT_EQ(w.StartArray(), 1);
    EXPECT_TRUE(w.Failed());
    EXPECT_EQ(w.Reset(), 0);
    EXPECT_FALSE(w.Failed());
    EXPECT_EQ(w.StartArray(), 0);
    EXPECT_EQ(w.EndArray(), 0);
    EXPECT_EQ(TextOf(w), "[]");
}
}  // namespace
