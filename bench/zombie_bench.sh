#!/usr/bin/env bash
# The zombie verdict on a real leaked worker: starts an orphaned, busy, single-threaded program
# named `node` holding 2 GiB (built here from a few lines of C), runs `kuv call kuv_scan` RUNS
# times in a row, and prints for each call whether the worker was listed, its cpu_percent, and
# whether its memory_mb equals /proc/PID/statm resident pages x page size exactly. The worker is
# always killed at the end.
#
#   bench/zombie_bench.sh [RUNS] [KUV]
#
# KUV defaults to build-release/bin/kuv. Targets: listed RUNS/RUNS, every cpu_percent in
# [90, 110], memory exact. The CPU target needs a machine that gives the worker a core: the
# script also prints the share of a core the worker got over each call, from its own CPU time.
set -euo pipefail
runs=${1:-20}
kuv=${2:-$(dirname "$0")/../build-release/bin/kuv}
work=$(mktemp -d /tmp/kuv-zombie-bench.XXXXXX)
worker=""
cleanup() {
  if [ -n "$worker" ]; then kill -9 "$worker" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/node.c" <<'C'
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <unistd.h>
int main(void) {
  size_t size = (size_t)2176 << 20; /* 2.125 GiB: above the 2 GiB line */
  char *block = malloc(size);
  if (!block) return 1;
  memset(block, 1, size);
  /* Read the block back through a volatile pointer, or the compiler drops the unused
     allocation and the worker holds a megabyte instead of 2 GiB. */
  volatile char *keep = block;
  printf("%d %d\n", getpid(), keep[size - 1]);
  fflush(stdout);
  fclose(stdout);
  for (volatile unsigned long spin = 0;; spin++) {}
}
C
cc -O1 -o "$work/node" "$work/node.c"
mkdir -p "$work/home"

# Orphaned: started by a subshell that exits at once, so its parent is gone.
(setsid "$work/node" >"$work/pid" &)
for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.1; done
worker=$(cut -d" " -f1 "$work/pid")
echo "worker pid $worker, parent $(awk '{print $4}' /proc/"$worker"/stat), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"

page=$(getconf PAGESIZE)
tck=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' /proc/"$worker"/stat; }
listed=0
in_range=0
exact=0
for ((i = 1; i <= runs; i++)); do
  t0=${EPOCHREALTIME/./}
  c0=$(cpu_ticks)
  HOME="$work/home" "$kuv" call kuv_scan "{\"targetDir\": \"$work/home\"}" >"$work/report.json"
  c1=$(cpu_ticks)
  t1=${EPOCHREALTIME/./}
  resident=$(awk '{print $2}' /proc/"$worker"/statm)
  line=$(python3 - "$worker" "$resident" "$page" "$work/report.json" <<'PY'
import json, sys
pid, resident, page = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
report = json.load(open(sys.argv[4]))
mine = [z for z in report["zombie_items"] if z["pid"] == pid]
if not mine:
    print("no - -")
else:
    z = mine[0]
    exact = z["memory_mb"] == resident * page / 1048576
    print("yes", z["cpu_percent"], "exact" if exact else f"differs:{z['memory_mb']}vs{resident * page / 1048576}")
PY
  )
  read -r seen cpu mem <<<"$line"
  share=$(awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) -v hz="$tck" 'BEGIN { printf "%.0f", c / hz / (t / 1e6) * 100 }')
  printf 'scan %2d: listed %-3s cpu_percent %-8s memory %s (worker got %s%% of a core over the call)\n' \
    "$i" "$seen" "$cpu" "$mem" "$share"
  if [ "$seen" = yes ]; then
    listed=$((listed + 1))
    awk -v c="$cpu" 'BEGIN { exit !(c >= 90 && c <= 110) }' && in_range=$((in_range + 1))
    [ "$mem" = exact ] && exact=$((exact + 1))
  fi
done
echo "listed $listed/$runs, cpu_percent in [90, 110] $in_range/$listed, memory_mb exact $exact/$listed"
