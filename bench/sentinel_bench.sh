#!/usr/bin/env bash
# What the sentinel adds to `kuv scan` (kuv call kuv_scan on an empty project folder):
#   - a launch-agent folder holding one binary property list with a 200,000-element array;
#   - 30 and 300 autostart entries whose programs belong to installed Debian packages;
#   - 300 jobs of every Linux kind: 100 autostart entries started through a shell and nice,
#     100 enabled user units each with a drop-in and an environment file, 50 environment.d
#     files and 50 D-Bus session services, all starting programs packages own.
# Each case runs alternately with an empty home folder (same zombies, same empty walk), after
# one warm-up of each; prints the wall and CPU (user + system) medians and what the case adds.
#
#   bench/sentinel_bench.sh [RUNS] [KUV]
#
# KUV defaults to build-release/bin/kuv. Needs python3 (plistlib) and dpkg's file lists.
set -euo pipefail
runs=${1:-7}
kuv=${2:-$(dirname "$0")/../build-release/bin/kuv}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty-home" "$work/projects"

# A home with one 200k-element binary property list (about 1.8 MB).
mkdir -p "$work/plist-home/Library/LaunchAgents"
python3 - "$work/plist-home/Library/LaunchAgents/com.example.padded.plist" <<'PY'
import plistlib, sys
job = {"Label": "com.example.padded", "ProgramArguments": ["/usr/bin/true"],
       "RunAtLoad": True, "Padding": [f"x{i}" for i in range(200000)]}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(job, f, fmt=plistlib.FMT_BINARY)
PY

# Homes with N autostart entries, each starting a different program a package owns.
owned=()
while IFS= read -r p; do
  # Names a shell would read as a pattern ("/usr/bin/[") are left out.
  [[ "$p" == *[][*?]* ]] && continue
  [ -f "$p" ] && [ -x "$p" ] && [ ! -L "$p" ] && owned+=("$p")
  [ "${#owned[@]}" -ge 300 ] && break
done < <(cat /var/lib/dpkg/info/*.list | grep -E '^/usr/bin/[^/]+$' | sort -u)
for n in 30 300; do
  mkdir -p "$work/home-$n/.config/autostart"
  for ((i = 0; i < n && i < ${#owned[@]}; i++)); do
    printf '[Desktop Entry]\nType=Application\nName=Entry %d\nExec=%s --background\n' \
      "$i" "${owned[$i]}" >"$work/home-$n/.config/autostart/entry-$i.desktop"
  done
done

# 300 jobs of every kind.
mixed="$work/home-mixed"
mkdir -p "$mixed/.config/autostart" "$mixed/.config/systemd/user/default.target.wants" \
  "$mixed/.config/environment.d" "$mixed/.config/env" "$mixed/.local/share/dbus-1/services"
for ((i = 0; i < 300 && i < ${#owned[@]}; i++)); do
  p=${owned[$i]}
  if ((i < 100)); then
    printf '[Desktop Entry]\nType=Application\nName=Entry %d\nExec=sh -c "nice -n 5 %s --background"\n' \
      "$i" "$p" >"$mixed/.config/autostart/entry-$i.desktop"
  elif ((i < 200)); then
    unit="$mixed/.config/systemd/user/job-$i.service"
    printf '[Service]\nExecStart=%s --serve\nEnvironment=LANG=C.UTF-8\nEnvironmentFile=-%%h/.config/env/%d.env\n[Install]\nWantedBy=default.target\n' \
      "$p" "$i" >"$unit"
    mkdir -p "$unit.d"
    printf '[Service]\nRestart=on-failure\nEnvironment=JOB=%d\n' "$i" >"$unit.d/override.conf"
    printf 'LEVEL=%d\n' "$i" >"$mixed/.config/env/$i.env"
    ln -s "../job-$i.service" "$mixed/.config/systemd/user/default.target.wants/job-$i.service"
  elif ((i < 250)); then
    printf 'KUV_BENCH_%d=/usr/share\n' "$i" >"$mixed/.config/environment.d/$i.conf"
  else
    printf '[D-BUS Service]\nName=org.example.Bench%d\nExec=%s --dbus\n' "$i" "$p" \
      >"$mixed/.local/share/dbus-1/services/org.example.Bench$i.service"
  fi
done

# Wall seconds and CPU seconds (user + system) of one scan with HOME=$1: "wall cpu".
timed() {
  local out
  out=$(mktemp)
  /usr/bin/time -f "%e %U %S" -o "$out" env -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
    -u XDG_RUNTIME_DIR HOME="$1" \
    "$kuv" call kuv_scan "{\"targetDir\":\"$work/projects\"}" >/dev/null
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$out"
  rm -f "$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

bench_case() {
  local name=$1 home=$2 base_w=() base_c=() case_w=() case_c=()
  timed "$work/empty-home" >/dev/null
  timed "$home" >/dev/null
  for ((r = 0; r < runs; r++)); do
    read -r w c < <(timed "$work/empty-home"); base_w+=("$w"); base_c+=("$c")
    read -r w c < <(timed "$home"); case_w+=("$w"); case_c+=("$c")
  done
  local bw bc cw cc
  bw=$(printf '%s\n' "${base_w[@]}" | median); bc=$(printf '%s\n' "${base_c[@]}" | median)
  cw=$(printf '%s\n' "${case_w[@]}" | median); cc=$(printf '%s\n' "${case_c[@]}" | median)
  printf '%-34s wall %6.3f s (empty home %6.3f s, adds %6.3f s)   cpu %6.3f s (adds %6.3f s)\n' \
    "$name" "$cw" "$bw" "$(awk "BEGIN{print $cw-$bw}")" "$cc" "$(awk "BEGIN{print $cc-$bc}")"
}

echo "kuv: $kuv, $runs runs per case, load: $(cut -d' ' -f1-3 /proc/loadavg)"
bench_case "200k-element binary array" "$work/plist-home"
bench_case "30 package-owned autostart entries" "$work/home-30"
bench_case "300 package-owned autostart entries" "$work/home-300"
bench_case "300 jobs of every Linux kind" "$mixed"
# Every entry must be kept: a flagged one would mean the ownership lookup failed.
for home in home-300 home-mixed; do
  flagged=$(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$work/$home" \
    "$kuv" call kuv_scan "{\"targetDir\":\"$work/projects\"}" |
    python3 -c 'import json,sys; print(len(json.load(sys.stdin)["security_items"]))')
  echo "flagged among the 300 package-owned jobs of $home: $flagged"
done
