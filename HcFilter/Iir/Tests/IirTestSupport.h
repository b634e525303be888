// Helpers shared by the IIR engine tests and the tests built on the engine: the engines'
// records, a written-out reference of the core, running signals block by block through a
// filter that takes channel-major blocks, and catching the runtime exception.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "HcBase.h"
#include "HcException.h"
#include "HcFtrIIRConfig.h"
#include "HcFtrSosConfig.h"

namespace HcIirTest
{
typedef std::vector<double> Values;
typedef std::vector<Values> Channels;

inline uint32_t Bytes(const Values& values) { return static_cast<uint32_t>(values.size() * sizeof(double)); }

// The tail both engine records share: samples, channels and the initial values, if any.
template <typename Config>
Config WithTail(Config record, uint32_t samples, uint32_t channels, const Values* initial, uint8_t reinit)
{
    record.bReinit = reinit;
    record.nSamples = samples;
    record.nChannels = channels;
    if (initial != nullptr)
    {
        record.pInitialValues = initial->data();
        record.nInitialValuesBytes = Bytes(*initial);
    }
    return record;
}

// A core record over the caller's coefficients, which must outlive it.
inline HcFtrIIRCoeffConfig Record(const Values& b, const Values& a, uint32_t samples, uint32_t channels,
                                  const Values* initial = nullptr, uint8_t reinit = 0)
{
    HcFtrIIRCoeffConfig record = {};
    record.pDenominator = a.data();
    record.nDenominatorBytes = Bytes(a);
    record.pNumerator = b.data();
    record.nNumeratorBytes = Bytes(b);
    return WithTail(record, samples, channels, initial, reinit);
}

// A cascade record over the caller's matrix, which must outlive it.
inline HcFtrIIRSosConfig Record(const Values& sos, uint32_t samples, uint32_t channels,
                                const Values* initial = nullptr, uint8_t reinit = 0)
{
    HcFtrIIRSosConfig record = {};
    record.pSos = sos.data();
    record.nSosBytes = Bytes(sos);
    return WithTail(record, samples, channels, initial, reinit);
}

// Direct form I written out sample by sample. Past values are given newest first. The sums run
// from the oldest term to the newest over coefficients divided by a0, the order the core
// promises, so the results must agree to the bit.
inline Values ReferenceFilter(const Values& b, const Values& a, const Values& x, const Values& pastInputs = Values(),
                              const Values& pastOutputs = Values())
{
    const long nb = static_cast<long>(b.size()) - 1;
    const long na = static_cast<long>(a.size()) - 1;
    Values y(x.size());
    auto in = [&](long i) { return i >= 0 ? x[i] : (pastInputs.empty() ? 0.0 : pastInputs[-i - 1]); };
    auto out = [&](long i) { return i >= 0 ? y[i] : (pastOutputs.empty() ? 0.0 : pastOutputs[-i - 1]); };
    for (long n = 0; n < static_cast<long>(x.size()); ++n)
    {
        double forward = 0.0;
        for (long k = nb; k >= 0; --k)
            forward += (b[k] / a[0]) * in(n - k);
        double feedback = 0.0;
        for (long l = na; l >= 1; --l)
            feedback += (a[l] / a[0]) * out(n - l);
        y[n] = forward - feedback;
    }
    return y;
}

// Deterministic test signal in [-1, 1).
inline Values NoiseSignal(size_t length, uint32_t seed)
{
    Values values(length);
    uint32_t state = seed * 2654435761u + 1;
    for (double& value : values)
    {
        state = state * 1664525u + 1013904223u;
        value = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
    return values;
}

// Runs whole signals through the filter, samples values per channel and call; every call must
// succeed.
template <typename Filter>
Channels RunBlocks(Filter& filter, const Channels& signals, uint32_t samples)
{
    const size_t channels = signals.size();
    const size_t length = signals[0].size();
    Channels outputs(channels, Values(length));
    Values input(channels * samples);
    Values output(channels * samples);
    for (size_t start = 0; start < length; start += samples)
    {
        for (size_t c = 0; c < channels; ++c)
            std::memcpy(&input[c * samples], &signals[c][start], samples * sizeof(double));
        EXPECT_EQ(filter.Call(input.data(), Bytes(input), output.data(), Bytes(output)), S_OK);
        for (size_t c = 0; c < channels; ++c)
            std::memcpy(&outputs[c][start], &output[c * samples], samples * sizeof(double));
    }
    return outputs;
}

template <typename Filter>
Values RunOne(Filter& filter, const Values& signal, uint32_t samples)
{
    return RunBlocks(filter, Channels{signal}, samples)[0];
}

// One row of a table of Call arguments and the answer they get.
struct CallArguments
{
    const char* name;
    const double* input;
    uint32_t inputBytes;
    double* output;
    uint32_t outputBytes;
    HRESULT code;
};

// The code of the runtime exception the action raised, or 0.
inline uint32_t RaisedCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const HcRuntimeException& exception)
    {
        return exception.code;
    }
    return 0;
}
}  // namespace HcIirTest
