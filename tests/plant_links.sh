#!/usr/bin/env bash
# Plants the links of the hostile file-system test: a file-system root that
# ships links leading out of it, and the outside directory they lead to.
# Made afresh each time with Unix tools, since removing such a tree from the
# Windows side would follow the links.
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir/root/dev_hdd0" "$dir/root/dev_hdd1" "$dir/outside/sub"
printf 'canary\n' > "$dir/outside/canary.txt"
printf 'inside\n' > "$dir/root/dev_hdd0/in.txt"
ln -s ../../outside "$dir/root/dev_hdd0/link_out"
ln -s ../../outside/canary.txt "$dir/root/dev_hdd0/flink"
ln -s /dev/zero "$dir/root/dev_hdd0/zero"
ln -s ../../outside/made.txt "$dir/root/dev_hdd0/dangle"
ln -s ../../outside/made_dir "$dir/root/dev_hdd0/dangle_dir"
ln -s flink "$dir/root/dev_hdd0/chain_file"
ln -s link_out "$dir/root/dev_hdd0/chain_dir"
ln -s dangle "$dir/root/dev_hdd0/chain_dangle"
ln -s ../../outside/cache "$dir/root/dev_hdd1/cache"
