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
# beside it. So the output goes through files, passed on by readers that stop
# once the program has ended.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
program=
# The program runs below cmd when cmd starts it (below), and below xvfb-run on a
# private display.
descendants() { local child; for child in $(pgrep -P "$1"); do echo "$child"; descendants "$child"; done; }
trap '[ -z "$program" ] || kill -TERM $(descendants $program) $program 2>/dev/null' TERM INT HUP

# A program of the build runs through cmd, which reports the status the program
# gave: on a busy machine Wine may kill a program's process (status 137) while
# it tears down its graphics libraries after the program has ended. (Wine's
# drive Z: is the host's root.)
if [ -f "$1" ]; then
    path="Z:$(realpath -- "$1")"
    shift
    set -- cmd /c "${path//\//\\}" "$@"
fi

# Runs the program once; its exit status is the program's.
run_once()
{
    : > "$out"
    : > "$err"
    if [ -n "${DISPLAY:-}" ]; then
        wine "$@" <&0 >"$out" 2>"$err" &
    else
        private_display wine "$@" <&0 >"$out" 2>"$err" &
    fi
    program=$!
    tail -n +1 -s 0.1 -f --pid=$program "$out" &
    local relay_out=$! status
    tail -n +1 -s 0.1 -f --pid=$program "$err" >&2 &
    local relay_err=$!
    # A signal ends the wait early; the program is waited for until it has gone.
    while true; do
        wait $program
        status=$?
        kill -0 $program 2>/dev/null || break
    done
    program=
    wait $relay_out $relay_err
    return $status
}

status=0
run_once "$@" || status=$?
# On a busy machine Wine's desktop may not have started in time for the
# program, which then has no graphics: that says nothing about the program.
if [ "$status" = 1 ] && grep -q "Direct3DCreate9(D3D_SDK_VERSION) failed" "$out"; then
    echo "wine-run.sh: the program could not create Direct3D (Wine's desktop may have started too late on a busy machine): starting it once more" >&2
    status=0
    run_once "$@" || status=$?
fi
exit $status
