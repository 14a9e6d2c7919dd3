#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each for SECONDS (several at once where cores allow); prints executions, coverage and findings per target.
#
#   bash scripts/fuzz.sh SECONDS [TARGET ...]    e.g. bash scripts/fuzz.sh 60, bash scripts/fuzz.sh 20 setup_file
#
# The seeds in fuzz/corpus/<target>/ are only read; what a run learns goes to
# build-fuzz/corpus/<target>/ and is used again by the next run. A target keeps running after a
# finding (crash, sanitizer report, leak, time-out): each one is saved in
# build-fuzz/findings/<target>/ and replayed once to name where it happened; replay one yourself
# with build-fuzz/fuzz/fuzz_<target> FILE. FUZZ_JOBS sets how many targets run at once (default:
# half the processors). The exit status is 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: $0 SECONDS [TARGET ...]" >&2
  exit 2
fi
seconds=$1
shift

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXMOR_FUZZ=ON -DVEXMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vexmor_fuzz >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
for t in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$t" ]; then
    echo "fuzz: no target $t" >&2
    exit 2
  fi
done

jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1

# One target: libFuzzer in fork mode with one worker, so that a finding is saved and the run
# goes on. Output of the code under test is dropped (-close_fd_mask); libFuzzer's own lines stay.
# An input running over 10 s counts as a hang.
run_one() {
  local t=$1
  local work="$build/corpus/$t" found="$build/findings/$t" tmp="$build/tmp/$t"
  rm -rf "$found" "$tmp"
  mkdir -p "$work" "$found" "$tmp"
  TMPDIR="$tmp" "$build/fuzz/fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 -artifact_prefix="$found/" \
    "$work" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 || true
  rm -rf "$tmp"
}

# Where a saved finding happened: the sanitizer's own line with the first frame in the project's
# code, found by replaying the input.
signature() {
  local t=$1 file=$2 tmp="$build/tmp/replay-$t"
  mkdir -p "$tmp"
  TMPDIR="$tmp" "$build/fuzz/fuzz_$t" "$file" 2>&1 >/dev/null | awk -v root="$PWD/" '
    /runtime error:/ && !kind {
      sub(root, ""); at = index($0, ": runtime error: "); msg = " " substr($0, at + 17)
      gsub(/ -?[0-9][0-9.e+-]*/, " N", msg); print substr($0, 1, at - 1) ":" msg; exit }
    /^vexmor fuzz:/ && !kind { print; exit }
    /ERROR: (Address|Leak)Sanitizer|deadly signal|Timeout|out-of-memory/ && !kind {
      kind = $0; sub(/^==[0-9]+==/, "", kind); sub(/ on address.*/, "", kind) }
    kind && /^ *#[0-9]+ .* in .*\/(src|sim|fuzz)\/[^ ]*\.(cpp|h):[0-9]+/ { sub(/.* in /, ""); sub(root, ""); print kind " in " $0; exit }
    END { if (kind) print kind }' | head -1
  rm -rf "$tmp"
}

mkdir -p "$build/logs"
echo "fuzz: ${#targets[@]} targets, $seconds s each, $jobs at a time"
start=$(date +%s)
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

# The last statistics line of each run: "#EXECS: cov: N ft: N corp: N ...".
status=0
printf '%-20s %12s %9s %7s %7s %7s %9s\n' target executions exec/s cov ft corpus findings
for t in "${targets[@]}"; do
  last=$(grep -E '^#[0-9]+: cov: ' "$build/logs/$t.log" | tail -1 || true)
  execs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  rate=-
  [ -n "$execs" ] && rate=$((execs / seconds))
  findings=$(find "$build/findings/$t" -type f | wc -l)
  printf '%-20s %12s %9s %7s %7s %7s %9s\n' "$t" "${execs:--}" "$rate" "${cov:--}" "${ft:--}" "${corp:--}" "$findings"
  if [ "$findings" -gt 0 ]; then status=1; fi
done
for t in "${targets[@]}"; do
  files=$(find "$build/findings/$t" -type f | sort | head -50)
  [ -n "$files" ] || continue
  echo "findings of $t (distinct places, how many inputs, one of them):"
  for f in $files; do printf '%s\t%s\n' "$(signature "$t" "$f")" "$f"; done |
    awk -F'\t' '{ n[$1]++; if (!($1 in one)) one[$1] = $2 } END { for (s in n) printf "  %s  [%d] %s\n", s, n[s], one[s] }'
done
echo "fuzz: done in $(( $(date +%s) - start )) s"
exit $status
