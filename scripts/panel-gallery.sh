#!/usr/bin/env bash
# Walks the panel of vexmor-sim through every screen with the simulated front-panel keys and
# saves each screen as docs/screens/<screen>.png: the work screen in its five layouts, the menu
# list and item editing, the memory table and its band-row editor, the filters and spectrum
# settings lists and editors, the tuner and info pages, an amplifier fault, transmitting with
# the meters up, the spectrum with and without the waterfall.
# Usage: scripts/panel-gallery.sh [BUILD_DIR]   (default: build; vexmor-sim and its pictures must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sim="$build/vexmor-sim"
out=docs/screens
[ -x "$sim" ] || { echo "panel-gallery: no $sim; build first (scripts/build.sh)" >&2; exit 1; }
mkdir -p "$out"
# A board second lasts 50 real ms.
scale=0.05
tool=panel-gallery
# shellcheck source=scripts/panel-sim.sh
source scripts/panel-sim.sh

# The keys, 1..6 from the left, as the work screen names them.
BAND=1 TUNE=4 SET=5 VIEW=6
# In the lists and editors key 1 is ESC, key 4 moves down, key 5 steps a value up, key 6 is ENTER.
ESC=1 DOWN=4 PLUS=5 ENTER=6

# A short press of each key named, one after the other, each seen by the dispatcher before the
# next (the log names every key event).
press() {
  local key seen
  for key in "$@"; do
    seen=$(grep -cF -- "key $key press" "$work/log" || true)
    echo "press $key" >&3
    wait_count "key $key press" $((seen + 1))
  done
  sleep 0.2
}

# A hold of the key, past the long-press time.
hold() {
  local seen
  seen=$(grep -cF -- "key $1 hold" "$work/log" || true)
  echo "hold $1 1" >&3
  wait_count "key $1 hold" $((seen + 1))
  sleep 0.2
}

# The walk through the pages, receiving on 40 m.
start "ViewType: 1\n"
wait_for "Timer thread started"
echo "freq 7150000" >&3
wait_for "7.150000 MHz 40m"
sleep 0.5
# The work screen in each layout: VIEW steps 1, 2, 3, 4, 5.
shot work-layout1
for view in 2 3 4 5; do
  press $VIEW
  sleep 0.3
  shot "work-layout$view"
done
press $VIEW
# The menu list and the editing of its first item.
press $SET
shot menu-list
press $ENTER
shot menu-edit
press $ENTER
# The filters: the second menu item, its choice stepped to the list, then a row's editor.
press $DOWN $ENTER $PLUS $ENTER
shot filters-list
press $ENTER
shot filter-edit
press $ESC $ESC
# The spectrum settings: the eighteenth menu item, the same way.
for _ in $(seq 16); do press $DOWN; done
press $ENTER $PLUS $ENTER
shot spectrum-settings-list
press $ENTER
shot spectrum-settings-edit
press $ESC $ESC $ESC
# The memory table (BAND held) and the editor of its band row.
hold $BAND
shot memory-table
press $ENTER
shot band-row-edit
press $ESC $ESC
# The tuner page.
press $TUNE
shot tuner-page
press $ESC
# The info page (VIEW held).
hold $VIEW
shot info-page
press $ESC
stop

# Transmitting with the meters up: a carrier in the bar-meter layout.
start "ViewType: 1\n"
wait_for "Timer thread started"
carrier
shot transmitting
stop

# An amplifier fault: the amplifier micro stops answering.
start "ViewType: 1\n"
wait_for "Timer thread started"
echo "freq 7150000" >&3
wait_for "7.150000 MHz 40m"
echo "ampfault noreply 100000" >&3
sleep 2
shot amplifier-fault
stop

# The spectrum layout with the waterfall under it, and the spectrum alone.
start "ViewType: 4\nWTenable: 1\n"
wait_for "Timer thread started"
echo "freq 7150000" >&3
wait_for "7.150000 MHz 40m"
sleep 1.5
shot spectrum-waterfall
stop
start "ViewType: 4\nWTenable: 0\n"
wait_for "Timer thread started"
echo "freq 7150000" >&3
wait_for "7.150000 MHz 40m"
sleep 1.5
shot spectrum
stop
