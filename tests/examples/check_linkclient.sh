#!/usr/bin/env bash
# check_linkclient.sh SOURCE_DIR BUILD_DIR, run inside tests/isolate: runs the command of
# docs/link.md that starts the Python link client (examples/panel/linkclient.py) against
# examples/room.yts in yvcontrol, as written there but for the build folder, and checks that it
# ends with status 0 and prints the frames the doc shows: the registration, the acknowledged
# push, the level coming back, the keep-alive answer, the notices of a monitoring tool, an
# upload whose runs the client's own MD4 checks, and one with a chunk sent again whose digest
# covers the file from that chunk on, as docs/link.md says (MD4("panel") of "hello, panel").
set -u
source_dir=$1
build=$2

# The doc's shell block that runs linkclient.py, with its build folder made ours.
command=$(awk '/^```sh$/ { inside = 1; block = ""; next }
    inside && /^```$/ { if (block ~ /linkclient\.py/) { printf "%s", block; exit } inside = 0; next }
    inside { block = block $0 "\n" }' "$source_dir/docs/link.md")
if [ -z "$command" ]; then
    echo "FAIL: docs/link.md has no shell block that runs linkclient.py" >&2
    exit 1
fi
command=${command//'"$src/build/'/"\"$build/"}

output=$(cd "$source_dir" && timeout 120 bash -c "$command" 2>&1)
status=$?
printf '%s\n' "$output"

failures=0
if [ "$status" -ne 0 ]; then
    echo "FAIL: the doc's command ended with status $status" >&2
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
    'tool  <- 59 56 00 00 00 11 25 86 64 37 cb 7a 79 4b ce 2b 72 7a cc 03 62 ee 27 7a ac   MD4 of the run: 866437cb7a794bce2b727acc0362ee27'
    'tool  -> 59 56 00 00 00 11 26 86 64 37 cb 7a 79 4b ce 2b 72 7a cc 03 62 ee 27 7b ac   confirmation: MD4 of the file'
    'tool  <- 59 56 00 00 00 01 27 27 ac   upload accepted'
    'tool  -> 59 56 00 00 00 0a 23 00 00 00 07 70 61 6e 65 6c 3a ac   chunk at offset 7 again'
    'tool  <- 59 56 00 00 00 11 25 7c 37 31 f7 44 bf e8 43 ad 17 6a d0 3b 53 05 6b 2a ac   MD4 of the run: 7c3731f744bfe843ad176ad03b53056b'
    'tool  -> 59 56 00 00 00 11 26 7c 37 31 f7 44 bf e8 43 ad 17 6a d0 3b 53 05 6b 2b ac   confirmation: MD4 of the file from offset 7 on'
    'done: the runtime acknowledged the input, sent level 1 = 71 back and took the uploads'
)
for line in "${expected[@]}"; do
    if ! grep -qF -- "$line" <<<"$output"; then
        echo "FAIL: linkclient.py did not print: $line" >&2
        failures=1
    fi
done
exit "$failures"
