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
# A board second lasts 50 real ms: start-up takes under a second.
scale=0.05
tool=panel-pictures
# shellcheck source=scripts/panel-sim.sh
source scripts/panel-sim.sh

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
sleep "$(awk "BEGIN { print 65 * $scale }")"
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
