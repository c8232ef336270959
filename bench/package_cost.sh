#!/usr/bin/env bash
# What the package steps add to the test command: a release build from scratch (no compiler
# cache), CPack, and tests/package/run.sh. Prints wall and CPU seconds of each; CPU seconds / 2
# is roughly the wall time on an idle 2-core machine.  bench/package_cost.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-$(mktemp -d /tmp/kuv-release-cost.XXXXXX)}
scripts/build-ui.sh >/dev/null

measure() {
  local label=$1
  shift
  local t0 c0 t1 c1
  t0=$(date +%s.%N)
  c0=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  # Children's user+system ticks (fields 16, 17) accumulate in our own stat once they are waited for.
  c1=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  awk -v l="$label" -v w="$(echo "$t1 - $t0" | bc)" -v c="$(( (${c1%.*} - ${c0%.*}) ))" \
    -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%-28s wall %7.1f s   cpu %7.1f s   load %s\n", l, w, c / hz, "'"$(cut -d' ' -f1 /proc/loadavg)"'"}'
}

export CCACHE_DISABLE=1
measure "configure (release)" cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKUV_BUILD_TESTS=OFF
measure "build (release, no ccache)" cmake --build "$dir" -j2
measure "cpack" bash -c "cd '$dir' && cpack -G DEB"
deb=$(ls "$dir"/kuv_*.deb)
measure "tests/package/run.sh" tests/package/run.sh "$deb"
echo "package: $deb ($(du -h "$deb" | cut -f1))"
