#!/usr/bin/env bash
# Times the Windows build's sizing under Wine: `kuv.exe call kuv_measure_sludge` with targetDir
# on a tree (about 50k files from `bench/sludge_make_home.py TREE --projects 62`), for one or
# two builds run alternately after one warm-up run of each (warm page cache). Also times a call
# that touches no files (`kuv_get_quarantine_path`), which is what starting a program under Wine
# costs, and prints each build's wall median, its median above that start cost, and, with two
# builds, the median of the per-pair ratios B / A.
#
#   bench/wine_sizing_bench.sh TREE RUNS KUV_EXE_A [KUV_EXE_B]
set -euo pipefail
tree=$(cd "$1" && pwd)
runs=$2
exes=("$3")
[ $# -ge 4 ] && exes+=("$4")

command -v wine >/dev/null || { echo "wine is not installed" >&2; exit 1; }
work=$(mktemp -d /tmp/kuv-wine-bench.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
# The first start creates the prefix; a persistent server keeps later starts cheap and alike.
wine cmd /c exit 0 >/dev/null 2>&1
wineserver -p >/dev/null 2>&1 || true

win_tree="Z:${tree//\//\\\\}"
args="{\"targetDir\":\"$win_tree\"}"

# Wall seconds of one call: "seconds".
timed() {
  local out
  out=$(mktemp)
  /usr/bin/time -f "%e" -o "$out" wine "$@" >"$work/reply" 2>/dev/null </dev/null
  cat "$out"
  rm -f "$out"
}

median() {
  sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

files=$(find "$tree" -type f | wc -l)
echo "tree: $tree, $files files, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $runs runs"
for exe in "${exes[@]}"; do
  timed "$exe" call kuv_measure_sludge "$args" >/dev/null
  head -c 200 "$work/reply"
  echo
done

: >"$work/start"
for i in $(seq 1 "$runs"); do
  timed "${exes[0]}" call kuv_get_quarantine_path >>"$work/start"
  order=(0 1)
  [ $((i % 2)) -eq 0 ] && order=(1 0)
  for k in "${order[@]}"; do
    [ "$k" -lt "${#exes[@]}" ] || continue
    timed "${exes[$k]}" call kuv_measure_sludge "$args" >>"$work/t$k"
  done
done

start=$(median <"$work/start")
echo "start cost (kuv_get_quarantine_path), median: ${start} s"
for k in "${!exes[@]}"; do
  m=$(median <"$work/t$k")
  echo "build $k (${exes[$k]}): median ${m} s, above start $(awk -v a="$m" -v b="$start" 'BEGIN {printf "%.2f", a - b}') s"
done
if [ "${#exes[@]}" -eq 2 ]; then
  ratio=$(paste "$work/t0" "$work/t1" | awk '{print $2 / $1}' | median)
  echo "median of per-pair ratios B / A: $ratio"
fi
