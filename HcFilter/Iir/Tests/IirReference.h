// The plain reference of the IIR engines' arithmetic, written out here from the direct form I
// as the engines' description gives it, and random scenarios to hold any filter on the engines
// against it bit for bit: orders, section counts, coefficients, channel counts, block lengths,
// initial values, resets, reconfigurations and call sequences, under callers' floating-point
// environments.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HcFpTestRegisters.h"
#include "HcFtrIirPaths.h"
#include "IirTestSupport.h"

namespace HcIirTest
{
using FpTest::FpWords;
// ---- The reference: the direct form I as the engines' description gives it -----------------

// y[n] = sum over k = nb..0 of x[n-k] * (b_k / a0), from 0.0, oldest first, minus the same over
// the past outputs with a_l / a0, l = na..1. Per channel nb past inputs and na past outputs,
// newest first, as the initial histories give them.
class CReferenceCore
{
public:
    // The configuration forms the generator uses: a first or reinitialising one rebuilds the
    // state from the initial values; without reinitialisation and without initial values the
    // running state stays.
    void Configure(const Values& b, const Values& a, size_t channels, const Values* initial, bool rebuild)
    {
        const size_t nb = b.size() - 1;
        const size_t na = a.size() - 1;
        m_nb = nb;
        m_na = na;
        m_b.assign(b.size(), 0.0);
        m_a.assign(a.size(), 0.0);
        for (size_t k = 0; k <= nb; ++k)
            m_b[k] = b[k] / a[0];
        for (size_t l = 1; l <= na; ++l)
            m_a[l] = a[l] / a[0];
        double numeratorSum = 0.0;
        for (double value : b)
            numeratorSum += value;
        double denominatorSum = 0.0;
        for (double value : a)
            denominatorSum += value;
        const double dcGain = numeratorSum / denominatorSum;

        const size_t h = nb + na;
        if (initial == nullptr && !rebuild)
        {
            // The running state becomes the initial history.
            for (size_t c = 0; c < channels; ++c)
                for (size_t l = 0; l < h; ++l)
                    m_initial[c * h + l] = l < nb ? m_inputs[c][l] : m_outputs[c][l - nb];
        }
        else
        {
            m_initial.assign(channels * h, 0.0);
            if (initial != nullptr && initial->size() == 1)
            {
                for (size_t c = 0; c < channels; ++c)
                    for (size_t l = 0; l < h; ++l)
                        m_initial[c * h + l] = l < nb ? (*initial)[0] : (*initial)[0] * dcGain;
            }
            else if (initial != nullptr && initial->size() == h)
            {
                for (size_t c = 0; c < channels; ++c)
                    for (size_t l = 0; l < h; ++l)
                        m_initial[c * h + l] = (*initial)[l];
            }
            else if (initial != nullptr)
            {
                m_initial = *initial;
            }
        }
        m_channels = channels;
        Reset();
    }

    void Reset()
    {
        const size_t h = m_nb + m_na;
        m_inputs.assign(m_channels, Values(m_nb));
        m_outputs.assign(m_channels, Values(m_na));
        for (size_t c = 0; c < m_channels; ++c)
        {
            for (size_t l = 0; l < m_nb; ++l)
                m_inputs[c][l] = m_initial[c * h + l];
            for (size_t l = 0; l < m_na; ++l)
                m_outputs[c][l] = m_initial[c * h + m_nb + l];
        }
    }

    // Channel after channel: the channel's inputs are read, then its outputs written, so input
    // and output may overlap as they like.
    void Call(const double* input, double* output, size_t samples)
    {
        for (size_t c = 0; c < m_channels; ++c)
        {
            Values x(input + c * samples, input + (c + 1) * samples);
            Values y(samples);
            Values& past = m_inputs[c];
            Values& pastOut = m_outputs[c];
            for (size_t n = 0; n < samples; ++n)
            {
                auto in = [&](size_t back) { return back <= n ? x[n - back] : past[back - n - 1]; };
                auto out = [&](size_t back) { return back <= n ? y[n - back] : pastOut[back - n - 1]; };
                double forward = 0.0;
                for (size_t k = m_nb + 1; k-- > 0;)
                    forward += in(k) * m_b[k];
                double feedback = 0.0;
                for (size_t l = m_na; l >= 1; --l)
                    feedback += out(l) * m_a[l];
                y[n] = forward - feedback;
            }
            Values newPast(m_nb), newPastOut(m_na);
            for (size_t l = 0; l < m_nb; ++l)
                newPast[l] = l < samples ? x[samples - 1 - l] : past[l - samples];
            for (size_t l = 0; l < m_na; ++l)
                newPastOut[l] = l < samples ? y[samples - 1 - l] : pastOut[l - samples];
            past.swap(newPast);
            pastOut.swap(newPastOut);
            std::memcpy(output + c * samples, y.data(), samples * sizeof(double));
        }
    }

private:
    size_t m_nb = 0, m_na = 0, m_channels = 0;
    Values m_b, m_a, m_initial;
    std::vector<Values> m_inputs, m_outputs;
};

// Sections of b0 b1 b2 a0 a1 a2 rows, each a reference core, chained through whole blocks.
class CReferenceCascade
{
public:
    void Configure(const Values& sos, size_t channels, const Values* initial, bool rebuild)
    {
        const size_t n = sos.size() / 6;
        m_sections.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            const Values b(sos.begin() + 6 * i, sos.begin() + 6 * i + 3);
            const Values a(sos.begin() + 6 * i + 3, sos.begin() + 6 * i + 6);
            Values gathered;
            const Values* own = initial;
            if (initial != nullptr && initial->size() != 1)
            {
                // Per channel block j of 4n values: inputs of all sections, then outputs.
                const size_t blocks = initial->size() / (4 * n);
                for (size_t j = 0; j < blocks; ++j)
                {
                    const double* block = initial->data() + 4 * n * j;
                    gathered.insert(gathered.end(), {block[2 * i], block[2 * i + 1], block[2 * n + 2 * i],
                                                     block[2 * n + 2 * i + 1]});
                }
                own = &gathered;
            }
            m_sections[i].Configure(b, a, channels, own, rebuild);
        }
        m_channels = channels;
    }

    void Reset()
    {
        for (CReferenceCore& section : m_sections)
            section.Reset();
    }

    void Call(const double* input, double* output, size_t samples)
    {
        if (m_sections.size() == 1)
            return m_sections[0].Call(input, output, samples);
        Values from(input, input + m_channels * samples), to(from.size());
        for (size_t i = 0; i + 1 < m_sections.size(); ++i)
        {
            m_sections[i].Call(from.data(), to.data(), samples);
            from.swap(to);
        }
        m_sections.back().Call(from.data(), output, samples);
    }

private:
    std::vector<CReferenceCore> m_sections;
    size_t m_channels = 0;
};

// ---- Scenarios -------------------------------------------------------------------------------

inline bool SameBits(double a, double b)
{
    // Two NaNs with different payloads meet in the order the compiler gave the operands, in the
    // engines as in any plain loop; every other value must match to the bit.
    if (std::isnan(a) && std::isnan(b))
        return true;
    uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// Coefficients of a0 (1 + c1 z^-1 + ...) with roots of modulus below 0.97, real or in
// conjugate pairs; a few sets are wild, so that overflow, inf and NaN go through as well.
inline Values Denominator(std::mt19937& random, size_t order, bool wild)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Values a{1.0};
    auto multiply = [&a](const Values& factor) {
        Values product(a.size() + factor.size() - 1, 0.0);
        for (size_t i = 0; i < a.size(); ++i)
            for (size_t k = 0; k < factor.size(); ++k)
                product[i + k] += a[i] * factor[k];
        a.swap(product);
    };
    size_t left = order;
    while (left > 0)
    {
        if (left >= 2 && random() % 2 == 0)
        {
            const double radius = 0.97 * std::sqrt(std::fabs(unit(random)));
            const double angle = 3.14159 * std::fabs(unit(random));
            multiply({1.0, -2.0 * radius * std::cos(angle), radius * radius});
            left -= 2;
        }
        else
        {
            multiply({1.0, -0.97 * unit(random)});
            left -= 1;
        }
    }
    if (wild)
        for (double& value : a)
            value *= 1.0 + 4.0 * std::fabs(unit(random));
    const double a0 = (random() % 2 == 0 ? 1.0 : -1.0) * (0.25 + 2.0 * std::fabs(unit(random)));
    for (double& value : a)
        value *= a0;
    if (random() % 3 == 0)
        a[0] = a0;
    return a;
}

inline Values Numerator(std::mt19937& random, size_t order)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Values b(order + 1);
    for (double& value : b)
        value = unit(random);
    return b;
}

// Noise; with subnormals enabled some values lie below the normal range, for the callers who
// flush or read them as zero. Some blocks are signed zeros only, or partly: where every product
// is a zero, only the sums' start at +0.0 decides the sign of the result.
inline Values Signal(std::mt19937& random, size_t count, bool subnormals)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const uint32_t zeros = random() % 8;
    Values values(count);
    for (double& value : values)
    {
        value = unit(random);
        if (subnormals && random() % 5 == 0)
            value *= 1e-310;
        if (zeros == 0 || (zeros == 1 && random() % 2 == 0))
            value = random() % 2 == 0 ? 0.0 : -0.0;
    }
    return values;
}

struct Step
{
    enum Kind
    {
        Call,
        CallInPlace,
        Reset,
        Reconfigure,
    } kind;
    Values input;
    Values coefficients;  // Reconfigure: b then a (core) or the rows (cascade)
    Values initial;       // Reconfigure: empty for none
};

struct Scenario
{
    bool cascade;
    size_t nb, na, sections;
    size_t channels, samples;
    Values b, a, sos;
    Values initial;
    bool hasInitial;
    std::vector<Step> steps;
    FpWords caller;
};

inline size_t Pick(std::mt19937& random, std::initializer_list<size_t> choices)
{
    return *(choices.begin() + random() % choices.size());
}

inline Values InitialFor(std::mt19937& random, size_t perChannel, size_t channels, bool& has)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    has = true;
    Values values;
    switch (random() % 4)
    {
    case 0:
        has = false;
        return values;
    case 1:
        values.resize(1);
        break;
    case 2:
        values.resize(perChannel);
        break;
    default:
        values.resize(perChannel * channels);
        break;
    }
    const bool zeros = random() % 4 == 0;
    for (double& value : values)
        value = zeros ? (random() % 2 == 0 ? 0.0 : -0.0) : unit(random);
    return values;
}

inline Scenario MakeScenario(uint32_t seed)
{
    std::mt19937 random(seed);
    Scenario s{};
    s.cascade = random() % 2 == 0;
    const bool wild = random() % 12 == 0;
    if (random() % 3 == 0)
        s.channels = 1 + random() % 100;
    else
        s.channels = 1 + random() % 17;
    if (random() % 4 == 0)
        s.samples = Pick(random, {1, 1, 2, 3, 7, 8, 9, 16, 33, 64, 100});
    else
        s.samples = 1 + random() % 24;
    while (s.channels * s.samples > 2400)
        s.samples = 1 + s.samples / 2;

    // The power-on environment, or one that rounds up and flushes subnormal values to zero.
    s.caller = random() % 2 == 0 ? FpTest::kPowerOnWords : FpTest::kCallerWords;
    const bool subnormals = random() % 3 == 0;

    auto coefficients = [&]() {
        Values values;
        if (s.cascade)
        {
            for (size_t i = 0; i < s.sections; ++i)
            {
                const Values b = Numerator(random, 2);
                const Values a = Denominator(random, 2, wild);
                values.insert(values.end(), b.begin(), b.end());
                values.insert(values.end(), a.begin(), a.end());
            }
        }
        else
        {
            values = Numerator(random, s.nb);
            const Values a = Denominator(random, s.na, wild);
            values.insert(values.end(), a.begin(), a.end());
        }
        return values;
    };

    size_t perChannel;
    if (s.cascade)
    {
        s.sections = 1 + random() % 12;
        s.sos = coefficients();
        perChannel = 4 * s.sections;
    }
    else
    {
        s.nb = random() % 4 == 0 ? random() % 13 : random() % 5;
        s.na = random() % 4 == 0 ? random() % 13 : random() % 5;
        const Values both = coefficients();
        s.b.assign(both.begin(), both.begin() + s.nb + 1);
        s.a.assign(both.begin() + s.nb + 1, both.end());
        perChannel = s.nb + s.na;
    }
    s.initial = InitialFor(random, perChannel, s.channels, s.hasInitial);
    if (perChannel == 0 && s.hasInitial && s.initial.size() != 1)
        s.hasInitial = false;

    const size_t steps = 2 + random() % 6;
    for (size_t i = 0; i < steps; ++i)
    {
        Step step{};
        const uint32_t roll = random() % 10;
        if (i > 0 && roll == 0)
        {
            step.kind = Step::Reset;
        }
        else if (i > 0 && roll == 1)
        {
            step.kind = Step::Reconfigure;
            step.coefficients = coefficients();
            bool has = false;
            step.initial = InitialFor(random, perChannel, s.channels, has);
            if (!has || (perChannel == 0 && step.initial.size() != 1))
                step.initial.clear();
        }
        else
        {
            step.kind = roll == 2 ? Step::CallInPlace : Step::Call;
            step.input = Signal(random, s.channels * s.samples, subnormals);
        }
        s.steps.push_back(step);
    }
    return s;
}

// The reference's results in the environment the engines compute in: the preset's masks and
// rounding with the caller's flush-to-zero.
inline std::vector<Values> ReferenceOutputs(const Scenario& s)
{
    const FpWords saved = FpTest::ReadWords();
    FpTest::WriteWords(FpTest::FilterWordsFor(s.caller));
    std::vector<Values> outputs;
    CReferenceCore core;
    CReferenceCascade cascade;
    const Values* initial = s.hasInitial ? &s.initial : nullptr;
    if (s.cascade)
        cascade.Configure(s.sos, s.channels, initial, true);
    else
        core.Configure(s.b, s.a, s.channels, initial, true);
    for (const Step& step : s.steps)
    {
        const Values* stepInitial = step.initial.empty() ? nullptr : &step.initial;
        switch (step.kind)
        {
        case Step::Reset:
            s.cascade ? cascade.Reset() : core.Reset();
            break;
        case Step::Reconfigure:
            if (s.cascade)
                cascade.Configure(step.coefficients, s.channels, stepInitial, false);
            else
                core.Configure(Values(step.coefficients.begin(), step.coefficients.begin() + s.nb + 1),
                               Values(step.coefficients.begin() + s.nb + 1, step.coefficients.end()), s.channels,
                               stepInitial, false);
            break;
        default:
        {
            Values output(step.input.size());
            s.cascade ? cascade.Call(step.input.data(), output.data(), s.samples)
                      : core.Call(step.input.data(), output.data(), s.samples);
            outputs.push_back(output);
            break;
        }
        }
    }
    FpTest::WriteWords(saved);
    return outputs;
}

// A filter's results on the path now chosen, each call and reset made from the caller's
// environment, which must come back with no flag pending; filtering and resetting must not
// allocate (allocations counts the allocator's calls). configure(coefficients, initial
// values or null, bReinit) configures the filter as the scenario's step says.
template <class Filter>
std::vector<Values> FilterOutputs(const Scenario& s, Filter& filter,
                                  const std::function<HRESULT(const Values&, const Values*, uint8_t)>& configure,
                                  const std::function<uint64_t()>& allocations)
{
    std::vector<Values> outputs;
    const uint32_t bytes = static_cast<uint32_t>(s.channels * s.samples * sizeof(double));
    EXPECT_EQ(configure(s.cascade ? s.sos : [&] {
        Values both = s.b;
        both.insert(both.end(), s.a.begin(), s.a.end());
        return both;
    }(), s.hasInitial ? &s.initial : nullptr, 1), S_OK);
    for (const Step& step : s.steps)
    {
        if (step.kind == Step::Reconfigure)
        {
            EXPECT_EQ(configure(step.coefficients, step.initial.empty() ? nullptr : &step.initial, 0), S_OK);
            continue;
        }
        const uint64_t before = allocations();
        FpTest::WriteWords(s.caller);
        if (step.kind == Step::Reset)
        {
            EXPECT_EQ(filter.Reset(), S_OK);
        }
        else if (step.kind == Step::CallInPlace)
        {
            Values values = step.input;
            EXPECT_EQ(filter.Call(values.data(), bytes, values.data(), bytes), S_OK);
            outputs.push_back(values);
        }
        else
        {
            Values output(step.input.size(), -7.0);
            EXPECT_EQ(filter.Call(step.input.data(), bytes, output.data(), bytes), S_OK);
            outputs.push_back(output);
        }
        const FpWords after = FpTest::ReadWords();
        const uint32_t flags = FpTest::PendingFlags();
        FpTest::WriteWords(FpTest::kPowerOnWords);
        EXPECT_EQ(FpTest::ControlOf(after), FpTest::ControlOf(s.caller));
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(allocations(), before);
    }
    return outputs;
}

// Every path this processor and host can take, the scalar one first.
inline std::vector<HcFtrIirPath> RunnablePaths()
{
    std::vector<HcFtrIirPath> paths;
    for (size_t p = 0; p <= static_cast<size_t>(HcFtrIirWidestPath()); ++p)
        paths.push_back(static_cast<HcFtrIirPath>(p));
    return paths;
}

inline std::string Describe(const Scenario& s, uint32_t seed)
{
    std::ostringstream text;
    text << "seed " << seed << (s.cascade ? ": cascade of " : ": core ");
    if (s.cascade)
        text << s.sections << " sections";
    else
        text << "nb " << s.nb << " na " << s.na;
    text << ", " << s.channels << " channels x " << s.samples << " samples, initial values "
         << (s.hasInitial ? s.initial.size() : 0) << ", " << s.steps.size() << " steps, caller control " << std::hex
         << FpTest::ControlOf(s.caller);
    return text.str();
}

// Every call's outputs as the reference gives them, to the bit.
inline void ExpectReferenceBits(const std::vector<Values>& actual, const std::vector<Values>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t call = 0; call < actual.size(); ++call)
    {
        ASSERT_EQ(actual[call].size(), expected[call].size());
        for (size_t i = 0; i < actual[call].size(); ++i)
        {
            ASSERT_TRUE(SameBits(actual[call][i], expected[call][i]))
                << "call " << call << " value " << i << ": " << actual[call][i] << " for " << expected[call][i];
        }
    }
}
}  // namespace HcIirTest
