#!/usr/bin/env bash
# Sets up, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build-ui.sh
scripts/build.sh dev
if [ -x build/bin/kuv-desktop ]; then
  exec build/bin/kuv-desktop "$@"
fi
exec build/bin/kuv --help
