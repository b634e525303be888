// Data streams over a fixed buffer: the bytes of each put and get form, skipping reads, the
// hooks (called only while bytes are still wanted, stopped by the error word) and the stream
// header.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "NrpStream.h"

namespace
{
// A stream over a buffer the test gives; each hook runs what the test sets.
class CTestStream final : public CDataStream
{
public:
    // The end pointer depends on the direction: a reader stops after the `filled` bytes that hold
    // data, a writer after the `size` bytes of room. A reader therefore ignores `size`, and a
    // writer ignores `filled`.
    CTestStream(uint32_t mode, uint8_t* buffer, size_t size, size_t filled = 0) : CDataStream(mode)
    {
        m_pBuffer = buffer;
        m_pCursor = buffer;
        m_pEnd = (mode & NRP_STREAM_READ) != 0 ? buffer + filled : buffer + size;
    }
    void DeletingDestructor(uint32_t flags) override { NrpDeleteObject(this, flags); }
    void Flush() override {}
    void Refill() override {}
    // The call is counted even when no function is set, so a test can prove that the hook was not
    // needed.
    void OnUnderflow() override
    {
        ++underflows;
        if (underflow)
            underflow(*this);
    }
    void OnOverflow() override
    {
        ++overflows;
        if (overflow)
            overflow(*this);
    }
    // Lets a hook set the error word from inside a transfer, which is how the tests stop a read or
    // write midway.
    void Fail(uint32_t error) { m_nError = error; }
    // More bytes to read, or the buffer made empty for writing.
    void Refilled(uint8_t* at, size_t count)
    {
        // m_pBuffer stays as the constructor set it. The writing test passes the same buffer
        // again, so UsedBytes then counts from its start; the reading test moves on to another
        // array and relies on the cursor and end alone.
        m_pCursor = at;
        m_pEnd = at + count;
    }

    std::function<void(CTestStream&)> underflow;
    std::function<void(CTestStream&)> overflow;
    int underflows = 0;
    int overflows = 0;
};

// The returned bytes are cut to UsedBytes, so comparing the vectors checks the width of a put form
// as well as its content. No overflow function is set, so `put` has to stay within 16 bytes.
std::vector<uint8_t> Written(const std::function<void(CDataStream&)>& put)
{
    uint8_t buffer[16] = {};
    CTestStream stream(NRP_STREAM_WRITE, buffer, sizeof buffer);
    put(stream);
    return std::vector<uint8_t>(buffer, buffer + stream.UsedBytes());
}

TEST(NrpStream, EachPutFormWritesItsBytesAndGetReadsThemBack)
{
    using V = std::vector<uint8_t>;
    // Values are stored with the lowest byte first: -2 is 0xFFFFFFFE and becomes FE FF FF FF.
    EXPECT_EQ(Written([](CDataStream& s) { s.PutLong(-2); }), (V{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutLongLong(0x0102030405060708); }),
              (V{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutByte(0xAB); }), (V{0xAB}));
    // The double 1.0 has the bit pattern 0x3FF0000000000000, so its only two non-zero bytes, F0
    // and 3F, come last.
    EXPECT_EQ(Written([](CDataStream& s) { s.PutDouble(1.0); }), (V{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutFloat(1.0f); }), (V{0, 0, 0x80, 0x3F}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutInt(0x11223344); }), (V{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutUInt(0xA1B2C3D4); }), (V{0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutShort(-3); }), (V{0xFD, 0xFF}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutUShort(0x1234); }), (V{0x34, 0x12}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutChar(-1); }), (V{0xFF}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutUChar(0x7F); }), (V{0x7F}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutInt32(5); }), (V{5, 0, 0, 0}));
    EXPECT_EQ(Written([](CDataStream& s) { s.PutUInt32(6).PutUInt32(7); }), (V{6, 0, 0, 0, 7, 0, 0, 0}));

    uint8_t buffer[64] = {};
    CTestStream writer(NRP_STREAM_WRITE, buffer, sizeof buffer);
    // The bytes carry no type or length, so the reader below must call the get forms in exactly
    // this order. The signed forms get negative values, which would come back wrong if a sign were
    // lost.
    writer.PutLong(-2).PutLongLong(-3).PutByte(4).PutDouble(0.25).PutFloat(-8.5f).PutInt(-9).PutUInt(10)
        .PutShort(-11).PutUShort(12).PutChar(-13).PutUChar(14).PutInt32(-15).PutUInt32(16);
    EXPECT_EQ(writer.UsedBytes(), 4u + 8 + 1 + 8 + 4 + 4 + 4 + 2 + 2 + 1 + 1 + 4 + 4);
    // The reader is given just the 47 bytes written, so AtEnd at the close proves that the get
    // forms take as many bytes in total as the put forms produced.
    CTestStream reader(NRP_STREAM_READ, buffer, sizeof buffer, writer.UsedBytes());
    int32_t l, i, i32;
    int64_t ll;
    uint8_t b, uc;
    double d;
    float f;
    uint32_t u, u32;
    int16_t sh;
    uint16_t us;
    int8_t c;
    reader.GetLong(l).GetLongLong(ll).GetByte(b).GetDouble(d).GetFloat(f).GetInt(i).GetUInt(u).GetShort(sh)
        .GetUShort(us).GetChar(c).GetUChar(uc).GetInt32(i32).GetUInt32(u32);
    EXPECT_EQ(l, -2);
    EXPECT_EQ(ll, -3);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(f, -8.5f);
    EXPECT_EQ(i, -9);
    EXPECT_EQ(u, 10u);
    EXPECT_EQ(sh, -11);
    EXPECT_EQ(us, 12);
    EXPECT_EQ(c, -13);
    EXPECT_EQ(uc, 14);
    EXPECT_EQ(i32, -15);
    EXPECT_EQ(u32, 16u);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.underflows, 0);
}

TEST(NrpStream, ANewStreamAndSkippedReads)
{
    CTestStream unset(NRP_STREAM_WRITE, nullptr, 0);
    EXPECT_TRUE(unset.AtEnd()) << "nothing buffered";
    EXPECT_EQ(unset.UsedBytes(), 0u);
    EXPECT_TRUE(unset.IsWriting());
    EXPECT_FALSE(unset.IsReading());
    EXPECT_EQ(unset.GetBuffer(), nullptr);
    EXPECT_EQ(unset.GetError(), 0u);

    uint8_t buffer[10] = {};
    CTestStream reader(NRP_STREAM_READ, buffer, sizeof buffer, 10);
    EXPECT_FALSE(reader.AtEnd());
    // A null target still consumes the bytes, which is how a reader skips data. Taking exactly the
    // 10 buffered bytes must not ask for more.
    reader.ReadBytes(nullptr, 10);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.underflows, 0);

    CTestStream writer(NRP_STREAM_WRITE, buffer, sizeof buffer);
    // Unlike a skipping read, a write from null leaves the cursor where it was, so it cannot be
    // used to reserve room.
    writer.WriteBytes(nullptr, 4);
    EXPECT_EQ(writer.UsedBytes(), 0u) << "a null source moves nothing";
}

TEST(NrpStream, AnUnderflowThatSetsTheErrorStopsTheRead)
{
    uint8_t buffer[3] = {1, 2, 3};
    CTestStream reader(NRP_STREAM_READ, buffer, sizeof buffer, 3);
    reader.underflow = [](CTestStream& s) { s.Fail(0x70C); };
    uint8_t into[8];
    // The fill pattern differs from the data, so bytes that the stopped read did not reach can be
    // recognised.
    std::memset(into, 0xEE, sizeof into);
    // Three of the eight bytes are copied, then the hook is called for the missing five and sets
    // the error. The read ends there and keeps the part already delivered, so callers have to look
    // at the error word before using the target.
    reader.ReadBytes(into, 8);
    EXPECT_EQ(reader.underflows, 1);
    EXPECT_EQ(reader.GetError(), 0x70Cu);
    EXPECT_EQ(std::memcmp(into, buffer, 3), 0);
    for (int k = 3; k < 8; ++k)
        EXPECT_EQ(into[k], 0xEE) << "untouched";
    reader.ReadBytes(into, 1);
    EXPECT_EQ(reader.underflows, 1) << "nothing more once the error is set";
}

TEST(NrpStream, ARefillingHookDeliversTheWholeValue)
{
    uint8_t first[3] = {0x08, 0x07, 0x06};
    uint8_t second[5] = {0x05, 0x04, 0x03, 0x02, 0x01};
    CTestStream reader(NRP_STREAM_READ, first, sizeof first, 3);
    // The value is split 3 and 5 bytes across two arrays. After the hook has switched to the
    // second one, the same read goes on with the sixth-lowest digit pair's neighbours in order and
    // ends exactly at its last byte, so one call is enough.
    reader.underflow = [&](CTestStream& s) { s.Refilled(second, sizeof second); };
    int64_t value = 0;
    reader.GetLongLong(value);
    EXPECT_EQ(value, 0x0102030405060708);
    EXPECT_EQ(reader.underflows, 1);
    EXPECT_TRUE(reader.AtEnd());
}

TEST(NrpStream, WritesCallTheOverflowOnlyWhileBytesAreStillWanted)
{
    uint8_t buffer[4] = {};
    CTestStream exact(NRP_STREAM_WRITE, buffer, sizeof buffer);
    // Four bytes fill the buffer to its end. The hook waits for the next byte that finds no room.
    exact.PutUInt(0xDDCCBBAA);
    EXPECT_EQ(exact.overflows, 0) << "an exact fill stays buffered";

    uint8_t flushed[8] = {};
    size_t out = 0;
    CTestStream writer(NRP_STREAM_WRITE, buffer, sizeof buffer);
    // Copies a full buffer each time, which holds because the hook is called only when no room is
    // left. Without the reset the write could not go on.
    writer.overflow = [&](CTestStream& s) {
        std::memcpy(flushed + out, buffer, 4);
        out += 4;
        s.Refilled(buffer, sizeof buffer);
    };
    writer.PutByte(1).PutByte(2).PutByte(3);
    // Byte 4 joins the three buffered ones and the first overflow takes 1 to 4. Bytes 5 to 8 fill
    // the buffer again for the second, and 9, 10 and 11 stay behind, hence 3 used bytes.
    writer.PutLongLong(0x0B0A090807060504);
    EXPECT_EQ(writer.overflows, 2);
    const uint8_t expected[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(flushed, expected, 8), 0);
    EXPECT_EQ(writer.UsedBytes(), 3u);

    CTestStream failing(NRP_STREAM_WRITE, buffer, sizeof buffer);
    failing.overflow = [](CTestStream& s) { s.Fail(0x70A); };
    // Half of the value remains in the buffer after the failure: a put is not undone when the hook
    // reports an error.
    failing.PutLongLong(1);
    EXPECT_EQ(failing.overflows, 1);
    EXPECT_EQ(failing.UsedBytes(), 4u) << "what fitted, then stopped";
}

TEST(NrpStream, TheStreamHeaderIsVersionThenValue)
{
    uint8_t buffer[8] = {};
    CTestStream writer(NRP_STREAM_WRITE, buffer, sizeof buffer);
    CStreamHeader header;
    EXPECT_EQ(header.m_nVersion, 1u);
    header.m_nValue = 7;
    // The same Serialize call writes or reads according to the stream's mode, so both directions
    // share one field order of two 4-byte values.
    header.Serialize(&writer);
    const uint8_t expected[] = {1, 0, 0, 0, 7, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);

    CTestStream reader(NRP_STREAM_READ, buffer, sizeof buffer, 8);
    CStreamHeader read;
    // Clears the 1 that a new header starts with, so the check below proves that the version came
    // from the stream.
    read.m_nVersion = 0;
    read.Serialize(&reader);
    EXPECT_EQ(read.m_nVersion, 1u);
    EXPECT_EQ(read.m_nValue, 7u);
}
}  // namespace
