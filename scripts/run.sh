#!/usr/bin/env bash
# Sets up, builds the optimised (release) preset into build-release/ and starts the desktop app.
# The tests keep their Debug build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build-ui.sh
scripts/build.sh release
if [ -x build-release/bin/kuv-desktop ]; then
  exec build-release/bin/kuv-desktop "$@"
fi
exec build-release/bin/kuv --help
