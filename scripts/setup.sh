#!/usr/bin/env bash
# Installs every Debian package the project needs, and the pages' npm packages. Idempotent: it
# runs apt-get only when something is missing, and takes about a second when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config git clang-format mold
  # core libraries
  nlohmann-json3-dev libfmt-dev libcli11-dev libplist-dev libutf8proc-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libFuzzer for the sentinel's fuzz targets (core/security/fuzz)
  clang-16 libclang-rt-16-dev
  # desktop shell, and its end-to-end tests under Xvfb with a tray host
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-svg-dev libxcb1-dev xdg-utils
  xvfb xauth xdotool trayer x11-utils nodejs
  # a recording notification service for the desktop tests of the alerts
  python3-dbusmock dbus-daemon
  # the metrics' checker (promtool) and the collector they are written for
  prometheus prometheus-node-exporter
  # the Debian package (dpkg-shlibdeps computes its Depends) and its test
  dpkg-dev file zsh
  # the Windows cross build, and its tests under Wine
  g++-mingw-w64-x86-64-posix wine wine64
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The desktop end-to-end tests' pinned npm packages.
tests/e2e/setup.sh

# The pages' pinned npm packages (npm ci, only when missing or stale).
scripts/build-ui.sh --install-only
