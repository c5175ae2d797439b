#!/usr/bin/env bash
# Builds the recompiler's output with the mingw-w64 gcc: reads DIR/build.bat
# (default: recomp), accepts only the compile and link lines the emulator
# writes, and runs gcc with exactly those arguments, plus the project's header
# on the include path, without a shell in between. Old outputs are deleted
# first; the first failure stops the build. Prints each step as it starts and
# what it wrote.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-recomp}"
cc=x86_64-w64-mingw32-gcc-posix
extra=(-I"$root/include" -I"$root/src")

[ -f "$dir/build.bat" ] || { echo "build-recomp: no $dir/build.bat" >&2; exit 1; }
cd "$dir"

mapfile -t lines < <(tr -d '\r' < build.bat)
commands=()
sources=0
link_seen=0
for line in "${lines[@]}"; do
  [ -n "$line" ] || continue
  if (( link_seen )); then
    echo "build-recomp: a line after the link line: $line" >&2; exit 1
  fi
  if [[ "$line" =~ ^gcc\ -c\ -O3\ -o\ recomp_([0-9]+)\.o\ recomp_([0-9]+)\.cpp$ ]] &&
     [ "${BASH_REMATCH[1]}" = "$sources" ] && [ "${BASH_REMATCH[2]}" = "$sources" ]; then
    sources=$((sources + 1))
  elif [ "$line" = "gcc -c -O3 -o recomp_tbl.o recomp_tbl.cpp" ]; then
    :
  else
    expected="gcc -shared -O3 -o recomp.dll recomp_tbl.o "
    for ((k = 0; k < sources; k++)); do expected+="recomp_$k.o "; done
    if [ "$line" != "$expected" ]; then
      echo "build-recomp: not a line the emulator writes: $line" >&2; exit 1
    fi
    link_seen=1
  fi
  commands+=("$line")
done
(( link_seen )) || { echo "build-recomp: build.bat has no link line" >&2; exit 1; }

rm -f recomp_*.o recomp.dll
total=$((sources + 1))
i=0
for line in "${commands[@]}"; do
  read -r -a args <<< "$line"
  args=("${args[@]:1}")
  if [ "${args[0]}" = "-shared" ]; then
    echo "build-recomp: linking $dir/recomp.dll"
    "$cc" "${args[@]}" -static-libgcc
  else
    i=$((i + 1))
    echo "build-recomp: $i of $total: $dir/${args[-1]}"
    "$cc" "${extra[@]}" "${args[@]}"
  fi
done
echo "build-recomp: wrote $dir/recomp.dll ($(stat -c %s recomp.dll) bytes)"
