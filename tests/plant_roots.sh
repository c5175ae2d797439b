#!/usr/bin/env bash
# Plants the layouts of the hostile root and pipe tests, afresh each time with
# Unix tools (removing links from the Windows side would follow them):
#   nested/  B's root r holds A's root r/dev_hdd0/aroot, and a link
#            r/app_home/hold/aroot to the folder outside, which B's guest
#            moves into the place of r/dev_hdd0
#   moved/   the root top/root, and a link parked/root to the folder outside,
#            which the test moves into the place of top
#   pipe/    a root holding a named pipe, and a second root (other) without one
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
for layout in nested moved; do
    mkdir -p "$dir/$layout/outside/dev_hdd0"
    printf 'OUTSIDE SECRET\n' > "$dir/$layout/outside/dev_hdd0/secret.txt"
done
mkdir -p "$dir/nested/r/dev_hdd0/aroot/dev_hdd0" "$dir/nested/r/app_home/hold"
printf 'inside\n' > "$dir/nested/r/dev_hdd0/aroot/dev_hdd0/secret.txt"
ln -s "$dir/nested/outside" "$dir/nested/r/app_home/hold/aroot"
mkdir -p "$dir/moved/top/root/dev_hdd0" "$dir/moved/parked"
printf 'inside\n' > "$dir/moved/top/root/dev_hdd0/secret.txt"
ln -s "$dir/moved/outside" "$dir/moved/parked/root"
mkdir -p "$dir/pipe/root/dev_hdd0" "$dir/pipe/other/dev_hdd0"
mkfifo "$dir/pipe/root/dev_hdd0/pipe"
printf 'plain\n' | tee "$dir/pipe/root/dev_hdd0/plain.txt" > "$dir/pipe/other/dev_hdd0/plain.txt"
