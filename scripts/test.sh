#!/usr/bin/env bash
# Builds everything from scratch and runs every test.
#   HC_BUILD_DIR   build folder (default: build)
#   HC_CMAKE_ARGS  extra configure arguments, e.g. -DHC_SANITIZE=ON
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
build="${HC_BUILD_DIR:-build}"
jobs="$(nproc)"
# shellcheck disable=SC2086
cmake -S . -B "$build" ${HC_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
# Files the tests write go to the build folder, not a /tmp that other runs share.
export TEST_TMPDIR="$(cd "$build" && pwd)/test-tmp/"
mkdir -p "$TEST_TMPDIR"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
