#!/usr/bin/env bash
# Cross-builds the controller, the simulated board and the tests for the board's 32-bit ARM
# (armhf) into build-armhf/ (build-armhf-<type>/ for another build type), installing first, as
# scripts/setup.sh does, Debian's armhf cross compilers, qemu-user and the armhf development
# packages of every library the build links (through multiarch).
#
#   bash scripts/build-armhf.sh [BUILD_TYPE] [CMAKE_OPTION ...]    default RelWithDebInfo
set -euo pipefail
cd "$(dirname "$0")/.."

type=${1:-RelWithDebInfo}
[ $# -gt 0 ] && shift
case "$type" in
  Debug | Release | RelWithDebInfo | MinSizeRel) ;;
  *) echo "usage: $0 [Debug|Release|RelWithDebInfo|MinSizeRel] [CMAKE_OPTION ...]" >&2; exit 2 ;;
esac
build=build-armhf
[ "$type" = RelWithDebInfo ] || build="build-armhf-$(tr '[:upper:]' '[:lower:]' <<<"$type")"

# The host's tools: the build system and pkg-config (scripts/setup.sh), the cross compilers and
# the emulator that runs armhf programs on this machine.
host_packages=(build-essential cmake ninja-build pkg-config crossbuild-essential-armhf qemu-user-static)
# The armhf libraries, as CMakeLists.txt and assets/ link them, and GoogleTest for the tests.
armhf_packages=(libfreetype-dev libpng-dev libusb-1.0-0-dev libasound2-dev libopus-dev libssl-dev
  libglib2.0-dev libfftw3-dev libcairo2-dev libcpp-httplib-dev libgtest-dev libgmock-dev)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
wanted=("${host_packages[@]}")
for p in "${armhf_packages[@]}"; do wanted+=("$p:armhf"); done
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "build-armhf: all packages present"
else
  echo "build-armhf: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then $SUDO dpkg --add-architecture armhf; fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The toolchain file counts only when a build folder is first configured.
toolchain=()
[ -f "$build/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake)
cmake -S . -B "$build" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$build" --parallel
echo "build-armhf: $type build in $build/"
