#!/usr/bin/env bash
# What the git checks of `kuv_measure_sludge` cost: the same synthetic home built twice with the
# same seed, once with N projects made git repositories (REPOS_HOME) and once without (PLAIN_HOME);
# kuv's time on the first minus its time on the second is the git checks' share. Compared with the
# floor a shell gets for two of its commands: `git log -1` and `git status --porcelain` run once
# per repository in a loop. Runs alternate after one warm-up of each; medians of wall times; with
# two builds, both are measured the same way (A first, then B, in every round).
#
#   bench/git_checks_bench.sh REPOS_HOME PLAIN_HOME [RUNS] KUV_A [KUV_B]
set -euo pipefail
repos_home=$(cd "$1" && pwd)
plain_home=$(cd "$2" && pwd)
runs=${3:-9}
builds=("${@:4}")

roots() {
  for r in dev Projects Code src workspace repos; do [ -e "$1/$r" ] && echo "$1/$r"; done
}
mapfile -t repos < <(roots "$repos_home" | xargs -I{} find {} -maxdepth 7 -name .git -prune -printf '%h\n' | sort)

ms() {  # wall milliseconds of the command
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
git_loop() {
  for repo in "${repos[@]}"; do
    git -C "$repo" log -1 --format=%ct >/dev/null
    git -C "$repo" status --porcelain >/dev/null
  done
}
measure() {  # kuv home
  env -u USERPROFILE HOME="$2" "$1" call kuv_measure_sludge
}
median() {
  sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

echo "${#repos[@]} repositories, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $runs rounds"
loop=()
declare -A with without
git_loop
for kuv in "${builds[@]}"; do measure "$kuv" "$repos_home" >/dev/null; measure "$kuv" "$plain_home" >/dev/null; done
for ((i = 0; i < runs; i++)); do
  loop+=("$(ms git_loop)")
  for b in "${!builds[@]}"; do
    with[$b]+=" $(ms measure "${builds[$b]}" "$repos_home")"
    without[$b]+=" $(ms measure "${builds[$b]}" "$plain_home")"
  done
done
l=$(printf '%s\n' "${loop[@]}" | median)
echo "git log + git status loop: median ${l} ms ($(echo "scale=1; $l / ${#repos[@]}" | bc) ms per repository)"
for b in "${!builds[@]}"; do
  w=$(printf '%s\n' ${with[$b]} | median)
  o=$(printf '%s\n' ${without[$b]} | median)
  echo "${builds[$b]}: with repositories ${w} ms, without ${o} ms; git checks $((w - o)) ms" \
    "($(echo "scale=1; ($w - $o) / ${#repos[@]}" | bc) ms per repository), $(echo "scale=2; ($w - $o) / $l" | bc)x the loop"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
