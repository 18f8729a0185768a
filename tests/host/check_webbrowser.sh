#!/usr/bin/env bash
# Headless Chromium loads the test web package (tests/fixtures/web: a page with a style sheet,
# a script, an image and a sound) from yvcontrol's own HTTP server, and the page's script
# reports what the browser made of it: the script ran, the style applied, the image decoded,
# the sound loaded and seekable (the browser fetches media by byte ranges) and a ranged fetch.
#
#   tests/isolate tests/host/check_webbrowser.sh SOURCE_ROOT YVCONTROL
#
# Run only inside tests/isolate (yvcontrol binds port 80 and 6139). Exit 77 (skipped) when
# chromium is not installed.
set -u
root=$1
yvcontrol=$2

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
    echo "check_webbrowser: chromium is not installed; skipped"
    exit 77
fi

data="$XDG_DATA_HOME/yelvant/master"
mkdir -p "$data/web"
cp "$root"/tests/fixtures/web/* "$data/web/"
log="$TMPDIR/yvcontrol.log"
"$yvcontrol" >"$log" 2>&1 &
runtime=$!
trap 'kill "$runtime" 2>/dev/null; wait "$runtime" 2>/dev/null' EXIT

for _ in $(seq 100); do
    curl -s -o /dev/null http://127.0.0.1/ && break
    sleep 0.2
done

dom=$(timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$TMPDIR/chromium" --virtual-time-budget=20000 --dump-dom http://127.0.0.1/ 2>"$TMPDIR/chromium.log")
status=$?
if [ $status -ne 0 ]; then
    echo "check_webbrowser: chromium failed ($status)"
    tail -n 20 "$TMPDIR/chromium.log"
    exit 1
fi

# The lines the page's script wrote into #result.
result=$(printf '%s\n' "$dom" | sed -n '/<pre id="result">/,/<\/pre>/p')
printf '%s\n' "$result"
failures=0
expect()
{
    if ! printf '%s\n' "$result" | grep -qxF -- "$1"; then
        echo "FAIL: expected the line '$1'"
        failures=$((failures + 1))
    fi
}
expect "<pre id=\"result\">script=ran"
expect "style=rgb(10, 20, 30)"
expect "image=16x12"
expect "audio=2.00"
expect "seekable=2.00"
expect "range=206 bytes 100-199/16044 100"
expect "end</pre>"

# A media element's own request, as the browser sends it for the sound.
headers=$(curl -s -D - -o /dev/null -H 'Range: bytes=0-' -H 'Accept-Encoding: identity;q=1, *;q=0' http://127.0.0.1/tone.wav | tr -d '\r')
for line in "HTTP/1.1 206 OK" "Content-Range: bytes 0-16043/16044" "Content-Length: 16044" "Server: YVWeb 1.0" \
    "Content-Type: audio/x-wav"; do
    if ! printf '%s\n' "$headers" | grep -qixF -- "$line"; then
        echo "FAIL: the ranged answer lacks '$line'"
        failures=$((failures + 1))
    fi
done

if [ $failures -ne 0 ]; then
    echo "check_webbrowser: $failures failure(s); runtime log:"
    tail -n 20 "$log"
    exit 1
fi
echo "check_webbrowser: the browser rendered the web package served by yvcontrol"
