#!/usr/bin/env bash
# Command-line behaviour as data, in folders by topic (arguments, input,
# damaged-input, limits, output, pages, isolation, features, report). Each
# folder under them is one run of the binary in an empty scratch directory:
#   args      the arguments, one per line (absent: none)
#   setup     optional bash, run in the scratch directory first; $FIXTURES
#             is tests/cli/fixtures and $SOURCE the source tree
#   prefix    optional command words put before the binary (prlimit ...),
#             read after setup, with $(...) expanded in the scratch directory
#   stdin     optional standard input (else /dev/null)
#   stdout_to optional path standard output goes to instead (/dev/full)
#   stdout, stderr, status   what the run must print and return exactly
#   files     the names the scratch directory must hold afterwards
#             (an absent stdout, stderr or files: nothing)
#   expected/ files that must be there afterwards, byte for byte
#   check     optional bash, run in the scratch directory last, $BINARY
#             the binary; must succeed
#   covers    messages of the manual page this case shows true, one per
#             line, between backquotes, as manual_messages.awk gives them
#   sanitized/  replacements for any of the expectations, used instead when
#             the binary is built with the sanitizers (their allocator lets
#             some damaged inputs decode, or stops others sooner); there,
#             only the lines of standard error that start "entrosplit: "
#             are compared, the sanitizers' own reports aside
#   own_lines_only  present: compare only the lines of standard error that
#             start "entrosplit: " (the C library's own line about a damaged
#             heap varies with the heap)
#   not_sanitized  present: the case needs real address-space limits, which
#             the sanitizers' reservations rule out, or glibc's own
#             allocator, which they replace; skipped there
# Every file in fuzz/crashers/library must be the input of some case.
# Every message of the manual page must be covered, and every exit status of
# the manual page and of the README's table must be some case's.
# Usage: run_cases.sh --case BINARY CASE_DIR [sanitized]
#        run_cases.sh --coverage CASES MANUAL README
# --case runs one case (exit status 77: skipped), --coverage the checks
# over them all. CTest runs each case as a test of its own
# (ctest -L cases runs them all), and the checks as one more.
set -uo pipefail
case ${1:-} in
    --case) mode=case binary=$2 one_case=$3 sanitized=${4:-} cases=$3/../.. ;;
    --coverage) mode=coverage cases=$2 manual=$3 readme=$4 ;;
    *)
        echo "usage: run_cases.sh --case BINARY CASE_DIR [sanitized] | --coverage CASES MANUAL README" >&2
        exit 2
        ;;
esac
cases=$(cd "$cases" && pwd)
if [ "$mode" = case ]; then
    binary=$(realpath "$binary")
fi
export FIXTURES=$cases/../fixtures SOURCE
SOURCE=$(cd "$cases/../../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Cases run as another user must reach their work directory.
chmod 755 "$scratch"
failures=0

fail() {
    echo "FAIL $1: $2"
    failures=$((failures + 1))
}

# The expectation file of a case, the sanitized one where there is one.
expectation() {
    local case_dir=$1 name=$2
    if [ -n "$sanitized" ] && [ -e "$case_dir/sanitized/$name" ]; then
        echo "$case_dir/sanitized/$name"
    elif [ -e "$case_dir/$name" ]; then
        echo "$case_dir/$name"
    else
        echo /dev/null  # nothing expected
    fi
}

# Runs the case in folder $1 in a scratch directory of its own and checks
# every expectation; a failure is counted and shown. Status 1: skipped.
run_case() {
    local case_dir
    case_dir=$(cd "$1" && pwd)
    local name run args stdin stdout_to prefix status expected_status file
    name=$(basename "$(dirname "$case_dir")")/$(basename "$case_dir")
    [ -n "$sanitized" ] && [ -e "$case_dir/not_sanitized" ] && return 1
    run=$scratch/${name//\//-}
    mkdir -p "$run/work"
    args=()
    [ -f "$case_dir/args" ] && mapfile -t args <"$case_dir/args"
    stdin=/dev/null
    [ -f "$case_dir/stdin" ] && stdin=$case_dir/stdin
    stdout_to=$run/out
    [ -f "$case_dir/stdout_to" ] && stdout_to=$(cat "$case_dir/stdout_to")
    if [ -f "$case_dir/setup" ]; then
        (cd "$run/work" && BINARY=$binary bash -e "$case_dir/setup") || { fail "$name" "setup failed"; return 0; }
    fi
    prefix=()
    if [ -f "$case_dir/prefix" ]; then
        read -r -a prefix <<<"$(cd "$run/work" && eval "echo $(cat "$case_dir/prefix")")"
    fi
    (cd "$run/work" && exec timeout 60 "${prefix[@]}" "$binary" "${args[@]}") <"$stdin" >"$stdout_to" 2>"$run/err"
    status=$?

    expected_status=$(cat "$(expectation "$case_dir" status)" 2>/dev/null || echo "(missing)")
    [ "$status" = "$expected_status" ] || fail "$name" "status $status, expected $expected_status"
    if [ "$stdout_to" = "$run/out" ]; then
        diff -u "$(expectation "$case_dir" stdout)" "$run/out" >"$run/diff" ||
            { fail "$name" "standard output differs"; cat "$run/diff"; }
    fi
    if [ -n "$sanitized" ] || [ -e "$case_dir/own_lines_only" ]; then
        grep '^entrosplit: ' "$run/err" >"$run/err.own"
        grep '^entrosplit: ' "$(expectation "$case_dir" stderr)" >"$run/err.expected"
    else
        cp "$run/err" "$run/err.own"
        cp "$(expectation "$case_dir" stderr)" "$run/err.expected"
    fi
    diff -u "$run/err.expected" "$run/err.own" >"$run/diff" ||
        { fail "$name" "standard error differs"; cat "$run/diff"; }
    (cd "$run/work" && ls -A) >"$run/files"
    diff -u "$(expectation "$case_dir" files)" "$run/files" >"$run/diff" ||
        { fail "$name" "files differ"; cat "$run/diff"; }
    if [ -d "$case_dir/expected" ]; then
        for file in "$case_dir/expected"/*; do
            cmp -s "$file" "$run/work/$(basename "$file")" || fail "$name" "$(basename "$file") differs"
        done
    fi
    if [ -f "$case_dir/check" ]; then
        (cd "$run/work" && BINARY=$binary bash -e "$case_dir/check") || fail "$name" "check failed"
    fi
}

# The checks over all the cases: every message of the manual page covered,
# every documented exit status some case's, every library crasher run.
check_coverage() {
    # The documented messages by their text, the exit statuses by number.
    sed 's/^`//; s/`$//' "$cases"/*/*/covers 2>/dev/null | sort -u >"$scratch/covered"
    cat "$cases"/*/*/status | sort -u >"$scratch/statuses"
    awk -f "$(dirname "$0")/manual_messages.awk" "$manual" >"$scratch/messages"
    [ "$(wc -l <"$scratch/messages")" -gt 0 ] || fail "manual" "no messages found in $manual"
    while IFS= read -r row; do
        grep -qxF -- "$row" "$scratch/covered" || fail "manual" "no case covers: $row"
    done <"$scratch/messages"
    # The manual's EXIT STATUS entries (a .TP, then .B and the number),
    # then the README's table.
    {
        awk '/^\.SH / { on = $0 == ".SH EXIT STATUS"; next } on && tag { print $2; tag = 0; next } on && /^\.TP/ { tag = 1 }' "$manual"
        grep -E '^\| [0-9]+ \|' "$readme" | cut -d'|' -f2 | tr -d ' '
    } >"$scratch/documented_statuses"
    [ "$(sort -u "$scratch/documented_statuses" | wc -l)" -ge 3 ] || fail "manual" "exit statuses not found"
    while IFS= read -r status; do
        grep -qxF -- "$status" "$scratch/statuses" || fail "manual" "no case exits with status $status"
    done <"$scratch/documented_statuses"

    for crasher in "$SOURCE"/fuzz/crashers/library/*; do
        grep -qF "fuzz/crashers/library/$(basename "$crasher")" "$cases"/*/*/setup ||
            fail "crashers" "no case runs $(basename "$crasher")"
    done
}

if [ "$mode" = case ]; then
    run_case "$one_case" || { echo "skipped: not run under the sanitizers"; exit 77; }
else
    check_coverage
fi
[ "$failures" -eq 0 ]
