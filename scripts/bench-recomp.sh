#!/usr/bin/env bash
# The recompiler benchmark: each kernel interpreted and tracked, its block and
# function sources built into libraries, then run on them; and the same C as a
# Linux program under qemu-ppc64's JIT. Every kernel times its own work with the
# guest's clock, so the emulator's modes and qemu-ppc64 are timed alike, their
# start-up left out; each is the best of BENCH_RUNS runs (default 3). Prints the
# times and the ratios of block and function mode to the interpreter and to
# qemu-ppc64, and whether the outputs agree. Builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-3}
bash scripts/build.sh
# The kernels' directories lie two levels below build/, as the programs expect.
mkdir -p build/bench
cd build/bench
kernels="bench_int bench_mem bench_fp bench_reg"
../../scripts/wine-run.sh ../recomp_bench.exe record "$runs"
for kernel in $kernels; do
    bash ../../scripts/build-recomp.sh "$kernel/recomp"
    bash ../../scripts/build-recomp.sh "${kernel}_functions/recomp"
done
../../scripts/wine-run.sh ../recomp_bench.exe replay "$runs"
for kernel in $kernels; do
    for run in $(seq "$runs"); do
        qemu-ppc64 ../guest/$kernel.linux > "$kernel/qemu_$run.txt"
    done
    python3 - "$kernel" "$runs" <<'EOF'
import re
import sys
kernel, runs = sys.argv[1], int(sys.argv[2])
TIME = re.compile(r"^kernel took ([0-9.]+) us\n", re.M)
def load(name):
    with open("%s/%s.txt" % (kernel, name)) as f:
        us, _, output = f.read().partition("\n")
    return float(us) / 1000, output
qemu = []
for run in range(1, runs + 1):
    with open("%s/qemu_%d.txt" % (kernel, run)) as f:
        text = f.read()
    qemu.append((float(TIME.search(text).group(1)) / 1000, TIME.sub("", text)))
qemu_ms, qemu_output = min(qemu)
interpreted, output = load("interpreted")
blocks, blocks_output = load("blocks")
functions, functions_output = load("functions")
same = "same output" if output == blocks_output == functions_output == qemu_output else "OUTPUT DIFFERS"
print("%s: interpreter %.1f ms, blocks %.1f ms, functions %.1f ms, qemu-ppc64 %.1f ms; "
      "blocks %.2f x the interpreter, %.2f x qemu-ppc64; functions %.2f x the interpreter, %.2f x qemu-ppc64; %s"
      % (kernel, interpreted, blocks, functions, qemu_ms, interpreted / blocks, qemu_ms / blocks,
         interpreted / functions, qemu_ms / functions, same))
EOF
done
