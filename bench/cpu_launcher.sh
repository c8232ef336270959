#!/usr/bin/env bash
# A compiler and linker launcher that records what each command cost: when KUV_BENCH_CPU_LOG names
# a file, appends "user_s sys_s wall_s output" to it, then runs the command (through ccache when
# KUV_BENCH_NEXT_LAUNCHER says so). bench/test_command_cost.sh --cold sets it up; on its own:
#   KUV_BENCH_CPU_LOG=/tmp/cpu.log CMAKE_CXX_COMPILER_LAUNCHER=$PWD/bench/cpu_launcher.sh \
#     CMAKE_CXX_LINKER_LAUNCHER=$PWD/bench/cpu_launcher.sh cmake --preset windows
out=-
prev=
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
launcher=()
[ -n "${KUV_BENCH_NEXT_LAUNCHER:-}" ] && launcher=("$KUV_BENCH_NEXT_LAUNCHER")
if [ -z "${KUV_BENCH_CPU_LOG:-}" ]; then exec "${launcher[@]}" "$@"; fi
exec /usr/bin/time -a -o "$KUV_BENCH_CPU_LOG" -f "%U %S %e $out" "${launcher[@]}" "$@"
