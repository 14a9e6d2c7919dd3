#!/usr/bin/env bash
# Measures the remote audio's delays on this machine, through the audio tests that run the real
# capture and playback threads on the simulated sound device: capture to client (the gated tone's
# onsets) and client to playback (the first chunk sent to its first frame out of the device), and
# the Opus packet size; then the codec's CPU cost per second of audio from the benchmarks. The
# delays are board time: those tests run the board clock at twice real time, so that a delay
# this machine adds (scheduling, the coding) counts double in them.
# Usage: bench/audio_delays.sh [build folder, default build]
set -euo pipefail
build="${1:-build}"
"$build/vexmor_tests" --gtest_filter='AudioGated.*:AudioStream.TheCaptured*:AudioStream.TheClientsTone*' 2>/dev/null |
  grep -E '^(capture|client to playback)'
if [ -x "$build/vexmor_bench" ]; then
  "$build/vexmor_bench" --benchmark_filter='Opus|RingChunk' 2>/dev/null | grep -E '^BM_'
fi
