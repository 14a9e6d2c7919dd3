#!/usr/bin/env bash
# Installs, idempotently, every Debian package the controller, the simulated board and the tests need.
set -euo pipefail

packages=(
  # build and test tools
  build-essential cmake ninja-build pkg-config git
  # the kernel's interface headers (input events of the service keyboard, serial modem lines)
  linux-libc-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # clang with its sanitizer and libFuzzer runtimes, for the fuzz targets (scripts/fuzz.sh)
  clang libclang-rt-dev
  # libraries of the controller
  libfreetype-dev libpng-dev libusb-1.0-0-dev libasound2-dev libopus-dev
  libssl-dev libglib2.0-dev
  # FFTW3: the transform of the USB sample stream's spectrum for the remote client
  libfftw3-dev
  # the screen pictures' generator (assets/): anti-aliased vector drawing; the controller does not link it
  libcairo2-dev
  # screen fonts (DejaVu and PT Sans)
  fonts-dejavu-core fonts-dejavu-extra fonts-paratype
  # ALSA tools for the audio paths
  alsa-utils
  # an independent WebSocket client for the remote server's tests
  python3 python3-websockets
  # tracing, used by the test that checks the controller stays inside its board root
  strace procps
  # thread stacks, used by bench/link_load.sh to tell the simulated board's threads from the controller's
  gdb
  # the simulated board's virtual front panel: its web server, and the browser of its test
  libcpp-httplib-dev chromium
  # the browser test's driver runs on node (tests/browser/, installed from its lock file with npm ci)
  nodejs
  # Debian's own reader of the network interfaces file: the LAN settings tests check every file written with ifquery
  ifupdown
  # Hamlib's rigctl, the independent FT-817 client that checks the simulated FT-817
  libhamlib-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# npm comes with some builds of nodejs and is a package of its own in Debian's
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends npm
fi

# The browser test's node packages, exactly as the lock file holds them (again only when the
# lock file is newer than what is installed); no browser is downloaded: the test drives the
# system's chromium.
cd "$(dirname "$0")/../tests/browser"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
else
  echo "setup: browser test packages present"
fi
