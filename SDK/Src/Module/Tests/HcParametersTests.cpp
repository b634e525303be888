/*
 * These tests pin how a filter's parameters are read and written by 32-bit PID, either as stored
 * values or as bytes and bits inside its data areas. Data-area PIDs are decoded into area and
 * offset and then pass the range checks of AccessDataArea, while stored ones are matched by number
 * and size. Some writes go further: they ask the class for consent, resize arrays or reconfigure,
 * and the tests read `testedSamples`, `reconfigurations` and `algorithmErrors` to see how far a
 * write got. The last tests cover direct data-area pointers, which hold the object in OP through a
 * lock count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FtrTestFilter.h"

using namespace FtrTest;

namespace
{
// Set and Get derive the size from the value's type, so the type given must have the exact width
// of the parameter; a wider or narrower one is answered with HC_E_NRP_SIZE.
class ParametersTest : public FilterTest
{
protected:
    template <typename T>
    HRESULT Set(uint32_t pid, T value, uint32_t size = sizeof(T))
    {
        return filter->HcSetObjPara(pid, size, &value, 0);
    }

    template <typename T>
    T Get(uint32_t pid)
    {
        T value{};
        uint32_t size = sizeof value;
        // HcGetObjPara takes the data pointer by reference, so it needs a named variable and not a
        // temporary.
        void* data = &value;
        EXPECT_EQ(filter->HcGetObjPara(pid, &size, data, 0), S_OK);
        EXPECT_EQ(size, sizeof value);
        return value;
    }

    uint32_t AreaSize(uint32_t area)
    {
        // A recognisable start value shows up if the call succeeds without writing the size.
        uint32_t size = 0xDEAD;
        EXPECT_EQ(filter->GetDataAreaSize(area, &size), S_OK);
        return size;
    }
};

// Bit 31 marks a data-area PID, bit 30 a bit address, the next six bits hold the area and the low
// 24 the offset. For a bit address the offset counts bits: 0x48 is 72, giving byte 9, bit 0, and
// 0xFFFFFF gives byte 0x1FFFFF, bit 7.
TEST(PidTest, DecodesDataAreaPids)
{
    struct Case
    {
        uint32_t pid;
        uint32_t area;
        uint32_t byteOffset;
        bool isBit;
        uint8_t bit;
    };
    const Case cases[] = {
        {0x80000008, 0, 8, false, 0},
        {0xC0000048, 0, 9, true, 0},           // bit offset 72
        {0xC000004F, 0, 9, true, 7},
        {0x83000010, 3, 16, false, 0},
        {0x82FFFFFF, 2, 0xFFFFFF, false, 0},
        {0xBF000001, 63, 1, false, 0},         // bit 30 clear, every area bit set
        {0xFFFFFFFF, 63, 0x1FFFFF, true, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pid);
        EXPECT_TRUE(HcPidIsDataArea(c.pid));
        HcDataAreaPid decoded = HcDecodeDataAreaPid(c.pid);
        EXPECT_EQ(decoded.area, c.area);
        EXPECT_EQ(decoded.byteOffset, c.byteOffset);
        EXPECT_EQ(decoded.isBit, c.isBit);
        EXPECT_EQ(decoded.bit, c.bit);
    }
    EXPECT_FALSE(HcPidIsDataArea(PID_TraceLevel));
    // The two PIDs differ in bit 15 alone, which is what makes a PID optional.
    EXPECT_TRUE(HcPidIsOptional(0x05328099));
    EXPECT_FALSE(HcPidIsOptional(0x05320099));
}

// A size of 0 is a size query and must come without a pointer. Otherwise the checks run in this
// order: missing pointer, offset at or beyond the end, then a range that is too long.
TEST_F(ParametersTest, AccessDataAreaTestsInItsOrder)
{
    filter->record.nSamples = 2;
    // Two samples of 8 bytes make the outputs 16 bytes long. The addresses below are taken after
    // this call, because resizing can move the buffers.
    ASSERT_EQ(filter->ResizeChannelArrays(), S_OK);
    uint8_t* control = reinterpret_cast<uint8_t*>(&filter->m_controlArea);
    uint8_t* outputs = reinterpret_cast<uint8_t*>(filter->m_outputs.Data());
    struct Case
    {
        const char* name;
        uint32_t area;
        uint32_t offset;
        uint32_t size;
        bool givePointer;
        uint32_t mode;
        HRESULT result;
        // The size is changed by a successful size query or by clipping; refusals leave it as the
        // caller gave it.
        uint32_t sizeAfter;
        uint8_t* pointer;
    };
    // From offset 12 of 16 bytes, 4 remain: a request for 8 is cut to 4 with HC_AREA_CLIP and
    // refused without it. In the "no wrap" row, 8 + 0xFFFFFFFF would wrap to 7 in 32 bits and seem
    // to fit, so the size has to be compared with the remaining room rather than added to the
    // offset.
    const Case cases[] = {
        {"size query", 0, 0, 0, false, 0, S_OK, 16, nullptr},
        {"size query at the end", 0, 16, 0, false, 0, S_OK, 0, nullptr},
        {"size query beyond the end", 0, 17, 0, false, 0, HC_E_NRP_INVALID_VALUE, 0, nullptr},
        {"size query with a pointer", 0, 0, 0, true, 0, HC_E_NRP_INVALID_VALUE, 0, nullptr},
        {"no pointer", 0, 0, 4, false, 0, E_POINTER, 4, nullptr},
        {"offset at the end", 0, 16, 1, true, 0, HC_E_NRP_INVALID_DATA, 1, nullptr},
        {"offset far beyond", 0, 0xFFFFFFFF, 1, true, 0, HC_E_NRP_INVALID_DATA, 1, nullptr},
        {"clipped", 0, 12, 8, true, HC_AREA_CLIP, S_OK, 4, control + 12},
        {"not clipped", 0, 12, 8, true, 0, HC_E_NRP_SIZE, 8, nullptr},
        {"no wrap", 0, 8, 0xFFFFFFFF, true, 0, HC_E_NRP_SIZE, 0xFFFFFFFF, nullptr},
        {"whole control area", 0, 0, 16, true, 0, S_OK, 16, control},
        {"second output", 3, 8, 8, true, 0, S_OK, 8, outputs + 8},
        {"outputs size", 3, 0, 0, false, 0, S_OK, 16, nullptr},
        {"area 1", 1, 0, 0, false, 0, HC_E_NRP_INVALID_VALUE, 0, nullptr},
        {"area 4", 4, 0, 4, true, 0, HC_E_NRP_INVALID_VALUE, 4, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t size = c.size;
        // Reset for each case, so the null expected after a refusal shows that no address was
        // handed out.
        void* pointer = nullptr;
        HRESULT result = filter->AccessDataArea(c.area, c.offset, &size, c.givePointer ? &pointer : nullptr, c.mode);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(pointer, c.pointer);
    }
    EXPECT_EQ(filter->AccessDataArea(0, 0, nullptr, nullptr, 0), E_POINTER);
}

TEST_F(ParametersTest, AnAreaWithoutABufferAnswersEPointer)
{
    // Clearing leaves the array without a buffer. Access then fails, but a size query still
    // succeeds with 0.
    filter->m_rawInputs.Clear();
    uint32_t size = 8;
    void* pointer = nullptr;
    EXPECT_EQ(filter->AccessDataArea(DataAreaInputs, 0, &size, &pointer, 0), E_POINTER);
    EXPECT_EQ(AreaSize(DataAreaInputs), 0u);
}

TEST_F(ParametersTest, NonZeroFlagsAreRefusedFirst)
{
    uint32_t size = 2;
    int16_t value = 0;
    void* data = &value;
    EXPECT_EQ(filter->HcGetObjPara(PID_TraceLevel, &size, data, 1), HC_E_NRP_INVALID_GROUP);
    // The size pointer is missing as well, yet the flags decide the answer, so they are checked
    // before any pointer.
    EXPECT_EQ(filter->HcGetObjPara(0x80000008, nullptr, data, 2), HC_E_NRP_INVALID_GROUP);
    EXPECT_EQ(filter->HcSetObjPara(PID_TraceLevel, 2, &value, 1), HC_E_NRP_INVALID_GROUP);
    // An optional PID would be answered with S_FALSE if the flags were not looked at first.
    EXPECT_EQ(filter->HcSetObjPara(0x05328099, 2, &value, 1), HC_E_NRP_INVALID_GROUP);
    EXPECT_EQ(filter->m_nTraceLevel, 4);
}

// Every stored parameter: exact size on a write, enough room on a read (else the size is
// written back), and the value read back as written.
TEST_F(ParametersTest, StoredParametersRoundTrip)
{
    struct Case
    {
        const char* name;
        uint32_t pid;
        uint32_t size;
        uint64_t value;
    };
    // Values are held as raw bits in 64-bit integers: 0xFFFD is -3 as a 16-bit trace level.
    // Passing the address of the integer works for the narrower sizes because the low bytes come
    // first on a little-endian platform.
    const Case cases[] = {
        {"CallerOid", PID_CallerOid, 4, 0x03010010},
        {"AttachToCaller", PID_AttachToCaller, 1, 1},
        {"TraceLevel", PID_TraceLevel, 2, 0xFFFD},
        {"Channels", PID_Channels, 4, 7},
        {"RunOffValue", PID_RunOffValue, 1, 0xAA},
        {"ResetOffValue", PID_ResetOffValue, 1, 0x55},
        {"class parameter", PID_TestGain, 8, 0x4004000000000000ull},   // 2.5
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint64_t value = c.value;
        // For the one-byte parameters this is a size of 0. A stored parameter knows no size query,
        // so that is just a wrong size.
        EXPECT_EQ(filter->HcSetObjPara(c.pid, c.size - 1, &value, 0), HC_E_NRP_SIZE);
        EXPECT_EQ(filter->HcSetObjPara(c.pid, c.size + 1, &value, 0), HC_E_NRP_SIZE);
        ASSERT_EQ(filter->HcSetObjPara(c.pid, c.size, &value, 0), S_OK);

        // Starting from zero keeps the bytes above a narrow parameter zero, so the whole integer
        // can be compared.
        uint64_t read = 0;
        void* data = &read;
        uint32_t size = c.size - 1;
        EXPECT_EQ(filter->HcGetObjPara(c.pid, &size, data, 0), HC_E_NRP_SIZE);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(read, 0u);
        // Offering more room than needed is fine on a read; the true size is written back.
        size = 8;
        EXPECT_EQ(filter->HcGetObjPara(c.pid, &size, data, 0), S_OK);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(read, c.value);
    }
    // Reading the fields directly proves that each PID reached its own member, which a round trip
    // alone would not show.
    EXPECT_EQ(filter->m_nCallerOid, 0x03010010u);
    EXPECT_EQ(filter->m_bAttachToCaller, 1);
    EXPECT_EQ(filter->m_nTraceLevel, -3);
    EXPECT_EQ(filter->record.nChannels, 7u);
    EXPECT_EQ(filter->record.fGain, 2.5);
    // Only the class parameter reconfigures; Channels is stored without check or reconfiguration.
    EXPECT_EQ(filter->reconfigurations, 1);
    EXPECT_TRUE(filter->testedSamples.empty());
}

TEST_F(ParametersTest, TraceLevelOfTheWrongSizeIsKept)
{
    // The value offered, 0, differs from the stored 4, so even a partial store would be noticed.
    int32_t wide = 0;
    EXPECT_EQ(filter->HcSetObjPara(PID_TraceLevel, 4, &wide, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(filter->m_nTraceLevel, 4);
    uint32_t size = 1;
    int16_t value = 0;
    void* data = &value;
    EXPECT_EQ(filter->HcGetObjPara(PID_TraceLevel, &size, data, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(size, 2u);
}

// Optional PIDs soften writes but not reads: an unknown one answers S_FALSE when written and
// HC_E_NRP_INVALID_OFFSET when read.
TEST_F(ParametersTest, UnknownPidsAndOptionalOnes)
{
    uint32_t value = 0;
    EXPECT_EQ(filter->HcSetObjPara(0x05320099, 4, &value, 0), HC_E_NRP_INVALID_OFFSET);
    EXPECT_EQ(filter->HcSetObjPara(0x05328099, 4, &value, 0), S_FALSE);
    uint32_t size = 4;
    void* data = &value;
    EXPECT_EQ(filter->HcGetObjPara(0x05320099, &size, data, 0), HC_E_NRP_INVALID_OFFSET);
    EXPECT_EQ(filter->HcGetObjPara(0x05328099, &size, data, 0), HC_E_NRP_INVALID_OFFSET);
    // Nothing of an unknown PID is used, so missing pointers do not matter there.
    data = nullptr;
    EXPECT_EQ(filter->HcGetObjPara(0x05320099, nullptr, data, 0), HC_E_NRP_INVALID_OFFSET);
    EXPECT_EQ(filter->HcSetObjPara(0x05328099, 4, nullptr, 0), S_FALSE);
}

TEST_F(ParametersTest, MissingPointersAnswerEPointer)
{
    int16_t value = 3;
    void* data = &value;
    EXPECT_EQ(filter->HcGetObjPara(PID_TraceLevel, nullptr, data, 0), E_POINTER);
    uint32_t size = 2;
    void* none = nullptr;
    EXPECT_EQ(filter->HcGetObjPara(PID_TraceLevel, &size, none, 0), E_POINTER);
    EXPECT_EQ(filter->HcSetObjPara(PID_TraceLevel, 2, nullptr, 0), E_POINTER);
    EXPECT_EQ(filter->m_nTraceLevel, 4);
    // A data-area read checks its range first, then the buffer, and writes nothing back.
    size = 8;
    // At offset 12 a read of 8 would be clipped to 4, but the missing buffer ends the call before
    // the size is updated.
    EXPECT_EQ(filter->HcGetObjPara(0x8000000C, &size, none, 0), E_POINTER);
    EXPECT_EQ(size, 8u);
    // The offset lies at the end of the area, and this outranks the missing buffer.
    EXPECT_EQ(filter->HcGetObjPara(0x80000010, &size, none, 0), HC_E_NRP_INVALID_DATA);
    EXPECT_EQ(filter->HcGetObjPara(0x80000000, nullptr, data, 0), E_POINTER);
    EXPECT_EQ(filter->HcSetObjPara(0x80000008, 1, nullptr, 0), E_POINTER);
}

TEST_F(ParametersTest, DataAreaBytesAndBits)
{
    EXPECT_EQ(Get<uint8_t>(0x80000008), 1);   // bRun

    // 0xFE has each bit set except bit 0, so reading 0 there and 1 at bit 7 fixes the direction in
    // which bits are numbered.
    filter->m_controlArea.bReset = 0xFE;
    EXPECT_EQ(Get<uint8_t>(0xC0000048), 0);   // bit 0 of bReset
    EXPECT_EQ(Get<uint8_t>(0xC000004F), 1);   // bit 7
    filter->m_controlArea.bReset = 0xF0;
    // Any non-zero value sets the bit, and the neighbours stay: 0xF0 becomes 0xF1, and clearing
    // bit 7 next gives 0x71.
    EXPECT_EQ(Set<uint8_t>(0xC0000048, 7), S_OK);
    EXPECT_EQ(filter->m_controlArea.bReset, 0xF1);
    EXPECT_EQ(Set<uint8_t>(0xC000004F, 0), S_OK);
    EXPECT_EQ(filter->m_controlArea.bReset, 0x71);
    // A bit read answers one byte even when the caller offers more room.
    uint32_t size = 4;
    // All bits are set beforehand, so the three bytes that must stay untouched remain 0xFF and the
    // lowest becomes 1, the state of bit 0 in 0x71.
    uint32_t word = 0xFFFFFFFF;
    void* data = &word;
    EXPECT_EQ(filter->HcGetObjPara(0xC0000048, &size, data, 0), S_OK);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(word, 0xFFFFFF01u);
    // A size of 0 is a size query with a pointer: refused, nothing read or written.
    size = 0;
    EXPECT_EQ(filter->HcGetObjPara(0xC0000048, &size, data, 0), HC_E_NRP_INVALID_VALUE);
    EXPECT_EQ(filter->HcSetObjPara(0xC0000048, 0, &word, 0), HC_E_NRP_INVALID_VALUE);
    EXPECT_EQ(filter->m_controlArea.bReset, 0x71);
}

TEST_F(ParametersTest, DataAreaReadsClipAndWritesDoNot)
{
    // The reserved bytes start at offset 10, behind bRun at 8 and bReset at 9. Reading at offset
    // 12 therefore begins with the third of them, 0x12, and ends after four bytes with 0x15.
    for (uint8_t i = 0; i < 6; ++i)
        filter->m_controlArea.reserved[i] = static_cast<uint8_t>(0x10 + i);
    uint8_t buffer[8] = {};
    uint32_t size = 8;
    void* data = buffer;
    EXPECT_EQ(filter->HcGetObjPara(0x8000000C, &size, data, 0), S_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], 0x12);
    EXPECT_EQ(buffer[3], 0x15);
    EXPECT_EQ(buffer[4], 0);
    // The same range that a read clips is refused as a write, so a caller is not left with half of
    // its data stored.
    EXPECT_EQ(filter->HcSetObjPara(0x8000000C, 8, buffer, 0), HC_E_NRP_SIZE);
    const uint8_t two[2] = {0xAB, 0xCD};
    EXPECT_EQ(filter->HcSetObjPara(0x8000000E, 2, two, 0), S_OK);
    EXPECT_EQ(filter->m_controlArea.reserved[4], 0xAB);
    EXPECT_EQ(filter->m_controlArea.reserved[5], 0xCD);
    size = 1;
    EXPECT_EQ(filter->HcGetObjPara(0x80000010, &size, data, 0), HC_E_NRP_INVALID_DATA);
    // Area 5 does not exist, which gives a different answer than an offset beyond the end of an
    // area that does.
    EXPECT_EQ(filter->HcGetObjPara(0x85000000, &size, data, 0), HC_E_NRP_INVALID_VALUE);
}

TEST_F(ParametersTest, DataAreaParameterPointers)
{
    uint32_t size = 1;
    void* pointer = nullptr;
    // Trace level is a stored parameter with no place in a data area, so there is no address to
    // give.
    EXPECT_EQ(filter->GetDataAreaParaPtr(PID_TraceLevel, &size, &pointer), HC_E_NRP_INVALID_OFFSET);
    EXPECT_EQ(filter->GetDataAreaParaPtr(0x80000008, &size, &pointer), S_OK);
    EXPECT_EQ(pointer, &filter->m_controlArea.bRun);
    // A bit PID addresses its byte.
    EXPECT_EQ(filter->GetDataAreaParaPtr(0xC0000048, &size, &pointer), S_OK);
    EXPECT_EQ(pointer, &filter->m_controlArea.bReset);

    IHcParameterAccess* access = filter;
    // Runs the same range checks without handing out an address: 16 bytes fit exactly, 17 are too
    // many, and offset 16 is already outside.
    EXPECT_EQ(access->CheckDataAreaPara(0x80000000, 16), S_OK);
    EXPECT_EQ(access->CheckDataAreaPara(0x80000000, 17), HC_E_NRP_SIZE);
    EXPECT_EQ(access->CheckDataAreaPara(0x80000010, 1), HC_E_NRP_INVALID_DATA);
    EXPECT_EQ(access->CheckDataAreaPara(PID_RunOffValue, 1), HC_E_NRP_INVALID_OFFSET);
    EXPECT_EQ(access->GetDataAreaParaPtr(0x83000000, &size, &pointer), S_OK);
    EXPECT_EQ(pointer, filter->m_outputs.Data());
}

// The shorter operations have no flags argument and still pass results through unchanged,
// including the S_FALSE for an optional PID.
TEST_F(ParametersTest, ParameterAccessForwardsWithFlagsZero)
{
    IHcParameterAccess* access = filter;
    uint8_t value = 9;
    EXPECT_EQ(access->SetPara(PID_RunOffValue, 1, &value), S_OK);
    EXPECT_EQ(filter->m_nRunOffValue, 9);
    uint8_t read = 0;
    uint32_t size = 1;
    EXPECT_EQ(access->GetPara(PID_RunOffValue, &size, &read), S_OK);
    EXPECT_EQ(read, 9);
    EXPECT_EQ(access->SetPara(0x05328001, 1, &value), S_FALSE);
}

// A write runs through fixed steps: an equal value returns at once, then the state is looked at,
// then the class tests the number, and after that come storing, resizing and reconfiguring.
TEST_F(ParametersTest, OversamplesChangesOnlyBeforeSafeOp)
{
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 1), S_OK);   // equal: nothing runs
    EXPECT_TRUE(filter->testedSamples.empty());

    filter->m_nState = OBJSTATE_SAFEOP;
    // From SAFEOP on the write is answered with S_OK although the old value stays, so a caller has
    // to read it back to know whether it took effect.
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 4), S_OK);
    EXPECT_EQ(filter->record.nSamples, 1u);
    EXPECT_TRUE(filter->testedSamples.empty());
    EXPECT_EQ(filter->reconfigurations, 0);

    filter->m_nState = OBJSTATE_PREOP;
    filter->reconfigureResult = FTR_E_SAMPLE_RATE;
    // The result of the reconfiguration is passed on but nothing is undone: the new number stays
    // and the arrays have their new length, 4 samples of 8 bytes or 32 bytes.
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 4), FTR_E_SAMPLE_RATE);
    EXPECT_EQ(filter->testedSamples, std::vector<uint32_t>{4});
    EXPECT_EQ(filter->record.nSamples, 4u);
    EXPECT_EQ(filter->reconfigurations, 1);
    EXPECT_EQ(AreaSize(DataAreaInputs), 32u);
    EXPECT_EQ(AreaSize(DataAreaOutputs), 32u);
    EXPECT_EQ(filter->m_convertedInputs.Length(), 4u);
    EXPECT_EQ(Get<uint32_t>(PID_Oversamples), 4u);
}

TEST_F(ParametersTest, OversamplesRefusedByTheClassTestStoresNothing)
{
    // The class test comes before the store, so a refusal leaves number, arrays and configuration
    // as they were.
    filter->testResult = FTR_E_SAMPLES;
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 0), FTR_E_SAMPLES);
    EXPECT_EQ(filter->record.nSamples, 1u);
    EXPECT_EQ(filter->reconfigurations, 0);
    EXPECT_EQ(AreaSize(DataAreaInputs), 8u);
}

// Each of the three arrays failing to grow: the value stays stored, no reconfiguration.
TEST_F(ParametersTest, OversamplesWhoseArraysCannotGrow)
{
    for (uint64_t failing = 1; failing <= 3; ++failing)
    {
        SCOPED_TRACE(failing);
        // The number rises with each round (100, 200, 300), so all arrays must allocate anew. An
        // array with enough room from an earlier round would skip its allocation and shift which
        // one meets the failure.
        uint32_t samples = static_cast<uint32_t>(100 * failing);
        filter->reconfigurations = 0;
        runtime.Allocator().Ledger().FailNthCall(failing);
        EXPECT_EQ(Set<uint32_t>(PID_Oversamples, samples), FTR_E_ARRAY_GROWTH);
        EXPECT_EQ(filter->record.nSamples, samples);
        EXPECT_EQ(filter->reconfigurations, 0);
        // Disarms the failure before the next round.
        runtime.Allocator().Ledger().FailNthCall(0);
    }
}

TEST_F(ParametersTest, InitialValueCountAndValues)
{
    // Equal to the stored number, so nothing has to change.
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 1), S_OK);

    // A number the class refuses marks the algorithm and changes nothing else.
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 3), FTR_E_INIT_SIZE);
    EXPECT_EQ(filter->algorithmErrors, std::vector<HRESULT>{FTR_E_INIT_SIZE});
    EXPECT_EQ(filter->m_nInitialValues, 1u);
    EXPECT_EQ(filter->m_initialValues.Length(), 1u);

    // A non-zero value is planted to prove that a new count clears the old values instead of
    // keeping them.
    filter->m_initialValues[0] = 5.0;
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), S_OK);
    ASSERT_EQ(filter->m_initialValues.Length(), 2u);
    EXPECT_EQ(filter->m_initialValues[0], 0.0);
    EXPECT_EQ(filter->m_initialValues[1], 0.0);
    // The record holds a bare pointer and a byte count into the array, so both must be renewed
    // after a resize; 2 values of 8 bytes give 16.
    EXPECT_EQ(filter->record.pInitialValues, filter->m_initialValues.Data());
    EXPECT_EQ(filter->record.nInitialValuesBytes, 16u);
    EXPECT_EQ(filter->reconfigurations, 0);

    const double one[1] = {1.0};
    EXPECT_EQ(filter->HcSetObjPara(PID_InitialValues, 8, one, 0), HC_E_NRP_SIZE);
    const double two[2] = {1.5, -2.5};
    filter->reconfigureResult = FTR_E_GAIN;
    // The values are stored before the reconfiguration runs, so they can be read back below even
    // though it failed.
    EXPECT_EQ(filter->HcSetObjPara(PID_InitialValues, 16, two, 0), FTR_E_GAIN);
    EXPECT_EQ(filter->reconfigurations, 1);
    double read[2] = {};
    uint32_t size = 8;
    void* data = read;
    EXPECT_EQ(filter->HcGetObjPara(PID_InitialValues, &size, data, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(size, 16u);
    // The size still holds the 16 written back by the refused read, so repeating the call with it
    // succeeds.
    EXPECT_EQ(filter->HcGetObjPara(PID_InitialValues, &size, data, 0), S_OK);
    EXPECT_EQ(read[0], 1.5);
    EXPECT_EQ(read[1], -2.5);
}

// The count is stored before the array grows, so after a failure the two disagree: the count says
// 2 while the array keeps its single value. A write of 8 bytes is accepted because the array's
// length decides.
TEST_F(ParametersTest, InitialValuesThatCannotGrow)
{
    runtime.Allocator().Ledger().FailNthCall(1);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), FTR_E_ARRAY_GROWTH);
    EXPECT_EQ(filter->m_nInitialValues, 2u);
    // The record follows the array as it is; reads and writes use its length.
    EXPECT_EQ(filter->m_initialValues.Length(), 1u);
    EXPECT_EQ(filter->record.nInitialValuesBytes, 8u);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 2u);
    const double one[1] = {3.0};
    EXPECT_EQ(filter->HcSetObjPara(PID_InitialValues, 8, one, 0), S_OK);
}

TEST_F(ParametersTest, AClassWithoutInitialValuesLacksTheirPids)
{
    // Passing false builds a filter whose class has no initial values. The test owns this second
    // object and has to release it itself.
    CTestFilter* plain = NewFilter(false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->m_initialValues.Capacity(), 0u);
    uint32_t count = 2;
    EXPECT_EQ(plain->HcSetObjPara(PID_InitialValueCount, 4, &count, 0), HC_E_NRP_INVALID_OFFSET);
    // Size 0 and a null pointer are not even looked at, because the PID is already unknown to this
    // class.
    EXPECT_EQ(plain->HcSetObjPara(PID_InitialValues, 0, nullptr, 0), HC_E_NRP_INVALID_OFFSET);
    uint32_t size = 4;
    void* data = &count;
    EXPECT_EQ(plain->HcGetObjPara(PID_InitialValueCount, &size, data, 0), HC_E_NRP_INVALID_OFFSET);
    EXPECT_EQ(plain->HcGetObjPara(PID_Oversamples, &size, data, 0), S_OK);
    plain->Release();
}

// Values from 1 to 15 are accepted. The value is stored before the range check, so an E_FAIL still
// leaves it in place, and writing it again counts as equal and succeeds. That is why 0 passes at
// first but fails after 15.
TEST_F(ParametersTest, InputDataTypeIsKeptEvenOutOfRange)
{
    EXPECT_EQ(Set<int16_t>(PID_InputDataType, 0), S_OK);   // equal to the stored 0
    EXPECT_EQ(Set<int16_t>(PID_InputDataType, 16), E_FAIL);
    EXPECT_EQ(Get<int16_t>(PID_InputDataType), 16);
    EXPECT_EQ(Set<int16_t>(PID_InputDataType, 16), S_OK);   // equal now
    EXPECT_EQ(Set<int16_t>(PID_InputDataType, 1), S_OK);
    EXPECT_EQ(Set<int16_t>(PID_InputDataType, 15), S_OK);
    EXPECT_EQ(Set<int16_t>(PID_InputDataType, 0), E_FAIL);
    EXPECT_EQ(Set<int16_t>(PID_InputDataType, -1), E_FAIL);
    EXPECT_EQ(filter->m_nInputDataType, -1);
}

TEST_F(ParametersTest, DataAreaPointerHoldsAnOpLock)
{
    void* pointer = nullptr;
    // A missing out pointer is refused before any state change is started.
    EXPECT_EQ(filter->GetDataAreaPtr(4, 0, DataAreaControl, nullptr), E_POINTER);
    EXPECT_TRUE(filter->stateCalls.empty());

    filter->m_nState = OBJSTATE_SAFEOP;
    // Trying the lock does not change the state, so it fails outside OP and leaves the count at 0.
    EXPECT_EQ(filter->TryLockOp(), E_FAIL);
    EXPECT_EQ(filter->m_nOpLockCount, 0);
    EXPECT_EQ(filter->ReleaseDataAreaPtr(), HC_E_NRP_INVALID_STATE);

    // From SAFEOP the lock first brings the object to OP.
    ASSERT_EQ(filter->GetDataAreaPtr(4, 8, DataAreaControl, &pointer), S_OK);
    EXPECT_EQ(pointer, &filter->m_controlArea.bRun);
    EXPECT_EQ(filter->stateCalls, std::vector<ObjectState>{OBJSTATE_OP});
    EXPECT_EQ(filter->m_nState, OBJSTATE_OP);
    // In OP the count rests at 1, and the pointer handed out adds one more.
    EXPECT_EQ(filter->m_nOpLockCount, 2);

    // A range that does not fit drops its lock again.
    EXPECT_EQ(filter->GetDataAreaPtr(4, 16, DataAreaControl, &pointer), HC_E_NRP_INVALID_DATA);
    // Only 8 bytes remain behind offset 8, so 16 do not fit.
    EXPECT_EQ(filter->GetDataAreaPtr(16, 8, DataAreaControl, &pointer), HC_E_NRP_SIZE);
    EXPECT_EQ(filter->m_nOpLockCount, 2);

    EXPECT_EQ(filter->ReleaseDataAreaPtr(), S_OK);
    // Giving the pointer back returns the count to its resting value of 1. The object stays in OP,
    // as no further state call was made.
    EXPECT_EQ(filter->m_nOpLockCount, 1);
    EXPECT_EQ(filter->stateCalls.size(), 1u);
}

TEST_F(ParametersTest, DataAreaPointerWhenOpCannotBeReached)
{
    // In INIT without a broker the way to OP fails at once.
    void* pointer = nullptr;
    // E_POINTER comes from the missing broker here, not from the out argument, which is given. The
    // state remains INIT and no lock is left behind.
    EXPECT_EQ(filter->GetDataAreaPtr(4, 0, DataAreaControl, &pointer), E_POINTER);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(filter->m_nOpLockCount, 0);
    EXPECT_EQ(filter->m_nState, OBJSTATE_INIT);
}

TEST_F(ParametersTest, DataAreaSizes)
{
    EXPECT_EQ(filter->GetDataAreaSize(DataAreaControl, nullptr), E_POINTER);
    EXPECT_EQ(AreaSize(DataAreaControl), 16u);
    // One sample of 8 bytes, the size before any oversampling is set.
    EXPECT_EQ(AreaSize(DataAreaInputs), 8u);
    EXPECT_EQ(AreaSize(DataAreaOutputs), 8u);
    uint32_t size = 77;
    // An unknown area leaves the caller's size untouched, so the result has to be checked before
    // the size is used.
    EXPECT_EQ(filter->GetDataAreaSize(5, &size), HC_E_NRP_INVALID_VALUE);
    EXPECT_EQ(size, 77u);
}
}  // namespace
