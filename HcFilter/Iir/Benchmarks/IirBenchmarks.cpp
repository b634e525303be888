// Speed of the engines' filter calls, the path every filter runs per block or cycle.
#include <benchmark/benchmark.h>

#include <vector>

#include "HcFtrIIRCore.h"
#include "HcFtrSosCascade.h"

namespace
{
// Butterworth order-2 low pass at fc/fs = 0.1.
const double kNumerator[] = {0.0674552738890719, 0.1349105477781438, 0.0674552738890719};
const double kDenominator[] = {1.0, -1.1429805025399011, 0.41280159809618877};

// Configuration and buffers are set up before the timed loop, so the measured time is that of Call
// alone.
void CoreCall(benchmark::State& state)
{
    const uint32_t channels = static_cast<uint32_t>(state.range(0));
    const uint32_t samples = static_cast<uint32_t>(state.range(1));
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig config{};
    config.pDenominator = kDenominator;
    config.nDenominatorBytes = sizeof kDenominator;
    config.pNumerator = kNumerator;
    config.nNumeratorBytes = sizeof kNumerator;
    config.bReinit = 1;
    config.nSamples = samples;
    config.nChannels = channels;
    if (core.Configure(&config) != 0)
    {
        state.SkipWithError("configuration refused");
        return;
    }
    // One block for all channels: the arguments {8, 100} give 800 values, or 6400 bytes.
    std::vector<double> input(static_cast<size_t>(channels) * samples, 1.0), output(input.size());
    const uint32_t bytes = static_cast<uint32_t>(input.size() * sizeof(double));
    for (auto _ : state)
    {
        core.Call(input.data(), bytes, output.data(), bytes);
        benchmark::DoNotOptimize(output.data());
    }
    // An item is one sample of one channel, which makes the rates of different block shapes
    // comparable.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * channels * samples);
}
// Each pair is channels, then samples per channel; {1, 1} shows the cost of a call with almost no
// filtering in it.
BENCHMARK(CoreCall)->Args({1, 1})->Args({1, 100})->Args({8, 100})->Args({100, 10});

void CascadeCall(benchmark::State& state)
{
    const uint32_t sections = static_cast<uint32_t>(state.range(0));
    const uint32_t samples = static_cast<uint32_t>(state.range(1));
    std::vector<double> rows;
    for (uint32_t i = 0; i < sections; ++i)
    {
        // Each section adds a row of six values, numerator first, so 4 sections take 24 values or
        // 192 bytes. Repeating a section of DC gain 1 keeps the whole cascade at gain 1.
        rows.insert(rows.end(), kNumerator, kNumerator + 3);
        rows.insert(rows.end(), kDenominator, kDenominator + 3);
    }
    CHcFtrSosCascade cascade;
    HcFtrIIRSosConfig config{};
    config.pSos = rows.data();
    config.nSosBytes = static_cast<uint32_t>(rows.size() * sizeof(double));
    config.bReinit = 1;
    config.nSamples = samples;
    config.nChannels = 1;
    if (cascade.Configure(&config) != 0)
    {
        state.SkipWithError("configuration refused");
        return;
    }
    std::vector<double> input(samples, 1.0), output(samples);
    const uint32_t bytes = samples * static_cast<uint32_t>(sizeof(double));
    for (auto _ : state)
    {
        cascade.Call(input.data(), bytes, output.data(), bytes);
        benchmark::DoNotOptimize(output.data());
    }
    // Sections are not counted, so an item of the 10-section run stands for more work than one of
    // the 4-section runs.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * samples);
}
BENCHMARK(CascadeCall)->Args({4, 1})->Args({4, 100})->Args({10, 100});
}  // namespace

BENCHMARK_MAIN();
