#!/usr/bin/env bash
# Builds the sentinel's libFuzzer targets into build-fuzz/ and, given a number of seconds, runs
# each target that long on its corpus (seeded from core/security/fuzz/seeds/<target>):
#   core/security/fuzz/build.sh         build only
#   core/security/fuzz/build.sh 600     build, then fuzz every target for ten minutes
# A crash leaves its input as build-fuzz/crash-* and makes the script fail.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
OUT=${FUZZ_OUT:-$ROOT/build-fuzz}
SECONDS_EACH=${1:-0}
TARGETS=(text_plist_fuzz launch_agent_record_fuzz user_autostart_fuzz)

cmake -S "$ROOT/core/security/fuzz" -B "$OUT" -G Ninja \
  -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-16}" >/dev/null
cmake --build "$OUT" -j2 >/dev/null

if ((SECONDS_EACH > 0)); then
  for t in "${TARGETS[@]}"; do
    corpus="$OUT/corpus-$t"
    mkdir -p "$corpus"
    cp -n "$ROOT/core/security/fuzz/seeds/$t/"* "$corpus/"
    # rss_limit: a reader that balloons on a small input is a finding too.
    "$OUT/$t" -max_total_time="$SECONDS_EACH" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$OUT/" "$corpus" 2>"$OUT/$t.log" || { tail -40 "$OUT/$t.log"; exit 1; }
  done
fi
