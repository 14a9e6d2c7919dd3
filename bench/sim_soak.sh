#!/bin/bash
# A soak of vexmor-sim: runs it for a while, types the console's faults of both links in turn,
# and samples the process's resident memory. Prints the samples, the faults typed and, at the
# end, the resident memory at the start and at the end and what the log counted.
#   bench/sim_soak.sh [SECONDS (600)] [VEXMOR_SIM (build/vexmor-sim)]
set -euo pipefail

seconds=${1:-600}
sim=${2:-build/vexmor-sim}
work=$(mktemp -d "${TMPDIR:-/tmp}/vexmor-soak-XXXXXX")
log="$work/sim.log"
mkfifo "$work/input"

"$sim" --root "$work/root" < "$work/input" > "$log" 2>&1 &
pid=$!
exec 3> "$work/input"
trap 'exec 3>&-; kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }

# The faults, one every 20 s, in turn: amplifier side, then EXT IO side.
faults=("ampfault late" "ampfault noreply 3" "ampfault badcrc 2" "ampfault garbage 2"
        "ampfault lowercrc 2" "ampfault refused 2" "ampfault late 1 ST" "ampfault noreply 6"
        "silent on" "silent off" "damage noise 3" "damage kind 2" "damage start 2" "stall 10"
        "resume" "damage type 2")

sleep 30  # start-up and the first status polls
start_rss=$(rss)
echo "t=0 s rss ${start_rss} kB"
elapsed=0
next=0
while (( elapsed < seconds )); do
  sleep 20
  elapsed=$((elapsed + 20))
  line=${faults[$((next % ${#faults[@]}))]}
  next=$((next + 1))
  echo "$line" >&3
  echo "t=${elapsed} s rss $(rss) kB typed: $line"
done
end_rss=$(rss)

echo "resident memory: start ${start_rss} kB, end ${end_rss} kB"
echo "status lines: $(grep -c '^\[sim\] ' "$log")"
echo "link retries logged: $(grep -c 'ERROR LINEAR: RETRAY' "$log" || true)"
echo "commands given up: $(grep -c 'STOP RETRAY' "$log" || true)"
echo "CRC errors logged: $(grep -c 'CHK ERROR' "$log" || true)"
echo "EXT IO time-outs logged: $(grep -c 'TIMEOUT EXT IO' "$log" || true)"
echo "last status line: $(grep '^\[sim\] ' "$log" | tail -1)"
echo "log: $log"
