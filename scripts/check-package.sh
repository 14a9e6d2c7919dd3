#!/usr/bin/env bash
# Installs the amd64 package of dist/ (made by scripts/package.sh) with apt into a throw-away
# Debian root made by debootstrap, and checks that every file lies where the service unit and
# the controller expect it, that the program runs there, that the settings of a fresh board are
# put in /opt/set and that an upgrade and a purge leave the user's settings alone.
#
#   bash scripts/check-package.sh [ROOT]    default build-pkgroot/ (made again each run)
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! dpkg-query -W -f='${Status}' debootstrap 2>/dev/null | grep -q 'install ok installed'; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends debootstrap
fi
version=$(sed -n 's/^constexpr char kSwVersion\[\] = "\(.*\)";$/\1/p' src/core/version.h)
deb="dist/vexmor_${version}_amd64.deb"
[ -f "$deb" ] || { echo "check-package: no $deb; run scripts/package.sh amd64 first" >&2; exit 1; }

root=${1:-build-pkgroot}
$SUDO rm -rf "$root"
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
echo "check-package: debootstrap $suite into $root"
$SUDO debootstrap --variant=minbase "$suite" "$root" http://deb.debian.org/debian >/dev/null
$SUDO cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { $SUDO chroot "$root" "$@"; }

failures=0
check() {
  local what=$1
  shift
  if in_root sh -c "$*" >/dev/null 2>&1; then
    echo "ok      $what"
  else
    echo "FAILED  $what"
    failures=$((failures + 1))
  fi
}

$SUDO cp "$deb" "$root/tmp/vexmor.deb"
echo "check-package: apt-get install of $deb and its dependencies"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/vexmor.deb >/dev/null

check "the program is /usr/bin/vexmor and runs" '/usr/bin/vexmor --help | grep -q -- --root'
check "the unit is installed and enabled" 'test -f /lib/systemd/system/vexmor.service && test -L /etc/systemd/system/multi-user.target.wants/vexmor.service'
check "the unit's program and working directory exist" \
  'test -x "$(sed -n "s/^ExecStart=//p" /lib/systemd/system/vexmor.service)" && test -d "$(sed -n "s/^WorkingDirectory=//p" /lib/systemd/system/vexmor.service)"'
for picture in start start120 status statusB img1 img1b img3 img3b m5a; do
  check "picture $picture.png in the working directory" "test -s /opt/Vexmor/$picture.png"
done
check "the board's update scripts" 'test -x /opt/Vexmor/getpack.sh && test -x /opt/Vexmor/getpack2.sh'
check "the board's probes on the PATH" 'command -v my_zuna && command -v my_temp && my_temp | grep -q temp='
for font in /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
  /opt/fonts/PTS55F_W.ttf /opt/fonts/PTS75F_W.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf; do
  check "font $font" "test -s $font"
done
check "fresh-board settings in /opt/set" 'cmp -s /opt/set/setup.txt /usr/share/vexmor/defaults/setup.txt'
check "the controller reads the fresh-board settings" \
  'mkdir -p /tmp/r/opt && cp -r /opt/set /tmp/r/opt/ && /usr/bin/vexmor --root /tmp/r --dump-setup | cmp -s - /opt/set/setup.txt'

# The user's settings across an upgrade (the same package again) and a purge.
in_root sh -c 'sed -i "s/^EnableKeyb: .*/EnableKeyb: 0/" /opt/set/setup.txt && echo mine > /opt/set/antenna.txt'
in_root env DEBIAN_FRONTEND=noninteractive dpkg -i /tmp/vexmor.deb >/dev/null
check "an upgrade keeps the user's settings" 'grep -qx "EnableKeyb: 0" /opt/set/setup.txt && grep -qx mine /opt/set/antenna.txt'
in_root rm /opt/set/setup.txt
in_root env DEBIAN_FRONTEND=noninteractive dpkg -i /tmp/vexmor.deb >/dev/null
check "a missing settings file comes back, the others stay" 'cmp -s /opt/set/setup.txt /usr/share/vexmor/defaults/setup.txt && grep -qx mine /opt/set/antenna.txt'
in_root env DEBIAN_FRONTEND=noninteractive dpkg --purge vexmor >/dev/null
check "a purge removes the program and the unit" '! test -e /usr/bin/vexmor && ! test -e /lib/systemd/system/vexmor.service && ! test -e /etc/systemd/system/multi-user.target.wants/vexmor.service'
check "a purge leaves the user's settings" 'test -f /opt/set/setup.txt && grep -qx mine /opt/set/antenna.txt'

if [ $failures -gt 0 ]; then
  echo "check-package: $failures checks failed"
  exit 1
fi
echo "check-package: all checks passed"
