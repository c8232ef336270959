#!/usr/bin/env bash
# Installs the end-to-end tests' pinned npm packages (playwright-core, axe-core; nothing downloads a
# browser: the tests drive the app's own web engine). Runs `npm ci` only when they are missing
# or the lock file changed since the last install.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: installing the end-to-end test packages" >&2
  npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null
fi
