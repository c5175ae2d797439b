#!/usr/bin/env bash
# Plants the layout of the hostile race test: real folders and folders holding
# a link out of the root (by absolute path, and by a relative path that leads
# out only from some places), and the outside folder q they lead to. Made
# afresh each time with Unix tools, since removing such a tree from the Windows
# side would follow the links.
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
hdd=$dir/root/dev_hdd0
mkdir -p "$dir/q/x" "$dir/root/q/x" "$hdd/a/w/x" "$hdd/s/w/x" "$hdd/b" "$hdd/d1/d2"
printf 'OUTSIDE SECRET\n' > "$dir/q/x/secret.txt"
printf 'twenty bytes outside' > "$dir/q/x/truncme.txt"
for real in a s; do
    printf 'inside\n' > "$hdd/$real/w/x/secret.txt"
    printf 'twenty bytes, inside' > "$hdd/$real/w/x/truncme.txt"
done
ln -s "$dir/q" "$hdd/b/w"
ln -s ../../../q "$hdd/d1/d2/w"
