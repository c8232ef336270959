#!/usr/bin/env bash
# The manual pages and completions written at build time: tests/cli/docs_test.sh DOCS_DIR
# The page renders without a groff warning and covers every subcommand; the bash completion
# completes subcommands, nested subcommands, fixed choices, flags and command names; the zsh one
# parses.
set -euo pipefail
docs=$1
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
if command -v zsh >/dev/null; then zsh -n "$docs/_kuv" || fail "_kuv does not parse"; fi
echo "manual pages and completions are fine"
