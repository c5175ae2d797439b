#!/usr/bin/env bash
# The recompiler benchmark: each kernel interpreted and tracked, its block and
# function sources built into libraries, then run on them; prints the rates, and
# the time qemu-ppc64's JIT takes for the same C as a Linux program. Builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The kernels' directories lie two levels below build/, as the programs expect.
mkdir -p build/bench
cd build/bench
../../scripts/wine-run.sh ../recomp_bench.exe record
for kernel in bench_int bench_mem bench_fp; do
    bash ../../scripts/build-recomp.sh "$kernel/recomp"
    bash ../../scripts/build-recomp.sh "${kernel}_functions/recomp"
done
../../scripts/wine-run.sh ../recomp_bench.exe replay
for kernel in bench_int bench_mem bench_fp; do
    start=$(date +%s.%N)
    qemu-ppc64 ../guest/$kernel.linux > /dev/null
    end=$(date +%s.%N)
    echo "$kernel: qemu-ppc64 runs the Linux build in $(python3 -c "print('%.3f' % ($end - $start))") s"
done
