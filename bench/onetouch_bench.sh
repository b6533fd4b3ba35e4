#!/usr/bin/env bash
# The idle cost of the one-touch button threads with no bridge attached: the share of one core the three threads
# take while waiting (the goal is that a program left running all day costs nothing noticeable), then what one
# Genesys button query costs on the library's real path: its ioctl calls and allocations (goal: one, none).
#
#   bench/onetouch_bench.sh [build-dir] [seconds]
#
# Needs the onetouch_bench program: configure with -DQK_BUILD_BENCH=ON and build its target.
set -eu

build=${1:-build}
seconds=${2:-10}
bench=$build/bench/onetouch_bench
[[ -x $bench ]] || { echo "missing $bench: build the onetouch_bench target first" >&2; exit 2; }
"$bench" "$(cd "$build/bin" && pwd)" "$seconds"
