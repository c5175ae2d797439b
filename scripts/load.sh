#!/usr/bin/env bash
# Loads the machine as a busy CI machine or desktop is: six busy threads per
# core (LOAD_PER_CORE sets another number).
#
#   bash scripts/load.sh -- COMMAND [ARG ...]   runs COMMAND beside the load,
#                                              ends the load and exits with
#                                              COMMAND's status
#   bash scripts/load.sh SECONDS               only loads, for SECONDS seconds
#
# The load ends with the script, also on Ctrl-C or a failure; each busy thread
# also ends by itself once the script has gone, should it be killed outright.
set -euo pipefail

usage()
{
    echo "usage: bash scripts/load.sh -- COMMAND [ARG ...]" >&2
    echo "       bash scripts/load.sh SECONDS" >&2
    exit 2
}

per_core=${LOAD_PER_CORE:-6}
[[ $per_core =~ ^[1-9][0-9]*$ ]] || usage
if [ "${1:-}" = -- ]; then
    shift
    [ $# -gt 0 ] || usage
    seconds=
elif [ $# -eq 1 ] && [[ $1 =~ ^[1-9][0-9]*$ ]]; then
    seconds=$1
else
    usage
fi

busy=()
stop_load()
{
    [ ${#busy[@]} -gt 0 ] || return 0
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
    echo "load.sh: load ended; load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    busy=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

owner=$$
threads=$((per_core * $(nproc)))
for ((i = 0; i < threads; i++)); do
    # A subshell's loop: no command is started, so it only spins.
    (while kill -0 "$owner" 2>/dev/null; do :; done) &
    busy+=($!)
done
echo "load.sh: $threads busy threads ($per_core per core) started" >&2

if [ -n "$seconds" ]; then
    sleep "$seconds"
    exit 0
fi
status=0
"$@" || status=$?
exit "$status"
