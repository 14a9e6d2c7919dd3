#!/usr/bin/env bash
# Runs vexmor-sim once per main screen of the panel (splash, the three meter views with a carrier, a link fault, the screen saver, the closing message) and saves each panel as docs/panel/<screen>.png.
# Usage: scripts/panel-pictures.sh [BUILD_DIR]   (default: build; vexmor-sim and its pictures must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sim="$build/vexmor-sim"
out=docs/panel
[ -x "$sim" ] || { echo "panel-pictures: no $sim; build first (scripts/build.sh)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A board second lasts 50 real ms: start-up takes under a second.
scale=0.05

# Waits up to 60 s for a text in the running board's log.
wait_for() {
  local text=$1 i
  for i in $(seq 600); do
    if grep -qF -- "$text" "$work/log"; then return 0; fi
    sleep 0.1
  done
  echo "panel-pictures: '$text' did not show; the board's log is:" >&2
  tail -n 40 "$work/log" >&2
  exit 1
}

# Starts the board on a fresh root with these settings lines (setup.txt) and the 40 m band row
# in operation, the tuner bypassed, and these further options; the console is file descriptor 3.
start() {
  local settings=$1
  shift
  rm -rf "$work/root"
  mkdir -p "$work/root/opt/set"
  printf '%b' "EnableKeyb: 0\nAudioIn: null\nAudioOut: null\n$settings" > "$work/root/opt/set/setup.txt"
  printf '!Neb\n40m 7000000 7300000 1 1 1 0 1.5\n' > "$work/root/opt/set/antenna.txt"
  printf 'IU2ABC shack amplifier\n' > "$work/root/opt/set/name.txt"
  rm -f "$work/console"
  mkfifo "$work/console"
  "$sim" --root "$work/root" --clock-scale "$scale" "$@" < "$work/console" > "$work/log" 2>&1 &
  pid=$!
  exec 3> "$work/console"
}

stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  exec 3>&-
}

# Saves the panel as $out/$1.png and waits until it is written.
shot() {
  local file="$work/$1.png"
  echo "shot $file" >&3
  wait_for "shot $file"
  cp "$file" "$out/$1.png"
  echo "panel-pictures: $out/$1.png"
}

# A carrier on 40 m into a dipole cut for 7.0 MHz, keyed from the transceiver; the readings
# settle over a few status lines.
carrier() {
  echo "antenna 1 dipole 7000000" >&3
  echo "freq 7150000" >&3
  wait_for "7.150000 MHz 40m"
  echo "key" >&3
  wait_for "operate tx"
  sleep 0.3
}

# The splash count during start-up.
start ""
wait_for "Time Loading ... 5.."
shot splash
stop

# The three meter views with the carrier: reflected power, SWR, input power.
for view in 1 2 3; do
  start "ViewType: $view\n"
  wait_for "Timer thread started"
  carrier
  shot "meters-view$view"
  stop
done

# The amplifier's serial port cannot be opened: the link fault's text.
start "LinPort: /dev/ttyNONE\n"
wait_for "Timer thread started"
sleep 0.5
shot link-fault
stop

# The screen saver after one idle minute: the start picture with the device name.
start "SaveScreenIdx: 5\n"
wait_for "Timer thread started"
sleep $(awk "BEGIN { print 65 * $scale }")
shot screen-saver
stop

# The closing message: F12 of the service keyboard ends the program. The panel is saved every
# tenth of a board second while it closes; the last picture is the closing one.
start "EnableKeyb: 1\n" --shot-every 0.1 "$work/closing.png"
wait_for "Continuous keyboard loop started"
wait_for "Timer thread started"
echo "kbd F12" >&3
wait_for "Closed!"
wait "$pid" 2>/dev/null || true
pid=""
exec 3>&-
cp "$work/closing.png" "$out/closing.png"
echo "panel-pictures: $out/closing.png"
