#!/usr/bin/env bash
# check_linkclient.sh SOURCE_DIR BUILD_DIR, run inside tests/isolate: runs the Python link client
# of docs/link.md (examples/panel/linkclient.py) against examples/room.yts in yvcontrol, as the
# doc says to, and checks that it ends with status 0 and prints the frames the doc shows: the
# registration, the acknowledged push, the level coming back, the keep-alive answer and the
# notices of a monitoring tool.
set -u
source_dir=$1
build=$2

work=$(mktemp -d)
runtime=
cleanup()
{
    [ -n "$runtime" ] && kill "$runtime" 2>/dev/null && wait "$runtime" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

cp "$source_dir/examples/room.yts" "$work/" || exit 1
(cd "$work" && timeout 60 "$build/ycc" room.yts) || { echo "FAIL: ycc refused room.yts" >&2; exit 1; }
(cd "$work" && exec "$build/yvcontrol" room.yobj >runtime.log 2>&1) &
runtime=$!

output=$(cd "$work" && timeout 90 python3 "$source_dir/examples/panel/linkclient.py" 2>&1)
status=$?
printf '%s\n' "$output"

failures=0
if [ "$status" -ne 0 ]; then
    echo "FAIL: linkclient.py ended with status $status" >&2
    failures=1
fi
expected=(
    'panel <- 59 56 00 00 00 02 19 01 1a ac   registration request'
    'panel -> 59 56 00 00 00 12 1f 31 3a 31 30 30 30 31 3a 50 61 6e 65 6c 3a 31 2e 30 6f ac   registration 1:10001:Panel:1.0'
    'panel -> 59 56 00 00 00 0e 2a 00 00 00 01 31 30 30 30 31 3a 31 3a 30 f2 ac   push of button 1 [1]'
    'panel <- 59 56 00 00 00 05 21 00 00 00 01 22 ac   acknowledgement of 1'
    'panel -> 59 56 00 00 00 11 2c 00 00 00 03 31 30 30 30 31 3a 30 3a 31 3a 37 31 98 ac   level 1 to 71 [3]'
    'panel <- 59 56 00 00 00 09 1d 00 00 00 01 31 3a 37 31 f1 ac   command 29 [1]: 1:71'
    'panel <- 59 56 00 00 00 01 16 16 ac   keep-alive answer'
    'tool  <- 59 56 00 00 00 35 14 02'
    'notice, kind 2: 按钮按下：设备号 10001，通道代码 1，电平代码 0'
)
for line in "${expected[@]}"; do
    if ! grep -qF -- "$line" <<<"$output"; then
        echo "FAIL: linkclient.py did not print: $line" >&2
        failures=1
    fi
done
[ "$failures" -eq 0 ] || { echo "runtime log:" >&2; cat "$work/runtime.log" >&2; }
exit "$failures"
