#!/usr/bin/env bash
# Listing an archive of many items in one folder into the decrypt window's tree, against a bare `7zz l -slt` of the
# same archive (the listing may take at most 2 times the bare run), and collecting the indices of every row ticked
# (at most 1 s).
#
#   bench/decrypt_bench.sh [build-dir]        ITEMS=50000 by default
#
# Needs the decrypt_bench program: configure with -DQK_BUILD_BENCH=ON and build its target.
set -eu

build=${1:-build}
items=${ITEMS:-50000}
bench=$build/bench/decrypt_bench
[[ -x $bench ]] || { echo "missing $bench: build the decrypt_bench target first" >&2; exit 2; }
command -v 7zz >/dev/null || { echo "7zz is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/folder"
(cd "$work/src/folder" && seq -f "item%06g.txt" 1 "$items" | xargs touch)
(cd "$work/src" && 7zz a -bd -bso0 "$work/many.enc" folder)

start=$(date +%s.%N)
7zz l -slt "$work/many.enc" >/dev/null
bare=$(echo "$(date +%s.%N) - $start" | bc)
read -r _ count _ listing _ collecting _ chosen < <("$bench" "$work/many.enc")
echo "items $count: 7zz l -slt ${bare}s, tree listing ${listing}s (ratio $(echo "scale=2; $listing / $bare" | bc)), collecting $chosen indices ${collecting}s"
