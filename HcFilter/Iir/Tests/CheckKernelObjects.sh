#!/usr/bin/env bash
# The engine library as built: no fused multiply-add anywhere (contraction would change the bits
# the paths must share), and each path's source defines no code the linker could merge with
# another source's, only its table: a copy of an inline function built for wider instructions
# must never be the one kept for code that runs on any processor.
#   CheckKernelObjects.sh LIBRARY
set -euo pipefail
library="$1"

fused=$(objdump -d --no-show-raw-insn "$library" | grep -cE $'\tv?fn?m(add|sub)[0-9]*(p|s)[sd]' || true)
if [ "$fused" != 0 ]; then
  echo "$library: $fused fused multiply-add instructions"
  exit 1
fi

status=0
for path in Scalar Sse2 Avx2 Avx512; do
  member="HcFtrIirKernels$path.cpp.o"
  # Code with external or weak binding (types T, W, i), and the table.
  symbols=$(nm --defined-only --extern-only "$library" 2>/dev/null |
    awk -v m="$member:" '$0 == m {inside = 1; next} /^$/ {inside = 0} inside {print $2, $3}')
  code=$(echo "$symbols" | awk '$1 == "T" || $1 == "W" || $1 == "i" {print $2}')
  if [ -n "$code" ] || ! echo "$symbols" | grep -qx "[DR] HcFtrIir${path}Kernels"; then
    echo "$member defines code: ${code:-none}; symbols:"
    echo "$symbols"
    status=1
  fi
done
exit $status
