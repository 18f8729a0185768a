#!/usr/bin/env bash
# check_maindemo.sh DEMO BUILD_DIR, run inside tests/isolate: runs the main job's demo and
# checks that it ends with status 0 and that what it prints shows the system at work: the
# panel's input acknowledged, the volume coming back (71 as sent, 150 kept at 100), and the
# runtime's log of the relay and serial actions the two buttons cause. The build folder is
# handed on as a path relative to the folder it runs in, as a user types it.
set -u
demo=$1
build=$(realpath --relative-to=. "$2")

output=$(timeout 150 bash "$demo" "$build" 2>&1)
status=$?
printf '%s\n' "$output"

failures=0
if [ "$status" -ne 0 ]; then
    echo "FAIL: the demo ended with status $status" >&2
    failures=1
fi
expected=(
    'panel ← ack [1]'
    'panel ← ack [6]'
    'panel ← level 1 = 71 '
    'panel ← level 1 = 100 '
    'runtime │ "打开继电器：1"'
    'runtime │ "发送端口命令：端口号为 1，发送的数据为 PWR ON"'
    'runtime │ "关闭继电器：1"'
    'runtime │ "发送端口命令：端口号为 1，发送的数据为 PWR OFF"'
    'runtime │ "重启设备"'
)
for line in "${expected[@]}"; do
    if ! grep -qF -- "$line" <<<"$output"; then
        echo "FAIL: the demo did not print: $line" >&2
        failures=1
    fi
done
exit "$failures"
