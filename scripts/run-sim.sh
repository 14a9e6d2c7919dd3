#!/usr/bin/env bash
# Installs what is needed, builds the programs and the pictures (not the tests: scripts/test.sh
# builds those), and runs the controller on the simulated board with the virtual front panel and
# the remote client. Extra options go to vexmor-sim and come after the ones given here.
# VEXMOR_SIM_NO_BUILD=1 skips the installing and building; VEXMOR_SIM_BIN names the program
# (default build/vexmor-sim).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${VEXMOR_SIM_NO_BUILD:-}" != 1 ]; then
  bash scripts/setup.sh
  VEXMOR_BUILD_TARGETS="vexmor vexmor-sim vexmor_pictures" bash scripts/build.sh
fi
# The panel on any free port unless one is given; the remote server on the settings' TcpPort
# (6666) unless --remote gives one.
panel=(--panel 0)
for arg in "$@"; do
  if [ "$arg" = --panel ]; then panel=(); fi
done
exec "${VEXMOR_SIM_BIN:-build/vexmor-sim}" "${panel[@]}" "$@"
