#!/usr/bin/env bash
# Plants the layouts of the file-system containment test. In each, the root
# run/root holds links under dev_hdd0 to a folder outside whose host path reads
# like one under the root when letter case is ignored, or when letters are
# written in the ANSI code page:
#   case/       run/ROOT, through dev_hdd0/out
#   wide/       run/\uFF52oot (a fullwidth r), through dev_hdd0/out
#   parent/     RUN/root, through dev_hdd0/out
#   mixed/      the root Games/Root, which the test names in another case, and
#               Outside, through dev_hdd0/out
# Every root also holds dev_hdd0/in/inside.txt and the link dev_hdd0/in_link
# to in. Made afresh each time with Unix tools, since removing such a tree
# from the Windows side would follow the links.
set -euo pipefail
dir=$1
rm -rf "$dir"
inside() {
    mkdir -p "$1/dev_hdd0/in"
    printf 'inside\n' > "$1/dev_hdd0/in/inside.txt"
    ln -s in "$1/dev_hdd0/in_link"
}
outside() {
    mkdir -p "$1"
    printf 'OUTSIDE SECRET\n' > "$1/secret.txt"
}
for layout in case wide parent; do
    inside "$dir/$layout/run/root"
done
inside "$dir/mixed/Games/Root"
outside "$dir/case/run/ROOT"
ln -s ../../ROOT "$dir/case/run/root/dev_hdd0/out"
outside "$dir/wide/run/ｒoot"
ln -s ../../ｒoot "$dir/wide/run/root/dev_hdd0/out"
outside "$dir/parent/RUN/root"
ln -s ../../../RUN/root "$dir/parent/run/root/dev_hdd0/out"
outside "$dir/mixed/Outside"
ln -s ../../../Outside "$dir/mixed/Games/Root/dev_hdd0/out"
