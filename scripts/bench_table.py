#!/usr/bin/env python3
"""The benchmark table: reads the JSON of hc_filter_benchmarks (medians of repetitions), times
scipy.signal's sosfilt and lfilter on the same shapes in the same run, and prints every figure
with its ratios to the two calibrations of the run (one section's carried chain, one
floating-point scope) and to scipy.

    bench_table.py BENCH.json [--no-scipy]

Figures are per value: nanoseconds per channel-sample-section (cascade) or channel-sample (core),
of the thread's own time (ours and scipy's alike).
"ratio chain" is that figure over the chain's step, "x scope" a call over one scope, "vs scipy"
scipy's time over ours (above 1: we are faster)."""

import json
import re
import sys
import time

PATHS = ["scalar", "SSE2", "AVX2", "AVX-512"]


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        factor = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        # The thread's own time: on a busy machine the pinned thread is preempted, and the time
        # it waits is no part of the figure.
        runs[name] = b["cpu_time"] * factor
    return data.get("context", {}), runs


def args_of(name):
    return {k: int(v) for k, v in re.findall(r"(\w+):(\d+)", name)}


def scipy_timer():
    import numpy as np
    import scipy.signal as sg

    def best(f, values):
        reps = max(1, min(2000, int(2e6 // max(values, 1))))
        f()
        times = []
        for _ in range(5):
            t0 = time.thread_time()
            for _ in range(reps):
                f()
            times.append((time.thread_time() - t0) / reps)
        times.sort()
        return times[len(times) // 2] * 1e9

    row = np.array([0.0674552738890719, 0.1349105477781438, 0.0674552738890719,
                    1.0, -1.1429805025399011, 0.41280159809618877])
    rng = np.random.default_rng(1)

    def sosfilt(sections, channels, samples):
        sos = np.tile(row, (sections, 1))
        x = rng.uniform(-1, 1, (channels, samples))
        zi = np.zeros((sections, channels, 2))
        return best(lambda: sg.sosfilt(sos, x, axis=-1, zi=zi), sections * channels * samples)

    def lfilter(order, channels, samples):
        b, a = np.array([1.0]), np.array([1.0])
        for _ in range(order):
            b = np.convolve(b, [0.25, 0.25])
            a = np.convolve(a, [1.0, -0.5])
        x = rng.uniform(-1, 1, (channels, samples))
        zi = np.zeros((channels, order))
        return best(lambda: sg.lfilter(b, a, x, axis=-1, zi=zi), channels * samples)

    return sosfilt, lfilter


def fmt(value, digits=3):
    if value is None:
        return "-"
    if value >= 100:
        return f"{value:.0f}"
    return f"{value:.{digits}g}"


def table(title, header, rows):
    print(f"\n## {title}\n")
    widths = [max(len(str(c)) for c in col) for col in zip(header, *rows)]
    line = lambda cells: "| " + " | ".join(str(c).rjust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    context, runs = load(sys.argv[1])
    with_scipy = "--no-scipy" not in sys.argv[2:]
    sosfilt = lfilter = None
    if with_scipy:
        sosfilt, lfilter = scipy_timer()

    chain = runs.get("Chain", 0.0) / 1000.0
    scope = runs.get("Scope", 0.0)
    print(f"# Benchmark table ({context.get('date', '')}, {context.get('num_cpus', '?')} CPUs, "
          f"load average {', '.join(f'{x:.1f}' for x in context.get('load_avg', []))})")
    print(f"\nchain (multiply, add, subtract, each waiting): {chain:.3f} ns per step; "
          f"floating-point scope: {scope:.2f} ns")

    def grid(prefix, keys):
        shapes = {}
        for name, t in runs.items():
            if not name.startswith(prefix + "/"):
                continue
            a = args_of(name)
            shapes.setdefault(tuple(a[k] for k in keys), {})[PATHS[a["path"]]] = t
        return shapes

    targets = []

    # Cascade.
    worst = {}
    cascade = grid("CascadeCall", ["sections", "channels", "samples"])
    rows = []
    for (k, c, s), by_path in sorted(cascade.items()):
        values = k * c * s
        per = {p: by_path[p] / values for p in by_path}
        widest = next(p for p in reversed(PATHS) if p in per)
        theirs = sosfilt(k, c, s) / values if sosfilt else None
        rows.append([k, c, s] + [fmt(per.get(p)) for p in PATHS] +
                    [fmt(per[widest] / chain), fmt(by_path[widest] / scope) if s == 1 else "-", fmt(theirs),
                     fmt(theirs / per[widest]) if theirs else "-",
                     fmt(theirs / per["SSE2"]) if theirs and "SSE2" in per else "-"])
        if k == 4 and c == 1 and s == 4096:
            targets.append(("cascade 1 ch, 4 sections, 4096: per sample-section over chain <= 0.6",
                            per[widest] / chain, per[widest] / chain <= 0.6))
            if theirs:
                targets.append(("  ... and vs sosfilt >= 2", theirs / per[widest], theirs / per[widest] >= 2))
        if theirs and c >= 8 and s >= 256:
            worst.setdefault("widest", []).append((theirs / per[widest], (k, c, s)))
            if "SSE2" in per:
                worst.setdefault("SSE2", []).append((theirs / per["SSE2"], (k, c, s)))
        if k == 4 and c == 1 and s == 1:
            targets.append(("cascade 4 sections, one sample: call over scope <= 1.5", by_path[widest] / scope,
                            by_path[widest] / scope <= 1.5))
    for label, bound in (("widest", 5), ("SSE2", 2)):
        if worst.get(label):
            ratio, shape = min(worst[label])
            targets.append((f"cascade 8-100 ch, >= 256 samples, {label} path vs sosfilt >= {bound} (worst: "
                            f"{shape[0]} sections, {shape[1]} ch, {shape[2]})", ratio, ratio >= bound))
    table("CHcFtrSosCascade::Call: ns per channel-sample-section",
          ["sections", "channels", "samples"] + PATHS + ["ratio chain", "x scope", "sosfilt", "vs sosfilt",
                                                         "SSE2 vs sosfilt"], rows)

    # Core.
    worstCore = []
    core = grid("CoreCall", ["order", "channels", "samples"])
    rows = []
    for (n, c, s), by_path in sorted(core.items()):
        values = c * s
        per = {p: by_path[p] / values for p in by_path}
        widest = next(p for p in reversed(PATHS) if p in per)
        theirs = lfilter(n, c, s) / values if lfilter else None
        rows.append([n, c, s] + [fmt(per.get(p)) for p in PATHS] +
                    [fmt(per[widest] / chain), fmt(by_path[widest] / scope) if s == 1 else "-", fmt(theirs),
                     fmt(theirs / per[widest]) if theirs else "-"])
        if c == 1 and s == 4096:
            targets.append((f"core order {n}, 1 ch, 4096: per sample over chain <= 1.3", per[widest] / chain,
                            per[widest] / chain <= 1.3))
        if theirs and c >= 8 and s >= 256:
            worstCore.append((theirs / per[widest], (n, c, s)))
    if worstCore:
        ratio, shape = min(worstCore)
        targets.append((f"core 8-100 ch, >= 256 samples vs lfilter >= 3 (worst: order {shape[0]}, {shape[1]} ch, "
                        f"{shape[2]})", ratio, ratio >= 3))
    table("CHcFtrIIRCore::Call: ns per channel-sample",
          ["order", "channels", "samples"] + PATHS + ["ratio chain", "x scope", "lfilter", "vs lfilter"], rows)

    # The cyclic path and the configuration.
    rows = []
    for name in ["CycleUpdatePT1", "CycleUpdateIIRSpec4", "CycleUpdateMedian31", "CycleUpdateMovAvg100"]:
        if name in runs:
            rows.append([name, fmt(runs[name]), fmt(runs[name] / scope)])
            if name == "CycleUpdatePT1":
                targets.append(("PT1 CycleUpdate over scope <= 1.2", runs[name] / scope, runs[name] / scope <= 1.2))
    table("CycleUpdate, one sample (widest path): ns", ["", "ns", "x scope"], rows)

    rows = []
    designs = {1: "Butterworth", 2: "Chebyshev I", 3: "Bessel"}
    for name, t in sorted(runs.items(), key=lambda item: sorted(args_of(item[0]).items())):
        if name.startswith("SpecConfigure/"):
            a = args_of(name)
            rows.append([designs.get(a["design"], a["design"]), a["order"], fmt(t / 1000.0)])
    table("CHcFtrIIRSpecAlgo::Configure, low pass, runtime allocator bound: us", ["design", "order", "us"], rows)

    table("Targets", ["target", "measured", ""],
          [[t, fmt(v), "met" if ok else "MISSED"] for t, v, ok in targets])


if __name__ == "__main__":
    main()
