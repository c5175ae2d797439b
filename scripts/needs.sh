# Sourced by the benchmark scripts: what a script runs is checked before it
# starts anything. need FILE TARGET [VARIABLE] notes FILE when it is missing,
# with the build target that makes it; a file that VARIABLE names is the
# caller's, not the build's, and has none. needs_met NAME then names what is
# missing, with the command that builds it, and ends the script with status 1.
missing=()
targets=()
need()
{
    [ ! -f "$1" ] || return 0
    missing+=("${1#"$PWD"/}${3:+ (named by $3)}")
    [ -n "${3:-}" ] || [[ " ${targets[*]} " == *" $2 "* ]] || targets+=("$2")
}

needs_met()
{
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "$1: missing: ${missing[*]}" >&2
    [ ${#targets[@]} = 0 ] || echo "$1: build them with: bash scripts/build.sh ${targets[*]}" >&2
    exit 1
}
