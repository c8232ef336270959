#!/usr/bin/env bash
# Idle cost of kuv-desktop: both windows loaded, the tray icon shown, nothing polling. Runs the
# app under its own Xvfb with a tray host and a temp HOME, then sums PSS (from
# /proc/<pid>/smaps_rollup) and CPU time over the app and all its web-engine children.
#   bench/desktop_idle_cost.sh [path/to/kuv-desktop] [settle-seconds] [sample-seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/bin/kuv-desktop}"
settle="${2:-15}"
sample="${3:-20}"
[ -x "$binary" ] || { echo "no $binary: build it first (scripts/build.sh)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  sleep 1
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and tells us its number.
mkfifo "$work/display"
setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 display <"$work/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

setsid trayer --edge top --align center --widthtype request --height 32 >/dev/null 2>&1 &
pids+=($!)
sleep 1

HOME="$work" XDG_CACHE_HOME="$work/.cache" setsid "$binary" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
echo "settling for ${settle}s (both pages load, the tray icon appears)" >&2
sleep "$settle"

tree() {  # the app and every descendant
  local all=("$1") frontier=("$1") next
  while ((${#frontier[@]})); do
    next=()
    for p in "${frontier[@]}"; do
      for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do next+=("$c"); done
    done
    all+=("${next[@]}")
    frontier=("${next[@]}")
  done
  echo "${all[@]}"
}
cpu_ticks() {  # utime + stime of every process given, in clock ticks
  local sum=0
  for p in "$@"; do
    read -r -a f < <(sed 's/^.*) //' /proc/"$p"/stat 2>/dev/null) || continue
    sum=$((sum + f[11] + f[12]))
  done
  echo "$sum"
}

procs=($(tree "$app"))
pss_kb=0
for p in "${procs[@]}"; do
  kb=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
  pss_kb=$((pss_kb + ${kb:-0}))
  printf '  %-8s %-24s %8.1f MiB\n' "$p" "$(cut -c1-24 /proc/"$p"/comm 2>/dev/null)" "$(awk -v k="${kb:-0}" 'BEGIN{print k/1024}')"
done
t0=$(cpu_ticks "${procs[@]}")
sleep "$sample"
t1=$(cpu_ticks "${procs[@]}")
hz=$(getconf CLK_TCK)

awk -v n="${#procs[@]}" -v pss="$pss_kb" -v d=$((t1 - t0)) -v hz="$hz" -v s="$sample" 'BEGIN {
  printf "processes: %d (kuv-desktop and its web-engine children)\n", n
  printf "PSS total: %.1f MiB\n", pss / 1024
  printf "CPU while idle: %.2f %% of one core over %d s\n", 100 * d / hz / s, s
}'
