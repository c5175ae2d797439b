#!/usr/bin/env bash
# Sets up, builds and runs the emulator on the bundled sample program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
source scripts/env.sh
source scripts/display.sh
run=build/sample_run
mkdir -p "$run"
# Wine's drive Z: is the host's root. (Asking winepath would start a wineserver
# without the display that the emulator's window then needs.)
winpath() { local p="Z:$1"; echo "${p//\//\\}"; }
root=$(winpath "$PWD/guest/sample_root")
elf=$(winpath "$PWD/build/guest/hello.elf")
cat > "$run/tessim.ini" <<INI
[tessim]
fs_root = $root
elf = $elf
INI
echo "tessim.ini:"; cat "$run/tessim.ini"
cd "$run"
rm -f print_log
if [ -n "${DISPLAY:-}" ]; then
    # The emulator runs until its window is closed.
    wine ../tessaly.exe
else
    # Nobody can close a window on a private display: once the guest's run has
    # ended (or after a minute), close it the way a user would, with WM_CLOSE.
    with_display wine ../tessaly.exe > tessaly.log 2>&1 &
    pid=$!
    for _ in $(seq 120); do
        grep -q "Program exited normally" tessaly.log 2>/dev/null && break
        sleep 0.5
    done
    wine taskkill /im tessaly.exe >/dev/null 2>&1 || true
    status=0
    wait "$pid" || status=$?
    cat tessaly.log
    echo "tessaly.exe ended with status $status"
fi
echo "--- print_log (the guest's TTY output):"
cat print_log 2>/dev/null || true
