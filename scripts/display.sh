# Sourced by the scripts: runs "$@" on the current display, or on a private Xvfb
# when there is none.
with_display()
{
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s '-screen 0 1280x1024x24' "$@"
    fi
}
