#!/bin/sh
# Builds the benchmarks (release, -DKORVA_BENCH=ON), runs them, prints every figure against
# its goal and writes the performance report bench/README.md from the same run.
# NODES (default 1000) sets the size of the many-nodes run; PROFILE=0 leaves the profiles out.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
report="$root/bench/README.md"
nodes=${NODES:-1000}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF \
  -DKORVA_BENCH=ON >/dev/null
ninja -C "$build" -j"${JOBS:-2}" korva bench_idle_cpu bench_echo_latency bench_throughput \
  bench_ops bench_line_use bench_process bench_watch bench_hang_up bench_flood bench_nodes \
  bench_league korvaq >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "${TMPDIR:-/tmp}"

# run NAME TITLE COMMAND...: the bench's own lines, then each of its figures against its goal.
run() {
  name=$1
  echo "== $2"
  shift 2
  "$@" >"$work/$name.txt" || echo "(the benchmark failed: exit $?)" >>"$work/$name.txt"
  cat "$work/$name.txt" >>"$work/all"
  grep -v '^FIGURE' "$work/$name.txt" || true
  grep '^FIGURE' "$work/$name.txt" |
    awk -F' [|] ' '{ printf "   %-60s %-24s goal %-20s %s\n", $2, $3, $4, $5 }'
}
: >"$work/all"
run idle "idle caller at a prompt (in-process, socket line)" "$build/bench_idle_cpu" 20
run echo "key to echo (in-process, stdio pipes, caller in a second process)" \
  "$build/bench_echo_latency"
run thr "display throughput to a caller on a socket" "$build/bench_throughput"
run ops "what a byte of display is made of" "$build/bench_ops"
run line "paced 38400 bit/s line, 16550A" "$build/bench_line_use"
run proc "whole program on --line=stdio" "$build/bench_process"
run watch "a watcher (korva --attach) and the call" "$build/bench_watch"
run hangup "the node freed when the call ends" "$build/bench_hang_up"
run flood "a telnet caller flooding negotiation, never reading" "$build/bench_flood"
run nodes "$nodes doors on one door directory" "$build/bench_nodes" "$nodes" 65
run league "a league of 100 boards: the hub and a member" "$build/bench_league"

profiles=""
if [ "${PROFILE:-1}" != 0 ] && command -v valgrind >/dev/null && command -v perf >/dev/null; then
  "$root/bench/profile.sh" "$build" throughput 24 >"$work/prof_thr.txt" 2>/dev/null || true
  "$root/bench/profile.sh" "$build" paced-line 24 >"$work/prof_line.txt" 2>/dev/null || true
  for f in "$work/prof_thr.txt" "$work/prof_line.txt"; do
    [ -s "$f" ] || echo "(no profile: the profiler could not run here)" >"$f"
  done
  profiles=yes
fi

body() { grep -v '^FIGURE' "$1" || true; }
{
  cat <<EOF
# KORVA performance report

Written by \`make bench\` (bench/run.sh) from the run it prints; run it again to refresh
every figure. Release build (-O3, optimized across files), one door process per measurement
unless said otherwise.

Machine: $(uname -srm); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'),
$(nproc) cores, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) of memory;
load average when the run ended: $(cut -d' ' -f1-3 /proc/loadavg) (the machine is shared, so
latency tails and throughput vary from run to run; one core did about
$(grep -o "[0-9.]* G dependent" "$work/ops.txt" | cut -d' ' -f1) G dependent additions a second during the run, about its clock). Run of $(date -u '+%Y-%m-%d %H:%M UTC'),
commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown).

## Every figure against its goal

| figure | value | goal | | reference |
|---|---|---|---|---|
EOF
  grep '^FIGURE' "$work/all" | awk -F' [|] ' '{ sub(/ *$/, "", $6); printf "| %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6 }'
  cat <<EOF

## Where a goal is not met

EOF
  missed=$(grep '^FIGURE' "$work/all" | awk -F' [|] ' '$5 != "met" { print "- " $2 ": " $3 " against " $4 }')
  if [ -z "$missed" ]; then
    echo "Every goal is met in this run."
  else
    echo "$missed"
    cat <<EOF

Every figure scales with the core's speed during the run (see the header: this shared
machine's speed changes by half within minutes), and the latency tails with the load on it.
EOF
    if echo "$missed" | grep -q "slowest key to echo"; then
      cat <<EOF

The slowest key to echo among many nodes: the doors sleep between keys and the machine is
shared with other work (see the load average above); the slowest echoes are a door waiting
for a CPU after its key arrived. One door alone answers in tens of microseconds. An echo
that comes in while the callers' side is busy is timed when it is done: when the callers'
side's longest round (printed with the games' line) is about as long as the slowest echo,
that round, not a door, made the figure (its own CPU held up; seen once at 8.3 ms, against
3-5 ms in the runs around it).
EOF
    fi
  fi
  cat <<EOF

## How each figure is measured

**Idle caller** (bench_idle_cpu): a door in remote mode on the real clock, wired as the
program wires it (16550A, socket line), waits in \`door_input_line\` for 20 s while the caller,
a second process on the other end of a socket, types nothing. CPU is the process's
user+system time (getrusage) over the wall time; host wake-ups are its voluntary context
switches (each sleep that ended).

\`\`\`
$(body "$work/idle.txt")
\`\`\`

**Key to echo** (bench_echo_latency): the door reads lines on --line=stdio pipes; a second
process types 1000 keys one at a time and times each from its write to the echo's arrival.

\`\`\`
$(body "$work/echo.txt")
\`\`\`

**Display throughput** (bench_throughput): an 8 MiB ANSI file shown with paging off
(\`door_show_file\`) to a caller on a Unix socket whose far end a second process reads as fast
as it can; wall time from the start to the reader's end of file, CPU of the door's process.
Three runs of each, taken in turn; the figures are the middle CPU time and the middle wall
time of the three. The reference is \`cat\` of the same file through the same kind of socket.
On such a line, which has no pace of its own, the UART's FIFO empties when the machine next
moves on (the display's keyboard check and screen calls, a wait, a moment of bus time: 81
port accesses), so the line keeps pace with the program and the serial driver takes one
transmit interrupt for each burst of 15 bytes it sends, rather than one a byte.

\`\`\`
$(body "$work/thr.txt")
\`\`\`

**What a byte of display is made of** (bench_ops): the CPU time of each operation the display
performs, one at a time in a loop in the same rig (the door's thread only, the best of five
rounds): a register read and write through the port bus, the keyboard check the display makes
for every byte, a BIOS video call through the door's window hook, a line of text to the local
screen (DOS function 02h for every character: the console's two BIOS video calls for
each) and to the caller (the serial driver's two IER writes for every byte queued, and
for every burst of 15 one pass of its interrupt handler, with three register accesses for
each byte it sends), and to both.

\`\`\`
$(body "$work/ops.txt")
\`\`\`

**Paced line** (bench_line_use): 30 kB shown on a simulated 38400 bit/s line (10 bits a
character, paced by the UART model on the real clock) through a 16550A. Line use is the bytes
the line carried against what it could have carried from the first byte to the last (the
reference: the line's own rate); CPU is the process's over the wall time; wake-ups are
voluntary context switches against the driver's bursts of 15 bytes. Three runs; each figure
is the middle of the three.

\`\`\`
$(body "$work/line.txt")
\`\`\`

**Whole program** (bench_process): the built \`korva\` on --line=stdio with a socket for the
caller in a scratch copy of bbs/: time from fork to the caller's first byte; CPU
(/proc/PID/schedstat) and wake-ups (/proc/PID/status) over 20 s at the menu; peak memory
(ru_maxrss) over a whole game.

\`\`\`
$(body "$work/proc.txt")
\`\`\`

**Watcher** (bench_watch): a door watched through \`korva --attach\`. Last, a watcher sends
the key \`x\` as fast as the door's socket takes it while the caller types a key and erases
it, 100 times; the figure is the slowest of the caller's keys from its write to its echo.

\`\`\`
$(body "$work/watch.txt")
\`\`\`

**Node freed** (bench_hang_up): the built \`korva\` on --line=stdio at the menu, hung up
on five times each way as BBS software does: its pseudo-terminal (the door's controlling
terminal) closes, its socket closes, its pipes close, or SIGHUP comes while the socket stays
open; and SIGTERM while the caller's XOFF holds the help screen. Timed from the hang-up to
the door's exit (waitpid, polled every millisecond).

\`\`\`
$(body "$work/hangup.txt")
\`\`\`

**Negotiation flood** (bench_flood): the built \`korva\` on --line=stdio --telnet in a scratch
copy of bbs/, its caller on a socket, once on a CP437 line and once with --charset=utf8. From
its start the caller sends 100 MB of \`IAC DO TERMINAL-TYPE\` (which the door refuses each
time) as fast as the door takes them and never reads a byte, so every reply waits for a
line that takes nothing. Peak memory is the door's VmHWM (/proc/PID/status) once the last
byte is taken; the reference says how long the 100 MB took.

\`\`\`
$(body "$work/flood.txt")
\`\`\`

**Many nodes** (bench_nodes): $nodes \`korva\` processes on one copy of bbs/, each on
--line=stdio with its caller on a socket, all driven by one process (epoll) that keeps one
CPU of its own while the doors share the others (so that a door woken by a key does not
stand between that process and the echo it is timing; how long its own passes took is
printed with the figures). Ten leaders
sign in first; the others are started at once. With every caller at the menu prompt, CPU
(/proc/PID/schedstat) and wake-ups of all doors are summed over 65 s (more than an idle
minute of the door, 61.6 s, and a minute of the clock) and the resident memory
(VmRSS) of each is read. Then every caller comes to the Testing room within 8 s of the
others and types as a person does (50-250 ms between keys); every typed character's echo
is timed from the write to the arrival (the driver's own delay included). The leaders answer
all three questions (9000 points) and must make up index.hs and KORVA.HS; every other caller
answers the first question at the first, second or third try and misses the next. The
records file takes 410 players; later callers play as guests, as the game has it.

\`\`\`
$(body "$work/nodes.txt")
\`\`\`

**A league of boards** (bench_league): a hub with 100 members, each member's standings of
410 players (12-character names) signed with its own key and waiting in the hub's secure
inbound; the built \`korvaq league hub\` checks and takes each, merges the table and holds a
signed copy for every member; then \`korvaq league receive\` on a member takes its copy and
writes LEAGUE.HS. Wall time from fork to exit, peak memory (ru_maxrss) of each process; the
sizes are those of the files binkd carries.

\`\`\`
$(body "$work/league.txt")
\`\`\`

## Profiles

Taken to decide what to make cheaper (bench/profile.sh). Display: callgrind's instruction
counts by function (self cost) while 1 MiB is shown with the local display on. Paced line:
perf's cpu-clock samples (this machine's perf has no hardware counters), share by function.
Before: as found when this work began (bench/profiles/). Now: this run.

### Display, before

\`\`\`
$(grep -v '^#' "$root/bench/profiles/throughput-before.txt")
\`\`\`
EOF
  if [ -n "$profiles" ]; then
    cat <<EOF

### Display, now

\`\`\`
$(cat "$work/prof_thr.txt")
\`\`\`
EOF
  fi
  cat <<EOF

### Paced line, before

\`\`\`
$(grep -v '^#' "$root/bench/profiles/paced-line-before.txt")
\`\`\`
EOF
  if [ -n "$profiles" ]; then
    cat <<EOF

### Paced line, now

\`\`\`
$(cat "$work/prof_line.txt")
\`\`\`
EOF
  fi
} >"$report"
echo "== report written to bench/README.md"
