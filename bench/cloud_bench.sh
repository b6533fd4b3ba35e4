#!/usr/bin/env bash
# One file of SIZE_MB (1024 by default) downloaded from the local fake Dropbox by a Dropbox download run, against
# `curl --cacert` of the same URL: the run may take at most 1.25 times curl's wall time (best of three each), and the
# process's peak memory stays flat (under 100 MB) whatever the file's size. Prints both.
#
#   bench/cloud_bench.sh [build-dir]        SIZE_MB=1024 by default
#
# Needs the cloud_bench and fake_dropbox_service programs: configure with -DQK_BUILD_BENCH=ON and build both.
set -eu

build=${1:-build}
size_mb=${SIZE_MB:-1024}
bench=$build/bench/cloud_bench
service=$build/bench/fake_dropbox_service
for program in "$bench" "$service"; do
  [[ -x $program ]] || { echo "missing $program: build the cloud_bench and fake_dropbox_service targets" >&2; exit 2; }
done
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 2; }

work=$(mktemp -d)
service_pid=
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/account" "$work/curl" "$work/run"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/account/big.bin"

"$service" "$work/account" >"$work/service.out" &
service_pid=$!
for _ in $(seq 100); do
  grep -q '^ca ' "$work/service.out" 2>/dev/null && break
  sleep 0.1
done
base=$(sed -n 's/^base //p' "$work/service.out")
ca=$(sed -n 's/^ca //p' "$work/service.out")
[[ -n $base && -n $ca ]] || { echo "the fake service did not start" >&2; exit 1; }

# The signed address the run itself sends: the fake checks every signature, so curl is given the same one.
url=$("$bench" --print-url "$base" "$ca" /big.bin "$work/run")
# Best of three each, taken in turns, so a busy moment of the machine weighs on neither alone.
best() { if [[ -z $1 ]] || (( $(echo "$2 < $1" | bc) )); then echo "$2"; else echo "$1"; fi; }
curl_s= run_s= peak_mb=0
for _ in 1 2 3; do
  start=$(date +%s.%N)
  curl -sS --fail --cacert "$ca" -o "$work/curl/big.bin" "$url"
  curl_s=$(best "$curl_s" "$(echo "$(date +%s.%N) - $start" | bc)")
  rm -f "$work/curl/big.bin"

  rm -rf "$work/run/Dropbox Download"
  read -r outcome seconds peak < <("$bench" "$base" "$ca" /big.bin "$work/run")
  [[ $outcome == done ]] || { echo "the download run failed" >&2; exit 1; }
  cmp -s "$work/account/big.bin" "$work/run/Dropbox Download/bench/run/big.bin" || { echo "the file differs" >&2; exit 1; }
  run_s=$(best "$run_s" "$seconds")
  (( peak > peak_mb )) && peak_mb=$peak
done
ratio=$(echo "scale=2; $run_s / $curl_s" | bc)
echo "${size_mb} MiB: curl ${curl_s}s, download run ${run_s}s (ratio $ratio, goal at most 1.25), peak memory ${peak_mb} MB (goal under 100)"
