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
  # the screen pictures' generator (assets/): anti-aliased vector drawing; the controller does not link it
  libcairo2-dev
  # screen fonts (DejaVu and PT Sans)
  fonts-dejavu-core fonts-dejavu-extra fonts-paratype
  # ALSA tools for the audio paths
  alsa-utils
  # tracing, used by the test that checks the controller stays inside its board root
  strace procps
  # thread stacks, used by bench/link_load.sh to tell the simulated board's threads from the controller's
  gdb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
