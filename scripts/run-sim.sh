#!/usr/bin/env bash
# Installs what is needed, builds, and runs the controller on the simulated board (extra options go to vexmor-sim).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/vexmor-sim "$@"
