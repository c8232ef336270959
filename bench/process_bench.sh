#!/usr/bin/env bash
# Times `kuv call kuv_get_active_processes` against `ps -e -o pid,ppid,rss,etimes,pcpu,comm`,
# the standard tool reading the same per-process figures. Runs alternate after one warm-up of
# each; prints both medians and the median of the per-pair ratios, first on the machine as it
# is, then with 500 extra sleeping processes started (and always stopped) by this script.
#
#   bench/process_bench.sh [RUNS] [KUV]
#
# KUV defaults to build-release/bin/kuv.
set -euo pipefail
runs=${1:-31}
kuv=${2:-$(dirname "$0")/../build-release/bin/kuv}

run_kuv() { "$kuv" call kuv_get_active_processes >/dev/null; }
run_ps() { ps -e -o pid,ppid,rss,etimes,pcpu,comm >/dev/null; }

# Microseconds spent in one run; EPOCHREALTIME needs no child process of its own.
micros() {
  local start=${EPOCHREALTIME/./} end
  "$@"
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

compare() {
  local label=$1 k p kuv_times=() ps_times=() ratios=()
  run_kuv
  run_ps
  for ((i = 0; i < runs; i++)); do
    k=$(micros run_kuv)
    p=$(micros run_ps)
    kuv_times+=("$k")
    ps_times+=("$p")
    ratios+=("$(awk -v k="$k" -v p="$p" 'BEGIN { printf "%.4f", k / p }')")
  done
  printf '%s (%d processes): kuv %s us, ps %s us, median ratio %s\n' "$label" \
    "$(ls -d /proc/[0-9]* | wc -l)" \
    "$(printf '%s\n' "${kuv_times[@]}" | median)" \
    "$(printf '%s\n' "${ps_times[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
}

sleepers=()
stop_sleepers() {
  if ((${#sleepers[@]})); then kill "${sleepers[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap stop_sleepers EXIT

compare "as is"
for ((i = 0; i < 500; i++)); do
  sleep 3600 &
  sleepers+=("$!")
done
compare "with 500 sleepers"
