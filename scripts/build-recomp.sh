#!/usr/bin/env bash
# Builds the recompiler's output with the mingw-w64 gcc: reads DIR/build.bat
# (default: recomp), accepts only the compile and link lines the emulator
# writes, and runs gcc with exactly those arguments, plus the project's header
# on the include path, without a shell in between. Old outputs are deleted
# first. The compile lines run at once, one per core, each file's start and
# end shown with the count; the link line runs after them. The first failure
# shows the compiler's message, ends the other compiles and stops the build
# with status 1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-recomp}"
cc=x86_64-w64-mingw32-gcc-posix
extra=(-I"$root/include" -I"$root/src")
jobs=$(nproc)

[ -f "$dir/build.bat" ] || { echo "build-recomp: no $dir/build.bat" >&2; exit 1; }
cd "$dir"

mapfile -t lines < <(tr -d '\r' < build.bat)
compiles=()
files=() # the source file of each compile line
link=
sources=0
for line in "${lines[@]}"; do
  [ -n "$line" ] || continue
  if [ -n "$link" ]; then
    echo "build-recomp: a line after the link line: $line" >&2; exit 1
  fi
  if [[ "$line" =~ ^gcc\ -c\ -O3\ -o\ recomp_([0-9]+)\.o\ recomp_([0-9]+)\.cpp$ ]] &&
     [ "${BASH_REMATCH[1]}" = "$sources" ] && [ "${BASH_REMATCH[2]}" = "$sources" ]; then
    files+=("recomp_$sources.cpp")
    sources=$((sources + 1))
    compiles+=("$line")
  elif [ "$line" = "gcc -c -O3 -o recomp_tbl.o recomp_tbl.cpp" ]; then
    files+=(recomp_tbl.cpp)
    compiles+=("$line")
  else
    expected="gcc -shared -O3 -o recomp.dll recomp_tbl.o "
    for ((k = 0; k < sources; k++)); do expected+="recomp_$k.o "; done
    if [ "$line" != "$expected" ]; then
      echo "build-recomp: not a line the emulator writes: $line" >&2; exit 1
    fi
    link=$line
  fi
done
[ -n "$link" ] || { echo "build-recomp: build.bat has no link line" >&2; exit 1; }

rm -f recomp_*.o recomp.dll
total=${#compiles[@]}
# Each compile's messages go to a file of its own, shown when it ends, so that
# the messages of files compiled at once do not mix. Each compile is a process
# group of its own (gcc and the compiler it runs), ended whole when the build stops.
messages=$(mktemp -d)
declare -A running=() # pid -> index into compiles
set -m
stop_compiles()
{
  local pid
  for pid in "${!running[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  for pid in "${!running[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$messages"
}
trap stop_compiles EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

begun=0
done_count=0
started=$SECONDS
while ((done_count < total)); do
  while ((begun < total && ${#running[@]} < jobs)); do
    read -r -a args <<< "${compiles[$begun]}"
    echo "build-recomp: compiling $dir/${files[$begun]} ($((begun + 1)) of $total started)"
    "$cc" "${extra[@]}" "${args[@]:1}" > "$messages/$begun" 2>&1 &
    running[$!]=$begun
    begun=$((begun + 1))
  done
  status=0
  wait -n -p finished "${!running[@]}" || status=$?
  index=${running[$finished]}
  unset "running[$finished]"
  cat "$messages/$index" >&2
  if ((status != 0)); then
    echo "build-recomp: compiling $dir/${files[$index]} failed (status $status); the build stops" >&2
    exit 1
  fi
  done_count=$((done_count + 1))
  echo "build-recomp: compiled $dir/${files[$index]} ($done_count of $total done, $((SECONDS - started)) s)"
done
set +m

read -r -a args <<< "$link"
echo "build-recomp: linking $dir/recomp.dll"
"$cc" "${args[@]:1}" -static-libgcc
echo "build-recomp: wrote $dir/recomp.dll ($(stat -c %s recomp.dll) bytes)"
