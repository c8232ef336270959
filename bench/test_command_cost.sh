#!/usr/bin/env bash
# What each step of the test command costs: bench/test_command_cost.sh [--cold] [CHECKOUT]
#
# Runs the steps of CHECKOUT's scripts/test.sh (default: this checkout) one at a time, as the
# script itself would, and prints per step its wall time, its CPU time (user + sys of every
# process it waited for) and the load average when it began. On a shared machine the wall time
# mostly measures the other users; the CPU seconds compare fairly between runs.
#
# --cold: no compiler cache (CCACHE_DISABLE=1 and no compiler launcher), as on a fresh machine.
# A step that fails stops the run, as it stops the test command.
set -euo pipefail

cold=0
if [ "${1:-}" = --cold ]; then
  cold=1
  shift
fi
checkout=$(realpath "${1:-$(dirname "$0")/..}")
cd "$checkout"
if ((cold)); then
  export CCACHE_DISABLE=1
  unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
fi

# The steps are the lines of scripts/test.sh after its `cd`, so this measures what the test
# command really runs. A step's package build is timed apart from the package test.
mapfile -t steps < <(sed -n '/^cd /,$p' scripts/test.sh | tail -n +2 | grep -v -e '^#' -e '^[[:space:]]*$')
expanded=()
for s in "${steps[@]}"; do
  if [[ "$s" == 'tests/package/run.sh "$(scripts/package.sh)"' ]]; then
    expanded+=('scripts/package.sh >"$KUV_BENCH_DEB"' 'tests/package/run.sh "$(cat "$KUV_BENCH_DEB")"')
  else
    expanded+=("$s")
  fi
done
export KUV_BENCH_DEB
KUV_BENCH_DEB=$(mktemp)
times_file=$(mktemp)
trap 'rm -f "$KUV_BENCH_DEB" "$times_file"' EXIT

echo "checkout $(git rev-parse --short HEAD) at $checkout; cold=$cold; $(nproc) cores"
printf '%-70s %8s %8s %8s %6s\n' step wall_s cpu_s user_s load
total_wall=0
total_cpu=0
for s in "${expanded[@]}"; do
  load=$(cut -d' ' -f1 /proc/loadavg)
  log=$(mktemp)
  if ! /usr/bin/time -o "$times_file" -f '%e %U %S' bash -euo pipefail -c "$s" >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "FAILED: $s (log: $log)" >&2
    exit 1
  fi
  rm -f "$log"
  read -r wall user sys <"$times_file"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
  printf '%-70s %8.1f %8.1f %8.1f %6s\n' "${s:0:70}" "$wall" "$cpu" "$user" "$load"
  total_wall=$(awk -v a="$total_wall" -v b="$wall" 'BEGIN { print a + b }')
  total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { print a + b }')
done
printf '%-70s %8.1f %8.1f %8s %6s\n' total "$total_wall" "$total_cpu" '' "$(cut -d' ' -f1 /proc/loadavg)"
