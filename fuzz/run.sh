#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer) in their own build directory, replays every
# kept input (fuzz/seeds and the inputs of past findings in fuzz/regressions), then fuzzes
# each target for a bounded time, several at once:
#   fuzz/run.sh [SECONDS_EACH] (default 20); FUZZ_JOBS targets at a time (default 4).
# Ends with a line of figures; the exit status is 1 when any target found a fault (its
# input is in build-fuzz/findings/TARGET/).
set -euo pipefail
seconds="${1:-20}"
jobs="${FUZZ_JOBS:-4}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${KORVA_FUZZ_BUILD:-$root/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKORVA_FUZZ=ON -DKORVA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined >/dev/null
targets=()
for src in "$here"/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
ninja -C "$build" -j"$jobs" "${targets[@]}"

# One target: the kept inputs once each, then the bounded run from the seeds.
run_target() {
  local t="$1" kept=() log="$build/$t.log"
  local corpus="$build/corpus/$t" findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  for d in "$here/seeds/$t" "$here/regressions/$t"; do
    [ -d "$d" ] && for f in "$d"/*; do [ -f "$f" ] && kept+=("$f"); done
  done
  if [ "${#kept[@]}" -gt 0 ] && ! "$build/$t" "${kept[@]}" >"$log" 2>&1; then
    echo "FAILED: $t on a kept input (log: $log)"
    return 1
  fi
  local seeds=()
  [ -d "$here/seeds/$t" ] && seeds+=("$here/seeds/$t")
  if ! (cd "$findings" && "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
          -print_final_stats=1 "$corpus" "${seeds[@]}" >>"$log" 2>&1); then
    echo "FAILED: $t (log: $log, input in $findings)"
    return 1
  fi
}

echo "fuzzing ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
pids=() names=()
failed=0
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  run_target "$t" &
  pids+=($!) names+=("$t")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    failed=$((failed + 1))
    tail -30 "$build/${names[$i]}.log"
  fi
done

runs=0
for t in "${targets[@]}"; do
  n=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$build/$t.log" | grep -Eo '[0-9]+$' || true)
  echo "  $t: ${n:-0} runs"
  runs=$((runs + ${n:-0}))
done
echo "fuzz: ${#targets[@]} targets, $runs runs of ${seconds}s each target; failures $failed"
[ "$failed" -eq 0 ]
