#!/usr/bin/env bash
# Firefox bookmark merge: NEW new bookmarks merged into a profile of PLACES places and BOOKMARKS bookmarks (one
# transaction), then the same merge again with nothing new.
#
#   bench/bookmarks_bench.sh [build-dir]      PLACES=100000 BOOKMARKS=5000 NEW=5000 by default
#
# Needs the bookmarks_bench program: configure with -DQK_BUILD_BENCH=ON and build its target.
set -eu

build=${1:-build}
bench=$build/bench/bookmarks_bench
[[ -x $bench ]] || { echo "missing $bench: build the bookmarks_bench target first" >&2; exit 2; }
exec "$bench" "${PLACES:-100000}" "${BOOKMARKS:-5000}" "${NEW:-5000}"
