#!/usr/bin/env bash
# Speed of the restore into a folder against the plain tools on the same disk, run side by side in alternating order:
# a plain run of (a) 20,000 files of 4 KB and (b) one 2 GB file against `cp -a` of the run folder (the restore may
# take at most 1.25 times), and (c) a compressed run of the small files against a bare `7zz x` of its archive (at most
# 1.05 times). Both sides are timed as whole processes; a `sync` after each copy gives the next one a clean disk.
# Each side goes first in half of the rounds (an odd ROUNDS is raised by one): the first copy after the targets are
# cleared is the slower one, by up to a second for the small files.
# Prints each round, the ratios of the totals and the restore's peak memory for each case (it must stay flat: no
# whole-file buffers).
#
#   bench/restore_bench.sh [bench-build-dir]        ROUNDS=6 FILES=20000 BIG_MB=2048 by default
#
# Needs the restore_bench program:
#   cmake -S . -B build-bench -G Ninja -DQK_BUILD_BENCH=ON && cmake --build build-bench --target restore_bench
set -eu

build=${1:-build-bench}
rounds=${ROUNDS:-6}
((rounds % 2 == 0)) || rounds=$((rounds + 1))
files=${FILES:-20000}
big_mb=${BIG_MB:-2048}
bench=$(realpath "$build/bench/restore_bench" 2>/dev/null || true)
[[ -x $bench ]] || { echo "missing $build/bench/restore_bench: build the restore_bench target first" >&2; exit 2; }
command -v 7zz >/dev/null || { echo "7zz is not installed" >&2; exit 2; }

work=$(mktemp -d "${BENCH_DIR:-$PWD}/qk-restore-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/bench_common.sh"
use_private_home

# A recorded run of the tree: prints its history file. Each run gets its own destination and task history.
record_run() {
    local tree=$1 kind=$2 dest=$work/runs/$kind-$(basename "$tree")
    rm -rf "$XDG_DATA_HOME" && mkdir -p "$dest"
    "$bench" backup "$tree" "$dest" "$kind" | sed -n 's/^record=//p'
}

tool_cp() { cp -a "$run_folder" "$work/tool/"; }
tool_7zz() { 7zz x -bd -bso0 -bsp0 "$run_folder/backup.7z" -o"$work/tool"; }
restore() { "$bench" restore "$record" "$work/restore" >"$work/restore.out"; }

# Each copy starts from an empty target and a disk with nothing left to write.
fresh_targets() {
    rm -rf "$work/tool" "$work/restore"
    mkdir "$work/tool" "$work/restore"
    settle
}

# measure <label> <tool function> <limit>
measure() {
    local label=$1 tool=$2 limit=$3 r t e tool_total=0 restore_total=0
    # Warm the page cache so that neither side pays for the first read.
    find "$run_folder" -type f -exec cat {} + >/dev/null
    for ((r = 1; r <= rounds; r++)); do
        fresh_targets
        if ((r % 2)); then
            t=$(seconds_of "$tool")
            settle
            e=$(seconds_of restore)
        else
            e=$(seconds_of restore)
            settle
            t=$(seconds_of "$tool")
        fi
        printf '%s round %d: %s %.2f s, restore %.2f s (%s)\n' "$label" "$r" "$tool" "$t" "$e" "$(cat "$work/restore.out")"
        tool_total=$(awk -v a="$tool_total" -v b="$t" 'BEGIN { print a + b }')
        restore_total=$(awk -v a="$restore_total" -v b="$e" 'BEGIN { print a + b }')
    done
    rm -rf "$work/tool" "$work/restore"
    awk -v e="$restore_total" -v b="$tool_total" -v l="$label" -v m="$limit" \
        'BEGIN { printf "%s ratio restore/tool: %.3f (limit %s)\n", l, e / b, m }'
    echo "$label peak memory of the restore: $(sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' "$work/restore.out") KB"
}

run_case() {
    local label=$1 tree=$2 kind=$3 tool=$4 limit=$5
    record=$(record_run "$tree" "$kind")
    [[ -n $record ]] || { echo "$label: the backup run failed" >&2; exit 1; }
    run_folder=$(find "$work/runs/$kind-$(basename "$tree")" -mindepth 2 -maxdepth 2 -type d | head -1)
    measure "$label" "$tool" "$limit"
    rm -rf "$work/runs"
}

make_small "$work/small"
run_case "(a) $files files of 4 KB, plain" "$work/small" plain tool_cp 1.25
run_case "(c) $files files of 4 KB, compressed" "$work/small" compressed tool_7zz 1.05
rm -rf "$work/small"

make_big "$work/big"
run_case "(b) one file of $big_mb MB, plain" "$work/big" plain tool_cp 1.25
