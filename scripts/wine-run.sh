#!/usr/bin/env bash
# Runs a Windows program of the build under the project's Wine prefix, on the
# current display or, when there is none, on a private one: a program without a
# display would leave the session a desktop on which Direct3D fails.
source "$(dirname "$0")/env.sh"
source "$(dirname "$0")/display.sh"
wine_desktop_wait || exit 1
# The first program of a session starts Wine's helper processes (services, the
# desktop, device managers), which keep its standard error open until the
# session ends, when no program of the prefix runs any more: whoever reads the
# error output to its end (ctest, a pipe) would wait for every Wine program
# beside it. So the error output goes through a file, passed on by a reader
# that stops once the program has ended.
err=$(mktemp)
if [ -n "${DISPLAY:-}" ]; then
    wine "$@" <&0 2>"$err" &
else
    "${PRIVATE_DISPLAY[@]}" wine "$@" <&0 2>"$err" &
fi
program=$!
trap 'kill -TERM $program 2>/dev/null' TERM INT HUP
tail -n +1 -s 0.1 -f --pid=$program "$err" >&2 &
relay=$!
# A signal ends the wait early; the program is waited for until it has gone.
while true; do
    wait $program
    status=$?
    kill -0 $program 2>/dev/null || break
done
wait $relay
rm -f "$err"
exit $status
