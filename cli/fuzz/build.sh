#!/usr/bin/env bash
# Builds the serve line fuzz target into build-fuzz-serve/ and, given a number of seconds, runs
# it that long on its corpus (seeded from cli/fuzz/seeds/serve_line_fuzz):
#   cli/fuzz/build.sh         build only
#   cli/fuzz/build.sh 600     build, then fuzz for ten minutes
# A crash leaves its input as build-fuzz-serve/crash-* and makes the script fail.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${FUZZ_OUT:-$ROOT/build-fuzz-serve}
SECONDS_TOTAL=${1:-0}
TARGET=serve_line_fuzz

cmake -S "$ROOT/cli/fuzz" -B "$OUT" -G Ninja -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-16}" >/dev/null
cmake --build "$OUT" -j2 >/dev/null

if ((SECONDS_TOTAL > 0)); then
  corpus="$OUT/corpus"
  mkdir -p "$corpus"
  cp -n "$ROOT/cli/fuzz/seeds/$TARGET/"* "$corpus/"
  # The line limit of serve is 1 MiB; deep nesting needs long inputs, so allow 64 KiB.
  "$OUT/$TARGET" -max_total_time="$SECONDS_TOTAL" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -dict="$ROOT/cli/fuzz/serve_line.dict" -artifact_prefix="$OUT/" "$corpus" \
    2>"$OUT/$TARGET.log" || { tail -40 "$OUT/$TARGET.log"; exit 1; }
  tail -3 "$OUT/$TARGET.log"
fi
