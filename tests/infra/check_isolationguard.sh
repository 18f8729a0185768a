#!/usr/bin/env bash
# Checks that a test executable registered with ISOLATE, started outside tests/isolate, starts
# itself again under it (tests/common/isolationguard.cpp), and that it runs nothing when the
# namespace cannot be made.
#
#   check_isolationguard.sh TEST PRIVATE_HOME
set -u
test_binary=$1
private_home=$2
failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
errors=$(mktemp)
trap 'rm -f -- "$errors"' EXIT

# On the host network (as by hand): started again, and then it runs.
listed=$("$private_home" "$test_binary" -functions 2>"$errors")
status=$?
[ "$status" = 0 ] || fail "started on the host network it exited $status: $(cat "$errors")"
grep -q "starting again as .*tests/isolate" "$errors" || fail "it did not say it starts again: $(cat "$errors")"
[ -n "$listed" ] || fail "started again, it listed no test function"

# In a private network of another making: started again too, as it names no namespace.
if unshare --net true 2>/dev/null; then
    unshare --net "$test_binary" -functions >/dev/null 2>"$errors"
    grep -q "starting again as" "$errors" || fail "under a bare unshare it did not start again"
fi

# Already where it belongs: nothing said.
"$(dirname "$private_home")/isolate" "$test_binary" -functions >/dev/null 2>"$errors" ||
    fail "under tests/isolate it failed: $(cat "$errors")"
! grep -q "starting again" "$errors" || fail "under tests/isolate it started again"

# When tests/isolate cannot make the namespace, the test runs nothing.
if command -v setpriv >/dev/null 2>&1; then
    listed=$(setpriv --bounding-set=-sys_admin "$private_home" "$test_binary" -functions 2>/dev/null)
    status=$?
    [ "$status" = 125 ] || fail "without the namespace it exited $status (want 125)"
    [ -z "$listed" ] || fail "without the namespace it ran"
fi

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "isolation guard: all checks passed"
