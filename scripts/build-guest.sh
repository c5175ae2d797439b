#!/usr/bin/env bash
# Builds a PPU executable of your own from C (or assembly) sources with the
# guest kit, with the compiler, flags and link steps of the kit's own programs.
#
#   bash scripts/build-guest.sh SOURCE... [-o OUTPUT]
#
# OUTPUT is build/programs/NAME.elf unless given, NAME being the first source's
# name without its extension; the objects and the link's files go to
# build/programs/obj/NAME/. Paths are relative to the caller's directory.
set -euo pipefail
caller=$PWD

die() { echo "build-guest.sh: $*" >&2; exit 2; }

# A path as the caller would write it: relative below the caller's directory.
shown()
{
    local path
    path=$(realpath -m --relative-to="$caller" -- "$1")
    [[ $path == ../* ]] && echo "$1" || echo "$path"
}

sources=()
output=
while [ $# -gt 0 ]; do
    case $1 in
        -o)
            [ $# -ge 2 ] && [ -n "$2" ] || die "-o needs a file name"
            output=$(realpath -m -- "$2")
            shift 2
            ;;
        -*) die "unknown option $1 (usage: bash scripts/build-guest.sh SOURCE... [-o OUTPUT])" ;;
        *)
            [ -f "$1" ] && [ -r "$1" ] || die "$1: no such file, or not readable"
            sources+=("$(realpath -- "$1")")
            shift
            ;;
    esac
done
[ ${#sources[@]} -gt 0 ] || die "no source named (usage: bash scripts/build-guest.sh SOURCE... [-o OUTPUT])"

cd "$(dirname "$0")/.."
if [ -z "$output" ]; then
    name=$(basename "${sources[0]}")
    output=$PWD/build/programs/${name%.*}.elf
fi
name=$(basename "$output")
name=${name%.elf}
dir=$PWD/build/programs/obj/$name

bash scripts/build.sh kit
source build/guest/kit.sh

rm -rf "$dir"
mkdir -p "$dir" "$(dirname "$output")"
objects=("${KIT_OBJECTS[@]}")
for source in "${sources[@]}"; do
    object=$(basename "$source")
    object=$dir/${object%.*}.o
    for seen in "${objects[@]}"; do
        [ "$seen" != "$object" ] || die "two sources named $(basename "$source")"
    done
    echo "build-guest.sh: compiling $(shown "$source")"
    "$GUEST_CC" "${KIT_CFLAGS[@]}" -c "$source" -o "$object"
    objects+=("$object")
done
# The imports of the functions the objects call, then the link and the
# post-link step that makes the PS3 executable.
"$PYTHON3" "$KIT/mkimports.py" --fnids "$FNIDS" --nm "$GUEST_NM" --output "$dir/import_table.S" "${objects[@]}"
"$GUEST_CC" "${KIT_CFLAGS[@]}" -c "$dir/import_table.S" -o "$dir/import_table.o"
"$GUEST_CC" "${KIT_LDFLAGS[@]}" "${objects[@]}" "$dir/import_table.o" -o "$dir/$name.linked"
"$PYTHON3" "$KIT/ps3elf.py" --fnids "$FNIDS" postlink "$dir/$name.linked" "$output"
echo "build-guest.sh: wrote $(shown "$output")"
