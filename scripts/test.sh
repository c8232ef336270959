#!/usr/bin/env bash
# Sets up, checks formatting, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check-format.sh
scripts/build-ui.sh
scripts/build.sh dev
ctest --test-dir build --output-on-failure -j2 --timeout 600
(cd ui && KUV_CONTRACT_STRICT=1 KUV_BIN="$PWD/../build/bin/kuv" npm run --silent check)
scripts/build.sh windows
tests/windows/run.sh build-windows/bin/kuv.exe
# The Debian package as a user gets it: built, inspected, installed over an older build, removed.
tests/package/run.sh "$(scripts/package.sh)"
