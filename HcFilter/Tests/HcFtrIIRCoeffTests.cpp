#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "IirTestSupport.h"
#include "HcFtrIIRCoeff.h"
#include "HcFtrObjectTestSupport.h"

using namespace FtrObjectTest;

namespace
{

class IIRCoeffTest : public FilterObjectTest<CHcFtrIIRCoeff>
{
protected:
    const CHcFtrIIRCoeffAlgo& Core() { return object->AlgorithmObject(); }
    // Counts and coefficients through the parameters.
    void SetCoefficients(const std::vector<double>& b, const std::vector<double>& a)
    {
        ASSERT_EQ(Set<uint32_t>(PID_NumeratorCount, static_cast<uint32_t>(b.size())), S_OK);
        ASSERT_EQ(Set<uint32_t>(PID_DenominatorCount, static_cast<uint32_t>(a.size())), S_OK);
        ASSERT_EQ(SetValues(PID_Numerator, b), S_OK);
        ASSERT_EQ(SetValues(PID_Denominator, a), S_OK);
    }
};

std::vector<double> Signal(size_t length, double seed)
{
    std::vector<double> x(length);
    for (size_t n = 0; n < length; ++n)
        x[n] = std::sin(seed * static_cast<double>(n) + 0.3) + 0.25 * std::cos(3.7 * seed * static_cast<double>(n));
    return x;
}

TEST_F(IIRCoeffTest, TheDefaultsPassTheInputThrough)
{
    EXPECT_EQ(Get<uint32_t>(PID_DenominatorCount), 2u);
    EXPECT_EQ(Get<uint32_t>(PID_NumeratorCount), 2u);
    EXPECT_EQ(GetValues(PID_Denominator, 2), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(GetValues(PID_Numerator, 2), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(Get<uint8_t>(PID_Reinit), 1);
    const HcFtrIIRCoeffConfig& stored = Stored();
    EXPECT_EQ(stored.nDenominatorBytes, 16u);
    EXPECT_EQ(stored.nNumeratorBytes, 16u);
    EXPECT_EQ(stored.nSamples, 1u);
    EXPECT_EQ(stored.nChannels, 1u);
    EXPECT_EQ(stored.pInitialValues, nullptr);
    EXPECT_EQ(stored.nInitialValuesBytes, 0u);

    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 8), S_OK);
    ASSERT_EQ(ConfigureStored(), S_OK);
    EXPECT_TRUE(filter->IsReady());
    const std::vector<double> in = {1.0, -2.0, 0.5, 4.0, 0.0, 3.25, -1.0, 8.0};
    EXPECT_EQ(Filter(in), in);
}

// Rational filters of several orders over several channels, block after block, against the
// plain recursion in the core's order of sums, to the bit; Reset starts them again from rest.
TEST_F(IIRCoeffTest, FiltersAsTheDirectFormDoes)
{
    struct Case
    {
        std::vector<double> b, a;
        uint32_t nChannels, nSamples;
    };
    const Case cases[] = {
        {{0.2, 0.4, 0.2}, {1.0, -0.5, 0.25}, 1, 16},
        {{0.5}, {2.0, -0.8}, 3, 7},   // a0 other than 1
        {{0.1, -0.3, 0.3, -0.1}, {1.0, -2.2, 1.67, -0.45}, 2, 25},
        {{1.0, 0.0, 0.0, 0.5}, {1.0}, 4, 5},   // no feedback
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.b.size() * 10 + c.a.size());
        ASSERT_EQ(Go(OBJSTATE_INIT), S_OK);
        ASSERT_EQ(Set<uint32_t>(PID_Channels, c.nChannels), S_OK);
        ASSERT_EQ(Set<uint32_t>(PID_Oversamples, c.nSamples), S_OK);
        SetCoefficients(c.b, c.a);
        ASSERT_TRUE(Core().IsReady());
        ASSERT_EQ(ConfigureStored(), S_OK);
        const size_t length = 4 * static_cast<size_t>(c.nSamples);
        std::vector<std::vector<double>> signals;
        std::vector<std::vector<double>> expected;
        for (uint32_t ch = 0; ch < c.nChannels; ++ch)
        {
            signals.push_back(Signal(length, 0.11 + 0.07 * ch));
            expected.push_back(HcIirTest::ReferenceFilter(c.b, c.a, signals.back()));
        }
        for (int pass = 0; pass < 2; ++pass)
        {
            for (size_t start = 0; start < length; start += c.nSamples)
            {
                std::vector<double> in;
                for (uint32_t ch = 0; ch < c.nChannels; ++ch)
                    in.insert(in.end(), signals[ch].begin() + start, signals[ch].begin() + start + c.nSamples);
                const std::vector<double> out = Filter(in);
                for (uint32_t ch = 0; ch < c.nChannels; ++ch)
                    for (uint32_t j = 0; j < c.nSamples; ++j)
                        ASSERT_EQ(out[ch * c.nSamples + j], expected[ch][start + j]) << ch << " " << start + j;
            }
            ASSERT_EQ(filter->Reset(), S_OK);
        }
    }
}

TEST_F(IIRCoeffTest, CountWrites)
{
    EXPECT_EQ(Set<uint32_t>(PID_DenominatorCount, 3), S_OK);
    EXPECT_EQ(GetValues(PID_Denominator, 3), (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_EQ(Stored().nDenominatorBytes, 24u);
    EXPECT_EQ(Set<uint32_t>(PID_DenominatorCount, 3), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_DenominatorCount, 0), FTR_E_COEFF_SIZE);
    EXPECT_EQ(Set<uint32_t>(PID_NumeratorCount, 0), FTR_E_COEFF_SIZE);
    EXPECT_EQ(Get<uint32_t>(PID_DenominatorCount), 3u);
    // Kept values, new ones 1.0; shorter arrays keep their start.
    ASSERT_EQ(SetValues(PID_Denominator, {2.0, -0.5, 0.25}), S_OK);
    EXPECT_EQ(Set<uint32_t>(PID_DenominatorCount, 4), S_OK);
    EXPECT_EQ(GetValues(PID_Denominator, 4), (std::vector<double>{2.0, -0.5, 0.25, 1.0}));
    EXPECT_EQ(Set<uint32_t>(PID_DenominatorCount, 2), S_OK);
    EXPECT_EQ(GetValues(PID_Denominator, 2), (std::vector<double>{2.0, -0.5}));
    EXPECT_EQ(Set<uint32_t>(PID_NumeratorCount, 1), S_OK);
    EXPECT_EQ(Stored().nNumeratorBytes, 8u);
    // A count changes no configuration.
    EXPECT_EQ(Core().NumeratorOrder(), 1u);
    EXPECT_EQ(Core().DenominatorOrder(), 2u);

    // Reads copy the whole array or nothing.
    double buffer[12] = {};
    uint32_t size = 100;
    void* data = buffer;
    ASSERT_EQ(Set<uint32_t>(PID_NumeratorCount, 2), S_OK);
    EXPECT_EQ(Obj()->HcGetObjPara(PID_Numerator, &size, data, 0), S_OK);
    EXPECT_EQ(size, 16u);
    buffer[0] = buffer[1] = 7.0;
    size = 8;
    EXPECT_EQ(Obj()->HcGetObjPara(PID_Numerator, &size, data, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(buffer[0], 7.0);
}

TEST_F(IIRCoeffTest, CoefficientWrites)
{
    ASSERT_EQ(ConfigureStored(), S_OK);
    const double three[3] = {1.0, 2.0, 3.0};
    EXPECT_EQ(Obj()->HcSetObjPara(PID_Denominator, 24, three, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_Numerator, 8, three, 0), HC_E_NRP_SIZE);
    EXPECT_EQ(SetValues(PID_Denominator, {0.0, 0.5}), FTR_E_A0_ZERO);
    EXPECT_EQ(SetValues(PID_Denominator, {-0.0, 0.5}), FTR_E_A0_ZERO);
    EXPECT_EQ(GetValues(PID_Denominator, 2), (std::vector<double>{1.0, 1.0}));
    // The numerator has no such test; a1 0 is fine.
    EXPECT_EQ(SetValues(PID_Numerator, {0.0, 0.0}), S_OK);
    EXPECT_EQ(SetValues(PID_Denominator, {1.0, 0.0}), S_OK);
    // Every write reconfigures, an equal one too: the history restarts.
    ASSERT_EQ(SetValues(PID_Numerator, {0.5, 0.5}), S_OK);
    EXPECT_EQ(Filter({2.0}), std::vector<double>{1.0});
    ASSERT_EQ(SetValues(PID_Numerator, {0.5, 0.5}), S_OK);
    EXPECT_EQ(Filter({2.0}), std::vector<double>{1.0});
    EXPECT_EQ(Filter({2.0}), std::vector<double>{2.0});
    // A parameter list hands the values over at 4-byte alignment only.
    alignas(8) uint8_t unaligned[4 + 16] = {};
    const double halves[2] = {0.0, 0.5};
    std::memcpy(unaligned + 4, halves, sizeof halves);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_Denominator, 16, unaligned + 4, 0), FTR_E_A0_ZERO);
    EXPECT_EQ(Obj()->HcSetObjPara(PID_Numerator, 16, unaligned + 4, 0), S_OK);
    EXPECT_EQ(GetValues(PID_Numerator, 2), (std::vector<double>{0.0, 0.5}));
    // A NaN a0 passes the write's test; what follows is the core's.
    EXPECT_NE(SetValues(PID_Denominator, {kNaN, 0.0}), FTR_E_A0_ZERO);
    EXPECT_TRUE(std::isnan(GetValues(PID_Denominator, 2)[0]));
}

// The orders change with the coefficients; initial values sized for the old orders give way
// to one value, 0.0.
TEST_F(IIRCoeffTest, ANewOrderRetriesWithOneInitialValue)
{
    ASSERT_EQ(ConfigureStored(), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_InitialValueCount, 2), S_OK);
    ASSERT_EQ(SetValues(PID_InitialValues, {0.5, 0.25}), S_OK);
    EXPECT_EQ(Stored().nInitialValuesBytes, 16u);
    ASSERT_EQ(Set<uint32_t>(PID_NumeratorCount, 3), S_OK);
    EXPECT_EQ(SetValues(PID_Numerator, {0.25, 0.5, 0.25}), S_OK);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 1u);
    EXPECT_EQ(Stored().nInitialValuesBytes, 8u);
    EXPECT_EQ(GetValues(PID_InitialValues, 1)[0], 0.0);
    EXPECT_TRUE(filter->IsReady());
    EXPECT_EQ(Core().NumeratorOrder(), 2u);

    // The initial values alone reconfigure once, with no retry.
    ASSERT_EQ(Set<uint32_t>(PID_InitialValueCount, 3), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_DenominatorCount, 3), S_OK);
    EXPECT_EQ(SetValues(PID_InitialValues, {1.0, 2.0, 3.0}), FTR_E_INIT_SIZE);
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 3u);
}

TEST_F(IIRCoeffTest, WithoutReinitTheOrdersStayAndTheHistoryRunsOn)
{
    ASSERT_EQ(Set<uint8_t>(PID_Reinit, 0), S_OK);
    EXPECT_EQ(Get<uint8_t>(PID_Reinit), 0);
    SetCoefficients({0.5, 0.5}, {1.0, -0.5});
    ASSERT_EQ(ConfigureStored(), S_OK);
    // y = 0.5 (x + x1) + 0.5 y1
    EXPECT_EQ(Filter({2.0}), std::vector<double>{1.0});
    // The same orders: new coefficients, the history goes on.
    ASSERT_EQ(SetValues(PID_Numerator, {1.0, 1.0}), S_OK);
    EXPECT_EQ(Filter({2.0}), std::vector<double>{4.5});
    EXPECT_EQ(Set<uint32_t>(PID_DenominatorCount, 3), S_OK);
    EXPECT_EQ(SetValues(PID_Denominator, {1.0, -0.5, 0.0}), FTR_E_RECONFIG_SIZE);
    EXPECT_FALSE(filter->IsReady());
    ASSERT_EQ(Set<uint8_t>(PID_Reinit, 1), S_OK);
    EXPECT_EQ(SetValues(PID_Denominator, {1.0, -0.5, 0.0}), S_OK);
    EXPECT_EQ(Filter({2.0}), std::vector<double>{2.0});
}

TEST_F(IIRCoeffTest, NumberOfInitialValues)
{
    SetCoefficients({0.2, 0.4, 0.2}, {1.0, -0.5, 0.25});
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 3), S_OK);
    ASSERT_EQ(SetValues(PID_Numerator, {0.2, 0.4, 0.2}), S_OK);
    ASSERT_EQ(Core().Config().nChannels, 3u);
    for (uint32_t count : {1u, 4u, 12u})
        EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, count), S_OK) << count;
    for (uint32_t count : {2u, 3u, 8u, 0u})
    {
        EXPECT_EQ(Set<uint32_t>(PID_InitialValueCount, count), FTR_E_INIT_SIZE) << count;
        EXPECT_TRUE(Core().HasError());
        EXPECT_EQ(Core().LastCode(), FTR_E_INIT_SIZE);
    }
    EXPECT_EQ(Get<uint32_t>(PID_InitialValueCount), 12u);

    // Per channel: two past inputs and two past outputs, newest first.
    std::vector<double> history = {1.0, 2.0, 3.0, 4.0, -1.0, 0.5, 0.0, 2.0, 0.25, -0.5, 1.5, -2.0};
    ASSERT_EQ(SetValues(PID_InitialValues, history), S_OK);
    const std::vector<double> in = {1.0, 0.0, -1.0, 2.0, 3.0, 1.0, 0.5, -0.5, 0.0};
    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 3), S_OK);
    ASSERT_EQ(ConfigureStored(), S_OK);
    const std::vector<double> out = Filter(in);
    for (size_t ch = 0; ch < 3; ++ch)
    {
        const std::vector<double> x(in.begin() + 3 * ch, in.begin() + 3 * ch + 3);
        const std::vector<double> pastIn(history.begin() + 4 * ch, history.begin() + 4 * ch + 2);
        const std::vector<double> pastOut(history.begin() + 4 * ch + 2, history.begin() + 4 * ch + 4);
        const std::vector<double> y = HcIirTest::ReferenceFilter({0.2, 0.4, 0.2}, {1.0, -0.5, 0.25}, x, pastIn, pastOut);
        for (size_t j = 0; j < 3; ++j)
            EXPECT_EQ(out[3 * ch + j], y[j]) << ch << " " << j;
    }
}

TEST_F(IIRCoeffTest, OversamplesChecksTheBlockShape)
{
    ASSERT_NO_FATAL_FAILURE(ExpectOversamplesTestTheBlockShape(0, 2));
    EXPECT_EQ(Core().Config().nSamples, 5u);
    EXPECT_TRUE(Core().IsReady());
}

// A direct configuration hands the core the caller's arrays; the parameters keep showing the
// object's, and a count write or the way to OP points the record back at them.
TEST_F(IIRCoeffTest, ADirectConfigurationUsesTheCallersArrays)
{
    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 2), S_OK);   // the data areas
    const std::vector<double> b = {0.25, 0.25}, a = {1.0, -0.5};
    HcFtrIIRCoeffConfig record{a.data(), Bytes(a), b.data(), Bytes(b), 1, 2, 1, nullptr, 0};
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    EXPECT_EQ(Stored().pNumerator, b.data());
    EXPECT_EQ(Get<uint32_t>(PID_NumeratorCount), 2u);
    EXPECT_EQ(GetValues(PID_Numerator, 2), (std::vector<double>{1.0, 1.0}));
    // This write fills the object's array but configures from the caller's.
    ASSERT_EQ(SetValues(PID_Numerator, {1.0, 0.0}), S_OK);
    EXPECT_EQ(Core().Config().pNumerator, b.data());
    EXPECT_EQ(Filter({4.0, 4.0}), (std::vector<double>{1.0, 2.5}));
    ASSERT_EQ(Set<uint32_t>(PID_NumeratorCount, 3), S_OK);
    EXPECT_NE(Stored().pNumerator, b.data());
    ASSERT_EQ(SetValues(PID_Numerator, {1.0, 0.0, 0.0}), S_OK);
    EXPECT_EQ(Core().Config().pDenominator, object->Denominator().Data());
    EXPECT_EQ(Filter({4.0, 4.0}), (std::vector<double>{4.0, 0.0}));   // over the object's 1 + z^-1

    // Again directly, then registered with a cyclic caller: the record names the object's
    // arrays again, for the next configuration.
    ASSERT_EQ(filter->Configure(&record, nullptr), S_OK);
    HcPlatform::CRtCycleCaller& caller = RunCyclically(2);
    EXPECT_EQ(Stored().pNumerator, object->Numerator().Data());
    EXPECT_EQ(Stored().nNumeratorBytes, 24u);
    EXPECT_EQ(Stored().pDenominator, object->Denominator().Data());
    const std::vector<double> fours = {4.0, 4.0};
    ASSERT_EQ(SetArea(DataAreaInputs, 0, fours.data(), Bytes(fours)), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    EXPECT_EQ(Area<double>(DataAreaOutputs, 2), (std::vector<double>{1.0, 2.5}));
    ASSERT_EQ(SetValues(PID_Numerator, {1.0, 0.0, 0.0}), S_OK);
    ASSERT_EQ(caller.RunCycle(), std::vector<HRESULT>{S_OK});
    EXPECT_EQ(Area<double>(DataAreaOutputs, 2), (std::vector<double>{4.0, 0.0}));
}

// A count that cannot be had stays stored; the record keeps naming the arrays as they were,
// where they are.
TEST_F(IIRCoeffTest, AnArrayThatCannotGrow)
{
    SetCoefficients({0.5, 0.5}, {1.0, -0.5});
    ASSERT_EQ(ConfigureStored(), S_OK);
    FailAllocation(1);
    EXPECT_EQ(Set<uint32_t>(PID_NumeratorCount, 500), FTR_E_ARRAY_GROWTH);
    EXPECT_EQ(Get<uint32_t>(PID_NumeratorCount), 500u);
    EXPECT_EQ(Stored().nNumeratorBytes, 16u);
    // The denominator grows (and moves) but the numerator still cannot.
    FailAllocation(2);
    EXPECT_EQ(Set<uint32_t>(PID_DenominatorCount, 300), FTR_E_ARRAY_GROWTH);
    EXPECT_EQ(Stored().nDenominatorBytes, 16u);
    EXPECT_EQ(Stored().pDenominator, object->Denominator().Data());
    EXPECT_EQ(object->Denominator().Length(), 300u);
    // The numerator array is still two long, so is its parameter; the configuration it starts
    // reads the denominator where it now is.
    ASSERT_EQ(SetValues(PID_Numerator, {1.0, 1.0}), S_OK);
    EXPECT_EQ(Core().DenominatorOrder(), 1u);
    EXPECT_EQ(Filter({2.0}), std::vector<double>{2.0});
    // Once it can grow, the record names both arrays at their counts.
    EXPECT_EQ(Set<uint32_t>(PID_NumeratorCount, 3), S_OK);
    EXPECT_EQ(Stored().nNumeratorBytes, 24u);
    EXPECT_EQ(Stored().nDenominatorBytes, 300u * 8);
}

TEST_F(IIRCoeffTest, CallAndCycleUpdateAllocateNothing)
{
    SetCoefficients({0.1, -0.3, 0.3, -0.1}, {1.0, -2.2, 1.67, -0.45});
    ASSERT_EQ(Set<uint32_t>(PID_Channels, 4), S_OK);
    ASSERT_EQ(Set<uint32_t>(PID_Oversamples, 64), S_OK);
    ASSERT_EQ(ConfigureStored(), S_OK);
    ExpectFilteringAllocatesNothing(4 * 64, 32);
}
}  // namespace
