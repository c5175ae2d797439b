#!/usr/bin/env bash
# Prints what the emulator's file-system calls cost, in two phases. First when
# two emulators share a Wine prefix: the kit's fs_calls program (four guest
# threads opening, reading and closing small files, timed with the guest's
# clock) run alone, and run by two emulators at once on the same prefix, each
# in a directory and a fresh file-system root of its own. BENCH_RUNS rounds
# (default 3), alone and pair in turn in each, so that a change in the
# machine's load meets both alike; prints the best and the median of each and
# their ratio pair / alone. Then the kit's fs_costs program alone, BENCH_RUNS
# rounds: what each file call costs, in microseconds per call; prints each
# call's median and best.
#
# Measures the build in build/ (run bash scripts/build.sh first), or the
# emulator named by TESSALY_EXE. With BASE_EXE, a second emulator to compare
# with: each round runs both, base alone, new alone, base pair and new pair in
# the first phase and base and new in the second, base first in odd rounds and
# new first in even ones; the summary adds the ratios new / base. The measured
# emulator's wrong results end the script with status 1; BASE_EXE's fs_costs
# may read wrongly (an older build did at offsets), and the summary shows how
# often.
set -euo pipefail
# The emulators that variables name are the caller's, relative to its directory.
caller=$PWD
absolute() { case $1 in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }
cd "$(dirname "$0")/.."
source scripts/env.sh
source scripts/display.sh
source scripts/needs.sh
build=$PWD/build
exe=$(absolute "${TESSALY_EXE:-$build/tessaly.exe}")
base_exe=
[ -z "${BASE_EXE:-}" ] || base_exe=$(absolute "$BASE_EXE")
programs=(fs_calls fs_costs)
runs=${BENCH_RUNS:-3}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "bench-fs.sh: BENCH_RUNS is '$runs', not a number of rounds above 0" >&2
    exit 2
fi

need "$exe" tessaly ${TESSALY_EXE:+TESSALY_EXE}
[ -z "$base_exe" ] || need "$base_exe" "" BASE_EXE
for program in "${programs[@]}"; do
    need "$build/guest/$program.elf" guest
done
needs_met bench-fs.sh

work=$build/bench_fs
rm -rf "$work"
mkdir -p "$work"

winpath() { local p="Z:$1"; echo "${p//\//\\}"; }

# A slot is one emulator's place: its directory, with its own copy of the
# emulator under a name of its own (so that closing it cannot touch another
# emulator on the same Wine server) and of the programs (the loader keeps its
# executable to itself while it runs). new_a and new_b run the emulator
# measured, base_a and base_b BASE_EXE's.
kinds=(new)
[ -z "$base_exe" ] || kinds=(base new)
declare -A launcher=() name=()
for kind in "${kinds[@]}"; do
    for slot in "${kind}_a" "${kind}_b"; do
        mkdir -p "$work/$slot"
        name[$slot]=tessaly_bench_fs_$$_$slot.exe
        emulator=$exe
        [ "$kind" = new ] || emulator=$base_exe
        cp "$emulator" "$work/$slot/${name[$slot]}"
        for program in "${programs[@]}"; do
            cp "$build/guest/$program.elf" "$work/$slot/$program.elf"
        done
    done
done

# Closes the windows of the slots named, and ends an emulator that does not
# end then; returns once each has gone.
stop_slots()
{
    local slot i left
    for slot in "$@"; do
        [ -z "${launcher[$slot]:-}" ] || with_display wine taskkill /im "${name[$slot]}" >/dev/null 2>&1 || true
    done
    for slot in "$@"; do
        [ -n "${launcher[$slot]:-}" ] || continue
        for ((i = 0; i < 150; i++)); do
            kill -0 "${launcher[$slot]}" 2>/dev/null || break
            sleep 0.2
        done
        if kill -0 "${launcher[$slot]}" 2>/dev/null; then
            echo "bench-fs.sh: the emulator of $slot did not end when its window was closed: ending it" >&2
            with_display wine taskkill /f /im "${name[$slot]}" >/dev/null 2>&1 || true
            for ((i = 0; i < 150; i++)); do
                kill -0 "${launcher[$slot]}" 2>/dev/null || break
                sleep 0.2
            done
        fi
        if kill -0 "${launcher[$slot]}" 2>/dev/null; then
            # Wine did not end it either: its process, which this script started.
            left=$(pgrep -f "^\./${name[$slot]//./\\.}" || true)
            echo "bench-fs.sh: the emulator of $slot is still there: killing its process $left" >&2
            [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
        fi
        wait "${launcher[$slot]}" 2>/dev/null || true
        launcher[$slot]=
    done
}

# Without a display, both emulators of a pair draw on one that the script holds
# for its whole run: Wine's desktop keeps the display of the program that
# started the session, and one that went with the first of the pair would
# leave the second without (see display.sh).
holder=
finish()
{
    local status=$? slot running=()
    trap '' INT TERM
    for slot in "${!launcher[@]}"; do
        [ -z "${launcher[$slot]}" ] || running+=("$slot")
    done
    [ ${#running[@]} = 0 ] || stop_slots "${running[@]}"
    if [ -n "$holder" ]; then
        touch "$work/display.end"
        wait "$holder" 2>/dev/null || true
    fi
    [ "$status" != 130 ] || echo "bench-fs.sh: interrupted: every emulator it started has been ended" >&2
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -z "${DISPLAY:-}" ]; then
    # It holds the display until the script has closed its emulators, or has
    # gone. In a session of its own: an X server ends on Ctrl-C, which the
    # emulators' windows must outlive to be closed.
    hold='echo "$DISPLAY $XAUTHORITY" > "$1.part" && mv "$1.part" "$1"
        while [ ! -e "$1.end" ] && kill -0 "$2" 2>/dev/null; do sleep 0.2; done'
    setsid -w bash -c "$(declare -f private_display)"'; private_display bash -c "$0" _ "$1" "$2"' \
        "$hold" "$work/display" $$ &
    holder=$!
    for ((i = 0; i < 300; i++)); do
        [ ! -s "$work/display" ] || break
        if ! kill -0 "$holder" 2>/dev/null; then
            echo "bench-fs.sh: the private display did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
    read -r DISPLAY XAUTHORITY < "$work/display" || true
    if [ -z "$DISPLAY" ]; then
        echo "bench-fs.sh: the private display did not start within 30 s" >&2
        exit 1
    fi
    export DISPLAY XAUTHORITY
fi

# start_slot SLOT PROGRAM: starts the emulator of a slot on the program and a
# fresh file-system root.
start_slot()
{
    local dir=$work/$1
    rm -rf "$dir/root" "$dir/print_log" "$dir/tessaly.log"
    mkdir "$dir/root"
    cat > "$dir/tessim.ini" <<INI
[tessim]
fs_root = $(winpath "$dir/root")
elf = $(winpath "$dir/$2.elf")
INI
    (cd "$dir" && with_display wine "./${name[$1]}" > tessaly.log 2>&1) &
    launcher[$1]=$!
}

# wait_programs TRY SLOT...: waits until the program of each slot has ended.
# When an emulator of the first try could not create Direct3D, which on a busy
# machine may say only that Wine's desktop started too late, it closes the
# others and sets retry; anything else that ends an emulator ends the script.
wait_programs()
{
    local try=$1 slot status waiting still deadline=$((SECONDS + 1800))
    shift
    waiting=("$@")
    while [ ${#waiting[@]} -gt 0 ] && [ "$SECONDS" -lt "$deadline" ]; do
        sleep 0.2
        still=()
        for slot in "${waiting[@]}"; do
            # The emulator's line, whole: guest text cannot stand for it.
            if grep -qxE $'Program exited normally\r?' "$work/$slot/tessaly.log" 2>/dev/null; then
                continue
            fi
            if ! kill -0 "${launcher[$slot]}" 2>/dev/null; then
                status=0
                wait "${launcher[$slot]}" || status=$?
                launcher[$slot]=
                if [ "$try" = 1 ] && grep -q "Direct3DCreate9(D3D_SDK_VERSION) failed" "$work/$slot/tessaly.log"; then
                    echo "bench-fs.sh: the emulator of $slot could not create Direct3D (Wine's desktop may" \
                         "have started too late on a busy machine): starting the run once more" >&2
                    stop_slots "$@"
                    retry=1
                    return
                fi
                echo "bench-fs.sh: the emulator of $slot ended (status $status) before its program had ended" >&2
                fail_slot "$slot"
            fi
            still+=("$slot")
        done
        waiting=("${still[@]}")
    done
    if [ ${#waiting[@]} -gt 0 ]; then
        echo "bench-fs.sh: the program of ${waiting[0]} has not ended within 1800 s: closing the emulators" >&2
        stop_slots "$@"
        fail_slot "${waiting[0]}"
    fi
}

# Shows the end of a slot's log and ends the script.
fail_slot()
{
    echo "--- the last lines of the emulator's log (${work#"$PWD"/}/$1/tessaly.log):" >&2
    tr -d '\r' < "$work/$1/tessaly.log" | tail -n 15 >&2
    exit 1
}

# run PROGRAM SLOT...: starts the slots' emulators at once on the program,
# waits until each has ended it, closes them, keeps what each printed in
# $work/SLOT/PROGRAM.out and reads it with read_PROGRAM.
run()
{
    local program=$1 slot try
    shift
    for try in 1 2; do
        # Not on a desktop made for a display that has gone (see display.sh).
        wine_desktop_wait || exit 1
        for slot in "$@"; do
            start_slot "$slot" "$program"
        done
        retry=
        wait_programs "$try" "$@"
        [ -n "$retry" ] || break
    done
    stop_slots "$@"
    for slot in "$@"; do
        # The guest's output comes with the console's CR LF line ends.
        tr -d '\r' < "$work/$slot/print_log" > "$work/$slot/$program.out" 2>/dev/null || true
    done
    "read_$program" "$@"
}

# read_fs_calls SLOT...: appends each slot's guest time to $work/times as
# "KIND MODE SECONDS", MODE alone or pair.
read_fs_calls()
{
    local slot mode=alone shown=() seconds
    [ $# = 1 ] || mode=pair
    for slot in "$@"; do
        seconds=$(sed -n 's/^fs_calls: .* open\/read\/close in \([0-9.]*\) s$/\1/p' "$work/$slot/fs_calls.out")
        if [ -z "$seconds" ] || grep -q "ERROR" "$work/$slot/fs_calls.out" ||
            ! grep -q "^fs_calls: [0-9]* calls, 0 rounds wrong, " "$work/$slot/fs_calls.out"; then
            echo "bench-fs.sh: the program of $slot did not end with its time and every read right; it printed:" >&2
            cat "$work/$slot/fs_calls.out" >&2
            exit 1
        fi
        shown+=("$seconds s")
        echo "${slot%_?} $mode $seconds" >> "$work/times"
    done
    printf '  %-10s %s\n' "${1%_?} $mode:" "${shown[*]}"
}

# fs_costs' calls, in the order it prints them.
costs_labels=(
    "open for reading, read, close"
    "open for writing with create and cut, write, close"
    "open for reading and writing, write, close"
    "read-only open that cuts, close"
    "read at an offset, one thread"
    "read at an offset, three threads"
    "seek and read"
    "ftruncate"
    "truncate"
    "stat"
    "exclusive create, close, unlink"
)

# read_fs_costs SLOT: appends each call's cost to $work/costs as
# "KIND<tab>LABEL<tab>US<tab>WRONG". The measured emulator's program must print
# every call, each with none wrong, and no ERROR; BASE_EXE's is kept as it is.
read_fs_costs()
{
    local slot=$1 kind=${1%_?} out=$work/$1/fs_costs.out label line us wrong fault shown=() faults=()
    for label in "${costs_labels[@]}"; do
        line=$(grep -F "fs_costs: $label: " "$out" |
            sed -n 's/^.* calls in [0-9.]* s, \([0-9.]*\) us per call, \([0-9]*\) wrong$/\1 \2/p') || true
        if [ -z "$line" ]; then
            faults+=("no line for '$label'")
            shown+=(-)
            continue
        fi
        read -r us wrong <<< "$line"
        printf '%s\t%s\t%s\t%s\n' "$kind" "$label" "$us" "$wrong" >> "$work/costs"
        [ "$wrong" = 0 ] || faults+=("$wrong wrong of '$label'")
        shown+=("$us")
    done
    ! grep -q "ERROR" "$out" || faults+=("an ERROR")
    if [ "$kind" = new ] && [ ${#faults[@]} -gt 0 ]; then
        echo "bench-fs.sh: the program of $slot did not measure every call with each result right; it printed:" >&2
        cat "$out" >&2
        exit 1
    fi
    printf '  %-10s %s us per call\n' "$kind:" "${shown[*]}"
    for fault in "${faults[@]}"; do
        printf '  %-10s %s\n' "" "$fault"
    done
}

# The kinds in the order of a round: base first in odd rounds, new first in
# even ones, as the second emulator of a round was seen slower whichever it was.
round_order()
{
    if [ -z "$base_exe" ]; then
        echo new
    elif [ $(($1 % 2)) = 1 ]; then
        echo base new
    else
        echo new base
    fi
}

echo "== fs_calls alone and two emulators at once on the Wine prefix $WINEPREFIX, rounds: $runs"
for round in $(seq "$runs"); do
    echo "round $round:"
    for kind in $(round_order "$round"); do
        run fs_calls "${kind}_a"
    done
    for kind in $(round_order "$round"); do
        run fs_calls "${kind}_a" "${kind}_b"
    done
done

echo "== fs_costs alone, rounds: $runs; microseconds per call, in the order of the summary's table"
for round in $(seq "$runs"); do
    echo "round $round:"
    for kind in $(round_order "$round"); do
        run fs_costs "${kind}_a"
    done
done

echo "== what the guest printed in the last runs"
cat "$work/new_a/fs_calls.out" "$work/new_a/fs_costs.out"
echo "== summary"
python3 - "$work/times" ${base_exe:+base} <<'PY'
import statistics
import sys
times = {}
with open(sys.argv[1]) as f:
    for line in f:
        kind, mode, seconds = line.split()
        times.setdefault((kind, mode), []).append(float(seconds))
kinds = ["base", "new"] if len(sys.argv) > 2 else ["new"]
names = {"base": "base (BASE_EXE)", "new": "new"}
summary = {}
for kind in kinds:
    for mode in ("alone", "pair"):
        values = times[(kind, mode)]
        summary[(kind, mode)] = min(values), statistics.median(values)
        each = " (each emulator of each pair)" if mode == "pair" else ""
        print(f"{names[kind]} {mode}: best {min(values):.3f} s, median {statistics.median(values):.3f} s"
              f" of {len(values)}{each}")
    (alone_best, alone_median), (pair_best, pair_median) = summary[(kind, "alone")], summary[(kind, "pair")]
    print(f"{names[kind]} pair / alone: best {pair_best / alone_best:.2f}, median {pair_median / alone_median:.2f}")
if len(kinds) == 2:
    for mode in ("alone", "pair"):
        (base_best, base_median), (new_best, new_median) = summary[("base", mode)], summary[("new", mode)]
        print(f"new / base time, {mode}: best {new_best / base_best:.2f}, median {new_median / base_median:.2f}"
              " (below 1: new is faster)")
PY
python3 - "$work/costs" "${kinds[*]}" "${costs_labels[@]}" <<'PY'
import statistics
import sys
costs, wrong = {}, {}
with open(sys.argv[1]) as f:
    for line in f:
        kind, label, us, count = line.rstrip("\n").split("\t")
        costs.setdefault((kind, label), []).append(float(us))
        wrong.setdefault((kind, label), []).append(int(count))
kinds = sys.argv[2].split()
labels = sys.argv[3:]
names = {"base": "base (BASE_EXE)", "new": "new"}
median = {key: statistics.median(values) for key, values in costs.items()}


def cell(kind, label):
    values = costs.get((kind, label))
    return f"{median[(kind, label)]:.2f} ({min(values):.2f})" if values else "-"


width = max(map(len, labels)) + 2
print("microseconds per call: the median (the best) of each"
      + (", and new / base of the medians (below 1: new is faster)" if len(kinds) == 2 else ""))
print(f"{'':<{width}}" + "".join(f"{names[kind]:>20}" for kind in kinds) + ("  new / base" if len(kinds) == 2 else ""))
for label in labels:
    line = f"{label:<{width}}" + "".join(f"{cell(kind, label):>20}" for kind in kinds)
    if len(kinds) == 2:
        ratio = f"{median[('new', label)] / median[('base', label)]:.2f}" if ("base", label) in median else "-"
        line += f"{ratio:>12}"
        if any(wrong.get(("base", label), [])):
            line += "  base wrong in each round: " + " ".join(map(str, wrong[("base", label)]))
    print(line)
for reads in ("read at an offset, one thread", "read at an offset, three threads"):
    ratios = []
    for kind in reversed(kinds):
        if (kind, reads) in median and (kind, "seek and read") in median:
            ratios.append(f"{kind} {median[(kind, reads)] / median[(kind, 'seek and read')]:.2f}")
        else:
            ratios.append(f"{kind} -")
    print(f"{reads} / seek and read, of the medians: {', '.join(ratios)}")
PY
