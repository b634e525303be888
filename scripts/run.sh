#!/usr/bin/env bash
# The main job: builds what is missing (the runtime-OS image and hcrun, the simulated
# runtime's command line) and runs a PT1 lag (time constant 20 ms at 1 kHz) over the noisy
# step shipped in Platform/Runtime/Samples, writing out/noisy_step_pt1.csv.
#   HC_BUILD_DIR       build folder (default: build)
#   HC_RUN_OUTPUT      output file (default: out/noisy_step_pt1.csv)
#   HC_RUN_SKIP_BUILD  1: use the build as it is (the CTest test of this job does)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${HC_BUILD_DIR:-build}"
output="${HC_RUN_OUTPUT:-out/noisy_step_pt1.csv}"
if [ "${HC_RUN_SKIP_BUILD:-0}" != 1 ]; then
  bash scripts/setup-deps.sh
  # shellcheck disable=SC2086
  cmake -S . -B "$build" ${HC_CMAKE_ARGS:-} >/dev/null
  cmake --build "$build" -j "$(nproc)" --target hcrun hc_filter_hmx
fi
mkdir -p "$(dirname "$output")"

"$build/bin/hcrun" run --class PT1 --set TimeConstant=0.02 --set SampleRate=1000 --samples 10 \
  --input Platform/Runtime/Samples/noisy_step.csv --output "$output"
echo "hcrun: wrote $output"
