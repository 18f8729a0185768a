#!/usr/bin/env bash
# check_readme_help.sh ROOT BUILD, run inside tests/isolate (yvcontrol and yvdaemon are runtimes):
# each --help text README.md shows (the ```text block after a line "<!-- help: NAME -->") is
# what the program prints, letter for letter; yvmini prints what yvcontrol does, under its name.
set -u
root=$1
build=$2

declare -A binary=([ycc]=ycc [yvcontrol]=yvcontrol [yvmini]=yvmini [yvdaemon]=yvdaemon [netcheck]=netcheck/netcheck)
declare -A shownAs=([yvmini]=yvcontrol)

shown()
{
    awk -v marker="<!-- help: $1 -->" '
        $0 == marker { found = 1; next }
        found && !inside && /^```text$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$root/README.md"
}

# yvdaemon installs its restart script in the folder it starts in.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
for name in ycc yvcontrol yvmini yvdaemon netcheck; do
    source=${shownAs[$name]:-$name}
    expected=$(shown "$source")
    if [ -z "$expected" ]; then
        echo "FAIL: README.md shows no --help of $source" >&2
        failures=1
        continue
    fi
    expected=${expected//$source/$name}
    # Under its bare name, as a user on the PATH runs it.
    actual=$(bash -c 'exec -a "$0" "$1" --help' "$name" "$build/${binary[$name]}" 2>&1)
    if [ "$actual" != "$expected" ]; then
        echo "FAIL: $name --help is not what README.md shows:" >&2
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2
        failures=1
    fi
done
exit "$failures"
