#!/usr/bin/env bash
# The decrypt window over an archive of ITEMS items in one folder (ITEMS + 1 with the folder), named as a camera
# names them (IMG_000001.JPG: a "_" in every name): the listing, the window opening the archive and then that folder,
# collecting the indices of every row ticked, and extracting them, against a bare `7zz l -slt` of the same archive and
# a bare `7zz x` of the same names. The bare run goes through the program's own 7zz runner, so both sides run 7zz
# with the same switches and environment (the program names the time zone for its 7zz: without it, 7zz reads the
# zone file again for every item and the bare run looks slower than it is). Goals: listing <= 2x the bare run,
# the folder open under 0.5 s, collecting under 1 s, extracting <= 1.25x the bare `7zz x`.
#
#   bench/decrypt_bench.sh [build-dir]        ITEMS=50000 ROUNDS=5 by default
#
# Needs the decrypt_bench program: configure with -DQK_BUILD_BENCH=ON and build its target.
set -eu

build=${1:-build}
items=${ITEMS:-50000}
rounds=${ROUNDS:-5}
bench=$build/bench/decrypt_bench
[[ -x $bench ]] || { echo "missing $bench: build the decrypt_bench target first" >&2; exit 2; }
command -v 7zz >/dev/null || { echo "7zz is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/folder"
(cd "$work/src/folder" && seq -f "IMG_%06g.JPG" 1 "$items" | xargs touch)
(cd "$work/src" && 7zz a -bd -bso0 "$work/many.enc" folder)

"$bench" "$work/many.enc" "$rounds"
