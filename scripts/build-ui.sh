#!/usr/bin/env bash
# Builds the pages into dist/: scripts/build-ui.sh [--install-only]. Installs the npm packages
# with `npm ci` only when node_modules is missing or older than package-lock.json, and skips the
# build when dist/ is newer than every source, so it costs about a second when nothing changed.
set -euo pipefail
cd "$(dirname "$0")/.."

ui=ui
stamp="$ui/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$ui/package-lock.json" -nt "$stamp" ]; then
  echo "build-ui: installing npm packages" >&2
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
  touch "$stamp"
fi
if [ "${1:-}" = --install-only ]; then exit 0; fi

newest_source=$(find "$ui/src" "$ui/index.html" "$ui/popout.html" "$ui/vite.config.ts" \
  "$ui/tsconfig.json" "$ui/package-lock.json" -type f -newer dist/index.html -print -quit \
  2>/dev/null || true)
if [ -f dist/index.html ] && [ -f dist/popout.html ] && [ -z "$newest_source" ]; then
  exit 0
fi
(cd "$ui" && npm run --silent build)
