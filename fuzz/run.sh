#!/usr/bin/env bash
# Builds the drop-file fuzz targets with clang (libFuzzer) in their own build directory and
# runs each for a bounded time: fuzz/run.sh [SECONDS_EACH] (default 20).
set -euo pipefail
seconds="${1:-20}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${KORVA_FUZZ_BUILD:-$root/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKORVA_FUZZ=ON -DKORVA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined >/dev/null
targets=()
for src in "$here"/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
ninja -C "$build" -j2 "${targets[@]}"

# Small seeds so that the runs start from files shaped like the real ones.
seeds="$build/seeds"
mkdir -p "$seeds"/{pcboard_fuzz,text_dropfile_fuzz,users_fuzz,port_option_fuzz,door32_fuzz}
printf -- '-1 0-1 0 -1Y 38400Local\x01\x00JOHN           %-12s\x00\x00\x00\x0010:15%-22s%-25s\x2d\x00\x0123:30-1 0    1%18s' \
  SECRET "" "JOHN Q PUBLIC" "" >"$seeds/pcboard_fuzz/new"
printf '\x03COM1:\r\n2400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nN\r\nN\r\nJOHN SMITH\r\nTOWN\r\n\r\n\r\n\r\n100\r\n\r\n\r\n\r\n60\r\nGR\r\n23\r\n' \
  >"$seeds/text_dropfile_fuzz/doorsys"
printf '\x01THE BBS\nSAM\nSYSOP\nCOM2\n2400 BAUD,N,8,1\n0\nJOHN\nSMITH\nTOWN\n3\n110\n45\n' \
  >"$seeds/text_dropfile_fuzz/dorinfo"
{ printf '\x02\x00\x00'; head -c 800 /dev/zero | tr '\0' ' '; } >"$seeds/users_fuzz/two"
printf 'PORT:03F8:4\0' >"$seeds/port_option_fuzz/port"
printf '2\r\n5\r\n38400\r\nBBS 1.0\r\n7\r\nAnn Lee\r\nannie\r\n100\r\n60\r\n1\r\n3\r\n' \
  >"$seeds/door32_fuzz/door32"

status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  echo "== $t: ${seconds}s"
  if ! (cd "$build" && "./$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
          -print_final_stats=1 "$corpus" "$seeds/$t" 2>"$build/$t.log"); then
    echo "FAILED: $t (log: $build/$t.log)"
    tail -40 "$build/$t.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units' "$build/$t.log" || true
  fi
done
exit $status
