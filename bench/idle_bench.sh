#!/usr/bin/env bash
# Start-up time and idle footprint of the program with FOLDERS folders watched by a real-time task, beside a minimal
# Qt Widgets window: the time from start to the main window answering, and after IDLE_S seconds idle, the resident
# memory, threads and change watches.
#
#   bench/idle_bench.sh [build-dir]      FOLDERS=10000 IDLE_S=5 ROUNDS=3 by default
#
# Needs the idle_bench program: configure with -DQK_BUILD_BENCH=ON and build its target. QK_PROGRAM names another
# build of the program to measure.
set -eu

build=${1:-build}
bench=$build/bench/idle_bench
[[ -x $bench ]] || { echo "missing $bench: build the idle_bench target first" >&2; exit 2; }
exec "$bench" "${FOLDERS:-10000}" "${IDLE_S:-5}" "${ROUNDS:-3}"
