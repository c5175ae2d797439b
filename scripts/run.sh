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
with_display wine ../tessaly.exe
