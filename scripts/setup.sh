#!/usr/bin/env bash
# Prepares a Debian machine to build, test and run Tessaly: Debian packages,
# then a Wine prefix of the project's own with the fonts the GUI asks for.
# Idempotent and quick once everything is in place. Run as root.
set -euo pipefail

PACKAGES=(
  cmake make
  g++-mingw-w64-x86-64-posix mingw-w64
  wine wine64
  xvfb xauth libgl1-mesa-dri libglx-mesa0
  xdotool x11-apps
  fonts-liberation
  libagg-dev libsimpleini-dev googletest
  gcc-powerpc64-linux-gnu g++-powerpc64-linux-gnu binutils-powerpc64-linux-gnu
  libc6-dev-ppc64-cross qemu-user python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

source "$(dirname "$0")/env.sh"
# Wine runs on a display even here: see display.sh.
source "$(dirname "$0")/display.sh"

if [ ! -f "$WINEPREFIX/.tessaly-ready" ]; then
  echo "setup: creating the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  with_display wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
  # The GUI asks GDI for Arial and Courier New; Liberation has their metrics.
  reg=$(mktemp --suffix=.reg)
  cat > "$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Arial"="Liberation Sans"
"Courier New"="Liberation Mono"
REG
  with_display wine regedit "$reg" >/dev/null 2>&1
  wineserver -w || true
  rm -f "$reg"
  touch "$WINEPREFIX/.tessaly-ready"
fi
if [ ! -f "$WINEPREFIX/.tessaly-crash-report" ]; then
  # A crashing program prints its backtrace and ends, instead of waiting on a
  # crash dialog nobody sees on a headless display.
  reg=$(mktemp --suffix=.reg)
  cat > "$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
  with_display wine regedit "$reg" >/dev/null 2>&1
  wineserver -w || true
  rm -f "$reg"
  touch "$WINEPREFIX/.tessaly-crash-report"
fi
echo "setup: ready"
