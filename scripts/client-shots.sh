#!/usr/bin/env bash
# Pictures of the browser client, made by its browser tests against vexmor-sim in headless
# chromium: refused passphrase, logged in (also at a phone's width), transmitting, tuning and an
# amplifier error; an SWR alarm, the amplifier's two alarms with a warning, the 15-minute
# history; a 120 W amplifier in local mode. Saved as docs/client-*.png.
# Usage: scripts/client-shots.sh [BUILD_DIR]   (default: build; vexmor-sim must be built and
# tests/browser's packages installed by scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/vexmor-sim" ] || { echo "client-shots: no $build/vexmor-sim; build first (scripts/build.sh)" >&2; exit 1; }
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "client-shots: no chromium (scripts/setup.sh installs it)" >&2; exit 1; }
mkdir -p docs
for test in remote_client remote_client_panel remote_client_local; do
  VEXMOR_SIM_BIN="$build/vexmor-sim" CHROMIUM="$browser" VEXMOR_CLIENT_SHOTS=docs node "tests/browser/${test}_test.js"
done
ls -l docs/client-*.png
