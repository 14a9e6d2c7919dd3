# shellcheck shell=bash
# shellcheck disable=SC2154  # tool, sim, out and scale come from the sourcing script
# Shared by the panel picture scripts (sourced, not run): starts vexmor-sim on a fresh board
# root, drives its console and saves what the panel shows. The sourcing script sets tool (its
# name in messages), sim (the vexmor-sim program), out (where pictures go) and scale (the board
# clock's scale) before it calls these.

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 60 s until a text shows this many times in the running board's log.
wait_count() {
  local text=$1 count=$2 _
  for _ in $(seq 600); do
    if [ "$(grep -cF -- "$text" "$work/log" || true)" -ge "$count" ]; then return 0; fi
    sleep 0.1
  done
  echo "$tool: '$text' did not show; the board's log is:" >&2
  tail -n 40 "$work/log" >&2
  exit 1
}

# Waits up to 60 s for a text in the running board's log.
wait_for() { wait_count "$1" 1; }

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
  echo "$tool: $out/$1.png"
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
