#!/usr/bin/env bash
# Sets up, builds and runs the emulator.
#
#   bash scripts/run.sh [EXECUTABLE] [KEY=VALUE ...]
#
# Without arguments it runs the bundled sample. EXECUTABLE is the PPU
# executable to run; each KEY=VALUE is a setting of tessim.ini. The paths of
# elf, fs_root and dll are host paths, relative to the caller's directory.
# Settings not given keep the sample's values. It builds the emulator, and the
# sample when it runs that. The run's directory is build/run: tessim.ini, the
# emulator's log tessaly.log, the guest's print_log and anything the emulator
# writes (recomp/) are there.
#
# Its status is the emulator's; 124 when the program had not ended within a
# minute without a display and the script closed the window, 130 when it was
# interrupted (Ctrl-C), 2 for a mistake in its arguments.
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

# A program or library file that is not there fails at once, named as typed.
check_file()
{
    local what=$1 path=$2 hint=
    case $path in
        '' | [A-Za-z]:* | *\\*) return ;;
    esac
    if [ ! -e "$path" ]; then
        [[ $path != *build/guest/* ]] ||
            hint=" (the kit's test programs are built by: bash scripts/build.sh guest)"
        die "the $what file '$path' does not exist$hint"
    fi
    [ -f "$path" ] || die "the $what file '$path' is not a file"
    [ -r "$path" ] || die "the $what file '$path' cannot be read"
}

# The arguments are read before anything else, from the caller's directory.
top=$(cd "$(dirname "$0")/.." && pwd)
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
        elf) check_file program "$value" ;;
        dll) check_file library "$value" ;;
    esac
    case $key in
        elf | fs_root | dll) [ -z "$value" ] || value=$(winpath "$value") ;;
    esac
    [ -n "${settings[$key]+set}" ] || order+=("$key")
    settings[$key]=$value
done

cd "$top"
[ -n "${settings[fs_root]+set}" ] || settings[fs_root]=$(winpath "$top/guest/sample_root")
targets=(tessaly)
if [ -z "${settings[elf]+set}" ]; then
    settings[elf]=$(winpath "$top/build/guest/hello.elf")
    targets+=(sample)
fi

# Ctrl-C ends the emulator if it runs, and says so.
launcher=
follower=
finish()
{
    local status=$? ended= i
    trap '' INT TERM
    if [ -n "$launcher" ]; then
        # Ctrl-C may have ended the launcher or the private display first.
        with_display wine taskkill /f /im "$exe" >/dev/null 2>&1 || true
        for ((i = 0; i < 150; i++)); do
            kill -0 "$launcher" 2>/dev/null || break
            sleep 0.2
        done
        ended=": the emulator has been ended"
    fi
    [ -z "$follower" ] || kill "$follower" 2>/dev/null || true
    [ -z "${exe:-}" ] || rm -f "$exe"
    [ "$status" != 130 ] || echo "run.sh: the run was interrupted$ended" >&2
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bash scripts/setup.sh
bash scripts/build.sh "${targets[@]}"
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

# Runs the emulator, its output into tessaly.log, and returns its exit status.
# With "close", nobody can close the window (a private display): once the
# guest's run has ended, or after a minute, the window is closed the way a user
# closes it, with WM_CLOSE; after the minute the status is 124.
run_emulator()
{
    # Through cmd: a process that a fatal error ends from another thread than
    # its first leaves Wine's own loader killed (status 137), while cmd reports
    # the status the emulator gave.
    wine cmd /c "$exe" > tessaly.log 2>&1 &
    local emulator=$! status=0 late=0 i
    if [ "$1" = close ]; then
        for ((i = 0; i < 300; i++)); do
            kill -0 "$emulator" 2>/dev/null || break
            # The line the emulator writes, whole: guest text in the log (a file
            # name, say) cannot end the run.
            grep -qxE $'Program exited normally\r?' tessaly.log && break
            sleep 0.2
        done
        if kill -0 "$emulator" 2>/dev/null; then
            if [ "$i" -eq 300 ]; then
                echo "run.sh: the program has not ended within a minute: closing the window" >&2
                late=1
            fi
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
    [ "$late" = 0 ] || status=124
    return "$status"
}

# What the log shows. A run on the script's own display ends by ending that
# display, and Wine's programs still on it (its desktop) then log that their
# X connection broke: those lines are not shown.
if [ -n "${DISPLAY:-}" ]; then
    shown() { cat; }
else
    shown() { grep --line-buffered -vxE $'X connection to :[0-9]+ broken \\(explicit kill or server shutdown\\)\\.\r?' || true; }
fi

# Not on a desktop that cannot draw (see display.sh).
wine_desktop_wait || exit 1
# Runs the emulator and shows its log; status is the emulator's exit status.
start_run()
{
    : > tessaly.log
    if [ -n "${DISPLAY:-}" ]; then
        # The emulator runs until its window is closed.
        run_emulator keep &
    else
        # xvfb-run is a POSIX shell script, which drops exported functions.
        with_display bash -c "$(declare -f run_emulator); run_emulator close" &
    fi
    launcher=$!
    # The log as it grows, until the emulator has ended; in the background, so
    # that Ctrl-C reaches the script at once.
    tail -n +1 -s 0.2 -f --pid="$launcher" tessaly.log | shown &
    follower=$!
    wait "$follower"
    follower=
    status=0
    wait "$launcher" || status=$?
    launcher=
}
start_run
# On a busy machine Wine's desktop may not have started in time for the
# emulator, which then has no graphics: that says nothing about the program.
if [ "$status" = 1 ] && grep -q "Direct3DCreate9(D3D_SDK_VERSION) failed" tessaly.log; then
    echo "run.sh: the emulator could not create Direct3D (Wine's desktop may have started too late on a busy machine): starting it once more" >&2
    start_run
fi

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
    shown < tessaly.log | tail -n 15
fi
if [ "$status" -eq 124 ]; then
    echo "run.sh: the program had not ended within a minute: the script closed its window (status 124)"
else
    echo "tessaly.exe ended with status $status"
fi
exit "$status"
