#!/usr/bin/env bash
# Retakes the README's screenshots (docs/screenshots/) with the pages end-to-end run: the real
# app under Xvfb against the run's temporary home. Needs a dev build (scripts/build.sh dev).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs/screenshots
tests/e2e/setup.sh
cd tests/e2e
KUV_README_SHOTS="$PWD/../../docs/screenshots" \
  KUV_DESKTOP="$PWD/../../build/bin/kuv-desktop" KUV_X11_HELPER="$PWD/../../build/bin/kuv-x11-helper" \
  KUV_TEST_ARTIFACTS="$(mktemp -d)" \
  xvfb-run --auto-servernum --server-args='-screen 0 1280x800x24 -nolisten tcp' \
  node --test --test-reporter=spec pages.e2e.test.mjs
