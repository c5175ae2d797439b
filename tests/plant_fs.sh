#!/usr/bin/env bash
# Plants the file-system tests' host layout afresh, with Unix tools, in DIR:
#   root/dev_hdd0/pipe      a named pipe that only the tests themselves use
#   root/dev_hdd0/feed_N    named pipes, each with a host reader (cat) already
#                           waiting on it, which copies what it gets to
#                           feed_N.got beside the root once its writers are gone
#   root/dev_hdd0/l         a link to outside/, which holds home/ and no nohome/
#   root/dev_hdd0/far       a link to far/, which holds the named pipe feed, with
#                           a host reader waiting as on feed_N (feed.got)
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir/root/dev_hdd0" "$dir/outside/home" "$dir/far"
dir=$(cd "$dir" && pwd)
mkfifo "$dir/root/dev_hdd0/pipe"
printf 'outside\n' > "$dir/outside/home/secret.txt"
ln -s "$dir/outside" "$dir/root/dev_hdd0/l"
ln -s "$dir/far" "$dir/root/dev_hdd0/far"
for feed in root/dev_hdd0/feed_1 root/dev_hdd0/feed_2 far/feed; do
    mkfifo "$dir/$feed"
    # Outlives this script, its output not ctest's. It ends with the test's
    # writes, or after two hours: on a busy machine the test may start long
    # after its fixture.
    nohup timeout 7200 sh -c 'cat "$0" > "$1.part" && mv "$1.part" "$1"' "$dir/$feed" "$dir/${feed##*/}.got" \
        </dev/null >/dev/null 2>&1 &
done
