#!/usr/bin/env bash
# Sets up, builds and runs the tests: every test, or those that the arguments,
# passed on to ctest, select (bash scripts/test.sh -R fs_tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
source scripts/display.sh
cd build
with_display ctest --output-on-failure -j2 "$@"
