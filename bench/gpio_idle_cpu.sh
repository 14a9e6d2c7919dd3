#!/usr/bin/env bash
# Processor time of the button thread (GPIO) on an idle vexmor-sim: the 2 ms scan passes and the power micro link, in real time.
#
# usage: bench/gpio_idle_cpu.sh [--seconds N] [--build DIR]
#
# Starts vexmor-sim (from DIR, default build/) on a board root of its own at the real-time
# clock, waits until the start-up is over and the thread settled, then reads utime + stime of
# the thread named gpio (/proc/PID/task/TID/stat) at the start and at the end of a window of N
# seconds (default 60). Prints the thread's processor seconds per minute and its share of one
# core, with the whole process for comparison. On the simulated board the thread's writes go to
# the register model (a lock, the line history, the power micro's listener), which costs more
# than the Pi's mapped registers.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
build="$repo/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "gpio_idle_cpu: unknown option $1" >&2; exit 2 ;;
  esac
done
sim="$build/vexmor-sim"
[ -x "$sim" ] || { echo "gpio_idle_cpu: $sim is missing (build first)" >&2; exit 2; }

work=$(mktemp -d -t gpio_idle_cpu.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2> /dev/null || true
  [ -n "$pid" ] && wait "$pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root"
# The console's input stays open (sleep) so that the program runs on; its output goes to a file.
"$sim" --root "$work/root" < <(sleep $((seconds + 120))) > "$work/err" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q "Start Locale" "$work/err" 2> /dev/null && break
  sleep 0.1
done
grep -q "Start Locale" "$work/err" || { echo "gpio_idle_cpu: the start-up did not end" >&2; exit 1; }
sleep 5

tid=""
for task in /proc/"$pid"/task/*; do
  if [ "$(cat "$task/comm")" = "gpio" ]; then tid=${task##*/}; fi
done
[ -n "$tid" ] || { echo "gpio_idle_cpu: no gpio thread in process $pid" >&2; exit 1; }

ticks=$(getconf CLK_TCK)
# utime + stime are the 14th and 15th fields; the command name (2nd) has no spaces here.
cpu() { awk '{ print $14 + $15 }' "$1"; }
thread0=$(cpu /proc/"$pid"/task/"$tid"/stat)
proc0=$(cpu /proc/"$pid"/stat)
t0=$(date +%s.%N)
sleep "$seconds"
thread1=$(cpu /proc/"$pid"/task/"$tid"/stat)
proc1=$(cpu /proc/"$pid"/stat)
t1=$(date +%s.%N)

awk -v a="$thread0" -v b="$thread1" -v p="$proc0" -v q="$proc1" -v t0="$t0" -v t1="$t1" -v hz="$ticks" 'BEGIN {
  wall = t1 - t0
  th = (b - a) / hz
  pr = (q - p) / hz
  printf "window           %.1f s\n", wall
  printf "GPIO thread      %.2f s of processor time: %.2f s per minute, %.2f %% of one core\n", th, th * 60 / wall, 100 * th / wall
  printf "whole process    %.2f s of processor time: %.2f s per minute, %.2f %% of one core\n", pr, pr * 60 / wall, 100 * pr / wall
}'
