# tests/runfolder.sh — sourced by tests/isolate and tests/private-home.
#
# run_folder PREFIX: makes the run's temporary folder ${TMPDIR:-/tmp}/PREFIX.XXXXXX and prints
# its path. The run holds a lock on the folder's ".owner" for as long as it, or anything it
# started, lives (the descriptor is inherited). A run killed outright (SIGKILL, as ctest ends
# a test past its time-out) cannot remove its folder; the next run removes every folder of
# that prefix whose ".owner" nobody holds any more. A folder without ".owner" is not taken for
# ours and is left alone.
#
# The lock's descriptor is left open in the caller's shell as $run_folder_lock: call it as
# `run_folder PREFIX >file` or read the path from $run_folder_path, not in $( ), which would
# hold the lock in a subshell that ends at once.
run_folder()
{
    local prefix=$1 base=${TMPDIR:-/tmp} dir
    for dir in "$base/$prefix".*; do
        [ -d "$dir" ] && [ -O "$dir" ] && [ -f "$dir/.owner" ] || continue
        # Taken while the folder goes: a run starting at the same time sees it held.
        (flock -n 9 && rm -rf -- "$dir") 9<"$dir/.owner" 2>/dev/null
    done

    run_folder_path=$(mktemp -d "$base/$prefix.XXXXXX") || return 1
    # Locked before it has its name, so that no run sees it unlocked.
    exec {run_folder_lock}>"$run_folder_path/.owner.new" &&
        flock -x "$run_folder_lock" &&
        mv -- "$run_folder_path/.owner.new" "$run_folder_path/.owner" || {
        rm -rf -- "$run_folder_path"
        return 1
    }
}
