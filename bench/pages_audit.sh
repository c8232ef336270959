#!/usr/bin/env bash
# axe-core's findings over every view, state and theme of both pages, in the real kuv-desktop
# under Xvfb: prints the table of nodes by impact (critical + serious, moderate, minor).
# Usage: bench/pages_audit.sh [kuv-desktop binary]  (default: build/bin/kuv-desktop)
set -euo pipefail
cd "$(dirname "$0")/.."
binary="$(realpath "${1:-build/bin/kuv-desktop}")"
tests/e2e/setup.sh
cd tests/e2e
KUV_DESKTOP="$binary" xvfb-run --auto-servernum --server-args='-screen 0 1280x800x24 -nolisten tcp' \
  node --test --test-reporter=spec --test-name-pattern='axe-core' audit.e2e.test.mjs 2>&1 |
  grep -E '^\||^minor:|^✔|^✖'
