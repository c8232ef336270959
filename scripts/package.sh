#!/usr/bin/env bash
# Builds the release preset and its Debian package: build-release/kuv_<version>_amd64.deb.
# Prints the package's path on stdout.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-ui.sh >&2
scripts/build.sh release >&2
(cd build-release && cpack -G DEB >&2)
version=$(sed -n 's/^#define KUV_VERSION "\(.*\)"$/\1/p' build-release/generated/kuv_version.h)
deb="build-release/kuv_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; exit 1; }
echo "$deb"
