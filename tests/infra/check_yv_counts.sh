#!/usr/bin/env bash
# Checks that scripts/yv counts what ctest ran as it ran: a skipped test is neither passed nor
# failed, and no test of the build is one whose output could make ctest call a failure a skip.
#   check_yv_counts.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=$1
build_dir=$2
failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/yv-counts.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT

# One test of each outcome, and one skipped by its exit status, the whole binary's one outcome.
mkdir -p "$work/suite"
cat >"$work/suite/CTestTestfile.cmake" <<'TESTS'
add_test(passes "true")
add_test(fails "false")
add_test(skips "sh" "-c" "echo 'SKIP   : not here'; exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(skips_too "sh" "-c" "exit 77")
set_tests_properties(skips_too PROPERTIES SKIP_RETURN_CODE 77)
TESTS

summary=$(
    # shellcheck source=/dev/null
    source "$source_dir/scripts/yv"
    root=$work
    jobs=1
    run_ctest suite >/dev/null 2>&1 || true
    echo "tests: $passed passed, $failed failed, $skipped skipped"
)
[ "$summary" = "tests: 1 passed, 1 failed, 2 skipped" ] || fail "counted [$summary], want [tests: 1 passed, 1 failed, 2 skipped]"

# A test that ctest reads a skip from the output of would count a binary that skipped one
# function and failed another as skipped.
by_output=$(cd "$build_dir" && ctest --show-only=json-v1 | grep -c '"SKIP_REGULAR_EXPRESSION"')
[ "$by_output" = 0 ] || fail "$by_output tests of $build_dir are skipped by what they print"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "scripts/yv counts: all checks passed"
