#!/usr/bin/env bash
# Archiving speed of the archive engine against a bare `7zz a` with the same switches on the same files, run side
# by side in alternating order. Prints each round, the ratio of the totals (the engine may take at most 1.05 times
# the bare run) and the engine process's own peak memory for the whole tree and for its small files alone (it must
# not grow with the amount of data).
#
#   bench/archive_bench.sh [build-dir]        ROUNDS=3 SIZE_MB=200 by default
#
# Needs the archive_bench program: configure with -DQK_BUILD_BENCH=ON and build its target.
set -eu

build=${1:-build}
rounds=${ROUNDS:-3}
size_mb=${SIZE_MB:-200}
bench=$build/bench/archive_bench
[[ -x $bench ]] || { echo "missing $bench: build the archive_bench target first" >&2; exit 2; }
command -v 7zz >/dev/null || { echo "7zz is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
digest=4B47D6EC1437DE887D6D5823A2C3DDB0
source "$(dirname "$0")/bench_common.sh"

# A mixed tree: large incompressible files, large text-like files, and many small files of both kinds.
make_tree() {
    local root=$1 mb=$2 i
    mkdir -p "$root/media" "$root/docs" "$root/small"
    for ((i = 0; i < mb * 35 / 100 / 5; i++)); do
        head -c 5M /dev/urandom >"$root/media/clip$i.bin"
    done
    for ((i = 0; i < mb * 35 / 100 / 5; i++)); do
        head -c 3750K /dev/urandom | base64 >"$root/docs/report$i.txt"
    done
    local count=$((mb * 30 / 100 * 1024 / 24))
    for ((i = 0; i < count; i++)); do
        mkdir -p "$root/small/d$((i % 50))"
        if ((i % 2)); then
            head -c 24K /dev/urandom >"$root/small/d$((i % 50))/f$i.dat"
        else
            yes "line $i of a small text file" | head -c 24K >"$root/small/d$((i % 50))/f$i.txt"
        fi
    done
}

bare() {
    rm -f "$work/bare.7z"
    printf '%s\n' "$digest" | 7zz a -t7z -mx=3 -m0=LZMA:d=32k -ms=off -mhe=off -spf2 -bsp1 -bb1 -y -p \
        "$work/bare.7z" "$1" >/dev/null
}

engine() {
    rm -f "$work/engine.7z"
    printf '%s\n' "$digest" | "$bench" -p "$work/engine.7z" "$1"
}

make_tree "$work/tree" "$size_mb"
echo "tree: $(du -sm "$work/tree" | cut -f1) MB in $(find "$work/tree" -type f | wc -l) files"
# Warm the page cache so that neither side pays for the first read.
cat $(find "$work/tree" -type f) >/dev/null

bare_total=0
engine_total=0
for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then
        b=$(seconds_of bare "$work/tree")
        e=$(seconds_of engine "$work/tree")
    else
        e=$(seconds_of engine "$work/tree")
        b=$(seconds_of bare "$work/tree")
    fi
    printf 'round %d: bare %.2f s, engine %.2f s\n' "$r" "$b" "$e"
    bare_total=$(awk -v a="$bare_total" -v b="$b" 'BEGIN { print a + b }')
    engine_total=$(awk -v a="$engine_total" -v b="$e" 'BEGIN { print a + b }')
done
awk -v e="$engine_total" -v b="$bare_total" 'BEGIN { printf "ratio engine/bare: %.3f (limit 1.05)\n", e / b }'
engine "$work/tree" | sed 's/^/full tree: /'

rm -rf "$work/tree/media" "$work/tree/docs"
engine "$work/tree/small" | sed 's/^/small files only: /'
