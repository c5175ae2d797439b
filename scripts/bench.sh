#!/usr/bin/env bash
# Prints the interpreter's speed: the kit's benchmark program in the emulator
# against its Linux build under qemu-ppc64 (both rates, their ratio, and whether
# the checksums agree), build/ppu_bench's rate, and the share of one core that
# the emulator uses while its guest waits. Measures the build in build/ (run
# bash scripts/build.sh first), or the emulator named by TESSALY_EXE and the
# ppu_bench named by PPU_BENCH_EXE.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
source scripts/display.sh
source scripts/needs.sh
build=$PWD/build
exe=${TESSALY_EXE:-$build/tessaly.exe}
bench_exe=${PPU_BENCH_EXE:-$build/ppu_bench.exe}
runs=${BENCH_RUNS:-3}

need "$exe" tessaly ${TESSALY_EXE:+TESSALY_EXE}
need "$bench_exe" ppu_bench ${PPU_BENCH_EXE:+PPU_BENCH_EXE}
for file in bench_mix.elf bench_mix.linux blocked.elf; do
    need "$build/guest/$file" guest
done
needs_met bench.sh

work=$build/bench_run
rm -rf "$work"
mkdir -p "$work/root"
# The emulator runs under a name of its own, so that closing it cannot touch
# another emulator on the same Wine server.
name=tessaly_bench_$$.exe
cp "$exe" "$work/$name"

winpath() { local p="Z:$1"; echo "${p//\//\\}"; }

show_log()
{
    echo "--- the last lines of the emulator's log (${work#"$PWD"/}/tessaly.log):" >&2
    tr -d '\r' < "$work/tessaly.log" | tail -n 15 >&2
}

# guest_ended WHEN: the emulator has ended on its own (an error, or a kill): ends
# the script with its status, WHEN and the last lines of its log.
guest_ended()
{
    local status=0
    wait "$launcher" || status=$?
    echo "bench.sh: the emulator ended (status $status) $1" >&2
    show_log
    exit 1
}

# run_guest ELF SECONDS_TO_WAIT_FOR_MARK MARK: starts the emulator on ELF in its
# window, waits until the guest's output shows MARK, leaves the process id in
# $emulator, and returns; stop_guest closes the window. An emulator that ends
# first (an error), or a mark that has not shown in time, ends the script with
# the last lines of the emulator's log.
run_guest()
{
    cat > "$work/tessim.ini" <<INI
[tessim]
fs_root = $(winpath "$work/root")
elf = $(winpath "$1")
INI
    rm -f "$work/print_log" "$work/tessaly.log"
    # Not on a desktop made for the display of the run before, which has gone
    # (see display.sh).
    wine_desktop_wait || exit 1
    (cd "$work" && with_display wine "./$name" > tessaly.log 2>&1) &
    launcher=$!
    local i shown=
    for ((i = 0; i < $2 * 10; i++)); do
        if grep -q "$3" "$work/print_log" "$work/tessaly.log" 2>/dev/null; then
            shown=1
            break
        fi
        if ! kill -0 "$launcher" 2>/dev/null; then
            ! grep -q "$3" "$work/print_log" "$work/tessaly.log" 2>/dev/null || shown=1
            break
        fi
        sleep 0.1
    done
    if [ -z "$shown" ]; then
        kill -0 "$launcher" 2>/dev/null || guest_ended "before ${1#"$PWD"/} showed \"$3\""
        echo "bench.sh: ${1#"$PWD"/} has not shown \"$3\" within $2 s: closing the emulator" >&2
        stop_guest
        show_log
        exit 1
    fi
    emulator=$(pgrep -f "^\./${name//./\\.}" | head -1 || true)
}

# Closes the window, and ends an emulator that does not end then.
stop_guest()
{
    local i
    with_display wine taskkill /im "$name" >/dev/null 2>&1 || true
    for ((i = 0; i < 150; i++)); do
        kill -0 "$launcher" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$launcher" 2>/dev/null; then
        echo "bench.sh: the emulator did not end when its window was closed: ending it" >&2
        with_display wine taskkill /f /im "$name" >/dev/null 2>&1 || true
    fi
    wait "$launcher" || true
}

# watch_guest SECONDS WHEN: sleeps, but ends the script at once when the
# emulator ends meanwhile.
watch_guest()
{
    local i
    for ((i = 0; i < $1 * 10; i++)); do
        kill -0 "$launcher" 2>/dev/null || guest_ended "$2"
        sleep 0.1
    done
}

# A process's or thread's CPU time in clock ticks; fails once it has gone.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }

echo "== benchmark program: emulator against qemu-ppc64 (best of $runs runs each)"
best_emu=0; best_qemu=0; rate=0; checks=ok
for _ in $(seq "$runs"); do
    run_guest "$build/guest/bench_mix.elf" 600 "Program exited normally"
    stop_guest
    # The guest's output comes with the console's CR LF line ends.
    tr -d '\r' < "$work/print_log" > "$work/emu_out"
    emu_us=$(sed -n 's/^rounds took \([0-9]*\) us$/\1/p' "$work/emu_out")
    emu_rate=$(sed -n 's/^instructions per second = \([0-9.]*\).*/\1/p' "$work/tessaly.log" | tr -d '\r')
    qemu-ppc64 "$build/guest/bench_mix.linux" > "$work/qemu_out"
    qemu_us=$(sed -n 's/^rounds took \([0-9]*\) us$/\1/p' "$work/qemu_out")
    if ! diff <(grep -v "^rounds took" "$work/emu_out") <(grep -v "^rounds took" "$work/qemu_out") > /dev/null; then
        checks="DIFFER"
    fi
    if [ "$best_emu" = 0 ] || [ "$emu_us" -lt "$best_emu" ]; then best_emu=$emu_us; rate=$emu_rate; fi
    if [ "$best_qemu" = 0 ] || [ "$qemu_us" -lt "$best_qemu" ]; then best_qemu=$qemu_us; fi
done
grep -v "^rounds took" "$work/emu_out"
echo "checksums: $checks"
python3 - "$best_emu" "$best_qemu" "$rate" <<'PY'
import sys
emu_us, qemu_us, rate = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
ratio = qemu_us / emu_us
print(f"emulator: rounds in {emu_us / 1000:.1f} ms, {rate / 1e6:.1f} million guest instructions per second")
print(f"qemu-ppc64: rounds in {qemu_us / 1000:.1f} ms, about {rate / ratio / 1e6:.1f} million per second")
print(f"ratio emulator / qemu-ppc64: {ratio:.3f}")
PY

echo "== ppu_bench"
# Through wine-run.sh, whose output ends with the program: Wine's helpers
# started with it keep a pipe open as long as any program of the prefix runs.
bash scripts/wine-run.sh "$bench_exe" 2>/dev/null | tail -1

echo "== CPU while the guest waits (blocked.elf, 10 s)"
blocked=$build/guest/blocked.elf
run_guest "$blocked" 60 "main: joining"
waiting="while ${blocked#"$PWD"/} waited: no CPU share was measured"
if [ -z "$emulator" ]; then
    # It has shown the mark, so it ran: it has ended since, and its launcher
    # (with the display's xvfb-run) is ending.
    watch_guest 30 "$waiting"
    echo "bench.sh: the emulator's process was not found: closing the emulator" >&2
    stop_guest
    show_log
    exit 1
fi
watch_guest 2 "$waiting"
# The window's frame loop runs on the process's main thread, whose id is the
# process id; the rest is Direct3D's threads and the waiting guest.
main_before=$(cpu_ticks "$emulator/task/$emulator") || guest_ended "$waiting"
before=$(cpu_ticks "$emulator") || guest_ended "$waiting"
watch_guest 10 "$waiting"
main_after=$(cpu_ticks "$emulator/task/$emulator") || guest_ended "$waiting"
after=$(cpu_ticks "$emulator") || guest_ended "$waiting"
hz=$(getconf CLK_TCK)
python3 -c "print(f'frame loop thread: {($main_after - $main_before) / $hz / 10 * 100:.1f} % of one core')"
python3 -c "print(f'whole emulator process: {($after - $before) / $hz / 10 * 100:.1f} % of one core')"
stop_guest
