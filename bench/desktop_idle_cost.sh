#!/usr/bin/env bash
# What kuv-desktop costs in its usual states, under its own Xvfb with a tray host and a temp HOME.
# kuv-desktop is the tray; the web engine with both windows runs in kuv-pages, its child, only
# while a window needs it. Figures, each summed over every KUV process (the tray, kuv-pages and
# the web engine's processes below it): PSS from /proc/<pid>/smaps_rollup, CPU from /proc/<pid>/stat.
#   1. started hidden (as at login): PSS, CPU over the rest period;
#   2. the Control Deck shown on Overview: PSS, CPU over the sample period;
#   3. resting after use: the Deck and the popout put away, their pages discarded, kuv-pages
#      gone: PSS, CPU over the rest period, commands called meanwhile;
#   4. the time to show, each from rest (no kuv-pages running) and warm (kuv-pages up, the window
#      hidden a moment before): the popout from a tray click, the Deck from the tray menu's
#      "Show Control Deck". A show from rest counts until the window is on screen, its page
#      loaded and its first command answered; a warm one until the window is on screen.
#   bench/desktop_idle_cost.sh [path/to/kuv-desktop] [tries] [settle-seconds] [sample-seconds] [rest-seconds]
# A hidden page is discarded after 5 minutes in normal use; here after $KUV_DISCARD_HIDDEN_AFTER
# seconds (default 3), so the resting state comes quickly.
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/bin/kuv-desktop}"
tries="${2:-20}"
settle="${3:-10}"
sample="${4:-20}"
rest="${5:-60}"
discard="${KUV_DISCARD_HIDDEN_AFTER:-3}"
helper="$(dirname "$binary")/kuv-x11-helper"
[ -x "$binary" ] || { echo "no $binary: build it first (scripts/build.sh)" >&2; exit 1; }
[ -x "$helper" ] || { echo "no $helper: build the kuv-x11-helper target" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed (scripts/setup.sh)" >&2; exit 1; }

source bench/desktop_session.sh

HOME="$work" XDG_CACHE_HOME="$work/.cache" XDG_DATA_HOME="$work/.local/share" \
  XDG_CONFIG_HOME="$work/.config" XDG_CURRENT_DESKTOP='' \
  QT_LOGGING_RULES="kuv.bridge.debug=true;kuv.page.debug=true;kuv.pages.debug=true" \
  KUV_DISCARD_HIDDEN_AFTER=$discard \
  setsid stdbuf -eL -oL "$binary" --hidden >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
echo "settling for ${settle}s (the tray icon appears)" >&2
sleep "$settle"

MAIN='^Z\.I\.Z\. — Control Deck$'
POPOUT='^KUV Systray$'

pss() {  # prints each process and sets the total in KiB in $pss_kb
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
shown() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
pages_running() { [ "$(tree "$app" | wc -w)" -gt 1 ]; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
point_at_tray() {
  local icon
  for panel in $(xdotool search --class trayer); do xdotool windowraise "$panel"; done
  for icon in $(xdotool search --class '^KUV$'); do
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    if ((WIDTH > 1 && WIDTH <= 128 && HEIGHT <= 128)); then
      xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
      return
    fi
  done
  echo "no tray icon found" >&2
  exit 1
}
open_menu() { point_at_tray; xdotool click 3; sleep 0.6; xdotool key Down; }
close_main() {
  local id
  id=$(xdotool search --onlyvisible --name "$MAIN" | head -1)
  # A busy bare X server now and then drops the request: ask again, as a window manager would.
  for _ in $(seq 1 20); do
    "$helper" close "$id"
    for _ in 1 2 3 4 5 6 7 8 9 10; do shown "$MAIN" || return 0; sleep 0.2; done
  done
  echo "the Control Deck did not close; the app said:" >&2
  grep -v "kuv.bridge" "$work/app.log" | tail -20 >&2
  exit 1
}
wait_rest() {  # until kuv-pages has ended
  for _ in $(seq 1 $((10 * (discard + 30)))); do pages_running || return 0; sleep 0.1; done
  echo "kuv-pages did not end after both windows were put away" >&2
  exit 1
}
# Milliseconds from $1 until window $2 is on screen and, when $3 (the window's label) is given,
# its page has loaded and has had its first reply since log offset $4.
time_show() {
  local start=$1 title=$2 label=${3:-} mark=${4:-0} deadline
  deadline=$((start + 30000))
  until shown "$title"; do
    (($(now_ms) < deadline)) || { echo "the window did not show" >&2; exit 1; }
    sleep 0.01
  done
  if [ -n "$label" ]; then
    until tail -c +"$mark" "$work/app.log" | grep -q "kuv.page: $label loaded" &&
      tail -c +"$mark" "$work/app.log" | grep -q "kuv.bridge: reply $label "; do
      (($(now_ms) < deadline)) || { echo "the page did not load" >&2; exit 1; }
      sleep 0.01
    done
  fi
  echo $(($(now_ms) - start))
}
log_size() { echo $(($(stat -c %s "$work/app.log") + 1)); }

echo "== started hidden (as at login)"
pss
hidden_pss=$pss_kb
hidden_cpu=$(cpu_over "$rest")

# The Deck from the tray menu, first show from a tray-only start.
open_menu
xdotool key Return
time_show "$(now_ms)" "$MAIN" main 1 >/dev/null
sleep "$settle"
echo "== the Control Deck shown on Overview"
pss
deck_pss=$pss_kb
deck_cpu=$(cpu_over "$sample")

# The popout made and put away, then the Deck closed to the tray (a window manager's close).
point_at_tray
xdotool click 1
sleep 3
point_at_tray
xdotool click 1
close_main
echo "waiting for both pages to rest and kuv-pages to end" >&2
wait_rest
grep -o 'kuv.page: [a-z]* [a-z]*' "$work/app.log" | sort | uniq -c | sed 's/^/  /' >&2
sleep 2
c0=$(calls)
rest_cpu=$(cpu_over "$rest")
c1=$(calls)
echo "== resting after use, both windows hidden"
pss
rest_pss=$pss_kb

echo "== time to show, $tries tries each" >&2
popout_cold=() popout_warm=() deck_cold=() deck_warm=()
for i in $(seq 1 "$tries"); do
  wait_rest
  sleep 0.5
  point_at_tray
  mark=$(log_size)
  t0=$(now_ms)
  xdotool click 1
  popout_cold+=("$(time_show "$t0" "$POPOUT" popout "$mark")")
  sleep 1
  point_at_tray
  xdotool click 1
  sleep 1.5
  point_at_tray
  t0=$(now_ms)
  xdotool click 1
  popout_warm+=("$(time_show "$t0" "$POPOUT")")
  sleep 0.5
  point_at_tray
  xdotool click 1

  wait_rest
  sleep 0.5
  open_menu
  mark=$(log_size)
  t0=$(now_ms)
  xdotool key Return
  deck_cold+=("$(time_show "$t0" "$MAIN" main "$mark")")
  sleep 1
  close_main
  sleep 1.5
  open_menu
  t0=$(now_ms)
  xdotool key Return
  deck_warm+=("$(time_show "$t0" "$MAIN")")
  sleep 0.5
  close_main
  echo "  try $i: popout ${popout_cold[-1]} / ${popout_warm[-1]} ms, Deck ${deck_cold[-1]} / ${deck_warm[-1]} ms (from rest / warm)" >&2
done

summary() {  # name, limit in ms, values
  local name=$1 limit=$2
  shift 2
  printf '%s\n' "$@" | sort -n | awk -v name="$name" -v limit="$limit" '
    { v[NR] = $1; if ($1 <= limit) ok++ }
    END { printf "  %-18s median %5d ms, max %5d ms, %d of %d within %d ms\n", name, v[int((NR + 1) / 2)], v[NR], ok, NR, limit }'
}

awk -v hp="$hidden_pss" -v hc="$hidden_cpu" -v dp="$deck_pss" -v dc="$deck_cpu" \
  -v rp="$rest_pss" -v rc="$rest_cpu" -v n=$((c1 - c0)) -v s="$sample" -v r="$rest" 'BEGIN {
  printf "Started hidden:           PSS %.1f MiB, CPU %.2f %% of one core over %d s\n", hp / 1024, hc, r
  printf "Control Deck on Overview: PSS %.1f MiB, CPU %.2f %% of one core over %d s\n", dp / 1024, dc, s
  printf "Resting after use:        PSS %.1f MiB, CPU %.2f %% of one core over %d s, %d commands called\n", rp / 1024, rc, r, n
}'
echo "Time to show:"
summary "popout from rest" 1500 "${popout_cold[@]}"
summary "popout warm" 500 "${popout_warm[@]}"
summary "Deck from rest" 1500 "${deck_cold[@]}"
summary "Deck warm" 500 "${deck_warm[@]}"
