// Speed of the steps the filter classes run themselves: the chain of lags and the dead time.
#include <benchmark/benchmark.h>

#include <vector>

#include "HcFtrPTn.h"
#include "HcFtrPTt.h"

namespace
{
using namespace HcFilterHcCom;

// Configures once, before the timed loop, so the figure covers Call alone. Record has to offer
// nChannels and nSamples, which size the block; a refused configuration ends the run with an error
// before anything is timed.
template <class Algorithm, class Record>
void RunSteps(benchmark::State& state, const Record& record)
{
    Algorithm algorithm;
    if (algorithm.Configure(&record) != S_OK)
    {
        state.SkipWithError("configuration refused");
        return;
    }
    // With arguments 10, 100, 10 this makes 1000 ones, 8000 bytes each way. The cast keeps the
    // product out of 32-bit arithmetic.
    std::vector<double> input(static_cast<size_t>(record.nChannels) * record.nSamples, 1.0), output(input.size());
    const uint32_t bytes = static_cast<uint32_t>(input.size() * sizeof(double));
    for (auto _ : state)
    {
        algorithm.Call(input.data(), bytes, output.data(), bytes);
        benchmark::DoNotOptimize(output.data());
    }
    // An item is one sample of one channel, so the cost of further stages shows as fewer items per
    // second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * record.nChannels * record.nSamples);
}

// Arguments: stages, channels, samples.
void ChainStep(benchmark::State& state)
{
    // The record takes samples before channels, the reverse of the benchmark's arguments.
    const HcFtrPTnConfig record{2.0, 0.004, static_cast<uint32_t>(state.range(0)), 1000.0, 0,
                                static_cast<uint32_t>(state.range(2)), static_cast<uint32_t>(state.range(1)),
                                nullptr, 0};
    RunSteps<CHcFtrPTnAlgo>(state, record);
}
BENCHMARK(ChainStep)->Args({1, 1, 100})->Args({10, 1, 100})->Args({10, 100, 10});

// Arguments: delay in samples, channels, samples.
void DeadTimeStep(benchmark::State& state)
{
    // Divided by the same 1000.0 that follows it: an argument of 100 becomes 0.1, and 0.1 x 1000.0
    // is 100 samples again.
    const HcFtrPTtConfig record{1.5, static_cast<double>(state.range(0)) / 1000.0, 1000.0, 0,
                                static_cast<uint32_t>(state.range(2)), static_cast<uint32_t>(state.range(1))};
    RunSteps<CHcFtrPTtAlgo>(state, record);
}
BENCHMARK(DeadTimeStep)->Args({1, 1, 100})->Args({100, 1, 100})->Args({100, 100, 10});
}  // namespace

