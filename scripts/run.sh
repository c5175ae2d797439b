#!/usr/bin/env bash
# Sets up, builds and runs the emulator.
#
#   bash scripts/run.sh [EXECUTABLE] [KEY=VALUE ...]
#
# Without arguments it runs the bundled sample. EXECUTABLE is the PPU
# executable to run; each KEY=VALUE is a setting of tessim.ini. The paths of
# elf, fs_root and dll are host paths, relative to the caller's directory.
# Settings not given keep the sample's values. The run's directory is
# build/run: tessim.ini, the emulator's log tessaly.log, the guest's print_log
# and anything the emulator writes (recomp/) are there.
set -euo pipefail

die() { echo "run.sh: $*" >&2; exit 2; }

KEYS=(fs_root elf dll dbg_mode no_rsx ppu_recompiler wnd_width wnd_height resolution aspect printf)

# Wine's drive Z: is the host's root. (Asking winepath would start a wineserver
# without the display that the emulator's window then needs.) Values that are
# already Windows paths stay as they are.
winpath()
{
    case $1 in
        [A-Za-z]:* | *\\*) echo "$1" ;;
        *) local p="Z:$(realpath -m -- "$1")"; echo "${p//\//\\}" ;;
    esac
}

# The arguments are read before anything else, from the caller's directory.
declare -A settings=()
order=()
executables=0
for arg in "$@"; do
    if [[ $arg == *=* ]]; then
        key=${arg%%=*}
        key=${key,,}
        value=${arg#*=}
    else
        key=elf
        value=$arg
        executables=$((executables + 1))
        [ "$executables" -eq 1 ] || die "more than one executable named: $*"
    fi
    [[ " ${KEYS[*]} " == *" $key "* ]] || die "unknown setting '$key' (the settings are: ${KEYS[*]})"
    case $key in
        elf | fs_root | dll) [ -z "$value" ] || value=$(winpath "$value") ;;
    esac
    [ -n "${settings[$key]+set}" ] || order+=("$key")
    settings[$key]=$value
done

cd "$(dirname "$0")/.."
top=$PWD
[ -n "${settings[fs_root]+set}" ] || settings[fs_root]=$(winpath "$top/guest/sample_root")
[ -n "${settings[elf]+set}" ] || settings[elf]=$(winpath "$top/build/guest/hello.elf")

bash scripts/setup.sh
bash scripts/build.sh
source scripts/env.sh
source scripts/display.sh

run=build/run
mkdir -p "$run"
{
    echo "[tessim]"
    echo "fs_root = ${settings[fs_root]}"
    echo "elf = ${settings[elf]}"
    for key in "${order[@]}"; do
        case $key in
            fs_root | elf) ;;
            *) echo "$key = ${settings[$key]}" ;;
        esac
    done
} > "$run/tessim.ini"
echo "$run/tessim.ini:"
cat "$run/tessim.ini"
cd "$run"
rm -f print_log tessaly.log

# The emulator runs under a name of this run's own, so that closing it cannot
# touch another emulator on the same Wine server.
export exe=tessaly_run_$$.exe
ln -f ../tessaly.exe "$exe" 2>/dev/null || cp ../tessaly.exe "$exe"
launcher=
finish()
{
    if [ -n "$launcher" ] && kill -0 "$launcher" 2>/dev/null; then
        with_display wine taskkill /f /im "$exe" >/dev/null 2>&1 || true
    fi
    rm -f "$exe"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs the emulator, its output into tessaly.log, and returns its exit status.
# With "close", nobody can close the window (a private display): once the
# guest's run has ended, or after a minute, the window is closed the way a user
# closes it, with WM_CLOSE.
run_emulator()
{
    # Through cmd: a process that a fatal error ends from another thread than
    # its first leaves Wine's own loader killed (status 137), while cmd reports
    # the status the emulator gave.
    wine cmd /c "$exe" > tessaly.log 2>&1 &
    local emulator=$! status=0 i
    if [ "$1" = close ]; then
        for ((i = 0; i < 300; i++)); do
            kill -0 "$emulator" 2>/dev/null || break
            # The line the emulator writes, whole: guest text in the log (a file
            # name, say) cannot end the run.
            grep -qxE $'Program exited normally\r?' tessaly.log && break
            sleep 0.2
        done
        if kill -0 "$emulator" 2>/dev/null; then
            [ "$i" -lt 300 ] || echo "run.sh: the guest was still running after a minute: closing the window" >&2
            wine taskkill /im "$exe" >/dev/null 2>&1 || true
            for ((i = 0; i < 150; i++)); do
                kill -0 "$emulator" 2>/dev/null || break
                sleep 0.2
            done
            if kill -0 "$emulator" 2>/dev/null; then
                echo "run.sh: the emulator did not end when its window was closed: ending it" >&2
                wine taskkill /f /im "$exe" >/dev/null 2>&1 || true
            fi
        fi
    fi
    wait "$emulator" || status=$?
    return "$status"
}

# Not on a desktop that cannot draw (see display.sh).
wine_desktop_wait || exit 1
: > tessaly.log
if [ -n "${DISPLAY:-}" ]; then
    # The emulator runs until its window is closed.
    run_emulator keep &
else
    # xvfb-run is a POSIX shell script, which drops exported functions.
    with_display bash -c "$(declare -f run_emulator); run_emulator close" &
fi
launcher=$!
# The log as it grows, until the emulator has ended.
tail -n +1 -s 0.2 -f --pid="$launcher" tessaly.log
status=0
wait "$launcher" || status=$?
launcher=

echo "--- print_log (the guest's TTY output):"
if [ -f print_log ]; then
    cat print_log
elif [ "${settings[printf]:-0}" != 0 ]; then
    echo "(none: with printf = ${settings[printf]} the guest's TTY output is in the log above)"
else
    echo "(none)"
fi
if [ "$status" -ne 0 ]; then
    echo "--- the last lines of the emulator's log ($run/tessaly.log):"
    tail -n 15 tessaly.log
fi
echo "tessaly.exe ended with status $status"
exit "$status"
