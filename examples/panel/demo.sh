#!/usr/bin/env bash
# tests/isolate bash examples/panel/demo.sh BUILD_DIR [PROGRAM.yts]
#
# The main job's demo: compiles the program (default examples/room.yts) with BUILD_DIR/ycc,
# runs it in BUILD_DIR/yvcontrol and lets BUILD_DIR/scriptedpanel drive it over 127.0.0.1:6139.
# Both sides are printed as they happen: the panel's lines start with "panel", the runtime's
# with "runtime │". It refuses to run outside tests/isolate, since the runtime announces
# itself on its network.
#
# Exit status 0 when the panel got its acknowledgements and levels back, the runtime logged
# the relay and serial actions of the pushes and ended cleanly after the panel's reboot
# command; 1 otherwise, 2 when it was not run inside tests/isolate.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ -z "${1:-}" ]; then
    echo "usage: demo.sh BUILD_DIR [PROGRAM.yts]" >&2
    exit 1
fi
# An absolute path: the compiler runs in a folder of its own.
build=$(cd "$1" && pwd) || exit 1
program=${2:-$here/../room.yts}
runtime_timeout=60
end_timeout=15

# The namespace of tests/isolate holds exactly these interfaces.
interfaces=$(ip -o link show 2>/dev/null | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
if [ "$interfaces" != "eth0 lo veth-peer " ]; then
    echo "demo.sh: run it inside tests/isolate, never on the host network" >&2
    exit 2
fi

say() { printf '\n==> %s\n' "$*"; }
fail()
{
    printf 'demo: FAILED: %s\n' "$*" >&2
    exit 1
}

for tool in ycc yvcontrol scriptedpanel; do
    [ -x "$build/$tool" ] || fail "$build/$tool was not built"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$program" .yts)
cp "$program" "$work/" || fail "cannot read $program"

say "ycc $name.yts"
(cd "$work" && timeout 60 "$build/ycc" "$name.yts") || fail "ycc refused $program"
[ -f "$work/$name.yobj" ] || fail "ycc wrote no program object"

say "yvcontrol $name.yobj, driven by scriptedpanel over 127.0.0.1:6139 (isolated network)"
log=$work/runtime.log
# The runtime's lines go to the log and, marked, to the screen; its status to a file once it
# has ended.
(
    timeout "$runtime_timeout" "$build/yvcontrol" "$work/$name.yobj" 2>&1 &
    echo $! >"$work/runtime.pid"
    wait $!
    echo $? >"$work/runtime.status"
) | tee "$log" | sed -u 's/^/runtime │ /' &
runtime_output=$!

panel_status=0
timeout "$runtime_timeout" "$build/scriptedpanel" || panel_status=$?

# After the reboot command the runtime ends on its own; if it does not, or the panel's script
# broke off before it, it is stopped here.
if [ "$panel_status" -eq 0 ]; then
    for _ in $(seq $((end_timeout * 10))); do
        [ -e "$work/runtime.status" ] && break
        sleep 0.1
    done
fi
if [ ! -e "$work/runtime.status" ]; then
    kill "$(cat "$work/runtime.pid")" 2>/dev/null
fi
wait "$runtime_output"
runtime_status=$(cat "$work/runtime.status" 2>/dev/null || echo none)

echo
[ "$panel_status" -eq 0 ] || fail "the panel's script did not go through (status $panel_status)"
[ "$runtime_status" = 0 ] || fail "yvcontrol did not end cleanly after the reboot command (status $runtime_status)"
# The runtime logs in Chinese: relay on/off and the serial port's sent data.
expect_logged()
{
    grep -qF -- "$1" "$log" || fail "the runtime did not log $2"
}
expect_logged '"打开继电器：1"' "relay 1 on (button 1)"
expect_logged '发送的数据为 PWR ON"' "'PWR ON' sent to the projector (button 1)"
expect_logged '"关闭继电器：1"' "relay 1 off (button 2)"
expect_logged '发送的数据为 PWR OFF"' "'PWR OFF' sent to the projector (button 2)"
echo "demo: the panel's pushes and levels were acknowledged, the volume came back, the runtime" \
     "switched relay 1 and sent the projector its strings, and ended cleanly"
