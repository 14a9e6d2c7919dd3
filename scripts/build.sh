#!/usr/bin/env bash
# Configures and builds into build/: everything (controller, simulated board, tests, benchmarks),
# or only the targets VEXMOR_BUILD_TARGETS names (space-separated). Arguments go to cmake's
# configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
if [ -n "${VEXMOR_BUILD_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build build --parallel --target $VEXMOR_BUILD_TARGETS
else
  cmake --build build --parallel
fi
