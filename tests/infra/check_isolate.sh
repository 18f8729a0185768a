#!/usr/bin/env bash
# Checks that tests/isolate really isolates: private network with exactly lo,
# eth0 and veth-peer, none of the host's interfaces or addresses, fresh
# per-run folders that are removed afterwards, exit status passed through, and
# a refusal (125) instead of a host-network fallback when unshare is denied.
set -u
isolate="$1"
failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# What the host looks like, to make sure none of it shows up inside. Names are
# no good for this (the host may well have an eth0 of its own), so compare
# hardware and IPv4 addresses.
host_macs=$(ip -o link show | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p' | sort -u)
host_ipv4=$(ip -o -4 addr show | awk '{print $4}' | grep -v '^127\.' | sort -u)

inner='
set -u
real_home="$1"; host_macs="$2"; host_ipv4="$3"
bad=0
no() { echo "inside: $*" >&2; bad=1; }

names=$(ip -o link show | awk -F": " "{print \$2}" | sed "s/@.*//" | sort | tr "\n" " ")
[ "$names" = "eth0 lo veth-peer " ] || no "interfaces are [$names], want [eth0 lo veth-peer]"

ip -o -4 addr show dev eth0 | grep -q " 10\.213\.7\.2/24 " || no "eth0 lacks 10.213.7.2/24"
ip -o -4 addr show dev veth-peer | grep -q " 10\.213\.7\.1/24 " || no "veth-peer lacks 10.213.7.1/24"
for dev in lo eth0 veth-peer; do
    ip -o link show dev "$dev" | grep -q "[<,]UP[,>]" || no "$dev is not up"
done
ip -o -4 addr show dev lo | grep -q " 127\.0\.0\.1/8 " || no "lo lacks 127.0.0.1"

for mac in $host_macs; do
    ip -o link show | grep -qi "link/ether $mac " && no "host interface $mac is visible"
done
for addr in $host_ipv4; do
    ip -o -4 addr show | grep -q " $addr " && no "host address $addr is visible"
done

[ "$HOME" != "$real_home" ] || no "HOME is the real one"
base=$(dirname "$HOME")
for var in XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TMPDIR; do
    dir=${!var:-}
    [ -n "$dir" ] && [ -d "$dir" ] || { no "$var is not a folder"; continue; }
    [ "$(dirname "$dir")" = "$base" ] || no "$var=$dir is not beside HOME=$HOME"
    touch "$dir/probe" || no "$var is not writable"
done
[ -z "$(ls -A "$HOME")" ] || no "HOME is not empty"
[ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || no "XDG_RUNTIME_DIR mode is not 0700"

echo "$base"
exit $((bad ? 1 : 42))
'

base=$("$isolate" bash -c "$inner" inner "$HOME" "$host_macs" "$host_ipv4")
status=$?
# 42 rather than 0 shows the exit status is passed through unchanged.
[ "$status" = 42 ] || fail "isolated checks exited $status (want 42)"
if [ -z "$base" ]; then
    fail "no per-run folder reported"
elif [ -e "$base" ]; then
    fail "per-run folder $base still exists after the run"
fi

kept=$(YV_KEEP_ISOLATE_DIR=1 "$isolate" sh -c 'dirname "$HOME"' 2>/dev/null)
if [ -d "$kept" ] && [[ "$kept" == "${TMPDIR:-/tmp}"/yv-isolate.* ]]; then
    rm -rf -- "$kept"
else
    fail "YV_KEEP_ISOLATE_DIR=1 did not keep the per-run folder"
fi

# --processes: the same network, and a process tree of its own in which pkill reaches nothing
# of the host's (the command is process 1 and sees only what it started).
inside=$("$isolate" --processes bash -c 'echo "$$ $(ps -e -o comm= | grep -c -v -x -E "bash|ps|grep") $(ip -o link show | wc -l)"')
[ "$inside" = "1 0 3" ] || fail "--processes: pid, foreign processes and interfaces are [$inside], want [1 0 3]"

# Ended by a signal (TERM, or KILL as ctest ends a test past its time-out), the run ends its
# command too, and its folder goes: at once after a TERM, with the next run after a KILL.
for signal in TERM KILL; do
    out=$(mktemp "${TMPDIR:-/tmp}/yv-isolate-out.XXXXXX")
    "$isolate" sh -c 'echo "$(dirname "$HOME") $$"; exec sleep 600' >"$out" &
    run=$!
    for _ in $(seq 300); do
        [ -s "$out" ] && break
        sleep 0.1
    done
    read -r folder command <"$out"
    rm -f -- "$out"
    if [ -z "${command:-}" ]; then
        fail "$signal: the command did not start"
        kill -KILL "$run" 2>/dev/null
        continue
    fi
    kill -"$signal" "$run"
    wait "$run" 2>/dev/null
    for _ in $(seq 300); do
        kill -0 "$command" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$command" 2>/dev/null; then
        fail "$signal: the command outlived the run"
        kill -KILL "$command"
    fi
    [ "$signal" = TERM ] || "$isolate" true
    [ ! -e "$folder" ] || fail "$signal: the run's folder $folder is still there"
done
# A folder that is not a run's (no lock file) is not ours to remove.
stranger=$(mktemp -d "${TMPDIR:-/tmp}/yv-isolate.XXXXXX")
"$isolate" true
[ -d "$stranger" ] || fail "a folder without a run's lock was removed"
rm -rf -- "$stranger"

# Without CAP_SYS_ADMIN unshare -n is refused: the command must not run at all.
if command -v setpriv >/dev/null 2>&1; then
    marker=$(mktemp -u "${TMPDIR:-/tmp}/yv-isolate-ran.XXXXXX")
    setpriv --bounding-set=-sys_admin "$isolate" touch "$marker" 2>/dev/null
    status=$?
    [ "$status" = 125 ] || fail "denied unshare exited $status (want 125)"
    [ ! -e "$marker" ] || fail "command ran although the namespace could not be made"
    rm -f -- "$marker"
fi

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "tests/isolate: all checks passed"
