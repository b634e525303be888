/*
 * Checks a delay filter, y[n] = K x[n - D] per channel, against a slow reference that keeps the
 * whole input history. Test records reach the filter through Configure or through single parameter
 * writes; random blocks then go through filter and reference, and the outputs must agree bit for
 * bit. Both sides carry state between calls, so a reference matches only while it is fed exactly
 * the blocks the filter received since its line was last emptied. The remaining tests cover
 * refusals and their order, the cyclic path, allocation failures and the class's identity.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "HcFtrLagTestSupport.h"
#include "HcFtrPTt.h"

using namespace FtrLagTest;

namespace
{
// The braces fill the record by position, with a zero between the sample rate and the sample
// count. Note that nSamples comes before nChannels, so PTtRecord(1.0, 0.1, 1000.0, 1, 2) means one
// sample on two channels.
HcFtrPTtConfig PTtRecord(double gain, double deadTime, double sampleRate, uint32_t nSamples = 1, uint32_t nChannels = 1)
{
    return HcFtrPTtConfig{gain, deadTime, sampleRate, 0, nSamples, nChannels};
}

// y[n] = K x[n - D] per channel, the line starting from zeros: the input's samples in
// channel-major blocks of nSamples, concatenated over calls.
class DeadTimeReference
{
public:
    // nChannels must be at least 1, because Block divides by the number of histories.
    DeadTimeReference(double gain, uint32_t delay, uint32_t nChannels)
        : m_gain(gain), m_delay(delay), m_history(nChannels)
    {
    }

    // Appends each channel's samples to its history and reads back D places. The history is never
    // trimmed, so the split into calls cannot affect the result: with D 3 and blocks of two, the
    // second call's last sample has n = 3 and yields K times the very first sample.
    std::vector<double> Block(const std::vector<double>& in)
    {
        size_t nSamples = in.size() / m_history.size();
        std::vector<double> out(in.size());
        for (size_t c = 0; c < m_history.size(); ++c)
        {
            std::vector<double>& seen = m_history[c];
            for (size_t j = 0; j < nSamples; ++j)
            {
                seen.push_back(in[c * nSamples + j]);
                // n counts the channel's samples since construction, not since the start of the
                // block. Testing n >= m_delay first keeps the unsigned difference n - m_delay from
                // wrapping.
                size_t n = seen.size() - 1;
                out[c * nSamples + j] = n >= m_delay ? m_gain * seen[n - m_delay] : 0.0;
            }
        }
        return out;
    }

private:
    double m_gain;
    size_t m_delay;
    std::vector<std::vector<double>> m_history;
};

std::vector<double> Noise(size_t count, uint64_t seed)
{
    // A fixed seed repeats the same values from run to run, so a failing block can be reproduced.
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(-100.0, 100.0);
    std::vector<double> values(count);
    for (double& value : values)
        value = uniform(generator);
    return values;
}

class PTtTest : public LagObjectTest<CHcFtrPTt>
{
protected:
    // Taking this count before and after a step shows whether the step left a block behind or gave
    // one back.
    size_t LiveBlocks() { return runtime.Allocator().LiveCount(); }

    // Runs blocks of random input through the filter and the reference; equal to the bit.
    void ExpectDelayed(DeadTimeReference& reference, uint32_t nChannels, uint32_t nSamples, int blocks, uint64_t seed)
    {
        // The reference is taken by reference and keeps its history, so a second call with the
        // same object continues the line where the first stopped. Each block gets its own seed,
        // seed + b.
        for (int b = 0; b < blocks; ++b)
        {
            std::vector<double> in = Noise(static_cast<size_t>(nChannels) * nSamples, seed + b);
            std::vector<double> expected = reference.Block(in);
            std::vector<double> out = Filter(in);
            // Comparing bytes also tells 0.0 from -0.0, which == would not. The assertion leaves
            // only this helper; the calling test goes on.
            ASSERT_EQ(std::memcmp(out.data(), expected.data(), Bytes(out)), 0) << "block " << b;
        }
    }
};

TEST_F(PTtTest, TheDefaultsDelayByOneHundredSamples)
{
    EXPECT_EQ(Get<double>(PID_Gain), 1.0);
    EXPECT_EQ(Get<double>(PID_DeadTime), 0.1);
    EXPECT_EQ(Get<double>(PID_SampleRate), 1000.0);
    EXPECT_EQ(Get<uint32_t>(PID_Oversamples), 1u);
    EXPECT_EQ(Get<uint32_t>(PID_Channels), 1u);

    // Starting from the stored record keeps the defaults for all but the block length. D is 0.1 s
    // x 1000 = 100 samples, so two blocks of 50 fill the line exactly.
    HcFtrPTtConfig record = object->StoredRecord();
    record.nSamples = 50;
    bool configured = false;
    ASSERT_EQ(filter->Configure(&record, &configured), S_OK);
    EXPECT_TRUE(configured);
    EXPECT_EQ(Algorithm().Delay(), 100u);
    std::vector<double> seen;
    for (int block = 0; block < 6; ++block)
    {
        std::vector<double> in(50);
        for (int j = 0; j < 50; ++j)
            in[j] = 1.0 + 50 * block + j;
        std::vector<double> out = Filter(in);
        for (int j = 0; j < 50; ++j)
        {
            // n is the sample's index over all blocks. The input is 1 + n, never 0, so the first
            // delayed sample stands out from the initial zeros: n = 99 gives 0 and n = 100 gives
            // 1.
            int n = 50 * block + j;
            EXPECT_EQ(out[j], n < 100 ? 0.0 : 1.0 + n - 100) << n;
        }
    }
    // Six blocks of 50 are 300 samples, three full turns of a ring of 100, which brings the
    // position back to 0.
    EXPECT_EQ(Algorithm().RingPosition(), 0u);
}

// The dead time must be a whole number of periods, within the tolerance on either side, and
// at least one period without it; each check in its order, the first failing one answering.
TEST_F(PTtTest, TheChecksAndTheirTolerance)
{
    // Here delay is the D expected after the configuration, 0 for a refused record.
    struct Case
    {
        const char* name;
        HcFtrPTtConfig record;
        HRESULT answer;
        uint32_t delay;
    };
    // Rows with two faults pin the order of the checks: sample rate, dead time, gain, channels,
    // samples. The tolerance works only around whole numbers from 1 up: 0.00099999999999 s is just
    // 1e-11 periods short of one and is still refused. The last row must stay last, since its dead
    // time of 0.5 is read back after the loop.
    const Case cases[] = {
        {"0.1 s", PTtRecord(1.0, 0.1, 1000.0), S_OK, 100},
        {"one period", PTtRecord(1.0, 0.001, 1000.0), S_OK, 1},
        {"1e-10 periods over", PTtRecord(1.0, 0.0030000000001, 1000.0), S_OK, 3},
        {"1e-10 periods under", PTtRecord(1.0, 0.0029999999999, 1000.0), S_OK, 3},
        {"2e-10 periods over", PTtRecord(1.0, 0.0030000000002, 1000.0), FTR_E_DEAD_TIME, 0},
        {"2e-10 periods under", PTtRecord(1.0, 0.0029999999998, 1000.0), FTR_E_DEAD_TIME, 0},
        {"1.5 periods", PTtRecord(1.0, 0.0015, 1000.0), FTR_E_DEAD_TIME, 0},
        {"half a period", PTtRecord(1.0, 0.0005, 1000.0), FTR_E_DEAD_TIME, 0},
        {"just under one period", PTtRecord(1.0, 0.00099999999999, 1000.0), FTR_E_DEAD_TIME, 0},
        {"dead time 0", PTtRecord(1.0, 0.0, 1000.0), FTR_E_DEAD_TIME, 0},
        {"dead time NaN", PTtRecord(1.0, kNaN, 1000.0), FTR_E_DEAD_TIME, 0},
        {"dead time +inf", PTtRecord(1.0, kInf, 1000.0), FTR_E_DEAD_TIME, 0},
        {"dead time 1e300", PTtRecord(1.0, 1e300, 1000.0), FTR_E_DEAD_TIME, 0},
        {"2^32 periods", PTtRecord(1.0, 4294967296.0, 1.0), FTR_E_DEAD_TIME, 0},
        {"2^32 - 1 periods on two channels", PTtRecord(1.0, 4294967295.0, 1.0, 1, 2), FTR_E_DEAD_TIME, 0},
        {"a period beyond any dead time", PTtRecord(1.0, 1e300, 1e-310), FTR_E_DEAD_TIME, 0},
        {"rate 0 and dead time 0", PTtRecord(1.0, 0.0, 0.0), FTR_E_SAMPLE_RATE, 0},
        {"rate -1", PTtRecord(1.0, 0.1, -1.0), FTR_E_SAMPLE_RATE, 0},
        {"rate NaN", PTtRecord(1.0, 0.1, kNaN), FTR_E_SAMPLE_RATE, 0},
        {"rate +inf", PTtRecord(1.0, 0.1, kInf), FTR_E_SAMPLE_RATE, 0},
        {"1.5 periods and gain 0", PTtRecord(0.0, 0.0015, 1000.0), FTR_E_DEAD_TIME, 0},
        {"gain 0 and channels 0", PTtRecord(0.0, 0.1, 1000.0, 1, 0), FTR_E_GAIN, 0},
        {"gain -1", PTtRecord(-1.0, 0.1, 1000.0), FTR_E_GAIN, 0},
        {"gain NaN", PTtRecord(kNaN, 0.1, 1000.0), FTR_E_GAIN, 0},
        {"gain +inf", PTtRecord(kInf, 0.1, 1000.0), FTR_E_GAIN, 0},
        {"channels 0 and samples 0", PTtRecord(1.0, 0.1, 1000.0, 0, 0), FTR_E_CHANNELS, 0},
        {"channels 101", PTtRecord(1.0, 0.1, 1000.0, 1, 101), FTR_E_CHANNELS, 0},
        {"samples 0", PTtRecord(1.0, 0.1, 1000.0, 0, 100), FTR_E_SAMPLES, 0},
        {"100 channels of 0.5 s at 48 kHz", PTtRecord(1.0, 0.5, 48000.0, 1, 100), S_OK, 24000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CHcFtrPTtAlgo::CheckParameters(c.record), c.answer);
        // The flag starts as the opposite of what is expected, so a Configure that never wrote it
        // would fail the case.
        bool configured = HcFailed(c.answer);
        // The same filter serves all cases, so a refused record may give back the ring of an
        // accepted one before it. The count may therefore fall, but must not grow.
        size_t before = LiveBlocks();
        EXPECT_EQ(filter->Configure(&c.record, &configured), c.answer);
        EXPECT_EQ(configured, HcSucceeded(c.answer));
        EXPECT_EQ(Algorithm().IsReady(), HcSucceeded(c.answer));
        EXPECT_EQ(Algorithm().HasError(), HcFailed(c.answer));
        EXPECT_EQ(Algorithm().LastCode(), c.answer);
        EXPECT_EQ(Algorithm().Delay(), c.delay);
        if (HcFailed(c.answer))
        {
            EXPECT_LE(LiveBlocks(), before);
        }
    }
    // 2^32 - 1 periods fit one channel (the ring itself is not asked for here).
    EXPECT_EQ(CHcFtrPTtAlgo::CheckParameters(PTtRecord(1.0, 4294967295.0, 1.0)), S_OK);
    // A refused record is kept; the algorithm on its own takes a null record as none.
    EXPECT_EQ(Get<double>(PID_DeadTime), 0.5);
    HcFtrPTtConfig refused = PTtRecord(1.0, 0.0015, 1000.0);
    // Configure takes a null pointer for the flag when the caller has no use for it.
    EXPECT_EQ(filter->Configure(&refused, nullptr), FTR_E_DEAD_TIME);
    EXPECT_EQ(Get<double>(PID_DeadTime), 0.0015);
    CHcFtrPTtAlgo algorithm;
    ExpectNullRecordRefused(algorithm);
    EXPECT_EQ(algorithm.LastCode(), FTR_E_NO_CONFIG);
}

// The output is the input delayed by D and scaled by K, to the bit: per channel, over calls
// of any length against D, and in place.
TEST_F(PTtTest, TheOutputIsTheDelayedAndScaledInput)
{
    // The cases put D on both sides of the block length: D 3 with blocks of two needs two calls to
    // fill the line, D 20 with blocks of 20 fills it in one, and D 3 with blocks of seven wraps
    // more than once within a call.
    const struct
    {
        double gain;
        double deadTime;
        double sampleRate;
        uint32_t nChannels;
        uint32_t nSamples;
        uint32_t delay;
    } cases[] = {
        {1.0, 0.001, 1000.0, 1, 4, 1}, {2.5, 0.003, 1000.0, 2, 2, 3},  {0.5, 0.003, 1000.0, 2, 7, 3},
        {3.0, 0.25, 48.0, 100, 5, 12}, {1e-3, 0.02, 1000.0, 3, 20, 20}, {7.0, 0.02, 1000.0, 1, 64, 20},
    };
    // Each case uses nine seeds, one per block, so adding nine gives the next case fresh input: 1
    // to 9, then 10 to 18.
    uint64_t seed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.delay << " " << c.nChannels << "x" << c.nSamples);
        HcFtrPTtConfig record = PTtRecord(c.gain, c.deadTime, c.sampleRate, c.nSamples, c.nChannels);
        ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
        ASSERT_EQ(Algorithm().Delay(), c.delay);
        DeadTimeReference reference(c.gain, c.delay, c.nChannels);
        ExpectDelayed(reference, c.nChannels, c.nSamples, 9, seed);
        // The position counts samples per channel, not values over all channels: nine blocks of
        // five with D 12 make 45 samples and leave it at 9, whatever the channel count.
        EXPECT_EQ(Algorithm().RingPosition(), 9 * c.nSamples % c.delay);
        seed += 9;
    }

    // D 1 with four samples a call: the previous call's last input, then in[0..2].
    HcFtrPTtConfig record = PTtRecord(2.0, 0.001, 1000.0, 4);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(Filter({1.0, 2.0, 3.0, 4.0}), (std::vector<double>{0.0, 2.0, 4.0, 6.0}));
    EXPECT_EQ(Filter({5.0, 6.0, 7.0, 8.0}), (std::vector<double>{8.0, 10.0, 12.0, 14.0}));
    // In place: each sample is taken before its output is written.
    std::vector<double> data = {9.0, 10.0, 11.0, 12.0};
    // The line still holds 8.0 from the call before, so the first output is 2 x 8 = 16. Writing
    // that before taking the input would lose the 9.0, whose double is due next.
    ASSERT_EQ(filter->Call(data.data(), 32, data.data(), 32), S_OK);
    EXPECT_EQ(data, (std::vector<double>{16.0, 18.0, 20.0, 22.0}));
    // Reset empties the line and starts it over.
    ASSERT_EQ(filter->Reset(), S_OK);
    EXPECT_EQ(Algorithm().RingPosition(), 0u);
    // Without the reset the first output would be 2 x 12 = 24, from the last input of the in-place
    // call.
    EXPECT_EQ(Filter({1.0, 1.0, 1.0, 1.0}), (std::vector<double>{0.0, 2.0, 2.0, 2.0}));
}

// Any accepted write of a class parameter empties the line; an equal value or a refused one
// leaves it running.
TEST_F(PTtTest, ClassParameterWrites)
{
    HcFtrPTtConfig record = PTtRecord(1.0, 0.003, 1000.0, 2, 2);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    DeadTimeReference reference(1.0, 3, 2);
    ExpectDelayed(reference, 2, 2, 3, 100);

    // A write of the wrong size is refused and, like the equal values after it, must not disturb
    // the line. The next comparison proves it by going on with the same reference.
    EXPECT_EQ(Obj()->HcSetObjPara(PID_DeadTime, 4, &record.fDeadTime, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(Set(PID_Gain, 1.0), S_OK);
    EXPECT_EQ(Set(PID_DeadTime, 0.003), S_OK);
    EXPECT_EQ(Set(PID_SampleRate, 1000.0), S_OK);
    ExpectDelayed(reference, 2, 2, 2, 200);

    // The last row writes a rate that is valid by itself but makes 0.003 s into 4.5 periods, so
    // the answer is the dead time's code. A single write is thus tested against the rest of the
    // record.
    const ParaWrite refusals[] = {
        {PID_Gain, 0.0, FTR_E_GAIN},           {PID_Gain, kNaN, FTR_E_GAIN},
        {PID_Gain, kInf, FTR_E_GAIN},          {PID_DeadTime, 0.0015, FTR_E_DEAD_TIME},
        {PID_DeadTime, 0.0005, FTR_E_DEAD_TIME}, {PID_DeadTime, kNaN, FTR_E_DEAD_TIME},
        {PID_SampleRate, 0.0, FTR_E_SAMPLE_RATE}, {PID_SampleRate, kNaN, FTR_E_SAMPLE_RATE},
        {PID_SampleRate, 1500.0, FTR_E_DEAD_TIME},
    };
    ExpectWrites(refusals);
    // Unlike Configure, which keeps a refused record, a refused write leaves the stored value as
    // it was.
    EXPECT_EQ(object->StoredRecord().fGain, 1.0);
    EXPECT_EQ(object->StoredRecord().fDeadTime, 0.003);
    EXPECT_EQ(object->StoredRecord().fSampleRate, 1000.0);
    ExpectDelayed(reference, 2, 2, 2, 300);

    // Each accepted value starts an empty line, at its own D.
    EXPECT_EQ(Set(PID_Gain, 2.0), S_OK);
    // A fresh reference starts with an empty history, so agreement shows that the write emptied
    // the filter's line too.
    DeadTimeReference doubled(2.0, 3, 2);
    ExpectDelayed(doubled, 2, 2, 3, 400);
    EXPECT_EQ(Set(PID_DeadTime, 0.005), S_OK);
    DeadTimeReference longer(2.0, 5, 2);
    ExpectDelayed(longer, 2, 2, 4, 500);
    // With the dead time already at 0.005 s, 400 Hz gives D = 2. The order of the two writes
    // matters: 0.003 s at 400 Hz would be 1.2 periods and be refused.
    EXPECT_EQ(Set(PID_SampleRate, 400.0), S_OK);
    DeadTimeReference slower(2.0, 2, 2);
    ExpectDelayed(slower, 2, 2, 3, 600);
    EXPECT_TRUE(filter->IsReady());

    // The channels are stored unchecked; a stored 0 fails the writes after it.
    EXPECT_EQ(Set<uint32_t>(PID_Channels, 0), S_OK);
    EXPECT_EQ(Set(PID_Gain, 3.0), FTR_E_CHANNELS);
    EXPECT_EQ(Set<uint32_t>(PID_Channels, 1), S_OK);
    EXPECT_EQ(Set(PID_Gain, 3.0), S_OK);
}

// No initial values: their parameters are unknown ones, the constructor takes no array for
// them, and registering points the record at nothing.
TEST_F(PTtTest, NoInitialValues)
{
    const double value = 1.0;
    const uint32_t count = 1;
    EXPECT_EQ(Obj()->HcSetObjPara(PID_InitialValues, 8, &value, 0), HC_E_NRP_INVALID_OFFSET);
    EXPECT_EQ(Set(PID_InitialValueCount, count), HC_E_NRP_INVALID_OFFSET);
    uint32_t size = 8;
    double read = 0.0;
    void* data = &read;
    EXPECT_EQ(Obj()->HcGetObjPara(PID_InitialValues, &size, data, 0), HC_E_NRP_INVALID_OFFSET);
    EXPECT_EQ(Obj()->HcGetObjPara(PID_InitialValueCount, &size, data, 0), HC_E_NRP_INVALID_OFFSET);
    // With the optional bit in the identifier, an unknown parameter answers S_FALSE, a success
    // code, instead of an error.
    EXPECT_EQ(Set(PID_InitialValueCount | HC_PID_OPTIONAL, count), S_FALSE);

    // Cleared just before the creation, so that the list holds only what constructing the object
    // allocates. Sizes are compared in order, and an additional array would show up as one more
    // entry.
    runtime.Allocator().allocateCalls.clear();
    void* made = nullptr;
    ASSERT_EQ(CHcFtrPTt::CreateInstance(IID_IHcFtrPTt, &made), S_OK);
    std::vector<uint64_t> sizes;
    for (const auto& call : runtime.Allocator().allocateCalls)
        sizes.push_back(call.size);
    EXPECT_EQ(sizes, (std::vector<uint64_t>{sizeof(CHcFtrPTt), 1, 8, 8, 8}));
    EXPECT_EQ(static_cast<IHcFtrPTt*>(made)->Release(), 0u);
}

// The number of samples is written only in INIT and PREOP: tested, stored, the data areas
// resized, reconfigured.
TEST_F(PTtTest, Oversamples)
{
    // The refused 0 is followed by 4, which also configures the algorithm. The output area then
    // takes 4 samples x 1 channel x 8 bytes = 32 bytes.
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 0), FTR_E_SAMPLES);
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 4), S_OK);
    EXPECT_TRUE(Algorithm().IsReady());
    EXPECT_EQ(Algorithm().Config().nSamples, 4u);
    uint32_t size = 0;
    EXPECT_EQ(object->GetDataAreaSize(DataAreaOutputs, &size), S_OK);
    EXPECT_EQ(size, 32u);
    ASSERT_EQ(Go(OBJSTATE_SAFEOP), S_OK);
    // Outside those states the write still answers S_OK but changes nothing, so only reading the
    // value back shows that it was ignored.
    EXPECT_EQ(Set<uint32_t>(PID_Oversamples, 8), S_OK);
    EXPECT_EQ(Get<uint32_t>(PID_Oversamples), 4u);
}

TEST_F(PTtTest, TheFilterInterfaceRefusesWorkUnconfiguredAndAttached)
{
    WithLogger("ptt");
    EXPECT_EQ(filter->Reset(), FTR_E_NOT_CONFIGURED);
    EXPECT_EQ(runtime.Logger().LastEvent().code, 0x3002u);
    EXPECT_EQ(runtime.Logger().LastEvent().text, "ptt.HcFilterHcCom::CHcFtrPTt::Reset() ");
    std::vector<double> in(1, 1.0), out(1);
    EXPECT_EQ(filter->Call(in.data(), 8, out.data(), 8), FTR_E_NOT_CONFIGURED);

    // Going cyclic configures the filter from the stored defaults, which is why it is ready
    // without a Configure call and has a D of 100.
    HcPlatform::CRtCycleCaller& caller = RunCyclically(1);
    ASSERT_EQ(caller.Registrations().size(), 1u);
    EXPECT_TRUE(filter->IsReady());
    EXPECT_EQ(filter->Reset(), FTR_E_ATTACHED);
    EXPECT_EQ(runtime.Logger().LastEvent().code, 0x3003u);
    EXPECT_EQ(runtime.Logger().LastEvent().text, "ptt.HcFilterHcCom::CHcFtrPTt::Reset() ");
    HcFtrPTtConfig record = PTtRecord(1.0, 0.001, 1000.0);
    EXPECT_EQ(filter->Configure(&record, nullptr), FTR_E_ATTACHED);
    // The refused record asked for D = 1; the running delay is untouched.
    EXPECT_EQ(Algorithm().Delay(), 100u);
}

// Registering resets the line, whatever the registration answered; the cyclic path then
// delays its one channel, and a reset request empties the line in every cycle it stands.
TEST_F(PTtTest, TheCyclicPath)
{
    ASSERT_EQ(Set(PID_Gain, 2.0), S_OK);
    ASSERT_EQ(Set(PID_DeadTime, 0.003), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 2), S_OK);
    HcFtrPTtConfig record = object->StoredRecord();
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    // Four samples of 5.0 fill the line of three. If registering did not empty it, the first
    // cyclic output would be 2 x 5 = 10 instead of 0.
    Filter({5.0, 5.0});
    Filter({5.0, 5.0});

    HcPlatform::CRtCycleCaller& caller = RunCyclically(2);
    DeadTimeReference reference(2.0, 3, 1);
    for (int cycle = 0; cycle < 6; ++cycle)
    {
        // The inputs run 1, 2, 3 and so on over the cycles, so with D 3 and K 2 the outputs are 0,
        // 0, then 0, 2, then 4, 6.
        std::vector<double> in = {1.0 + 2 * cycle, 2.0 + 2 * cycle};
        ASSERT_EQ(SetInputs(in), S_OK);
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        EXPECT_EQ(Outputs(2), reference.Block(in)) << cycle;
    }
    const uint8_t resetOn = 1;
    ASSERT_EQ(Obj()->HcSetObjPara(AreaPid(DataAreaControl, 9), 1, &resetOn, 0), S_OK);
    // Three cycles of two samples exceed D = 3. If the request emptied the line only once, the
    // second cycle would already give 2 x 7 = 14.
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        ASSERT_EQ(SetInputs({7.0, 8.0}), S_OK);
        ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
        EXPECT_EQ(Outputs(2), (std::vector<double>{0.0, 0.0}));
    }
}

// The input size is formed in 64 bits: 2 x 2^31 samples x 8 bytes wraps to 0 in 32.
TEST_F(PTtTest, TheInputSizeDoesNotWrap)
{
    // With D = 1 the ring stays tiny although nSamples is huge, so the configuration succeeds. A
    // size wrapped to 0 would match the 0 bytes passed below, and the call would run far past the
    // single values in and out.
    HcFtrPTtConfig record = PTtRecord(1.0, 0.001, 1000.0, 0x80000000u, 2);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    double in = 1.0;
    double out = 3.0;
    // Upward rounding is set to show that a refused call, too, leaves the caller's rounding mode
    // as it found it.
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    HRESULT answer = filter->Call(&in, 0, &out, 0);
    int rounding = std::fegetround();
    // Nearest rounding comes back before the expectations, so that neither they nor later tests
    // run in the changed mode.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(answer, FTR_E_INPUT_SIZE);
    EXPECT_EQ(rounding, FE_UPWARD);
    EXPECT_EQ(out, 3.0);
    EXPECT_TRUE(Algorithm().HasError());
}

TEST_F(PTtTest, TheStepsArguments)
{
    HcFtrPTtConfig record = PTtRecord(1.0, 0.002, 1000.0, 2, 2);
    ExpectCallArguments(record);
}

// A ring that cannot be had: not ready, nothing left behind; by a write, the filter then
// answers that failure until a configuration succeeds.
TEST_F(PTtTest, ARingThatCannotBeHad)
{
    HcFtrPTtConfig record = PTtRecord(1.0, 0.002, 1000.0, 4, 2);
    size_t before = LiveBlocks();
    // Makes the next allocation fail, and only that one: the same record configures without
    // trouble further down.
    runtime.Allocator().Ledger().FailNthCall(1);
    EXPECT_EQ(filter->Configure(&record, nullptr), FTR_E_ARRAY_GROWTH);
    EXPECT_FALSE(filter->IsReady());
    EXPECT_TRUE(Algorithm().HasError());
    EXPECT_EQ(LiveBlocks(), before);

    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    // The ring's size does not depend on the gain, yet the write still asks for a new block. When
    // that fails the old ring is gone as well, as the live count shows.
    runtime.Allocator().Ledger().FailNthCall(1);
    EXPECT_EQ(Set(PID_Gain, 2.0), FTR_E_ARRAY_GROWTH);
    EXPECT_EQ(LiveBlocks(), before);
    std::vector<double> in(8, 1.0), out(8);
    EXPECT_EQ(filter->Call(in.data(), 64, out.data(), 64), FTR_E_ARRAY_GROWTH);
    // Reset succeeds here although the filter cannot run, whereas a filter that was never
    // configured refuses it. It does not repair the filter; the next accepted write does.
    EXPECT_EQ(filter->Reset(), S_OK);
    // 3.0 differs from both gains tried so far, so the write cannot pass as an equal value and
    // must reconfigure.
    EXPECT_EQ(Set(PID_Gain, 3.0), S_OK);
    EXPECT_EQ(filter->Call(in.data(), 64, out.data(), 64), S_OK);
}

TEST_F(PTtTest, CallAndCycleUpdateAllocateNothing)
{
    // D is 10 against 64 samples a call, so the measured calls also wrap the ring.
    HcFtrPTtConfig record = PTtRecord(2.0, 0.01, 1000.0, 64, 4);
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    ExpectFilteringAllocatesNothing(4 * 64, 32);
}

TEST(PTtClassTest, Identity)
{
    // Written out here rather than taken from the description, so the test does not compare the
    // description with itself.
    const uint8_t iid[16] = {0xAC, 0x85, 0x25, 0xE4, 0x0F, 0x66, 0x7F, 0x4A,
                             0xAE, 0x3B, 0xD0, 0x82, 0xB7, 0x97, 0x51, 0x4F};
    ExpectIdentity<HcFtrPTtDescription>(11, 0x05320112, "PTt", iid);
    EXPECT_STREQ(HcFtrPTtDescription::Texts.addModuleToCaller.text, "HcFilterHcCom::CHcFtrPTt::AddModuleToCaller() ");
}
}  // namespace
