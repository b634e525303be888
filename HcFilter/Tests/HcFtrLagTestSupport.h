// What the tests of the lag and dead-time classes share: their object fixture, the closed-form
// step responses of chains of prewarped bilinear lags, the lags multiplied out from their
// definition, and the identity of a class as the class list states it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HcFtrClassList.h"
#include "HcFtrObjectTestSupport.h"

namespace FtrLagTest
{
using namespace HcFilterHcCom;
using FtrObjectTest::AreaPid;
using FtrObjectTest::Bytes;
using FtrObjectTest::CallArgumentCases;
using FtrObjectTest::CheckCase;
using FtrObjectTest::ExpectNullRecordRefused;
using FtrObjectTest::ParaWrite;
using HcIirTest::CallArguments;

using FtrObjectTest::kInf;
using FtrObjectTest::kNaN;
using FtrObjectTest::kPi;

// The unit-step response from rest of a chain of lags with the total gain K.
struct LagStep
{
    const char* name;
    double gain;
    double timeConstants[10];
    uint32_t count;   // lags in the chain
    double sampleRate;
    double first[48];   // y[0] .. y[47]
    double late[4];     // y[63], y[127], y[255], y[1023]
};

inline const std::vector<LagStep>& LagSteps()
{
    static const std::vector<LagStep> steps = {
#include "Data/LagSteps.inc"
    };
    return steps;
}

constexpr uint32_t kLateIndex[4] = {63, 127, 255, 1023};

// The prewarped tangent and the pole of one lag, from the definition.
inline long double Tangent(double sampleRate, double timeConstant)
{
    return std::tan(1.0L / (2.0L * sampleRate * timeConstant));
}

// K prod (1 + z^-1) / (p_i + q_i z^-1) with p = 1 + 1/t, q = 1 - 1/t, divided by prod p_i and
// multiplied out from the definition: numerator b and denominator a, a[0] = 1.
struct LagPolynomials
{
    std::vector<long double> b;
    std::vector<long double> a;
};

inline LagPolynomials MultipliedOut(double gain, double sampleRate, const double* timeConstants, uint32_t count)
{
    LagPolynomials result{{static_cast<long double>(gain)}, {1.0L}};
    for (uint32_t i = 0; i < count; ++i)
    {
        long double t = Tangent(sampleRate, timeConstants[i]);
        long double p = 1 + 1 / t;
        long double q = 1 - 1 / t;
        std::vector<long double> b(result.b.size() + 1, 0.0L), a(result.a.size() + 1, 0.0L);
        for (size_t k = 0; k < result.b.size(); ++k)
        {
            b[k] += result.b[k] / p;
            b[k + 1] += result.b[k] / p;
            a[k] += result.a[k];
            a[k + 1] += result.a[k] * (q / p);
        }
        result = {b, a};
    }
    return result;
}

// The core's coefficients of a multiplied-out lag against the definition, each within the
// relative tolerance.
inline void ExpectCoefficients(const HcFtrIIRCoeffConfig& core, const LagPolynomials& exact, double relative)
{
    ASSERT_EQ(core.nDenominatorBytes, exact.a.size() * 8);
    ASSERT_EQ(core.nNumeratorBytes, exact.b.size() * 8);
    for (size_t k = 0; k < exact.a.size(); ++k)
    {
        EXPECT_NEAR(core.pDenominator[k], static_cast<double>(exact.a[k]), relative * std::fabs(exact.a[k])) << k;
        EXPECT_NEAR(core.pNumerator[k], static_cast<double>(exact.b[k]), relative * std::fabs(exact.b[k])) << k;
    }
}

// The difference equation of the polynomials over one channel's inputs, from past inputs and
// past outputs given newest first.
inline std::vector<long double> Recurse(const LagPolynomials& lag, std::vector<long double> pastInputs,
                                        std::vector<long double> pastOutputs, const std::vector<double>& inputs)
{
    std::vector<long double> outputs;
    for (double x : inputs)
    {
        pastInputs.insert(pastInputs.begin(), x);
        long double y = 0;
        for (size_t k = 0; k < lag.b.size(); ++k)
            y += lag.b[k] * pastInputs[k];
        for (size_t k = 1; k < lag.a.size(); ++k)
            y -= lag.a[k] * pastOutputs[k - 1];
        pastInputs.pop_back();
        pastOutputs.insert(pastOutputs.begin(), y);
        pastOutputs.pop_back();
        outputs.push_back(y);
    }
    return outputs;
}

// Checks that a value shows the printed digits, that is, lies between the printed number and
// one unit of its last digit further from zero.
inline void ExpectDigits(double value, const char* printed)
{
    const char* point = std::strchr(printed, '.');
    ASSERT_NE(point, nullptr);
    int digits = static_cast<int>(std::strlen(point + 1));
    long double shown = std::strtold(printed, nullptr);
    long double beyond = std::fabs(static_cast<long double>(value)) - std::fabs(shown);
    EXPECT_TRUE(std::signbit(value) == std::signbit(shown) && beyond >= 0 && beyond < std::pow(10.0L, -digits))
        << value << " does not read " << printed;
}

// What the class list and the interface query show of a class: its place in the factory, id
// (Data1), name and filter interface id as stored bytes; the interface is found by that id, the
// cyclic interface beside it.
template <class Desc>
void ExpectIdentity(uint32_t factoryIndex, uint32_t classData1, const char* shortName,
                    const uint8_t (&interfaceId)[16])
{
    using Slot = HcFtrClassSlot<Desc::FactoryIndex>;
    using C = typename Slot::Class;
    EXPECT_EQ(Desc::FactoryIndex, factoryIndex);
    EXPECT_TRUE(Slot::Info.built);
    EXPECT_EQ(Slot::Info.classId, HcFilterClassId(classData1));
    EXPECT_EQ(std::string(Slot::Info.className), std::string("HcFilter!CHcFtr") + shortName);
    EXPECT_STREQ(Slot::Info.shortName, shortName);
    EXPECT_EQ(std::memcmp(&Slot::Info.interfaceId, interfaceId, 16), 0);
    void* made = nullptr;
    ASSERT_EQ(C::CreateInstance(Desc::InterfaceId, &made), S_OK);
    auto* filter = static_cast<typename C::Interface*>(made);
    EXPECT_EQ(made, static_cast<typename C::Interface*>(static_cast<C*>(filter)));
    void* handler = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IHcCycleHandler, &handler), S_OK);
    EXPECT_EQ(static_cast<IHcCycleHandler*>(handler)->Release(), 1u);
    EXPECT_EQ(filter->Release(), 0u);
}

template <class C>
class LagObjectTest : public FtrObjectTest::FilterObjectTest<C>
{
protected:
    using Record = typename C::Record;

    const typename C::Algorithm& Algorithm() const { return this->object->AlgorithmObject(); }

    HRESULT SetInputs(const std::vector<double>& in) { return this->SetArea(DataAreaInputs, 0, in.data(), Bytes(in)); }
    std::vector<double> Outputs(size_t count) { return this->template Area<double>(DataAreaOutputs, count); }

    // Logger at hand (PREOP to SAFEOP) and result events sent from severity 3 on.
    void WithLogger(const char* name)
    {
        this->Obj()->HcSetObjectName(name);
        ASSERT_EQ(this->template Set<int16_t>(PID_TraceLevel, 3), S_OK);
        ASSERT_EQ(this->Go(OBJSTATE_SAFEOP), S_OK);
    }

    // Each case configured directly, and tested as a parameter write would test it.
    template <size_t N>
    void ExpectChecks(const CheckCase<Record> (&cases)[N])
    {
        for (const CheckCase<Record>& c : cases)
        {
            SCOPED_TRACE(c.name);
            bool configured = HcFailed(c.configure);
            EXPECT_EQ(this->filter->Configure(&c.record, &configured), c.configure);
            EXPECT_EQ(configured, HcSucceeded(c.configure));
            EXPECT_EQ(Algorithm().IsReady(), HcSucceeded(c.configure));
            EXPECT_EQ(Algorithm().HasError(), HcFailed(c.configure));
            EXPECT_EQ(Algorithm().LastCode(), c.configure);
            EXPECT_EQ(C::Algorithm::CheckParameters(c.record), c.check);
        }
    }

    // Past inputs and past outputs, newest first, given once for both channels and per channel:
    // each configured by record(values, bytes), the block in of two channels against the
    // difference equation of exact from those histories, within tolerance.
    template <class Make>
    void ExpectHistoryResponses(const LagPolynomials& exact, const std::vector<double>& in,
                                const std::vector<double>& shared, const std::vector<double>& perChannel,
                                double tolerance, Make record)
    {
        const size_t order = exact.a.size() - 1;
        const size_t samples = in.size() / 2;
        for (const std::vector<double>* values : {&shared, &perChannel})
        {
            const uint32_t bytes = Bytes(*values);
            SCOPED_TRACE(bytes);
            Record configured = record(values->data(), bytes);
            ASSERT_EQ(this->filter->Configure(&configured, nullptr), S_OK);
            std::vector<double> out = this->Filter(in);
            for (size_t ch = 0; ch < 2; ++ch)
            {
                const double* h = values == &shared ? shared.data() : perChannel.data() + 2 * order * ch;
                std::vector<double> block(in.begin() + samples * ch, in.begin() + samples * (ch + 1));
                std::vector<long double> expected = Recurse(exact, std::vector<long double>(h, h + order),
                                                            std::vector<long double>(h + order, h + 2 * order), block);
                for (size_t j = 0; j < samples; ++j)
                    EXPECT_NEAR(out[samples * ch + j], static_cast<double>(expected[j]), tolerance) << ch << " " << j;
            }
        }
    }

    // A class's own step, configured by the record for blocks of 4 doubles: its argument checks
    // in their order, each setting the error flag; a larger output gets only inputBytes written.
    void ExpectCallArguments(const Record& record)
    {
        std::vector<double> in(4, 1.0), out(5, 9.0);
        for (const CallArguments& c : CallArgumentCases(in.data(), out.data()))
        {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(this->filter->Configure(&record, nullptr), S_OK);
            EXPECT_EQ(this->filter->Call(c.input, c.inputBytes, c.output, c.outputBytes), c.code);
            EXPECT_EQ(Algorithm().HasError(), HcFailed(c.code));
            EXPECT_EQ(Algorithm().LastCode(), c.code);
            EXPECT_EQ(out[4], 9.0);
        }
    }
};

}  // namespace FtrLagTest
