#!/usr/bin/env bash
# The terminal's figures: lines over 80 columns in every help, and for each case a new user
# meets, the command, its exit code and the first line it prints (stdout, else stderr).
#   bench/cli_figures.sh [KUV]   (default build/bin/kuv)
set -uo pipefail
cd "$(dirname "$0")/.."
kuv=$(realpath "${1:-build/bin/kuv}")
scratch=$(mktemp -d)
trap 'chmod -R u+rwx "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
export HOME=$scratch/home COLUMNS=80 NO_COLOR=1
unset XDG_CONFIG_HOME XDG_DATA_HOME

echo "## Help lines over 80 columns"
over_total=0
walk() {
  local help over sub
  help=$("$kuv" "$@" --help)
  over=$(printf '%s\n' "$help" | awk '{ if (length($0) > 80) n++ } END { print n + 0 }')
  over_total=$((over_total + over))
  printf '| kuv %s --help | %s |\n' "$*" "$over"
  for sub in $(printf '%s\n' "$help" | awk '$0 == "Subcommands:" {on = 1; next} on && /^$/ {exit} on && /^  [a-z]/ {print $1}'); do
    walk "$@" "$sub"
  done
}
echo "| help | lines over 80 |"
echo "|---|---|"
walk
echo "Total: $over_total"
echo

# A home with one project: a 400 MiB node_modules 40 days old, a fresh target, a note file,
# and a vault of two items.
dev=$HOME/dev
mkdir -p "$dev/app/node_modules" "$dev/app/target" "$HOME/.kuv/quarantine" "$dev/locked"
truncate -s 400M "$dev/app/node_modules/big.bin"
touch -d '40 days ago' "$dev/app/node_modules"
echo fresh > "$dev/app/target/out.bin"
echo note > "$dev/notes.txt"
chmod 000 "$dev/locked"
vault=$HOME/.kuv/quarantine
mkdir -p "$vault/20250101_090000_target" "$vault/20250203_101500_node_modules"
cat > "$vault/manifest.json" <<JSON
{"entries": [
  {"id": "20250101_090000_target", "original_path": "$dev/gone/target",
   "quarantine_path": "$vault/20250101_090000_target", "timestamp": "2025-01-01T09:00:00+00:00",
   "size_bytes": 3145728, "item_type": "cargo_target"},
  {"id": "20250203_101500_node_modules", "original_path": "$dev/old/node_modules",
   "quarantine_path": "$vault/20250203_101500_node_modules",
   "timestamp": "2025-02-03T10:15:00+00:00", "size_bytes": 1610612736,
   "item_type": "npm_node_modules"}
]}
JSON

echo "## First lines"
echo "| command | exit | first line |"
echo "|---|---|---|"
row() {
  local out err code first
  out=$(cd "$scratch" && "$kuv" "$@" 2>"$scratch/err" </dev/null)
  code=$?
  err=$(cat "$scratch/err")
  first=$(printf '%s\n' "${out:-$err}" | head -1)
  printf '| kuv %s | %s | %s |\n' "$*" "$code" "${first//$HOME/\~}"
}
row
row -V
row help vault
row --json vault
row vault
row vault restore 2025
row vault restore nope
row vault restore 20250101 --to ""
row vault restore 20250101 --to "$dev/notes.txt"
row vault purge 20250101 bogus --yes
row sludge "$dev/notes.txt"
row sludge "$dev/missing"
row sludge "$dev/locked"
row sludge "$dev"
row ps --all --sort mem
row ps --sort name java
row login-entries
row login-entries --all
