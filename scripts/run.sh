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
root=$(winepath -w "$PWD/guest/sample_root" 2>/dev/null)
elf=$(winepath -w "$PWD/build/guest/hello.elf" 2>/dev/null)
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
    # Nobody can close a window on a private display: stop the emulator once the
    # guest's run has ended (or after a minute).
    with_display wine ../tessaly.exe > tessaly.log 2>&1 &
    pid=$!
    for _ in $(seq 120); do
        grep -q "Program exited normally" tessaly.log 2>/dev/null && break
        sleep 0.5
    done
    cat tessaly.log
    wineserver -k 2>/dev/null || true
    { wait "$pid" || true; } 2>/dev/null
fi
echo "--- print_log (the guest's TTY output):"
cat print_log 2>/dev/null || true
