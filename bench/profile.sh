#!/bin/sh
# The top of two profiles, printed for the performance report:
#   throughput  callgrind's instruction counts by function while 1 MiB of ANSI text is shown
#               to a caller on a socket with the local display on (bench_throughput 1 on);
#   paced-line  perf's cpu-clock samples (a sampling profiler; this machine's perf may lack
#               the hardware counters) while 30 kB go out on a paced 38400 bit/s 16550A line.
# Usage: bench/profile.sh BUILD_DIR throughput|paced-line [LINES]
set -e
build=$(cd "$1" && pwd)
lines=${3:-24}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
case "$2" in
  throughput)
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.%p" \
      "$build/bench_throughput" 1 on >/dev/null 2>&1
    # The door's own process (the reader it forks writes a small file of its own).
    f=$(ls -S "$work"/cg.* | head -1)
    callgrind_annotate "$f" 2>/dev/null | grep -E '^ *[0-9,]+ \(' |
      sed 's/ \[[^]]*\]$//; s/???://; s|^\(.*\) [^ ]*sysdeps/[^:]*:|\1 |' | head -n "$lines" | cut -c1-150
    ;;
  paced-line)
    perf record -q -e cpu-clock -F 4000 -o "$work/perf.data" "$build/bench_line_use" >/dev/null 2>&1
    perf report -i "$work/perf.data" --no-children --stdio --sort dso,symbol 2>/dev/null |
      grep -v '^#' | grep -v '^$' | sed 's/ *- *- *$//; s/ *$//' | head -n "$lines"
    ;;
esac
