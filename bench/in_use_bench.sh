#!/usr/bin/env bash
# What the in-use check costs: `kuv call kuv_measure_sludge` over a folder with one artefact of
# exactly 1 MiB (a finding, so the processes' working folders, open files and maps are read from
# /proc, once) against the same folder with one byte less (no finding, /proc never read).
# Alternating runs after one warm-up of each; prints both medians and their difference, first on
# the machine as it is, then with 500 extra sleeping processes that the script starts and stops.
#
#   bench/in_use_bench.sh [RUNS] [KUV]
set -euo pipefail
runs=${1:-21}
kuv=${2:-$(dirname "$0")/../build-release/bin/kuv}
tmp=$(mktemp -d)
sleepers=()
cleanup() {
  [ ${#sleepers[@]} -gt 0 ] && kill "${sleepers[@]}" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/with/app/target" "$tmp/without/app/target" "$tmp/home"
truncate -s 1048576 "$tmp/with/app/target/blob"
truncate -s 1048575 "$tmp/without/app/target/blob"

ms() {  # wall milliseconds of one measurement of folder $1
  local start end
  start=$(date +%s%N)
  env -u USERPROFILE HOME="$tmp/home" "$kuv" call kuv_measure_sludge \
    "{\"targetDir\":\"$tmp/$1\"}" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() {
  sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

measure() {
  local with=() without=()
  ms with >/dev/null
  ms without >/dev/null
  for ((i = 0; i < runs; i++)); do
    with+=("$(ms with)")
    without+=("$(ms without)")
  done
  local w o
  w=$(printf '%s\n' "${with[@]}" | median)
  o=$(printf '%s\n' "${without[@]}" | median)
  echo "$1: $(ls /proc | grep -c '^[0-9]') processes; with /proc read ${w} us, without ${o} us," \
    "difference $((w - o)) us (medians of $runs runs)"
}

measure "as is"
for ((i = 0; i < 500; i++)); do
  sleep 600 &
  sleepers+=($!)
done
measure "with 500 sleepers"
