#!/usr/bin/env bash
# Where the time to show a window from rest goes: starts kuv-desktop --hidden under its own Xvfb
# with a tray host, then, each try from rest (no kuv-pages running), clicks the tray icon and
# prints every step kuv-desktop and kuv-pages log under kuv.startup, in milliseconds after the
# first (the pointer reaching the icon, the click), up to the popout's first reply; then the
# same for the Deck from the tray menu (opened 0.6 s before "Show Control Deck" is chosen).
#   bench/desktop_show_steps.sh [path/to/kuv-desktop] [tries]
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/bin/kuv-desktop}"
tries="${2:-3}"
command -v xdotool >/dev/null || { echo "xdotool is needed (scripts/setup.sh)" >&2; exit 1; }

source bench/desktop_session.sh

HOME="$work" XDG_CACHE_HOME="$work/.cache" XDG_DATA_HOME="$work/.local/share" \
  XDG_CONFIG_HOME="$work/.config" XDG_CURRENT_DESKTOP='' \
  QT_LOGGING_RULES="kuv.startup.debug=true;kuv.bridge.debug=true;kuv.page.debug=true" \
  KUV_DISCARD_HIDDEN_AFTER=1 \
  setsid stdbuf -eL -oL "$binary" --hidden >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
sleep 5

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
pages_running() { [ "$(tree "$app" | wc -w)" -gt 1 ]; }
wait_rest() {
  for _ in $(seq 1 400); do pages_running || return 0; sleep 0.1; done
  echo "kuv-pages did not end" >&2
  exit 1
}
wait_reply() {  # label, log offset
  for _ in $(seq 1 300); do
    tail -c +"$2" "$work/app.log" | grep -q "kuv.startup: [0-9]* pages: reply $1" && return 0
    sleep 0.1
  done
  echo "no reply for $1" >&2
  exit 1
}
timeline() {  # log offset: every step after it, in ms after the first
  tail -c +"$1" "$work/app.log" | grep -o 'kuv.startup: [0-9]* .*' |
    awk '{ t = $2; $1 = ""; $2 = ""; if (!t0) t0 = t; printf "  %6d ms %s\n", t - t0, $0 }'
}
close_main() {
  local id
  id=$(xdotool search --onlyvisible --name '^Z\.I\.Z\. — Control Deck$' | head -1)
  for _ in $(seq 1 20); do
    "$(dirname "$binary")/kuv-x11-helper" close "$id"
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      xdotool search --onlyvisible --name '^Z\.I\.Z\. — Control Deck$' >/dev/null || return 0
      sleep 0.2
    done
  done
}
pages_cpu_ms() {  # CPU used so far by kuv-pages and the web engine's processes, in ms
  local procs
  procs=($(tree "$app"))
  echo $(($(cpu_ticks "${procs[@]:1}") * 1000 / $(getconf CLK_TCK)))
  for p in "${procs[@]:1}"; do
    echo " $(cut -c1-15 /proc/"$p"/comm 2>/dev/null) $(($(cpu_ticks "$p") * 1000 / $(getconf CLK_TCK)))"
  done | tr '\n' ','
}
log_size() { echo $(($(stat -c %s "$work/app.log") + 1)); }

for i in $(seq 1 "$tries"); do
  wait_rest
  sleep 1
  mark=$(log_size)
  point_at_tray
  xdotool click 1
  wait_reply popout "$mark"
  cpu=$(pages_cpu_ms)
  sleep 0.5
  echo "== try $i: popout from rest (load $(cut -d' ' -f1 /proc/loadavg), CPU of kuv-pages and its helpers $cpu ms)"
  timeline "$mark"
  point_at_tray
  xdotool click 1
  wait_rest
  sleep 1
  mark=$(log_size)
  point_at_tray
  xdotool click 3
  sleep 0.6
  xdotool key Down
  xdotool key Return
  wait_reply main "$mark"
  cpu=$(pages_cpu_ms)
  sleep 0.5
  echo "== try $i: Deck from rest (load $(cut -d' ' -f1 /proc/loadavg), CPU of kuv-pages and its helpers $cpu ms)"
  timeline "$mark"
  close_main
done
