#!/usr/bin/env bash
# The manual pages and completions written at build time: tests/cli/docs_test.sh DOCS_DIR KUV
# The page renders without a groff warning and covers every subcommand; the bash completion
# completes subcommands, nested subcommands, fixed choices, command names, every flag of every
# subcommand, vault ids, pids and folders where each is expected; the zsh one parses.
set -euo pipefail
docs=$(realpath "$1") kuv=$(realpath "$2")
fail() { echo "FAILED: $*" >&2; exit 1; }

for page in kuv kuv-desktop; do
  [ -f "$docs/$page.1.gz" ] || continue
  warnings=$(zcat "$docs/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
done
page=$(zcat "$docs/kuv.1.gz")
for section in '.SS "kuv scan"' '.SS "kuv vault restore"' '.SS "kuv autostart"' '.SH FILES' \
  '.SH ENVIRONMENT' '.B NO_COLOR' '.B COLUMNS' '.B XDG_DATA_HOME' '.SH EXAMPLES'; do
  grep -qF -- "$section" <<<"$page" || fail "kuv.1 lacks $section"
done
[ "$(grep -c '^Exit codes:' <<<"$page")" = 1 ] || fail "kuv.1 repeats the footer"

complete() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kuv; echo "${COMPREPLY[*]}"' \
    _ "$docs/kuv.bash" "$@"
}
check() {
  local want=$1
  shift
  local got
  got=$(complete "$@")
  [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}
check "scan" kuv sc
check "autostart" kuv auto
check "on off" kuv autostart o
check "restore" kuv vault res
check "--yes" kuv sweep --y
check "kuv_quarantine_list kuv_quarantine_caches kuv_quarantine_restore kuv_quarantine_security kuv_quarantine_purge" \
  kuv call kuv_quarantine_
check "--version" kuv --vers
check "--older-than" kuv vault purge --ol
check "--to" kuv vault restore --t
check "vault" kuv help va

# Every flag of every subcommand, nested ones included, found by walking kuv's own help.
subcommands_of() {
  "$kuv" "$@" --help | awk '$0 == "Subcommands:" {on = 1; next} on && /^$/ {exit} on && /^  [a-z]/ {print $1}'
}
walk() {
  local flags flag got sub
  flags=$("$kuv" "$@" --help | awk '$0 == "Options:" {on = 1; next} on && /^$/ {exit} on && /^  -/ {print $1}' | tr ',' '\n')
  got=" $(complete kuv "$@" -) "
  for flag in $flags; do
    [[ $got == *" $flag "* ]] || fail "completing 'kuv $* -' lacks $flag (got$got)"
  done
  for sub in $(subcommands_of "$@"); do walk "$@" "$sub"; done
}
walk

# What each argument is: vault ids, pids, folders, never any file.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/.kuv/quarantine" "$scratch/work/notes" "$scratch/work/node_modules"
touch "$scratch/work/notes.txt" "$scratch/work/nothing.txt"
printf '%s' '{"entries": [
  {"id": "20250101_090000_target", "original_path": "/x/target", "quarantine_path": "/q/a",
   "timestamp": "2025-01-01T09:00:00+00:00", "size_bytes": 1, "item_type": "cargo_target"},
  {"id": "20250203_101500_node_modules", "original_path": "/x/node_modules", "quarantine_path": "/q/b",
   "timestamp": "2025-02-03T10:15:00+00:00", "size_bytes": 1, "item_type": "npm_node_modules"}
]}' > "$scratch/home/.kuv/quarantine/manifest.json"
in_scratch() { (cd "$scratch/work" && HOME=$scratch/home complete "$@"); }
check_in() {
  local want=$1 got
  shift
  got=$(in_scratch "$@")
  [ "$got" = "$want" ] || fail "completing '$*' in a folder: got '$got', want '$want'"
}
check_in "20250101_090000_target 20250203_101500_node_modules" "$kuv" vault restore 2025
check_in "20250203_101500_node_modules" "$kuv" vault purge 20250101_090000_target 202502
check_in "notes node_modules" "$kuv" sludge n
check_in "notes node_modules" "$kuv" scan n
check_in "notes node_modules" "$kuv" vault restore 2025 --to n
check_in "" "$kuv" sludge notes n
sleep 300 &
sleeper=$!
trap 'kill $sleeper 2>/dev/null; rm -rf "$scratch"' EXIT
got=" $(complete kuv stop "$sleeper") "
[[ $got == *" $sleeper "* ]] || fail "completing 'kuv stop $sleeper' lacks the pid (got$got)"
got=$(complete kuv stop n)
[ -z "$got" ] || fail "completing 'kuv stop n' offers '$got'"
if command -v zsh >/dev/null; then zsh -n "$docs/_kuv" || fail "_kuv does not parse"; fi
echo "manual pages and completions are fine"
