#!/usr/bin/env bash
# Runs a Windows program of the build under the project's Wine prefix.
source "$(dirname "$0")/env.sh"
exec wine "$@"
