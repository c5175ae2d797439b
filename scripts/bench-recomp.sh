#!/usr/bin/env bash
# The recompiler benchmark: each kernel interpreted and tracked, its block
# sources built into a library, then run on it; prints both rates. Builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The kernels' directories lie two levels below build/, as the programs expect.
mkdir -p build/bench
cd build/bench
../../scripts/wine-run.sh ../recomp_bench.exe record
for kernel in bench_int bench_mem bench_fp; do
    bash ../../scripts/build-recomp.sh "$kernel/recomp"
done
../../scripts/wine-run.sh ../recomp_bench.exe replay
