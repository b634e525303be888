/*
 * Exercises an outlier filter through its interface, its parameters and data areas, the cyclic
 * caller and, in places, a bare algorithm object. A sample that is not within the threshold of its
 * channel's last output counts as an outlier; the first four of a run are replaced and flagged,
 * and later ones pass as they come. Record builds a configuration, and Run makes one call and then
 * fetches the flags and timestamps that call left behind. Configuring zeroes the algorithm's
 * sample period and start time, so the tests write both afterwards.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "HcFtrActualValue.h"
#include "HcFtrObjectTestSupport.h"

using namespace FtrObjectTest;

namespace
{

// Builds a configuration whose other fields start at zero, so without initialValues it carries no
// pointer. The vector is handed over by address: keep it alive for as long as the record is used.
HcFtrActualValueConfig Record(double threshold, uint32_t nSamples = 1, uint32_t nChannels = 1,
                              const std::vector<double>* initialValues = nullptr)
{
    HcFtrActualValueConfig record{};
    record.fThreshold = threshold;
    record.nSamples = nSamples;
    record.nChannels = nChannels;
    PointAtInitialValues(record, initialValues);
    return record;
}

class ActualValueTest : public FilterObjectTest<CHcFtrActualValue>
{
protected:
    // Gives a view of the algorithm inside the object, so a test can tell the algorithm's own
    // state from the copies the object keeps for its parameters.
    const CHcFtrActualValueAlgo& Algo() { return object->AlgorithmObject(); }

    // One call of in; the outputs, flags and timestamps it gives.
    struct Block
    {
        std::vector<double> out;
        std::vector<uint8_t> flags;
        std::vector<uint64_t> stamps;
    };
    // Allots one output, one flag byte and one 8-byte timestamp for each input value, so in must
    // hold nSamples x nChannels values or the size checks refuse the call. It uses EXPECT because
    // ASSERT macros need a function that returns void.
    Block Run(const std::vector<double>& in)
    {
        Block block{std::vector<double>(in.size()), std::vector<uint8_t>(in.size()), std::vector<uint64_t>(in.size())};
        EXPECT_EQ(filter->Call(in.data(), Bytes(in), block.out.data(), Bytes(block.out)), S_OK);
        EXPECT_EQ(filter->GetFilterActive(block.flags.data(), Bytes(block.flags)), S_OK);
        EXPECT_EQ(filter->GetFilterActiveTimestamps(block.stamps.data(), Bytes(block.stamps)), S_OK);
        return block;
    }

    // Must run before ExpectLastEvent: the name "av" set here is the prefix of the event text
    // compared there. The trace level is written before the change to SAFEOP.
    void WithLogger()
    {
        Obj()->HcSetObjectName("av");
        ASSERT_EQ(Set<int16_t>(PID_TraceLevel, 3), S_OK);
        ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    }

    // Compares the whole text, trailing space included, so a renamed method or object shows up
    // here. The code is the low 16 bits of the HRESULT that the operation returned.
    void ExpectLastEvent(uint32_t code, const std::string& method)
    {
        HcPlatform::CRtEvent& event = runtime.Logger().LastEvent();
        EXPECT_EQ(event.record.eventClass, EVENTCLASS_HcFilter);
        EXPECT_EQ(event.code, code);
        EXPECT_EQ(event.severity, 3);
        EXPECT_EQ(event.text, "av.HcFilterHcCom::CHcFtrActualValue::" + method + "() ");
    }
};

TEST_F(ActualValueTest, IdentityAndDefaults)
{
    using Slot = HcFtrClassSlot<13>;
    // Slot indices count from zero, so 13 is the fourteenth entry; inserting a class before it
    // breaks this check.
    static_assert(std::is_same<Slot::Class, CHcFtrActualValue>::value, "the factory's fourteenth class");
    EXPECT_EQ(Slot::Info.classId, HcFilterClassId(0x05320114));
    EXPECT_STREQ(Slot::Info.className, "HcFilter!CHcFtrActualValue");
    EXPECT_EQ(Slot::Info.recordSize, HcLayout(40, 32));
    const uint8_t iid[16] = {0x49, 0x19, 0xC5, 0xCA, 0x89, 0xD4, 0x0E, 0x43,
                             0xA0, 0x57, 0x0D, 0x40, 0x90, 0xF1, 0xF0, 0x24};
    EXPECT_EQ(std::memcmp(&IID_IHcFtrActualValue, iid, 16), 0);
    EXPECT_STREQ(HcFtrActualValueDescription::GetFilterActiveText,
                 "HcFilterHcCom::CHcFtrActualValue::GetFilterActive() ");
    EXPECT_STREQ(HcFtrActualValueDescription::GetFilterActiveTimestampsText,
                 "HcFilterHcCom::CHcFtrActualValue::GetFilterActiveTimestamps() ");

    const HcFtrActualValueConfig& stored = object->StoredRecord();
    EXPECT_EQ(stored.fThreshold, 1.0);
    EXPECT_EQ(stored.nSamples, 1u);
    EXPECT_EQ(stored.nChannels, 1u);
    EXPECT_EQ(stored.pInitialValues, nullptr);
    EXPECT_EQ(Get<double>(PID_Threshold), 1.0);
    EXPECT_EQ(Get<uint64_t>(PID_SamplePeriod), 0u);
    EXPECT_EQ(Get<uint64_t>(PID_StartTime), 0u);
    // The count reads 1 although no initial values are stored: a null pointer still stands for one
    // start value, and that value acts as 0 in the sequences below.
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);

    // The two extra operations sit between Call and Reset of the filter interface.
    HcFtrActualValueConfig record = Record(1.0, 2);
    // Two samples on one channel make the right sizes 2 bytes of flags and 16 bytes of timestamps.
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    using Copy = HRESULT (*)(void*, void*, uint32_t);
    uint8_t flags[2];
    uint64_t stamps[2];
    // The table entry is called directly with filter as the explicit first argument. Each size is
    // half of what is needed, and since the two operations refuse with different codes, the answer
    // tells which one sits in the slot.
    EXPECT_EQ(HcPlatform::TableEntry<Copy>(filter, 5)(filter, flags, 1), FTR_E_FLAGS_SIZE);
    EXPECT_EQ(HcPlatform::TableEntry<Copy>(filter, 6)(filter, stamps, 8), FTR_E_TIMESTAMPS_SIZE);
    using Reset = HRESULT (*)(void*);
    EXPECT_EQ(HcPlatform::TableEntry<Reset>(filter, 7)(filter), S_OK);
}

// Worked by hand, with a sample period of 10 and a start time of 1000 written after the
// configuration: a one-sample spike removed, a step let through after four samples, and a ramp
// followed once the outlier count runs out.
TEST_F(ActualValueTest, WorkedSequences)
{
    struct Case
    {
        const char* name;
        double threshold;
        // Initial values run from newest to oldest: {2, 1, 0} means that the last output was 2 and
        // the one before it 1.
        std::vector<double> initial;
        std::vector<double> in;
        // Outliers one to three of a run become (newest - oldest) * 0.5 + newest over the last
        // three outputs. The fourth becomes the mean of the last output and the sample, which
        // eases the output towards the new level.
        std::vector<double> out;
        std::vector<uint8_t> flags;
        // A flagged sample at index i is stamped start + i * period; an unflagged one repeats the
        // channel's latest stamp, or 0 if there has been none.
        std::vector<uint64_t> stamps;
        // The length of the run still open after the last sample. It goes on counting after
        // replacement has stopped, and a sample within the threshold sets it to 0.
        int32_t outliers;
    };
    // In "step" the history is all 0, so three samples give 0 and the fourth gives (0 + 10) / 2 =
    // 5. The fifth is still 5 away but passes as the fifth outlier, and the sixth matches it and
    // clears the count. In "ramp" the first 3 is 1 away from 2, so it is replaced by (2 - 0) * 0.5
    // + 2 = 3; the fourth gives (5 + 6) / 2 = 5.5. There 7 and 8 pass but stay more than 0.5 from
    // the output before, which leaves the count at 6.
    const Case cases[] = {
        {"spike", 1.0, {}, {0, 0, 0, 10, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 1030, 1030, 1030}, 0},
        {"step", 1.0, {}, {10, 10, 10, 10, 10, 10}, {0, 0, 0, 5, 10, 10}, {1, 1, 1, 1, 0, 0},
         {1000, 1010, 1020, 1030, 1030, 1030}, 0},
        {"ramp", 0.5, {2, 1, 0}, {3, 4, 5, 6, 7, 8}, {3, 4, 5, 5.5, 7, 8}, {1, 1, 1, 1, 0, 0},
         {1000, 1010, 1020, 1030, 1030, 1030}, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HcFtrActualValueConfig record = Record(c.threshold, 6, 1, c.initial.empty() ? nullptr : &c.initial);
        // Also clears the history, run count and timestamps of the case before, so the cases do
        // not depend on their order.
        ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
        EXPECT_EQ(Algo().SamplePeriod(), 0u);
        // The object's copies may hold these from the case before: they must differ to reach
        // the algorithm again.
        ASSERT_EQ(Set<uint64_t>(PID_SamplePeriod, 0), S_OK);
        ASSERT_EQ(Set<uint64_t>(PID_StartTime, 0), S_OK);
        ASSERT_EQ(Set<uint64_t>(PID_SamplePeriod, 10), S_OK);
        ASSERT_EQ(Set<uint64_t>(PID_StartTime, 1000), S_OK);
        Block block = Run(c.in);
        EXPECT_EQ(block.out, c.out);
        EXPECT_EQ(block.flags, c.flags);
        EXPECT_EQ(block.stamps, c.stamps);
        EXPECT_EQ(Algo().OutlierCount(0), c.outliers);
    }
}

// Two channels over three calls with the start time moved between calls: a spike, a step
// through all four replacements, a sample exactly the threshold away, a NaN, and the first
// sample of a call repeating the channel's last timestamp of the call before.
TEST_F(ActualValueTest, ASpikeSequenceOverCallsAndChannels)
{
    // Values are grouped by channel, not interleaved: four samples of channel 0, then four of
    // channel 1. The empty comments in the tables mark that border.
    HcFtrActualValueConfig record = Record(1.0, 4, 2);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    ASSERT_EQ(Set<uint64_t>(PID_SamplePeriod, 5), S_OK);
    ASSERT_EQ(Set<uint64_t>(PID_StartTime, 100), S_OK);
    struct Call
    {
        uint64_t start;
        std::vector<double> in;
        std::vector<double> out;
        std::vector<uint8_t> flags;
        std::vector<uint64_t> stamps;
    };
    // Channel 0's run of 7s crosses a call border. In the second call they are outliers one and
    // two, giving 2 and 2.5. In the third they are three and four: (2.5 - 1.5) * 0.5 + 2.5 = 3,
    // then (3 + 7) / 2 = 5, and the next 7 passes unflagged. On channel 1, the 1 after 0 is
    // exactly the threshold away and passes, while the NaN is replaced by (2 - 0) * 0.5 + 2 = 3.
    const Call calls[] = {
        {100,
         {0, 0.5, 9, 0.5, /**/ 0, 1, 2, kNaN},
         {0, 0.5, 0.75, 0.5, /**/ 0, 1, 2, 3},
         {0, 0, 1, 0, /**/ 0, 0, 0, 1},
         {0, 0, 110, 110, /**/ 0, 0, 0, 115}},
        {200,
         {1, 1.5, 7, 7, /**/ 3, 3.5, -1, 3},
         {1, 1.5, 2, 2.5, /**/ 3, 3.5, 3.75, 3},
         {0, 0, 1, 1, /**/ 0, 0, 1, 0},
         {110, 110, 210, 215, /**/ 115, 115, 210, 210}},
        {200,
         {7, 7, 7, 7, /**/ 2.9, 2.9, 2.9, 2.9},
         {3, 5, 7, 7, /**/ 2.9, 2.9, 2.9, 2.9},
         {1, 1, 0, 0, /**/ 0, 0, 0, 0},
         {200, 205, 205, 205, /**/ 210, 210, 210, 210}},
    };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // The third call writes 200 again, which equals the object's copy and goes no further; the
        // algorithm still holds 200 because nothing has configured it in between.
        ASSERT_EQ(Set<uint64_t>(PID_StartTime, calls[i].start), S_OK);
        Block block = Run(calls[i].in);
        EXPECT_EQ(block.out, calls[i].out);
        EXPECT_EQ(block.flags, calls[i].flags);
        EXPECT_EQ(block.stamps, calls[i].stamps);
    }
    EXPECT_EQ(Algo().OutlierCount(0), 0);
    EXPECT_EQ(Algo().OutlierCount(1), 0);

    // A reset starts again from the initial history and clears flags and timestamps; the
    // sample period and the start time stay.
    ASSERT_EQ(filter->Reset(), S_OK);
    // Filled with 9 so that the zeros expected below can only come from the copies.
    std::vector<uint8_t> flags(8, 9);
    std::vector<uint64_t> stamps(8, 9);
    ASSERT_EQ(filter->GetFilterActive(flags.data(), Bytes(flags)), S_OK);
    ASSERT_EQ(filter->GetFilterActiveTimestamps(stamps.data(), Bytes(stamps)), S_OK);
    EXPECT_EQ(flags, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(stamps, std::vector<uint64_t>(8, 0));
    EXPECT_EQ(Algo().SamplePeriod(), 5u);
    EXPECT_EQ(Algo().StartTime(), 200u);
    // Both stamps use the period and start time kept over the reset: 200 + 2 * 5 = 210 and 200 + 3
    // * 5 = 215. Channel 1 starts at 0 again, not at its old stamp of 210.
    Block block = Run({0, 0, 4, 0, /**/ 0, 0, 0, 4});
    EXPECT_EQ(block.out, (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(block.stamps, (std::vector<uint64_t>{0, 0, 210, 210, 0, 0, 0, 215}));
}

TEST_F(ActualValueTest, TheThresholdDecidesWhatPasses)
{
    // 0 lets only the last output through; a NaN threshold lets nothing through.
    HcFtrActualValueConfig record = Record(0.0, 4);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    // 1e-300 is replaced by the extrapolated 0, so the zeros after it equal the last output and
    // pass.
    EXPECT_EQ(Run({0, 1e-300, 0, 0}).flags, (std::vector<uint8_t>{0, 1, 0, 0}));
    record = Record(kNaN, 4);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    // Comparisons with NaN are false, so even a sample equal to the last output is not within the
    // threshold. Four samples are as many as one run replaces; a longer block would not stay
    // flagged to its end.
    EXPECT_EQ(Run({0, 0, 0, 0}).flags, (std::vector<uint8_t>{1, 1, 1, 1}));
    // Negative zero compares equal to zero, so it is not a negative threshold.
    record = Record(-0.0, 1);
    EXPECT_EQ(filter->Configure(&record, nullptr), S_OK);
}

// Each check in its order, the initial-value forms included.
TEST_F(ActualValueTest, ConfigurationChecksInTheirOrder)
{
    // A channel count of n accepts no values, one value for all channels, three values shared by
    // all channels, or three values for each channel.
    const std::vector<double> one = {2.0}, two = {1.0, 2.0}, three = {2.0, 1.0, 0.0};
    const std::vector<double> six = {2.0, 1.0, 0.0, 10.0, 20.0, 30.0};
    const std::vector<double> nine(9, 1.0);
    // Record has already set pointer and size to match, so the size is overwritten afterwards to
    // make the two disagree.
    HcFtrActualValueConfig pointerWithoutBytes = Record(0.5, 1, 2, &three);
    pointerWithoutBytes.nInitialValuesBytes = 0;
    HcFtrActualValueConfig bytesWithoutPointer = Record(0.5, 1, 2);
    bytesWithoutPointer.nInitialValuesBytes = 24;
    struct Case
    {
        const char* name;
        HcFtrActualValueConfig record;
        HRESULT answer;
    };
    // Records with more than one fault pin the order: the code that comes back belongs to the
    // check that runs first. The order is threshold, channels, samples, initial values.
    const Case cases[] = {
        {"threshold -0.001 before channels 0", Record(-0.001, 0, 0), FTR_E_THRESHOLD},
        {"channels 0 before samples 0", Record(1.0, 0, 0), FTR_E_CHANNELS},
        {"channels 101", Record(1.0, 1, 101), FTR_E_CHANNELS},
        {"samples 0 before the initial values", Record(1.0, 0, 1, &two), FTR_E_SAMPLES},
        {"16 bytes on two channels", Record(0.5, 1, 2, &two), FTR_E_INIT_SIZE},
        {"72 bytes on two channels", Record(0.5, 1, 2, &nine), FTR_E_INIT_SIZE},
        {"a pointer with 0 bytes", pointerWithoutBytes, FTR_E_INIT_SIZE},
        {"bytes without a pointer", bytesWithoutPointer, FTR_E_INIT_SIZE},
        {"one value on two channels", Record(0.5, 1, 2, &one), S_OK},
        {"24 bytes on two channels", Record(0.5, 1, 2, &three), S_OK},
        {"48 bytes on two channels", Record(0.5, 1, 2, &six), S_OK},
        {"24 bytes on one channel", Record(0.5, 1, 1, &three), S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of what is expected, so the check below fails if Configure leaves
        // it untouched.
        bool configured = HcFailed(c.answer);
        EXPECT_EQ(filter->Configure(&c.record, &configured), c.answer);
        EXPECT_EQ(configured, HcSucceeded(c.answer));
        EXPECT_EQ(Algo().IsReady(), HcSucceeded(c.answer));
        EXPECT_EQ(Algo().HasError(), HcFailed(c.answer));
        EXPECT_EQ(Algo().LastCode(), c.answer);
        // The object stores a refused record as well. Later parameter writes therefore work on
        // these values, which other tests rely on.
        EXPECT_EQ(object->StoredRecord().fThreshold, c.record.fThreshold);
    }

    // What the forms give: each channel's h2 and h0 make the extrapolation of an outlier.
    struct Form
    {
        const std::vector<double>* values;
        std::vector<double> out;
    };
    // The first sample, 100, is an outlier on both channels, so the output shows the history. One
    // value gives a flat history and 2. Three shared values give (2 - 0) * 0.5 + 2 = 3 on both.
    // With six, channel 1 has its own 10, 20, 30 and gives (10 - 30) * 0.5 + 10 = 0.
    const Form forms[] = {{&one, {2.0, 2.0}}, {&three, {3.0, 3.0}}, {&six, {3.0, 0.0}}};
    for (const Form& form : forms)
    {
        HcFtrActualValueConfig record = Record(0.5, 1, 2, form.values);
        ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
        EXPECT_EQ(Run({100.0, 100.0}).out, form.out);
    }

    // A bare algorithm that has never been configured, so that readiness cannot come from an
    // earlier record.
    CHcFtrActualValueAlgo algorithm;
    ExpectNullRecordRefused(algorithm);
    EXPECT_FALSE(algorithm.IsReady());
}

// The call's arguments in their order; a block whose byte count needs more than 32 bits never
// matches a u32 size.
TEST_F(ActualValueTest, CallArgumentsInTheirOrder)
{
    HcFtrActualValueConfig record = Record(1.0, 2, 2);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    std::vector<double> in(4, 1.0), out(5);
    for (const CallArguments& c : CallArgumentCases(in.data(), out.data()))
    {
        SCOPED_TRACE(c.name);
        // Configuring again clears the error and last code of the case before, so both checks
        // below see this call alone.
        ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
        EXPECT_EQ(filter->Call(c.input, c.inputBytes, c.output, c.outputBytes), c.code);
        EXPECT_EQ(Algo().HasError(), HcFailed(c.code));
        EXPECT_EQ(Algo().LastCode(), c.code);
    }

    // 2 x 2^31 x 8 bytes wraps to 0 in 32 bits; the buffers cannot be had either, but the size
    // is refused before the algorithm's readiness is looked at.
    CHcFtrActualValueAlgo algorithm;
    // Lets the huge records reach the buffer step and fail there, while the algorithm keeps their
    // dimensions for the size checks that follow.
    FailEveryAllocation();
    record = Record(1.0, 0x80000000u, 2);
    EXPECT_EQ(algorithm.Configure(&record), FTR_E_ARRAY_GROWTH);
    // A size of 0 is what the wrapped product would match; the answer is a size error and not the
    // stored growth error, so the full product is compared first.
    EXPECT_EQ(algorithm.Call(in.data(), 0, out.data(), 0), FTR_E_INPUT_SIZE);
    uint8_t flag = 0;
    // Flags take one byte each, so 2^31 x 2 is 2^32 and would wrap to 0 as well.
    EXPECT_EQ(algorithm.CopyFilterActive(&flag, 0), FTR_E_FLAGS_SIZE);
    // For timestamps 2^29 samples are enough: times 8 bytes that is 2^32, again 0 in 32 bits.
    record = Record(1.0, 0x20000000u, 1);
    EXPECT_EQ(algorithm.Configure(&record), FTR_E_ARRAY_GROWTH);
    uint64_t stamp = 0;
    EXPECT_EQ(algorithm.CopyTimestamps(&stamp, 0), FTR_E_TIMESTAMPS_SIZE);
    EXPECT_EQ(algorithm.Call(in.data(), 0, out.data(), 0), FTR_E_INPUT_SIZE);
}

// The copies: refused like Call, then the size before the buffer, each failure reported.
TEST_F(ActualValueTest, TheCopiesOfFlagsAndTimestamps)
{
    WithLogger();
    uint8_t flags[6] = {};
    uint64_t stamps[6] = {};
    // The sizes are right for the record configured further down, but without a configuration the
    // state is refused before any size is compared.
    EXPECT_EQ(filter->GetFilterActive(flags, 6), FTR_E_NOT_CONFIGURED);
    ExpectLastEvent(0x3002, "GetFilterActive");
    EXPECT_EQ(filter->GetFilterActiveTimestamps(stamps, 48), FTR_E_NOT_CONFIGURED);
    ExpectLastEvent(0x3002, "GetFilterActiveTimestamps");

    HcFtrActualValueConfig record = Record(1.0, 3, 2);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    struct Case
    {
        const char* name;
        bool timestamps;
        bool null;
        uint32_t size;
        HRESULT answer;
    };
    // Three samples on two channels need exactly 6 bytes of flags and 48 of timestamps; larger
    // buffers are refused as well as smaller ones. The null buffer with a short size gets the size
    // error, which shows that the size is checked first.
    const Case cases[] = {
        {"flags one byte short", false, false, 5, FTR_E_FLAGS_SIZE},
        {"no flags, one byte short", false, true, 5, FTR_E_FLAGS_SIZE},
        {"no flags", false, true, 6, FTR_E_NO_FLAGS},
        {"flags", false, false, 6, S_OK},
        {"timestamps one sample short", true, false, 40, FTR_E_TIMESTAMPS_SIZE},
        {"timestamps one byte over", true, false, 49, FTR_E_TIMESTAMPS_SIZE},
        {"no timestamps", true, true, 48, FTR_E_NO_TIMESTAMPS},
        {"timestamps", true, false, 48, S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HRESULT answer = c.timestamps ? filter->GetFilterActiveTimestamps(c.null ? nullptr : stamps, c.size)
                                      : filter->GetFilterActive(c.null ? nullptr : flags, c.size);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(Algo().LastCode(), c.answer);
        if (HcFailed(c.answer))
        {
            EXPECT_TRUE(Algo().HasError());
            // The low 16 bits of an HRESULT are its code; the bits above hold severity and
            // facility, which the event code leaves out.
            ExpectLastEvent(static_cast<uint32_t>(c.answer) & 0xFFFF,
                            c.timestamps ? "GetFilterActiveTimestamps" : "GetFilterActive");
        }
    }
}

// Data areas 1, 2, 3, 4, 5 and 7; 0 and 6 are not there.
TEST_F(ActualValueTest, ItsDataAreas)
{
    // Three samples on the default single channel fix the sizes below: 3 x 8 = 24 bytes for
    // doubles and timestamps, 3 for the flags.
    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 3), S_OK);
    for (uint32_t area : {0u, 6u, 8u})
    {
        uint32_t size = 0;
        // A null data pointer asks for the size alone.
        EXPECT_EQ(object->GetDataAreaParaPtr(AreaPid(area, 0), &size, nullptr), HC_E_NRP_INVALID_VALUE) << area;
    }
    const uint32_t sizes[][2] = {{1, 8}, {2, 24}, {3, 24}, {4, 3}, {5, 16}, {7, 24}};
    for (const auto& area : sizes)
    {
        uint32_t size = 0;
        ASSERT_EQ(object->GetDataAreaParaPtr(AreaPid(area[0], 0), &size, nullptr), S_OK) << area[0];
        EXPECT_EQ(size, area[1]) << area[0];
    }
    EXPECT_EQ(Area<uint8_t>(DataAreaActualValueControl, 16)[8], 1u);   // bRun
    uint8_t reset = 1;
    // Writes the single byte at offset 9, the reset request, and so leaves the start time in bytes
    // 0 to 7 and bRun in byte 8 as they are.
    ASSERT_EQ(SetArea(DataAreaActualValueControl, 9, &reset, 1), S_OK);
    EXPECT_EQ(Area<uint8_t>(DataAreaActualValueControl, 16)[9], 1u);
    const uint64_t spare = 0x1122334455667788u;
    ASSERT_EQ(SetArea(DataAreaSpare, 0, &spare, 8), S_OK);
    EXPECT_EQ(Area<uint64_t>(DataAreaSpare, 1)[0], spare);
}

// A changed threshold reconfigures the filter from the stored record, which clears the outlier
// count. The count left by Run therefore tells whether a write got that far.
TEST_F(ActualValueTest, ThresholdWrites)
{
    HcFtrActualValueConfig record = Record(1.0, 2);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    Run({5.0, 5.0});   // two outliers counted
    // Four bytes where the parameter takes a double of eight: refused by size, with no conversion.
    const float narrow = 2.0f;
    EXPECT_EQ(Obj()->HcSetObjPara(PID_Threshold, 4, &narrow, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(Set(PID_Threshold, 1.0), S_OK);
    EXPECT_EQ(Algo().OutlierCount(0), 2);   // not reconfigured
    EXPECT_EQ(Set(PID_Threshold, -1.0), FTR_E_THRESHOLD);
    // A refused write leaves the old threshold in place.
    EXPECT_EQ(Get<double>(PID_Threshold), 1.0);
    // A channel count of 0 is accepted here because this write only stores it; the next write that
    // reconfigures refuses it.
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 0), S_OK);
    EXPECT_EQ(Set(PID_Threshold, 2.0), FTR_E_CHANNELS);
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 1), S_OK);
    EXPECT_EQ(Set(PID_Threshold, 2.0), S_OK);
    EXPECT_EQ(Algo().OutlierCount(0), 0);
    EXPECT_EQ(Algo().Config().fThreshold, 2.0);

    // The caller's 48 bytes no longer fit three channels: the retry goes on with one value.
    const std::vector<double> six = {2.0, 1.0, 0.0, 10.0, 20.0, 30.0};
    record = Record(1.0, 2, 2, &six);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    // Three channels take 8, 24 or 72 bytes of initial values, so the stored 48 match none of the
    // forms.
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 3), S_OK);
    EXPECT_EQ(Set(PID_Threshold, 3.0), S_OK);
    EXPECT_EQ(Get<double>(PID_Threshold), 3.0);
    // The fallback changes the stored record too: the count is now 1 and the size 8 bytes, so the
    // six values do not come back if the channel count is set to 2 again.
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(object->StoredRecord().nInitialValuesBytes, 8u);
    EXPECT_TRUE(filter->IsReady());
    EXPECT_EQ(Algo().Config().nChannels, 3u);
}

// The period and the start go to the algorithm without a reconfiguration; a configuration
// sets the algorithm's to 0 and leaves the object's copies.
TEST_F(ActualValueTest, SamplePeriodAndStartTime)
{
    HcFtrActualValueConfig record = Record(1.0, 4);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    // Both 5s are flagged, but period and start are still 0, so their stamp is 0; the last two
    // samples end the run.
    Run({5, 5, 0, 0});
    const uint32_t narrow = 10;
    EXPECT_EQ(Obj()->HcSetObjPara(PID_SamplePeriod, 4, &narrow, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_StartTime, 4, &narrow, 0), HC_E_NRP_SIZE);
    uint8_t flags[3];
    // Refused on purpose: it leaves an error as the last code, so the S_OK read after the
    // parameter write shows that the write reached the algorithm.
    ASSERT_EQ(filter->GetFilterActive(flags, 3), FTR_E_FLAGS_SIZE);
    ASSERT_EQ(Set<uint64_t>(PID_SamplePeriod, 7), S_OK);
    EXPECT_EQ(Algo().LastCode(), S_OK);
    EXPECT_EQ(Algo().SamplePeriod(), 7u);
    EXPECT_EQ(Algo().OutlierCount(0), 0);
    ASSERT_EQ(filter->GetFilterActive(flags, 3), FTR_E_FLAGS_SIZE);
    ASSERT_EQ(Set<uint64_t>(PID_StartTime, 70), S_OK);
    EXPECT_EQ(Algo().LastCode(), S_OK);
    // The 5s at index 1 and 2 are stamped 70 + 1 * 7 = 77 and 70 + 2 * 7 = 84. The last 0 passes
    // and repeats 84.
    EXPECT_EQ(Run({0, 5, 5, 0}).stamps, (std::vector<uint64_t>{0, 77, 84, 84}));

    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(Algo().SamplePeriod(), 0u);
    EXPECT_EQ(Algo().StartTime(), 0u);
    EXPECT_EQ(Get<uint64_t>(PID_SamplePeriod), 7u);
    EXPECT_EQ(Get<uint64_t>(PID_StartTime), 70u);
    // Equal to the copy: it does not reach the algorithm.
    ASSERT_EQ(Set<uint64_t>(PID_StartTime, 70), S_OK);
    EXPECT_EQ(Algo().StartTime(), 0u);
}

// The count has to be written before the values, because a write of values must have exactly the
// size that the stored count gives.
TEST_F(ActualValueTest, InitialValuesByParameter)
{
    HcFtrActualValueConfig record = Record(0.5, 1);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    // A refused count changes nothing, not even the algorithm's error flag or last code.
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), FTR_E_INIT_SIZE);
    EXPECT_FALSE(Algo().HasError());
    EXPECT_EQ(Algo().LastCode(), S_OK);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, 3), S_OK);
    EXPECT_EQ(object->StoredRecord().nInitialValuesBytes, 24u);
    // Two values are 16 bytes against the 24 that the count of 3 now calls for.
    EXPECT_EQ(SetValues(PID_InitialValues, {2.0, 1.0}), HC_E_NRP_SIZE);
    EXPECT_EQ(SetValues(PID_InitialValues, {2.0, 1.0, 0.0}), S_OK);
    // 100 is replaced by (2 - 0) * 0.5 + 2 = 3, so the new values have reached the history.
    EXPECT_EQ(Run({100.0}).out, std::vector<double>{3.0});
    // Not accepted by the forms after a change of channels: no fallback here.
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 0), S_OK);
    EXPECT_EQ(SetValues(PID_InitialValues, {2.0, 1.0, 0.0}), FTR_E_CHANNELS);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 3u);
}

// PID_Oversamples tests the stored threshold and channels and the new count, then resizes the
// flag and timestamp areas with the others.
TEST_F(ActualValueTest, OversamplesHasItsOwnChecks)
{
    // Refused, but stored all the same; that is how the faulty threshold and channel count get in
    // front of the parameter's own checks.
    HcFtrActualValueConfig record = Record(-1.0, 1, 0);
    ASSERT_EQ(filter->Configure(&record, nullptr), FTR_E_THRESHOLD);
    // The new count of 0 is faulty too, yet the threshold answers first. Mending one fault at a
    // time then brings out the channels and last the samples.
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 0), FTR_E_THRESHOLD);
    record = Record(1.0, 1, 0);
    ASSERT_EQ(filter->Configure(&record, nullptr), FTR_E_CHANNELS);
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 0), FTR_E_CHANNELS);
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 1), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 0), FTR_E_SAMPLES);
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 5), S_OK);
    EXPECT_TRUE(Algo().IsReady());
    uint32_t size = 0;
    ASSERT_EQ(object->GetDataAreaParaPtr(AreaPid(DataAreaFilterActive, 0), &size, nullptr), S_OK);
    EXPECT_EQ(size, 5u);
    size = 0;
    ASSERT_EQ(object->GetDataAreaParaPtr(AreaPid(DataAreaTimestamps, 0), &size, nullptr), S_OK);
    // Five timestamps of 8 bytes on one channel.
    EXPECT_EQ(size, 40u);
}

// Cyclically the start time comes from data area 5 and the period is the task's cycle time
// over nSamples; flags and timestamps land in data areas 4 and 7.
TEST_F(ActualValueTest, TheCyclicPath)
{
    HcPlatform::CRtCycleCaller& caller = RunCyclically(4);
    // 1000 over four samples gives the sample period of 250 checked below.
    caller.Task().SetCycleTime(1000);
    const uint64_t start = 50000;
    ASSERT_EQ(SetArea(DataAreaActualValueControl, 0, &start, 8), S_OK);
    uint8_t flags[4];
    // While the object runs cyclically, the filter interface refuses; results are read from the
    // data areas instead.
    EXPECT_EQ(filter->GetFilterActive(flags, 4), FTR_E_ATTACHED);

    struct Cycle
    {
        std::vector<double> in;
        std::vector<double> out;
        std::vector<uint8_t> flags;
        std::vector<uint64_t> stamps;
    };
    // The run lasts over the cycle border: the second cycle holds outliers one to four, with (0 +
    // 10) / 2 = 5 as the last, and the first 10 of the third cycle passes as the fifth. Stamps
    // count from 50000 in every cycle, as the start time in the data area is not moved: the spike
    // at index 2 gets 50000 + 2 * 250 = 50500.
    const Cycle cycles[] = {
        {{0, 0, 10, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 50500, 50500}},
        {{10, 10, 10, 10}, {0, 0, 0, 5}, {1, 1, 1, 1}, {50000, 50250, 50500, 50750}},
        {{10, 10, 10, 10}, {10, 10, 10, 10}, {0, 0, 0, 0}, {50750, 50750, 50750, 50750}},
    };
    for (const Cycle& cycle : cycles)
    {
        ASSERT_EQ(SetArea(DataAreaInputs, 0, cycle.in.data(), Bytes(cycle.in)), S_OK);
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        EXPECT_EQ(Area<double>(DataAreaOutputs, 4), cycle.out);
        EXPECT_EQ(Area<uint8_t>(DataAreaFilterActive, 4), cycle.flags);
        EXPECT_EQ(Area<uint64_t>(DataAreaTimestamps, 4), cycle.stamps);
    }
    EXPECT_EQ(Algo().SamplePeriod(), 250u);
    EXPECT_EQ(Algo().StartTime(), start);

    // A task that cannot tell its cycle time: the answer, nothing filtered.
    std::vector<double> spike = {0, 0, 0, 0};
    ASSERT_EQ(SetArea(DataAreaInputs, 0, spike.data(), Bytes(spike)), S_OK);
    // Fails the next query once; the cycle after it works again.
    runtime.Script().Fail("task.GetCycleTime", E_FAIL, 1);
    EXPECT_EQ(caller.RunCycle(), std::vector<HRESULT>{E_FAIL});
    EXPECT_EQ(Area<double>(DataAreaOutputs, 4), cycles[2].out);
    EXPECT_EQ(object->CycleUpdate(nullptr), E_POINTER);
    EXPECT_EQ(Area<double>(DataAreaOutputs, 4), cycles[2].out);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    // All four zeros are flagged, so they are outliers one to four. Had either failed cycle been
    // filtered, the run would already be longer and samples would pass unflagged.
    EXPECT_EQ(Area<uint8_t>(DataAreaFilterActive, 4), (std::vector<uint8_t>{1, 1, 1, 1}));
}

// The outlier count stops at the largest i32: samples then pass as they come, unflagged.
TEST_F(ActualValueTest, TheOutlierCountSaturates)
{
    CHcFtrActualValueAlgo algorithm;
    HcFtrActualValueConfig record = Record(0.5, 3);
    ASSERT_EQ(algorithm.Configure(&record), S_OK);
    // One below the limit, so the first outlier reaches it and the next two would overflow. A
    // count that wrapped to a negative value would start replacing samples again.
    algorithm.PresetOutlierCount(0, INT32_MAX - 1);
    std::vector<double> in = {10.0, 20.0, 30.0}, out(3);
    ASSERT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    EXPECT_EQ(out, in);
    EXPECT_EQ(algorithm.OutlierCount(0), INT32_MAX);
    // The 9s show that the copy really writes zeros for samples that passed.
    uint8_t flags[3] = {9, 9, 9};
    ASSERT_EQ(algorithm.CopyFilterActive(flags, 3), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(flags, flags + 3), std::vector<uint8_t>(3, 0));
    // A sample within the threshold of the last output ends the run.
    in = {30.25, 40.0, 40.0};
    ASSERT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
    EXPECT_EQ(out[0], 30.25);
    // The history holds what was put out during the run: 30.25, 30 and 20 from newest to oldest,
    // which gives 35.375. The second 40 is still more than 0.5 from that, hence a count of 2.
    EXPECT_EQ(out[1], (30.25 - 20.0) * 0.5 + 30.25);
    EXPECT_EQ(algorithm.OutlierCount(0), 2);
}

// Call, the copies, Reset and CycleUpdate take no memory.
TEST_F(ActualValueTest, CallAndCycleAllocateNothing)
{
    const std::vector<double> six = {2.0, 1.0, 0.0, 10.0, 20.0, 30.0};
    HcFtrActualValueConfig record = Record(1.0, 8, 2, &six);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    std::vector<double> in(16), out(16);
    // A 10 at every fifth place among zeros takes the loop through replaced samples as well as
    // passing ones.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i % 5 == 0) ? 10.0 : 0.0;
    std::vector<uint8_t> flags(16);
    std::vector<uint64_t> stamps(16);
    // Read after configuring and sizing the vectors, so their allocations do not count.
    uint64_t calls = AllocationCalls();
    FailEveryAllocation();
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_EQ(filter->Call(in.data(), Bytes(in), out.data(), Bytes(out)), S_OK);
        ASSERT_EQ(filter->GetFilterActive(flags.data(), Bytes(flags)), S_OK);
        ASSERT_EQ(filter->GetFilterActiveTimestamps(stamps.data(), Bytes(stamps)), S_OK);
    }
    ASSERT_EQ(filter->Reset(), S_OK);
    EXPECT_EQ(AllocationCalls(), calls);
    // Needed before the next Configure and the switch to cyclic running, which may take memory.
    AllowAllocations();

    record = Record(1.0, 8, 1);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(16);
    ASSERT_EQ(SetArea(DataAreaInputs, 0, in.data(), Bytes(in)), S_OK);
    uint8_t reset = 1;
    calls = AllocationCalls();
    FailEveryAllocation();
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        // A reset request in the middle of the run puts the reset inside a cycle under the same
        // ban on allocations.
        if (i == 10)
        {
            ASSERT_EQ(SetArea(DataAreaActualValueControl, 9, &reset, 1), S_OK);
        }
    }
    EXPECT_EQ(AllocationCalls(), calls);
}

// First counts the allocations of a successful configuration, then lets each one fail in turn on a
// new algorithm.
TEST_F(ActualValueTest, ConfigurationWithoutMemory)
{
    const std::vector<double> six = {2.0, 1.0, 0.0, 10.0, 20.0, 30.0};
    HcFtrActualValueConfig record = Record(1.0, 8, 2, &six);
    uint64_t before = AllocationCalls();
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    const uint64_t takes = AllocationCalls() - before;
    // A buffer added to or taken from the algorithm changes this number. The loop takes its bound
    // from the measured value and needs no edit.
    EXPECT_EQ(takes, 5u);
    for (uint64_t nth = 1; nth <= takes; ++nth)
    {
        SCOPED_TRACE(nth);
        // A new object each round: one that already holds buffers could get by with fewer
        // allocations, and the nth might never come.
        CHcFtrActualValueAlgo algorithm;
        FailAllocation(nth);
        EXPECT_EQ(algorithm.Configure(&record), FTR_E_ARRAY_GROWTH);
        EXPECT_TRUE(algorithm.HasError());
        EXPECT_FALSE(algorithm.IsReady());
        // Reset succeeds even when only some of the buffers were obtained, but it does not make
        // the filter ready: Call still answers with the configuration's error.
        EXPECT_EQ(algorithm.Reset(), S_OK);
        std::vector<double> in(16), out(16);
        EXPECT_EQ(algorithm.Call(in.data(), Bytes(in), out.data(), Bytes(out)), FTR_E_ARRAY_GROWTH);
        // The same object recovers once memory is there, so a failed attempt leaves nothing that
        // blocks the next.
        EXPECT_EQ(algorithm.Configure(&record), S_OK);
    }
}

// The caller's rounding survives the step and the copies, failures included.
TEST_F(ActualValueTest, TheCallersRoundingModeSurvives)
{
    HcFtrActualValueConfig record = Record(1.0, 2);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    // The 10 is an outlier, so the successful call also runs the replacement arithmetic.
    std::vector<double> in = {0.0, 10.0}, out(2);
    uint8_t flags[2];
    uint64_t stamps[2];
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    // The elements of a braced list are evaluated from left to right, so the calls run in the
    // order written: each failure is followed by the success of the same operation. No check
    // stands between them, which keeps test code from running under the changed rounding.
    HRESULT answers[] = {
        filter->Call(in.data(), 8, out.data(), 16),
        filter->Call(in.data(), 16, out.data(), 16),
        filter->GetFilterActive(flags, 1),
        filter->GetFilterActive(flags, 2),
        filter->GetFilterActiveTimestamps(nullptr, 16),
        filter->GetFilterActiveTimestamps(stamps, 16),
    };
    // The mode is read first and the default restored before any check, so a failing expectation
    // cannot leave upward rounding to later tests.
    int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(mode, FE_UPWARD);
    const HRESULT expected[] = {FTR_E_INPUT_SIZE, S_OK, FTR_E_FLAGS_SIZE, S_OK, FTR_E_NO_TIMESTAMPS, S_OK};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(answers[i], expected[i]) << i;
}
}  // namespace
