#!/usr/bin/env bash
# Sets up, builds and runs the tests: every test, or those that the arguments,
# passed on to ctest, select (bash scripts/test.sh -R fs_tests). With
# arguments only the targets that the selected tests need are built, as the
# CMake files list them in build/test_targets.txt; a selected test that is not
# listed there builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ $# -eq 0 ]; then
    bash scripts/build.sh
else
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    declare -A needs=()
    while IFS=: read -r name list; do
        [ -z "$name" ] || needs[$name]=$list
    done < build/test_targets.txt
    # ctest -N names the tests the arguments select, with the tests that set
    # up their fixtures.
    selected=$(cd build && ctest -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
    targets=() all=
    for name in $selected; do
        if [ -z "${needs[$name]+listed}" ]; then
            all=1
            break
        fi
        for target in ${needs[$name]}; do
            [[ " ${targets[*]} " == *" $target "* ]] || targets+=("$target")
        done
    done
    if [ -n "$all" ]; then
        bash scripts/build.sh
    elif [ ${#targets[@]} -gt 0 ]; then
        bash scripts/build.sh "${targets[@]}"
    fi
fi
source scripts/display.sh
cd build
with_display ctest --output-on-failure -j2 "$@"
