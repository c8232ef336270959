#!/usr/bin/env bash
# Idle cost of kuv-desktop in its two usual states, under its own Xvfb with a tray host and a
# temp HOME:
#   1. the Control Deck shown on Overview (the popout not made yet): PSS and CPU;
#   2. resting in the tray: the popout opened and put away, the Deck closed to the tray, both
#      pages frozen and then discarded. Commands called (counted at the bridge), CPU over the
#      rest period and PSS.
# PSS is summed from /proc/<pid>/smaps_rollup and CPU from /proc/<pid>/stat over the app and all
# its web-engine children.
#   bench/desktop_idle_cost.sh [path/to/kuv-desktop] [settle-seconds] [sample-seconds] [rest-seconds]
# A hidden page is discarded after 5 minutes in normal use; here after 20 s
# (KUV_DISCARD_HIDDEN_AFTER), so the resting state is reached quickly.
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/bin/kuv-desktop}"
settle="${2:-15}"
sample="${3:-20}"
rest="${4:-60}"
discard=20
helper="$(dirname "$binary")/kuv-x11-helper"
[ -x "$binary" ] || { echo "no $binary: build it first (scripts/build.sh)" >&2; exit 1; }
[ -x "$helper" ] || { echo "no $helper: build the kuv-x11-helper target" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed (scripts/setup.sh)" >&2; exit 1; }

source bench/desktop_session.sh

HOME="$work" XDG_CACHE_HOME="$work/.cache" XDG_DATA_HOME="$work/.local/share" \
  QT_LOGGING_RULES="kuv.bridge.debug=true;kuv.page.debug=true" KUV_DISCARD_HIDDEN_AFTER=$discard \
  setsid stdbuf -eL -oL "$binary" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
echo "settling for ${settle}s (the Control Deck loads, the tray icon appears)" >&2
sleep "$settle"

pss() {  # prints each process and returns the total in KiB through $pss_kb
  pss_kb=0
  for p in $(tree "$app"); do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    pss_kb=$((pss_kb + ${kb:-0}))
    printf '  %-8s %-24s %8.1f MiB\n' "$p" "$(cut -c1-24 /proc/"$p"/comm 2>/dev/null)" \
      "$(awk -v k="${kb:-0}" 'BEGIN{print k/1024}')"
  done
}
cpu_over() {  # percent of one core used by the app's tree over $1 seconds
  local procs t0 t1
  procs=($(tree "$app"))
  t0=$(cpu_ticks "${procs[@]}")
  sleep "$1"
  t1=$(cpu_ticks "${procs[@]}")
  awk -v d=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v s="$1" 'BEGIN { printf "%.2f", 100 * d / hz / s }'
}
calls() { grep -c 'kuv.bridge: call ' "$work/app.log" || true; }
tray_click() {
  local icon geometry
  for panel in $(xdotool search --class trayer); do xdotool windowraise "$panel"; done
  for icon in $(xdotool search --class '^KUV$'); do
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    if ((WIDTH > 1 && WIDTH <= 128 && HEIGHT <= 128)); then
      xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
      return
    fi
  done
  echo "no tray icon found" >&2
}

echo "== the Control Deck shown on Overview"
pss
deck_pss=$pss_kb
deck_cpu=$(cpu_over "$sample")

# The popout made and put away, then the Deck closed to the tray (a window manager's close).
tray_click
sleep 5
tray_click
main_id=$(xdotool search --name '^Z\.I\.Z\. — Control Deck$' | head -1)
# A busy bare X server now and then drops the request: ask again, as a window manager would.
for _ in 1 2 3 4 5 6; do
  "$helper" close "$main_id"
  sleep 3
  xdotool search --onlyvisible --name 'Control Deck' >/dev/null || break
done
if xdotool search --onlyvisible --name 'Control Deck' >/dev/null; then
  echo "the Control Deck did not close: the resting figures would not be of a resting app" >&2
  exit 1
fi
echo "waiting $((discard + 5))s for both pages to freeze and main to be discarded" >&2
sleep $((discard + 5))
grep -o 'kuv.page: [a-z]* [a-z]*' "$work/app.log" | sort | uniq -c | sed 's/^/  /' >&2
c0=$(calls)
rest_cpu=$(cpu_over "$rest")
c1=$(calls)
echo "== resting in the tray, both windows hidden"
pss
rest_pss=$pss_kb

awk -v dp="$deck_pss" -v dc="$deck_cpu" -v rp="$rest_pss" -v rc="$rest_cpu" -v n=$((c1 - c0)) \
  -v s="$sample" -v r="$rest" 'BEGIN {
  printf "Control Deck on Overview: PSS %.1f MiB, CPU %.2f %% of one core over %d s\n", dp / 1024, dc, s
  printf "Resting in the tray:      PSS %.1f MiB, CPU %.2f %% of one core over %d s, %d commands called\n", rp / 1024, rc, r, n
}'
