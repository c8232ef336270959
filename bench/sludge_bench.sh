#!/usr/bin/env bash
# Times `kuv call kuv_measure_sludge` against the same walk and sizing done by standard tools:
# `find` pruned exactly like the artefact walk, piped to `du -sb`. Runs alternate, after one
# warm-up run of each (warm page cache); prints both medians and their ratio.
#
#   bench/sludge_bench.sh HOME [RUNS] [KUV]
#
# HOME is a tree from bench/sludge_make_home.py; KUV defaults to build-release/bin/kuv.
set -euo pipefail
home=$(cd "$1" && pwd)
runs=${2:-9}
kuv=${3:-$(dirname "$0")/../build-release/bin/kuv}

roots=()
for r in dev Projects Code src workspace repos Library/Developer/Xcode/DerivedData; do
  [ -e "$home/$r" ] && roots+=("$home/$r")
done

find_du() {
  for root in "${roots[@]}"; do
    find "$root" -mindepth 1 -maxdepth 6 -type d \
      \( -name .git -o -path "$root/Library" -o -path "$root/Applications" \
         -o -path "$root/.Trash" -o -path "$root/Movies" -o -path "$root/Music" \
         -o -path "$root/Pictures" -o -path "$root/.gemini*" -o -path "$root/.rustup*" \
         -o -path "$root/.cargo*" \) -prune \
      -o -type d \( -name target -o -name node_modules -o -name DerivedData -o -name .venv \
         -o -name venv -o -name __pycache__ -o -name .gradle -o -name .pytest_cache \) \
         -prune -print0
  done | xargs -0 -r du -sb >/dev/null
}

run_kuv() {
  env -u USERPROFILE HOME="$home" "$kuv" call kuv_measure_sludge >/dev/null
}

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

median() {
  sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

files=$(find "${roots[@]}" -type f | wc -l)
echo "tree: $home ($files files below the standard roots), $(nproc) cores, $runs runs each"
run_kuv
find_du
kuv_times=()
du_times=()
for ((i = 0; i < runs; i++)); do
  kuv_times+=("$(seconds run_kuv)")
  du_times+=("$(seconds find_du)")
done
kuv_median=$(printf '%s\n' "${kuv_times[@]}" | median)
du_median=$(printf '%s\n' "${du_times[@]}" | median)
echo "kuv measure:  median ${kuv_median}s  (runs: ${kuv_times[*]})"
echo "find + du:    median ${du_median}s  (runs: ${du_times[*]})"
echo "ratio kuv / (find + du): $(echo "scale=3; $kuv_median / $du_median" | bc)"
