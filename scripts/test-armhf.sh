#!/usr/bin/env bash
# Runs the whole test suite of the armhf build under qemu-user on this PC: builds with
# scripts/build-armhf.sh, lets the kernel start armhf programs through qemu (the tests start
# vexmor, vexmor-sim and the pictures' generator as programs of their own), then runs ctest in
# build-armhf/, whose test commands go through qemu. The peers of the tests (python3, node,
# chromium, Hamlib's tools) are the PC's own programs (scripts/setup.sh). Arguments go to ctest
# (e.g. -R CleanStop).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build-armhf.sh

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# qemu-user-static ships the registration of its interpreters (binfmt.d); it is loaded here when
# the machine has not done so at boot (a container, a system without systemd-binfmt running).
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"; fi
if [ ! -e "$binfmt/qemu-arm" ]; then
  conf=/usr/lib/binfmt.d/qemu-arm.conf
  if [ -x /usr/lib/systemd/systemd-binfmt ]; then
    $SUDO /usr/lib/systemd/systemd-binfmt "$conf"
  else
    # The file's one line is the registration itself.
    grep -v '^#' "$conf" | $SUDO tee "$binfmt/register" >/dev/null
  fi
fi
if ! build-armhf/vexmor --help >/dev/null; then
  echo "test-armhf: this machine cannot start armhf programs through qemu" >&2
  exit 1
fi

cd build-armhf
# The few tests bound to real-time rates of simulated devices skip under emulation, saying so.
export VEXMOR_EMULATED=qemu-user
start=$(date +%s)
status=0
# A quarter of the processors: emulated real-time tests (the audio ones) need the rest spare.
jobs=$(( $(nproc) / 4 ))
[ "$jobs" -ge 1 ] || jobs=1
if [ $# -gt 0 ]; then
  ctest --output-on-failure --parallel "$jobs" --timeout 900 "$@" || status=$?
else
  # The browser tests drive an emulated vexmor-sim in real time (its audio among the rest): they
  # run after the others, one at a time, on a machine that is not busy with the rest of the suite.
  # Under emulation a test bound to real time can miss its time on a busy machine although the
  # build is sound: one that fails gets two more tries (a fault of the build fails all three).
  ctest --output-on-failure --parallel "$jobs" --timeout 900 --repeat until-pass:3 -E 'InChromium' || status=$?
  ctest --output-on-failure --timeout 900 --repeat until-pass:3 -R 'InChromium' || status=$?
fi
echo "test-armhf: ctest under qemu-user took $(( $(date +%s) - start )) s"
exit $status
