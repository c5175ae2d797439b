#!/usr/bin/env bash
# Plants the layouts of the file-system containment test. In each, the root
# run/root holds links under dev_hdd0 to a folder outside whose host path reads
# like one under the root when letter case is ignored, when letters are written
# in the ANSI code page, or when a backslash in a host name is taken for a
# separator:
#   case/       run/ROOT, through dev_hdd0/out
#   wide/       run/\uFF52oot (a fullwidth r), through dev_hdd0/out
#   parent/     RUN/root, through dev_hdd0/out
#   backslash/  run/root\evil, through dev_hdd0/out (and through root/evil,
#               so that the text of its final path leads back to it), and
#               run/root\dev_hdd0\same, through dev_hdd0/same (its final path
#               reads as the path the guest asked for)
#   mixed/      the root Games/Root, which the test names in another case, and
#               Outside, through dev_hdd0/out
#   bytes/      the root ro\xFFot/root, which the test names through the link
#               entry, and ro\xFEot/root, through dev_hdd0/out: names whose
#               bytes are no UTF-8, which read alike under Wine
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
for layout in case wide parent backslash; do
    inside "$dir/$layout/run/root"
done
inside "$dir/mixed/Games/Root"
outside "$dir/case/run/ROOT"
ln -s ../../ROOT "$dir/case/run/root/dev_hdd0/out"
outside "$dir/wide/run/ｒoot"
ln -s ../../ｒoot "$dir/wide/run/root/dev_hdd0/out"
outside "$dir/parent/RUN/root"
ln -s ../../../RUN/root "$dir/parent/run/root/dev_hdd0/out"
outside "$dir/backslash/run/root\\evil"
ln -s '../../root\evil' "$dir/backslash/run/root/dev_hdd0/out"
ln -s '../root\evil' "$dir/backslash/run/root/evil"
outside "$dir/backslash/run/root\\dev_hdd0\\same"
ln -s '../../root\dev_hdd0\same' "$dir/backslash/run/root/dev_hdd0/same"
outside "$dir/mixed/Outside"
ln -s ../../../Outside "$dir/mixed/Games/Root/dev_hdd0/out"
own=ro$'\xff'ot other=ro$'\xfe'ot
inside "$dir/bytes/$own/root"
outside "$dir/bytes/$other/root"
ln -s "$own/root" "$dir/bytes/entry"
ln -s "../../../$other/root" "$dir/bytes/$own/root/dev_hdd0/out"
