#!/usr/bin/env bash
# Real-time copying: the time from a file's close to its complete copy in the task's run folder (median and 95th
# percentile over FILES files written INTERVAL_MS apart, the one-second settle of every batch included), and the
# CPU the process uses while nothing changes (the watch blocks in the kernel, it never polls).
#
#   bench/realtime_bench.sh [build-dir]      FILES=200 INTERVAL_MS=50 IDLE_S=10 FOLDERS=1000 by default
#
# Needs the realtime_bench program: configure with -DQK_BUILD_BENCH=ON and build its target.
set -eu

build=${1:-build}
bench=$build/bench/realtime_bench
[[ -x $bench ]] || { echo "missing $bench: build the realtime_bench target first" >&2; exit 2; }
exec "$bench" "${FILES:-200}" "${INTERVAL_MS:-50}" "${IDLE_S:-10}" "${FOLDERS:-1000}"
