// Log records: the appenders and their limits, the format scanner, the argument packer with
// this build's widths, the builders, and formats in read-only memory that are never written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcBase.h"
#include "NrpHost.h"
#include "NrpLog.h"

namespace
{
// Keeps what it is sent: the wire bytes and the signature.
class CRecordingSource final : public INrpEventSource
{
public:
    // Does nothing, because the tests here keep their recorder as a local variable, so there is no
    // heap block to give back.
    void DeletingDestructor(uint32_t) override {}
    uint32_t SendLogMessage(CLogMessage* message) override
    {
        // Copies the record, so the checks don't depend on how long the record lives. Each message
        // overwrites the one before it; only the sent counter adds up.
        wire.assign(message->GetData(), message->GetData() + message->WireSize());
        signature = message->GetSignature();
        argumentBytes = message->ArgumentBytes();
        flags = message->Flags();
        eventId = message->EventId();
        ++sent;
        return answer;
    }
    const char* GetSourceName() override { return "Recorder"; }

    // Reads up to the first NUL, so the offset must be the start of a terminated string. Offsets
    // count from the start of the wire image, whose arguments begin at 48.
    std::string Text(size_t at) const { return std::string(reinterpret_cast<const char*>(wire.data() + at)); }
    uint32_t Word(size_t at) const
    {
        uint32_t value;
        // Copied rather than read through a cast pointer, since offsets such as 48 + 13 are not
        // aligned for a 32-bit read.
        std::memcpy(&value, wire.data() + at, 4);
        return value;
    }

    std::vector<uint8_t> wire;
    std::string signature;
    uint32_t argumentBytes = 0;
    uint32_t flags = 0;
    uint32_t eventId = 0;
    int sent = 0;
    uint32_t answer = 0;
};

// Turns any non-zero answer of the scanner into the word "refused". The list is built from the
// count, so it needs no terminating NUL.
std::string Letters(const char* format, uint32_t* result = nullptr)
{
    char letters[NRP_LOG_LETTERS_MAX];
    uint32_t count = 0;
    uint32_t answer = ParseLogFormat(nullptr, format, std::strlen(format), letters, &count);
    if (result != nullptr)
        *result = answer;
    return answer == 0 ? std::string(letters, count) : "refused";
}

TEST(NrpLogFormat, ListsTheLettersOfTheConversions)
{
    // A star is listed as a letter of its own because it takes an argument of its own. L marks the
    // 64-bit integers: %lli and %llX yield it, while %ld is a plain d.
    const std::pair<const char*, const char*> rows[] = {
        {"%d %s", "ds"}, {"%%", ""}, {"%5.2f", "f"}, {"%*d", "*d"}, {"%ld", "d"}, {"%lli", "L"},
        {"%llX", "L"}, {"%a", "a"}, {"x%cy%e%g%o%p%q%E%G%P%Q%u%x%X", "cegopqEGPQuxX"}, {"no conversions", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Letters(row.first), row.second) << row.first;
    for (const char* refused : {"%lld", "%hd", "%zu", "%I64d", "%n", "%l", "%ll", "abc%", "%5", "%lls", "%lla"})
        EXPECT_EQ(Letters(refused), "refused") << refused;

    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += "%d";
    // The 17th letter is still listed, which lets a caller see that there are too many. The %n
    // after it would be refused if the scan got that far.
    EXPECT_EQ(Letters((seventeen + "%n").c_str()), std::string(17, 'd')) << "stops after 16, the rest unread";
    // Stars that would take the list past its room are refused.
    EXPECT_EQ(Letters((seventeen.substr(0, 32) + "%*.********d").c_str()), "refused");
    // Only the given length is read.
    char letters[NRP_LOG_LETTERS_MAX];
    // Starts at 9 to show that the scanner sets the count instead of adding to it.
    uint32_t count = 9;
    EXPECT_EQ(ParseLogFormat(nullptr, "%d%s", 2, letters, &count), 0u);
    EXPECT_EQ(count, 1u);
}

TEST(NrpLogRecord, TheWorkedExample)
{
    CRecordingSource source;
    // The format text travels as the first argument: 39 characters and a NUL make 40 bytes, the
    // integer 4 more, 44 in all. With the 48-byte header and one closing byte the wire size is 93.
    EXPECT_EQ(LogMessagePrintf(&source, 52 | 0x40, "Retain Data not found (ErrorCode: 0x%x)", 0x70C), 0u);
    EXPECT_EQ(source.argumentBytes, 44u);
    EXPECT_EQ(source.signature, "%s%d");
    EXPECT_EQ(source.flags, 52u) << "without 0x40";
    EXPECT_EQ(source.eventId, 0u);
    ASSERT_EQ(source.wire.size(), 93u);
    EXPECT_EQ(source.Word(20), 44u);
    EXPECT_EQ(source.Text(48), "Retain Data not found (ErrorCode: 0x%x)");
    // 0x70C in little-endian order, followed by the zero byte that closes the record.
    const uint8_t number[] = {0x0C, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(source.wire.data() + 48 + 40, number, 5), 0);
    for (size_t at : {0, 12, 16, 28})
        EXPECT_EQ(source.Word(at), 0u);
}

TEST(NrpLogRecord, AppendLimits)
{
    // The signature is the limit here: 16 times "%d" fills its 32 characters although only 64
    // argument bytes are used.
    CLogMessage ints;
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(ints.AddInt(i));
    EXPECT_FALSE(ints.AddInt(16));
    EXPECT_EQ(std::strlen(ints.GetSignature()), 32u);

    // Raw pointers add no signature, so the argument space is the limit: 31 of 8 bytes take 248,
    // and another would make 256, above the 254 that fit.
    CLogMessage raw;
    for (int i = 0; i < 31; ++i)
        ASSERT_TRUE(raw.AddRawPointer(&raw));
    EXPECT_FALSE(raw.AddRawPointer(&raw));
    EXPECT_EQ(raw.ArgumentBytes(), 248u);
    EXPECT_STREQ(raw.GetSignature(), "");

    CLogMessage bytes;
    const uint8_t one = 1;
    for (int i = 0; i < 254; ++i)
        ASSERT_TRUE(bytes.AddBytes(&one, 1));
    EXPECT_FALSE(bytes.AddBytes(&one, 1));
    EXPECT_EQ(bytes.WireSize(), 48u + 254 + 1);

    // Fifteen integers leave two signature characters. The refused pointer must leave the record
    // as it was, or the last integer would no longer fit.
    CLogMessage pointer;
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(pointer.AddInt(i));
    EXPECT_FALSE(pointer.AddPointer(&pointer)) << "%p needs more room than %d";
    EXPECT_TRUE(pointer.AddInt(15));

    // Refused appends leave no trace. The two bytes at the end are the zero count of the empty
    // block and the character.
    CLogMessage refused;
    EXPECT_FALSE(refused.AddString(nullptr));
    EXPECT_FALSE(refused.AddBytes(nullptr, 1));
    EXPECT_FALSE(refused.AddCounted(2, nullptr));
    EXPECT_TRUE(refused.AddCounted(0, nullptr));
    EXPECT_TRUE(refused.AddChar('x'));
    EXPECT_STREQ(refused.GetSignature(), "%q%c");
    EXPECT_EQ(refused.ArgumentBytes(), 2u);
}

TEST(NrpLogRecord, SourceNameAndTime)
{
    CLogMessage record(7, 9);
    EXPECT_TRUE(record.SetSourceName("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(std::memcmp(record.GetHeader() + 28, "ABCDEFGHIJKLMNOP", 16), 0);
    // The name field covers bytes 28 to 43, so a terminator after 16 characters would overwrite
    // the event id at 44.
    EXPECT_EQ(record.GetHeader()[44], 9) << "no NUL past the 16 characters";
    EXPECT_FALSE(record.SetSourceName("ABCDEFGHIJKLMNOPQ"));
    EXPECT_EQ(record.GetHeader()[28], 'A') << "unchanged";
    EXPECT_FALSE(record.SetSourceName(nullptr));
    record.SetTime(0x0102030405060708ull);
    uint64_t time;
    std::memcpy(&time, record.GetHeader() + 4, 8);
    EXPECT_EQ(time, 0x0102030405060708ull);
    EXPECT_EQ(record.GetArgs(), record.GetHeader() + 48);
    EXPECT_EQ(record.GetArgsStart(), record.GetArgs());
}

TEST(NrpLogBuilders, ArgumentCountsAndTooLongFormats)
{
    CRecordingSource source;
    std::string ints15;
    for (int i = 0; i < 15; ++i)
        ints15 += "%d";
    // The format text uses one of the 16 signature places, which leaves 15 for the caller's
    // arguments. LogMessageFormat sends no text and so takes 16.
    EXPECT_EQ(LogMessagePrintf(&source, 0, ints15.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), 0u);
    EXPECT_EQ(LogMessagePrintf(&source, 0, (ints15 + "%d").c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                               15, 16),
              0x70Au);
    EXPECT_EQ(LogMessageFormat(&source, 0, 3, (ints15 + "%d").c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                               15, 16),
              0u);
    EXPECT_EQ(source.argumentBytes, 64u) << "no format text";
    EXPECT_EQ(source.eventId, 3u);
    EXPECT_EQ(LogMessageFormat(&source, 0, 3, (ints15 + "%d%d").c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                               14, 15, 16, 17),
              0x70Au);
    EXPECT_EQ(source.sent, 2);

    // 0x70B means that the format itself is refused, 0x70A that its contents don't fit or can't be
    // appended. 254 characters pass the format check but need 255 bytes with their NUL; 253 just
    // fit.
    std::string long257(257, 'x');
    EXPECT_EQ(LogMessagePrintf(&source, 0, long257.c_str()), 0x70Bu);
    EXPECT_EQ(LogMessageFormat(&source, 0, 0, long257.c_str()), 0x70Bu);
    EXPECT_EQ(LogMessagePrintf(&source, 0, nullptr), 0x70Bu);
    EXPECT_EQ(LogMessagePrintf(&source, 0, std::string(254, 'x').c_str()), 0x70Au) << "the text does not fit";
    EXPECT_EQ(LogMessagePrintf(&source, 0, std::string(253, 'x').c_str()), 0u);
    EXPECT_EQ(LogMessagePrintf(&source, 0, "%lld", 1ll), 0x70Bu);
    EXPECT_EQ(LogMessagePrintf(&source, 0, "%s", static_cast<const char*>(nullptr)), 0x70Au);
    EXPECT_EQ(source.sent, 3) << "nothing sent for any refusal";

    EXPECT_EQ(LogMessagePrintf(nullptr, 0, "x"), static_cast<uint32_t>(E_POINTER));
    EXPECT_EQ(LogMessageTo(&source, nullptr, "x"), static_cast<uint32_t>(E_POINTER));
    source.answer = 0x1234;
    EXPECT_EQ(LogMessagePrintf(&source, 0, "x"), 0x1234u) << "the source's answer";
}

TEST(NrpLogBuilders, ThisBuildsWidths)
{
    CRecordingSource source;
    int marker = 0;
    if (NRP_LOG_POINTER_BYTES == 8)
    {
        // A char reaches a variadic function as an int, so %c is packed as a 4-byte %d. The star
        // and its value are two more integers. The quad takes a count byte and 8 data bytes.
        EXPECT_EQ(LogMessageFormat(&source, 0, 0, "%lli %p %q %f %c %*d", 0x1122334455667788ll, &marker,
                                   0x0102030405060708ull, 2.5, 'A', 7, 8),
                  0u);
        EXPECT_EQ(source.signature, "%p%p%q%f%d%d%d");
        EXPECT_EQ(source.argumentBytes, 8u + 8 + 9 + 8 + 4 + 4 + 4);
        EXPECT_EQ(source.wire[48 + 16], 8) << "the count of the quad";
        uint64_t pointer;
        std::memcpy(&pointer, source.wire.data() + 48 + 8, 8);
        EXPECT_EQ(pointer, reinterpret_cast<uintptr_t>(&marker));
    }
    else
    {
        // The CE build's arguments are 32 bits wide: so are its pointers and quads.
        EXPECT_EQ(LogMessageFormat(&source, 0, 0, "%lli %p %q %f %c %*d", 0x1122334455667788ll, &marker,
                                   0x05060708u, 2.5, 'A', 7, 8),
                  0u);
        // The narrower pointer moves the quad's count to offset 12 and its data to 13.
        EXPECT_EQ(source.signature, "%p%d%q%f%d%d%d") << "pointers as 4-byte integers, L kept at 8";
        EXPECT_EQ(source.argumentBytes, 8u + 4 + 5 + 8 + 4 + 4 + 4);
        EXPECT_EQ(source.Word(48 + 8), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&marker)));
        EXPECT_EQ(source.wire[48 + 12], 4) << "the count of the quad";
        EXPECT_EQ(source.Word(48 + 13), 0x05060708u);
    }
    // The 64-bit integer comes first and takes 8 bytes in either build, so one check serves both.
    uint64_t quad;
    std::memcpy(&quad, source.wire.data() + 48, 8);
    EXPECT_EQ(quad, 0x1122334455667788ull);
}

// A format in read-only memory with "%a" is read, never written: the sent text shows "%s".
TEST(NrpLogBuilders, FormatsAreNeverWritten)
{
    static const char* const kReadOnly = "name %a";
    CRecordingSource source;
    EXPECT_EQ(LogMessagePrintf(&source, 0, kReadOnly, "motor"), 0u);
    EXPECT_STREQ(kReadOnly, "name %a");
    EXPECT_EQ(source.Text(48), "name %s");
    // "name %s" and its NUL take 8 bytes, so the argument's text starts right behind them.
    EXPECT_EQ(source.Text(48 + 8), "motor");
    EXPECT_EQ(source.signature, "%s%s");
    EXPECT_EQ(LogMessageFormat(&source, 0, 1, kReadOnly, "axis"), 0u);
    EXPECT_EQ(source.Text(48), "axis");
    CLogMessage record(5, 6);
    // Flags come from the caller's record, and as with LogMessageFormat the format text is not
    // sent.
    EXPECT_EQ(LogMessageTo(&source, &record, kReadOnly, "belt"), 0u);
    EXPECT_EQ(source.flags, 5u);
    EXPECT_EQ(source.Text(48), "belt");
}

TEST(NrpLogBuilders, FixedIntegerAndDoubleForms)
{
    CRecordingSource source;
    // The third argument is the event id; the values follow it, and having none is valid.
    EXPECT_EQ(LogMessageInts(&source, 20, 1), 0u);
    EXPECT_EQ(source.argumentBytes, 0u);
    EXPECT_EQ(LogMessageInts(&source, 20, 2, -1), 0u);
    EXPECT_EQ(source.Word(48), 0xFFFFFFFFu);
    EXPECT_EQ(LogMessageInts(&source, 20, 3, 1, 2), 0u);
    EXPECT_EQ(LogMessageInts(&source, 20, 4, 1, 2, 3), 0u);
    EXPECT_EQ(source.signature, "%d%d%d");
    EXPECT_EQ(source.Word(56), 3u);
    EXPECT_EQ(source.eventId, 4u);
    EXPECT_EQ(source.flags, 20u);
    EXPECT_EQ(LogMessageDoubles(&source, 18, 5, 0.5), 0u);
    EXPECT_EQ(LogMessageDoubles(&source, 18, 6, 0.5, 1.5), 0u);
    EXPECT_EQ(LogMessageDoubles(&source, 18, 7, 0.5, 1.5, -2.0), 0u);
    EXPECT_EQ(source.signature, "%f%f%f");
    double last;
    // The third double lies behind two of 8 bytes each, at 48 + 16.
    std::memcpy(&last, source.wire.data() + 64, 8);
    EXPECT_EQ(last, -2.0);
    EXPECT_EQ(LogMessageInts(nullptr, 0, 0, 1), static_cast<uint32_t>(E_POINTER));
}

TEST(NrpLogSource, TheDefaultDeliversNothing)
{
    CNrpEventSource* source = new CNrpEventSource();
    ASSERT_NE(source, nullptr);
    CLogMessage record;
    EXPECT_EQ(source->SendLogMessage(&record), 0x701u);
    EXPECT_STREQ(source->GetSourceName(), "Unknown Device");
    // The builder hands on the source's 0x701, so a caller can tell that nothing was delivered.
    EXPECT_EQ(LogMessagePrintf(source, 0, "x"), 0x701u);
    // Releases the object through its own interface instead of a delete expression; the pointer
    // must not be used afterwards.
    source->DeletingDestructor(NRP_DELETE_FREE);
}
}  // namespace
