#!/usr/bin/env bash
# Compares two builds of kuv on the same warm tree: `kuv call kuv_measure_sludge` of build A and
# of build B, run alternately (A B B A ...) after one warm-up run of each, so load from other work
# falls on both alike. Prints the wall and CPU medians of each and the median of the per-pair
# ratios B / A (1.00 = no change).
#
#   bench/sludge_ab_bench.sh HOME RUNS KUV_A KUV_B
#
# HOME is a tree from bench/sludge_make_home.py.
set -euo pipefail
home=$(cd "$1" && pwd)
runs=$2
kuv_a=$3
kuv_b=$4

# Wall seconds and CPU seconds (user + system) of one measure by the given kuv: "wall cpu".
timed() {
  local out
  out=$(mktemp)
  env -u USERPROFILE HOME="$home" /usr/bin/time -f "%e %U %S" -o "$out" \
    "$1" call kuv_measure_sludge >/dev/null
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$out"
  rm -f "$out"
}

median() {
  sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

echo "tree: $home, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $runs pairs"
timed "$kuv_a" >/dev/null
timed "$kuv_b" >/dev/null
a_wall=() a_cpu=() b_wall=() b_cpu=() ratios=()
for ((i = 0; i < runs; i++)); do
  # Alternate which build goes first, so neither always runs right after the other.
  if ((i % 2 == 0)); then
    read -r aw ac < <(timed "$kuv_a")
    read -r bw bc < <(timed "$kuv_b")
  else
    read -r bw bc < <(timed "$kuv_b")
    read -r aw ac < <(timed "$kuv_a")
  fi
  a_wall+=("$aw") a_cpu+=("$ac") b_wall+=("$bw") b_cpu+=("$bc")
  ratios+=("$(echo "scale=3; $bw / $aw" | bc)")
done
echo "A $kuv_a: median $(printf '%s\n' "${a_wall[@]}" | median)s wall," \
  "$(printf '%s\n' "${a_cpu[@]}" | median)s CPU  (wall runs: ${a_wall[*]})"
echo "B $kuv_b: median $(printf '%s\n' "${b_wall[@]}" | median)s wall," \
  "$(printf '%s\n' "${b_cpu[@]}" | median)s CPU  (wall runs: ${b_wall[*]})"
echo "median of per-pair wall ratios B / A: $(printf '%s\n' "${ratios[@]}" | median)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
