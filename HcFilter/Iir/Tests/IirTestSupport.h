// Helpers shared by the IIR engine tests: running signals block by block through a filter that
// takes channel-major blocks, and catching the runtime exception.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "SDK/Src/Module/HcBase.h"
#include "SDK/Src/Module/HcException.h"

namespace HcIirTest
{
typedef std::vector<double> Values;
typedef std::vector<Values> Channels;

inline uint32_t Bytes(const Values& values) { return static_cast<uint32_t>(values.size() * sizeof(double)); }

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
