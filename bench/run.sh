#!/bin/sh
# Builds the benchmarks (release, -DKORVA_BENCH=ON) and prints their figures.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF \
  -DKORVA_BENCH=ON >/dev/null
ninja -C "$build" -j"${JOBS:-2}" korva bench_idle_cpu bench_echo_latency bench_throughput \
  bench_line_use bench_process bench_watch >/dev/null
cd "${TMPDIR:-/tmp}"
echo "== idle caller at a prompt (in-process, socket line)"
"$build/bench_idle_cpu" 10
echo "== key to echo (in-process, stdio pipes, caller in a second process)"
"$build/bench_echo_latency"
echo "== display throughput to a caller on a socket"
"$build/bench_throughput"
echo "== line use, paced 38400 bit/s line, 16550A"
"$build/bench_line_use"
echo "== whole program on --line=stdio"
"$build/bench_process"
echo "== a watcher (korva --attach) and the call"
"$build/bench_watch"
