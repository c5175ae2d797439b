#!/usr/bin/env bash
# The recompiler benchmark: each kernel interpreted and tracked, its block and
# function sources built into libraries, then run on them; prints the rates, and
# the time qemu-ppc64's JIT takes for the same C as a Linux program with the
# ratios of function mode to the interpreter and to qemu. Builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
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
../../scripts/wine-run.sh ../recomp_bench.exe replay
# qemu's rate is taken at the interpreter's count for the same kernel: the
# Linux build runs the same compiled C with another start-up around it.
for kernel in $kernels; do
    start=$(date +%s.%N)
    qemu-ppc64 ../guest/$kernel.linux > "$kernel/qemu.txt"
    end=$(date +%s.%N)
    python3 - "$kernel" "$start" "$end" <<'EOF'
import sys
kernel = sys.argv[1]
qemu_seconds = float(sys.argv[3]) - float(sys.argv[2])
def load(name):
    with open("%s/%s.txt" % (kernel, name)) as f:
        head, _, tty = f.read().partition("\n")
    count, seconds = head.split()
    return int(count), float(seconds), tty
count, interpreted, tty = load("interpreted")
_, functions, functions_tty = load("functions")
with open("%s/qemu.txt" % kernel) as f:
    qemu_tty = f.read()
same = "same output" if tty == functions_tty == qemu_tty else "OUTPUT DIFFERS"
print("%s: qemu-ppc64 %.3f s (%.1f M/s at the interpreter's count); functions %.3f s: "
      "%.2f x the interpreter, %.2f x qemu-ppc64; %s"
      % (kernel, qemu_seconds, count / qemu_seconds / 1e6, functions, interpreted / functions,
         qemu_seconds / functions, same))
EOF
done
