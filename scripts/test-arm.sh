#!/usr/bin/env bash
# Cross-builds for 32-bit ARM (armhf, the CE devices' processor) what runs there: the module
# framework, the engine, the filter classes, the CE host with its stand-in and the
# device-protocol framework's CE flavour, and runs their tests under qemu-user on a Cortex-A15.
#   HC_BUILD_DIR   build folder (default: build-arm)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh g++-arm-linux-gnueabihf qemu-user googletest
build="${HC_BUILD_DIR:-build-arm}"
jobs="$(nproc)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
