#!/usr/bin/env bash
# Builds every libFuzzer target with clang (cmake/HcFuzz.cmake) and runs each for a fixed number
# of runs with a fixed seed, on a scratch copy of its seed corpus, so that the tree stays as it is.
# A crash, a sanitizer report or a failed check stops it; the input that did it is kept in the
# build folder.
#   HC_BUILD_DIR   build folder (default: build-fuzz)
#   HC_FUZZ_RUNS   runs per target (default: 20000)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh clang libclang-rt-dev
build="${HC_BUILD_DIR:-build-fuzz}"
runs="${HC_FUZZ_RUNS:-20000}"
cmake -S . -B "$build" -DHC_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target hc_fuzz_targets

# Every sanitizer report stops the run, except those the suppression list names.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/cmake/HcFuzzUbsan.supp"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
while read -r binary corpus dictionary; do
  [ -n "$binary" ] || continue
  name="$(basename "$binary")"
  mkdir -p "$scratch/$name"
  if ! "$binary" -runs="$runs" -seed=1 -artifact_prefix="$build/$name-" ${dictionary:+-dict="$dictionary"} \
      "$scratch/$name" "$corpus" >"$scratch/$name.log" 2>&1; then
    cat "$scratch/$name.log"
    echo "fuzz: $name failed" >&2
    exit 1
  fi
  echo "fuzz: $name, $runs runs: $(grep -o 'cov: [0-9]*' "$scratch/$name.log" | tail -1)"
done < "$build/fuzz-targets.txt"
