#!/usr/bin/env bash
# Load of the two serial links, before and after: the controller's processor time and the amplifier link's command rate on vexmor-sim, for a base revision and the current tree side by side.
#
# usage: bench/link_load.sh [--base REV] [--seconds N]
#
# Builds vexmor-sim of the base revision (default: the revision before the links waited on their
# ports) in a temporary git worktree with its own build directory, and of the current tree (with
# its uncommitted changes) in a temporary build directory; runs both at the same time, each on a
# board root of its own, with both links running (amplifier and EXT IO); waits until the
# controller is up (the start-up waits take about 13 s), lets it settle and measures N seconds
# (default 60):
#
#   controller CPU   utime + stime of the vexmor-sim process (/proc/PID/stat) over the window,
#                    minus that of the simulated board's own threads (the amplifier micro, the
#                    transceiver and the console, told apart once by their stacks with gdb), in
#                    seconds per minute; the whole process and the simulated board are shown too
#   ST polls/s       status polls the simulated micro received ("amp< ST;" in its trace)
#   commands/s       every command it received ("amp< ")
#   pause share      (10 ms x status replies + 20 ms x other replies) / window: the part of the
#                    window the decoder's fixed pauses take (each status reply is followed by a
#                    10 ms pause, every other reply by 20 ms). 1.0 is the limit those pauses set;
#                    for the steady ST/FM alternation it is 1000/30 = 33.3 ST polls (66.7
#                    commands) per second.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
base=""
while [ $# -gt 0 ]; do
  case "$1" in
    --base) base="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
    *) echo "link_load: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ -z "$base" ]; then
  first=$(git -C "$repo" log --format=%H --grep='^Serial helpers for bytes waiting' -n 1 HEAD)
  if [ -z "$first" ]; then
    echo "link_load: no default base in this history; give one with --base REV" >&2
    exit 2
  fi
  base="$first^"
fi
base_rev=$(git -C "$repo" rev-parse --short "$base")

for tool in gdb cmake ninja; do
  command -v "$tool" > /dev/null || { echo "link_load: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/link_load.XXXXXX)
pids=()
cleanup() {
  for f in "$work"/pid-*; do [ -f "$f" ] && kill "$(cat "$f")" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  git -C "$repo" worktree remove --force "$work/base" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "link_load: building base $base_rev and the current tree in $work" >&2
git -C "$repo" worktree add --quiet --detach "$work/base" "$base"
build() {  # source dir, build dir, log
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$3" 2>&1 &&
    cmake --build "$2" --target vexmor-sim >> "$3" 2>&1
}
build "$work/base" "$work/base-build" "$work/base-build.log" &
b1=$!
build "$repo" "$work/current-build" "$work/current-build.log" &
b2=$!
wait $b1 || { tail -20 "$work/base-build.log" >&2; exit 1; }
wait $b2 || { tail -20 "$work/current-build.log" >&2; exit 1; }

ticks=$(getconf CLK_TCK)
now_ms() { date +%s%3N; }
# utime + stime in clock ticks of a /proc stat file (the name field may hold spaces).
stat_ticks() { sed 's/^.*) //' "$1" 2> /dev/null | awk '{print $12 + $13}'; }

# The simulated board's threads: a frame of their stack lies in sim/ or in a simulated device's
# class (...Sim::), where the controller's threads never go. The main thread runs the
# controller's start-up and wait and counts as the controller's.
sim_threads() {  # pid
  gdb -p "$1" -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2> /dev/null |
    awk -v pid="$1" '
      function finish() { if (tid != "" && tid != pid && simulated) print tid }
      /^Thread [0-9]+ / { finish(); match($0, /LWP [0-9]+/); tid = substr($0, RSTART + 4, RLENGTH - 4); simulated = 0; next }
      /^#[0-9]+ / { if ($0 ~ /\/sim\/[A-Za-z0-9_]+\.(cpp|h):[0-9]+/ || $0 ~ /[A-Za-z]+Sim::/) simulated = 1 }
      END { finish() }'
}

# Runs one vexmor-sim and measures it; writes "name cpu_process cpu_sim st other window_ms" to $2.
measure() {  # name, result file, binary
  local name="$1" out="$2" bin="$3" root="$work/root-$1" log="$work/sim-$1.log"
  mkdir -p "$root"
  local options=(--root "$root")
  if "$bin" --help 2>&1 | grep -q -- '--trace'; then options+=(--trace); fi
  "$bin" "${options[@]}" < /dev/null 2> "$log" &
  local pid=$!
  echo "$pid" > "$work/pid-$name"
  local waited=0
  until grep -q -- '------------------ OK works->serFD=' "$log"; do
    sleep 0.5
    waited=$((waited + 1))
    if [ $waited -gt 120 ] || ! kill -0 "$pid" 2> /dev/null; then
      echo "link_load: $name: the controller did not come up (see $log)" >&2
      kill "$pid" 2> /dev/null || true
      return 1
    fi
  done
  sleep 3
  local sims
  sims=$(sim_threads "$pid")
  sleep 3  # gdb stopped the process for a moment: let the links settle again
  local t0 p0 s0=0 st0 all0 tid
  t0=$(now_ms)
  p0=$(stat_ticks "/proc/$pid/stat")
  for tid in $sims; do s0=$((s0 + $(stat_ticks "/proc/$pid/task/$tid/stat"))); done
  st0=$(grep -c '^amp< ST;' "$log" || true)
  all0=$(grep -c '^amp< ' "$log" || true)
  sleep "$seconds"
  local t1 p1 s1=0 st1 all1
  t1=$(now_ms)
  p1=$(stat_ticks "/proc/$pid/stat")
  for tid in $sims; do s1=$((s1 + $(stat_ticks "/proc/$pid/task/$tid/stat"))); done
  st1=$(grep -c '^amp< ST;' "$log" || true)
  all1=$(grep -c '^amp< ' "$log" || true)
  kill "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  echo "$name $((p1 - p0)) $((s1 - s0)) $((st1 - st0)) $((all1 - all0 - st1 + st0)) $((t1 - t0)) $(echo $sims | wc -w)" > "$out"
}

echo "link_load: running both for ${seconds} s after start-up" >&2
measure base "$work/result-base" "$work/base-build/vexmor-sim" &
m1=$!
measure current "$work/result-current" "$work/current-build/vexmor-sim" &
m2=$!
pids=("$m1" "$m2")
wait $m1 || exit 1
wait $m2 || exit 1
pids=()

awk -v ticks="$ticks" -v base="$base_rev" '
  { name[NR] = $1; proc[NR] = $2 / ticks; sim[NR] = $3 / ticks; st[NR] = $4; other[NR] = $5; ms[NR] = $6; threads[NR] = $7 }
  END {
    printf "%-34s %12s %12s\n", "", "base " base, "current"
    for (i = 1; i <= 2; ++i) { min = ms[i] / 60000; cpu[i] = (proc[i] - sim[i]) / min; all[i] = proc[i] / min; dev[i] = sim[i] / min
      sps[i] = st[i] * 1000 / ms[i]; cps[i] = (st[i] + other[i]) * 1000 / ms[i]; share[i] = (10 * st[i] + 20 * other[i]) / ms[i] }
    printf "%-34s %12.2f %12.2f\n", "controller CPU, s per minute", cpu[1], cpu[2]
    printf "%-34s %12.2f %12.2f\n", "  whole process, s per minute", all[1], all[2]
    printf "%-34s %12.2f %12.2f\n", "  simulated board threads", dev[1], dev[2]
    printf "%-34s %12.1f %12.1f\n", "ST polls per second", sps[1], sps[2]
    printf "%-34s %12.1f %12.1f\n", "commands per second", cps[1], cps[2]
    printf "%-34s %12.3f %12.3f\n", "pause share (limit 1.0)", share[1], share[2]
    printf "%-34s %12.1f %12.1f\n", "window, s", ms[1] / 1000, ms[2] / 1000
    printf "%-34s %12d %12d\n", "simulated board threads found", threads[1], threads[2]
  }' "$work/result-base" "$work/result-current"
