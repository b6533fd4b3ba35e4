#!/usr/bin/env bash
# Bookmark merges.
#  Firefox: NEW new bookmarks merged into a profile of PLACES places and BOOKMARKS bookmarks (one transaction), then
#  the same merge again with nothing new; each beside the same merge done set-wise in SQL.
#  Chrome: CHROME_NEW bookmarks merged into a Bookmarks file of CHROME_HAVE, then again with nothing new.
#
#   bench/bookmarks_bench.sh [build-dir]      PLACES=100000 BOOKMARKS=5000 NEW=5000 CHROME_HAVE=20000
#                                             CHROME_NEW=20000 by default
#
# Needs the bookmarks_bench and chrome_bookmarks_bench programs: configure with -DQK_BUILD_BENCH=ON and build them.
set -eu

build=${1:-build}
for bench in "$build/bench/bookmarks_bench" "$build/bench/chrome_bookmarks_bench"; do
    [[ -x $bench ]] || { echo "missing $bench: build its target first" >&2; exit 2; }
done
"$build/bench/bookmarks_bench" "${PLACES:-100000}" "${BOOKMARKS:-5000}" "${NEW:-5000}"
"$build/bench/chrome_bookmarks_bench" "${CHROME_HAVE:-20000}" "${CHROME_NEW:-20000}"
