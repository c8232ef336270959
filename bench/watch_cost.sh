#!/usr/bin/env bash
# What watching costs the desktop app: kuv-desktop under its own Xvfb with a tray host and a
# temp HOME, run twice for the same span, once with the login-job watch and the process sample
# on (the defaults) and once with both off (desktop.ini, group "watch"). Prints CPU (utime +
# stime from /proc/<pid>/stat, the app's own process, where the watch lives, and the whole
# tree) and PSS (smaps_rollup, the app's own process and the whole tree) for each.
#   bench/watch_cost.sh [path/to/kuv-desktop] [seconds] [sample-seconds]
# The process table is sampled once a minute in normal use; pass a shorter sample-seconds to see
# the sample's own cost (KUV_RUNAWAY_SAMPLE_SECONDS), then scale.
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/bin/kuv-desktop}"
span="${2:-300}"
sample="${3:-60}"
settle=20
[ -x "$binary" ] || { echo "no $binary: build it first (scripts/build.sh)" >&2; exit 1; }

source bench/desktop_session.sh

pss_kb() {
  local sum=0 kb
  for p in "$@"; do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    sum=$((sum + ${kb:-0}))
  done
  echo "$sum"
}

hz=$(getconf CLK_TCK)
measure() {  # $1: on|off
  local home="$work/home-$1"
  mkdir -p "$home/.local/share/kuv" "$home/.config"
  if [ "$1" = off ]; then
    printf '[watch]\nlogin_jobs=false\nrunaways=false\n' >"$home/.local/share/kuv/desktop.ini"
  fi
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_DATA_HOME="$home/.local/share" KUV_RUNAWAY_SAMPLE_SECONDS="$sample" \
    setsid "$binary" >"$work/app-$1.log" 2>&1 &
  local app=$!
  pids+=($app)
  sleep "$settle"
  local own0 all0 own1 all1
  own0=$(cpu_ticks "$app")
  all0=$(cpu_ticks $(tree "$app"))
  sleep "$span"
  own1=$(cpu_ticks "$app")
  all1=$(cpu_ticks $(tree "$app"))
  awk -v o=$((own1 - own0)) -v a=$((all1 - all0)) -v hz="$hz" -v s="$span" -v w="$1" \
    -v po="$(pss_kb "$app")" -v pa="$(pss_kb $(tree "$app"))" 'BEGIN {
      printf "watch %-3s  app process: %.3f %% of a core, PSS %.1f MiB;  whole tree: %.3f %%, PSS %.1f MiB\n",
        w, 100 * o / hz / s, po / 1024, 100 * a / hz / s, pa / 1024 }'
  kill -TERM -- "-$app" 2>/dev/null || true
  sleep 2
}

echo "each run: ${settle}s to settle, then ${span}s measured; process sample every ${sample}s" >&2
measure on
measure off
