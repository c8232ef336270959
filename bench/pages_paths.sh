#!/usr/bin/env bash
# Paths shown on one line in Overview, Build sludge, Security and Vault of the real kuv-desktop
# under Xvfb, at 840 x 600, 960 x 700 and 1280 x 760: how many are on screen, how many are
# shortened, and how many hide a part without "…" (the figure to read: 0).
# Usage: bench/pages_paths.sh [kuv-desktop binary]  (default: build/bin/kuv-desktop)
set -euo pipefail
cd "$(dirname "$0")/.."
binary="$(realpath "${1:-build/bin/kuv-desktop}")"
tests/e2e/setup.sh
cd tests/e2e
KUV_DESKTOP="$binary" KUV_TEST_ARTIFACTS="$(mktemp -d)" \
  xvfb-run --auto-servernum --server-args='-screen 0 1280x800x24 -nolisten tcp' \
  node --test --test-reporter=spec --test-name-pattern='no path hides' layout.e2e.test.mjs 2>&1 |
  grep -E '^\||^✔|^✖'
