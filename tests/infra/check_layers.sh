#!/usr/bin/env bash
# Checks that the layers only point down.
#
#   check_layers.sh SOURCE_ROOT YCC ARCHIVE...
#
# 1. No source file of a layer includes a header of a layer above it, or of a sibling it does
#    not build on (the compiler and the runtime's side share only the core and the built-ins).
# 2. No CMakeLists.txt of a layer links a library of a layer it may not include.
# 3. The compiler links nothing of Qt Network or Qt SerialPort, and none of the code of the
#    ARCHIVEs (the host's services, device routing, the link), by their global symbols.
#
# Prints one line per fault and exits 1 when there is any.
set -u
root=$1
ycc=$2
shift 2
failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# What each layer may include and link, itself included. tests/, bench/ and examples/ sit
# outside the layers and may use anything.
declare -A allowed=(
    [resources]="resources"
    [model]="model interpreter"
    [interpreter]="model interpreter"
    [builtins]="model interpreter builtins"
    [compiler]="model interpreter builtins compiler resources"
    [host]="model interpreter host resources"
    [devices]="model interpreter host devices"
    [link]="model interpreter host devices link"
    [runtime]="model interpreter builtins host devices link runtime resources"
    [daemon]="model link daemon resources"
    [emulator]="link emulator resources"
    [netcheck]="netcheck"
    [reference]="reference resources"
)
# The libraries each folder makes.
declare -A libraries=(
    [resources]="resources emulatorresources referenceresources" [model]="corenet durablefile" [interpreter]="core" [builtins]="builtins"
    [compiler]="compiler" [host]="host" [devices]="devices" [link]="linkframe link"
    [runtime]="runtime" [daemon]="daemon" [emulator]="emulatorlink emulator" [reference]="reference"
    [netcheck]=""
)

cd "$root" || exit 1

# 1. Includes.
for layer in "${!allowed[@]}"; do
    for file in "$layer"/*.h "$layer"/*.cpp "$layer"/*.y "$layer"/*.l; do
        [ -f "$file" ] || continue
        while IFS= read -r target; do
            case " ${allowed[$layer]} " in
                *" $target "*) ;;
                *) fail "$file includes $target/ (a $layer file may include: ${allowed[$layer]})" ;;
            esac
        done < <(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z]*\)/.*|\1|p' "$file" | sort -u)
    done
done

# 2. Libraries linked by each layer's CMakeLists.txt.
for layer in "${!allowed[@]}"; do
    lists="$layer/CMakeLists.txt"
    [ -f "$lists" ] || continue
    mayLink=""
    for other in ${allowed[$layer]}; do
        mayLink="$mayLink ${libraries[$other]}"
    done
    # Every word after target_link_libraries(... that names one of our libraries.
    linked=$(tr '\n' ' ' <"$lists" | grep -o 'target_link_libraries([^)]*)' | sed 's/target_link_libraries(//; s/)//' |
             tr ' ' '\n' | grep -v -E '^(PUBLIC|PRIVATE|INTERFACE|)$' | sort -u)
    for lib in $linked; do
        known=0
        for owner in "${!libraries[@]}"; do
            case " ${libraries[$owner]} " in *" $lib "*) known=1 ;; esac
        done
        [ "$known" = 1 ] || continue
        case " $mayLink " in
            *" $lib "*) ;;
            *) fail "$lists links $lib (a $layer library may link:$mayLink)" ;;
        esac
    done
done

# 3. What ycc links.
if ldd "$ycc" | grep -E 'libQt5(Network|SerialPort)' >/dev/null; then
    fail "$ycc links $(ldd "$ycc" | grep -o -E 'libQt5(Network|SerialPort)[^ ]*' | tr '\n' ' ')"
fi
yccSymbols=$(mktemp)
trap 'rm -f "$yccSymbols"' EXIT
nm --defined-only "$ycc" | awk '$2 == "T" { print $3 }' | sort -u >"$yccSymbols"
for archive in "$@"; do
    shared=$(nm --defined-only "$archive" 2>/dev/null | awk '$2 == "T" { print $3 }' | sort -u | comm -12 - "$yccSymbols")
    if [ -n "$shared" ]; then
        fail "$ycc holds code of $(basename "$archive"): $(echo "$shared" | head -n 3 | c++filt | tr '\n' ' ')"
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "check_layers: $failures fault(s)" >&2
    exit 1
fi
echo "check_layers: the layers point down; ycc links the core, the built-ins and the compiler only"
