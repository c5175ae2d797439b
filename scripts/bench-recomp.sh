#!/usr/bin/env bash
# The recompiler benchmark: each kernel tracked to write its block sources and
# its function sources written, both built into libraries; then the kernel
# interpreted, on each library, and the same C as a Linux program under
# qemu-ppc64's JIT. Every kernel times its own work with the guest's clock, so
# the emulator's modes and qemu-ppc64 are timed alike, their start-up left out.
# They run in BENCH_RUNS rounds (default 3), each round one run of each in turn
# (interpreter, block mode, function mode, qemu-ppc64), so that a change in the
# machine's load meets them alike; each keeps its best. Prints the times and the
# ratios of block and function mode to the interpreter and to qemu-ppc64, and
# whether the outputs agree. Builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-3}
bash scripts/build.sh
# The kernels' directories lie two levels below build/, as the programs expect.
mkdir -p build/bench
cd build/bench
kernels="bench_int bench_mem bench_fp bench_reg"
../../scripts/wine-run.sh ../recomp_bench.exe record
for kernel in $kernels; do
    bash ../../scripts/build-recomp.sh "$kernel/recomp"
    bash ../../scripts/build-recomp.sh "${kernel}_functions/recomp"
done
for round in $(seq "$runs"); do
    for kernel in $kernels; do
        ../../scripts/wine-run.sh ../recomp_bench.exe time "$kernel" "$round"
        qemu-ppc64 ../guest/$kernel.linux > "$kernel/qemu_$round.txt"
    done
done
for kernel in $kernels; do
    python3 - "$kernel" "$runs" <<'EOF'
import re
import sys
kernel, runs = sys.argv[1], int(sys.argv[2])
TIME = re.compile(r"^kernel took ([0-9.]+) us\n", re.M)
def load(mode, run):
    """A run's time in ms and its output less the time line."""
    with open("%s/%s_%d.txt" % (kernel, mode, run)) as f:
        text = f.read()
    if mode == "qemu":
        return float(TIME.search(text).group(1)) / 1000, TIME.sub("", text)
    us, _, output = text.partition("\n")
    return float(us) / 1000, output
best = {}
outputs = set()
for mode in ("interpreted", "blocks", "functions", "qemu"):
    runs_of_mode = [load(mode, run) for run in range(1, runs + 1)]
    best[mode] = min(ms for ms, _ in runs_of_mode)
    outputs.update(output for _, output in runs_of_mode)
interpreted, blocks, functions, qemu_ms = best["interpreted"], best["blocks"], best["functions"], best["qemu"]
same = "same output" if len(outputs) == 1 else "OUTPUT DIFFERS"
print("%s: interpreter %.1f ms, blocks %.1f ms, functions %.1f ms, qemu-ppc64 %.1f ms; "
      "blocks %.2f x the interpreter, %.2f x qemu-ppc64; functions %.2f x the interpreter, %.2f x qemu-ppc64; %s"
      % (kernel, interpreted, blocks, functions, qemu_ms, interpreted / blocks, qemu_ms / blocks,
         interpreted / functions, qemu_ms / functions, same))
EOF
done
