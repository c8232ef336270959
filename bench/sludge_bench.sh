#!/usr/bin/env bash
# Times `kuv call kuv_measure_sludge` against the same walk and sizing done by standard tools:
# `find` pruned exactly like the artefact walk, piped to `du -sb`. Runs alternate, after one
# warm-up run of each (warm page cache); prints the wall and CPU medians, the ratio of the wall
# medians and the median of the per-pair ratios (steadier when other work loads the machine).
# When the tree holds git repositories, the reference also runs, in a shell loop, the two git
# commands a sequential check needs per repository (`git log -1` and `git status --porcelain`):
# the floor that kuv's git checks (which add a tracked-files listing) are measured against.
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

# The repositories: folders below the roots holding a .git entry.
mapfile -t repos < <(find "${roots[@]}" -maxdepth 7 -name .git -prune -printf '%h\n' | sort)

find_du() {
  for repo in "${repos[@]}"; do
    git -C "$repo" log -1 --format=%ct >/dev/null
    git -C "$repo" status --porcelain >/dev/null
  done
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

# Wall seconds and CPU seconds (user + system, children included) of one run: "wall cpu".
timed() {
  local out
  out=$(mktemp)
  /usr/bin/time -f "%e %U %S" -o "$out" \
    bash -c "$(declare -p home kuv roots repos); $(declare -f find_du run_kuv); $1"
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$out"
  rm -f "$out"
}

median() {
  sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

files=$(find "${roots[@]}" -type f | wc -l)
echo "tree: $home ($files files below the standard roots, ${#repos[@]} git repositories), $(nproc) cores, $runs runs each"
run_kuv
find_du
kuv_wall=() kuv_cpu=() du_wall=() du_cpu=() pair_ratios=()
for ((i = 0; i < runs; i++)); do
  read -r w c < <(timed run_kuv)
  kuv_wall+=("$w") kuv_cpu+=("$c")
  read -r w c < <(timed find_du)
  du_wall+=("$w") du_cpu+=("$c")
  pair_ratios+=("$(echo "scale=3; ${kuv_wall[-1]} / $w" | bc)")
done
kw=$(printf '%s\n' "${kuv_wall[@]}" | median) kc=$(printf '%s\n' "${kuv_cpu[@]}" | median)
dw=$(printf '%s\n' "${du_wall[@]}" | median) dc=$(printf '%s\n' "${du_cpu[@]}" | median)
echo "kuv measure:  median ${kw}s wall, ${kc}s CPU  (wall runs: ${kuv_wall[*]})"
echo "find + du:    median ${dw}s wall, ${dc}s CPU  (wall runs: ${du_wall[*]})"
echo "CPU ratio kuv / (find + du): $(echo "scale=3; $kc / $dc" | bc)"
echo "ratio of medians kuv / (find + du): $(echo "scale=3; $kw / $dw" | bc)"
echo "median of per-pair ratios: $(printf '%s\n' "${pair_ratios[@]}" | median)"
