// Speed of the engines and of the cyclic path, with the two figures every other one is measured
// against: one second-order section's carried chain (a multiply, an add and a subtract that each
// wait on the one before) and the floating-point scope around every filter call.
// scripts/bench.sh runs the table and prints each figure as a ratio to both, and to scipy.signal.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "HcFpEnv.h"
#include "HcFtrIIRCore.h"
#include "HcFtrIIRSpec.h"
#include "HcFtrIirPaths.h"
#include "HcFtrMedian.h"
#include "HcFtrMovAvg.h"
#include "HcFtrPT1.h"
#include "HcFtrSosCascade.h"
#include "HcParameters.h"
#include "HcRtAllocator.h"
#include "HcSimRuntime.h"

namespace
{
using namespace HcFilterHcCom;

// Uniform in [-1, 1): a fixed, broadband signal clear of subnormal values.
std::vector<double> Noise(size_t count)
{
    std::vector<double> values(count);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (double& value : values)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        value = static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0;
    }
    return values;
}

// Runs the benchmark on a path; a path this machine or host cannot take is skipped.
bool OnPath(benchmark::State& state, int64_t path)
{
    if (!HcFtrIirChoosePath(static_cast<HcFtrIirPath>(path)))
    {
        state.SkipWithError("path not available here");
        return false;
    }
    state.SetLabel(HcFtrIirPathName(static_cast<HcFtrIirPath>(path)));
    return true;
}

template <class Engine>
void RunCalls(benchmark::State& state, Engine& engine, uint32_t channels, uint32_t samples, int64_t sections)
{
    const std::vector<double> input = Noise(static_cast<size_t>(channels) * samples);
    std::vector<double> output(input.size());
    const uint32_t bytes = static_cast<uint32_t>(input.size() * sizeof(double));
    for (auto _ : state)
    {
        engine.Call(input.data(), bytes, output.data(), bytes);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["values"] =
        benchmark::Counter(static_cast<double>(input.size()) * static_cast<double>(sections),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One section's carried chain: a multiply, an add and a subtract, each waiting on the one before
// (y = (y * a + d) - c, which needs no register copy on the way), a thousand times per iteration.
// A function of its own, aligned, so that where the loop lands in the binary does not show.
__attribute__((noinline, aligned(64))) double ChainSteps(double y, double a, double c, double d)
{
    for (int i = 0; i < 1000; ++i)
    {
        y = (y * a + d) - c;
        __asm__("" : "+x"(y));
    }
    return y;
}

void Chain(benchmark::State& state)
{
    double y = 0.1;
    for (auto _ : state)
        y = ChainSteps(y, 0.5, 0.25, 0.125);
    benchmark::DoNotOptimize(y);
    state.counters["step"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(Chain);

// The floating-point scope of one filter call, entered and left from the power-on words.
void Scope(benchmark::State& state)
{
    for (auto _ : state)
    {
        CHcFpPresetScope scope;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Scope);

// Arguments: path, order (nb = na), channels, samples. A Butterworth-like low pass of that order
// from repeated first-order factors keeps every order stable.
void CoreCall(benchmark::State& state)
{
    if (!OnPath(state, state.range(0)))
        return;
    const uint32_t order = static_cast<uint32_t>(state.range(1));
    const uint32_t channels = static_cast<uint32_t>(state.range(2));
    const uint32_t samples = static_cast<uint32_t>(state.range(3));
    // (1 + z^-1)^order and (1 - 0.5 z^-1)^order, scaled to unit gain at DC.
    std::vector<double> b{1.0}, a{1.0};
    for (uint32_t i = 0; i < order; ++i)
    {
        std::vector<double> nb(b.size() + 1, 0.0), na(a.size() + 1, 0.0);
        for (size_t k = 0; k < b.size(); ++k)
        {
            nb[k] += 0.25 * b[k];
            nb[k + 1] += 0.25 * b[k];
            na[k] += a[k];
            na[k + 1] -= 0.5 * a[k];
        }
        b.swap(nb);
        a.swap(na);
    }
    CHcFtrIIRCore core;
    HcFtrIIRCoeffConfig config{};
    config.pDenominator = a.data();
    config.nDenominatorBytes = static_cast<uint32_t>(a.size() * sizeof(double));
    config.pNumerator = b.data();
    config.nNumeratorBytes = static_cast<uint32_t>(b.size() * sizeof(double));
    config.bReinit = 1;
    config.nSamples = samples;
    config.nChannels = channels;
    if (core.Configure(&config) != S_OK)
        return state.SkipWithError("configuration refused");
    RunCalls(state, core, channels, samples, 1);
}

void CoreShapes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"path", "order", "channels", "samples"});
    for (int64_t path = 0; path < static_cast<int64_t>(HC_FTR_IIR_PATH_COUNT); ++path)
        for (int64_t order : {1, 2, 4, 8})
            for (int64_t channels : {1, 8, 32, 100})
                for (int64_t samples : {1, 16, 256, 4096})
                    b->Args({path, order, channels, samples});
}
BENCHMARK(CoreCall)->Apply(CoreShapes);

// Arguments: path, sections, channels, samples. Butterworth order-2 low-pass rows at fc/fs 0.1.
void CascadeCall(benchmark::State& state)
{
    if (!OnPath(state, state.range(0)))
        return;
    const uint32_t sections = static_cast<uint32_t>(state.range(1));
    const uint32_t channels = static_cast<uint32_t>(state.range(2));
    const uint32_t samples = static_cast<uint32_t>(state.range(3));
    const double row[6] = {0.0674552738890719, 0.1349105477781438, 0.0674552738890719,
                           1.0, -1.1429805025399011, 0.41280159809618877};
    std::vector<double> rows;
    for (uint32_t i = 0; i < sections; ++i)
        rows.insert(rows.end(), row, row + 6);
    CHcFtrSosCascade cascade;
    HcFtrIIRSosConfig config{};
    config.pSos = rows.data();
    config.nSosBytes = static_cast<uint32_t>(rows.size() * sizeof(double));
    config.bReinit = 1;
    config.nSamples = samples;
    config.nChannels = channels;
    if (cascade.Configure(&config) != S_OK)
        return state.SkipWithError("configuration refused");
    RunCalls(state, cascade, channels, samples, sections);
}

void CascadeShapes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"path", "sections", "channels", "samples"});
    for (int64_t path = 0; path < static_cast<int64_t>(HC_FTR_IIR_PATH_COUNT); ++path)
        for (int64_t sections = 1; sections <= 10; ++sections)
            for (int64_t channels : {1, 8, 32, 100})
                for (int64_t samples : {1, 16, 256, 4096})
                    b->Args({path, sections, channels, samples});
}
BENCHMARK(CascadeCall)->Apply(CascadeShapes);

// A filter object registered with a cyclic caller of the simulated runtime, filtering one
// double per cycle on the widest path; its CycleUpdate is called as the caller's task would.
template <class C>
class CCyclicObject
{
public:
    CCyclicObject() : m_binding(m_runtime.Allocator())
    {
        void* made = nullptr;
        C::CreateInstance(IID_IHcObject, &made);
        m_object = static_cast<C*>(static_cast<IHcObject*>(made));
    }
    ~CCyclicObject()
    {
        m_object->HcSetObjState(OBJSTATE_INIT, nullptr, nullptr);
        m_object->Release();
    }

    template <typename T>
    bool Set(uint32_t pid, const T& value)
    {
        return m_object->HcSetObjPara(pid, sizeof value, &value, 0) == S_OK;
    }

    bool Start()
    {
        const uint32_t callerId = 0x03000042;
        m_caller = &m_runtime.AddCycleCaller(callerId);
        const double input = 0.5;
        const uint32_t inputs = HC_PID_DATA_AREA | (DataAreaInputs << 24);
        return Set<uint8_t>(PID_AttachToCaller, 1) && Set<uint32_t>(PID_CallerOid, callerId) &&
               Set<int16_t>(PID_InputDataType, 14) && Set<uint32_t>(PID_Oversamples, 1) &&
               m_object->HcSetObjState(OBJSTATE_OP, &m_runtime.Broker(), nullptr) == S_OK &&
               m_object->HcSetObjPara(inputs, sizeof input, &input, 0) == S_OK;
    }

    void Run(benchmark::State& state)
    {
        IHcCycleHandler* handler = m_object;
        IHcCycleTask* task = &m_caller->Task();
        if (handler->CycleUpdate(task) != S_OK)
            return state.SkipWithError("cycle refused");
        for (auto _ : state)
            benchmark::DoNotOptimize(handler->CycleUpdate(task));
    }

private:
    HcPlatform::CSimRuntime m_runtime;
    HcPlatform::CBindRuntimeAllocator m_binding;
    HcPlatform::CRtCycleCaller* m_caller = nullptr;
    C* m_object = nullptr;
};

// One object per benchmark, set up by the class parameters given (u32 ones), on the widest path.
template <class C>
void CycleUpdateOf(benchmark::State& state, std::initializer_list<std::pair<uint32_t, uint32_t>> parameters)
{
    HcFtrIirChoosePath(HcFtrIirWidestPath());
    CCyclicObject<C> object;
    for (const auto& parameter : parameters)
    {
        if (!object.template Set<uint32_t>(parameter.first, parameter.second))
            return state.SkipWithError("parameter refused");
    }
    if (!object.Start())
        return state.SkipWithError("not started");
    object.Run(state);
}

void CycleUpdatePT1(benchmark::State& state) { CycleUpdateOf<CHcFtrPT1>(state, {}); }
BENCHMARK(CycleUpdatePT1);

// Butterworth low pass of order 8: four sections.
void CycleUpdateIIRSpec4(benchmark::State& state) { CycleUpdateOf<CHcFtrIIRSpec>(state, {{PID_FilterOrder, 8}}); }
BENCHMARK(CycleUpdateIIRSpec4);

void CycleUpdateMedian31(benchmark::State& state) { CycleUpdateOf<CHcFtrMedian>(state, {{PID_WindowLength, 31}}); }
BENCHMARK(CycleUpdateMedian31);

void CycleUpdateMovAvg100(benchmark::State& state) { CycleUpdateOf<CHcFtrMovAvg>(state, {{PID_WindowLength, 100}}); }
BENCHMARK(CycleUpdateMovAvg100);

// Arguments: design (1 Butterworth, 2 Chebyshev type I, 3 Bessel), order. A low pass at 100 Hz
// of 1 kHz, one channel of one sample, configured with the runtime allocator bound.
void SpecConfigure(benchmark::State& state)
{
    HcPlatform::CRtAllocator allocator;
    HcPlatform::CBindRuntimeAllocator binding(allocator);
    HcFtrIIRSpecConfig record = HcFtrIIRSpecDescription::Defaults;
    record.nDesign = static_cast<uint32_t>(state.range(0));
    record.nOrder = static_cast<uint32_t>(state.range(1));
    record.fRipple = 0.5;
    CHcFtrIIRSpecAlgo algorithm;
    for (auto _ : state)
    {
        if (algorithm.Configure(&record) != S_OK)
            return state.SkipWithError("configuration refused");
    }
}
BENCHMARK(SpecConfigure)->ArgNames({"design", "order"})->ArgsProduct({{1, 2, 3}, {2, 6, 10}});

}  // namespace

