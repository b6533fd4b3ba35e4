#!/usr/bin/env bash
# Speed of a plain backup run against `cp -a` of the same tree on the same disk, run side by side in alternating
# order, for (a) 20,000 files of 4 KB and (b) one 2 GB file. Both sides are timed as whole processes (the run with
# its recount and the program's start); both include putting the data on the drive (the run flushes before it reports
# success, cp -a is followed by sync), and a `sync` after each copy gives the next one a clean disk. Prints each round,
# the ratio of the totals (the run may take at most 1.25 times cp -a) and the run's peak memory for both trees (it must
# stay flat: no whole-file buffers).
#
#   bench/backup_bench.sh [bench-build-dir]        ROUNDS=5 FILES=20000 BIG_MB=2048 by default
#
# Needs the backup_bench program:
#   cmake -S . -B build-bench -G Ninja -DQK_BUILD_BENCH=ON && cmake --build build-bench --target backup_bench
set -eu

build=${1:-build-bench}
rounds=${ROUNDS:-5}
files=${FILES:-20000}
big_mb=${BIG_MB:-2048}
bench=$build/bench/backup_bench
[[ -x $bench ]] || { echo "missing $bench: build the backup_bench target first" >&2; exit 2; }

work=$(mktemp -d "${BENCH_DIR:-$PWD}/qk-backup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/bench_common.sh"
use_private_home

# A run reports success only once its data is on the drive, so cp -a is timed with the sync that does the same.
copy_cp() {
    cp -a "$1" "$work/cp/" && sync
}

copy_run() {
    "$bench" "$1" "$work/run" >"$work/run.out"
}

# Each copy starts from an empty target and a disk with nothing left to write.
fresh_targets() {
    rm -rf "$work/cp" "$work/run"
    mkdir "$work/cp" "$work/run"
    settle
}

measure() {
    local label=$1 tree=$2 r c e cp_total=0 run_total=0
    # Warm the page cache so that neither side pays for the first read.
    find "$tree" -type f -exec cat {} + >/dev/null
    for ((r = 1; r <= rounds; r++)); do
        fresh_targets
        if ((r % 2)); then
            c=$(seconds_of copy_cp "$tree")
            settle
            e=$(seconds_of copy_run "$tree")
        else
            e=$(seconds_of copy_run "$tree")
            settle
            c=$(seconds_of copy_cp "$tree")
        fi
        printf '%s round %d: cp -a %.2f s, run %.2f s (%s)\n' "$label" "$r" "$c" "$e" "$(cat "$work/run.out")"
        cp_total=$(awk -v a="$cp_total" -v b="$c" 'BEGIN { print a + b }')
        run_total=$(awk -v a="$run_total" -v b="$e" 'BEGIN { print a + b }')
    done
    rm -rf "$work/cp" "$work/run"
    awk -v e="$run_total" -v b="$cp_total" -v l="$label" 'BEGIN { printf "%s ratio run/cp: %.3f (limit 1.25)\n", l, e / b }'
}

make_small "$work/small"
measure "(a) $files files of 4 KB" "$work/small"
peak_small=$(sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' "$work/run.out")
rm -rf "$work/small"

make_big "$work/big"
measure "(b) one file of $big_mb MB" "$work/big"
peak_big=$(sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' "$work/run.out")
echo "peak memory of the run: small files ${peak_small} KB, big file ${peak_big} KB"
