# Sourced by the scripts: runs "$@" on the current display, or on a private Xvfb
# when there is none.

# Runs "$@" on a private Xvfb; its status is the command's. The X authority file
# is ours: left to make its own directory, xvfb-run now and then failed to
# remove it on a busy machine, and then ended with status 5 before it had ended
# its Xvfb.
private_display()
{
    local auth status=0
    auth=$(mktemp) || return 1
    xvfb-run -a -f "$auth" -s '-screen 0 1280x1024x24' "$@" || status=$?
    rm -f "$auth"
    return "$status"
}

with_display()
{
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        private_display "$@"
    fi
}

# Every program of a Wine server's session draws through the session's desktop,
# and the desktop takes its graphics driver from the display of the program
# that started the session. Started by a program without a display, it has no
# driver, and Direct3D fails in every program that joins it; started on a
# display that has gone since, it is going too.

# The display of the running session's desktop in the prefix: "none" when it
# was started without one; nothing when no session runs.
wine_desktop_display()
{
    local pid env shown
    for pid in $(pgrep -f '^C:\\windows\\system32\\explorer\.exe /desktop( |$)'); do
        env=$(tr '\0' '\n' 2>/dev/null < "/proc/$pid/environ") || continue
        grep -qxF "WINEPREFIX=$WINEPREFIX" <<< "$env" || continue
        shown=$(sed -n 's/^DISPLAY=//p' <<< "$env")
        echo "${shown:-none}"
        return
    done
}

# Whether a desktop's display can still be drawn on: a local X server's
# socket goes with the server.
wine_display_alive()
{
    [ "$1" != none ] || return 1
    [[ "$1" =~ ^:([0-9]+)(\.[0-9]+)?$ ]] || return 0
    [ -S "/tmp/.X11-unix/X${BASH_REMATCH[1]}" ]
}

# Waits, up to WINE_DESKTOP_WAIT seconds (default 120), while the prefix's
# session has a desktop that cannot draw; fails with a message when it stays.
wine_desktop_wait()
{
    local shown waited=0 limit=$(( ${WINE_DESKTOP_WAIT:-120} * 10 ))
    while shown=$(wine_desktop_display) && [ -n "$shown" ] && ! wine_display_alive "$shown"; do
        if [ "$waited" = 0 ]; then
            echo "wine: waiting for the Wine programs of $WINEPREFIX to end: their desktop was started" \
                 "$([ "$shown" = none ] && echo "without a display" || echo "on the display $shown, which has gone")" >&2
        fi
        if [ "$waited" -ge "$limit" ]; then
            echo "wine: they still run; end them (WINEPREFIX=$WINEPREFIX wineserver -k) and start again" >&2
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
}
